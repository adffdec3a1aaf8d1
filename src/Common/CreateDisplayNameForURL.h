#pragma once

#include <string>

#include "Platform/CoreFoundation/CoreFoundation.h"
#include "Platform/Export.h"

// The name under which a person knows the file of a URL (the caller releases
// it): for a file URL its last path component, decoded; for any other URL, or
// one without a scheme, the URL's text. url must not be null.
VM_EXPORT CFStringRef CreateDisplayNameForURL(CFURLRef url);

// Text for people from bytes that need not be UTF-8 (a file name, say): each
// byte that does not start a valid UTF-8 sequence becomes U+FFFD. Never use
// the result to open a file.
VM_EXPORT std::string SanitizeUTF8ForDisplay(const std::string &bytes);
