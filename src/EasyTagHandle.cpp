#include "EasyTagHandle.h"
#include "EasyTagHandleFormats.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include <taglib/aifffile.h>
#include <taglib/apefile.h>
#include <taglib/apeitem.h>
#include <taglib/apetag.h>
#include <taglib/asffile.h>
#include <taglib/attachedpictureframe.h>
#include <taglib/fileref.h>
#include <taglib/flacfile.h>
#include <taglib/flacpicture.h>
#include <taglib/id3v2tag.h>
#include <taglib/infotag.h>
#include <taglib/modfilebase.h>
#include <taglib/mp4file.h>
#include <taglib/mp4properties.h>
#include <taglib/mp4tag.h>
#include <taglib/mpcfile.h>
#include <taglib/mpcproperties.h>
#include <taglib/mpegfile.h>
#include <taglib/mpegproperties.h>
#include <taglib/oggfile.h>
#include <taglib/oggflacfile.h>
#include <taglib/trueaudiofile.h>
#include <taglib/wavfile.h>
#include <taglib/wavpackfile.h>
#include <taglib/xingheader.h>
#include <taglib/xiphcomment.h>

#include "BaseMetadata/TLAPEFileMetadata.h"
#include "BaseMetadata/TLASFFileMetadata.h"
#include "BaseMetadata/TLFLACFileMetadata.h"
#include "BaseMetadata/TLMP4AudioChannels.h"
#include "BaseMetadata/TLMP4FileMetadata.h"
#include "BaseMetadata/TLMPEGFileMetadata.h"
#include "Common/CreateDisplayNameForURL.h"
#include "Common/ReadBounds.h"
#include "Common/TLFileRef.h"
#include "Common/TLOggFLACLength.h"
#include "Common/TLPublicFun.h"
#include "Platform/Media/AudioDuration.h"
#include "Platform/Media/Thumbnail.h"
#include "Platform/System/CheckedFileStream.h"
#include "Platform/System/FileManager.h"

