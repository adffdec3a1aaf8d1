#pragma once

#include "Platform/CoreFoundation.h"

// The name under which a person knows the file of a URL (the caller releases
// it): for a file URL its last path component, decoded; for any other URL, or
// one without a scheme, the URL's text. url must not be null.
CFStringRef CreateDisplayNameForURL(CFURLRef url);
