#pragma once

// Writing an object's changed values and pictures into a Vorbis comment.

#include "Platform/CoreFoundation/CoreFoundation.h"
#include "Platform/Export.h"

class AudioMetadata;
namespace TagLib {
namespace Ogg {
class XiphComment;
}
} // namespace TagLib

// Writes the object's changed values (AudioMetadata::IsValueChanged) into the
// Vorbis comment; every other field keeps all its values and its spelling. A
// changed value replaces the values of the field the comment uses for it, a
// track or disc number keeps the total after its slash. With writePictures and
// a picture change, the picture blocks of removed pictures go, those of the
// other pictures stay as they are, and each added picture becomes one more
// METADATA_BLOCK_PICTURE text. False when the comment is null or an added
// picture does not open as an image (the others are written); failure then
// receives the reason (a constant text). The caller saves the file.
VM_EXPORT bool SetXiphCommentFromMetadata(const AudioMetadata &metadata, TagLib::Ogg::XiphComment *tag,
                                          bool writePictures = true, CFStringRef *failure = nullptr);
