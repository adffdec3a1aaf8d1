#pragma once

// Text between TagLib strings and platform strings, through UTF-8.

#include <taglib/tstring.h>

#include "Platform/CoreFoundation/CoreFoundation.h"
#include "Platform/Export.h"

namespace TagLib {

// The text of s; TagLib's null string for a null s. A conversion that stops
// early (an unpaired surrogate) gives the part converted and is logged.
VM_EXPORT String StringFromCFString(CFStringRef s);

// Stores the text of value under key; does nothing for a null dictionary or
// key, or a null or empty value.
VM_EXPORT void AddStringToCFDictionary(CFMutableDictionaryRef d, CFStringRef key, String value);

} // namespace TagLib
