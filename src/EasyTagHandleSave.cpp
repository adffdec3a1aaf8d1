// Saving the basic record: MPEG-4 audio files through the MPEG-4 layer's tag
// record, every other file through its TagLib tags on the open reference,
// after the save rules both save paths share.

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
#include <taglib/commentsframe.h>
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
#include <taglib/s3mfile.h>
#include <taglib/textidentificationframe.h>
#include <taglib/trueaudiofile.h>
#include <taglib/wavfile.h>
#include <taglib/wavpackfile.h>
#include <taglib/xiphcomment.h>
#include <taglib/xmfile.h>

#include "BaseMetadata/TLMP4FileMetadata.h"
#include "BaseMetadata/TLMPEGFileMetadata.h"
#include "Common/Logger.h"
#include "Common/TLFileRef.h"
#include "Common/TLPublicFun.h"
#include "Common/TLSaveRules.h"
#include "EasyTagHandle.h"
#include "EasyTagHandleFormats.h"
#include "Platform/MP4/MP4.h"
#include "Platform/System/CheckedFileStream.h"
#include "Platform/System/FileManager.h"
#include "Platform/System/PlatformLog.h"

namespace {

using vm::quickformat::FormatOf;
using vm::quickformat::Kind;
using vm::quickformat::QuickFormat;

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

// The first changed value an ID3v1 tag cannot hold as it is; null when all fit.
const char *FieldID3v1CannotHold(const BaseMetadata &record, const Changes &changes) {
    using vm::saverules::FitsID3v1Field;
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

// The tags of a file that a quick save writes: those the file has, each
// kept and edited in step; an untagged file gets its format's own new tag.
// The generic tag stands for formats with one tag of their own (MPEG-4, ASF,
// tracker modules).
struct TagSet {
    TagLib::ID3v2::Tag *id3v2 = nullptr;
    TagLib::ID3v1::Tag *id3v1 = nullptr;
    TagLib::APE::Tag *ape = nullptr;
    TagLib::Ogg::XiphComment *xiph = nullptr;
    TagLib::RIFF::Info::Tag *info = nullptr;
    TagLib::Tag *generic = nullptr;
    long long id3v2Offset = -1; // where the file's ID3v2 tag starts; -1 for a new one
    // The version the ID3v2 tag is saved in: its own (2.3 for 2.2), 2.4 for
    // a new one. Taken before anything renders the tag, which sets it.
    TagLib::ID3v2::Version id3v2Version = TagLib::ID3v2::v4;

    bool onlyID3v1() const { return id3v1 && !id3v2 && !ape && !xiph && !info && !generic; }
    // The tags that must take every edit as it is (an ID3v1 tag beside
    // another tag holds what fits of it).
    std::vector<TagLib::Tag *> main() const {
        std::vector<TagLib::Tag *> tags;
        for (TagLib::Tag *tag : {static_cast<TagLib::Tag *>(id3v2), static_cast<TagLib::Tag *>(ape),
                                 static_cast<TagLib::Tag *>(xiph), static_cast<TagLib::Tag *>(info), generic})
            if (tag) tags.push_back(tag);
        if (tags.empty() && id3v1) tags.push_back(id3v1);
        return tags;
    }
};

// The file's tags; with create, an untagged file's new tag is made, and so is
// the main tag beside an ID3v1 tag (addMain).
TagSet TagsOf(const QuickFormat &format, TagLib::File *file, TagLib::IOStream *stream, bool addMain) {
    TagSet tags;
    switch (format.kind) {
    case Kind::MPEG: {
        auto *f = static_cast<TagLib::MPEG::File *>(file);
        if (f->hasAPETag()) tags.ape = f->APETag(false);
        if (f->hasID3v1Tag()) tags.id3v1 = f->ID3v1Tag(false);
        if (f->hasID3v2Tag()) {
            tags.id3v2 = f->ID3v2Tag(false);
            tags.id3v2Offset = 0;
        } else if (!tags.ape && (!tags.id3v1 || addMain)) {
            tags.id3v2 = f->ID3v2Tag(true);
        }
        break;
    }
    case Kind::WAV: {
        auto *f = static_cast<TagLib::RIFF::WAV::File *>(file);
        if (f->hasInfoTag()) tags.info = f->InfoTag();
        if (f->hasID3v2Tag() || !tags.info) tags.id3v2 = f->ID3v2Tag();
        if (f->hasID3v2Tag()) tags.id3v2Offset = vm::saverules::FindID3v2Chunk(stream, false);
        break;
    }
    case Kind::AIFF: {
        auto *f = static_cast<TagLib::RIFF::AIFF::File *>(file);
        tags.id3v2 = f->tag();
        if (f->hasID3v2Tag()) tags.id3v2Offset = vm::saverules::FindID3v2Chunk(stream, true);
        break;
    }
    case Kind::TrueAudio: {
        auto *f = static_cast<TagLib::TrueAudio::File *>(file);
        if (f->hasID3v1Tag()) tags.id3v1 = f->ID3v1Tag(false);
        if (f->hasID3v2Tag()) {
            tags.id3v2 = f->ID3v2Tag(false);
            tags.id3v2Offset = 0;
        } else if (!tags.id3v1 || addMain) {
            tags.id3v2 = f->ID3v2Tag(true);
        }
        break;
    }
    case Kind::FLAC: {
        auto *f = static_cast<TagLib::FLAC::File *>(file);
        tags.xiph = f->xiphComment(true);
        if (f->hasID3v2Tag()) tags.id3v2 = f->ID3v2Tag(false);
        if (f->hasID3v1Tag()) tags.id3v1 = f->ID3v1Tag(false);
        break;
    }
    case Kind::OggFLAC:
    case Kind::Ogg:
        tags.xiph = dynamic_cast<TagLib::Ogg::XiphComment *>(file->tag());
        break;
    case Kind::WavPack:
    case Kind::Musepack:
    case Kind::MonkeysAudio: {
        TagLib::APE::Tag *ape = nullptr;
        TagLib::ID3v1::Tag *id3v1 = nullptr;
        bool hasAPE = false, hasID3v1 = false;
        auto take = [&](auto *f) {
            hasAPE = f->hasAPETag();
            hasID3v1 = f->hasID3v1Tag();
            if (hasID3v1) id3v1 = f->ID3v1Tag(false);
            if (hasAPE || !hasID3v1 || addMain) ape = f->APETag(true);
        };
        if (format.kind == Kind::WavPack)
            take(static_cast<TagLib::WavPack::File *>(file));
        else if (format.kind == Kind::Musepack)
            take(static_cast<TagLib::MPC::File *>(file));
        else
            take(static_cast<TagLib::APE::File *>(file));
        tags.ape = ape;
        tags.id3v1 = id3v1;
        break;
    }
    default:
        tags.generic = file->tag();
        break;
    }
    if (tags.id3v2 && vm::saverules::ID3v2SaveVersion(tags.id3v2) == 3) tags.id3v2Version = TagLib::ID3v2::v3;
    return tags;
}

// TagLib's generic setTrack writes the track number alone. The total that
// the file's tags hold next to the number ("3/12", an MPEG-4 "trkn" pair) is
// taken before it and written back beside the new number after it, into
// every tag that took the number, so a save keeps the total.
class TrackTotalKeeper {
public:
    TrackTotalKeeper(const TagSet &tags, TagLib::File *file) {
        keep(tags.id3v2);
        keep(tags.ape);
        keep(tags.xiph);
        if (auto *mp4 = dynamic_cast<TagLib::MP4::File *>(file)) {
            if (TagLib::MP4::Tag *tag = mp4->tag(); tag && tag->contains("trkn")) {
                mp4_ = tag;
                const int total = tag->item("trkn").toIntPair().second;
                if (total > 0 && total_.isEmpty()) total_ = TagLib::String::number(total);
            }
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

// Why the file's layout or tags cannot be rewritten by TagLib without loss,
// asked before anything changes; null when they can. The rules are those the
// engine asks too.
CFStringRef Objection(const QuickFormat &format, TagLib::File *file, TagLib::IOStream *stream,
                      const TagSet &tags) {
    using namespace vm::saverules;
    switch (format.kind) {
    case Kind::WAV:
    case Kind::AIFF:
        if (!ChunkLayoutIsRewritable(stream, format.kind == Kind::WAV ? ChunkLayout::RIFF : ChunkLayout::IFF))
            return RefusedLayoutReason();
        break;
    case Kind::MPEG:
    case Kind::WavPack:
    case Kind::Musepack:
    case Kind::MonkeysAudio:
        if (!APEFooterIsSound(stream)) return CFSTR("The file's APE tag could not be read whole");
        break;
    case Kind::FLAC:
        if (CFStringRef objection = FLACRewriteObjection(*static_cast<TagLib::FLAC::File *>(file), stream))
            return objection;
        break;
    case Kind::OggFLAC: {
        OggFLACComment where;
        const TagLib::ByteVector raw =
            FindOggFLACComment(*static_cast<TagLib::Ogg::FLAC::File *>(file), where);
        if (!tags.xiph || !XiphCommentReadWhole(raw, *tags.xiph))
            return CFSTR("The file's Vorbis comment could not be read whole");
        if (CFStringRef objection = OggFLACRewriteObjection(where)) return objection;
        break;
    }
    case Kind::Ogg: {
        auto *ogg = static_cast<TagLib::Ogg::File *>(file);
        TagLib::ByteVector packet = ogg->packet(1);
        // A Vorbis comment header starts with 3 and "vorbis"; Opus and Speex
        // hold the comment alone (Opus after "OpusTags").
        if (packet.startsWith(TagLib::ByteVector("\x03vorbis", 7)))
            packet = packet.mid(7);
        else if (packet.startsWith("OpusTags"))
            packet = packet.mid(8);
        if (!tags.xiph || !XiphCommentReadWhole(packet, *tags.xiph))
            return CFSTR("The file's Vorbis comment could not be read whole");
        break;
    }
    default:
        break;
    }
    const bool chunkTag =
        (format.kind == Kind::WAV || format.kind == Kind::AIFF) && tags.id3v2 &&
        (format.kind == Kind::WAV ? static_cast<TagLib::RIFF::WAV::File *>(file)->hasID3v2Tag()
                                  : static_cast<TagLib::RIFF::AIFF::File *>(file)->hasID3v2Tag());
    if (chunkTag && tags.id3v2Offset < 0) return RefusedLayoutReason();
    if (tags.id3v2 && tags.id3v2Offset >= 0) {
        if (format.kind == Kind::MPEG || format.kind == Kind::TrueAudio) {
            stream->seek(0);
            const bool atStart = stream->readBlock(3) == "ID3";
            stream->seek(0);
            if (!atStart) return CFSTR("The file's ID3v2 tag is not at its start");
        }
        if (CFStringRef objection =
                ID3v2TagRewriteObjection(stream, tags.id3v2Offset, tags.id3v2, ID3v2SaveVersion(tags.id3v2)))
            return objection;
    }
    return nullptr;
}

void LogRefusal(CFStringRef reason) {
    if (logger::currentLogLevel >= logger::err) {
        const std::string message =
            "Quick save refused: " + vm::saverules::ReasonText(reason) + "; nothing was written";
        logger::Log(logger::err, "Vellumark.Save", message.c_str(), __PRETTY_FUNCTION__, __FILE__, __LINE__);
    }
}

// Tracker modules hold a title of a fixed size and a comment; nothing else.
const char *FieldTheFormatCannotHold(const QuickFormat &format, const BaseMetadata &record,
                                     const Changes &changes) {
    const unsigned int titleSize = format.moduleTitleSize;
    if (titleSize == 0) return nullptr;
    if (changes.title && !vm::saverules::FitsID3v1Field(TLStr(record.title()), titleSize)) return "title";
    if (changes.artist && !Text(record.artist()).empty()) return "artist";
    if (changes.album && !Text(record.album()).empty()) return "album";
    if (changes.genre && !Text(record.genre()).empty()) return "genre";
    if (changes.year && NonNegative(record.year()) != 0) return "year";
    if (changes.track && NonNegative(record.trackNumber()) != 0) return "trackNumber";
    return nullptr;
}

// An ASF content description field holds a text of at most 32,766 UTF-16
// units; TagLib cuts a longer one and its rest spills into the next field.
const char *FieldASFCannotHold(const BaseMetadata &record, const Changes &changes) {
    using vm::saverules::FitsASFContentField;
    if (changes.title && !FitsASFContentField(TLStr(record.title()))) return "title";
    if (changes.artist && !FitsASFContentField(TLStr(record.artist()))) return "artist";
    if (changes.comment && !FitsASFContentField(TLStr(record.comment()))) return "comment";
    return nullptr;
}

void ApplyChanges(TagLib::Tag *tag, const BaseMetadata &record, const Changes &changes) {
    if (!tag) return;
    if (changes.title) tag->setTitle(TLStr(record.title()));
    if (changes.artist) tag->setArtist(TLStr(record.artist()));
    if (changes.album) tag->setAlbum(TLStr(record.album()));
    if (changes.comment) {
        // Only the plain comment of an ID3v2 tag: comments with a
        // description (iTunNORM, iTunSMPB, ...) stay.
        if (auto *id3v2 = dynamic_cast<TagLib::ID3v2::Tag *>(tag))
            vm::saverules::SetPlainComment(id3v2, TLStr(record.comment()));
        else
            tag->setComment(TLStr(record.comment()));
    }
    if (changes.genre) tag->setGenre(TLStr(record.genre()));
    if (changes.year) tag->setYear(NonNegative(record.year()));
    if (changes.track) tag->setTrack(NonNegative(record.trackNumber()));
}

// The plain comment of a tag as a reader of the record sees it.
TagLib::String CommentOf(TagLib::Tag *tag) {
    auto *id3v2 = dynamic_cast<TagLib::ID3v2::Tag *>(tag);
    if (!id3v2) return tag->comment();
    for (TagLib::ID3v2::Frame *frame : id3v2->frameList("COMM"))
        if (auto *comment = dynamic_cast<TagLib::ID3v2::CommentsFrame *>(frame);
            comment && comment->description().isEmpty())
            return comment->toString();
    return {};
}

const char *FieldTheTagDidNotTake(TagLib::Tag *tag, const BaseMetadata &record, const Changes &changes) {
    if (changes.title && tag->title() != TLStr(record.title())) return "title";
    if (changes.artist && tag->artist() != TLStr(record.artist())) return "artist";
    if (changes.album && tag->album() != TLStr(record.album())) return "album";
    if (changes.comment && CommentOf(tag) != TLStr(record.comment())) return "comment";
    if (changes.genre && tag->genre() != TLStr(record.genre())) return "genre";
    if (changes.year && tag->year() != NonNegative(record.year())) return "year";
    if (changes.track && tag->track() != NonNegative(record.trackNumber())) return "trackNumber";
    return nullptr;
}

// An ASF file may hold a second value of the title, author or description
// as an attribute of that name beside its content description; an edit
// replaces every value, so those go.
void DropASFExtraValues(TagLib::File *file, const Changes &changes) {
    auto *asf = dynamic_cast<TagLib::ASF::File *>(file);
    TagLib::ASF::Tag *tag = asf ? asf->tag() : nullptr;
    if (!tag) return;
    if (changes.title) tag->removeItem("Title");
    if (changes.artist) tag->removeItem("Author");
    if (changes.comment) tag->removeItem("Description");
}

// The tags must fit where the save puts them: the chunks a RIFF or IFF save
// writes keep the container within its 32-bit size, and a FLAC Vorbis
// comment fits a metadata block (TagLib would drop a longer one, and every
// tag in it).
bool TagsFitTheirPlace(const QuickFormat &format, TagLib::File *file, const TagSet &tags) {
    using vm::saverules::FitsChunkContainer;
    const TagLib::ID3v2::Version version = tags.id3v2Version;
    switch (format.kind) {
    case Kind::FLAC:
        return !tags.xiph || tags.xiph->render(false).size() <= vm::saverules::kMaxFLACBlockSize;
    case Kind::WAV:
    case Kind::AIFF: {
        unsigned long long extra = 0;
        if (tags.id3v2) extra += tags.id3v2->render(version).size() + 8ULL;
        if (tags.info) extra += tags.info->render().size() + 8ULL;
        return FitsChunkContainer(file->length(), extra);
    }
    default:
        return true;
    }
}

// Saves the file with the tags of the set, each in its own version; no tag
// kind is added or stripped.
bool SaveTags(const QuickFormat &format, TagLib::FileRef *ref, TagLib::IOStream *stream, const TagSet &tags) {
    TagLib::File *file = ref->file();
    const TagLib::ID3v2::Version version = tags.id3v2Version;
    switch (format.kind) {
    case Kind::MPEG: {
        auto *mpeg = static_cast<TagLib::MPEG::File *>(file);
        int kinds = TagLib::MPEG::File::NoTags;
        if (tags.id3v2) kinds |= TagLib::MPEG::File::ID3v2;
        if (tags.ape) kinds |= TagLib::MPEG::File::APE;
        if (tags.id3v1) kinds |= TagLib::MPEG::File::ID3v1;
        return mpeg->save(kinds, TagLib::File::StripNone, version, TagLib::File::DoNotDuplicate);
    }
    case Kind::WAV: {
        auto *wav = static_cast<TagLib::RIFF::WAV::File *>(file);
        int kinds = TagLib::RIFF::WAV::File::NoTags;
        if (tags.id3v2) kinds |= TagLib::RIFF::WAV::File::ID3v2;
        if (tags.info) kinds |= TagLib::RIFF::WAV::File::Info;
        return wav->save(static_cast<TagLib::RIFF::WAV::File::TagTypes>(kinds), TagLib::File::StripNone,
                         version);
    }
    case Kind::AIFF:
        return static_cast<TagLib::RIFF::AIFF::File *>(file)->save(version);
    case Kind::TrueAudio: {
        // TagLib's own save writes ID3v2.4 only: the tags are written in
        // their versions, the trailing ID3v1 tag first.
        if (tags.id3v1) {
            file->seek(-128, TagLib::File::End);
            file->writeBlock(tags.id3v1->render());
        }
        if (tags.id3v2) {
            // The old tag's size, before the render sets the new one.
            const unsigned long oldSize = tags.id3v2Offset == 0 ? tags.id3v2->header()->completeTagSize() : 0;
            const TagLib::ByteVector data = tags.id3v2->render(version);
            file->insert(data, 0, oldSize);
        }
        return true;
    }
    case Kind::OggFLAC: {
        auto *oggFlac = static_cast<TagLib::Ogg::FLAC::File *>(file);
        vm::saverules::OggFLACComment where;
        vm::saverules::FindOggFLACComment(*oggFlac, where);
        if (!oggFlac->save()) return false;
        // TagLib leaves out the mark of the last metadata block.
        return !where.last || vm::saverules::MarkOggFLACCommentLast(stream);
    }
    default:
        return ref->save();
    }
}

// The record's year and track edits of an ID3v1-only file that the ID3v1
// tag can hold as they are; otherwise the format's main tag is added.
bool NeedsMainTag(const TagSet &tags, const BaseMetadata &record, const Changes &changes) {
    return tags.onlyID3v1() && FieldID3v1CannotHold(record, changes);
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
    TagLib::IOStream *stream = _tlFileRef->stream();
    const std::shared_ptr<const BaseMetadata> saved = savedValues();
    const Changes changes = ChangesSince(*record, saved.get());
    const bool pictures = record->artworkChange();
    // Nothing differs from the file: nothing is written.
    if (!changes.any() && !pictures) return true;

    const QuickFormat &format = FormatOf(file);
    TagSet tags = TagsOf(format, file, stream, false);
    // Pictures go into an MPEG file's ID3v2 tag (one whose only tag is
    // ID3v1, which holds none, gets one) and an MPEG-4 file's "covr" item;
    // other files, and an MPEG file with an APE tag but no ID3v2 tag, have
    // no picture writer: their text is saved, and the save then answers NO.
    const bool writePictures =
        pictures && format.pictureWriter && (format.kind != Kind::MPEG || tags.id3v2 || tags.onlyID3v1());

    // A save that does not go through leaves no change in TagLib's view of
    // the file for a later save to write: the file is opened anew.
    struct ReopenUnlessSaved {
        EasyTagHandle &handle;
        bool saved = false;
        ~ReopenUnlessSaved() {
            if (!saved) handle.reopenFile();
        }
    } reopen{*this};

    // An ID3v2.2 date's day joins its year, and frames TagLib would not write
    // back as read are kept as the file holds them, before the frames are
    // judged, as on the engine.
    vm::saverules::ConvertID3v22Frames(tags.id3v2);
    if (tags.id3v2) vm::saverules::KeepFramesAsRead(stream, tags.id3v2Offset, tags.id3v2);
    if (CFStringRef objection = Objection(format, file, stream, tags)) {
        TLPublicFun::setErrno(TLErrnoLayoutRefused);
        LogRefusal(objection);
        return false;
    }
    const char *unholdable = FieldTheFormatCannotHold(format, *record, changes);
    if (!unholdable && format.kind == Kind::ASF) unholdable = FieldASFCannotHold(*record, changes);
    if (unholdable) {
        TLPublicFun::setErrno(TLErrnoWriteFailed);
        LogUnholdableField(unholdable);
        return false;
    }

    bool result = false;
    try {
        if (changes.any() || writePictures) {
            if (tags.onlyID3v1() && (writePictures || NeedsMainTag(tags, *record, changes)))
                tags = TagsOf(format, file, stream, true);
            vm::saverules::KeepLegacyCoverArt(tags.xiph);
            TrackTotalKeeper totals(tags, file);
            for (TagLib::Tag *tag :
                 {static_cast<TagLib::Tag *>(tags.id3v2), static_cast<TagLib::Tag *>(tags.id3v1),
                  static_cast<TagLib::Tag *>(tags.ape), static_cast<TagLib::Tag *>(tags.xiph),
                  static_cast<TagLib::Tag *>(tags.info), tags.generic})
                ApplyChanges(tag, *record, changes);
            if (changes.track) totals.restore(NonNegative(record->trackNumber()));
            if (format.kind == Kind::ASF) DropASFExtraValues(file, changes);
            // What the tags give back now is what the save would write: a
            // value one did not take is one this file cannot hold.
            for (TagLib::Tag *tag : tags.main())
                if (const char *field = FieldTheTagDidNotTake(tag, *record, changes)) {
                    TLPublicFun::setErrno(TLErrnoWriteFailed);
                    LogUnholdableField(field);
                    return false;
                }
            if (!TagsFitTheirPlace(format, file, tags)) {
                TLPublicFun::setErrno(TLErrnoLayoutRefused);
                LogRefusal(CFSTR("The tags would pass the size limit of the file's container or block"));
                return false;
            }

            if (format.kind == Kind::MP4) {
                // TagLib re-renders every item of an MPEG-4 file it saves (and
                // changes some on the way); the MPEG-4 layer keeps the untouched
                // ones byte for byte.
                result = SaveMP4Changes(_filePath.value_or(""), *record, changes, writePictures);
                // The layer wrote the file behind TagLib's view.
                if (result) reopenFile();
            } else {
                // Text and pictures of an MPEG file go out in one save.
                if (writePictures && format.kind == Kind::MPEG)
                    TLMPEGFileMetadata::replacePictures(static_cast<TagLib::MPEG::File *>(file),
                                                        PathsOf(record->artworks()));
                auto *asf = format.kind == Kind::ASF ? static_cast<TagLib::ASF::File *>(file) : nullptr;
                const vm::saverules::ASFLayout asfLayout =
                    asf ? vm::saverules::PrepareASFSave(asf) : vm::saverules::ASFLayout{};
                result = SaveTags(format, ref, stream, tags);
                vm::saverules::ASFPatch patch = vm::saverules::ASFPatch::Kept;
                if (result && asf) {
                    patch = vm::saverules::DropAddedEmptyContentFields(asf, asfLayout);
                    result = patch != vm::saverules::ASFPatch::Failed;
                }
                // TagLib's changes reach the file when the stream commits
                // them; a commit that fails leaves the file as it was. The
                // stream records a write that failed or came up short, which
                // TagLib's save does not see.
                result = result && _tlFileRef->commit();
                if (result && patch == vm::saverules::ASFPatch::HeaderShrank) reopenFile();
                // The stream tells why now: the file is opened anew on the way out.
                if (!result)
                    TLPublicFun::setErrno(TLPublicFun::errnoForFailure(
                        _tlFileRef ? _tlFileRef->failureCode() : 0, TLErrnoWriteFailed));
            }
            if (!result) return false;
        }
        result = true;
    } catch (...) {
        result = false;
    }
    if (!result) return false;
    reopen.saved = true;
    {
        std::lock_guard lock(_metadataMutex);
        _savedValues = std::make_shared<const BaseMetadata>(*record);
    }
    if (pictures && !writePictures) {
        TLPublicFun::setErrno(TLErrnoArtworkSaveFailed);
        vm::PlatformLogLine("Save artworks failed");
        return false;
    }
    return true;
}

void EasyTagHandle::reopenFile() {
    if (!_filePath) return;
    _tlFileRef = openFileRef(*_filePath);
}

std::shared_ptr<const BaseMetadata> EasyTagHandle::savedValues() const {
    std::lock_guard lock(_metadataMutex);
    return _savedValues;
}

bool EasyTagHandle::saveArtworkWithFileRef(TagLib::FileRef *fileRef,
                                           const std::optional<std::vector<std::string>> &artworks) {
    TagLib::File *file = fileRef ? fileRef->file() : nullptr;
    bool saved = false;
    const Kind kind = file ? FormatOf(file).kind : Kind::Other;
    if (kind == Kind::MPEG)
        saved = TLMPEGFileMetadata::saveMPEGFile(static_cast<TagLib::MPEG::File *>(file), PathsOf(artworks));
    else if (kind == Kind::MP4)
        saved = TLMP4FileMetadata::saveMP4File(static_cast<TagLib::MP4::File *>(file), PathsOf(artworks));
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
    // Saved as the engine saves it: the boxes keep their order, a movie box
    // at the end grows behind itself, and the file is not rewritten in
    // optimised form (that would move every box and sample offset the caller
    // did not change, and copy the whole file to do it).
    MP4FileHandle file = MP4_INVALID_FILE_HANDLE;
    const MP4Tags *tags = nullptr;
    if (!OpenMP4ForSave(path, 0, file, tags)) return false;

    bool stored = false;
    int storeCode = 0;
    try {
        MP4TagsFetch(tags, file);
        // Only a field the host changed since the read or the last save is
        // written, and only where it differs from what the file holds now.
        const Changes changes = ChangesSince(*record, savedValues().get());
        auto setText = [tags](bool changed, const BaseMetadata::String &value, const char *held,
                              bool (*setter)(const MP4Tags *, const char *)) {
            if (changed && value && !value->empty() && *value != (held ? held : ""))
                setter(tags, value->c_str());
        };
        setText(changes.title, record->title(), tags->name, &MP4TagsSetName);
        setText(changes.artist, record->artist(), tags->artist, &MP4TagsSetArtist);
        setText(changes.album, record->album(), tags->album, &MP4TagsSetAlbum);
        setText(changes.genre, record->genre(), tags->genre, &MP4TagsSetGenre);
        // An edited comment is stored; an emptied one removes the item.
        if (changes.comment && record->comment() &&
            *record->comment() != (tags->comments ? tags->comments : ""))
            MP4TagsSetComments(tags, record->comment()->empty() ? nullptr : record->comment()->c_str());

        // A full release date of the same year stays as the file has it.
        if (changes.year && record->year() > 0 && LeadingYear(tags->releaseDate) != record->year()) {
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
    {
        std::lock_guard lock(_metadataMutex);
        _savedValues = std::make_shared<const BaseMetadata>(*record);
    }
    // The layer rewrote the file behind TagLib's view of it.
    reopenFile();
    return true;
}

bool EasyTagHandle::hasiTunesUTag() const {
    if (!_filePath) return false;
    try {
        static constexpr std::string_view kITunesU("iTunes\xC2\xA0U");
        static constexpr std::string_view kItnu("itnu");
        return vm::saverules::FileContainsAny(*_filePath, {kITunesU, kItnu});
    } catch (...) {
        return false;
    }
}

bool EasyTagHandle::saveTrackTotal(int total, int trackNo) {
    try {
        TagLib::FileRef *ref = fileRef();
        TagLib::File *file = ref ? ref->file() : nullptr;
        if (!file || FormatOf(file).kind != Kind::MPEG) return false;
        auto *mpeg = static_cast<TagLib::MPEG::File *>(file);
        char text[32];
        std::snprintf(text, sizeof text, "%d/%d", trackNo, total);
        TLMPEGFileMetadata::saveTrackStringWithMPEGFile(mpeg, text);
        TLMPEGFileMetadata::saveTrackTotalWithMPEGFile(mpeg, total);
        return vm::saverules::SaveMPEGKeepingTagKinds(mpeg, true) && _tlFileRef->commit();
    } catch (...) {
        return false;
    }
}
