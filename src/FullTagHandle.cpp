/*
 * Loads the tags of one media file into an ID3Metadata record and writes the host's edits to that
 * record back into the file. A load opens the engine object, builds the record from it, fills gaps
 * from Spotlight where needed, and then keeps a copy of the record as a snapshot. saveID3 compares
 * record and snapshot, so the load has to come first; saveLyrics works on the engine object alone
 * and can open it itself. The public entry points marked noexcept turn exceptions into a null or
 * false result, and a failed write also sets an errno.
 */
#include "FullTagHandle.h"

#include <cmath>
#include <functional>
#include <limits>

#include <unistd.h>

#include "Common/CFErrorUtilities.h"
#include "Common/CreateDisplayNameForURL.h"
#include "Common/Logger.h"
#include "Common/TLPublicFun.h"
#include "Platform/System/CalendarDate.h"
#include "Platform/System/DateDetector.h"
#include "Platform/System/FileManager.h"
#include "Platform/System/PlatformLog.h"
#include "Platform/System/PrivateFile.h"
#include "Platform/System/SystemVersion.h"
#include "Platform/System/TaskLauncher.h"
#include "Platform/System/TemporaryFolder.h"
#include "RireVoradove/CoreMetadata/AttachedPicture.h"
#include "RireVoradove/CoreMetadata/AudioMetadata.h"

namespace {

using String = FullTagHandle::String;

// Largest Spotlight property list we read back.
constexpr size_t kMaxPlistSize = 16u << 20;
// At most this many pictures are embedded by a save (types 3 to 20).
constexpr size_t kMaxSavedPictures = 18;

// The created string is adopted, so the CFRef releases it. The result is null when the bytes are
// not valid UTF-8, which callers must test before they pass it to a setter, because a null there
// means removal.
CFRef<CFStringRef> CF(const std::string &text) {
    return CFRef<CFStringRef>::adopt(vm::CFStringCreateFromUTF8(text));
}

// A missing string and one that cannot be converted both give nullopt, while an empty string stays
// an empty text. The save relies on that difference when it compares optional values.
String Object(CFStringRef value) {
    if (!value) return std::nullopt;
    std::string text;
    if (!vm::CFStringToUTF8(value, text)) return std::nullopt;
    return text;
}

// Converting a double outside the int range is undefined behaviour, so the limits are tested
// before the cast. For example 3e9 gives 2147483647, and NaN gives 0.
int ClampToInt(double value) {
    if (std::isnan(value)) return 0;
    if (value <= double(std::numeric_limits<int>::min())) return std::numeric_limits<int>::min();
    if (value >= double(std::numeric_limits<int>::max())) return std::numeric_limits<int>::max();
    return int(value);
}

// The number's integer value truncated toward zero; 0 for null.
int Int(CFNumberRef number) {
    if (!number) return 0;
    // Floating numbers take their own path because they may hold fractions or magnitudes that an
    // integer read could not deliver: 243.9 becomes 243 and -1.5 becomes -1.
    if (CFNumberIsFloatType(number)) {
        double value = 0;
        CFNumberGetValue(number, kCFNumberDoubleType, &value);
        return ClampToInt(std::trunc(value));
    }
    // The integer is read at 64 bits and then clamped, so 4294967296 becomes 2147483647 instead of
    // wrapping to 0.
    SInt64 value = 0;
    CFNumberGetValue(number, kCFNumberSInt64Type, &value);
    if (value < std::numeric_limits<int>::min()) return std::numeric_limits<int>::min();
    if (value > std::numeric_limits<int>::max()) return std::numeric_limits<int>::max();
    return int(value);
}

// The leading decimal integer of a text; 0 for null or a text without one.
int IntOfText(CFStringRef text) {
    // CFStringGetIntValue stops at the first character that is not part of the number, so
    // "2021-05-01" gives 2021 and "3/12" gives 3.
    return text ? CFStringGetIntValue(text) : 0;
}

// A property-list value's integer value: numbers truncated, texts by their
// leading integer, anything else 0.
int IntOfValue(CFTypeRef value) {
    if (!value) return 0;
    // The type ID has to be tested before the cast, since a property list can hold any of its
    // types under a key.
    if (CFGetTypeID(value) == CFNumberGetTypeID()) return Int(static_cast<CFNumberRef>(value));
    if (CFGetTypeID(value) == CFStringGetTypeID()) return IntOfText(static_cast<CFStringRef>(value));
    return 0;
}

// Returns a borrowed pointer that lives no longer than the dictionary. A value of another type
// counts as missing, so callers can use the result as a string without a further test.
CFStringRef StringValue(CFDictionaryRef dict, const char *key) {
    CFTypeRef value = CFDictionaryGetValue(dict, VMCFStringMakeConstant(key));
    return value && CFGetTypeID(value) == CFStringGetTypeID() ? static_cast<CFStringRef>(value) : nullptr;
}

// The array is borrowed from the dictionary as well, and its type is verified but not that of its
// elements; callers check each element before they cast it.
CFArrayRef ArrayValue(CFDictionaryRef dict, const char *key) {
    CFTypeRef value = CFDictionaryGetValue(dict, VMCFStringMakeConstant(key));
    return value && CFGetTypeID(value) == CFArrayGetTypeID() ? static_cast<CFArrayRef>(value) : nullptr;
}

// Treats a missing text and an empty one alike. Code that must tell a removed tag from an empty
// one compares the optional values directly instead.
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

// Changes the letters A to Z and nothing else, whatever the locale, so the bytes of a multi-byte
// UTF-8 character pass through untouched.
std::string AsciiLower(std::string text) {
    for (char &c : text)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return text;
}

CFRef<CFNumberRef> Number(int value) {
    // CFNumberCreate copies the value behind the pointer, so a local variable is enough here.
    SInt32 v = value;
    return CFRef<CFNumberRef>::adopt(CFNumberCreate(nullptr, kCFNumberSInt32Type, &v));
}

} // namespace

