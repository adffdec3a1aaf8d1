#pragma once

// Pictures of APE tags.

#include <string>
#include <vector>

#include "Platform/Export.h"

namespace TagLib {
class ByteVector;
class String;
namespace APE {
class Tag;
}
} // namespace TagLib

class VM_EXPORT TLAPEFileMetadata {
public:
    TLAPEFileMetadata() = delete;

    // Appends the picture of "COVER ART (FRONT)" (after the file name and its zero
    // byte); true when the item exists and holds a zero byte.
    static bool extractAPEFile(TagLib::APE::Tag *tag, std::vector<std::string> &result);

    // Decodes the picture bytes and appends the path of their JPEG file.
    static void addImageWithData(const TagLib::ByteVector &data, std::vector<std::string> &imagePaths);
};
