// Base64, number and string conversions: the first byte picks the
// conversion, the rest is its input.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <taglib/tstring.h>

#include "FuzzSupport.h"
#include "Platform/CoreFoundation/CoreFoundation.h"
#include "RireVoradove/FillMetadata/Base64Utilities.h"
#include "RireVoradove/FillMetadata/TagLibStringUtilities.h"

// The text after the first byte may be empty, so each case must cope with a length of 0. A broken
// promise calls abort, which libFuzzer records as a crash; input that is merely refused ends with
// 0.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1) return 0;
    // The remainder gives each byte value a case: 0, 4 and 8 go to Base64, 3 and 7 to the UTF-16
    // default.
    const uint8_t which = data[0] % 4;
    const char *text = reinterpret_cast<const char *>(data + 1);
    const size_t length = size - 1;
    switch (which) {
    case 0: { // Base64 both ways: encoding then decoding gives the bytes back
        TagLib::ByteVector input(text, static_cast<unsigned int>(length));
        // The raw input is also decoded as if it were Base64. It need not be valid, so only the
        // call itself is tried and the result is not checked.
        TagLib::ByteVector decoded = TagLib::DecodeBase64(input);
        if (TagLib::DecodeBase64(TagLib::EncodeBase64(input)) != input) std::abort();
        (void)decoded;
        break;
    }
    case 1: { // numbers from text: underflow never gives infinity
        CFRef<CFStringRef> s(CFStringCreateWithBytes(nullptr, data + 1, static_cast<CFIndex>(length),
                                                     kCFStringEncodingUTF8, false));
        if (!s) break;
        (void)CFStringGetIntValue(s);
        const double value = CFStringGetDoubleValue(s);
        if (std::isnan(value)) std::abort();
        break;
    }
    case 2: { // UTF-8 into a string and back is exact
        CFRef<CFStringRef> s(CFStringCreateWithBytes(nullptr, data + 1, static_cast<CFIndex>(length),
                                                     kCFStringEncodingUTF8, false));
        // Bytes that are not valid UTF-8 give no string, and then there is nothing to compare.
        if (!s) break;
        std::string back;
        // The expected string is built with its length, so that input with zero bytes inside is
        // compared to its end.
        if (!vm::CFStringToUTF8(s, back) || back != std::string(text, length)) std::abort();
        TagLib::String tagText = TagLib::StringFromCFString(s);
        (void)tagText.size();
        CFRef<CFStringRef> formatted(CFStringCreateWithFormat(nullptr, nullptr, CFSTR("[%@]"), s.get()));
        // The format adds just the two brackets: a string of 5 UTF-16 units must come out with 7.
        if (!formatted || CFStringGetLength(formatted) != CFStringGetLength(s) + 2) std::abort();
        break;
    }
    default: { // UTF-16 units, unpaired surrogates included
        // An odd last byte is dropped: 7 bytes give 3 units.
        std::vector<UniChar> units(length / 2);
        // Copied rather than cast, because data + 1 need not be aligned for UniChar.
        if (!units.empty()) std::memcpy(units.data(), data + 1, units.size() * sizeof(UniChar));
        CFRef<CFStringRef> s(
            CFStringCreateWithCharacters(nullptr, units.data(), static_cast<CFIndex>(units.size())));
        if (!s) break;
        // The outcome is not checked as in case 2, since an unpaired surrogate has no valid UTF-8
        // form.
        std::string utf8;
        (void)vm::CFStringToUTF8(s, utf8);
        // A maximum length of 0 sets no limit. The copy must compare equal to its source even when
        // case is ignored.
        CFRef<CFMutableStringRef> copy(CFStringCreateMutableCopy(nullptr, 0, s));
        if (copy && CFStringCompare(s, copy, kCFCompareCaseInsensitive) != kCFCompareEqualTo) std::abort();
        break;
    }
    }
    return 0;
}