// Stores the path without touching the file; the first call of audioMetadata or loadFilePath does
// the reading.
FullTagHandle::FullTagHandle(String filePath) : _filePath(std::move(filePath)) {}

FullTagHandle::~FullTagHandle() = default;

// An exception while the handle is built, such as a failed allocation, comes back as a null
// pointer, so callers have to test the result.
std::shared_ptr<FullTagHandle> FullTagHandle::create(String filePath) noexcept {
    try {
        return std::make_shared<FullTagHandle>(std::move(filePath));
    } catch (...) {
        return nullptr;
    }
}

// Takes ownership and destroys the engine object held before. The record and its snapshot stay as
// they are, so a later saveID3 applies their differences to the new object.
void FullTagHandle::setMediaRef(std::unique_ptr<AudioMetadata> media) {
    _mediaRef = std::move(media);
}

// Loads on first use and hands out the same shared record afterwards. The host edits that very
// object, and saveID3 reads it. A load that produced no record is tried again at the next call.
std::shared_ptr<ID3Metadata> FullTagHandle::audioMetadata() noexcept {
    try {
        if (!_audioMetadata) loadFilePath(_filePath);
    } catch (...) {
    }
    return _audioMetadata;
}

bool FullTagHandle::createMediaRef() {
    // The old engine object goes first, so that a failure further down leaves null and not an
    // object that belongs to an earlier path.
    _mediaRef.reset();
    if (!_filePath || _filePath->empty()) return false;
    // The path's own bytes, which need not be UTF-8.
    CFRef<CFURLRef> url(CFURLCreateFromFileSystemRepresentation(
        nullptr, reinterpret_cast<const UInt8 *>(_filePath->data()), CFIndex(_filePath->size()), false));
    if (!url) return false;
    // The factory returns a raw pointer that this handle then owns; null means that no engine
    // class could open the file.
    _mediaRef.reset(AudioMetadata::CreateMetadataForURL(url.get(), nullptr));
    return _mediaRef != nullptr;
}

// Reads a file and makes its path the current one. A null path or a missing file returns before
// anything changes, so the earlier record and engine object stay in place. Errors are not
// reported; the caller sees them as a missing record or engine object.
void FullTagHandle::loadFilePath(const String &filePath) {
    try {
        if (!filePath || !vm::FileExistsAtPath(*filePath)) return;
        if (filePath != _filePath) _filePath = filePath;
        // The engine object has to exist before makeupMediaInfo reads it. When it cannot be
        // created, makeupMediaInfo returns at once and the Spotlight step below supplies what it
        // can.
        createMediaRef();
        makeupMediaInfo();
        if (!_mediaRef || _useMdls) fillMdlsMediaInfo();
        // What the file held, for the saves to compare the record with.
        if (_audioMetadata) _savedRecord = std::make_shared<const ID3Metadata>(*_audioMetadata);
    } catch (...) {
    }
}

// Fills a new record from the engine object instead of changing the current one, so a record
// handed out earlier keeps its values after a reload. The new record is published near the end,
// just before the media type is worked out.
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
        // An untitled file shows its name without the extension, so the host has a title to
        // display.
        r.setTitle(IsEmpty(title) ? String(TitleFromPath(path)) : title);

        if (auto attributes = vm::AttributesOfItemAtPath(path)) {
            // The size is unsigned in the attributes but signed in the record, hence the clamp
            // before the cast.
            r.setFileSize(attributes->size > uint64_t(std::numeric_limits<int64_t>::max())
                              ? std::numeric_limits<int64_t>::max()
                              : int64_t(attributes->size));
            r.setAddedTime(attributes->creationDate);
            r.setModifiedTime(attributes->modificationDate);
            const double bits = double(r.fileSize()) * 8.0;
            // The missing rate is estimated in kilobits per second from file size and duration. A
            // file of 5,000,000 bytes holds 40,000,000 bits; over 200 seconds that is 40,000,000 /
            // 200,000 = 200. Without a duration there is nothing to divide by, so 128 is used.
            if (r.bitrate() == 0)
                r.setBitrate(r.duration() == 0 ? 128
                                               : ClampToInt(std::round(bits / (r.duration() * 1000.0))));
            // Runs after the bitrate estimate because it needs that result. If both were missing,
            // 5,000,000 bytes at the assumed 128 give 40,000,000 / 128,000 = 312.5, stored as 312
            // seconds.
            if (r.duration() == 0 && r.bitrate() > 0)
                r.setDuration(ClampToInt(bits / (r.bitrate() * 1000.0)));
        }

        r.setAlbum(Object(media->GetAlbumTitle()));
        r.setArtist(Object(media->GetArtist()));
        r.setAlbumArtist(Object(media->GetAlbumArtist()));
        r.setGenre(Object(media->GetGenre()));
        r.setComposer(Object(media->GetComposer()));
        r.setComment(Object(media->GetComment()));
        // The release date is kept twice, as the file's own text and as a parsed date. The save
        // looks at both to find out which one the host changed.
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
        // The record holds a number while the tag is a text that may be a whole date, so the
        // leading digits are taken; a missing or non-numeric year becomes 0.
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
        // The record holds paths and not image data: this call exports the attached pictures to
        // temporary files and stores their names.
        r.setArtworks(artworks());
    } catch (...) {
    }
}