namespace {

using vm::quickformat::FormatOf;
using vm::quickformat::Kind;
using vm::quickformat::QuickFormat;

CFStringRef ApproximateDurationKey() {
    return CFSTR("approximate duration in seconds");
}

// "iTunes U" with a no-break space between the words.
const TagLib::String &ITunesUGenre() {
    static const TagLib::String genre("iTunes\xC2\xA0U", TagLib::String::UTF8);
    return genre;
}

int64_t MediaTypeOfGenre(const TagLib::String &genre) {
    if (genre == "Podcast") return BaseMetadataMediaTypePodcast;
    if (genre == ITunesUGenre()) return BaseMetadataMediaTypeiTunesU;
    return 0;
}

// Parses a whole integer text ("12", " 12"); nullopt when it holds no number.
std::optional<long long> ParseInteger(const std::string &text) {
    size_t i = 0;
    while (i < text.size() && text[i] == ' ')
        ++i;
    if (i < text.size() && text[i] == '+') ++i;
    long long value = 0;
    auto [end, ec] = std::from_chars(text.data() + i, text.data() + text.size(), value);
    if (ec != std::errc() || end == text.data() + i) return std::nullopt;
    return value;
}

bool IsMonkeysAudio(TagLib::APE::File *file) {
    const auto *properties = file->audioProperties();
    return file->hasAPETag() || file->hasID3v1Tag() || (properties && properties->sampleRate() > 0);
}

bool IsMediaKind(long long value) {
    return value >= 1 && value <= 29;
}

// The libavformat demuxer for the format TagLib found, so that the content
// need not be probed; null where one TagLib class covers several demuxers.
const char *DemuxerNameOf(const TagLib::File *file) {
    const QuickFormat &format = FormatOf(file);
    if (format.kind == Kind::Musepack) {
        // Two demuxers, by the stream version.
        const auto *properties = static_cast<const TagLib::MPC::File *>(file)->audioProperties();
        if (properties && properties->mpcVersion() == 8) return "mpc8";
        if (properties && properties->mpcVersion() == 7) return "mpc";
    }
    return format.demuxer;
}

bool HasAPIC(const TagLib::ID3v2::Tag *tag) {
    return tag && !tag->frameList("APIC").isEmpty();
}

// libavformat takes any binary APE item whose name (the text before its
// first zero byte) has a file extension for a picture, whatever its key.
bool IsAPEPictureItem(const TagLib::APE::Item &item) {
    if (item.type() != TagLib::APE::Item::Binary) return false;
    const TagLib::ByteVector value = item.binaryData();
    const int zero = value.find('\0');
    const TagLib::ByteVector name = zero < 0 ? value : value.mid(0, static_cast<unsigned>(zero));
    const int dot = name.rfind(".");
    return dot >= 0 && static_cast<unsigned>(dot) + 1 < name.size();
}

bool HasAPECover(const TagLib::APE::Tag *tag) {
    if (!tag) return false;
    for (const auto &[key, item] : tag->itemListMap())
        if (IsAPEPictureItem(item)) return true;
    return false;
}

bool HasXiphPictures(TagLib::Ogg::XiphComment *comment) {
    return comment && (!comment->pictureList().isEmpty() || comment->contains("METADATA_BLOCK_PICTURE") ||
                       comment->contains("COVERART"));
}

// libavformat reads every ID3v2 tag at the start of a file, one after the
// other; TagLib only the first. True when a second one follows the first.
bool HasSecondID3v2Tag(TagLib::File &file) {
    file.seek(0);
    const TagLib::ByteVector header = file.readBlock(10);
    if (header.size() < 10 || !header.startsWith("ID3")) return false;
    long size = 10 + ((long(header[6] & 0x7F) << 21) | (long(header[7] & 0x7F) << 14) |
                      (long(header[8] & 0x7F) << 7) | long(header[9] & 0x7F));
    if (header[5] & 0x10) size += 10; // footer
    file.seek(size);
    return file.readBlock(3) == TagLib::ByteVector("ID3", 3);
}

// True when the first packet of an Ogg stream starts a sound codec that
// carries no picture stream of its own.
bool IsSoundStreamHeader(const TagLib::ByteVector &packet) {
    return packet.startsWith(TagLib::ByteVector("\x01vorbis", 7)) || packet.startsWith("Speex   ") ||
           packet.startsWith(TagLib::ByteVector("\x7f"
                                                "FLAC",
                                                5)) ||
           packet.startsWith("OpusHead") || packet.startsWith("fLaC");
}

// An Ogg file lists every stream it multiplexes with one "beginning of stream"
// page each, all before any other page. True when one of them is not a sound
// stream (Theora, VP8, a skeleton...) or the pages cannot be walked.
bool OggMayHoldVideo(TagLib::File &file) {
    long offset = 0;
    for (int pages = 0; pages < 64; ++pages) {
        file.seek(offset);
        const TagLib::ByteVector header = file.readBlock(27);
        if (header.size() < 27 || !header.startsWith("OggS")) return true;
        if (!(static_cast<unsigned char>(header[5]) & 0x02)) return false; // every stream was listed
        const unsigned segments = static_cast<unsigned char>(header[26]);
        const TagLib::ByteVector table = file.readBlock(segments);
        if (table.size() != segments) return true;
        long body = 0;
        for (char lacing : table)
            body += static_cast<unsigned char>(lacing);
        if (!IsSoundStreamHeader(file.readBlock(static_cast<unsigned long>(std::min(body, 16L)))))
            return true;
        offset += 27 + static_cast<long>(segments) + body;
    }
    return true;
}

// True when an APE tag that libavformat takes a picture from ends the file
// (before an ID3v1 tag, if any): TagLib's True Audio reader leaves it unread.
bool HasTrailingAPECover(TagLib::File &file) {
    const long length = file.length();
    for (long end : {length, length - 128}) {
        if (end < 32) continue;
        file.seek(end - 32);
        if (file.readBlock(8) != TagLib::ByteVector("APETAGEX", 8)) continue;
        const TagLib::APE::Tag tag(&file, end - 32);
        return HasAPECover(&tag);
    }
    return false;
}

// True when the header of an ASF file declares a stream of video or of
// pictures (the stream type GUIDs as they are stored), or it cannot be read.
bool ASFMayHoldVideo(TagLib::File &file) {
    file.seek(0);
    const TagLib::ByteVector start = file.readBlock(24);
    if (start.size() < 24) return true;
    const unsigned long long headerSize = start.toLongLong(16, false);
    if (headerSize < 24 || headerSize > (1u << 20)) return true;
    file.seek(0);
    const TagLib::ByteVector header = file.readBlock(static_cast<unsigned long>(headerSize));
    static const unsigned char kVideo[16] = {0xC0, 0xEF, 0x19, 0xBC, 0x4D, 0x5B, 0xCF, 0x11,
                                             0xA8, 0xFD, 0x00, 0x80, 0x5F, 0x5C, 0x44, 0x2B};
    static const unsigned char kJFIF[16] = {0x00, 0xE1, 0x1B, 0xB6, 0x4E, 0x5B, 0xCF, 0x11,
                                            0xA8, 0xFD, 0x00, 0x80, 0x5F, 0x5C, 0x44, 0x2B};
    static const unsigned char kDegradableJPEG[16] = {0xE0, 0x7D, 0x90, 0x35, 0x15, 0xE4, 0xCF, 0x11,
                                                      0xA9, 0x17, 0x00, 0x80, 0x5F, 0x5C, 0x44, 0x2B};
    for (const unsigned char *guid : {kVideo, kJFIF, kDegradableJPEG})
        if (header.find(TagLib::ByteVector(reinterpret_cast<const char *>(guid), 16)) >= 0) return true;
    return false;
}

// False when the tags TagLib read show that the file holds no picture that
// libavformat would find, in a format that carries no video: then the
// thumbnail step need not open the file at all. True wherever TagLib does
// not see all of it (ASF and Ogg files that declare a video or picture stream,
// MPEG-4 files with a track other than sound, True Audio files with an APE tag,
// which libavformat reads and TagLib does not).
bool MayHoldPictureOrVideo(TagLib::File *file, const std::optional<vm::MP4Tracks> &mp4Tracks) {
    if (!file || HasSecondID3v2Tag(*file)) return true;
    switch (FormatOf(file).kind) {
    case Kind::MPEG: {
        auto *f = static_cast<TagLib::MPEG::File *>(file);
        return HasAPIC(f->ID3v2Tag(false)) || HasAPECover(f->APETag(false));
    }
    case Kind::FLAC: {
        auto *f = static_cast<TagLib::FLAC::File *>(file);
        return !f->pictureList().isEmpty() || HasXiphPictures(f->xiphComment(false)) ||
               HasAPIC(f->ID3v2Tag(false));
    }
    case Kind::WAV: {
        auto *f = static_cast<TagLib::RIFF::WAV::File *>(file);
        return f->hasID3v2Tag() && HasAPIC(f->ID3v2Tag());
    }
    case Kind::AIFF: {
        auto *f = static_cast<TagLib::RIFF::AIFF::File *>(file);
        return f->hasID3v2Tag() && HasAPIC(f->tag());
    }
    case Kind::MonkeysAudio:
        return HasAPECover(static_cast<TagLib::APE::File *>(file)->APETag(false));
    case Kind::WavPack:
        return HasAPECover(static_cast<TagLib::WavPack::File *>(file)->APETag(false));
    case Kind::Musepack:
        return HasAPECover(static_cast<TagLib::MPC::File *>(file)->APETag(false));
    case Kind::Module:
        return false;
    case Kind::TrueAudio:
        return HasAPIC(static_cast<TagLib::TrueAudio::File *>(file)->ID3v2Tag(false)) ||
               HasTrailingAPECover(*file);
    case Kind::OggFLAC:
    case Kind::Ogg:
        return HasXiphPictures(dynamic_cast<TagLib::Ogg::XiphComment *>(file->tag())) ||
               OggMayHoldVideo(*file);
    case Kind::ASF: {
        auto *f = static_cast<TagLib::ASF::File *>(file);
        return (f->tag() && f->tag()->contains("WM/Picture")) || ASFMayHoldVideo(*file);
    }
    case Kind::MP4: {
        // Covers TagLib found were exported already; any that did not decode,
        // or a track that is not sound, is for libavformat to look at.
        auto *f = static_cast<TagLib::MP4::File *>(file);
        return (f->tag() && f->tag()->contains("covr")) || !mp4Tracks || !mp4Tracks->onlySound;
    }
    case Kind::Other:
        break;
    }
    return true;
}

// The ID3v2 and FLAC picture MIME types libavformat takes (in any case); it
// passes over pictures of other types.
bool IsAttachedPictureType(const TagLib::String &mimeType) {
    const TagLib::String type = mimeType.upper();
    for (const char *known : {"IMAGE/GIF", "IMAGE/JPEG", "IMAGE/JPG", "IMAGE/PNG", "IMAGE/TIFF", "IMAGE/BMP",
                              "IMAGE/WEBP", "JPG", "PNG"})
        if (type == known) return true;
    return false;
}

std::optional<TagLib::ByteVector> FirstAttachedPicture(TagLib::ID3v2::Tag *tag) {
    if (!tag) return std::nullopt;
    for (TagLib::ID3v2::Frame *frame : tag->frameList("APIC"))
        if (auto *apic = dynamic_cast<TagLib::ID3v2::AttachedPictureFrame *>(frame);
            apic && IsAttachedPictureType(apic->mimeType()))
            return apic->picture();
    return std::nullopt;
}

// The picture the thumbnail service would draw for a file of a format the
// picture extractors do not cover, when TagLib holds the same tag that
// libavformat takes it from: the first ID3v2 picture of a WAVE, AIFF or True
// Audio file, the first Vorbis comment picture of an Ogg file of sound
// streams only, the one picture item of a WavPack file's APE tag. None where
// libavformat may see more or another (an Ogg stream that is not sound, a
// True Audio file's trailing APE tag, several APE picture items, whose order
// TagLib does not keep).
std::optional<TagLib::ByteVector> AttachedPictureOf(TagLib::File *file) {
    const Kind kind = FormatOf(file).kind;
    if (kind == Kind::WAV) {
        auto *f = static_cast<TagLib::RIFF::WAV::File *>(file);
        return f->hasID3v2Tag() ? FirstAttachedPicture(f->ID3v2Tag()) : std::nullopt;
    }
    if (kind == Kind::AIFF) {
        auto *f = static_cast<TagLib::RIFF::AIFF::File *>(file);
        return f->hasID3v2Tag() ? FirstAttachedPicture(f->tag()) : std::nullopt;
    }
    if (kind == Kind::TrueAudio)
        return FirstAttachedPicture(static_cast<TagLib::TrueAudio::File *>(file)->ID3v2Tag(false));
    if (kind == Kind::WavPack) {
        const TagLib::APE::Tag *tag = static_cast<TagLib::WavPack::File *>(file)->APETag(false);
        if (!tag) return std::nullopt;
        std::optional<TagLib::ByteVector> picture;
        for (const auto &[key, item] : tag->itemListMap()) {
            if (!IsAPEPictureItem(item)) continue;
            if (picture) return std::nullopt;
            const TagLib::ByteVector value = item.binaryData();
            const int zero = value.find('\0');
            if (zero < 0) return std::nullopt;
            picture = value.mid(static_cast<unsigned>(zero) + 1);
        }
        return picture;
    }
    if (kind == Kind::Ogg || kind == Kind::OggFLAC) {
        auto *comment = dynamic_cast<TagLib::Ogg::XiphComment *>(file->tag());
        if (!comment || OggMayHoldVideo(*file)) return std::nullopt;
        for (const TagLib::FLAC::Picture *picture : comment->pictureList())
            if (IsAttachedPictureType(picture->mimeType())) return picture->data();
    }
    return std::nullopt;
}

// Seconds to the nearest whole one (halves away from zero); none when there
// are none or they do not fit.
std::optional<int> WholeSeconds(std::optional<double> seconds) {
    if (!seconds || !std::isfinite(*seconds) || std::fabs(*seconds) >= 2147483647.0) return std::nullopt;
    return static_cast<int>(std::lround(*seconds));
}

// True when TagLib took an MPEG file's length from the frame count of its
// Xing or VBRI header rather than from the bit rate and the file's size.
bool CountedMPEGLength(TagLib::File *file) {
    auto *mpeg = FormatOf(file).kind == Kind::MPEG ? static_cast<TagLib::MPEG::File *>(file) : nullptr;
    const TagLib::MPEG::Properties *properties = mpeg ? mpeg->audioProperties() : nullptr;
    return properties && properties->xingHeader() && properties->xingHeader()->isValid();
}

// The whole-second length of a file shorter than a second whose length TagLib
// counted (from the samples of lossless and Ogg streams and Musepack, from the
// stored length of MPEG-4 and ASF headers, from an MPEG file's frame count),
// as the duration service would estimate it; none where TagLib estimated the
// length or measured none.
std::optional<int> CountedShortLength(TagLib::File *file, const TagLib::AudioProperties *properties) {
    if (!properties) return std::nullopt;
    const int milliseconds = properties->lengthInMilliseconds();
    if (milliseconds <= 0 || milliseconds >= 1000) return std::nullopt;
    const Kind kind = FormatOf(file).kind;
    const bool counted =
        (kind != Kind::MPEG && kind != Kind::Module && kind != Kind::Other) || CountedMPEGLength(file);
    return counted ? WholeSeconds(milliseconds / 1000.0) : std::nullopt;
}

// A tracker module's playing time, from the bytes TagLib's stream holds.
std::optional<double> ModuleLength(TagLib::File &file) {
    const long length = file.length();
    if (length <= 0 || static_cast<unsigned long>(length) > vm::kMaxModuleBytes) return std::nullopt;
    file.seek(0);
    const TagLib::ByteVector bytes = file.readBlock(static_cast<unsigned long>(length));
    if (bytes.size() != static_cast<unsigned>(length)) return std::nullopt;
    return vm::ModuleDuration(bytes.data(), bytes.size());
}

// An MPEG-4 file with a track that is not sound and no "covr" item, which
// libavformat would take for its picture first.
bool MP4VideoWithoutCovers(TagLib::File *file, const std::optional<vm::MP4Tracks> &tracks) {
    auto *mp4 = dynamic_cast<TagLib::MP4::File *>(file);
    return mp4 && !(mp4->tag() && mp4->tag()->contains("covr")) && tracks && !tracks->onlySound;
}

// TagLib's length in whole seconds; none when it tells no length or one that
// cannot be a length (a negative or overflowed count).
std::optional<int> KnownLength(const TagLib::AudioProperties *properties) {
    if (!properties) return std::nullopt;
    const int seconds = properties->lengthInSeconds();
    if (seconds <= 0 || properties->lengthInMilliseconds() < 0) return std::nullopt;
    return seconds;
}

} // namespace

