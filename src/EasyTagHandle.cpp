#include "EasyTagHandle.h"

#include <charconv>
#include <cmath>

#include <taglib/apefile.h>
#include <taglib/apetag.h>
#include <taglib/asffile.h>
#include <taglib/fileref.h>
#include <taglib/flacfile.h>
#include <taglib/id3v2tag.h>
#include <taglib/mp4file.h>
#include <taglib/mp4tag.h>
#include <taglib/mpcfile.h>
#include <taglib/mpegfile.h>

#include "BaseMetadata/TLAPEFileMetadata.h"
#include "BaseMetadata/TLASFFileMetadata.h"
#include "BaseMetadata/TLFLACFileMetadata.h"
#include "BaseMetadata/TLMP4FileMetadata.h"
#include "BaseMetadata/TLMPEGFileMetadata.h"
#include "Common/CreateDisplayNameForURL.h"
#include "Common/TLFileRef.h"
#include "Common/TLPublicFun.h"
#include "Platform/AudioDuration.h"
#include "Platform/CheckedFileStream.h"
#include "Platform/FileManager.h"
#include "Platform/Thumbnail.h"

namespace {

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

} // namespace

std::string NSStr(const TagLib::String &string) {
    if (string.isEmpty()) return {};
    return string.to8Bit(true);
}

TagLib::String TLStr(const std::optional<std::string> &string) {
    if (!string) return TagLib::String("", TagLib::String::UTF8);
    return TagLib::String(*string, TagLib::String::UTF8);
}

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

void EasyTagHandle::loadFilePath(const std::optional<std::string> &filePath) {
    _filePath = filePath;
    if (!_filePath || _filePath->empty() || !vm::FileExistsAtPath(*_filePath)) return;
    auto attributes = vm::AttributesOfItemAtPath(*_filePath);
    // Only regular files: a folder has a size too, and a pipe would block the open.
    if (!attributes || attributes->size == 0 || !attributes->isRegularFile) return;

    // The file is read and saved over a stream that notices failed writes;
    // FileRef picks the format from the stream's name (the path's extension)
    // first, as it does for a path.
    auto stream = std::make_unique<vm::CheckedFileStream>(_filePath->c_str());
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
    _tlFileRef = std::make_unique<TLFileRef>(ref.release(), std::move(stream));
    readAudioMetadata();
}

void EasyTagHandle::readAudioMetadata() {
    TagLib::FileRef *ref = fileRef();
    if (!_tlFileRef || _tlFileRef->isNull() || !ref) return;
    TagLib::Tag *tag = ref->tag();
    if (!tag) return;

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

    const TagLib::AudioProperties *properties = ref->audioProperties();
    const int length = properties ? properties->lengthInSeconds() : 0;
    if (properties) record->setDuration(length);
    if (length == 0) {
        CFRef<CFDictionaryRef> info = readAudioFilePropertyInfo(_filePath);
        if (auto seconds = approximateDurationFromInfo(info.get())) record->setDuration(*seconds);
    }
    if (properties) {
        record->setBitrate(properties->bitrate());
        record->setSampleRate(properties->sampleRate());
        record->setChannels(properties->channels());
    }
    record->setFileType(TLPublicFun::filePathMediaType(path));
    setAudioMetadata(record); // the media type reads the file type from the record
    record->setMediaType(readMediaTypeTag(ref));
    record->setArtworks(artworksWithFileRef(ref));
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
    std::vector<std::string> paths;
    try {
        TagLib::File *file = fileRef ? fileRef->file() : nullptr;
        if (auto *mpeg = dynamic_cast<TagLib::MPEG::File *>(file)) {
            bool found = false;
            if (auto *id3 = mpeg->ID3v2Tag(false)) found = TLMPEGFileMetadata::extractID3(id3, paths);
            if (!found)
                if (auto *ape = mpeg->APETag(false)) TLAPEFileMetadata::extractAPEFile(ape, paths);
        } else if (auto *mp4 = dynamic_cast<TagLib::MP4::File *>(file)) {
            TLMP4FileMetadata::extractMP4(mp4, paths);
        } else if (auto *apeFile = dynamic_cast<TagLib::APE::File *>(file)) {
            if (auto *ape = apeFile->APETag(false)) TLAPEFileMetadata::extractAPEFile(ape, paths);
        } else if (auto *flac = dynamic_cast<TagLib::FLAC::File *>(file)) {
            if (!TLFLACFileMetadata::extractFLAC(flac, paths))
                if (auto *id3 = flac->ID3v2Tag(false)) TLMPEGFileMetadata::extractID3(id3, paths);
        } else if (auto *asf = dynamic_cast<TagLib::ASF::File *>(file)) {
            TLASFFileMetadata::extractASF(asf, paths);
        } else if (auto *mpc = dynamic_cast<TagLib::MPC::File *>(file)) {
            if (auto *ape = mpc->APETag(false)) TLAPEFileMetadata::extractAPEFile(ape, paths);
        }

        if (paths.empty() && _filePath && !_filePath->empty()) {
            if (auto thumbnail = vm::CreateThumbnail(*_filePath, 512, 512)) {
                if (auto path = TLPublicFun::getTempImagePath())
                    if (TLPublicFun::saveImage(*thumbnail, *path)) paths.push_back(std::move(*path));
            }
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
    const double seconds = CFStringGetDoubleValue(value);
    if (!std::isfinite(seconds) || std::fabs(seconds) >= 2147483647.0) return std::nullopt;
    return static_cast<int>(std::lround(seconds));
}

CFRef<CFDictionaryRef> EasyTagHandle::readAudioFilePropertyInfo(const std::optional<std::string> &path) {
    try {
        if (!path || !vm::FileExistsAtPath(*path)) return {};
        CFRef<CFMutableDictionaryRef> info(CFDictionaryCreateMutable(
            nullptr, 1, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks));
        if (!info) return {};
        if (auto seconds = vm::ApproximateDuration(*path)) {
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
