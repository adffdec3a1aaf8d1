#include "FullTagHandle.h"

#include <cmath>
#include <limits>

#include <unistd.h>

#include "Common/CreateDisplayNameForURL.h"
#include "Common/TLPublicFun.h"
#include "Platform/CalendarDate.h"
#include "Platform/DateDetector.h"
#include "Platform/FileManager.h"
#include "Platform/PlatformLog.h"
#include "Platform/PrivateFile.h"
#include "Platform/SystemVersion.h"
#include "Platform/TaskLauncher.h"
#include "Platform/TemporaryFolder.h"
#include "RireVoradove/CoreMetadata/AttachedPicture.h"
#include "RireVoradove/CoreMetadata/AudioMetadata.h"

namespace {

using String = FullTagHandle::String;

// Largest Spotlight property list we read back.
constexpr size_t kMaxPlistSize = 16u << 20;
// At most this many pictures are embedded by a save (types 3 to 20).
constexpr size_t kMaxSavedPictures = 18;

CFRef<CFStringRef> CF(const std::string &text) {
    return CFRef<CFStringRef>::adopt(vm::CFStringCreateFromUTF8(text));
}

String Object(CFStringRef value) {
    if (!value) return std::nullopt;
    std::string text;
    if (!vm::CFStringToUTF8(value, text)) return std::nullopt;
    return text;
}

int ClampToInt(double value) {
    if (std::isnan(value)) return 0;
    if (value <= double(std::numeric_limits<int>::min())) return std::numeric_limits<int>::min();
    if (value >= double(std::numeric_limits<int>::max())) return std::numeric_limits<int>::max();
    return int(value);
}

// The number's integer value truncated toward zero; 0 for null.
int Int(CFNumberRef number) {
    if (!number) return 0;
    if (CFNumberIsFloatType(number)) {
        double value = 0;
        CFNumberGetValue(number, kCFNumberDoubleType, &value);
        return ClampToInt(std::trunc(value));
    }
    SInt64 value = 0;
    CFNumberGetValue(number, kCFNumberSInt64Type, &value);
    if (value < std::numeric_limits<int>::min()) return std::numeric_limits<int>::min();
    if (value > std::numeric_limits<int>::max()) return std::numeric_limits<int>::max();
    return int(value);
}

// The leading decimal integer of a text; 0 for null or a text without one.
int IntOfText(CFStringRef text) {
    return text ? CFStringGetIntValue(text) : 0;
}

// A property-list value's integer value: numbers truncated, texts by their
// leading integer, anything else 0.
int IntOfValue(CFTypeRef value) {
    if (!value) return 0;
    if (CFGetTypeID(value) == CFNumberGetTypeID()) return Int(static_cast<CFNumberRef>(value));
    if (CFGetTypeID(value) == CFStringGetTypeID()) return IntOfText(static_cast<CFStringRef>(value));
    return 0;
}

CFStringRef StringValue(CFDictionaryRef dict, const char *key) {
    CFTypeRef value = CFDictionaryGetValue(dict, VMCFStringMakeConstant(key));
    return value && CFGetTypeID(value) == CFStringGetTypeID() ? static_cast<CFStringRef>(value) : nullptr;
}

CFArrayRef ArrayValue(CFDictionaryRef dict, const char *key) {
    CFTypeRef value = CFDictionaryGetValue(dict, VMCFStringMakeConstant(key));
    return value && CFGetTypeID(value) == CFArrayGetTypeID() ? static_cast<CFArrayRef>(value) : nullptr;
}

bool IsEmpty(const String &value) {
    return !value || value->empty();
}

bool Contains(const String &text, std::string_view part) {
    return text && text->find(part) != std::string::npos;
}

// The file name without its extension, as text (the path's bytes need not be UTF-8).
std::string TitleFromPath(const std::string &path) {
    return SanitizeUTF8ForDisplay(TLPublicFun::deletingPathExtension(TLPublicFun::lastPathComponent(path)));
}

std::string AsciiLower(std::string text) {
    for (char &c : text)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return text;
}

CFRef<CFNumberRef> Number(int value) {
    SInt32 v = value;
    return CFRef<CFNumberRef>::adopt(CFNumberCreate(nullptr, kCFNumberSInt32Type, &v));
}

} // namespace

