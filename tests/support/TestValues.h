#pragma once

// Short ways to make and read platform values in tests.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/CoreFoundation/CoreFoundation.h"

namespace vmtest {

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

// The text of a string value; "<none>" when absent or not a string.
inline std::string Text(CFTypeRef value) {
    if (!value || CFGetTypeID(value) != CFStringGetTypeID()) return "<none>";
    return vm::CFStringToStdString(static_cast<CFStringRef>(value));
}

// The bytes as lowercase hex digits, as the tests' Python dumps print them.
inline std::string Hex(std::string_view bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

inline std::string Hex(const void *data, size_t size) {
    return Hex(std::string_view(static_cast<const char *>(data), size));
}

inline std::string Hex(const std::vector<unsigned char> &bytes) {
    return Hex(bytes.data(), bytes.size());
}

} // namespace vmtest
