/*
 * Goes through the "WM/Picture" attributes of an ASF tag in their stored order and hands the bytes
 * of each valid picture to the shared picture export, with the caller's list.
 */
#include "BaseMetadata/TLASFFileMetadata.h"

#include <taglib/asffile.h>
#include <taglib/asfpicture.h>
#include <taglib/asftag.h>

#include "BaseMetadata/TLPictureExport.h"

bool TLASFFileMetadata::extractASF(TagLib::ASF::File *file, std::vector<std::string> &result) {
    if (!file) return false;
    TagLib::ASF::Tag *tag = file->tag();
    if (!tag) return false;
    const TagLib::ASF::AttributeListMap &map = tag->attributeListMap();
    auto it = map.find("WM/Picture");
    if (it == map.end() || it->second.isEmpty()) return false;
    for (const TagLib::ASF::Attribute &attribute : it->second) {
        const TagLib::ASF::Picture picture = attribute.toPicture();
        if (picture.isValid()) addImageWithData(picture.picture(), result);
    }
    // True tells that the attribute is present, not that a path was added: a single invalid
    // picture also ends here.
    return true;
}

void TLASFFileMetadata::addImageWithData(const TagLib::ByteVector &data,
                                         std::vector<std::string> &imagePaths) {
    vm::ExportPictureBytes(reinterpret_cast<const uint8_t *>(data.data()), data.size(), imagePaths);
}
