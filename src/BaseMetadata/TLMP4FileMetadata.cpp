/*
 * Walks the covers in an MP4 tag's "covr" item and hands the bytes of each to the shared exporter,
 * which appends the paths of the files it writes.
 */
#include "BaseMetadata/TLMP4FileMetadata.h"

#include <taglib/mp4coverart.h>
#include <taglib/mp4file.h>
#include <taglib/mp4tag.h>

#include "BaseMetadata/TLPictureExport.h"

bool TLMP4FileMetadata::extractMP4(TagLib::MP4::File *file, std::vector<std::string> &result) {
    if (!file) return false;
    TagLib::MP4::Tag *tag = file->tag();
    if (!tag || !tag->contains("covr")) return false;
    const TagLib::MP4::CoverArtList covers = tag->item("covr").toCoverArtList();
    for (const TagLib::MP4::CoverArt &cover : covers)
        addImageWithData(cover.data(), result);
    // Counts covers, not exported files, so art that does not decode still gives true.
    return !covers.isEmpty();
}

void TLMP4FileMetadata::addImageWithData(const TagLib::ByteVector &data,
                                         std::vector<std::string> &imagePaths) {
    vm::ExportPictureBytes(reinterpret_cast<const uint8_t *>(data.data()), data.size(), imagePaths);
}
