#pragma once

#include "Platform/Export.h"

class AudioMetadata;
namespace TagLib {
namespace Ogg {
class XiphComment;
}
} // namespace TagLib

// Writes the object's current values into the Vorbis comment: every field the
// writer handles is removed with all its values and written again only when
// the object holds a value. With writePictures the comment's pictures are
// replaced by the object's, one METADATA_BLOCK_PICTURE text per picture that
// opens as an image. False when the comment is null or a picture was left out
// because it is not an image (the others are written). The caller saves the
// file.
VM_EXPORT bool SetXiphCommentFromMetadata(const AudioMetadata &metadata, TagLib::Ogg::XiphComment *tag,
                                          bool writePictures = true);