std::string NSStr(const TagLib::String &string) {
    if (string.isEmpty()) return {};
    return string.to8Bit(true);
}

TagLib::String TLStr(const std::optional<std::string> &string) {
    if (!string) return TagLib::String("", TagLib::String::UTF8);
    return TagLib::String(*string, TagLib::String::UTF8);
}

struct EasyTagHandle::ReadContext {
    ReadContext(const std::string &path, TagLib::File *file) : media(path, DemuxerNameOf(file)) {
        if (auto *mp4 = dynamic_cast<TagLib::MP4::File *>(file)) mp4Tracks = vm::ReadMP4Tracks(*mp4);
    }
    vm::LazyMediaInput media;
    std::optional<vm::MP4Tracks> mp4Tracks;
};

EasyTagHandle::EasyTagHandle(std::optional<std::string> filePath) {
    try {
        loadFilePath(filePath);
    } catch (...) {
        // A handle without a record: nothing could be read.
        std::lock_guard lock(_metadataMutex);
        _audioMetadata.reset();
    }
}

EasyTagHandle::~EasyTagHandle() = default;

std::shared_ptr<EasyTagHandle> EasyTagHandle::create(std::optional<std::string> filePath) noexcept {
    try {
        return std::make_shared<EasyTagHandle>(std::move(filePath));
    } catch (...) {
        return nullptr;
    }
}

