#pragma once

// Texts that the APE and Vorbis comment writers store for non-text values, and
// the walk over additional metadata that both writers make.

#include <vector>

#include "Common/Logger.h"
#include "Platform/CoreFoundation/CoreFoundation.h"

namespace vm::tagtext {

// A number as its description ("%@"); null for null.
inline CFRef<CFStringRef> CreateNumberText(CFNumberRef value) {
    CFRef<CFStringRef> text;
    if (value) text.reset(CFStringCreateWithFormat(kCFAllocatorDefault, nullptr, CFSTR("%@"), value));
    return text;
}

// "1" or "0"; null for null.
inline CFStringRef BooleanText(CFBooleanRef value) {
    if (!value) return nullptr;
    return CFBooleanGetValue(value) ? CFSTR("1") : CFSTR("0");
}

// A number read as a double and written with format ("%f" when null); an
// inexact read is logged at the info level.
inline CFRef<CFStringRef> CreateDoubleText(CFNumberRef value, CFStringRef format, const char *function) {
    CFRef<CFStringRef> text;
    if (!value) return text;
    double number = 0.0;
    if (!CFNumberGetValue(value, kCFNumberDoubleType, &number) && logger::currentLogLevel >= logger::info)
        logger::Log(logger::info, "Corvelle", "CFNumberGetValue returned an approximation", function,
                    __FILE__, __LINE__);
    text.reset(CFStringCreateWithFormat(kCFAllocatorDefault, nullptr, format ? format : CFSTR("%f"), number));
    return text;
}

// Calls set(name, value) for each text under an ASCII text key of the
// dictionary, in its order; a key that is not ASCII is skipped with a
// level-3 log line.
template <typename Set>
void ForEachAdditionalText(CFDictionaryRef additionalMetadata, const char *function, Set set) {
    CFIndex count = CFDictionaryGetCount(additionalMetadata);
    if (count <= 0) return;

    std::vector<const void *> keys(static_cast<size_t>(count));
    std::vector<const void *> values(static_cast<size_t>(count));
    CFDictionaryGetKeysAndValues(additionalMetadata, keys.data(), values.data());

    for (CFIndex i = 0; i < count; ++i) {
        auto key = static_cast<CFStringRef>(keys[static_cast<size_t>(i)]);
        auto value = static_cast<CFStringRef>(values[static_cast<size_t>(i)]);
        // Only texts under text names can be stored.
        if (!key || CFStringGetTypeID() != CFGetTypeID(key) || !value ||
            CFStringGetTypeID() != CFGetTypeID(value))
            continue;

        CFIndex size = CFStringGetMaximumSizeForEncoding(CFStringGetLength(key), kCFStringEncodingASCII) + 1;
        std::vector<char> name(static_cast<size_t>(size));
        if (!CFStringGetCString(key, name.data(), size, kCFStringEncodingASCII)) {
            if (logger::currentLogLevel >= logger::err)
                logger::Log(logger::err, "Corvelle", "CFStringGetCString failed", function, __FILE__,
                            __LINE__);
            continue;
        }
        set(name.data(), value);
    }
}

} // namespace vm::tagtext