// Writes the attached pictures to newly named temporary files and returns their paths. Pictures
// without data, with bytes that do not probe as an image, or that cannot be written are skipped,
// so a position in the result need not match the position in the file. An exception ends the
// export but keeps the paths gathered so far.
std::vector<std::string> FullTagHandle::artworks() const {
    std::vector<std::string> paths;
    try {
        if (!_mediaRef) return paths;
        paths.reserve(10);
        // The file name is appended directly to this text, so the folder has to end in a slash for
        // the pictures to land inside it.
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

// Decides by the most explicit evidence first: a stored kind, then the podcast signs, then the
// iTunes U signs, and last the file type. A file flagged as both podcast and iTunes U therefore
// counts as a podcast.
int64_t FullTagHandle::tagMediaType(const AudioMetadata *media) const {
    if (!media) return BaseMetadataMediaTypeOther;
    const int kind = Int(media->GetMediaType());
    // A missing kind reads as 0 and falls through to the guesses below, as does a number outside 1
    // to 29.
    if (kind >= 1 && kind <= 29) return kind;
    const String genre = Object(media->GetGenre());
    const String url = Object(media->GetPodcastURL());
    const bool hasURL = !IsEmpty(url);
    if (Int(media->GetIsPodcast()) > 0) return BaseMetadataMediaTypePodcast;
    // The genre alone is not enough; it counts as a podcast sign only together with a feed URL.
    if (genre == "Podcast" && hasURL) return BaseMetadataMediaTypePodcast;
    if (Int(media->GetIsiTunesU()) > 0) return BaseMetadataMediaTypeiTunesU;
    // The text compared here contains a no-break space, so a genre written with an ordinary space
    // does not match.
    if (genre == "iTunes\u00A0U" && hasURL) return BaseMetadataMediaTypeiTunesU;
    // Depends on makeupMediaInfo having set the file type and published the record before calling.
    // Without a record the type is 0.
    const uint64_t fileType = _audioMetadata ? _audioMetadata->fileType() : 0;
    if (fileType == BaseMetadataFileTypeAudio) return BaseMetadataMediaTypeAudio;
    if (fileType == BaseMetadataFileTypeVideo) return BaseMetadataMediaTypeVideo;
    return BaseMetadataMediaTypeOther;
}

uint64_t FullTagHandle::tagFileType() const {
    return _filePath ? tagFileType(*_filePath) : 0;
}

// Judges by the extension alone and never opens the file. The comparison ignores ASCII case, so
// "Song.MP3" is audio, while a missing or unlisted extension gives the Other type.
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

// From major version 11 on the minor number no longer matters: 10.6 is false, 10.7 is true and
// 11.0 is true.
bool FullTagHandle::isLionOrLater(int major, int minor) {
    return major > 10 || (major == 10 && minor >= 7);
}

bool FullTagHandle::isOSOfLionLater() {
    // The zeros matter when a query fails: a major version left at 0 compares as older than 10.7,
    // so the answer on macOS is then false.
    SInt32 major = 0, minor = 0;
    if (Gestalt(gestaltSystemVersionMajor, &major) != noErr) NSLog(CFSTR("MacMajorVersion Error"));
    if (Gestalt(gestaltSystemVersionMinor, &minor) != noErr) NSLog(CFSTR("MacMinorVersion Error"));
    // Elsewhere the date detector is the platform layer's own and always there.
    if (!vm::RunningOnMacOS()) return true;
    return isLionOrLater(major, minor);
}

// Tries the exact UTC form first, such as "2014-05-03T10:20:30Z", and leaves other spellings to
// the date detector. The save uses it too, to compare a record's date with the text in the file.
FullTagHandle::Date FullTagHandle::dateConvert(CFStringRef text) {
    if (!text) return std::nullopt;
    std::string utf8;
    if (vm::CFStringToUTF8(text, utf8))
        if (auto date = vm::DateWithCalendarFormat(utf8, "%Y-%m-%dT%H:%M:%SZ")) return date;
    return dateValue(text);
}

// Finds dates in free text and returns the last one, or nullopt when there is none or the system
// has no date detector.
FullTagHandle::Date FullTagHandle::dateValue(CFStringRef text) {
    if (!text || !isOSOfLionLater()) return std::nullopt;
    std::string utf8;
    if (!vm::CFStringToUTF8(text, utf8)) return std::nullopt;
    Date kept;
    // Each match overwrites the one before, so a text with two dates yields the second.
    for (const vm::DetectedDate &match : vm::DetectDates(utf8))
        kept = match.date;
    return kept;
}

// Returns an empty text when no UUID can be created. loadMdlsInfo tests for that, since its output
// file would otherwise have no name of its own.
std::string FullTagHandle::genUUIDString() {
    CFRef<CFUUIDRef> uuid(CFUUIDCreate(nullptr));
    if (!uuid) return {};
    CFRef<CFStringRef> text(CFUUIDCreateString(nullptr, uuid.get()));
    return vm::CFStringToStdString(text.get());
}

// ---- Spotlight ----------------------------------------------------------------------

CFRef<CFDictionaryRef> FullTagHandle::loadMdlsInfo() const {
    // Has the Spotlight tool write its attributes to a temporary property list and parses that
    // file. The calling thread waits until the tool ends or its time limit is reached. Failures of
    // any step give an empty reference, which fillMdlsMediaInfo handles like a file Spotlight
    // knows nothing about.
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
        // The same limit applies to what the tool may write and to what is read back below.
        limits.maxOutputSize = kMaxPlistSize;
        const vm::TaskResult task = vm::LaunchTaskAndWait(
            vm::SpotlightToolPath(), {vm::FileArgument(*_filePath), "-plist", mdlsPlistPath}, limits);
        if (!task.launched || task.timedOut || task.outputTooLarge) {
            // No tool ran, or it was stopped: no answer, and no output file left behind.
            ::unlink(mdlsPlistPath.c_str());
            return {};
        }
        auto bytes = vm::ReadPrivateFile(mdlsPlistPath, kMaxPlistSize);
        // A tool that ran but wrote nothing counts as no answer, so the parser is not given an
        // empty buffer.
        if (!bytes || bytes->empty()) return {};
        CFRef<CFDataRef> data(CFDataCreate(nullptr, bytes->data(), CFIndex(bytes->size())));
        if (!data) return {};
        CFRef<CFTypeRef> plist(
            CFPropertyListCreateWithData(nullptr, data.get(), kCFPropertyListImmutable, nullptr, nullptr));
        // A property list may have any type at its top level, and the lookups that follow need a
        // dictionary.
        if (!plist || CFGetTypeID(plist.get()) != CFDictionaryGetTypeID()) return {};
        // release gives up the reference held by plist and adopt takes it over, so ownership moves
        // without an extra retain.
        return CFRef<CFDictionaryRef>::adopt(static_cast<CFDictionaryRef>(plist.release()));
    } catch (...) {
        return {};
    }
}

// Completes the record from Spotlight. Fields that already have a value keep it, so the engine's
// reading wins. It creates the record itself when the engine could not open the file, which lets
// the host still show something for it.
void FullTagHandle::fillMdlsMediaInfo() {
    try {
        if (!_audioMetadata) _audioMetadata = std::make_shared<ID3Metadata>();
        ID3Metadata &r = *_audioMetadata;
        const std::string path = _filePath.value_or(std::string());
        if (IsEmpty(r.title())) r.setTitle(TitleFromPath(path));

        CFRef<CFDictionaryRef> info = loadMdlsInfo();
        if (!info || CFDictionaryGetCount(info.get()) == 0) {
            // Without Spotlight data the extension decides the file type, and the numeric defaults
            // further down are not applied: a missing year or track number stays 0 on this path.
            r.setFileType(tagFileType());
            return;
        }
        CFDictionaryRef dict = info.get();
        // A missing key gives an empty text and not null, so a field filled through this lambda
        // ends up holding a text either way.
        auto text = [&](const char *key) { return Object(StringValue(dict, key)).value_or(std::string()); };
        // Tells a key that is absent from one whose value is 0, a difference that integer cannot
        // show.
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
                // When several authors are listed, the last one becomes the artist; an entry that
                // is not a text leaves the artist as it was.
                CFTypeRef last = CFArrayGetValueAtIndex(authors, count - 1);
                if (last && CFGetTypeID(last) == CFStringGetTypeID())
                    if (String name = Object(static_cast<CFStringRef>(last))) r.setArtist(name);
            }
        }
        if (IsEmpty(r.comment())) r.setComment(text("kMDItemComment"));
        if (IsEmpty(r.genre())) {
            String genre = text("kMDItemMusicalGenre");
            // Genres that mention iTunes are reduced to one spelling, whatever else the text
            // contains.
            r.setGenre(Contains(genre, "iTunes") ? String("iTunes U") : genre);
        }
        if (IsEmpty(r.copyright())) r.setCopyright(text("kMDItemCopyright"));
        if (IsEmpty(r.composer())) r.setComposer(text("kMDItemComposer"));
        // The default applies only when the key is absent. A key that is present but holds 0 or no
        // number leaves the year at 0. The track number below follows the same rule.
        if (r.year() == 0)
            r.setYear(present("kMDItemRecordingYear") ? integer("kMDItemRecordingYear") : 2014);
        if (r.trackNumber() == 0)
            r.setTrackNumber(present("kMDItemAudioTrackNumber") ? integer("kMDItemAudioTrackNumber") : 1);
        // Unlike the year, a value of 0 or less is replaced as well as a missing one, so the
        // duration never stays 0 after this step.
        if (r.duration() == 0) {
            const int seconds = integer("kMDItemDurationSeconds");
            r.setDuration(seconds > 0 ? seconds : 1);
        }
        if (r.bitrate() == 0) {
            // The presence of the audio rate decides which key is read, not its value. If the
            // audio rate is present but 0, the total rate is not consulted and the default is
            // used.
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
                    // "Video" settles the type and ends the search, while "Sound" only marks it
                    // for now. A list of "Sound" and "Video" therefore gives video in either
                    // order.
                    if (type == "Video") {
                        r.setFileType(BaseMetadataFileTypeVideo);
                        break;
                    }
                    if (type == "Sound") r.setFileType(BaseMetadataFileTypeAudio);
                }
            }
            // The extension is the last resort, when the list is missing or names neither kind.
            if (r.fileType() == 0) r.setFileType(tagFileType());
        }
    } catch (...) {
    }
}

