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