FullTagHandle::FullTagHandle(String filePath) : _filePath(std::move(filePath)) {}

FullTagHandle::~FullTagHandle() = default;

std::shared_ptr<FullTagHandle> FullTagHandle::create(String filePath) noexcept {
    try {
        return std::make_shared<FullTagHandle>(std::move(filePath));
    } catch (...) {
        return nullptr;
    }
}

void FullTagHandle::setMediaRef(std::unique_ptr<AudioMetadata> media) {
    _mediaRef = std::move(media);
}

std::shared_ptr<ID3Metadata> FullTagHandle::audioMetadata() noexcept {
    try {
        if (!_audioMetadata) loadFilePath(_filePath);
    } catch (...) {
    }
    return _audioMetadata;
}

bool FullTagHandle::createMediaRef() {
    _mediaRef.reset();
    if (!_filePath || _filePath->empty()) return false;
    // The path's own bytes, which need not be UTF-8.
    CFRef<CFURLRef> url(CFURLCreateFromFileSystemRepresentation(
        nullptr, reinterpret_cast<const UInt8 *>(_filePath->data()), CFIndex(_filePath->size()), false));
    if (!url) return false;
    _mediaRef.reset(AudioMetadata::CreateMetadataForURL(url.get(), nullptr));
    return _mediaRef != nullptr;
}

void FullTagHandle::loadFilePath(const String &filePath) {
    try {
        if (!filePath || !vm::FileExistsAtPath(*filePath)) return;
        if (filePath != _filePath) _filePath = filePath;
        createMediaRef();
        makeupMediaInfo();
        if (!_mediaRef || _useMdls) fillMdlsMediaInfo();
    } catch (...) {
    }
}

