// Error objects (domain, code, user info) and random UUIDs.

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>
#include <sys/random.h>

#include "Platform/CoreFoundation/CFInternal.h"

using namespace vm::cf;

namespace {
// Constant strings that exist before any dynamic initialiser runs.
constinit Immortal<CFStringObject> gDomainPOSIX{u"NSPOSIXErrorDomain"};
constinit Immortal<CFStringObject> gDomainOSStatus{u"NSOSStatusErrorDomain"};
constinit Immortal<CFStringObject> gLocalizedDescription{u"NSLocalizedDescription"};
constinit Immortal<CFStringObject> gLocalizedFailureReason{u"NSLocalizedFailureReason"};
constinit Immortal<CFStringObject> gLocalizedRecoverySuggestion{u"NSLocalizedRecoverySuggestion"};
constinit Immortal<CFStringObject> gDescription{u"NSDescription"};
constinit Immortal<CFStringObject> gUnderlyingError{u"NSUnderlyingError"};
constinit Immortal<CFStringObject> gURL{u"NSURL"};
} // namespace

// These point at immortal objects, so CFRetain and CFRelease leave them unchanged and callers may
// treat them like other strings.
const CFErrorDomain kCFErrorDomainPOSIX = &gDomainPOSIX.object;
const CFErrorDomain kCFErrorDomainOSStatus = &gDomainOSStatus.object;
const CFStringRef kCFErrorLocalizedDescriptionKey = &gLocalizedDescription.object;
const CFStringRef kCFErrorLocalizedFailureReasonKey = &gLocalizedFailureReason.object;
const CFStringRef kCFErrorLocalizedRecoverySuggestionKey = &gLocalizedRecoverySuggestion.object;
const CFStringRef kCFErrorDescriptionKey = &gDescription.object;
const CFStringRef kCFErrorUnderlyingErrorKey = &gUnderlyingError.object;
const CFStringRef kCFErrorURLKey = &gURL.object;

// An error's domain, code and details, fixed at construction. The constructor takes over the
// caller's references to domain and userInfo without retaining them, and the destructor releases
// both, so whoever builds one must hand over references it owns.
struct CFErrorObject final : CFObject {
    CFErrorObject(CFStringRef domain, CFIndex code, CFDictionaryRef userInfo)
        : CFObject(kTypeError, false), domain(domain), code(code), userInfo(userInfo) {}
    ~CFErrorObject() override {
        CFRelease(domain);
        CFRelease(userInfo);
    }
    bool equals(const CFObject *other) const override {
        auto *o = static_cast<const CFErrorObject *>(other);
        return code == o->code && CFEqual(domain, o->domain) && CFEqual(userInfo, o->userInfo);
    }
    // userInfo is left out, which keeps the rule that equal errors hash alike; errors that differ
    // only there share a hash and are separated by equals.
    CFHashCode hash() const override { return static_cast<CFHashCode>(code) ^ CFHash(domain); }
    std::u16string describe() const override;

    CFStringRef domain; // owned
    CFIndex code;
    CFDictionaryRef userInfo; // owned, never null
};

namespace {

const CFErrorObject *AsError(CFTypeRef ref) {
    return As<CFErrorObject>(ref, kTypeError);
}

// Gives null when the key is absent or its value is not a string, so a caller's odd user info
// never comes back as text. The caller owns the copy.
CFStringRef CopyUserInfoString(CFErrorRef err, CFStringRef key) {
    auto *e = AsError(err);
    if (!e) return nullptr;
    auto value = CFDictionaryGetValue(e->userInfo, key);
    if (!AsString(value)) return nullptr;
    return CFStringCreateCopy(kCFAllocatorDefault, static_cast<CFStringRef>(value));
}

// Takes the first text available: the localized description alone, then the general sentence with
// the failure reason, then that sentence with domain and code. POSIX code 2 with empty user info
// ends in "(NSPOSIXErrorDomain error 2 - No such file or directory)".
std::u16string DescriptionText(const CFErrorObject *e) {
    if (auto *s = AsString(CFDictionaryGetValue(e->userInfo, kCFErrorLocalizedDescriptionKey)))
        return std::u16string(s->units());
    std::u16string text = u"The operation couldn\u2019t be completed.";
    if (auto *r = AsString(CFDictionaryGetValue(e->userInfo, kCFErrorLocalizedFailureReasonKey)))
        return text + u" " + std::u16string(r->units());
    char tail[160];
    // The range test also keeps the cast to int exact for strerror; other codes are printed as a
    // bare number.
    if (CFEqual(e->domain, kCFErrorDomainPOSIX) && e->code > 0 && e->code < 4096)
        snprintf(tail, sizeof tail, " error %ld - %s)", static_cast<long>(e->code),
                 strerror(static_cast<int>(e->code)));
    else
        snprintf(tail, sizeof tail, " error %ld.)", static_cast<long>(e->code));
    // The bracket opened here is closed by the text in tail, so both formats above must end with
    // one.
    return text + u" (" + Describe(e->domain) + DecodeUTF8Lenient(tail);
}

} // namespace

std::u16string CFErrorObject::describe() const {
    char code[32];
    // The local buffer hides the field of the same name, hence this->code. The longest 64-bit
    // value takes 20 characters, so 29 bytes with the terminator fit in 32.
    snprintf(code, sizeof code, " Code=%ld \"", static_cast<long>(this->code));
    return u"Error Domain=" + Describe(domain) + DecodeUTF8Lenient(code) + DescriptionText(this) + u"\"";
}

