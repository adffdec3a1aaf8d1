#pragma once

// Metadata of MPEG-4 and QuickTime files, read and written through the
// MPEG-4 layer: technical properties of the first track, the iTunes tag
// record, cover art and the "com.apple.iTunes" free-form items (ReplayGain,
// "iTunMOVI", "iTunEXTC").

#include "Platform/CoreFoundation/CoreFoundation.h"
#include "Platform/Export.h"
#include "RireVoradove/CoreMetadata/AudioMetadata.h"

class VM_EXPORT MP4Metadata : public AudioMetadata {
public:
    // New immutable arrays (the caller releases them), in a fixed order.
    static CFArrayRef CreateSupportedFileExtensions();
    static CFArrayRef CreateSupportedMIMETypes();
    // Case-insensitive; false for null.
    static bool HandlesFilesWithExtension(CFStringRef extension);
    static bool HandlesMIMEType(CFStringRef mimeType);

    explicit MP4Metadata(CFURLRef url);
    virtual ~MP4Metadata();

    virtual bool ReadMetadata(CFErrorRef *error = nullptr) override;
    virtual bool WriteMetadata(CFErrorRef *error = nullptr) override;

    // Looks through the file's bytes for the "purl" and "egid" items of a
    // podcast and stores what it finds under "Podcast URL" and "Podcast
    // Identifier". Prints its progress to standard output.
    void GetPodcastInfo(const char *path);
};
