#pragma once

// Helpers both handle paths share: temporary picture files, picture bytes
// for a save, the file-type code of a path, and the process-wide number of
// the last failed save.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/CoreFoundation.h"
#include "Platform/ImageServices.h"

// Extension lists the file-type code is derived from ("ext;" each, lower case).
VM_EXPORT extern const CFStringRef DefaultImportVideoExt;
VM_EXPORT extern const CFStringRef DefaultImportAudioExt;
VM_EXPORT extern const CFStringRef DefaultImportImageExt;

// Numbers a failed save leaves with TLPublicFun::setErrno.
enum TLErrno : int {
    TLErrnoNone = 0,
    TLErrnoNoMediaRef = -1,
    TLErrnoNoMetadata = -2,
    TLErrnoMP4ModifyFailed = -3,
    TLErrnoMP4TagsAllocFailed = -4,
    TLErrnoMP4TagsStoreFailed = -5,
    TLErrnoMP4OptimizeFailed = -6,
    TLErrnoNoTag = -7,
    TLErrnoArtworkSaveFailed = -8,
    TLErrnoWriteFailed = -9,
};

class VM_EXPORT TLPublicFun {
public:
    TLPublicFun() = delete;

    // The per-process picture folder: "<temporary folder>/VedIzaVediro/<pid>".
    static std::string tempImageDirectory();
    // A new path for one picture file in tempImageDirectory (no file is made).
    // None when the folder cannot be had as a private folder of this user.
    static std::optional<std::string> getTempImagePath();
    // PNG for the extension "png" in any case, else JPEG.
    static NSBitmapImageFileType imageFileTypeWithImagePath(const std::string &path);
    // The picture file re-encoded by imageFileTypeWithImagePath; none when it
    // cannot be read or decoded.
    static std::optional<std::vector<uint8_t>> dataWithImagePath(const std::string &path);
    // Writes the picture as a JPEG file at the path; false when nothing was
    // written (no file is left then).
    static bool saveImage(const vm::image::Bitmap &image, const std::string &filePath);
    // BaseMetadataFileType code of the path's extension (substring search of the lists).
    static uint64_t filePathMediaType(const std::string &path);
    static void setErrno(int value);
    static int getErrno();

    // Path helpers with the platform's rules: the last component, its
    // extension (after the last "."), the path without that extension.
    static std::string lastPathComponent(std::string_view path);
    static std::string pathExtension(std::string_view path);
    static std::string deletingPathExtension(std::string_view component);
};
