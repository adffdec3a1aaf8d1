#pragma once

// Reading an ID3v2 tag into a metadata dictionary and its pictures.

#include <vector>

#include "Platform/CoreFoundation/CoreFoundation.h"
#include "Platform/Export.h"

class AttachedPicture;
namespace TagLib {
namespace ID3v2 {
class Tag;
}
} // namespace TagLib

// Copies the generic fields and the ID3v2 frames the engine knows into the
// dictionary, and hands back one new picture per APIC frame, in tag order.
// The vector is emptied first (what it held is not deleted); the caller owns
// the new pictures. False only when the dictionary or the tag is null.
VM_EXPORT bool AddID3v2TagToDictionary(CFMutableDictionaryRef dictionary,
                                       std::vector<AttachedPicture *> &attachedPictures,
                                       const TagLib::ID3v2::Tag *tag);

// True when TagLib's generic comment of the tag is an iTunes technical
// comment frame ("iTunNORM", ...), which the reader does not take.
VM_EXPORT bool IsTechnicalComment(const TagLib::ID3v2::Tag *tag);
