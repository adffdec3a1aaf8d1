#pragma once

// Reading a Vorbis comment into a metadata dictionary and its pictures.

#include <vector>

#include "Platform/CoreFoundation/CoreFoundation.h"
#include "Platform/Export.h"

class AttachedPicture;
namespace TagLib {
namespace Ogg {
class XiphComment;
}
} // namespace TagLib

// Copies the Vorbis comment's fields into the dictionary: the first text of
// each field of the shared field table under its key (COMMENT and
// DESCRIPTION the comment, DESCRIPTION winning; a total after a slash of TRACKNUMBER or
// DISCNUMBER as the total), the first text of every other field into
// "Additional Metadata". Each picture block of the comment (every text of
// METADATA_BLOCK_PICTURE, then the blocks TagLib took out of the field list
// while parsing) gives one new picture. The list is emptied first (what it
// held is not deleted); the caller owns what is appended. False only when the
// dictionary or the comment is null.
VM_EXPORT bool AddXiphCommentToDictionary(CFMutableDictionaryRef dictionary,
                                          std::vector<AttachedPicture *> &pictures,
                                          const TagLib::Ogg::XiphComment *tag);
