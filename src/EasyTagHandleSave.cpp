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
#include <taglib/asffile.h>
#include <taglib/fileref.h>
#include <taglib/flacfile.h>
#include <taglib/id3v1genres.h>
#include <taglib/id3v1tag.h>
#include <taglib/id3v2framefactory.h>
#include <taglib/id3v2header.h>
#include <taglib/id3v2tag.h>
#include <taglib/infotag.h>
#include <taglib/itfile.h>
#include <taglib/modfile.h>
#include <taglib/mp4file.h>
#include <taglib/mp4tag.h>
#include <taglib/mpcfile.h>
#include <taglib/mpegfile.h>
#include <taglib/oggflacfile.h>
#include <taglib/opusfile.h>
#include <taglib/s3mfile.h>
#include <taglib/speexfile.h>
#include <taglib/textidentificationframe.h>
#include <taglib/trueaudiofile.h>
#include <taglib/vorbisfile.h>
#include <taglib/wavfile.h>
#include <taglib/wavpackfile.h>
#include <taglib/xiphcomment.h>
#include <taglib/xmfile.h>

#include "BaseMetadata/TLMP4FileMetadata.h"
#include "BaseMetadata/TLMPEGFileMetadata.h"
#include "Common/Logger.h"
#include "Common/TLFileRef.h"
#include "Common/TLPublicFun.h"
#include "Common/TLSaveSafety.h"
#include "EasyTagHandle.h"
#include "Platform/MP4/MP4.h"
#include "Platform/System/CheckedFileStream.h"
#include "Platform/System/FileManager.h"
#include "Platform/System/PlatformLog.h"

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

// The fields of the basic record that differ from the values the file held.
struct Changes {
    bool title = false, artist = false, album = false, comment = false, genre = false, year = false,
         track = false;
    bool any() const { return title || artist || album || comment || genre || year || track; }
};

std::string Text(const BaseMetadata::String &value) {
    return value.value_or(std::string());
}

Changes ChangesSince(const BaseMetadata &record, const BaseMetadata *saved) {
    Changes c;
    if (!saved) {
        c.title = c.artist = c.album = c.comment = c.genre = c.year = c.track = true;
        return c;
    }
    c.title = Text(record.title()) != Text(saved->title());
    c.artist = Text(record.artist()) != Text(saved->artist());
    c.album = Text(record.album()) != Text(saved->album());
    c.comment = Text(record.comment()) != Text(saved->comment());
    c.genre = Text(record.genre()) != Text(saved->genre());
    c.year = NonNegative(record.year()) != NonNegative(saved->year());
    c.track = NonNegative(record.trackNumber()) != NonNegative(saved->trackNumber());
    return c;
}

void LogUnholdableField(const char *field) {
    if (logger::currentLogLevel >= logger::err) {
        const std::string message = std::string("Quick save: the file's format cannot hold the changed ") +
                                    field + "; nothing was written";
        logger::Log(logger::err, "Vellumark.Save", message.c_str(), __PRETTY_FUNCTION__, __FILE__, __LINE__);
    }
}

TagLib::ID3v1::Tag *OnlyID3v1(TagLib::File *file) {
    if (auto *mpeg = dynamic_cast<TagLib::MPEG::File *>(file))
        return mpeg->hasID3v1Tag() && !mpeg->hasID3v2Tag() && !mpeg->hasAPETag() ? mpeg->ID3v1Tag() : nullptr;
    if (auto *tta = dynamic_cast<TagLib::TrueAudio::File *>(file))
        return tta->hasID3v1Tag() && !tta->hasID3v2Tag() ? tta->ID3v1Tag() : nullptr;
    if (auto *wv = dynamic_cast<TagLib::WavPack::File *>(file))
        return wv->hasID3v1Tag() && !wv->hasAPETag() ? wv->ID3v1Tag() : nullptr;
    if (auto *mpc = dynamic_cast<TagLib::MPC::File *>(file))
        return mpc->hasID3v1Tag() && !mpc->hasAPETag() ? mpc->ID3v1Tag() : nullptr;
    if (auto *ape = dynamic_cast<TagLib::APE::File *>(file))
        return ape->hasID3v1Tag() && !ape->hasAPETag() ? ape->ID3v1Tag() : nullptr;
    return nullptr;
}

