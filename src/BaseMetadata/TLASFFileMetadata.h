#pragma once

// Pictures of ASF files.

#include <string>
#include <vector>

#include "Platform/Export.h"

namespace TagLib {
class ByteVector;
class String;
namespace ASF {
class File;
}
} // namespace TagLib

class VM_EXPORT TLASFFileMetadata {
public:
    TLASFFileMetadata() = delete;

    // Appends every valid "WM/Picture"; true when the file has such attributes.
    static bool extractASF(TagLib::ASF::File *file, std::vector<std::string> &result);

    // Decodes the picture bytes and appends the path of their JPEG file.
    static void addImageWithData(const TagLib::ByteVector &data, std::vector<std::string> &imagePaths);
};