// ---- Saving -------------------------------------------------------------------------

bool FullTagHandle::isSupportedFile() const noexcept {
    // These are the two things saveID3 requires, so the answer is false until a load has produced
    // both.
    return _mediaRef && _audioMetadata;
}

// Replaces the file's pictures with those at the given paths. The caller must have checked that
// the engine object exists. A null or empty list changes nothing, so the file keeps its pictures.
void FullTagHandle::replacePictures(const BaseMetadata::Paths &artworks) {
    const size_t n = artworks ? artworks->size() : 0;
    if (n == 0) return;
    _mediaRef->RemoveAllAttachedPictures();
    for (size_t i = 0; i < n; ++i) {
        auto bytes = vm::image::ReadFile((*artworks)[i]);
        // A file that is not a decodable picture is never embedded; its place
        // is used up all the same, as that of an unreadable file.
        if (!bytes || !vm::image::ProbeImage(bytes->data(), bytes->size())) continue;
        if (i >= kMaxSavedPictures) break;
        CFRef<CFDataRef> data(CFDataCreate(nullptr, bytes->data(), CFIndex(bytes->size())));
        if (!data) continue;
        auto picture = std::make_unique<AttachedPicture>(nullptr, AttachedPicture::kOther, nullptr);
        // The type follows the position in the list, not the number embedded so far. With three
        // paths of which the second is unreadable, the first gets type 3 and the third gets type
        // 5. Position 17 gets type 20, the last one that is used.
        picture->SetType(AttachedPicture::Type(AttachedPicture::kFrontCover + int(i)));
        picture->SetData(data.get());
        // The engine object takes over the picture, so the unique_ptr has to let go of it.
        _mediaRef->AttachPicture(picture.release());
    }
}

