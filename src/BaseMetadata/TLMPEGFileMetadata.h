#pragma once

// Pictures and track totals of MPEG files.

#include <string>
#include <vector>

#include "Platform/Export.h"

namespace TagLib {
class ByteVector;
class String;
namespace ID3v2 {
class Tag;
}
namespace MPEG {
class File;
}
} // namespace TagLib

class VM_EXPORT TLMPEGFileMetadata {
public:
    TLMPEGFileMetadata() = delete;

    // Appends every "APIC" picture; true when the tag has an "APIC" frame at all.
    static bool extractID3(TagLib::ID3v2::Tag *tag, std::vector<std::string> &result);
    // The total of "TRCK" (after its "/"), else of a "TXXX" "TRACKTOTAL" frame; 0 without one.
    static int trackTotalWithMPEGFile(TagLib::MPEG::File *file);

    // Saving.
    // Replaces the ID3v2 tag's "APIC" frames by the pictures of the paths
    // that decode (PNG for a "png" path, else JPEG); the file is not saved.
    static void replacePictures(TagLib::MPEG::File *file, const std::vector<std::string> &artworkPaths);
    // replacePictures, then a save that keeps the file's tag kinds and ID3v2
    // version; true when the save went through.
    static bool saveMPEGFile(TagLib::MPEG::File *file, const std::vector<std::string> &artworkPaths);
    static bool saveTrackStringWithMPEGFile(TagLib::MPEG::File *file, const std::string &trackString);
    static bool setTextFrame(TagLib::MPEG::File *file, const TagLib::ByteVector &key,
                             const TagLib::String &value);
    static bool saveTrackTotalWithMPEGFile(TagLib::MPEG::File *file, int trackTotal);

    // Decodes the picture bytes and appends the path of their JPEG file.
    static void addImageWithData(const TagLib::ByteVector &data, std::vector<std::string> &imagePaths);
};
