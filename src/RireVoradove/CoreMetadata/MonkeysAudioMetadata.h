#pragma once

// Metadata of Monkey's Audio files (ID3v1 and APE tags).

#include "Platform/CoreFoundation/CoreFoundation.h"
#include "Platform/Export.h"
#include "RireVoradove/CoreMetadata/AudioMetadata.h"

class VM_EXPORT MonkeysAudioMetadata : public AudioMetadata {
public:
    // New immutable arrays (the caller releases them), in a fixed order.
    static CFArrayRef CreateSupportedFileExtensions();
    static CFArrayRef CreateSupportedMIMETypes();
    // Case-insensitive; false for null.
    static bool HandlesFilesWithExtension(CFStringRef extension);
    static bool HandlesMIMEType(CFStringRef mimeType);

    explicit MonkeysAudioMetadata(CFURLRef url);
    virtual ~MonkeysAudioMetadata();

    virtual bool ReadMetadata(CFErrorRef *error = nullptr) override;
    virtual bool WriteMetadata(CFErrorRef *error = nullptr) override;
};
