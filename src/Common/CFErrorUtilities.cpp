#include "Common/CFErrorUtilities.h"

#include "Common/CreateDisplayNameForURL.h"

namespace {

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
    if (!domain) return nullptr;
    CFRef<CFMutableDictionaryRef> userInfo(CreateUserInfo());
    if (!userInfo) return nullptr;

    if (descriptionFormat && url) {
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
    return CFErrorCreate(kCFAllocatorDefault, domain, code, userInfo);
}
