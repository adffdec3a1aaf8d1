#pragma once

// Reading an ID3v1 tag into a metadata dictionary.

#include "Platform/CoreFoundation/CoreFoundation.h"
#include "Platform/Export.h"

namespace TagLib {
namespace ID3v1 {
class Tag;
}
} // namespace TagLib

// An ID3v1 tag holds only the generic fields: the same as AddTagToDictionary.
VM_EXPORT bool AddID3v1TagToDictionary(CFMutableDictionaryRef dictionary, const TagLib::ID3v1::Tag *tag);