void FullTagHandle::makeupMediaInfo() {
    try {
        AudioMetadata *media = _mediaRef.get();
        if (!media || !_filePath) return;
        auto record = std::make_shared<ID3Metadata>();
        ID3Metadata &r = *record;
        const std::string &path = *_filePath;

        r.setChannels(Int(media->GetChannelsPerFrame()));
        r.setBitrate(Int(media->GetBitrate()));
        r.setSampleRate(Int(media->GetSampleRate()));
        r.setDuration(Int(media->GetDuration()));
        String title = Object(media->GetTitle());
        r.setTitle(IsEmpty(title) ? String(TitleFromPath(path)) : title);

        if (auto attributes = vm::AttributesOfItemAtPath(path)) {
            r.setFileSize(attributes->size > uint64_t(std::numeric_limits<int64_t>::max())
                              ? std::numeric_limits<int64_t>::max()
                              : int64_t(attributes->size));
            r.setAddedTime(attributes->creationDate);
            r.setModifiedTime(attributes->modificationDate);
            const double bits = double(r.fileSize()) * 8.0;
            if (r.bitrate() == 0)
                r.setBitrate(r.duration() == 0 ? 128
                                               : ClampToInt(std::round(bits / (r.duration() * 1000.0))));
            if (r.duration() == 0 && r.bitrate() > 0)
                r.setDuration(ClampToInt(bits / (r.bitrate() * 1000.0)));
        }

        r.setAlbum(Object(media->GetAlbumTitle()));
        r.setArtist(Object(media->GetArtist()));
        r.setAlbumArtist(Object(media->GetAlbumArtist()));
        r.setGenre(Object(media->GetGenre()));
        r.setComposer(Object(media->GetComposer()));
        r.setComment(Object(media->GetComment()));
        r.setReleasedDateStr(Object(media->GetReleaseDate()));
        r.setReleasedDate(dateConvert(media->GetReleaseDate()));
        r.setPurchasedDate(dateConvert(media->GetPurchaseDate()));
        CFBooleanRef compilation = media->GetCompilation();
        r.setCompilation(compilation && CFBooleanGetValue(compilation));
        r.setTrackNumber(Int(media->GetTrackNumber()));
        r.setTrackCount(Int(media->GetTrackTotal()));
        r.setDiskNumber(Int(media->GetDiscNumber()));
        r.setDiskCount(Int(media->GetDiscTotal()));
        r.setBmp(Int(media->GetBPM()));
        r.setRating(Int(media->GetRating()));
        r.setLyrics(Object(media->GetLyrics()));
        r.setYear(IntOfText(media->GetYear()));
        r.setIsRC(Object(media->GetISRC()));
        r.setMusicBrainzReleaseID(Object(media->GetMusicBrainzReleaseID()));
        r.setMusicBrainzRecordingID(Object(media->GetMusicBrainzRecordingID()));
        r.setTitleSort(Object(media->GetTitleSortOrder()));
        r.setAlbumSort(Object(media->GetAlbumTitleSortOrder()));
        r.setArtistSort(Object(media->GetArtistSortOrder()));
        r.setAlbumArtistSort(Object(media->GetAlbumArtistSortOrder()));
        r.setComposerSort(Object(media->GetComposerSortOrder()));
        r.setGrouping(Object(media->GetGrouping()));
        r.setLongDescription(Object(media->GetDescription()));
        r.setShortDescription(Object(media->GetShortDescription()));
        r.setCopyright(Object(media->GetCopyright()));
        r.setTvShowTitle(Object(media->GetTVShow()));
        r.setTvshowNetWork(Object(media->GetTVShowNetwork()));
        r.setEpisodeID(Object(media->GetEpisodeID()));
        r.setTvEpisode(Int(media->GetTVEpisode()));
        r.setSeason(Int(media->GetTVSeason()));
        r.setFeedURL(Object(media->GetPodcastURL()));
        r.setPodcastIdentifier(Object(media->GetPodcastIdentifier()));
        r.setIsPodcast(Int(media->GetIsPodcast()));
        r.setIsiTunesU(Int(media->GetIsiTunesU()));
        r.setITunesAccount(Object(media->GetiTunesAccount()));
        r.setITunesAccountType(Int(media->GetiTunesAccountType()));
        r.setITunesCountry(Int(media->GetiTunesCountry()));
        r.setMediaKind(Object(media->GetKind()));
        r.setHdVideo(Int(media->GetHdVideo()));
        r.setActors(media->GetActors());
        r.setDirectors(media->GetDirectors());
        r.setCodirectors(media->GetCodirectors());
        r.setProducers(media->GetProducers());
        r.setScreenwriters(media->GetScreenwriters());
        r.setStudio(Object(media->GetStudio()));
        r.setPiracyWarning(Object(media->GetCopyWarning()));
        r.setContentRating(Object(media->GetContentRating()));
        r.setFileType(TLPublicFun::filePathMediaType(path));
        _audioMetadata = record; // tagMediaType reads the fileType just set
        r.setMediaType(tagMediaType(media));
        CFBooleanRef crypt = media->GetIsCrypt();
        r.setIsDataCrypt(crypt && CFBooleanGetValue(crypt));
        r.setArtworks(artworks());
    } catch (...) {
    }
}

std::vector<std::string> FullTagHandle::artworks() const {
    std::vector<std::string> paths;
    try {
        if (!_mediaRef) return paths;
        paths.reserve(10);
        const std::string folder = vm::TemporaryDirectory();
        for (AttachedPicture *picture : _mediaRef->GetAttachedPictures()) {
            CFDataRef data = picture ? picture->GetData() : nullptr;
            if (!data) continue;
            const uint8_t *bytes = CFDataGetBytePtr(data);
            const size_t size = size_t(CFDataGetLength(data));
            if (!vm::image::ProbeImage(bytes, size)) continue;
            // The bytes go out unchanged, whatever the picture's format.
            const std::string path = folder + genUUIDString() + ".jpg";
            if (vm::WritePrivateFile(path, bytes, size)) paths.push_back(path);
        }
    } catch (...) {
    }
    return paths;
}