std::shared_ptr<BaseMetadata> EasyTagHandle::audioMetadata() const {
    std::lock_guard lock(_metadataMutex);
    return _audioMetadata;
}

void EasyTagHandle::setAudioMetadata(std::shared_ptr<BaseMetadata> audioMetadata) {
    std::lock_guard lock(_metadataMutex);
    _audioMetadata = std::move(audioMetadata);
}

TagLib::FileRef *EasyTagHandle::fileRef() const {
    return _tlFileRef ? _tlFileRef->fileRef() : nullptr;
}

bool EasyTagHandle::isSupportedFile() const {
    return _tlFileRef && !_tlFileRef->isNull() && audioMetadata();
}

std::unique_ptr<TLFileRef> EasyTagHandle::openFileRef(const std::string &path) {
    // The file is read and saved over a stream that notices failed writes;
    // FileRef picks the format from the stream's name (the path's extension)
    // first, as it does for a path.
    auto stream = std::make_unique<vm::CheckedFileStream>(path.c_str());
    auto ref = std::make_unique<TagLib::FileRef>(stream.get(), true, TagLib::AudioProperties::Average);
    if (!ref->file()) {
        ref.reset();
        std::unique_ptr<TagLib::File> file =
            std::make_unique<TagLib::MP4::File>(stream.get(), true, TagLib::AudioProperties::Average);
        if (!file->tag()) {
            file.reset();
            file = std::make_unique<TagLib::APE::File>(stream.get(), true, TagLib::AudioProperties::Average);
        }
        ref = std::make_unique<TagLib::FileRef>(file.release());
    }
    // TagLib takes any bytes for a valid Monkey's Audio file; only one with
    // Monkey's Audio data or an APE or ID3v1 tag counts as one.
    if (auto *ape = dynamic_cast<TagLib::APE::File *>(ref->file()); ape && !IsMonkeysAudio(ape))
        ref = std::make_unique<TagLib::FileRef>();
    return std::make_unique<TLFileRef>(ref.release(), std::move(stream));
}

