/*
 * Pairs benchmark row names with fixture names, and rewrites audio files in place without their
 * covers. StripPictures opens a path through FileRef, finds the concrete file type by dynamic_cast
 * and passes the tags that type holds to a helper for their kind. The helpers only edit tags in
 * memory, and the one save at the end writes the result to disk. A caller that still needs the
 * pictures must therefore pass a copy.
 */
#pragma once

// The files the read benchmarks share: one fixture per format as it is (with
// its pictures) and a copy of it with every embedded picture taken out.

#include <taglib/aifffile.h>
#include <taglib/apefile.h>
#include <taglib/apetag.h>
#include <taglib/asffile.h>
#include <taglib/asftag.h>
#include <taglib/fileref.h>
#include <taglib/flacfile.h>
#include <taglib/id3v2tag.h>
#include <taglib/mp4file.h>
#include <taglib/mp4tag.h>
#include <taglib/mpcfile.h>
#include <taglib/mpegfile.h>
#include <taglib/oggflacfile.h>
#include <taglib/speexfile.h>
#include <taglib/trueaudiofile.h>
#include <taglib/vorbisfile.h>
#include <taglib/wavfile.h>
#include <taglib/wavpackfile.h>
#include <taglib/xiphcomment.h>

#include <filesystem>
#include <string>
#include <vector>

namespace bench {

struct FormatFile {
    const char *format;  // the row's name
    const char *fixture; // under tests/fixtures/
};

// The vector is built on the first call. As the function is inline, translation units that include
// this header share one instance, and the returned reference stays valid until static destruction.
inline const std::vector<FormatFile> &Formats() {
    static const std::vector<FormatFile> formats = {
        {"mp3", "sample.mp3"},   {"m4a", "sample.m4a"},   {"alac", "sample-alac.m4a"}, {"mp4", "sample.mp4"},
        {"flac", "sample.flac"}, {"ogg", "sample.ogg"},   {"oga", "sample-flac.oga"},  {"spx", "sample.spx"},
        {"wav", "sample.wav"},   {"aiff", "sample.aiff"}, {"ape", "sample.ape"},       {"wv", "sample.wv"},
        {"mpc", "sample.mpc"},   {"tta", "sample.tta"},   {"wma", "sample.wma"},       {"mod", "sample.it"},
    };
    return formats;
}

namespace detail {

inline void StripID3(TagLib::ID3v2::Tag *tag) {
    if (tag) tag->removeFrames("APIC");
}
inline void StripAPE(TagLib::APE::Tag *tag) {
    if (!tag) return;
    // Keys are gathered first because removeItem changes the map being walked, which would
    // invalidate the loop's iterator. The test is the item's type and not its key, so binary items
    // that hold no cover go too.
    TagLib::StringList binary;
    for (const auto &[key, item] : tag->itemListMap())
        if (item.type() == TagLib::APE::Item::Binary) binary.append(key);
    for (const TagLib::String &key : binary)
        tag->removeItem(key);
}
inline void StripXiph(TagLib::Ogg::XiphComment *comment) {
    if (!comment) return;
    // Pictures the tag has parsed sit in a list apart from its text fields, so clearing the list
    // and removing the fields by name are both needed.
    comment->removeAllPictures();
    comment->removeFields("METADATA_BLOCK_PICTURE");
    comment->removeFields("COVERART");
}

} // namespace detail

// Takes every embedded picture out of the file; true when it was saved (or had none).
inline bool StripPictures(const std::string &path) {
    using namespace detail;
    // False skips the audio properties, which a tag edit has no use for.
    TagLib::FileRef ref(path.c_str(), false);
    TagLib::File *file = ref.file();
    if (!file) return false;
    if (auto *f = dynamic_cast<TagLib::MPEG::File *>(file)) {
        // False asks for the tag only if the file has one. The result may then be null, which the
        // helpers accept, and no empty tag is created just to be stripped.
        StripID3(f->ID3v2Tag(false));
        StripAPE(f->APETag(false));
    } else if (auto *f = dynamic_cast<TagLib::MP4::File *>(file)) {
        if (f->tag()) f->tag()->removeItem("covr");
    } else if (auto *f = dynamic_cast<TagLib::FLAC::File *>(file)) {
        // FLAC keeps pictures in metadata blocks of its own, outside both tags, so three places
        // are cleared.
        f->removePictures();
        StripXiph(f->xiphComment(false));
        StripID3(f->ID3v2Tag(false));
    } else if (auto *f = dynamic_cast<TagLib::Ogg::Vorbis::File *>(file)) {
        StripXiph(f->tag());
    } else if (auto *f = dynamic_cast<TagLib::Ogg::FLAC::File *>(file)) {
        StripXiph(f->tag());
    } else if (auto *f = dynamic_cast<TagLib::Ogg::Speex::File *>(file)) {
        StripXiph(f->tag());
    } else if (auto *f = dynamic_cast<TagLib::RIFF::WAV::File *>(file)) {
        StripID3(f->ID3v2Tag());
    } else if (auto *f = dynamic_cast<TagLib::RIFF::AIFF::File *>(file)) {
        StripID3(f->tag());
    } else if (auto *f = dynamic_cast<TagLib::APE::File *>(file)) {
        StripAPE(f->APETag(false));
    } else if (auto *f = dynamic_cast<TagLib::WavPack::File *>(file)) {
        StripAPE(f->APETag(false));
    } else if (auto *f = dynamic_cast<TagLib::MPC::File *>(file)) {
        StripAPE(f->APETag(false));
    } else if (auto *f = dynamic_cast<TagLib::TrueAudio::File *>(file)) {
        StripID3(f->ID3v2Tag(false));
    } else if (auto *f = dynamic_cast<TagLib::ASF::File *>(file)) {
        if (f->tag()) f->tag()->removeItem("WM/Picture");
    }
    // A type that matched no branch, such as the tracker module sample.it, arrives here unedited
    // and is still saved.
    return file->save();
}

} // namespace bench
