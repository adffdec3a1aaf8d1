#include "BaseMetadata/TLMP4FileMetadata.h"

#include <taglib/mp4coverart.h>
#include <taglib/mp4file.h>
#include <taglib/mp4tag.h>

#include "Common/TLPublicFun.h"

bool TLMP4FileMetadata::saveMP4File(TagLib::MP4::File *file, const std::vector<std::string> &artworksPaths) {
    if (!file) return false;
    TagLib::MP4::Tag *tag = file->tag();
    if (!tag) return false;
    // TagLib's tag writer does not look at the mode the file was opened in.
    if (file->readOnly()) return false;

    TagLib::MP4::CoverArtList covers;
    for (const std::string &path : artworksPaths) {
        auto data = TLPublicFun::dataWithImagePath(path);
        if (!data) continue;
        // The data type names the bytes: PNG for a png path, else JPEG.
        const bool png = TLPublicFun::imageFileTypeWithImagePath(path) == NSBitmapImageFileTypePNG;
        covers.append(TagLib::MP4::CoverArt(png ? TagLib::MP4::CoverArt::PNG : TagLib::MP4::CoverArt::JPEG,
                                            TagLib::ByteVector(reinterpret_cast<const char *>(data->data()),
                                                               static_cast<unsigned int>(data->size()))));
    }
    // No readable picture: "covr" stays as the file has it.
    if (!covers.isEmpty()) tag->setItem("covr", TagLib::MP4::Item(covers));

    const bool tagSaved = tag->save();
    const bool fileSaved = file->save();
    return tagSaved && fileSaved;
}