void EasyTagHandle::loadFilePath(const std::optional<std::string> &filePath) {
    _filePath = filePath;
    if (!_filePath || _filePath->empty() || !vm::FileExistsAtPath(*_filePath)) return;
    auto attributes = vm::AttributesOfItemAtPath(*_filePath);
    // Only regular files: a folder has a size too, and a pipe would block the open.
    if (!attributes || attributes->size == 0 || !attributes->isRegularFile) return;
    // A file whose parse would cost far more than its size gets no record.
    if (vm::readbounds::ReadBoundExceeded(*_filePath)) return;

    _tlFileRef = openFileRef(*_filePath);
    readAudioMetadata();
}

void EasyTagHandle::readAudioMetadata() {
    TagLib::FileRef *ref = fileRef();
    if (!_tlFileRef || _tlFileRef->isNull() || !ref) return;
    TagLib::Tag *tag = ref->tag();
    if (!tag) return;
    // TagLib's tag of a WAVE file is its ID3v2 tag; a file whose only tag is
    // a LIST INFO chunk is read, and saved, through that.
    if (auto *wav = dynamic_cast<TagLib::RIFF::WAV::File *>(ref->file());
        wav && !wav->hasID3v2Tag() && wav->hasInfoTag())
        tag = wav->InfoTag();

    std::shared_ptr<BaseMetadata> record = audioMetadata();
    if (!record) {
        record = BaseMetadata::create();
        if (!record) return;
    }
    const std::string path = _filePath.value_or("");

    std::string title = NSStr(tag->title());
    if (title.empty())
        title =
            SanitizeUTF8ForDisplay(TLPublicFun::deletingPathExtension(TLPublicFun::lastPathComponent(path)));
    record->setTitle(title);
    record->setArtist(NSStr(tag->artist()));
    record->setAlbum(NSStr(tag->album()));
    record->setComment(NSStr(tag->comment()));
    record->setGenre(NSStr(tag->genre()));
    record->setTrackNumber(static_cast<int>(tag->track()));
    record->setYear(static_cast<int>(tag->year()));
    record->setTrackCount(trackTotal());

    // One libavformat open, made only when a step needs it, serves both the
    // duration fallback and the thumbnail.
    ReadContext context(path, ref->file());
    vm::LazyMediaInput &media = context.media;
    const TagLib::AudioProperties *properties = ref->audioProperties();
    std::optional<int> length = KnownLength(properties);
    if (auto *oggFlac = dynamic_cast<TagLib::Ogg::FLAC::File *>(ref->file()); oggFlac && !length)
        length = OggFLACGranuleLength(*oggFlac);
    if (properties) record->setDuration(length.value_or(0));
    // The duration service: a length TagLib counted needs no estimate (a file
    // shorter than a second), libxmp plays a tracker module's patterns
    // through, libavformat estimates the rest.
    if (!length) {
        if (auto seconds = CountedShortLength(ref->file(), properties)) {
            record->setDuration(*seconds);
        } else if (dynamic_cast<TagLib::Mod::FileBase *>(ref->file())) {
            if (auto module = WholeSeconds(ModuleLength(*ref->file()))) record->setDuration(*module);
        } else {
            CFRef<CFDictionaryRef> info = readAudioFilePropertyInfo(_filePath, media);
            if (auto seconds = approximateDurationFromInfo(info.get())) record->setDuration(*seconds);
        }
    }
    if (properties) {
        // A negative count is no measurement: the record keeps its 0.
        record->setBitrate(std::max(0, properties->bitrate()));
        record->setSampleRate(std::max(0, properties->sampleRate()));
        record->setChannels(std::max(0, properties->channels()));
        // TagLib takes an MPEG-4 file's count from the sample entry, a fixed 2 in ISO files.
        if (auto *mp4 = dynamic_cast<TagLib::MP4::File *>(ref->file()))
            if (const auto *mp4Properties = mp4->audioProperties();
                mp4Properties && mp4Properties->codec() == TagLib::MP4::Properties::AAC &&
                context.mp4Tracks && context.mp4Tracks->aacChannels)
                record->setChannels(*context.mp4Tracks->aacChannels);
    }
    // A codec TagLib does not know (AC-3, Opus, FLAC in MPEG-4, ...) leaves
    // rate and channels at 0: libavformat tells them (from the probed
    // streams, since some sample entries hold no more than 16 bits of rate).
    // A tracker module keeps its own: TagLib counts its tracks and gives no
    // rate, which a renderer would pick.
    if (record->sampleRate() <= 0 && record->channels() <= 0) {
        if (vm::MediaInput *input = media.get()) {
            vm::ReadStreamInfo(*input);
            if (auto sound = vm::FirstAudioStreamFormat(*input)) {
                if (record->sampleRate() <= 0) record->setSampleRate(sound->sampleRate);
                if (record->channels() <= 0) record->setChannels(sound->channels);
            }
        }
    }
    record->setFileType(TLPublicFun::filePathMediaType(path));
    setAudioMetadata(record); // the media type reads the file type from the record
    record->setMediaType(readMediaTypeTag(ref));
    record->setArtworks(artworksWithFileRef(ref, context));
    std::lock_guard lock(_metadataMutex);
    _savedValues = std::make_shared<const BaseMetadata>(*record);
}

