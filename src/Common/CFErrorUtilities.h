#pragma once

// Error objects of the engine: a description naming the file, a failure
// reason and a recovery suggestion in the error's user information.

#include "Platform/CoreFoundation/CoreFoundation.h"
#include "Platform/Export.h"

// The main bundle's localization of text, or text itself when it has none.
CFRef<CFStringRef> Localized(CFStringRef text);

// A new error (the caller releases it), or null when the domain is null or
// the user information cannot be made. Each text may be null.
VM_EXPORT CFErrorRef CreateError(CFStringRef domain, CFIndex code, CFStringRef description = nullptr,
                                 CFStringRef failureReason = nullptr,
                                 CFStringRef recoverySuggestion = nullptr);

// As CreateError; descriptionFormat holds one "%@" that is filled with the
// display name of url. The URL is kept under "kCFErrorURLKey". Description and
// URL are stored only when both are given.
VM_EXPORT CFErrorRef CreateErrorForURL(CFStringRef domain, CFIndex code, CFStringRef descriptionFormat,
                                       CFURLRef url, CFStringRef failureReason = nullptr,
                                       CFStringRef recoverySuggestion = nullptr);

// As CreateErrorForURL, with an error of the POSIX domain and the code
// posixCode (an errno value) under kCFErrorUnderlyingErrorKey: what a save
// that failed for that reason hands its caller.
VM_EXPORT CFErrorRef CreateErrorForURLWithPOSIXCause(CFStringRef domain, CFIndex code,
                                                     CFStringRef descriptionFormat, CFURLRef url,
                                                     CFStringRef failureReason,
                                                     CFStringRef recoverySuggestion, int posixCode);

// The errno value under the error's kCFErrorUnderlyingErrorKey, or the
// error's own code when it is of the POSIX domain; 0 when it has none.
VM_EXPORT int POSIXCauseOfError(CFErrorRef error);
