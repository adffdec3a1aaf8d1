/*
 * Finds the front cover among the items of an APE tag, cuts off what precedes the picture and
 * hands the rest to the shared picture export, which gets the caller's list.
 */
#include "BaseMetadata/TLAPEFileMetadata.h"

#include <taglib/apeitem.h>
#include <taglib/apetag.h>

#include "BaseMetadata/TLPictureExport.h"

bool TLAPEFileMetadata::extractAPEFile(TagLib::APE::Tag *tag, std::vector<std::string> &result) {
    if (!tag) return false;
    const TagLib::APE::ItemListMap &items = tag->itemListMap();
    // Keys of the map are upper-cased by TagLib.
    auto it = items.find("COVER ART (FRONT)");
    if (it == items.end()) return false;
    const TagLib::APE::Item &item = it->second;
    // A text item is turned into UTF-8 bytes, so that the search for the zero byte works on both
    // kinds.
    const TagLib::ByteVector value = item.type() == TagLib::APE::Item::Binary
                                         ? item.binaryData()
                                         : item.toString().data(TagLib::String::UTF8);
    const int zero = value.find(TagLib::ByteVector(1, '\0'));
    if (zero < 0) return false;
    // For "a.jpg" the zero byte is at 5 and the picture starts at 6.
    addImageWithData(value.mid(static_cast<unsigned>(zero) + 1), result);
    return true;
}

void TLAPEFileMetadata::addImageWithData(const TagLib::ByteVector &data,
                                         std::vector<std::string> &imagePaths) {
    vm::ExportPictureBytes(reinterpret_cast<const uint8_t *>(data.data()), data.size(), imagePaths);
}
