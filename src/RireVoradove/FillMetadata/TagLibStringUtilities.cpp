/*
 * Carries text between CFString and TagLib's String as UTF-8 bytes, one function for each
 * direction.
 */
#include "RireVoradove/FillMetadata/TagLibStringUtilities.h"

#include <sstream>
#include <vector>

#include "Common/Logger.h"

// TagLib marks its null string deprecated; the null/empty distinction is
// still what callers test for.
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

TagLib::String TagLib::StringFromCFString(CFStringRef s) {
    if (!s) return String::null;

    CFIndex length = CFStringGetLength(s);
    CFRange range = CFRangeMake(0, length);

    CFIndex needed = 0;
    // With no buffer this call only measures: "é" has length 1 but needs 2 bytes. The second call
    // then fills a buffer of that size.
    CFStringGetBytes(s, range, kCFStringEncodingUTF8, 0, false, nullptr, 0, &needed);

    std::vector<char> buffer(static_cast<size_t>(needed) + 1);
    CFIndex used = 0;
    CFIndex converted = CFStringGetBytes(s, range, kCFStringEncodingUTF8, 0, false,
                                         reinterpret_cast<UInt8 *>(buffer.data()), needed, &used);

    if (converted != length && logger::currentLogLevel >= logger::warning) {
        std::stringstream message;
        message << "CFStringGetBytes failed: converted " << converted << " of " << length << " characters";
        logger::Log(logger::warning, "Corvelle", message.str().c_str(),
                    "TagLib::String TagLib::StringFromCFString(CFStringRef)", __FILE__, __LINE__);
    }

    if (used < 0 || used > needed) used = 0;
    // The extra byte allocated above leaves room for this terminator even when used equals needed.
    buffer[static_cast<size_t>(used)] = '\0';
    return String(buffer.data(), String::UTF8);
}

void TagLib::AddStringToCFDictionary(CFMutableDictionaryRef d, CFStringRef key, String value) {
    if (!d || !key || value.isNull() || value.isEmpty()) return;
    // Passing true asks for UTF-8, matching the encoding named here; false would give Latin-1, and
    // "é" would then be an invalid byte sequence.
    CFRef<CFStringRef> text(
        CFStringCreateWithCString(kCFAllocatorDefault, value.toCString(true), kCFStringEncodingUTF8));
    if (text) CFDictionarySetValue(d, key, text.get());
}
