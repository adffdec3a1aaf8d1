#pragma once

#include "Platform/Export.h"

class AudioMetadata;
namespace TagLib {
namespace APE {
class Tag;
}
} // namespace TagLib

// Writes the object's current values into the APE tag: every item the writer
// handles is removed and written again only when the object holds a value;
// COMMENT, YEAR and LYRICS items are left as they are (the comment goes to
// DESCRIPTION). With writePictures the cover items are replaced by the
// object's front and back covers. False only when the tag is null. The caller
// saves the file.
VM_EXPORT bool SetAPETagFromMetadata(const AudioMetadata &metadata, TagLib::APE::Tag *tag,
                                     bool writePictures = true);