// The domain must be a string, or the result is null. Domain and user info are copied, so later
// changes to the caller's objects do not reach the error. User info that is not a dictionary is
// replaced by an empty one, which lets the other methods read userInfo without a null test.
CFErrorRef CFErrorCreate(CFAllocatorRef, CFErrorDomain domain, CFIndex code, CFDictionaryRef userInfo) {
    if (!AsString(domain)) return nullptr;
    CFStringRef ownDomain = CFStringCreateCopy(kCFAllocatorDefault, domain);
    CFDictionaryRef info = AsDictionary(userInfo) ? CFDictionaryCreateCopy(kCFAllocatorDefault, userInfo)
                                                  : CFDictionaryCreate(kCFAllocatorDefault, nullptr, nullptr,
                                                                       0, &kCFTypeDictionaryKeyCallBacks,
                                                                       &kCFTypeDictionaryValueCallBacks);
    // Both references come from create or copy calls and pass to the new object, so they are not
    // released here.
    return new CFErrorObject(ownDomain, code, info);
}

// The domain is borrowed and lives as long as the error does.
CFErrorDomain CFErrorGetDomain(CFErrorRef err) {
    auto *e = AsError(err);
    return e ? e->domain : nullptr;
}

CFIndex CFErrorGetCode(CFErrorRef err) {
    auto *e = AsError(err);
    return e ? e->code : 0;
}

CFDictionaryRef CFErrorCopyUserInfo(CFErrorRef err) {
    auto *e = AsError(err);
    if (!e) return nullptr;
    // Hands out the error's own dictionary with an added reference, which the caller must release.
    return static_cast<CFDictionaryRef>(CFRetain(e->userInfo));
}

// Builds a text for every error, whereas the reason and suggestion functions below give null when
// user info holds none.
CFStringRef CFErrorCopyDescription(CFErrorRef err) {
    auto *e = AsError(err);
    if (!e) return nullptr;
    return MakeString(DescriptionText(e));
}

CFStringRef CFErrorCopyFailureReason(CFErrorRef err) {
    return CopyUserInfoString(err, kCFErrorLocalizedFailureReasonKey);
}

CFStringRef CFErrorCopyRecoverySuggestion(CFErrorRef err) {
    return CopyUserInfoString(err, kCFErrorLocalizedRecoverySuggestionKey);
}

// ---- UUIDs ------------------------------------------------------------------------

struct CFUUIDObject final : CFObject {
    CFUUIDObject() : CFObject(kTypeUUID, false) {}
    bool equals(const CFObject *other) const override {
        return std::memcmp(bytes, static_cast<const CFUUIDObject *>(other)->bytes, sizeof bytes) == 0;
    }
    // The bytes are random, so the leading ones serve as the hash without mixing. memcpy avoids
    // reading them through a pointer of another type.
    CFHashCode hash() const override {
        CFHashCode h;
        std::memcpy(&h, bytes, sizeof h);
        return h;
    }
    // Hyphens go before bytes 4, 6, 8 and 10, which gives groups of 8, 4, 4, 4 and 12 upper-case
    // digits.
    std::u16string describe() const override {
        static const char hex[] = "0123456789ABCDEF";
        std::string s;
        for (int i = 0; i < 16; ++i) {
            if (i == 4 || i == 6 || i == 8 || i == 10) s.push_back('-');
            s.push_back(hex[bytes[i] >> 4]);
            s.push_back(hex[bytes[i] & 15]);
        }
        return DecodeUTF8Lenient(s);
    }
    UInt8 bytes[16] = {};
};

namespace {

// getrandom may fill only part of the request or be interrupted, so got tracks the progress. On
// any other error the loop stops and only the missing bytes come from the fallback.
void RandomBytes(UInt8 *out, size_t n) {
    size_t got = 0;
    while (got < n) {
        ssize_t r = getrandom(out + got, n - got, 0);
        if (r > 0) {
            got += static_cast<size_t>(r);
        } else if (r < 0 && errno == EINTR) {
            continue;
        } else {
            break;
        }
    }
    if (got < n) { // no kernel randomness: fall back to the library's source
        std::random_device rd;
        for (; got < n; ++got)
            out[got] = static_cast<UInt8>(rd());
    }
}

} // namespace

CFUUIDRef CFUUIDCreate(CFAllocatorRef) {
    auto *u = new CFUUIDObject;
    RandomBytes(u->bytes, sizeof u->bytes);
    // Only the upper four bits are replaced: 0xAB becomes 0x4B.
    u->bytes[6] = static_cast<UInt8>((u->bytes[6] & 0x0F) | 0x40); // version 4
    // The top two bits become 10: 0xFF becomes 0xBF. Together the two masks fix six bits and leave
    // 122 random ones.
    u->bytes[8] = static_cast<UInt8>((u->bytes[8] & 0x3F) | 0x80); // RFC 4122 variant
    return u;
}

// Shares its format with describe, so changing that text changes what callers receive here. The
// caller owns the string; anything but a UUID gives null.
CFStringRef CFUUIDCreateString(CFAllocatorRef, CFUUIDRef uuid) {
    auto *u = As<CFUUIDObject>(uuid, kTypeUUID);
    if (!u) return nullptr;
    return MakeString(u->describe());
}