int64_t FullTagHandle::tagMediaType(const AudioMetadata *media) const {
    if (!media) return BaseMetadataMediaTypeOther;
    const int kind = Int(media->GetMediaType());
    if (kind >= 1 && kind <= 29) return kind;
    const String genre = Object(media->GetGenre());
    const String url = Object(media->GetPodcastURL());
    const bool hasURL = !IsEmpty(url);
    if (Int(media->GetIsPodcast()) > 0) return BaseMetadataMediaTypePodcast;
    if (genre == "Podcast" && hasURL) return BaseMetadataMediaTypePodcast;
    if (Int(media->GetIsiTunesU()) > 0) return BaseMetadataMediaTypeiTunesU;
    if (genre == "iTunes\u00A0U" && hasURL) return BaseMetadataMediaTypeiTunesU;
    const uint64_t fileType = _audioMetadata ? _audioMetadata->fileType() : 0;
    if (fileType == BaseMetadataFileTypeAudio) return BaseMetadataMediaTypeAudio;
    if (fileType == BaseMetadataFileTypeVideo) return BaseMetadataMediaTypeVideo;
    return BaseMetadataMediaTypeOther;
}

uint64_t FullTagHandle::tagFileType() const {
    return _filePath ? tagFileType(*_filePath) : 0;
}

uint64_t FullTagHandle::tagFileType(const std::string &path) {
    static const char *const kAudio[] = {"mp3", "wav", "aac", "aif", "m4r", "aiff", "m4a", "m4b", "m4p"};
    static const char *const kVideo[] = {"mov", "mp4", "m4v", "3gp", "3gp2", "mpeg", "avi"};
    static const char *const kImage[] = {"jpg", "jpeg", "png", "bmp", "tif",  "tiff", "gif",
                                         "psd", "eps",  "pcx", "tga", "exif", "fpx",  "svg",
                                         "cdr", "pcd",  "dxf", "ufo", "ai",   "raw",  "pict"};
    const std::string extension = AsciiLower(TLPublicFun::pathExtension(path));
    if (extension.empty()) return BaseMetadataFileTypeOther;
    for (const char *entry : kAudio)
        if (extension == entry) return BaseMetadataFileTypeAudio;
    for (const char *entry : kVideo)
        if (extension == entry) return BaseMetadataFileTypeVideo;
    for (const char *entry : kImage)
        if (extension == entry) return BaseMetadataFileTypeImage;
    return BaseMetadataFileTypeOther;
}

bool FullTagHandle::isLionOrLater(int major, int minor) {
    return major > 10 || (major == 10 && minor >= 7);
}

bool FullTagHandle::isOSOfLionLater() {
    SInt32 major = 0, minor = 0;
    if (Gestalt(gestaltSystemVersionMajor, &major) != noErr) NSLog(CFSTR("MacMajorVersion Error"));
    if (Gestalt(gestaltSystemVersionMinor, &minor) != noErr) NSLog(CFSTR("MacMinorVersion Error"));
    // Elsewhere the date detector is the platform layer's own and always there.
    if (!vm::RunningOnMacOS()) return true;
    return isLionOrLater(major, minor);
}

FullTagHandle::Date FullTagHandle::dateConvert(CFStringRef text) {
    if (!text) return std::nullopt;
    std::string utf8;
    if (vm::CFStringToUTF8(text, utf8))
        if (auto date = vm::DateWithCalendarFormat(utf8, "%Y-%m-%dT%H:%M:%SZ")) return date;
    return dateValue(text);
}