// The first changed value an ID3v1 tag cannot hold as it is; null when all fit.
const char *FieldID3v1CannotHold(const BaseMetadata &record, const Changes &changes) {
    using vm::quicksave::FitsID3v1Field;
    if (changes.title && !FitsID3v1Field(TLStr(record.title()), 30)) return "title";
    if (changes.artist && !FitsID3v1Field(TLStr(record.artist()), 30)) return "artist";
    if (changes.album && !FitsID3v1Field(TLStr(record.album()), 30)) return "album";
    if (changes.comment && !FitsID3v1Field(TLStr(record.comment()), 28)) return "comment";
    if (changes.genre && !Text(record.genre()).empty() &&
        TagLib::ID3v1::genreIndex(TLStr(record.genre())) == 255)
        return "genre";
    if (changes.year && NonNegative(record.year()) > 9999) return "year";
    if (changes.track && NonNegative(record.trackNumber()) > 255) return "trackNumber";
    return nullptr;
}

// A file whose only tag is an ID3v1 tag gets the format's main tag beside it
// when a changed value does not fit the ID3v1 tag. Answers whether an MPEG
// file needs its ID3v2 tag written.
bool MakeRoomBesideID3v1(TagLib::File *file, const BaseMetadata &record, const Changes &changes) {
    if (!OnlyID3v1(file) || !FieldID3v1CannotHold(record, changes)) return false;
    if (dynamic_cast<TagLib::MPEG::File *>(file)) return true;
    if (auto *tta = dynamic_cast<TagLib::TrueAudio::File *>(file)) tta->ID3v2Tag(true);
    if (auto *wv = dynamic_cast<TagLib::WavPack::File *>(file)) wv->APETag(true);
    if (auto *mpc = dynamic_cast<TagLib::MPC::File *>(file)) mpc->APETag(true);
    if (auto *ape = dynamic_cast<TagLib::APE::File *>(file)) ape->APETag(true);
    return false;
}

// Tracker modules hold a title of a fixed size and a comment; nothing else.
const char *FieldTheFormatCannotHold(TagLib::File *file, const BaseMetadata &record, const Changes &changes) {
    unsigned int titleSize = 0;
    if (dynamic_cast<TagLib::Mod::File *>(file) || dynamic_cast<TagLib::XM::File *>(file))
        titleSize = 20;
    else if (dynamic_cast<TagLib::S3M::File *>(file))
        titleSize = 27;
    else if (dynamic_cast<TagLib::IT::File *>(file))
        titleSize = 25;
    if (titleSize == 0) return nullptr;
    if (changes.title && !vm::quicksave::FitsID3v1Field(TLStr(record.title()), titleSize)) return "title";
    if (changes.artist && !Text(record.artist()).empty()) return "artist";
    if (changes.album && !Text(record.album()).empty()) return "album";
    if (changes.genre && !Text(record.genre()).empty()) return "genre";
    if (changes.year && NonNegative(record.year()) != 0) return "year";
    if (changes.track && NonNegative(record.trackNumber()) != 0) return "trackNumber";
    return nullptr;
}

TagLib::Ogg::XiphComment *XiphCommentOf(TagLib::File *file) {
    if (auto *flac = dynamic_cast<TagLib::FLAC::File *>(file)) return flac->xiphComment(false);
    if (auto *vorbis = dynamic_cast<TagLib::Ogg::Vorbis::File *>(file)) return vorbis->tag();
    if (auto *speex = dynamic_cast<TagLib::Ogg::Speex::File *>(file)) return speex->tag();
    if (auto *opus = dynamic_cast<TagLib::Ogg::Opus::File *>(file)) return opus->tag();
    return nullptr;
}

