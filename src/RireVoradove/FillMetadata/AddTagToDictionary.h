#pragma once

// Reading TagLib's generic tag fields into a metadata dictionary.

#include "Platform/CoreFoundation/CoreFoundation.h"
#include "Platform/Export.h"

namespace TagLib {
class Tag;
}

// Copies title, album, artist, genre, year (as decimal text), track number and
// comment of a generic tag into the dictionary. Empty texts and zero numbers
// store nothing, so a value already under that key stays. False only when the
// dictionary or the tag is null.
VM_EXPORT bool AddTagToDictionary(CFMutableDictionaryRef dictionary, const TagLib::Tag *tag);

// True when the dictionary holds a non-empty string under the key.
VM_EXPORT bool TagValueIsValid(CFDictionaryRef dictionary, CFStringRef key);