namespace {

using StringSetter = void (AudioMetadata::*)(CFStringRef);
using StringGetter = CFStringRef (AudioMetadata::*)() const;
using NumberSetter = void (AudioMetadata::*)(CFNumberRef);
using NumberGetter = CFNumberRef (AudioMetadata::*)() const;
using ArraySetter = void (AudioMetadata::*)(CFArrayRef);
using ArrayGetter = CFArrayRef (AudioMetadata::*)() const;

// Null and empty lists count as the same, because both mean that nobody is named. Otherwise
// CFEqual compares the entries in order, so the same names in another order are a change.
bool SameList(CFArrayRef a, CFArrayRef b) {
    const CFIndex na = a ? CFArrayGetCount(a) : 0;
    const CFIndex nb = b ? CFArrayGetCount(b) : 0;
    if (na == 0 || nb == 0) return na == nb;
    return CFEqual(a, b);
}

void LogNotStored(const std::string &field) {
    if (logger::currentLogLevel >= logger::err) {
        const std::string message = "Full save: the file did not take the changed " + field +
                                    " (its format cannot hold it as written)";
        logger::Log(logger::err, "Vellumark.Save", message.c_str(), __PRETTY_FUNCTION__, __FILE__, __LINE__);
    }
}

// Takes the save check off the engine object however the save ends.
struct SaveCheckScope {
    AudioMetadata &media;
    SaveCheckScope(AudioMetadata &m, AudioMetadata::SaveCheck check) : media(m) {
        media.SetSaveCheck(std::move(check));
    }
    // The check refers to local variables of the save function, while the engine object outlives
    // that function. Left in place, it would refer to variables that no longer exist.
    ~SaveCheckScope() { media.SetSaveCheck({}); }
    SaveCheckScope(const SaveCheckScope &) = delete;
    SaveCheckScope &operator=(const SaveCheckScope &) = delete;
};

// Logs why the engine refused or failed a save (its failure reason names a
// value the file cannot hold).
void LogEngineSaveFailure(CFErrorRef error) {
    if (logger::currentLogLevel < logger::err) return;
    std::string message = "Full save: the file was not saved";
    if (error) {
        // The copied reason belongs to this function and is released by the CFRef. An error
        // without a reason leaves the general message.
        CFRef<CFStringRef> reason = CFRef<CFStringRef>::adopt(CFErrorCopyFailureReason(error));
        if (reason) message += ": " + vm::CFStringToStdString(reason.get());
    }
    logger::Log(logger::err, "Vellumark.Save", message.c_str(), __PRETTY_FUNCTION__, __FILE__, __LINE__);
}

// Copies into the engine object the fields of the record that differ from the
// values the file held (every field by the save table when those are not
// known), and remembers how to check that each landed.
class RecordCopier {
public:
    // Keeps references to the engine object, the record and the snapshot, so these must outlive
    // the copier. A null snapshot means that the values the file held are unknown.
    RecordCopier(AudioMetadata &media, const ID3Metadata &record, const ID3Metadata *saved)
        : m_(media), r_(record), old_(saved) {}

    template <typename Get> void text(const char *name, StringSetter set, StringGetter get, Get field) {
        const String &value = (r_.*field)();
        // With a snapshot a difference in either direction counts, including a text that became
        // null. Without one, a null text says nothing about the host's wish and is skipped.
        if (old_ ? value == (old_->*field)() : !value) return;
        CFRef<CFStringRef> cf;
        // A text that is not valid UTF-8 is left out rather than taken for a removal.
        if (value && !(cf = CF(*value))) return;
        (m_.*set)(cf.get());
        // The comparison treats null and empty alike. After a removal the expected text is empty,
        // and the check passes whether the file gives back no tag or an empty one.
        const std::string expected = value.value_or(std::string());
        // The getter and the expected text are captured by value because the check runs later,
        // against another engine object read from the written data.
        checks_.push_back({name, [get, expected](const AudioMetadata &fresh) {
                               return Object((fresh.*get)()).value_or(std::string()) == expected;
                           }});
    }

    // Studio, copy warning and content rating: without the read values, only
    // a text that is not empty is written.
    template <typename Get>
    void nonEmptyText(const char *name, StringSetter set, StringGetter get, Get field) {
        if (!old_ && IsEmpty((r_.*field)())) return;
        text(name, set, get, field);
    }

    // 0 removes the value, unless keepZero (a number whose total stays is
    // written as 0, "0/12", as the quick save writes it).
    template <typename Get>
    void number(const char *name, NumberSetter set, NumberGetter get, Get field, bool keepZero = false) {
        const int value = (r_.*field)();
        if (old_ && value == (old_->*field)()) return;
        // Removal needs a snapshot that shows a different earlier value. Without a snapshot, a 0
        // is written as the number 0.
        if (old_ && value == 0 && !keepZero) {
            (m_.*set)(nullptr);
        } else {
            CFRef<CFNumberRef> n = Number(value);
            (m_.*set)(n.get());
        }
        // A missing number reads as 0, so this one comparison confirms both a written 0 and a
        // removed value.
        checks_.push_back(
            {name, [get, value](const AudioMetadata &fresh) { return Int((fresh.*get)()) == value; }});
    }

