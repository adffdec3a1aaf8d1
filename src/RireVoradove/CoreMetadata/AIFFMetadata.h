#pragma once

// Metadata of AIFF files (ID3v2 tag in an "ID3 " chunk).

#include "Platform/CoreFoundation/CoreFoundation.h"
#include "Platform/Export.h"
#include "RireVoradove/CoreMetadata/AudioMetadata.h"

class VM_EXPORT AIFFMetadata : public AudioMetadata {
public:
    // New immutable arrays (the caller releases them), in a fixed order.
    static CFArrayRef CreateSupportedFileExtensions();
    static CFArrayRef CreateSupportedMIMETypes();
    // Case-insensitive; false for null.
    static bool HandlesFilesWithExtension(CFStringRef extension);
    static bool HandlesMIMEType(CFStringRef mimeType);

    explicit AIFFMetadata(CFURLRef url);
    virtual ~AIFFMetadata();

    virtual bool ReadMetadata(CFErrorRef *error = nullptr) override;
    virtual bool WriteMetadata(CFErrorRef *error = nullptr) override;
};