// Files whose content TagLib 1.13 would lose or damage in a rewrite: an Ogg
// FLAC stream (TagLib cannot open the file it writes), an ID3v2 tag that the
// save would write in another version or without some of its frames.
bool TagLibKeepsWhatTheFileHolds(TagLib::File *file) {
    using vm::quicksave::ID3v2Version3KeepsAllFrames;
    using vm::quicksave::KeptID3v2Version;
    if (dynamic_cast<TagLib::Ogg::FLAC::File *>(file)) return false;
    // TagLib writes no ID3v2.2 (and drops what it converted on reading it).
    auto keptWhole = [](TagLib::ID3v2::Tag *tag) {
        if (!tag) return true;
        if (tag->header()->majorVersion() < 3) return false;
        return KeptID3v2Version(tag) != 3 || ID3v2Version3KeepsAllFrames(tag);
    };
    // These writers render ID3v2.4 only.
    auto version4 = [](TagLib::ID3v2::Tag *tag) { return !tag || tag->header()->majorVersion() == 4; };
    if (auto *mpeg = dynamic_cast<TagLib::MPEG::File *>(file))
        return !mpeg->hasID3v2Tag() || keptWhole(mpeg->ID3v2Tag());
    if (auto *wav = dynamic_cast<TagLib::RIFF::WAV::File *>(file))
        return !wav->hasID3v2Tag() || keptWhole(wav->ID3v2Tag());
    if (auto *aiff = dynamic_cast<TagLib::RIFF::AIFF::File *>(file))
        return !aiff->hasID3v2Tag() || keptWhole(aiff->tag());
    if (auto *flac = dynamic_cast<TagLib::FLAC::File *>(file))
        return !flac->hasID3v2Tag() || version4(flac->ID3v2Tag());
    if (auto *tta = dynamic_cast<TagLib::TrueAudio::File *>(file))
        return !tta->hasID3v2Tag() || version4(tta->ID3v2Tag());
    return true;
}

// Opens an MPEG-4 file for a quick save and allocates its tag record; false
// (with the log line and error number of the failed step) when either fails.
bool OpenMP4ForSave(const std::string &path, uint32_t flags, MP4FileHandle &file, const MP4Tags *&tags) {
    errno = 0;
    file = MP4Modify(path.c_str(), flags);
    if (file == MP4_INVALID_FILE_HANDLE) {
        const int code = errno;
        CFRef<CFStringRef> text(vm::CFStringCreateFromUTF8(path));
        NSLog(CFSTR("Could not open '%@'... aborting\n"), text.get());
        TLPublicFun::setErrno(TLPublicFun::errnoForFailure(code, TLErrnoMP4ModifyFailed));
        return false;
    }
    tags = MP4TagsAlloc();
    if (!tags) {
        MP4Close(file, 0);
        TLPublicFun::setErrno(TLErrnoMP4TagsAllocFailed);
        return false;
    }
    return true;
}

// Writes the changed fields (and, when asked, the pictures) of an MPEG-4 file
// through the MPEG-4 layer; the file is rewritten only when it is stored.
bool SaveMP4Changes(const std::string &path, const BaseMetadata &record, const Changes &changes,
                    bool pictures) {
    MP4FileHandle file = MP4_INVALID_FILE_HANDLE;
    const MP4Tags *tags = nullptr;
    if (!OpenMP4ForSave(path, 0, file, tags)) return false;
    bool stored = false;
    int storeCode = 0;
    try {
        MP4TagsFetch(tags, file);
        auto setText = [tags](const BaseMetadata::String &value,
                              bool (*setter)(const MP4Tags *, const char *)) {
            const std::string text = Text(value);
            setter(tags, text.empty() ? nullptr : text.c_str());
        };
        if (changes.title) setText(record.title(), &MP4TagsSetName);
        if (changes.artist) setText(record.artist(), &MP4TagsSetArtist);
        if (changes.album) setText(record.album(), &MP4TagsSetAlbum);
        if (changes.comment) setText(record.comment(), &MP4TagsSetComments);
        if (changes.genre) setText(record.genre(), &MP4TagsSetGenre);
        if (changes.year) {
            const std::string year = record.year() > 0 ? std::to_string(record.year()) : std::string();
            MP4TagsSetReleaseDate(tags, year.empty() ? nullptr : year.c_str());
        }
        if (changes.track) {
            MP4TagTrack track{};
            track.index = static_cast<uint16_t>(std::min(NonNegative(record.trackNumber()), 0xFFFFU));
            if (tags->track) track.total = tags->track->total;
            MP4TagsSetTrack(tags, track.index == 0 && track.total == 0 ? nullptr : &track);
        }
        if (pictures) {
            std::vector<std::pair<std::vector<uint8_t>, MP4TagArtworkType>> covers;
            for (const std::string &picture : PathsOf(record.artworks()))
                if (auto data = TLPublicFun::dataWithImagePath(picture))
                    covers.emplace_back(std::move(*data), TLPublicFun::imageFileTypeWithImagePath(picture) ==
                                                                  NSBitmapImageFileTypePNG
                                                              ? MP4_ART_PNG
                                                              : MP4_ART_JPEG);
            // Covers are replaced only by pictures that could be read.
            if (!covers.empty()) {
                while (tags->artworkCount > 0)
                    if (!MP4TagsRemoveArtwork(tags, tags->artworkCount - 1)) break;
                for (auto &[data, type] : covers) {
                    MP4TagArtwork artwork{};
                    artwork.data = data.data();
                    artwork.size = static_cast<uint32_t>(data.size());
                    artwork.type = type;
                    MP4TagsAddArtwork(tags, &artwork);
                }
            }
        }
        errno = 0;
        stored = MP4TagsStore(tags, file);
        storeCode = errno;
    } catch (...) {
        stored = false;
    }
    MP4TagsFree(tags);
    MP4Close(file, 0);
    if (!stored) TLPublicFun::setErrno(TLPublicFun::errnoForFailure(storeCode, TLErrnoMP4TagsStoreFailed));
    return stored;
}