FullTagHandle::Date FullTagHandle::dateValue(CFStringRef text) {
    if (!text || !isOSOfLionLater()) return std::nullopt;
    std::string utf8;
    if (!vm::CFStringToUTF8(text, utf8)) return std::nullopt;
    Date kept;
    for (const vm::DetectedDate &match : vm::DetectDates(utf8))
        kept = match.date;
    return kept;
}

std::string FullTagHandle::genUUIDString() {
    CFRef<CFUUIDRef> uuid(CFUUIDCreate(nullptr));
    if (!uuid) return {};
    CFRef<CFStringRef> text(CFUUIDCreateString(nullptr, uuid.get()));
    return vm::CFStringToStdString(text.get());
}

// ---- Spotlight ----------------------------------------------------------------------

CFRef<CFDictionaryRef> FullTagHandle::loadMdlsInfo() const {
    try {
        if (!_filePath || _filePath->empty()) return {};
        const std::string uuid = genUUIDString();
        if (uuid.empty()) return {};
        // Made here, new and private, so that the tool writes into a file of ours.
        const std::string mdlsPlistPath = vm::TemporaryDirectory() + uuid;
        if (!vm::CreatePrivateFile(mdlsPlistPath)) return {};
        vm::TaskLimits limits;
        limits.timeout = vm::SpotlightToolTimeout();
        limits.outputFile = mdlsPlistPath;
        limits.maxOutputSize = kMaxPlistSize;
        const vm::TaskResult task = vm::LaunchTaskAndWait(
            vm::SpotlightToolPath(), {vm::FileArgument(*_filePath), "-plist", mdlsPlistPath}, limits);
        if (!task.launched || task.timedOut || task.outputTooLarge) {
            // No tool ran, or it was stopped: no answer, and no output file left behind.
            ::unlink(mdlsPlistPath.c_str());
            return {};
        }
        auto bytes = vm::ReadPrivateFile(mdlsPlistPath, kMaxPlistSize);
        if (!bytes || bytes->empty()) return {};
        CFRef<CFDataRef> data(CFDataCreate(nullptr, bytes->data(), CFIndex(bytes->size())));
        if (!data) return {};
        CFRef<CFTypeRef> plist(
            CFPropertyListCreateWithData(nullptr, data.get(), kCFPropertyListImmutable, nullptr, nullptr));
        if (!plist || CFGetTypeID(plist.get()) != CFDictionaryGetTypeID()) return {};
        return CFRef<CFDictionaryRef>::adopt(static_cast<CFDictionaryRef>(plist.release()));
    } catch (...) {
        return {};
    }
}

