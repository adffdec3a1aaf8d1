#pragma once

// Pictures of MPEG-4 files.

#include <string>
#include <vector>

#include "Platform/Export.h"

namespace TagLib {
class ByteVector;
class String;
namespace MP4 {
class File;
}
} // namespace TagLib

class VM_EXPORT TLMP4FileMetadata {
public:
    TLMP4FileMetadata() = delete;

    // Appends every cover of "covr"; true when the item holds at least one cover.
    static bool extractMP4(TagLib::MP4::File *file, std::vector<std::string> &result);

    // Saving.
    static bool saveMP4File(TagLib::MP4::File *file, const std::vector<std::string> &artworksPaths);

    // Decodes the picture bytes and appends the path of their JPEG file.
    static void addImageWithData(const TagLib::ByteVector &data, std::vector<std::string> &imagePaths);
};