const char *FieldTheTagDidNotTake(TagLib::Tag *tag, const BaseMetadata &record, const Changes &changes);

void ApplyChanges(TagLib::Tag *tag, const BaseMetadata &record, const Changes &changes) {
    if (!tag) return;
    if (changes.title) tag->setTitle(TLStr(record.title()));
    if (changes.artist) tag->setArtist(TLStr(record.artist()));
    if (changes.album) tag->setAlbum(TLStr(record.album()));
    if (changes.comment) tag->setComment(TLStr(record.comment()));
    if (changes.genre) tag->setGenre(TLStr(record.genre()));
    if (changes.year) tag->setYear(NonNegative(record.year()));
    if (changes.track) tag->setTrack(NonNegative(record.trackNumber()));
}

// The tags a save writes, each checked on its own.
const char *FieldTheSavedTagsDidNotTake(TagLib::FileRef *ref, const BaseMetadata &record,
                                        const Changes &changes) {
    if (auto *wav = dynamic_cast<TagLib::RIFF::WAV::File *>(ref->file()); wav && wav->hasInfoTag())
        if (const char *field = FieldTheTagDidNotTake(wav->InfoTag(), record, changes)) return field;
    return FieldTheTagDidNotTake(ref->tag(), record, changes);
}

const char *FieldTheTagDidNotTake(TagLib::Tag *tag, const BaseMetadata &record, const Changes &changes) {
    if (changes.title && tag->title() != TLStr(record.title())) return "title";
    if (changes.artist && tag->artist() != TLStr(record.artist())) return "artist";
    if (changes.album && tag->album() != TLStr(record.album())) return "album";
    if (changes.comment && tag->comment() != TLStr(record.comment())) return "comment";
    if (changes.genre && tag->genre() != TLStr(record.genre())) return "genre";
    if (changes.year && tag->year() != NonNegative(record.year())) return "year";
    if (changes.track && tag->track() != NonNegative(record.trackNumber())) return "trackNumber";
    return nullptr;
}