void FullTagHandle::fillMdlsMediaInfo() {
    try {
        if (!_audioMetadata) _audioMetadata = std::make_shared<ID3Metadata>();
        ID3Metadata &r = *_audioMetadata;
        const std::string path = _filePath.value_or(std::string());
        if (IsEmpty(r.title())) r.setTitle(TitleFromPath(path));

        CFRef<CFDictionaryRef> info = loadMdlsInfo();
        if (!info || CFDictionaryGetCount(info.get()) == 0) {
            r.setFileType(tagFileType());
            return;
        }
        CFDictionaryRef dict = info.get();
        auto text = [&](const char *key) { return Object(StringValue(dict, key)).value_or(std::string()); };
        auto present = [&](const char *key) {
            return CFDictionaryGetValue(dict, VMCFStringMakeConstant(key)) != nullptr;
        };
        auto integer = [&](const char *key) {
            return IntOfValue(CFDictionaryGetValue(dict, VMCFStringMakeConstant(key)));
        };

        if (IsEmpty(r.album())) r.setAlbum(text("kMDItemAlbum"));
        if (IsEmpty(r.artist())) {
            CFArrayRef authors = ArrayValue(dict, "kMDItemAuthors");
            const CFIndex count = authors ? CFArrayGetCount(authors) : 0;
            if (count > 0) {
                CFTypeRef last = CFArrayGetValueAtIndex(authors, count - 1);
                if (last && CFGetTypeID(last) == CFStringGetTypeID())
                    if (String name = Object(static_cast<CFStringRef>(last))) r.setArtist(name);
            }
        }
        if (IsEmpty(r.comment())) r.setComment(text("kMDItemComment"));
        if (IsEmpty(r.genre())) {
            String genre = text("kMDItemMusicalGenre");
            r.setGenre(Contains(genre, "iTunes") ? String("iTunes U") : genre);
        }
        if (IsEmpty(r.copyright())) r.setCopyright(text("kMDItemCopyright"));
        if (IsEmpty(r.composer())) r.setComposer(text("kMDItemComposer"));
        if (r.year() == 0)
            r.setYear(present("kMDItemRecordingYear") ? integer("kMDItemRecordingYear") : 2014);
        if (r.trackNumber() == 0)
            r.setTrackNumber(present("kMDItemAudioTrackNumber") ? integer("kMDItemAudioTrackNumber") : 1);
        if (r.duration() == 0) {
            const int seconds = integer("kMDItemDurationSeconds");
            r.setDuration(seconds > 0 ? seconds : 1);
        }
        if (r.bitrate() == 0) {
            const int bitrate = present("kMDItemAudioBitRate") ? integer("kMDItemAudioBitRate")
                                                               : integer("kMDItemTotalBitRate");
            r.setBitrate(bitrate != 0 ? bitrate : 128000);
        }
        if (r.sampleRate() == 0) {
            const int rate = integer("kMDItemAudioSampleRate");
            r.setSampleRate(rate > 0 ? rate : 44100);
        }
        if (r.channels() == 0) {
            const int channels = integer("kMDItemAudioChannelCount");
            r.setChannels(channels > 0 ? channels : 2);
        }
        if (r.fileType() == 0) {
            if (CFArrayRef types = ArrayValue(dict, "kMDItemMediaTypes")) {
                for (CFIndex i = 0, n = CFArrayGetCount(types); i < n; ++i) {
                    CFTypeRef entry = CFArrayGetValueAtIndex(types, i);
                    if (!entry || CFGetTypeID(entry) != CFStringGetTypeID()) continue;
                    const String type = Object(static_cast<CFStringRef>(entry));
                    if (type == "Video") {
                        r.setFileType(BaseMetadataFileTypeVideo);
                        break;
                    }
                    if (type == "Sound") r.setFileType(BaseMetadataFileTypeAudio);
                }
            }
            if (r.fileType() == 0) r.setFileType(tagFileType());
        }
    } catch (...) {
    }
}

// ---- Saving -------------------------------------------------------------------------

bool FullTagHandle::isSupportedFile() const noexcept {
    return _mediaRef && _audioMetadata;
}

void FullTagHandle::replacePictures(const BaseMetadata::Paths &artworks) {
    const size_t n = artworks ? artworks->size() : 0;
    if (n == 0) return;
    _mediaRef->RemoveAllAttachedPictures();
    for (size_t i = 0; i < n; ++i) {
        auto bytes = vm::image::ReadFile((*artworks)[i]);
        if (!bytes) continue; // the place is used up all the same
        if (i >= kMaxSavedPictures) break;
        CFRef<CFDataRef> data(CFDataCreate(nullptr, bytes->data(), CFIndex(bytes->size())));
        if (!data) continue;
        auto picture = std::make_unique<AttachedPicture>(nullptr, AttachedPicture::kOther, nullptr);
        picture->SetType(AttachedPicture::Type(AttachedPicture::kFrontCover + int(i)));
        picture->SetData(data.get());
        _mediaRef->AttachPicture(picture.release());
    }
}

