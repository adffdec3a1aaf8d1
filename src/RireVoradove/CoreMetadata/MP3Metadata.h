#pragma once

// Metadata of MPEG audio files (APE, ID3v1 and ID3v2 tags).

#include "Platform/CoreFoundation/CoreFoundation.h"
#include "Platform/Export.h"
#include "RireVoradove/CoreMetadata/AudioMetadata.h"

class VM_EXPORT MP3Metadata : public AudioMetadata {
public:
    // New immutable arrays (the caller releases them), in a fixed order.
    static CFArrayRef CreateSupportedFileExtensions();
    static CFArrayRef CreateSupportedMIMETypes();
    // Case-insensitive; false for null.
    static bool HandlesFilesWithExtension(CFStringRef extension);
    static bool HandlesMIMEType(CFStringRef mimeType);

    explicit MP3Metadata(CFURLRef url);
    virtual ~MP3Metadata();

    virtual bool ReadMetadata(CFErrorRef *error = nullptr) override;
    virtual bool WriteMetadata(CFErrorRef *error = nullptr) override;
};