// Saves the file through its own writer with options that keep the tag kinds
// and the ID3v2 version it has; other formats through their plain save.
bool SaveKeepingTagKinds(TagLib::FileRef *ref, bool addID3v2) {
    TagLib::File *file = ref->file();
    using vm::quicksave::KeptID3v2Version;
    auto version = [](TagLib::ID3v2::Tag *tag) {
        return KeptID3v2Version(tag) == 3 ? TagLib::ID3v2::v3 : TagLib::ID3v2::v4;
    };
    if (auto *mpeg = dynamic_cast<TagLib::MPEG::File *>(file))
        return vm::quicksave::SaveMPEGKeepingTagKinds(mpeg, addID3v2);
    if (auto *wav = dynamic_cast<TagLib::RIFF::WAV::File *>(file)) {
        // The ID3v2 tag is where TagLib's generic tag and other readers look.
        int tags = TagLib::RIFF::WAV::File::ID3v2;
        if (wav->hasInfoTag()) tags |= TagLib::RIFF::WAV::File::Info;
        return wav->save(static_cast<TagLib::RIFF::WAV::File::TagTypes>(tags), TagLib::File::StripNone,
                         version(wav->ID3v2Tag()));
    }
    if (auto *aiff = dynamic_cast<TagLib::RIFF::AIFF::File *>(file)) return aiff->save(version(aiff->tag()));
    return ref->save();
}

} // namespace

