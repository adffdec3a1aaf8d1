// Saving the basic record: MPEG-4 audio files through the MPEG-4 layer's tag
// record, every other file through TagLib's generic tag on the open reference.

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <taglib/aifffile.h>
#include <taglib/apefile.h>
#include <taglib/apetag.h>
#include <taglib/fileref.h>
#include <taglib/flacfile.h>
#include <taglib/id3v2framefactory.h>
#include <taglib/id3v2tag.h>
#include <taglib/infotag.h>
#include <taglib/mp4file.h>
#include <taglib/mp4tag.h>
#include <taglib/mpcfile.h>
#include <taglib/mpegfile.h>
#include <taglib/oggflacfile.h>
#include <taglib/opusfile.h>
#include <taglib/speexfile.h>
#include <taglib/textidentificationframe.h>
#include <taglib/trueaudiofile.h>
#include <taglib/vorbisfile.h>
#include <taglib/wavfile.h>
#include <taglib/wavpackfile.h>
#include <taglib/xiphcomment.h>

#include "BaseMetadata/TLMP4FileMetadata.h"
#include "BaseMetadata/TLMPEGFileMetadata.h"
#include "Common/TLFileRef.h"
#include "Common/TLPublicFun.h"
#include "Common/TLSaveSafety.h"
#include "EasyTagHandle.h"
#include "Platform/MP4/MP4.h"
#include "Platform/PlatformLog.h"

namespace {

// The text after the first "/" of a track text ("3/12" gives "12"); empty
// when there is none.
TagLib::String TotalOfTrackText(const TagLib::String &text) {
    const int slash = text.find("/");
    if (slash < 0) return {};
    return text.substr(static_cast<unsigned int>(slash) + 1).stripWhiteSpace();
}

TagLib::String TrackText(unsigned int track, const TagLib::String &total) {
    return TagLib::String::number(static_cast<int>(track)) + "/" + total;
}

// TagLib's generic setTrack writes the track number alone. The total that
// the file's tags hold next to the number ("3/12", an MPEG-4 "trkn" pair) is
// taken before it and written back beside the new number after it, into
// every tag that the generic setter wrote, so a save keeps the total.
class TrackTotalKeeper {
public:
    explicit TrackTotalKeeper(TagLib::File *file) {
        if (auto *mpeg = dynamic_cast<TagLib::MPEG::File *>(file)) {
            keep(mpeg->ID3v2Tag(false));
            keep(mpeg->APETag(false));
        } else if (auto *flac = dynamic_cast<TagLib::FLAC::File *>(file)) {
            keep(flac->ID3v2Tag(false));
            keep(flac->xiphComment(false));
        } else if (auto *tta = dynamic_cast<TagLib::TrueAudio::File *>(file)) {
            keep(tta->ID3v2Tag(false));
        } else if (auto *wav = dynamic_cast<TagLib::RIFF::WAV::File *>(file)) {
            keep(wav->ID3v2Tag());
        } else if (auto *aiff = dynamic_cast<TagLib::RIFF::AIFF::File *>(file)) {
            keep(aiff->tag());
        } else if (auto *wv = dynamic_cast<TagLib::WavPack::File *>(file)) {
            keep(wv->APETag(false));
        } else if (auto *ape = dynamic_cast<TagLib::APE::File *>(file)) {
            keep(ape->APETag(false));
        } else if (auto *mpc = dynamic_cast<TagLib::MPC::File *>(file)) {
            keep(mpc->APETag(false));
        } else if (auto *mp4 = dynamic_cast<TagLib::MP4::File *>(file)) {
            if (TagLib::MP4::Tag *tag = mp4->tag(); tag && tag->contains("trkn")) {
                mp4_ = tag;
                const int total = tag->item("trkn").toIntPair().second;
                if (total > 0 && total_.isEmpty()) total_ = TagLib::String::number(total);
            }
        } else if (auto *vorbis = dynamic_cast<TagLib::Ogg::Vorbis::File *>(file)) {
            keep(vorbis->tag());
        } else if (auto *oggFlac = dynamic_cast<TagLib::Ogg::FLAC::File *>(file)) {
            keep(oggFlac->tag());
        } else if (auto *speex = dynamic_cast<TagLib::Ogg::Speex::File *>(file)) {
            keep(speex->tag());
        } else if (auto *opus = dynamic_cast<TagLib::Ogg::Opus::File *>(file)) {
            keep(opus->tag());
        }
    }