    template <typename Get> void people(const char *name, ArraySetter set, ArrayGetter get, Get field) {
        CFArrayRef value = (r_.*field)();
        const bool empty = !value || CFArrayGetCount(value) == 0;
        if (old_ ? SameList(value, (old_->*field)()) : empty) return;
        (m_.*set)(empty ? nullptr : value);
        // The list is retained so that the check still has it if the record is given another one
        // in the meantime.
        CFRef<CFArrayRef> expected = CFRef<CFArrayRef>::retain(empty ? nullptr : value);
        checks_.push_back({name, [get, expected](const AudioMetadata &fresh) {
                               return SameList((fresh.*get)(), expected.get());
                           }});
    }

    // Handles the release date and the purchase date. The release date exists in the record as
    // text and as a date; if the text changed it wins, since it can be written exactly as given,
    // and a changed date is used only when the text did not change.
    void dates() {
        CFStringRef currentDate = m_.GetReleaseDate();
        const bool textChanged = old_ ? r_.releasedDateStr() != old_->releasedDateStr()
                                      : r_.releasedDateStr() && r_.releasedDateStr() != Object(currentDate);
        // Without a snapshot the date is compared with what the file's current text parses to, so
        // an untouched date does not rewrite that text in another form.
        const bool dateChanged =
            old_ ? r_.releasedDate() != old_->releasedDate()
                 : r_.releasedDate() && r_.releasedDate() != FullTagHandle::dateConvert(currentDate);
        if (textChanged) {
            // The test inside text also passes whenever textChanged is true, so this call does
            // write the value and adds its check.
            text("releasedDateStr", &AudioMetadata::SetReleaseDate, &AudioMetadata::GetReleaseDate,
                 &ID3Metadata::releasedDateStr);
        } else if (dateChanged) {
            if (r_.releasedDate()) {
                // Dates written from a date value get no read-back check. Their change shows in
                // any through the engine's HasUnsavedChanges.
                if (auto cf = CF(vm::DateDescription(*r_.releasedDate()))) m_.SetReleaseDate(cf.get());
            } else {
                m_.SetReleaseDate(nullptr);
            }
        }
        const bool purchaseChanged =
            old_ ? r_.purchasedDate() != old_->purchasedDate()
                 : r_.purchasedDate() &&
                       r_.purchasedDate() != FullTagHandle::dateConvert(m_.GetPurchaseDate());
        if (purchaseChanged) {
            if (r_.purchasedDate()) {
                if (auto cf = CF(vm::DateDescription(*r_.purchasedDate()))) m_.SetPurchaseDate(cf.get());
            } else {
                m_.SetPurchaseDate(nullptr);
            }
        }
    }

    void compilation() {
        const bool value = r_.compilation();
        if (old_ ? value == old_->compilation() : !value) return;
        // Clearing the flag removes the tag instead of storing false; the check below reads a
        // missing flag as false.
        m_.SetCompilation(value ? kCFBooleanTrue : nullptr);
        checks_.push_back({"compilation", [value](const AudioMetadata &fresh) {
                               CFBooleanRef flag = fresh.GetCompilation();
                               return (flag && CFBooleanGetValue(flag)) == value;
                           }});
    }

    void mediaType() {
        const int64_t value = r_.mediaType();
        if (old_ ? value == old_->mediaType() : value < 0) return;
        // A value of 0 or below means that the host cleared the type. The tag is removed and no
        // read-back check is added for it.
        if (old_ && value <= 0) {
            m_.SetMediaType(nullptr);
            return;
        }
        // The record holds 64 bits and the tag number 32. The check compares with the clamped
        // value, as the original one could not come back.
        const int v = value > std::numeric_limits<int>::max() ? std::numeric_limits<int>::max() : int(value);
        CFRef<CFNumberRef> n = Number(v);
        m_.SetMediaType(n.get());
        checks_.push_back(
            {"mediaType", [v](const AudioMetadata &fresh) { return Int(fresh.GetMediaType()) == v; }});
    }

    void year() {
        const int value = r_.year();
        if (old_) {
            if (value == old_->year()) return;
        } else if (m_.GetYear() && value == IntOfText(m_.GetYear())) {
            // A year the record did not change keeps the file's text ("2021-05-01" stays whole).
            return;
        }
        if (old_ && value == 0) {
            m_.SetYear(nullptr);
        } else if (auto cf = CF(std::to_string(value))) {
            m_.SetYear(cf.get());
        }
        // Compares leading integers, so a file that gives back a longer date text starting with
        // the same year still passes.
        checks_.push_back(
            {"year", [value](const AudioMetadata &fresh) { return IntOfText(fresh.GetYear()) == value; }});
    }

    // The list of checks alone is not enough, because dates set from a date value and a removed
    // media type are written without one.
    bool any() const { return !checks_.empty() || m_.HasUnsavedChanges(); }

    // The names of the changed fields that a fresh read of the file does not give back.
    std::vector<std::string> notStored(const AudioMetadata &fresh) const {
        // Names are collected in the order in which the fields were copied; an empty result means
        // that the checked fields came back as expected.
        std::vector<std::string> missing;
        for (const Check &check : checks_)
            if (!check.landed(fresh)) missing.push_back(check.name);
        return missing;
    }

private:
    struct Check {
        std::string name;
        std::function<bool(const AudioMetadata &)> landed;
    };
    AudioMetadata &m_;
    const ID3Metadata &r_;
    const ID3Metadata *old_;
    std::vector<Check> checks_;
};

} // namespace