int EasyTagHandle::trackTotal() const {
    TagLib::FileRef *ref = fileRef();
    if (!ref) return 0;
    auto *mpeg = dynamic_cast<TagLib::MPEG::File *>(ref->file());
    return mpeg ? TLMPEGFileMetadata::trackTotalWithMPEGFile(mpeg) : 0;
}

int64_t EasyTagHandle::readMediaTypeTag(TagLib::FileRef *fileRef) const {
    TagLib::File *file = fileRef ? fileRef->file() : nullptr;
    if (auto *mpeg = dynamic_cast<TagLib::MPEG::File *>(file)) {
        if (TagLib::ID3v2::Tag *tag = mpeg->ID3v2Tag(false)) {
            const TagLib::ID3v2::FrameList &tmed = tag->frameList("TMED");
            if (!tmed.isEmpty()) {
                auto value = ParseInteger(tmed.front()->toString().to8Bit(true));
                if (value && IsMediaKind(*value)) return *value;
            }
            if (!tag->frameList("PCST").isEmpty()) return BaseMetadataMediaTypePodcast;
            if (!tag->frameList("ITNU").isEmpty()) return BaseMetadataMediaTypeiTunesU;
            if (int64_t code = MediaTypeOfGenre(tag->genre())) return code;
        }
    } else if (auto *mp4 = dynamic_cast<TagLib::MP4::File *>(file)) {
        if (TagLib::MP4::Tag *tag = mp4->tag()) {
            if (tag->contains("stik")) {
                const int stik = tag->item("stik").toByte();
                if (IsMediaKind(stik)) return stik;
            }
            if (tag->contains("pcst")) return BaseMetadataMediaTypePodcast;
            if (tag->contains("itnu")) return BaseMetadataMediaTypeiTunesU;
            if (int64_t code = MediaTypeOfGenre(tag->genre())) return code;
        }
    }
    auto record = audioMetadata();
    const uint64_t fileType = record ? record->fileType() : 0;
    if (fileType == BaseMetadataFileTypeAudio) return BaseMetadataMediaTypeAudio;
    if (fileType == BaseMetadataFileTypeVideo) return BaseMetadataMediaTypeVideo;
    return BaseMetadataMediaTypeOther;
}