    // Writes the kept total back beside the track number just set.
    void restore(unsigned int track) const {
        if (total_.isEmpty()) return;
        const TagLib::String text = TrackText(track, total_);
        for (TagLib::ID3v2::Tag *tag : id3v2_) {
            const TagLib::ID3v2::FrameList &frames = tag->frameList("TRCK");
            if (frames.isEmpty()) {
                auto frame = std::make_unique<TagLib::ID3v2::TextIdentificationFrame>(
                    "TRCK", TagLib::ID3v2::FrameFactory::instance()->defaultTextEncoding());
                frame->setText(text);
                tag->addFrame(frame.release());
            } else {
                frames.front()->setText(text);
            }
        }
        for (TagLib::APE::Tag *tag : ape_)
            tag->addValue("TRACK", text, true);
        // A Vorbis comment keeps a separate TRACKTOTAL field as it is; only a
        // total written inside TRACKNUMBER is written back there.
        for (TagLib::Ogg::XiphComment *tag : xiph_)
            tag->addField("TRACKNUMBER", text, true);
        if (mp4_) {
            bool ok = false;
            const int total = total_.toInt(&ok);
            if (ok && total > 0) mp4_->setItem("trkn", TagLib::MP4::Item(static_cast<int>(track), total));
        }
    }

private:
    void found(const TagLib::String &trackText) {
        TagLib::String total = TotalOfTrackText(trackText);
        if (!total.isEmpty() && total_.isEmpty()) total_ = total;
    }
    void keep(TagLib::ID3v2::Tag *tag) {
        if (!tag) return;
        id3v2_.push_back(tag);
        const TagLib::ID3v2::FrameList &frames = tag->frameList("TRCK");
        if (!frames.isEmpty()) found(frames.front()->toString());
    }
    void keep(TagLib::APE::Tag *tag) {
        if (!tag) return;
        ape_.push_back(tag);
        const TagLib::APE::ItemListMap &items = tag->itemListMap();
        auto it = items.find("TRACK");
        if (it != items.end()) found(it->second.toString());
    }
    void keep(TagLib::Ogg::XiphComment *tag) {
        if (!tag) return;
        const TagLib::Ogg::FieldListMap &fields = tag->fieldListMap();
        auto it = fields.find("TRACKNUMBER");
        if (it == fields.end() || it->second.isEmpty()) return;
        if (TotalOfTrackText(it->second.front()).isEmpty()) return;
        xiph_.push_back(tag);
        found(it->second.front());
    }

