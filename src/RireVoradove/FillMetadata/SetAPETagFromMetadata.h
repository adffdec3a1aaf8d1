#pragma once

// Writing an object's changed values and pictures into an APE tag.

#include "Platform/CoreFoundation/CoreFoundation.h"
#include "Platform/Export.h"

class AudioMetadata;
namespace TagLib {
namespace APE {
class Tag;
}
} // namespace TagLib

// Writes the object's changed values (AudioMetadata::IsValueChanged) into the
// APE tag; every other item keeps its values and spelling. A changed value
// goes to the item the tag already uses for it ("Track" or TRACKNUMBER,
// "Album Artist" or ALBUMARTIST, ...), a new one to the names of the shared
// field table; a track number keeps the total after its slash. With
// writePictures and a picture change, the cover items of removed pictures go
// and added front and back covers are set; the items of the other pictures
// stay. False when the tag is null or an added picture cannot be stored (not a
// front or back cover, a second cover of one kind, no data); failure then
// receives the reason (a constant text). The caller saves the file.
VM_EXPORT bool SetAPETagFromMetadata(const AudioMetadata &metadata, TagLib::APE::Tag *tag,
                                     bool writePictures = true, CFStringRef *failure = nullptr);

// Brings the items the APE tag already has in step with the object's changed
// values, by the same rules, and adds none: for a tag that sits beside the
// file's main tag (an MP3 file's APE tag under its ID3v2 tag). Pictures and
// the "Additional Metadata" entries are left alone. Answers whether an item
// changed; false for a null tag.
VM_EXPORT bool UpdateExistingAPEItems(const AudioMetadata &metadata, TagLib::APE::Tag *tag);