bool EasyTagHandle::saveID3() {
    try {
        // A record that holds what the file holds needs no write on either road.
        if (std::shared_ptr<BaseMetadata> record = audioMetadata(); record && _filePath) {
            const std::shared_ptr<const BaseMetadata> saved = savedValues();
            if (saved && !record->artworkChange() && !ChangesSince(*record, saved.get()).any() &&
                record->trackCount() == saved->trackCount() && vm::FileExistsAtPath(*_filePath))
                return true;
        }
        const unsigned numbered = TLPublicFun::errnoChanges();
        const bool saved = isMp4Audio() ? saveM4AID3() : saveMp3ID3();
        // A TagLib save or commit that failed gave no number: the stream
        // tells why (a file that cannot be written, a full disk, ...).
        if (!saved && TLPublicFun::errnoChanges() == numbered)
            TLPublicFun::setErrno(
                TLPublicFun::errnoForFailure(_tlFileRef ? _tlFileRef->failureCode() : 0, TLErrnoWriteFailed));
        return saved;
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
    TagLib::File *file = ref->file();
    const std::shared_ptr<const BaseMetadata> saved = savedValues();
    const Changes changes = ChangesSince(*record, saved.get());
    const bool pictures = record->artworkChange();
    // Nothing differs from the file: nothing is written.
    if (!changes.any() && !pictures) return true;

    // Pictures are written into MPEG and MPEG-4 files only; a save that asks
    // for them elsewhere is refused before anything is written.
    const bool picturesWritable =
        dynamic_cast<TagLib::MPEG::File *>(file) || dynamic_cast<TagLib::MP4::File *>(file);
    if (pictures && !picturesWritable) {
        TLPublicFun::setErrno(TLErrnoArtworkSaveFailed);
        vm::PlatformLogLine("Save artworks failed");
        return false;
    }
    if (!LayoutAllowsRewrite(file) || !TagLibKeepsWhatTheFileHolds(file)) {
        TLPublicFun::setErrno(TLErrnoLayoutRefused);
        return false;
    }
    if (const char *field = FieldTheFormatCannotHold(file, *record, changes)) {
        TLPublicFun::setErrno(TLErrnoWriteFailed);
        LogUnholdableField(field);
        return false;
    }

    bool result = false;
    try {
        const bool addID3v2 = MakeRoomBesideID3v1(file, *record, changes);
        if (auto *xiph = XiphCommentOf(file)) vm::quicksave::KeepLegacyCoverArt(xiph);
        TagLib::Tag *tag = ref->tag();
        TrackTotalKeeper totals(file);
        if (changes.title) tag->setTitle(TLStr(record->title()));
        if (changes.artist) tag->setArtist(TLStr(record->artist()));
        if (changes.album) tag->setAlbum(TLStr(record->album()));
        if (changes.comment) tag->setComment(TLStr(record->comment()));
        if (changes.genre) tag->setGenre(TLStr(record->genre()));
        if (changes.year) tag->setYear(NonNegative(record->year()));
        if (changes.track) {
            tag->setTrack(NonNegative(record->trackNumber()));
            totals.restore(NonNegative(record->trackNumber()));
        }
        // TagLib's generic tag of a WAVE file is its ID3v2 tag; an INFO chunk
        // the file has gets the same changes, so that the two agree.
        if (auto *wav = dynamic_cast<TagLib::RIFF::WAV::File *>(file); wav && wav->hasInfoTag())
            ApplyChanges(wav->InfoTag(), *record, changes);
        // What the generic tag gives back now is what the save would write:
        // a value it did not take is one this file cannot hold.
        if (const char *field = FieldTheSavedTagsDidNotTake(ref, *record, changes)) {
            TLPublicFun::setErrno(TLErrnoWriteFailed);
            LogUnholdableField(field);
            return false;
        }
        if (!TagsFitTheirPlace(file)) {
            TLPublicFun::setErrno(TLErrnoLayoutRefused);
            return false;
        }

        auto *mpeg = dynamic_cast<TagLib::MPEG::File *>(file);
        if (dynamic_cast<TagLib::MP4::File *>(file)) {
            // TagLib re-renders every item of an MPEG-4 file it saves (and
            // changes some on the way); the MPEG-4 layer keeps the untouched
            // ones byte for byte.
            result = SaveMP4Changes(_filePath.value_or(""), *record, changes, pictures);
        } else if (mpeg && pictures) {
            // Text and pictures of an MPEG file go out in one save.
            TLMPEGFileMetadata::replacePictures(mpeg, PathsOf(record->artworks()));
            // TagLib's changes reach the file when the stream commits them; a
            // commit that fails leaves the file as it was.
            result = vm::quicksave::SaveMPEGKeepingTagKinds(mpeg, true) && _tlFileRef->commit();
            if (!result) return false;
        } else {
            // The stream records a write that failed or came up short, which
            // TagLib's save does not see.
            if (changes.any()) {
                auto *asf = dynamic_cast<TagLib::ASF::File *>(file);
                const vm::quicksave::ASFLayout asfLayout =
                    asf ? vm::quicksave::PrepareASFSave(asf) : vm::quicksave::ASFLayout{};
                result = SaveKeepingTagKinds(ref, addID3v2);
                vm::quicksave::ASFPatch patch = vm::quicksave::ASFPatch::Kept;
                if (result && asf) {
                    patch = vm::quicksave::DropAddedEmptyContentFields(asf, asfLayout);
                    result = patch != vm::quicksave::ASFPatch::Failed;
                }
                result = result && _tlFileRef->commit();
                if (result && patch == vm::quicksave::ASFPatch::HeaderShrank) reopenASFFile();
                if (!result) return false;
            }
            result = true;
        }
    } catch (...) {
    }
    if (result) {
        std::lock_guard lock(_metadataMutex);
        _savedValues = std::make_shared<const BaseMetadata>(*record);
    }
    return result;
}

void EasyTagHandle::reopenASFFile() {
    if (!_filePath) return;
    auto stream = std::make_unique<vm::CheckedFileStream>(_filePath->c_str());
    auto ref = std::make_unique<TagLib::FileRef>(
        new TagLib::ASF::File(stream.get(), true, TagLib::AudioProperties::Average));
    _tlFileRef = std::make_unique<TLFileRef>(ref.release(), std::move(stream));
}

std::shared_ptr<const BaseMetadata> EasyTagHandle::savedValues() const {
    std::lock_guard lock(_metadataMutex);
    return _savedValues;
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
    MP4FileHandle file = MP4_INVALID_FILE_HANDLE;
    const MP4Tags *tags = nullptr;
    if (!OpenMP4ForSave(path, MP4_MODIFY_MOOV_FIRST, file, tags)) return false;

    bool stored = false;
    int storeCode = 0;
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
        errno = 0;
        stored = MP4TagsStore(tags, file);
        storeCode = errno;
    } catch (...) {
        stored = false;
    }
    MP4TagsFree(tags);
    MP4Close(file, 0);

    if (!stored) {
        TLPublicFun::setErrno(TLPublicFun::errnoForFailure(storeCode, TLErrnoMP4TagsStoreFailed));
        return false;
    }
    errno = 0;
    if (!MP4Optimize(path.c_str(), nullptr)) {
        TLPublicFun::setErrno(TLPublicFun::errnoForFailure(errno, TLErrnoMP4OptimizeFailed));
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
        return vm::quicksave::SaveMPEGKeepingTagKinds(mpeg, true) && _tlFileRef->commit();
    } catch (...) {
        return false;
    }
}
