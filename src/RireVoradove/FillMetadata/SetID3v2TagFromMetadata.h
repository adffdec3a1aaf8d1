#pragma once

#include "Platform/Export.h"

class AudioMetadata;
namespace TagLib {
namespace ID3v2 {
class Tag;
}
} // namespace TagLib

// Writes the object's current values into the ID3v2 tag: every frame the
// writer owns is removed and written again only when the object holds a value.
// With writePictures the tag's APIC frames are replaced by the object's
// pictures. Sets TagLib's default ID3v2 text encoding to UTF-8 (process-wide).
// False only when the tag is null. The caller saves the file.
VM_EXPORT bool SetID3v2TagFromMetadata(const AudioMetadata &metadata, TagLib::ID3v2::Tag *tag,
                                       bool writePictures = true);
