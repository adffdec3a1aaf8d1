#pragma once

// Helpers of the tag-mapper tests: a metadata object without a file, and
// short ways to make and inspect platform values.

#include <optional>
#include <string>
#include <vector>

#include <taglib/id3v2frame.h>
#include <taglib/id3v2tag.h>

#include "Platform/CoreFoundation/CoreFoundation.h"
#include "RireVoradove/CoreMetadata/AttachedPicture.h"
#include "RireVoradove/CoreMetadata/AudioMetadata.h"
#include "TestMetadata.h"
#include "TestValues.h"

namespace id3test {

using vmtest::Double;
using vmtest::Int;
using vmtest::NewDictionary;
using vmtest::Str;
using vmtest::TestMetadata;
using vmtest::Text;

inline CFRef<CFDataRef> Data(const std::vector<unsigned char> &bytes) {
    return CFRef<CFDataRef>(
        CFDataCreate(kCFAllocatorDefault, bytes.data(), static_cast<CFIndex>(bytes.size())));
}

inline std::vector<unsigned char> Bytes(CFDataRef data) {
    if (!data) return {};
    const UInt8 *p = CFDataGetBytePtr(data);
    return std::vector<unsigned char>(p, p + CFDataGetLength(data));
}

// The string under key; nullopt when absent or not a string.
inline std::optional<std::string> StringAt(CFDictionaryRef d, CFStringRef key) {
    CFTypeRef v = CFDictionaryGetValue(d, key);
    if (!v || CFGetTypeID(v) != CFStringGetTypeID()) return std::nullopt;
    return vm::CFStringToStdString(static_cast<CFStringRef>(v));
}

inline CFNumberRef NumberAt(CFDictionaryRef d, CFStringRef key) {
    CFTypeRef v = CFDictionaryGetValue(d, key);
    if (!v || CFGetTypeID(v) != CFNumberGetTypeID()) return nullptr;
    return static_cast<CFNumberRef>(v);
}

inline std::optional<int> IntAt(CFDictionaryRef d, CFStringRef key) {
    CFNumberRef n = NumberAt(d, key);
    if (!n) return std::nullopt;
    int value = 0;
    CFNumberGetValue(n, kCFNumberIntType, &value);
    return value;
}

inline std::optional<double> DoubleAt(CFDictionaryRef d, CFStringRef key) {
    CFNumberRef n = NumberAt(d, key);
    if (!n) return std::nullopt;
    double value = 0;
    CFNumberGetValue(n, kCFNumberDoubleType, &value);
    return value;
}

// Frames of one identifier, in tag order.
inline TagLib::ID3v2::FrameList Frames(const TagLib::ID3v2::Tag &tag, const char *id) {
    auto it = tag.frameListMap().find(id);
    return it == tag.frameListMap().end() ? TagLib::ID3v2::FrameList() : it->second;
}

// Deletes the pictures a reader handed back.
struct PictureList {
    std::vector<AttachedPicture *> pictures;
    ~PictureList() {
        for (auto *p : pictures)
            delete p;
    }
};

} // namespace id3test
