#pragma once

// Pictures of FLAC files (picture blocks).

#include <string>
#include <vector>

#include "Platform/Export.h"

namespace TagLib {
class ByteVector;
class String;
namespace FLAC {
class File;
}
} // namespace TagLib

class VM_EXPORT TLFLACFileMetadata {
public:
    TLFLACFileMetadata() = delete;

    // Appends every picture block; true when the file has one.
    static bool extractFLAC(TagLib::FLAC::File *file, std::vector<std::string> &result);

    // Decodes the picture bytes and appends the path of their JPEG file.
    static void addImageWithData(const TagLib::ByteVector &data, std::vector<std::string> &imagePaths);
};
