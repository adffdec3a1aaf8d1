/*
 * Edits the ID3v2 tag of an open MPEG file in memory: its pictures, single text frames and a track
 * total kept in a user text frame. Only saveMPEGFile goes on to write the file; after the other
 * setters the caller still has to save. Frames are built here and then handed to the tag, which
 * owns them from that point.
 */
#include "BaseMetadata/TLMPEGFileMetadata.h"

#include <memory>

#include <taglib/attachedpictureframe.h>
#include <taglib/id3v1tag.h>
#include <taglib/id3v2tag.h>
#include <taglib/mpegfile.h>
#include <taglib/textidentificationframe.h>

#include "Common/TLPublicFun.h"
#include "Common/TLSaveRules.h"

void TLMPEGFileMetadata::replacePictures(TagLib::MPEG::File *file,
                                         const std::vector<std::string> &artworkPaths) {
    // Passing true asks TagLib to make the tag when there is none; the text setters below pass
    // false and fail instead.
    TagLib::ID3v2::Tag *id3v2 = file ? file->ID3v2Tag(true) : nullptr;
    if (!id3v2) return;
    // The old pictures go before the paths are read, so a list without one readable picture leaves
    // the tag with none.
    id3v2->removeFrames("APIC");
    for (const std::string &path : artworkPaths) {
        auto data = TLPublicFun::dataWithImagePath(path);
        if (!data) continue;
        auto frame = std::make_unique<TagLib::ID3v2::AttachedPictureFrame>();
        frame->setPicture(TagLib::ByteVector(reinterpret_cast<const char *>(data->data()),
                                             static_cast<unsigned int>(data->size())));
        const bool png = TLPublicFun::imageFileTypeWithImagePath(path) == NSBitmapImageFileTypePNG;
        frame->setMimeType(png ? "image/png" : "image/jpeg");
        // The tag takes ownership, hence release(). Until then the unique_ptr frees the frame if
        // something throws.
        id3v2->addFrame(frame.release());
    }
}

bool TLMPEGFileMetadata::saveMPEGFile(TagLib::MPEG::File *file,
                                      const std::vector<std::string> &artworkPaths) {
    if (!file) return false;
    TagLib::ID3v1::Tag *id3v1 = file->ID3v1Tag(false);
    TagLib::ID3v2::Tag *id3v2 = file->ID3v2Tag(false);
    // Checked before replacePictures, so a refused file keeps its pictures.
    if (!id3v1 || !id3v2) return false;
    replacePictures(file, artworkPaths);
    // The pictures are in the file only when the save went through.
    return vm::saverules::SaveMPEGKeepingTagKinds(file, true);
}

bool TLMPEGFileMetadata::saveTrackStringWithMPEGFile(TagLib::MPEG::File *file,
                                                     const std::string &trackString) {
    return setTextFrame(file, "TRCK", TagLib::String(trackString, TagLib::String::UTF8));
}

bool TLMPEGFileMetadata::setTextFrame(TagLib::MPEG::File *file, const TagLib::ByteVector &key,
                                      const TagLib::String &value) {
    if (!file) return false;
    TagLib::ID3v2::Tag *tag = file->ID3v2Tag(false);
    if (!tag) return false;
    // An empty text is no value: the frame goes, as TagLib's own setters do it.
    if (value.isEmpty()) {
        tag->removeFrames(key);
        return true;
    }
    const TagLib::ID3v2::FrameList &frames = tag->frameList(key);
    if (frames.isEmpty()) {
        auto frame = std::make_unique<TagLib::ID3v2::TextIdentificationFrame>(key, TagLib::String::UTF8);
        frame->setText(value);
        tag->addFrame(frame.release());
    } else {
        // Only the first frame with this ID is rewritten; further ones stay as they are.
        frames.front()->setText(value);
    }
    return true;
}

bool TLMPEGFileMetadata::saveTrackTotalWithMPEGFile(TagLib::MPEG::File *file, int trackTotal) {
    if (!file) return false;
    TagLib::ID3v2::Tag *tag = file->ID3v2Tag(false);
    if (!tag) return false;
    const TagLib::String text = TagLib::String::number(trackTotal);
    for (TagLib::ID3v2::Frame *frame : tag->frameList("TXXX")) {
        auto *user = dynamic_cast<TagLib::ID3v2::UserTextIdentificationFrame *>(frame);
        if (!user || user->description() != "TRACKTOTAL") continue;
        // On a user text frame setText replaces the value and keeps the description, so repeated
        // calls update one frame and add no duplicates.
        user->setText(text);
        return true;
    }
    tag->addFrame(new TagLib::ID3v2::UserTextIdentificationFrame("TRACKTOTAL", TagLib::StringList(text)));
    return true;
}
