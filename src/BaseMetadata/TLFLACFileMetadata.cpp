/*
 * Hands the image bytes of a FLAC file's picture blocks, one block after another, to the shared
 * exporter, which appends a path for each one it can write.
 */
#include "BaseMetadata/TLFLACFileMetadata.h"

#include <taglib/flacfile.h>
#include <taglib/flacpicture.h>

#include "BaseMetadata/TLPictureExport.h"

bool TLFLACFileMetadata::extractFLAC(TagLib::FLAC::File *file, std::vector<std::string> &result) {
    if (!file) return false;
    const TagLib::List<TagLib::FLAC::Picture *> pictures = file->pictureList();
    for (const TagLib::FLAC::Picture *picture : pictures) {
        if (picture) addImageWithData(picture->data(), result);
    }
    // Tells whether blocks exist, so it can be true with nothing appended to result.
    return !pictures.isEmpty();
}

void TLFLACFileMetadata::addImageWithData(const TagLib::ByteVector &data,
                                          std::vector<std::string> &imagePaths) {
    vm::ExportPictureBytes(reinterpret_cast<const uint8_t *>(data.data()), data.size(), imagePaths);
}
