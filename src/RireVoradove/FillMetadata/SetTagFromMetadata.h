#pragma once

#include "Platform/Export.h"

class AudioMetadata;
namespace TagLib {
class Tag;
}

// Writes title, artist, album, comment, genre, year and track number of the
// object into a generic tag; an absent value clears its field. False only
// when the tag is null. The caller saves the file.
VM_EXPORT bool SetTagFromMetadata(const AudioMetadata &metadata, TagLib::Tag *tag);