    TagLib::String total_;
    std::vector<TagLib::ID3v2::Tag *> id3v2_;
    std::vector<TagLib::APE::Tag *> ape_;
    std::vector<TagLib::Ogg::XiphComment *> xiph_;
    TagLib::MP4::Tag *mp4_ = nullptr;
};

// Files whose layout a TagLib rewrite would damage are not written: RIFF
// and IFF files in RF64 form, with a sound chunk "to the end of the file" or
// chunks that disagree with the container; files with an APE tag footer that
// TagLib would misplace.
bool LayoutAllowsRewrite(TagLib::File *file) {
    using vm::quicksave::ChunkLayout;
    if (dynamic_cast<TagLib::RIFF::WAV::File *>(file))
        return vm::quicksave::ChunkLayoutIsRewritable(file, ChunkLayout::RIFF);
    if (dynamic_cast<TagLib::RIFF::AIFF::File *>(file))
        return vm::quicksave::ChunkLayoutIsRewritable(file, ChunkLayout::IFF);
    if (dynamic_cast<TagLib::MPEG::File *>(file) || dynamic_cast<TagLib::MPC::File *>(file) ||
        dynamic_cast<TagLib::WavPack::File *>(file) || dynamic_cast<TagLib::APE::File *>(file))
        return vm::quicksave::APEFooterIsSound(file);
    return true;
}

// The tags must fit where the save puts them: the chunks a RIFF or IFF save
// adds keep the container within its 32-bit size, and a FLAC Vorbis comment
// fits a metadata block (TagLib would drop a longer one, and every tag in it).
bool TagsFitTheirPlace(TagLib::File *file) {
    if (auto *flac = dynamic_cast<TagLib::FLAC::File *>(file)) {
        TagLib::Ogg::XiphComment *comment = flac->xiphComment(false);
        return !comment || comment->render(false).size() <= 0xFFFFFFU;
    }
    if (auto *wav = dynamic_cast<TagLib::RIFF::WAV::File *>(file)) {
        unsigned long long extra = 0;
        if (TagLib::ID3v2::Tag *tag = wav->ID3v2Tag()) extra += tag->render().size() + 16ULL;
        if (TagLib::RIFF::Info::Tag *info = wav->InfoTag()) extra += info->render().size() + 16ULL;
        return vm::quicksave::FitsChunkContainer(wav->length(), extra);
    }
    if (auto *aiff = dynamic_cast<TagLib::RIFF::AIFF::File *>(file)) {
        unsigned long long extra = 0;
        if (TagLib::ID3v2::Tag *tag = aiff->tag()) extra += tag->render().size() + 16ULL;
        return vm::quicksave::FitsChunkContainer(aiff->length(), extra);
    }
    return true;
}

unsigned int NonNegative(int value) {
    return value > 0 ? static_cast<unsigned int>(value) : 0U;
}

// The year at the start of a date text ("2021", "2021-03-04T..."); -1 without one.
int LeadingYear(const char *date) {
    if (!date) return -1;
    int year = 0;
    int digits = 0;
    for (; date[digits] >= '0' && date[digits] <= '9' && digits < 9; ++digits)
        year = year * 10 + (date[digits] - '0');
    return digits > 0 ? year : -1;
}

std::vector<std::string> PathsOf(const std::optional<std::vector<std::string>> &paths) {
    return paths ? *paths : std::vector<std::string>();
}

} // namespace

bool EasyTagHandle::saveID3() {
    try {
        return isMp4Audio() ? saveM4AID3() : saveMp3ID3();
    } catch (...) {
        return false;
    }
}

bool EasyTagHandle::isMp4Audio() const {
    if (!_filePath) return false;
    std::string extension = TLPublicFun::pathExtension(*_filePath);
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return extension == "m4a" || extension == "m4b" || extension == "m4r" || extension == "m4p";
}

bool EasyTagHandle::saveMp3ID3() {
    TagLib::FileRef *ref = fileRef();
    if (!_tlFileRef || _tlFileRef->isNull() || !ref || !ref->tag()) {
        TLPublicFun::setErrno(TLErrnoNoTag);
        return false;
    }
    std::shared_ptr<BaseMetadata> record = audioMetadata();
    if (!record) {
        TLPublicFun::setErrno(TLErrnoNoMetadata);
        return false;
    }
    if (!LayoutAllowsRewrite(ref->file())) {
        TLPublicFun::setErrno(TLErrnoNoTag);
        return false;
    }

    bool result = false;
    try {
        TagLib::Tag *tag = ref->tag();
        TrackTotalKeeper totals(ref->file());
        tag->setTitle(TLStr(record->title()));
        tag->setArtist(TLStr(record->artist()));
        tag->setAlbum(TLStr(record->album()));
        tag->setComment(TLStr(record->comment()));
        tag->setGenre(TLStr(record->genre()));
        tag->setYear(NonNegative(record->year()));
        tag->setTrack(NonNegative(record->trackNumber()));
        totals.restore(NonNegative(record->trackNumber()));
        if (!TagsFitTheirPlace(ref->file())) {
            TLPublicFun::setErrno(TLErrnoNoTag);
            return false;
        }

        // TagLib's changes reach the file when the stream commits them; a
        // commit that fails leaves the file as it was.
        result = ref->save() && _tlFileRef->commit();
        if (!result) return false;

        if (record->artworkChange()) {
            result = saveArtworkWithFileRef(ref, record->artworks());
            if (!result) {
                TLPublicFun::setErrno(TLErrnoArtworkSaveFailed);
                vm::PlatformLogLine("Save artworks failed");
            }
        }
    } catch (...) {
    }
    return result;
}

