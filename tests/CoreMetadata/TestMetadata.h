#pragma once

// A metadata object without file I/O: tests fill its saved values directly,
// as a format class does after a read.

#include <string_view>

#include "Platform/CoreFoundation/CoreFoundation.h"
#include "RireVoradove/CoreMetadata/AudioMetadata.h"

class TestMetadata : public AudioMetadata {
public:
    TestMetadata() = default;
    explicit TestMetadata(CFURLRef url) : AudioMetadata(url) {}

    bool ReadMetadata(CFErrorRef * = nullptr) override { return true; }
    bool WriteMetadata(CFErrorRef * = nullptr) override {
        ++writes;
        MergeChangedMetadataIntoMetadata();
        return true;
    }

    void SetSaved(CFStringRef key, CFTypeRef value) { CFDictionarySetValue(mMetadata, key, value); }
    CFDictionaryRef Saved() const { return mMetadata; }
    CFDictionaryRef Changed() const { return mChangedMetadata; }
    const std::vector<AttachedPicture *> &Listed() const { return mPictures; }

    int writes = 0;
};

// A new string of UTF-8 text (never an interned constant).
inline CFRef<CFStringRef> Str(std::string_view text) {
    return CFRef<CFStringRef>(vm::CFStringCreateFromUTF8(text));
}

inline CFRef<CFNumberRef> Int(int value) {
    return CFRef<CFNumberRef>(CFNumberCreate(kCFAllocatorDefault, kCFNumberIntType, &value));
}

inline CFRef<CFDataRef> Bytes(std::string_view bytes) {
    return CFRef<CFDataRef>(CFDataCreate(kCFAllocatorDefault, reinterpret_cast<const UInt8 *>(bytes.data()),
                                         static_cast<CFIndex>(bytes.size())));
}
