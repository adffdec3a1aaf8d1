#pragma once

// Metadata of Tracker modules: Impulse Tracker, Extended Module, ScreamTracker III and Protracker files; read
// only.

#include "Platform/CoreFoundation/CoreFoundation.h"
#include "Platform/Export.h"
#include "RireVoradove/CoreMetadata/AudioMetadata.h"

class VM_EXPORT MODMetadata : public AudioMetadata {
public:
    // New immutable arrays (the caller releases them), in a fixed order.
    static CFArrayRef CreateSupportedFileExtensions();
    static CFArrayRef CreateSupportedMIMETypes();
    // Case-insensitive; false for null.
    static bool HandlesFilesWithExtension(CFStringRef extension);
    static bool HandlesMIMEType(CFStringRef mimeType);

    explicit MODMetadata(CFURLRef url);
    virtual ~MODMetadata();

    virtual bool ReadMetadata(CFErrorRef *error = nullptr) override;
    virtual bool WriteMetadata(CFErrorRef *error = nullptr) override;
};
