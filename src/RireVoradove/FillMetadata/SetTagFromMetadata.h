#pragma once

// Writing an object's changed generic values into TagLib's generic tag.

#include "Platform/CoreFoundation/CoreFoundation.h"
#include "Platform/Export.h"

class AudioMetadata;
namespace TagLib {
class Tag;
}

// True for the keys a generic tag holds: title, artist, album, comment,
// genre, year ("Date") and track number.
VM_EXPORT bool IsGenericTagKey(CFStringRef key);

// Writes those of the generic keys that changed in the object
// (AudioMetadata::IsValueChanged) into a generic tag; a removed value clears
// its field, and every other field stays. Sets *changed when a field was
// written. False only when the tag is null. The caller saves the file.
VM_EXPORT bool SetTagFromMetadata(const AudioMetadata &metadata, TagLib::Tag *tag, bool *changed = nullptr);