// Copies the host's edits from the record into the engine object, has them verified, writes the
// file and then renews the snapshot. Needs an engine object and a record and reports a different
// errno for each when missing. It returns true without writing when nothing differs.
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
        // The record is compared with the values it was read with: only what
        // the host changed goes into the file, nothing derived or defaulted.
        const ID3Metadata *saved = _savedRecord.get();
        RecordCopier copy(m, r, saved);
        using M = AudioMetadata;
        using R = ID3Metadata;

        copy.text("title", &M::SetTitle, &M::GetTitle, &R::title);
        copy.text("album", &M::SetAlbumTitle, &M::GetAlbumTitle, &R::album);
        copy.text("artist", &M::SetArtist, &M::GetArtist, &R::artist);
        copy.text("albumArtist", &M::SetAlbumArtist, &M::GetAlbumArtist, &R::albumArtist);
        copy.text("genre", &M::SetGenre, &M::GetGenre, &R::genre);
        copy.text("composer", &M::SetComposer, &M::GetComposer, &R::composer);
        copy.dates();
        copy.compilation();
        copy.mediaType();
        // The last argument keeps a 0 when there is a total. Changing track 3 of 12 to track 0
        // writes 0 beside the 12, while the same change without a total removes the number. The
        // disk number works the same way.
        copy.number("trackNumber", &M::SetTrackNumber, &M::GetTrackNumber, &R::trackNumber,
                    r.trackCount() != 0);
        copy.number("trackCount", &M::SetTrackTotal, &M::GetTrackTotal, &R::trackCount);
        copy.number("diskNumber", &M::SetDiscNumber, &M::GetDiscNumber, &R::diskNumber, r.diskCount() != 0);
        copy.number("diskCount", &M::SetDiscTotal, &M::GetDiscTotal, &R::diskCount);
        copy.number("bmp", &M::SetBPM, &M::GetBPM, &R::bmp);
        copy.number("rating", &M::SetRating, &M::GetRating, &R::rating);
        copy.year();
        copy.text("lyrics", &M::SetLyrics, &M::GetLyrics, &R::lyrics);
        copy.text("isRC", &M::SetISRC, &M::GetISRC, &R::isRC);
        copy.text("musicBrainzRecordingID", &M::SetMusicBrainzRecordingID, &M::GetMusicBrainzRecordingID,
                  &R::musicBrainzRecordingID);
        copy.text("musicBrainzReleaseID", &M::SetMusicBrainzReleaseID, &M::GetMusicBrainzReleaseID,
                  &R::musicBrainzReleaseID);
        copy.text("comment", &M::SetComment, &M::GetComment, &R::comment);
        copy.text("titleSort", &M::SetTitleSortOrder, &M::GetTitleSortOrder, &R::titleSort);
        copy.text("albumSort", &M::SetAlbumTitleSortOrder, &M::GetAlbumTitleSortOrder, &R::albumSort);
        copy.text("artistSort", &M::SetArtistSortOrder, &M::GetArtistSortOrder, &R::artistSort);
        copy.text("albumArtistSort", &M::SetAlbumArtistSortOrder, &M::GetAlbumArtistSortOrder,
                  &R::albumArtistSort);
        copy.text("composerSort", &M::SetComposerSortOrder, &M::GetComposerSortOrder, &R::composerSort);
        copy.text("grouping", &M::SetGrouping, &M::GetGrouping, &R::grouping);
        copy.text("shortDescription", &M::SetShortDescription, &M::GetShortDescription, &R::shortDescription);
        copy.text("longDescription", &M::SetDescription, &M::GetDescription, &R::longDescription);
        copy.text("copyright", &M::SetCopyright, &M::GetCopyright, &R::copyright);
        copy.text("tvShowTitle", &M::SetTVShow, &M::GetTVShow, &R::tvShowTitle);
        copy.text("tvshowNetWork", &M::SetTVShowNetwork, &M::GetTVShowNetwork, &R::tvshowNetWork);
        copy.text("episodeID", &M::SetEpisodeID, &M::GetEpisodeID, &R::episodeID);
        copy.number("tvEpisode", &M::SetTVEpisode, &M::GetTVEpisode, &R::tvEpisode);
        copy.number("season", &M::SetTVSeason, &M::GetTVSeason, &R::season);
        copy.number("isPodcast", &M::SetIsPodcast, &M::GetIsPodcast, &R::isPodcast);
        copy.number("isiTunesU", &M::SetIsiTunesU, &M::GetIsiTunesU, &R::isiTunesU);
        copy.text("feedURL", &M::SetPodcastURL, &M::GetPodcastURL, &R::feedURL);
        copy.text("podcastIdentifier", &M::SetPodcastIdentifier, &M::GetPodcastIdentifier,
                  &R::podcastIdentifier);
        copy.number("hdVideo", &M::SetHdVideo, &M::GetHdVideo, &R::hdVideo);
        copy.people("actors", &M::SetActors, &M::GetActors, &R::actors);
        copy.people("directors", &M::SetDirectors, &M::GetDirectors, &R::directors);
        copy.people("codirectors", &M::SetCodirectors, &M::GetCodirectors, &R::codirectors);
        copy.people("producers", &M::SetProducers, &M::GetProducers, &R::producers);
        copy.people("screenwriters", &M::SetScreenwriters, &M::GetScreenwriters, &R::screenwriters);
        copy.nonEmptyText("studio", &M::SetStudio, &M::GetStudio, &R::studio);
        copy.nonEmptyText("piracyWarning", &M::SetCopyWarning, &M::GetCopyWarning, &R::piracyWarning);
        copy.nonEmptyText("contentRating", &M::SetContentRating, &M::GetContentRating, &R::contentRating);

        // Pictures are not compared with the snapshot; the record's own flag says whether the host
        // changed them.
        if (r.artworkChange()) replacePictures(r.artworks());

        // Nothing differs from the file: nothing is written.
        if (saved && !copy.any() && !m.ArePicturesChanged()) return true;

        // Every change must come back from the file as it was set: the engine
        // checks a fresh read of what it would write before it writes.
        bool checked = false;
        std::vector<std::string> missing;
        CFRef<CFErrorRef> error;
        bool written = false;
        {
            SaveCheckScope scope(m, saved ? AudioMetadata::SaveCheck([&](const AudioMetadata &fresh) {
                                     // Records that the engine class did run the check. If it
                                     // stays false, the file is read back after the write instead.
                                     checked = true;
                                     missing = copy.notStored(fresh);
                                     return missing.empty();
                                 })
                                          : AudioMetadata::SaveCheck());
            written = m.WriteMetadata(error.out());
        }
        if (!written) {
            // A list of missing fields means that the check turned the save down, and each field
            // is logged by name. An empty list means that the failure came from the engine, whose
            // error then explains it.
            if (missing.empty()) LogEngineSaveFailure(error.get());
            for (const std::string &field : missing)
                LogNotStored(field);
            // The snapshot is not renewed on this path, so another call finds the same differences
            // and copies them again.
            TLPublicFun::setErrno(
                TLPublicFun::errnoForFailure(POSIXCauseOfError(error.get()), TLErrnoWriteFailed));
            return false;
        }
        // A class that does not run the check is read back after the save.
        if (saved && !checked && m.GetURL()) {
            // The file has already been written here, so a false result reports a mismatch but
            // does not undo the write. A file that cannot be opened again counts as a mismatch of
            // the whole record.
            std::unique_ptr<AudioMetadata> fresh(AudioMetadata::CreateMetadataForURL(m.GetURL(), nullptr));
            const std::vector<std::string> missing =
                fresh ? copy.notStored(*fresh) : std::vector<std::string>{"record"};
            if (!missing.empty()) {
                for (const std::string &field : missing)
                    LogNotStored(field);
                TLPublicFun::setErrno(TLErrnoWriteFailed);
                return false;
            }
        }
        // The snapshot is a copy of the record and is renewed only after success, so the next save
        // compares with what has just been stored.
        _savedRecord = std::make_shared<const ID3Metadata>(r);
        return true;
    } catch (...) {
        TLPublicFun::setErrno(TLErrnoWriteFailed);
        return false;
    }
}

