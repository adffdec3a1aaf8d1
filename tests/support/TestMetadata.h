#pragma once

// A metadata object without file I/O, and short ways to make platform values.

#include <string_view>
#include <vector>

#include "Platform/CoreFoundation/CoreFoundation.h"
#include "RireVoradove/CoreMetadata/AttachedPicture.h"
#include "RireVoradove/CoreMetadata/AudioMetadata.h"

namespace vmtest {

// Tests fill its saved values directly, as a format class does after a read;
// a write merges the changes into them and is counted.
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
    CFMutableDictionaryRef Saved() const { return mMetadata; }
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

inline CFRef<CFNumberRef> Double(double value) {
    return CFRef<CFNumberRef>(CFNumberCreate(kCFAllocatorDefault, kCFNumberDoubleType, &value));
}

// A new data object of the bytes.
inline CFRef<CFDataRef> Bytes(std::string_view bytes) {
    return CFRef<CFDataRef>(CFDataCreate(kCFAllocatorDefault, reinterpret_cast<const UInt8 *>(bytes.data()),
                                         static_cast<CFIndex>(bytes.size())));
}

inline CFRef<CFMutableDictionaryRef> NewDictionary() {
    return CFRef<CFMutableDictionaryRef>(CFDictionaryCreateMutable(
        kCFAllocatorDefault, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks));
}

} // namespace vmtest