bool EasyTagHandle::saveArtworkWithFileRef(TagLib::FileRef *fileRef,
                                           const std::optional<std::vector<std::string>> &artworks) {
    TagLib::File *file = fileRef ? fileRef->file() : nullptr;
    bool saved = false;
    if (auto *mpeg = dynamic_cast<TagLib::MPEG::File *>(file))
        saved = TLMPEGFileMetadata::saveMPEGFile(mpeg, PathsOf(artworks));
    else if (auto *mp4 = dynamic_cast<TagLib::MP4::File *>(file))
        saved = TLMP4FileMetadata::saveMP4File(mp4, PathsOf(artworks));
    // The handle's own stream puts the save on disk; a failed commit fails it.
    if (saved && _tlFileRef && fileRef == _tlFileRef->fileRef() && !_tlFileRef->commit()) return false;
    return saved;
}

bool EasyTagHandle::saveM4AID3() {
    std::shared_ptr<BaseMetadata> record = audioMetadata();
    if (!record) {
        TLPublicFun::setErrno(TLErrnoNoMetadata);
        return false;
    }
    const std::string path = _filePath.value_or("");
    // A rewrite of the whole file also puts the movie box first, so that the
    // optimisation below has nothing left to write: the save is one commit.
    MP4FileHandle file = MP4Modify(path.c_str(), MP4_MODIFY_MOOV_FIRST);
    if (file == MP4_INVALID_FILE_HANDLE) {
        CFRef<CFStringRef> text(vm::CFStringCreateFromUTF8(path));
        NSLog(CFSTR("Could not open '%@'... aborting\n"), text.get());
        TLPublicFun::setErrno(TLErrnoMP4ModifyFailed);
        return false;
    }
    const MP4Tags *tags = MP4TagsAlloc();
    if (!tags) {
        MP4Close(file, 0);
        TLPublicFun::setErrno(TLErrnoMP4TagsAllocFailed);
        return false;
    }

    bool stored = false;
    try {
        MP4TagsFetch(tags, file);
        // The values the quick read gave the record (the handle's TagLib view
        // of the file, or the record of the layer): only a field the host
        // changed since is written.
        TagLib::FileRef *ref = fileRef();
        TagLib::Tag *readTag = ref && !ref->isNull() ? ref->tag() : nullptr;
        auto asRead = [&](TagLib::String (TagLib::Tag::*getter)() const, const char *layerValue) {
            return readTag ? NSStr((readTag->*getter)()) : std::string(layerValue ? layerValue : "");
        };
        auto setText = [tags](const BaseMetadata::String &value, const std::string &read,
                              bool (*setter)(const MP4Tags *, const char *)) {
            if (value && !value->empty() && *value != read) setter(tags, value->c_str());
        };
        std::string readTitle = asRead(&TagLib::Tag::title, tags->name);
        if (readTitle.empty())
            readTitle = TLPublicFun::deletingPathExtension(TLPublicFun::lastPathComponent(path));
        setText(record->title(), readTitle, &MP4TagsSetName);
        setText(record->artist(), asRead(&TagLib::Tag::artist, tags->artist), &MP4TagsSetArtist);
        setText(record->album(), asRead(&TagLib::Tag::album, tags->album), &MP4TagsSetAlbum);
        setText(record->genre(), asRead(&TagLib::Tag::genre, tags->genre), &MP4TagsSetGenre);
        // An edited comment is stored; an emptied one removes the item.
        if (record->comment() && *record->comment() != asRead(&TagLib::Tag::comment, tags->comments))
            MP4TagsSetComments(tags, record->comment()->empty() ? nullptr : record->comment()->c_str());

        // A full release date of the same year stays as the file has it.
        if (record->year() > 0 && LeadingYear(tags->releaseDate) != record->year()) {
            const std::string year = std::to_string(record->year());
            MP4TagsSetReleaseDate(tags, year.c_str());
        }

        // The track pair is written only when the number, or a total the
        // host gave, differs from the file's; no pair is added otherwise.
        const unsigned readIndex = tags->track ? tags->track->index : 0;
        const unsigned readTotal = tags->track ? tags->track->total : 0;
        const unsigned index = std::min(NonNegative(record->trackNumber()), 0xFFFFU);
        const unsigned total =
            record->trackCount() > 0 ? std::min(NonNegative(record->trackCount()), 0xFFFFU) : readTotal;
        if (index != readIndex || total != readTotal) {
            MP4TagTrack track{};
            track.index = static_cast<uint16_t>(index);
            track.total = static_cast<uint16_t>(total);
            MP4TagsSetTrack(tags, &track);
        }

        if (record->artworkChange() && record->artworks() && !record->artworks()->empty()) {
            std::vector<std::vector<uint8_t>> pictures;
            for (const std::string &picture : *record->artworks())
                if (auto data = TLPublicFun::dataWithImagePath(picture)) pictures.push_back(std::move(*data));
            // As on the TagLib road, covers are replaced only by pictures
            // that could be read: a list of unreadable files keeps them.
            if (!pictures.empty()) {
                while (tags->artworkCount > 0)
                    if (!MP4TagsRemoveArtwork(tags, tags->artworkCount - 1)) break;
                for (std::vector<uint8_t> &data : pictures) {
                    MP4TagArtwork artwork{};
                    artwork.data = data.data();
                    artwork.size = static_cast<uint32_t>(data.size());
                    artwork.type = MP4_ART_UNDEFINED;
                    MP4TagsAddArtwork(tags, &artwork);
                }
            }
        }
        stored = MP4TagsStore(tags, file);
    } catch (...) {
        stored = false;
    }
    MP4TagsFree(tags);
    MP4Close(file, 0);

    if (!stored) {
        TLPublicFun::setErrno(TLErrnoMP4TagsStoreFailed);
        return false;
    }
    if (!MP4Optimize(path.c_str(), nullptr)) {
        TLPublicFun::setErrno(TLErrnoMP4OptimizeFailed);
        return false;
    }
    return true;
}

bool EasyTagHandle::hasiTunesUTag() const {
    if (!_filePath) return false;
    try {
        static constexpr std::string_view kITunesU("iTunes\xC2\xA0U");
        static constexpr std::string_view kItnu("itnu");
        return vm::quicksave::FileContainsAny(*_filePath, {kITunesU, kItnu});
    } catch (...) {
        return false;
    }
}

bool EasyTagHandle::saveTrackTotal(int total, int trackNo) {
    try {
        TagLib::FileRef *ref = fileRef();
        auto *mpeg = dynamic_cast<TagLib::MPEG::File *>(ref ? ref->file() : nullptr);
        if (!mpeg) return false;
        char text[32];
        std::snprintf(text, sizeof text, "%d/%d", trackNo, total);
        TLMPEGFileMetadata::saveTrackStringWithMPEGFile(mpeg, text);
        TLMPEGFileMetadata::saveTrackTotalWithMPEGFile(mpeg, total);
        return mpeg->save() && _tlFileRef->commit();
    } catch (...) {
        return false;
    }
}