// Adds lyrics to a file that has none or very short ones, without using or updating the record and
// its snapshot. The early refusals return false without setting an errno; a failed or unconfirmed
// write sets one.
bool FullTagHandle::saveLyrics(const String &lyrics) noexcept {
    try {
        if (IsEmpty(lyrics)) return false;
        // Unlike saveID3, this needs no earlier load, because it opens the engine object from the
        // stored path.
        if (!_mediaRef && !createMediaRef()) return false;
        CFStringRef current = _mediaRef->GetLyrics();
        constexpr CFIndex kLongestReplacedLyrics = 10; // longer lyrics are kept as they are
        // Lengths are counted in UTF-16 units: existing lyrics of 10 units are replaced, those of
        // 11 are kept and the call returns false.
        if (current && CFStringGetLength(current) > kLongestReplacedLyrics) return false;
        auto text = CF(*lyrics);
        if (!text) return false;
        _mediaRef->SetLyrics(text.get());
        // The lyrics count as saved only when a fresh read gives them back.
        bool checked = false;
        bool stored = false;
        {
            // The lambda refers to the lyrics argument and to local variables, which is possible
            // because the scope removes it before this block ends.
            SaveCheckScope scope(*_mediaRef, [&](const AudioMetadata &fresh) {
                checked = true;
                const bool landed = Object(fresh.GetLyrics()) == lyrics;
                if (!landed) LogNotStored("lyrics");
                return landed;
            });
            stored = _mediaRef->WriteMetadata(nullptr);
        }
        // As in saveID3, this covers engine classes that do not run the check. A file that cannot
        // be opened again counts as not stored.
        if (stored && !checked && _mediaRef->GetURL()) {
            std::unique_ptr<AudioMetadata> fresh(
                AudioMetadata::CreateMetadataForURL(_mediaRef->GetURL(), nullptr));
            stored = fresh && Object(fresh->GetLyrics()) == lyrics;
            if (!stored) LogNotStored("lyrics");
        }
        if (!stored) TLPublicFun::setErrno(TLErrnoWriteFailed);
        return stored;
    } catch (...) {
        TLPublicFun::setErrno(TLErrnoWriteFailed);
        return false;
    }
}

namespace {

// Encodes a bitmap and writes it to a path. A null image, a missing path, a failed encoding and a
// failed write all give false; an empty path is also logged.
bool SaveImage(const vm::image::Bitmap *image, const String &path, NSBitmapImageFileType type) noexcept {
    try {
        if (!image || !path) return false;
        if (path->empty()) {
            NSLog(CFSTR("CGImageDestinationCreateWithURL failed"));
            return false;
        }
        // Types other than PNG are encoded as JPEG at quality 0.8, so a new format needs its own
        // branch here.
        auto bytes = type == NSBitmapImageFileTypePNG ? vm::image::EncodePNG(*image)
                                                      : vm::image::EncodeJPEG(*image, 0.8);
        // The encoders return no bytes on failure, so the result is tested before it is
        // dereferenced.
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