bool FullTagHandle::saveID3() noexcept {
    try {
        if (!_mediaRef) {
            TLPublicFun::setErrno(TLErrnoNoMediaRef);
            return false;
        }
        if (!_audioMetadata) {
            TLPublicFun::setErrno(TLErrnoNoMetadata);
            return false;
        }
        AudioMetadata &m = *_mediaRef;
        const ID3Metadata &r = *_audioMetadata;
        using StringSetter = void (AudioMetadata::*)(CFStringRef);
        using NumberSetter = void (AudioMetadata::*)(CFNumberRef);
        using ArraySetter = void (AudioMetadata::*)(CFArrayRef);
        // A text that is not valid UTF-8 is left out rather than taken for a removal.
        auto whenSet = [&](StringSetter setter, const String &value) {
            if (!value) return;
            if (auto text = CF(*value)) (m.*setter)(text.get());
        };
        auto whenNotEmpty = [&](StringSetter setter, const String &value) {
            if (!IsEmpty(value)) whenSet(setter, value);
        };
        auto number = [&](NumberSetter setter, int value) {
            if (auto n = Number(value)) (m.*setter)(n.get());
        };
        auto people = [&](ArraySetter setter, CFArrayRef list) {
            if (list && CFArrayGetCount(list) > 0) (m.*setter)(list);
        };

        whenSet(&AudioMetadata::SetTitle, r.title());
        whenSet(&AudioMetadata::SetAlbumTitle, r.album());
        whenSet(&AudioMetadata::SetArtist, r.artist());
        whenSet(&AudioMetadata::SetAlbumArtist, r.albumArtist());
        whenSet(&AudioMetadata::SetGenre, r.genre());
        whenSet(&AudioMetadata::SetComposer, r.composer());
        // The text when the host changed it, else the date when the host changed
        // that: a record saved as it was read leaves the file's text alone.
        CFStringRef currentDate = m.GetReleaseDate();
        if (r.releasedDateStr() && r.releasedDateStr() != Object(currentDate))
            whenSet(&AudioMetadata::SetReleaseDate, r.releasedDateStr());
        else if (r.releasedDate() && r.releasedDate() != dateConvert(currentDate))
            whenSet(&AudioMetadata::SetReleaseDate, vm::DateDescription(*r.releasedDate()));
        if (r.purchasedDate() && r.purchasedDate() != dateConvert(m.GetPurchaseDate()))
            whenSet(&AudioMetadata::SetPurchaseDate, vm::DateDescription(*r.purchasedDate()));
        if (r.compilation()) m.SetCompilation(kCFBooleanTrue);
        if (r.mediaType() >= 0)
            number(&AudioMetadata::SetMediaType, r.mediaType() > std::numeric_limits<int>::max()
                                                     ? std::numeric_limits<int>::max()
                                                     : int(r.mediaType()));
        number(&AudioMetadata::SetTrackNumber, r.trackNumber());
        number(&AudioMetadata::SetTrackTotal, r.trackCount());
        number(&AudioMetadata::SetDiscNumber, r.diskNumber());
        number(&AudioMetadata::SetDiscTotal, r.diskCount());
        number(&AudioMetadata::SetBPM, r.bmp());
        number(&AudioMetadata::SetRating, r.rating());
        // A year the record did not change keeps the file's text ("2021-05-01" stays whole).
        if (!m.GetYear() || r.year() != IntOfText(m.GetYear()))
            whenSet(&AudioMetadata::SetYear, std::to_string(r.year()));
        whenSet(&AudioMetadata::SetLyrics, r.lyrics());
        whenSet(&AudioMetadata::SetISRC, r.isRC());
        whenSet(&AudioMetadata::SetMusicBrainzRecordingID, r.musicBrainzRecordingID());
        whenSet(&AudioMetadata::SetMusicBrainzReleaseID, r.musicBrainzReleaseID());
        whenSet(&AudioMetadata::SetComment, r.comment());
        whenSet(&AudioMetadata::SetTitleSortOrder, r.titleSort());
        whenSet(&AudioMetadata::SetAlbumTitleSortOrder, r.albumSort());
        whenSet(&AudioMetadata::SetArtistSortOrder, r.artistSort());
        whenSet(&AudioMetadata::SetAlbumArtistSortOrder, r.albumArtistSort());
        whenSet(&AudioMetadata::SetComposerSortOrder, r.composerSort());
        whenSet(&AudioMetadata::SetGrouping, r.grouping());
        whenSet(&AudioMetadata::SetShortDescription, r.shortDescription());
        whenSet(&AudioMetadata::SetDescription, r.longDescription());
        whenSet(&AudioMetadata::SetCopyright, r.copyright());
        whenSet(&AudioMetadata::SetTVShow, r.tvShowTitle());
        whenSet(&AudioMetadata::SetTVShowNetwork, r.tvshowNetWork());
        whenSet(&AudioMetadata::SetEpisodeID, r.episodeID());
        number(&AudioMetadata::SetTVEpisode, r.tvEpisode());
        number(&AudioMetadata::SetTVSeason, r.season());
        number(&AudioMetadata::SetIsPodcast, r.isPodcast());
        number(&AudioMetadata::SetIsiTunesU, r.isiTunesU());
        whenSet(&AudioMetadata::SetPodcastURL, r.feedURL());
        whenSet(&AudioMetadata::SetPodcastIdentifier, r.podcastIdentifier());
        number(&AudioMetadata::SetHdVideo, r.hdVideo());
        people(&AudioMetadata::SetActors, r.actors());
        people(&AudioMetadata::SetDirectors, r.directors());
        people(&AudioMetadata::SetCodirectors, r.codirectors());
        people(&AudioMetadata::SetProducers, r.producers());
        people(&AudioMetadata::SetScreenwriters, r.screenwriters());
        whenNotEmpty(&AudioMetadata::SetStudio, r.studio());
        whenNotEmpty(&AudioMetadata::SetCopyWarning, r.piracyWarning());
        whenNotEmpty(&AudioMetadata::SetContentRating, r.contentRating());

        if (r.artworkChange()) replacePictures(r.artworks());

        if (!m.WriteMetadata(nullptr)) {
            TLPublicFun::setErrno(TLErrnoWriteFailed);
            return false;
        }
        return true;
    } catch (...) {
        TLPublicFun::setErrno(TLErrnoWriteFailed);
        return false;
    }
}

