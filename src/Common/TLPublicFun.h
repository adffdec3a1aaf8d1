#pragma once

// Helpers both handle paths share: temporary picture files, picture bytes
// for a save, the file-type code of a path, and the process-wide number of
// the last failed save.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/CoreFoundation/CoreFoundation.h"
#include "Platform/Media/ImageServices.h"

// Extension lists the file-type code is derived from ("ext;" each, lower case).
VM_EXPORT extern const CFStringRef DefaultImportVideoExt;
VM_EXPORT extern const CFStringRef DefaultImportAudioExt;
VM_EXPORT extern const CFStringRef DefaultImportImageExt;

// Numbers a failed save leaves with TLPublicFun::setErrno. Nothing resets
// the number: after a later success it still tells the last failure.
enum TLErrno : int {
    TLErrnoNone = 0,                // no save has failed in this process
    TLErrnoNoMediaRef = -1,         // full save: no engine object for the file
    TLErrnoNoMetadata = -2,         // either save: the handle has no record
    TLErrnoMP4ModifyFailed = -3,    // quick MPEG-4 audio save: the file could not be opened for changing
    TLErrnoMP4TagsAllocFailed = -4, // quick MPEG-4 audio save: no tag record
    TLErrnoMP4TagsStoreFailed = -5, // quick MPEG-4 audio save: the tags could not be stored
    TLErrnoMP4OptimizeFailed = -6,  // quick MPEG-4 audio save: the movie-first rewrite failed
    TLErrnoNoTag = -7,              // quick save: no file reference, a null one, or no tag
    TLErrnoArtworkSaveFailed = -8,  // quick save: the pictures could not be written (file unchanged)
    // Full save: the engine could not write the file. Either save, and
    // saveLyrics: a changed value the file's format cannot hold (the error
    // log names the field).
    TLErrnoWriteFailed = -9,
    // Quick save: TagLib would damage this file's layout or lose what it
    // holds (a chunk layout it misreads, an Ogg FLAC stream, an ID3v2.3 tag
    // with frames it cannot write in 2.3): the file is left untouched.
    TLErrnoLayoutRefused = -10,
    // Either save: the file, or the folder a new file would go into, cannot
    // be written (no permission, a read-only file system).
    TLErrnoPermissionDenied = -11,
    // Either save: the disk (or the user's quota) has no room for the save.
    TLErrnoDiskFull = -12,
    // Either save: the file would pass the size limit for files (RLIMIT_FSIZE).
    TLErrnoFileTooLarge = -13,
    // Either save: another save changed the file since it was read; nothing
    // was written (read it again and save anew).
    TLErrnoFileChanged = -14,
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
    // The number of a save that failed with the C library's errno code:
    // TLErrnoPermissionDenied, TLErrnoDiskFull or TLErrnoFileTooLarge, else
    // fallback.
    static int errnoForFailure(int code, int fallback);
    // How many numbers the calling thread has set so far: a save tells by it
    // whether a step of its own set one.
    static unsigned errnoChanges();

    // Path helpers with the platform's rules: the last component, its
    // extension (after the last "."), the path without that extension.
    static std::string lastPathComponent(std::string_view path);
    static std::string pathExtension(std::string_view path);
    static std::string deletingPathExtension(std::string_view component);
};
