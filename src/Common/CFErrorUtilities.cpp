/*
 * Builds Core Foundation errors whose user information carries the texts, the file's URL and, if
 * given, a POSIX error as the underlying cause, and reads such a cause back. CreateErrorForURL
 * forwards to the variant with a cause and passes 0 for none. Helper objects made on the way are
 * held in CFRef, while the finished error belongs to the caller.
 */
#include "Common/CFErrorUtilities.h"

#include "Common/CreateDisplayNameForURL.h"

namespace {

// The CFType callbacks make the dictionary retain what is stored in it, so a caller may drop its
// own reference right after setting a value.
CFMutableDictionaryRef CreateUserInfo() {
    return CFDictionaryCreateMutable(kCFAllocatorDefault, 0, &kCFTypeDictionaryKeyCallBacks,
                                     &kCFTypeDictionaryValueCallBacks);
}

void AddReasonAndSuggestion(CFMutableDictionaryRef userInfo, CFStringRef failureReason,
                            CFStringRef recoverySuggestion) {
    if (failureReason) CFDictionarySetValue(userInfo, kCFErrorLocalizedFailureReasonKey, failureReason);
    if (recoverySuggestion)
        CFDictionarySetValue(userInfo, kCFErrorLocalizedRecoverySuggestionKey, recoverySuggestion);
}

} // namespace

CFRef<CFStringRef> Localized(CFStringRef text) {
    // The text serves as both key and fallback value; the null table name selects the default
    // strings table.
    return CFRef<CFStringRef>::adopt(
        CFBundleCopyLocalizedString(CFBundleGetMainBundle(), text, text, nullptr));
}

CFErrorRef CreateError(CFStringRef domain, CFIndex code, CFStringRef description, CFStringRef failureReason,
                       CFStringRef recoverySuggestion) {
    if (!domain) return nullptr;
    CFRef<CFMutableDictionaryRef> userInfo(CreateUserInfo());
    if (!userInfo) return nullptr;

    if (description) CFDictionarySetValue(userInfo, kCFErrorLocalizedDescriptionKey, description);
    AddReasonAndSuggestion(userInfo, failureReason, recoverySuggestion);
    return CFErrorCreate(kCFAllocatorDefault, domain, code, userInfo);
}

CFErrorRef CreateErrorForURL(CFStringRef domain, CFIndex code, CFStringRef descriptionFormat, CFURLRef url,
                             CFStringRef failureReason, CFStringRef recoverySuggestion) {
    return CreateErrorForURLWithPOSIXCause(domain, code, descriptionFormat, url, failureReason,
                                           recoverySuggestion, 0);
}

// Looks at the error's own domain first, then at one level of underlying error; deeper causes are
// not followed.
int POSIXCauseOfError(CFErrorRef error) {
    if (!error) return 0;
    if (CFEqual(CFErrorGetDomain(error), kCFErrorDomainPOSIX)) return static_cast<int>(CFErrorGetCode(error));
    CFRef<CFDictionaryRef> userInfo(CFErrorCopyUserInfo(error));
    if (!userInfo) return 0;
    const void *cause = CFDictionaryGetValue(userInfo.get(), kCFErrorUnderlyingErrorKey);
    // The dictionary yields an untyped pointer, so the type IDs are compared before it is cast to
    // an error.
    if (!cause || CFGetTypeID(cause) != CFGetTypeID(error)) return 0;
    auto underlying = reinterpret_cast<CFErrorRef>(const_cast<void *>(cause));
    if (!CFEqual(CFErrorGetDomain(underlying), kCFErrorDomainPOSIX)) return 0;
    return static_cast<int>(CFErrorGetCode(underlying));
}

CFErrorRef CreateErrorForURLWithPOSIXCause(CFStringRef domain, CFIndex code, CFStringRef descriptionFormat,
                                           CFURLRef url, CFStringRef failureReason,
                                           CFStringRef recoverySuggestion, int posixCode) {
    if (!domain) return nullptr;
    CFRef<CFMutableDictionaryRef> userInfo(CreateUserInfo());
    if (!userInfo) return nullptr;

    if (descriptionFormat && url) {
        // The key is this literal text, so a reader has to look the URL up by the same string.
        CFDictionarySetValue(userInfo, CFSTR("kCFErrorURLKey"), url);
        CFRef<CFStringRef> displayName(CreateDisplayNameForURL(url));
        if (displayName) {
            CFRef<CFStringRef> description(
                CFStringCreateWithFormat(kCFAllocatorDefault, nullptr, descriptionFormat, displayName.get()));
            if (description)
                CFDictionarySetValue(userInfo, kCFErrorLocalizedDescriptionKey, description.get());
        }
    }
    AddReasonAndSuggestion(userInfo, failureReason, recoverySuggestion);
    // ENOENT, for example, is stored as a POSIX error with code 2, which POSIXCauseOfError reads
    // back as 2.
    if (posixCode != 0) {
        CFRef<CFErrorRef> cause(CFErrorCreate(kCFAllocatorDefault, kCFErrorDomainPOSIX, posixCode, nullptr));
        if (cause) CFDictionarySetValue(userInfo, kCFErrorUnderlyingErrorKey, cause.get());
    }
    return CFErrorCreate(kCFAllocatorDefault, domain, code, userInfo);
}