bool FullTagHandle::saveLyrics(const String &lyrics) noexcept {
    try {
        if (IsEmpty(lyrics)) return false;
        if (!_mediaRef && !createMediaRef()) return false;
        CFStringRef current = _mediaRef->GetLyrics();
        if (current && CFStringGetLength(current) > 10) return false;
        auto text = CF(*lyrics);
        if (!text) return false;
        _mediaRef->SetLyrics(text.get());
        return _mediaRef->WriteMetadata(nullptr);
    } catch (...) {
        return false;
    }
}

namespace {

bool SaveImage(const vm::image::Bitmap *image, const String &path, NSBitmapImageFileType type) noexcept {
    try {
        if (!image || !path) return false;
        if (path->empty()) {
            NSLog(CFSTR("CGImageDestinationCreateWithURL failed"));
            return false;
        }
        auto bytes = type == NSBitmapImageFileTypePNG ? vm::image::EncodePNG(*image)
                                                      : vm::image::EncodeJPEG(*image, 0.8);
        return bytes && vm::image::WriteFile(*path, *bytes);
    } catch (...) {
        return false;
    }
}

} // namespace

bool FullTagHandle::savePngImage(const vm::image::Bitmap *image, const String &path) noexcept {
    return SaveImage(image, path, NSBitmapImageFileTypePNG);
}

bool FullTagHandle::saveJpgImage(const vm::image::Bitmap *image, const String &path) noexcept {
    return SaveImage(image, path, NSBitmapImageFileTypeJPEG);
}
