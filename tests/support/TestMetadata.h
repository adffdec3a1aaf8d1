#pragma once

// A metadata object without file I/O.

#include <vector>

#include "Platform/CoreFoundation/CoreFoundation.h"
#include "RireVoradove/CoreMetadata/AttachedPicture.h"
#include "RireVoradove/CoreMetadata/AudioMetadata.h"
#include "TestValues.h"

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

} // namespace vmtest