std::vector<std::string> EasyTagHandle::artworksWithFileRef(TagLib::FileRef *fileRef) const {
    ReadContext context(_filePath.value_or(""), fileRef ? fileRef->file() : nullptr);
    return artworksWithFileRef(fileRef, context);
}

std::vector<std::string> EasyTagHandle::artworksWithFileRef(TagLib::FileRef *fileRef,
                                                            ReadContext &context) const {
    std::vector<std::string> paths;
    try {
        TagLib::File *file = fileRef ? fileRef->file() : nullptr;
        switch (FormatOf(file).kind) {
        case Kind::MPEG: {
            auto *mpeg = static_cast<TagLib::MPEG::File *>(file);
            bool found = false;
            if (auto *id3 = mpeg->ID3v2Tag(false)) found = TLMPEGFileMetadata::extractID3(id3, paths);
            if (!found)
                if (auto *ape = mpeg->APETag(false)) TLAPEFileMetadata::extractAPEFile(ape, paths);
            break;
        }
        case Kind::MP4:
            TLMP4FileMetadata::extractMP4(static_cast<TagLib::MP4::File *>(file), paths);
            break;
        case Kind::MonkeysAudio:
            if (auto *ape = static_cast<TagLib::APE::File *>(file)->APETag(false))
                TLAPEFileMetadata::extractAPEFile(ape, paths);
            break;
        case Kind::FLAC: {
            auto *flac = static_cast<TagLib::FLAC::File *>(file);
            if (!TLFLACFileMetadata::extractFLAC(flac, paths))
                if (auto *id3 = flac->ID3v2Tag(false)) TLMPEGFileMetadata::extractID3(id3, paths);
            break;
        }
        case Kind::ASF:
            TLASFFileMetadata::extractASF(static_cast<TagLib::ASF::File *>(file), paths);
            break;
        case Kind::Musepack:
            if (auto *ape = static_cast<TagLib::MPC::File *>(file)->APETag(false))
                TLAPEFileMetadata::extractAPEFile(ape, paths);
            break;
        default:
            break;
        }

        const bool ask = paths.empty() && _filePath && !_filePath->empty() &&
                         MayHoldPictureOrVideo(file, context.mp4Tracks);
        if (ask) {
            // A picture TagLib read already needs no libavformat open; one
            // that does not decode is left to the service, as before.
            std::optional<vm::image::Bitmap> thumbnail;
            if (auto picture = AttachedPictureOf(file))
                thumbnail = vm::CreateThumbnailFromPicture(reinterpret_cast<const uint8_t *>(picture->data()),
                                                           picture->size(), 512, 512);
            // A video track of a plain MPEG-4 file without covers is drawn
            // through the MPEG-4 layer; libavformat only when that fails.
            if (!thumbnail && MP4VideoWithoutCovers(file, context.mp4Tracks))
                thumbnail = vm::CreateMP4VideoThumbnail(*_filePath, 512, 512);
            if (!thumbnail)
                if (vm::MediaInput *input = context.media.get())
                    thumbnail = vm::CreateThumbnail(*input, 512, 512);
            if (thumbnail)
                if (auto path = TLPublicFun::getTempImagePath())
                    if (TLPublicFun::saveImage(*thumbnail, *path)) paths.push_back(std::move(*path));
        }
    } catch (...) {
    }
    return paths;
}

