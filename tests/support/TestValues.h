#pragma once

// Short ways to make and read platform values in tests.

#include <string>
#include <string_view>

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

} // namespace vmtest