std::optional<int> EasyTagHandle::approximateDurationFromInfo(CFDictionaryRef info) {
    if (!info) return std::nullopt;
    auto value = static_cast<CFStringRef>(CFDictionaryGetValue(info, ApproximateDurationKey()));
    if (!value || CFGetTypeID(value) != CFStringGetTypeID() || CFStringGetLength(value) == 0)
        return std::nullopt;
    return WholeSeconds(CFStringGetDoubleValue(value));
}

CFRef<CFDictionaryRef> EasyTagHandle::readAudioFilePropertyInfo(const std::optional<std::string> &path) {
    vm::LazyMediaInput media(path.value_or(""));
    return readAudioFilePropertyInfo(path, media);
}

CFRef<CFDictionaryRef> EasyTagHandle::readAudioFilePropertyInfo(const std::optional<std::string> &path,
                                                                vm::LazyMediaInput &media) {
    try {
        if (!path || !vm::FileExistsAtPath(*path)) return {};
        CFRef<CFMutableDictionaryRef> info(CFDictionaryCreateMutable(
            nullptr, 1, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks));
        if (!info) return {};
        vm::MediaInput *input = media.get();
        if (auto seconds = input ? vm::ApproximateDuration(*input) : std::nullopt) {
            char text[64];
            auto [end, ec] = std::to_chars(text, text + sizeof text, *seconds);
            if (ec == std::errc()) {
                CFRef<CFStringRef> value(
                    vm::CFStringCreateFromUTF8(std::string_view(text, size_t(end - text))));
                if (value) CFDictionarySetValue(info.get(), ApproximateDurationKey(), value.get());
            }
        }
        return CFRef<CFDictionaryRef>(info.release());
    } catch (...) {
        return {};
    }
}
