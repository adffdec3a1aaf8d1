/*
 * Reads and writes the metadata of MPEG-4 files through the MP4 C layer. Reading opens the file,
 * takes the technical values from a track, then the tag record, then items outside the record, so
 * that a later step can replace a value of an earlier one. Tables tie keys to item codes, record
 * members and setters; reading, the checks before a save and writing share them. Writing first
 * tests the pending changes, then edits items and the record on one open handle and stores them
 * together; a failure on the way closes the handle with its changes discarded.
 */
#include "RireVoradove/CoreMetadata/MP4Metadata.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <strings.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "Common/CFErrorUtilities.h"
#include "Common/Logger.h"
#include "Platform/MP4/MP4.h"
#include "Platform/MP4/MP4Box.h"
#include "Platform/Media/ImageIO.h"
#include "RireVoradove/CoreMetadata/AttachedPicture.h"
#include "RireVoradove/CoreMetadata/TagLibFormatSupport.h"
#include "RireVoradove/FillMetadata/CFDictionaryUtilities.h"

using namespace vm::formats;

namespace {

const char *const kFacility = "Corvelle.AudioMetadata.MP4";
// Free-form items are looked up and written under this meaning together with their name, so
// another value here would no longer find the items existing files hold.
const char *const kITunesMeaning = "com.apple.iTunes";

const FormatTexts kTexts = {CFSTR("The file “%@” is not a valid MPEG-4 file."), CFSTR("Not an MPEG-4 file")};

// Logs with the signature of the writing function, kept in a local named
// function (lambdas inside it have names of their own).
#define VM_MP4_LOG(level, text)                                                                              \
    do {                                                                                                     \
        if (logger::currentLogLevel >= (level))                                                              \
            logger::Log((level), kFacility, (text), function, __FILE__, __LINE__);                           \
    } while (0)

// ---- errors ---------------------------------------------------------------

void SetMP4Error(CFErrorRef *error, CFURLRef url, CFIndex code, CFStringRef reason) {
    if (!error) return;
    CFRef<CFStringRef> description = Localized(kTexts.description);
    CFRef<CFStringRef> localizedReason = Localized(reason);
    CFRef<CFStringRef> suggestion = Localized(CFSTR("The file's extension may not match the file's type."));
    *error = CreateErrorForURL(AudioMetadataErrorDomain, code, description, url, localizedReason, suggestion);
}

void SetOutOfMemoryError(CFErrorRef *error) {
    // POSIX error ENOMEM without further details. The catch blocks of reading and writing use it
    // too, so it stands for whatever exception ended them, not just for a failed allocation.
    if (error) *error = CFErrorCreate(kCFAllocatorDefault, kCFErrorDomainPOSIX, ENOMEM, nullptr);
}

// ---- codec kind -------------------------------------------------------------

// MPEG-4 audio object types 1 to 38; the types without a name are null.
const char *const mpeg4AudioNames[] = {
    "MPEG-4 AAC main",
    "MPEG-4 AAC LC",
    "MPEG-4 AAC SSR",
    "MPEG-4 AAC LTP",
    "MPEG-4 AAC HE",
    "MPEG-4 AAC Scalable",
    "MPEG-4 TwinVQ",
    "MPEG-4 CELP",
    "MPEG-4 HVXC",
    nullptr,
    nullptr,
    "MPEG-4 TTSI",
    "MPEG-4 Main Synthetic",
    "MPEG-4 Wavetable Syn",
    "MPEG-4 General MIDI",
    "MPEG-4 Algo Syn and Audio FX",
    "MPEG-4 ER AAC LC",
    nullptr,
    "MPEG-4 ER AAC LTP",
    "MPEG-4 ER AAC Scalable",
    "MPEG-4 ER TwinVQ",
    "MPEG-4 ER BSAC",
    "MPEG-4 ER ACC LD",
    "MPEG-4 ER CELP",
    "MPEG-4 ER HVXC",
    "MPEG-4 ER HILN",
    "MPEG-4 ER Parametric",
    "MPEG-4 SSC",
    "MPEG-4 PS",
    "MPEG-4 MPEG Surround",
    nullptr,
    "MPEG-4 Layer-1",
    "MPEG-4 Layer-2",
    "MPEG-4 Layer-3",
    "MPEG-4 DST",
    "MPEG-4 Audio Lossless",
    "MPEG-4 SLS",
    "MPEG-4 SLS non-core",
};
// Type t sits at index t - 1, so the nulls must stay in place: type 2 is index 1, "MPEG-4 AAC LC",
// and dropping the two nulls after "MPEG-4 HVXC" would give type 12, "MPEG-4 TTSI", the name of
// type 14.
constexpr size_t kMpeg4AudioNameCount = sizeof(mpeg4AudioNames) / sizeof(mpeg4AudioNames[0]);

// Other elementary-stream object types, searched in this order.
const uint8_t mpegAudioTypes[] = {0x66, 0x67, 0x68, 0x69, 0x6B, 0xE0, 0xE1, 0xE3, 0xE4, 0xE5, 0xE6};
// Runs parallel to mpegAudioTypes: the name at index i belongs to the type at index i. Type 0x6B
// is at index 4 and gives "MPEG-1 Audio (11172-3)".
const char *const mpegAudioNames[] = {
    "MPEG-2 AAC Main",
    "MPEG-2 AAC LC",
    "MPEG-2 AAC SSR",
    "MPEG-2 Audio (13818-3)",
    "MPEG-1 Audio (11172-3)",
    "PCM16 (little endian)",
    "Vorbis",
    "G.711 aLaw",
    "G.711 uLaw",
    "G.723.1",
    "PCM16 (big endian)",
};
// Catches an entry added to one list alone, not a changed order. sizeof of the first list is its
// element count because its elements are single bytes.
static_assert(sizeof(mpegAudioTypes) == sizeof(mpegAudioNames) / sizeof(mpegAudioNames[0]));

// Names the codec of a track from its media data name, and for "mp4a" from the object type as
// well. The result is a literal or the layer's own string, so the caller copies it and does not
// free it; other names, such as "avc1", are passed through as they are.
const char *MP4ReadKind(MP4FileHandle file, MP4TrackId trackId) {
    const char *media = MP4GetTrackMediaDataName(file, trackId);
    if (!media) return "Unknown - no media data name";
    if (strcasecmp(media, "samr") == 0) return "AMR";
    if (strcasecmp(media, "sawb") == 0) return "AMR-WB";
    if (strcasecmp(media, "mp4a") != 0) return media;

    const uint8_t type = MP4GetTrackEsdsObjectTypeId(file, trackId);
    if (type == 0) return "AAC from .mov";
    if (type == MP4_MPEG4_AUDIO_TYPE) {
        const uint8_t audioType = MP4GetTrackAudioMpeg4Type(file, trackId);
        // Guards the table on both sides: 0 would index before its start and 39 past its end. Type
        // 31 lies inside but has a null name, so it is reported as unknown too.
        if (audioType == 0 || audioType > kMpeg4AudioNameCount || !mpeg4AudioNames[audioType - 1])
            return "MPEG-4 Unknown Profile";
        return mpeg4AudioNames[audioType - 1];
    }
    for (size_t i = 0; i < sizeof(mpegAudioTypes); ++i)
        if (mpegAudioTypes[i] == type) return mpegAudioNames[i];
    return "Unknown";
}

// ---- dictionary helpers -----------------------------------------------------

void SetText(CFMutableDictionaryRef d, CFStringRef key, const char *utf8) {
    // A null text, or bytes from which no string can be made, leaves the key as it was. An empty
    // text is stored as an empty string.
    if (!utf8) return;
    CFRef<CFStringRef> text = CFRef<CFStringRef>::adopt(
        CFStringCreateWithCString(kCFAllocatorDefault, utf8, kCFStringEncodingUTF8));
    if (text) CFDictionarySetValue(d, key, text.get());
}

template <typename T> void SetNumber(CFMutableDictionaryRef d, CFStringRef key, CFNumberType type, T value) {
    // CFNumberCreate reads the value through a pointer with the width of the given type, so T must
    // match it: int8_t with kCFNumberSInt8Type, int64_t with kCFNumberSInt64Type.
    CFRef<CFNumberRef> number = CFRef<CFNumberRef>::adopt(CFNumberCreate(kCFAllocatorDefault, type, &value));
    if (number) CFDictionarySetValue(d, key, number.get());
}

// ---- items of the tag record -------------------------------------------------

// How the tag record holds a key's value.
enum class ValueKind { Text, Byte, Long };

// A key held by an item of the tag record: the item's code, the record's
// member that reading takes and the setter that writing calls.
struct RecordItem {
    // Of the three member and setter pairs only the one for the item's kind is filled; the others
    // are null, so code must look at kind before it uses a pair.
    CFStringRef key;
    const char *code;
    ValueKind kind;
    // A pointer to a member, applied as tags.*item.text. In the record a null member means that
    // the file has no such item.
    const char *const MP4Tags::*text;
    // Null for the release date, which the loop in WriteMetadata therefore passes over.
    bool (*setText)(const MP4Tags *, const char *);
    const uint8_t *const MP4Tags::*byte;
    bool (*setByte)(const MP4Tags *, const uint8_t *);
    const uint32_t *const MP4Tags::*number;
    bool (*setNumber)(const MP4Tags *, const uint32_t *);
};

// These three builders fix the kind together with its pair, so a table entry cannot name a text
// member with a byte setter.
RecordItem TextItem(CFStringRef key, const char *code, const char *const MP4Tags::*member,
                    bool (*setter)(const MP4Tags *, const char *)) {
    return {key, code, ValueKind::Text, member, setter, nullptr, nullptr, nullptr, nullptr};
}
RecordItem ByteItem(CFStringRef key, const char *code, const uint8_t *const MP4Tags::*member,
                    bool (*setter)(const MP4Tags *, const uint8_t *)) {
    return {key, code, ValueKind::Byte, nullptr, nullptr, member, setter, nullptr, nullptr};
}
RecordItem LongItem(CFStringRef key, const char *code, const uint32_t *const MP4Tags::*member,
                    bool (*setter)(const MP4Tags *, const uint32_t *)) {
    return {key, code, ValueKind::Long, nullptr, nullptr, nullptr, nullptr, member, setter};
}

// The release date has no setter here: the year shares its item, and a step
// of its own writes it.
const RecordItem kRecordItems[] = {
    TextItem(kMetadataAlbumTitleKey, "\251alb", &MP4Tags::album, MP4TagsSetAlbum),
    TextItem(kMetadataArtistKey, "\251ART", &MP4Tags::artist, MP4TagsSetArtist),
    TextItem(kMetadataAlbumArtistKey, "aART", &MP4Tags::albumArtist, MP4TagsSetAlbumArtist),
    TextItem(kMetadataGenreKey, "\251gen", &MP4Tags::genre, MP4TagsSetGenre),
    TextItem(kMetadataReleaseDateKey, "\251day", &MP4Tags::releaseDate, nullptr),
    TextItem(kMetadataPurchaseDateKey, "purd", &MP4Tags::purchaseDate, MP4TagsSetPurchaseDate),
    TextItem(kMetadataComposerKey, "\251wrt", &MP4Tags::composer, MP4TagsSetComposer),
    TextItem(kMetadataCommentKey, "\251cmt", &MP4Tags::comments, MP4TagsSetComments),
    TextItem(kMetadataTitleKey, "\251nam", &MP4Tags::name, MP4TagsSetName),
    TextItem(kMetadataLyricsKey, "\251lyr", &MP4Tags::lyrics, MP4TagsSetLyrics),
    TextItem(kMetadataTitleSortOrderKey, "sonm", &MP4Tags::sortName, MP4TagsSetSortName),
    TextItem(kMetadataAlbumTitleSortOrderKey, "soal", &MP4Tags::sortAlbum, MP4TagsSetSortAlbum),
    TextItem(kMetadataArtistSortOrderKey, "soar", &MP4Tags::sortArtist, MP4TagsSetSortArtist),
    TextItem(kMetadataAlbumArtistSortOrderKey, "soaa", &MP4Tags::sortAlbumArtist, MP4TagsSetSortAlbumArtist),
    TextItem(kMetadataComposerSortOrderKey, "soco", &MP4Tags::sortComposer, MP4TagsSetSortComposer),
    TextItem(kMetadataGroupingKey, "\251grp", &MP4Tags::grouping, MP4TagsSetGrouping),
    TextItem(kMetadataDescriptionKey, "ldes", &MP4Tags::longDescription, MP4TagsSetLongDescription),
    TextItem(kMetadataShortDescriptionKey, "desc", &MP4Tags::description, MP4TagsSetDescription),
    TextItem(kMetadataCopyrightKey, "cprt", &MP4Tags::copyright, MP4TagsSetCopyright),
    ByteItem(kMetadataMediaTypeKey, "stik", &MP4Tags::mediaType, MP4TagsSetMediaType),
    ByteItem(kiTunMOVIHdVideoKey, "hdvd", &MP4Tags::hdVideo, MP4TagsSetHDVideo),
    TextItem(kMetadataTVShowKey, "tvsh", &MP4Tags::tvShow, MP4TagsSetTVShow),
    TextItem(kMetadataTVShowNetworkKey, "tvnn", &MP4Tags::tvNetwork, MP4TagsSetTVNetwork),
    TextItem(kMetadataEpisodeNumberKey, "tven", &MP4Tags::tvEpisodeID, MP4TagsSetTVEpisodeID),
    LongItem(kMetadataTVEpisodeKey, "tves", &MP4Tags::tvEpisode, MP4TagsSetTVEpisode),
    LongItem(kMetadataTVSeasonKey, "tvsn", &MP4Tags::tvSeason, MP4TagsSetTVSeason),
    ByteItem(kMetadataIsPodcastKey, "pcst", &MP4Tags::podcast, MP4TagsSetPodcast),
    TextItem(kMetadataiTunesAccountKey, "apID", &MP4Tags::iTunesAccount, MP4TagsSetITunesAccount),
    ByteItem(kMetadataiTunesAccountTypeKey, "akID", &MP4Tags::iTunesAccountType, MP4TagsSetITunesAccountType),
    LongItem(kMetadataiTunesCountryKey, "sfID", &MP4Tags::iTunesCountry, MP4TagsSetITunesCountry),
};

// Linear search by text, not by pointer, so a key string made by a caller finds its item too. Null
// means the key has no place in the tag record.
const RecordItem *FindRecordItem(CFStringRef key) {
    for (const RecordItem &item : kRecordItems)
        if (CFEqual(key, item.key)) return &item;
    return nullptr;
}

// Sets the key of every item the record holds.
void ReadRecordItems(const MP4Tags &tags, CFMutableDictionaryRef d) {
    for (const RecordItem &item : kRecordItems) {
        switch (item.kind) {
        case ValueKind::Text:
            SetText(d, item.key, tags.*item.text);
            break;
        case ValueKind::Byte:
            // A null pointer tells an absent item from one that holds 0; a stored 0 is set as a
            // value.
            if (const uint8_t *value = tags.*item.byte)
                SetNumber(d, item.key, kCFNumberSInt8Type, static_cast<int8_t>(*value));
            break;
        case ValueKind::Long:
            if (const uint32_t *value = tags.*item.number)
                SetNumber(d, item.key, kCFNumberSInt32Type, static_cast<int32_t>(*value));
            break;
        }
    }
}

// The year of the release date, else of the purchase date.
void ReadYear(CFMutableDictionaryRef d) {
    // Depends on ReadRecordItems having set the dates before. The purchase date steps in when
    // there is no release date at all, not when the release date holds no year.
    auto date = static_cast<CFStringRef>(CFDictionaryGetValue(d, kMetadataReleaseDateKey));
    if (!date) date = static_cast<CFStringRef>(CFDictionaryGetValue(d, kMetadataPurchaseDateKey));
    if (!date) return;
    // Takes the leading digits: "2008-07-11T07:00:00Z" gives 2008. Text that starts with a word
    // gives 0, and then no year is set.
    const SInt32 year = CFStringGetIntValue(date);
    if (year <= 0) return;
    CFRef<CFStringRef> text = CFRef<CFStringRef>::adopt(
        CFStringCreateWithFormat(kCFAllocatorDefault, nullptr, CFSTR("%d"), static_cast<int>(year)));
    if (text) CFDictionarySetValue(d, kMetadataYearKey, text.get());
}

// The track and disc pairs, the compilation flag and the tempo; a number of
// 0 stands for none.
void ReadNumberItems(const MP4Tags &tags, CFMutableDictionaryRef d) {
    auto setShort = [d](CFStringRef key, uint16_t value) {
        if (value != 0) SetNumber(d, key, kCFNumberSInt16Type, static_cast<int16_t>(value));
    };
    // Number and total are stored as one pair with 0 for a missing half: index 3 with total 0 sets
    // the track number and no total.
    if (tags.track) {
        setShort(kMetadataTrackNumberKey, tags.track->index);
        setShort(kMetadataTrackTotalKey, tags.track->total);
    }
    if (tags.disk) {
        setShort(kMetadataDiscNumberKey, tags.disk->index);
        setShort(kMetadataDiscTotalKey, tags.disk->total);
    }
    if (tags.compilation)
        CFDictionarySetValue(d, kMetadataCompilationKey,
                             *tags.compilation ? kCFBooleanTrue : kCFBooleanFalse);
    if (tags.tempo) SetNumber(d, kMetadataBPMKey, kCFNumberSInt16Type, static_cast<int16_t>(*tags.tempo));
}

// ---- free-form items --------------------------------------------------------

std::string_view UpToZeroText(const uint8_t *bytes, size_t size) {
    // The size bounds the search, so the bytes need no closing zero. "abc\0def" with size 7 gives
    // "abc"; text without a zero byte is taken whole.
    std::string_view text(reinterpret_cast<const char *>(bytes), size);
    const size_t zero = text.find('\0');
    return zero == std::string_view::npos ? text : text.substr(0, zero);
}

struct ItemList {
    // Null when the layer returns no list, so callers test it before they use it. Copying is
    // deleted below because two owners would free the same list.
    MP4ItmfItemList *list = nullptr;
    ItemList(MP4FileHandle file, const char *name)
        : list(MP4ItmfGetItemsByMeaning(file, kITunesMeaning, name)) {}
    ~ItemList() { MP4ItmfItemListFree(list); }
    ItemList(const ItemList &) = delete;
    ItemList &operator=(const ItemList &) = delete;
};

struct ReplayGainItem {
    const char *name;
    CFStringRef key;
    const char *format;
    size_t maxLength; // characters kept of the formatted text
};
const ReplayGainItem kReplayGainItems[] = {
    {"replaygain_reference_loudness", kReplayGainReferenceLoudnessKey, "%2.1f dB", 7},
    {"replaygain_track_gain", kReplayGainTrackGainKey, "%+2.2f dB", 9},
    {"replaygain_track_peak", kReplayGainTrackPeakKey, "%1.8f", 11},
    {"replaygain_album_gain", kReplayGainAlbumGainKey, "%+2.2f dB", 9},
    {"replaygain_album_peak", kReplayGainAlbumPeakKey, "%1.8f", 11},
};

// Free-form text items as MusicBrainz Picard names them.
struct FreeFormText {
    const char *name;
    CFStringRef key;
};
// Reading, IsStoredKey, StoredType and WriteMetadata walk through this table, so a new entry is
// read, checked and written without further code. The same holds for the tables of ReplayGain and
// code items.
const FreeFormText kFreeFormTexts[] = {
    {"ISRC", kMetadataISRCKey},
    {"MusicBrainz Album Id", kMetadataMusicBrainzReleaseIDKey},
    {"MusicBrainz Track Id", kMetadataMusicBrainzRecordingIDKey},
};

// Keys stored as items of their own code with one text.
struct CodeTextItem {
    const char *code;
    CFStringRef key;
};
const CodeTextItem kCodeTextItems[] = {
    {"purl", kMetadataPodcastURLKey},
    {"egid", kMetadataPodcastIdentifierKey},
};

// The text of an item's first data element; empty when it has none.
std::string FirstText(const MP4ItmfItem &item) {
    if (item.dataList.size < 1 || !item.dataList.elements) return {};
    const MP4ItmfData &data = item.dataList.elements[0];
    if (!data.value || data.valueSize == 0) return {};
    return std::string(UpToZeroText(data.value, data.valueSize));
}

struct MovieKey {
    const char *plistKey;
    CFStringRef key;
    bool isList; // taken only as an array with at least one element
};
// The list entries must hold arrays; the two others are taken here with whatever type they have,
// while StoredType asks for a string when they are written.
const MovieKey kMovieKeys[] = {
    {"cast", kiTunMOVIActorsKey, true},
    {"directors", kiTunMOVIDirectorsKey, true},
    {"codirectors", kiTunMOVICodirectorsKey, true},
    {"producers", kiTunMOVIProducersKey, true},
    {"screenwriters", kiTunMOVIScreenwritersKey, true},
    {"studio", kiTunMOVIStudioKey, false},
    {"copy-warning", kiTunMOVICopyWarningKey, false},
};

// Offers one data element of an "iTunMOVI" item; keys already present keep
// their value.
bool FetchiTunMOVIValue(const MP4ItmfData &data, CFMutableDictionaryRef dictionary) {
    // True means that the element was a property-list dictionary, even if none of its keys was
    // wanted; ReadOtherItems then leaves the item's remaining elements alone. An element that
    // cannot be parsed gives false and the next one is tried.
    if (!data.value || data.valueSize == 0) return false;
    CFRef<CFDataRef> bytes = CFRef<CFDataRef>::adopt(
        CFDataCreate(kCFAllocatorDefault, data.value, static_cast<CFIndex>(data.valueSize)));
    if (!bytes) return false;
    CFRef<CFTypeRef> plist = CFRef<CFTypeRef>::adopt(
        CFPropertyListCreateWithData(kCFAllocatorDefault, bytes, kCFPropertyListImmutable, nullptr, nullptr));
    if (!plist || CFGetTypeID(plist.get()) != CFDictionaryGetTypeID()) return false;
    auto movie = static_cast<CFDictionaryRef>(plist.get());
    for (const MovieKey &entry : kMovieKeys) {
        CFTypeRef value = CFDictionaryGetValue(movie, VMCFStringMakeConstant(entry.plistKey));
        if (!value) continue;
        if (entry.isList &&
            (CFGetTypeID(value) != CFArrayGetTypeID() || CFArrayGetCount(static_cast<CFArrayRef>(value)) < 1))
            continue;
        // Adding does not replace, so of several movie items the first that supplies a key wins;
        // StoredMovieDictionary merges in the same order.
        CFDictionaryAddValue(dictionary, entry.key, value);
    }
    return true;
}

// Offers the single data element of an "iTunEXTC" item.
bool FetchiTunContentRating(const MP4ItmfData &data, CFMutableDictionaryRef dictionary) {
    if (!data.value || data.valueSize == 0) return false;
    CFRef<CFStringRef> rating = CFRef<CFStringRef>::adopt(CFStringCreateWithBytes(
        kCFAllocatorDefault, data.value, static_cast<CFIndex>(data.valueSize), kCFStringEncodingUTF8, true));
    if (!rating) return false;
    CFDictionaryAddValue(dictionary, kiTunMOVIRatingKey, rating.get());
    return true;
}

// The ReplayGain, movie, free-form and code items outside the tag record.
void ReadOtherItems(MP4FileHandle file, CFMutableDictionaryRef d) {
    for (const ReplayGainItem &entry : kReplayGainItems) {
        ItemList items(file, entry.name);
        if (!items.list || items.list->size < 1) continue;
        const MP4ItmfItem &item = items.list->elements[0];
        if (item.dataList.size < 1 || !item.dataList.elements) continue;
        const MP4ItmfData &data = item.dataList.elements[0];
        if (!data.value || data.valueSize == 0) continue;
        // Copied because sscanf needs a closing zero, which the item's bytes need not have. "-6.50
        // dB" gives -6.5, since %f stops at the space; text without a leading number sets nothing.
        const std::string text(reinterpret_cast<const char *>(data.value), data.valueSize);
        float value = 0;
        if (std::sscanf(text.c_str(), "%f", &value) == 1) AddFloatToDictionary(d, entry.key, value);
    }

    {
        ItemList items(file, "iTunMOVI");
        for (uint32_t i = 0; items.list && i < items.list->size; ++i) {
            const MP4ItmfItem &item = items.list->elements[i];
            for (uint32_t j = 0; item.dataList.elements && j < item.dataList.size; ++j)
                if (FetchiTunMOVIValue(item.dataList.elements[j], d)) break;
        }
    }
    for (const FreeFormText &entry : kFreeFormTexts) {
        ItemList items(file, entry.name);
        if (items.list && items.list->size > 0)
            SetText(d, entry.key, FirstText(items.list->elements[0]).c_str());
    }
    // Items of the tag itself; the byte scan of GetPodcastInfo is the fallback for
    // podcasts that carry them elsewhere.
    for (const CodeTextItem &entry : kCodeTextItems) {
        MP4ItmfItemList *list = MP4ItmfGetItemsByCode(file, entry.code);
        if (list && list->size > 0) {
            // GetPodcastInfo may have set this key from its scan before. A text found here
            // replaces that value, but an empty one does not.
            const std::string text = FirstText(list->elements[0]);
            if (!text.empty()) SetText(d, entry.key, text.c_str());
        }
        MP4ItmfItemListFree(list);
    }
    {
        MP4ItmfItemList *list = MP4ItmfGetItemsByCode(file, "itnu");
        if (list && list->size > 0 && list->elements[0].dataList.size > 0 &&
            list->elements[0].dataList.elements[0].valueSize > 0 &&
            list->elements[0].dataList.elements[0].value)
            SetNumber(d, kMetadataIsiTunesUKey, kCFNumberSInt8Type,
                      static_cast<int8_t>(list->elements[0].dataList.elements[0].value[0]));
        MP4ItmfItemListFree(list);
    }
    {
        ItemList items(file, "iTunEXTC");
        for (uint32_t i = 0; items.list && i < items.list->size; ++i) {
            const MP4ItmfItem &item = items.list->elements[i];
            // An item with several elements is passed over, as a rating is written as one element.
            if (item.dataList.size == 1 && item.dataList.elements)
                FetchiTunContentRating(item.dataList.elements[0], d);
        }
    }
}

// ---- podcast scan -----------------------------------------------------------

// The whole file, mapped read-only.
class MappedFile {
public:
    // The mapping stays valid without the file handle once it is made. On failure ok() is false
    // and bytes() is empty. An empty file counts as mapped without a call to mmap, which rejects a
    // length of 0.
    explicit MappedFile(std::FILE *file) {
        struct stat st;
        if (fstat(fileno(file), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0) return;
        size_ = static_cast<size_t>(st.st_size);
        if (size_ == 0) {
            ok_ = true;
            return;
        }
        void *p = mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, fileno(file), 0);
        if (p == MAP_FAILED) return;
        data_ = static_cast<const char *>(p);
        ok_ = true;
    }
    ~MappedFile() {
        if (data_) munmap(const_cast<char *>(data_), size_);
    }
    MappedFile(const MappedFile &) = delete;
    MappedFile &operator=(const MappedFile &) = delete;

    bool ok() const { return ok_; }
    // The view points into the mapping and must not outlive this object.
    std::string_view bytes() const { return data_ ? std::string_view(data_, size_) : std::string_view(); }

private:
    const char *data_ = nullptr;
    size_t size_ = 0;
    bool ok_ = false;
};

// The payload of the data box that follows the first occurrence of the item
// name anywhere in the file; empty when there is none.
std::string_view SearchStr(std::string_view file, const char (&name)[5]) {
    // A file that starts with an "ftyp" box has its box sizes read as big-endian, as MPEG-4 stores
    // them; in other files the size is taken as little-endian.
    const bool bigEndian = file.size() >= 8 && file.substr(4, 4) == "ftyp";
    const size_t at = file.find(std::string_view(name, 4));
    if (at == std::string_view::npos) {
        std::fputs("can't find it!", stdout);
        return {};
    }
    // After the four name bytes comes the data box: 4 bytes of size, 4 of type, 4 of data type and
    // 4 of locale, then the payload. A name found at 1000 has its size at 1004 and its payload at
    // 1020; a size of 46 leaves 46 - 16 = 30 payload bytes. The sum is made in 64 bits so that it
    // cannot wrap.
    const uint64_t sizeAt = uint64_t(at) + 4;
    if (sizeAt + 4 > file.size()) return {};
    const auto *b = reinterpret_cast<const unsigned char *>(file.data() + sizeAt);
    const uint32_t boxSize = bigEndian
                                 ? (uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3])
                                 : (uint32_t(b[3]) << 24 | uint32_t(b[2]) << 16 | uint32_t(b[1]) << 8 | b[0]);
    const uint64_t start = sizeAt + 16;
    if (start > file.size()) return {};
    // A size below 16 cannot hold the header and gives an empty payload rather than wrapping to a
    // huge length; a size that runs past the end is cut at the end of the file, so the view stays
    // inside the mapping.
    uint64_t length = boxSize >= 16 ? uint64_t(boxSize) - 16 : 0;
    if (length > file.size() - start) length = file.size() - start;
    return file.substr(static_cast<size_t>(start), static_cast<size_t>(length));
}

// The payload's text up to its first zero byte.
std::string_view UpToZero(std::string_view payload) {
    const size_t zero = payload.find('\0');
    return zero == std::string_view::npos ? payload : payload.substr(0, zero);
}

// ---- writing helpers --------------------------------------------------------

// The UTF-8 text of a string, NUL-terminated, in a buffer of the largest size
// it can take; false when it does not convert.
bool ToCString(CFStringRef text, std::vector<char> &buffer) {
    // One byte more than the largest UTF-8 size leaves room for the closing zero. Callers share
    // one buffer; assign clears it, so nothing of a longer earlier text remains.
    const CFIndex size =
        CFStringGetMaximumSizeForEncoding(CFStringGetLength(text), kCFStringEncodingUTF8) + 1;
    buffer.assign(static_cast<size_t>(size), '\0');
    return CFStringGetCString(text, buffer.data(), size, kCFStringEncodingUTF8);
}

char *CopyToMalloc(const void *bytes, size_t size) {
    // The extra byte closes the copy with a zero, so names can be passed as C strings, and it
    // gives a size of 0 a real block: null thus means a failed allocation and not empty input.
    auto *copy = static_cast<char *>(std::malloc(size + 1));
    if (!copy) return nullptr;
    if (size) std::memcpy(copy, bytes, size);
    copy[size] = '\0';
    return copy;
}

// The decimal number a float stands for: 0.988f formats as 0.98800000, not as
// the 0.98799997... of its binary value widened to double.
double ShortestDecimal(float value) {
    char digits[64];
    // to_chars writes the shortest digits that read back as the same float, "0.988" here, and
    // from_chars turns them into the nearest double, which then prints the digits a user expects.
    // Should the conversion fail, the widened value is kept.
    const auto written = std::to_chars(digits, digits + sizeof(digits), value);
    double out = value;
    if (written.ec == std::errc()) std::from_chars(digits, written.ptr, out);
    return out;
}

struct ItemHolder {
    MP4ItmfItem *item;
    ~ItemHolder() { MP4ItmfItemFree(item); }
};

// Skipped means that the item could not be built, Refused that the layer did not take it. The
// callers treat both as a failed save.
enum class AddResult { Added, Skipped, Refused };

// Adds a "----" item of the iTunes meaning with one UTF-8 data element.
AddResult AddFreeFormItem(MP4FileHandle file, const char *name, const void *bytes, size_t size) {
    ItemHolder holder{MP4ItmfItemAlloc("----", 1)};
    MP4ItmfItem *item = holder.item;
    if (!item || item->dataList.size < 1) return AddResult::Skipped;
    item->mean = CopyToMalloc(kITunesMeaning, std::strlen(kITunesMeaning));
    item->name = CopyToMalloc(name, std::strlen(name));
    MP4ItmfData &data = item->dataList.elements[0];
    data.typeCode = MP4_ITMF_BT_UTF8;
    data.value = reinterpret_cast<uint8_t *>(CopyToMalloc(bytes, size));
    data.valueSize = static_cast<uint32_t>(size);
    if (!item->mean || !item->name || !data.value) return AddResult::Skipped;
    return MP4ItmfAddItem(file, item) ? AddResult::Added : AddResult::Refused;
}

void RemoveItems(MP4FileHandle file, const ItemList &items) {
    // The list must not be null; callers test it. It has to stay alive through the loop, since the
    // items to remove are named by pointers into it.
    for (uint32_t i = 0; i < items.list->size; ++i)
        MP4ItmfRemoveItem(file, &items.list->elements[i]);
}

struct TagsHolder {
    const MP4Tags *tags = nullptr;
    ~TagsHolder() { MP4TagsFree(tags); }
};

} // namespace

// ---- statics ------------------------------------------------------------------

CFArrayRef MP4Metadata::CreateSupportedFileExtensions() {
    return CreateStringArray(
        {CFSTR("m4a"), CFSTR("mp4"), CFSTR("m4v"), CFSTR("m4p"), CFSTR("m4b"), CFSTR("m4r"), CFSTR("mov")});
}

CFArrayRef MP4Metadata::CreateSupportedMIMETypes() {
    return CreateStringArray({CFSTR("audio/mpeg-4")});
}

bool MP4Metadata::HandlesFilesWithExtension(CFStringRef extension) {
    return ListedIgnoringCase(extension, &CreateSupportedFileExtensions);
}

bool MP4Metadata::HandlesMIMEType(CFStringRef mimeType) {
    return MatchesAnyIgnoringCase(mimeType, {CFSTR("audio/mpeg-4")});
}

MP4Metadata::MP4Metadata(CFURLRef url) : AudioMetadata(url) {}

MP4Metadata::~MP4Metadata() = default;

// ---- reading --------------------------------------------------------------------

void MP4Metadata::GetPodcastInfo(const char *path) {
    // Opens the file a second time by its path, apart from the layer's handle, and searches its
    // bytes for both names. ReadMetadata calls this before ReadOtherItems, so that a text from a
    // proper item can replace what the scan found.
    std::FILE *file = path ? std::fopen(path, "rb") : nullptr;
    if (!file) {
        std::fputs("GetPodcastURL:open file failed!\n", stdout);
        return;
    }
    {
        // Mapped rather than copied: a movie can be far larger than memory.
        MappedFile mapped(file);
        if (mapped.ok()) {
            const std::string_view bytes = mapped.bytes();
            const struct {
                // Five characters, so that the name keeps its array type and fits SearchStr, which
                // takes a reference to exactly four letters and the closing zero.
                const char name[5];
                CFStringRef key;
                const char *message;
            } items[] = {
                {"purl", kMetadataPodcastURLKey, "search purl Succ!:"},
                {"egid", kMetadataPodcastIdentifierKey, "search egid Succ!"},
            };
            for (const auto &item : items) {
                const std::string_view payload = SearchStr(bytes, item.name);
                if (payload.empty()) continue;
                const std::string text(UpToZero(payload));
                std::fputs(item.message, stdout);
                std::fputs(text.c_str(), stdout);
                SetText(mMetadata, item.key, text.c_str());
            }
        }
    }
    std::fclose(file);
}

bool MP4Metadata::ReadMetadata(CFErrorRef *error) {
    ResetForRead(mMetadata, mChangedMetadata, mPictures);
    char path[kPathBufferSize];
    if (!GetFileSystemPath(mURL, path)) return false;

    MP4FileHandle file = MP4Read(path);
    if (file == MP4_INVALID_FILE_HANDLE) {
        SetMP4Error(error, mURL, AudioMetadataErrorCodeUnreadable, kTexts.invalidReason);
        return false;
    }
    struct Closer {
        MP4FileHandle file;
        // Closes the handle on each way out, early returns and exceptions included.
        ~Closer() { MP4Close(file, 0); }
    } closer{file};

    try {
        // The kind is the first track's ("avc1" for a movie); the technical
        // values describe the sound: the first audio track, else the first
        // track.
        const MP4TrackId first = MP4GetNumberOfTracks(file, nullptr, 0) == 0
                                     ? MP4_INVALID_TRACK_ID
                                     : MP4FindTrackId(file, 0, nullptr, 0);
        MP4TrackId track = MP4GetNumberOfTracks(file, MP4_AUDIO_TRACK_TYPE, 0) == 0
                               ? MP4_INVALID_TRACK_ID
                               : MP4FindTrackId(file, 0, MP4_AUDIO_TRACK_TYPE, 0);
        if (track == MP4_INVALID_TRACK_ID) track = first;
        if (track == MP4_INVALID_TRACK_ID || first == MP4_INVALID_TRACK_ID) {
            SetMP4Error(error, mURL, AudioMetadataErrorCodeNoTrack, kTexts.invalidReason);
            return false;
        }

        SetText(mMetadata, kMetadataKindKey, MP4ReadKind(file, first));
        CFDictionarySetValue(mMetadata, kMetadataIsCryptKey,
                             MP4IsIsmaCrypMediaTrack(file, track) ? kCFBooleanTrue : kCFBooleanFalse);

        // Counted in units of the time scale. With 460000 units at 44100 per second the total is
        // stored as 460000 and the duration as 460000 / 44100 = 10 seconds, since both operands
        // are whole numbers and the fraction is dropped before the cast to double.
        const MP4Duration duration = MP4GetTrackDuration(file, track);
        const uint32_t timeScale = MP4GetTrackTimeScale(file, track);
        AddLongLongToDictionary(mMetadata, kPropertiesTotalFramesKey, static_cast<long long>(duration));
        // The rate of the decoded sound where the track signals one of its
        // own (AAC with spectral band replication), else the time scale.
        const uint32_t audioRate = MP4GetTrackAudioSampleRate(file, track);
        // A track with time scale 22050 and a signalled rate of 44100 reports 44100; a signalled
        // rate of 0 falls back to 22050.
        AddIntToDictionary(mMetadata, kPropertiesSampleRateKey,
                           static_cast<int>(audioRate != 0 ? audioRate : timeScale));
        // Whole seconds; a time scale of 0 gives no duration.
        if (timeScale != 0)
            AddDoubleToDictionary(mMetadata, kPropertiesDurationKey,
                                  static_cast<double>(duration / timeScale));

        const int channels = MP4GetTrackAudioChannels(file, track);
        AddIntToDictionary(mMetadata, kPropertiesChannelsPerFrameKey, channels);

        // In thousands of bits per second, rounded down: 127999 gives 127. Below 1000 the result
        // is 0 and the key is left out.
        const uint32_t kbps = MP4GetTrackBitRate(file, track) / 1000;
        if (kbps != 0) AddIntToDictionary(mMetadata, kPropertiesBitrateKey, static_cast<int>(kbps));

        // Apple Lossless tracks replace the bit rate set above: here it keeps its fraction as a
        // double, so 705600 gives 705.6 instead of 705.
        if (MP4HaveTrackAtom(file, track, "mdia.minf.stbl.stsd.alac")) {
            CFDictionarySetValue(mMetadata, kPropertiesFormatNameKey, CFSTR("Apple Lossless"));
            uint8_t *config = nullptr;
            uint32_t configSize = 0;
            uint64_t sampleSize = 0;
            if (MP4GetTrackBytesProperty(file, track, "mdia.minf.stbl.stsd.alac.alac.decoderConfig", &config,
                                         &configSize) &&
                config && configSize >= vm::mp4::kAlacConfigSize) {
                const uint8_t bits = config[vm::mp4::kAlacBitDepthOffset];
                SetNumber(mMetadata, kPropertiesBitsPerChannelKey, kCFNumberSInt8Type,
                          static_cast<int8_t>(bits));
                // The rate of the compressed stream: the media data over the
                // duration (as the layer measures it), else the average the
                // configuration declares (which some encoders fill with the
                // uncompressed rate).
                const uint32_t declared = vm::mp4::ReadU32(config + vm::mp4::kAlacAverageBitrateOffset);
                const uint32_t measured = MP4GetTrackBitRate(file, track);
                const uint32_t rate = measured != 0 ? measured : declared;
                if (rate != 0)
                    AddDoubleToDictionary(mMetadata, kPropertiesBitrateKey,
                                          static_cast<double>(rate) / 1000.0);
                else
                    CFDictionaryRemoveValue(mMetadata, kPropertiesBitrateKey);
            } else if (MP4GetTrackIntegerProperty(file, track, "mdia.minf.stbl.stsd.alac.sampleSize",
                                                  &sampleSize)) {
                // Without a usable configuration the sample description's own sample size stands
                // in. The bit rate is then the measured one, with no declared value to fall back
                // on, so a measured 0 leaves the key unset.
                SetNumber(mMetadata, kPropertiesBitsPerChannelKey, kCFNumberSInt64Type,
                          static_cast<int64_t>(sampleSize));
                const uint32_t rate = MP4GetTrackBitRate(file, track);
                if (rate != 0)
                    AddDoubleToDictionary(mMetadata, kPropertiesBitrateKey,
                                          static_cast<double>(rate) / 1000.0);
            }
            std::free(config);
        }

        if (MP4HaveTrackAtom(file, track, "mdia.minf.stbl.stsd.mp4a")) {
            CFDictionarySetValue(mMetadata, kPropertiesFormatNameKey, CFSTR("AAC"));
            // The key is missing here when kbps was 0, so an AAC track of unknown rate stores 0
            // where other tracks have no value.
            if (!CFDictionaryContainsKey(mMetadata, kPropertiesBitrateKey))
                AddIntToDictionary(mMetadata, kPropertiesBitrateKey, static_cast<int>(kbps));
        }

        TagsHolder holder{MP4TagsAlloc()};
        const MP4Tags *tags = holder.tags;
        if (!tags) {
            SetOutOfMemoryError(error);
            return false;
        }
        MP4TagsFetch(tags, file);

        ReadRecordItems(*tags, mMetadata);
        ReadYear(mMetadata);
        ReadNumberItems(*tags, mMetadata);

        // Three signs of a podcast start the scan: the genre, the podcast flag and the media type.
        // The bytes C2 A0 in the literal are a no-break space in UTF-8, so a genre written with a
        // plain space does not match.
        const bool podcastGenre = tags->genre && (std::strcmp(tags->genre, "iTunes\xC2\xA0U") == 0 ||
                                                  std::strcmp(tags->genre, "Podcast") == 0);
        if (podcastGenre || (tags->podcast && *tags->podcast != 0) ||
            (tags->mediaType && *tags->mediaType == 23))
            GetPodcastInfo(path);

        // Cover art: MPEG-4 keeps no picture roles.
        for (uint32_t i = 0; tags->artwork && i < tags->artworkCount; ++i) {
            const MP4TagArtwork &art = tags->artwork[i];
            CFRef<CFDataRef> data = CFRef<CFDataRef>::adopt(CFDataCreate(
                kCFAllocatorDefault, static_cast<const UInt8 *>(art.data), static_cast<CFIndex>(art.size)));
            if (!data) continue;
            // The unique_ptr guards the picture until release() hands it to AddSavedPicture, which
            // takes the raw pointer over.
            auto picture = std::make_unique<AttachedPicture>(data.get(), AttachedPicture::kOther, nullptr);
            AddSavedPicture(picture.release());
        }

        ReadOtherItems(file, mMetadata);
        return true;
    } catch (...) {
        // Out of memory while building values: report it like a missing record.
        SetOutOfMemoryError(error);
        return false;
    }
}

// ---- writing --------------------------------------------------------------------

namespace {

// The numbers of the fixed-size items: a value outside the range (or with a
// fraction) would be stored as another number. The record's byte and long
// items take the range of their kind.
struct NumberRange {
    CFStringRef key;
    double highest;
};
// Why a range is needed: a track number of 70000 put into 16 bits would be stored as 70000 - 65536
// = 4464. HighestNumber gives the limit and NumberFits applies it before the file is opened.
const NumberRange kNumberRanges[] = {
    {kMetadataTrackNumberKey, 65535}, {kMetadataTrackTotalKey, 65535}, {kMetadataDiscNumberKey, 65535},
    {kMetadataDiscTotalKey, 65535},   {kMetadataBPMKey, 65535},        {kMetadataIsiTunesUKey, 255},
};

// The highest number the key's item holds; 0 when it holds no number or no
// range applies.
double HighestNumber(CFStringRef key) {
    if (const RecordItem *item = FindRecordItem(key)) {
        if (item->kind == ValueKind::Byte) return 255;
        if (item->kind == ValueKind::Long) return 4294967295.0;
        return 0;
    }
    for (const NumberRange &range : kNumberRanges)
        if (CFEqual(range.key, key)) return range.highest;
    return 0;
}

bool NumberFits(CFTypeRef value, double highest) {
    // No value means removal, which fits. Values that are not numbers pass as well, because the
    // caller has tested the type.
    if (!value || CFGetTypeID(value) != CFNumberGetTypeID()) return true;
    double number = 0;
    CFNumberGetValue(static_cast<CFNumberRef>(value), kCFNumberDoubleType, &number);
    // The range tests come first, so the cast to long long gets values it can hold. 12 passes; 3.5
    // fails because the cast gives 3; -1 and a NaN fail at the first comparison.
    return number >= 0 && number <= highest && number == static_cast<double>(static_cast<long long>(number));
}

// Every other key that a save can store; a pending change of any key not
// named here or in the tables above fails the save before the file is opened.
const CFStringRef kOtherStoredKeys[] = {
    kMetadataYearKey,       kMetadataTrackNumberKey, kMetadataTrackTotalKey,
    kMetadataDiscNumberKey, kMetadataDiscTotalKey,   kMetadataCompilationKey,
    kMetadataBPMKey,        kMetadataIsiTunesUKey,   kiTunMOVIRatingKey,
};

bool IsStoredKey(CFStringRef key) {
    auto equal = [key](CFStringRef other) { return CFEqual(key, other); };
    // Joins the tables with kOtherStoredKeys. A key missing here is refused by UnstorableChange
    // unless its value is empty, so a new write step in WriteMetadata needs its key in one of
    // these places.
    if (FindRecordItem(key)) return true;
    for (const auto &f : kCodeTextItems)
        if (equal(f.key)) return true;
    for (const auto &f : kFreeFormTexts)
        if (equal(f.key)) return true;
    for (const auto &f : kReplayGainItems)
        if (equal(f.key)) return true;
    for (const auto &f : kMovieKeys)
        if (equal(f.key)) return true;
    for (CFStringRef k : kOtherStoredKeys)
        if (equal(k)) return true;
    return false;
}

// The type a value of a stored key must have; 0 when any is taken.
CFTypeID StoredType(CFStringRef key) {
    auto equal = [key](CFStringRef other) { return CFEqual(key, other); };
    // The keys that IsStoredKey accepts have a type here. Keep it in step with WriteMetadata: a
    // value that passes this test is fetched there through a getter for that type.
    if (const RecordItem *item = FindRecordItem(key))
        return item->kind == ValueKind::Text ? CFStringGetTypeID() : CFNumberGetTypeID();
    for (const auto &f : kFreeFormTexts)
        if (equal(f.key)) return CFStringGetTypeID();
    for (const auto &f : kCodeTextItems)
        if (equal(f.key)) return CFStringGetTypeID();
    for (CFStringRef k : {kMetadataYearKey, kiTunMOVIRatingKey, kiTunMOVIStudioKey, kiTunMOVICopyWarningKey})
        if (equal(k)) return CFStringGetTypeID();
    for (const auto &f : kReplayGainItems)
        if (equal(f.key)) return CFNumberGetTypeID();
    for (CFStringRef k : {kMetadataTrackNumberKey, kMetadataTrackTotalKey, kMetadataDiscNumberKey,
                          kMetadataDiscTotalKey, kMetadataBPMKey, kMetadataIsiTunesUKey})
        if (equal(k)) return CFNumberGetTypeID();
    if (equal(kMetadataCompilationKey)) return CFBooleanGetTypeID();
    for (const auto &f : kMovieKeys)
        if (f.isList && equal(f.key)) return CFArrayGetTypeID();
    return 0;
}

// True for a value that stands for nothing (no value, 0, an empty text or
// collection): a file without the key already holds it.
bool IsEmptyValue(CFTypeRef value) {
    // kCFNull counts as no value. A boolean does not count as empty, not even false, since it
    // falls through to the last return.
    if (!value || value == kCFNull) return true;
    const CFTypeID type = CFGetTypeID(value);
    if (type == CFNumberGetTypeID()) {
        double number = 0;
        CFNumberGetValue(static_cast<CFNumberRef>(value), kCFNumberDoubleType, &number);
        return number == 0;
    }
    if (type == CFStringGetTypeID()) return CFStringGetLength(static_cast<CFStringRef>(value)) == 0;
    if (type == CFDictionaryGetTypeID())
        return CFDictionaryGetCount(static_cast<CFDictionaryRef>(value)) == 0;
    if (type == CFArrayGetTypeID()) return CFArrayGetCount(static_cast<CFArrayRef>(value)) == 0;
    return false;
}

// "The value of “KEY” cannot be stored in an MPEG-4 file"
CFRef<CFStringRef> CannotStoreReason(CFStringRef key) {
    // Puts the raw text of the key into the sentence, so the message names what was refused. The
    // mutable string is copied at the end to return an immutable one.
    CFRef<CFMutableStringRef> text = CFRef<CFMutableStringRef>::adopt(
        CFStringCreateMutableCopy(kCFAllocatorDefault, 0, CFSTR("The value of “")));
    CFStringAppend(text.get(), key);
    CFStringAppend(text.get(), CFSTR("” cannot be stored in an MPEG-4 file"));
    return CFRef<CFStringRef>::adopt(CFStringCreateCopy(kCFAllocatorDefault, text.get()));
}

// The first changed key whose value this format cannot hold; null when every
// change can be stored.
CFStringRef UnstorableChange(const AudioMetadata &metadata, CFDictionaryRef changes) {
    // The year and the release date share one item: one of them cannot be
    // removed while the other keeps its stored value.
    const bool releaseChanged = metadata.IsValueChanged(kMetadataReleaseDateKey);
    // Example: the file holds "2008-07-11", which gave the year 2008. Removing the release date
    // alone would leave year 2008 without an item, and removing the year alone would leave a date
    // that yields it again on the next read, so both are refused with the key that was removed.
    const bool yearChanged = metadata.IsValueChanged(kMetadataYearKey);
    if (releaseChanged && !yearChanged && !metadata.GetReleaseDate() && metadata.GetYear())
        return kMetadataReleaseDateKey;
    if (yearChanged && !releaseChanged && !metadata.GetYear() && metadata.GetReleaseDate())
        return kMetadataYearKey;

    const CFIndex count = CFDictionaryGetCount(changes);
    std::vector<const void *> keys(static_cast<size_t>(count));
    CFDictionaryGetKeysAndValues(changes, keys.data(), nullptr);
    for (const void *k : keys) {
        auto key = static_cast<CFStringRef>(k);
        // A key without an item of its own is refused unless its value is
        // empty (a rating of 0 is no rating), which needs no item.
        if (!metadata.IsValueChanged(key)) continue;
        // Null stands for a removal. A stored key may be removed or must bring its type: a track
        // number given as text is refused. The range comes second, so a number of the right type
        // but too large is refused as well.
        CFTypeRef value = metadata.GetValue(key);
        bool storable = IsStoredKey(key) ? !value || !StoredType(key) || CFGetTypeID(value) == StoredType(key)
                                         : IsEmptyValue(value);
        if (storable) {
            const double highest = HighestNumber(key);
            if (highest != 0) storable = NumberFits(value, highest);
        }
        if (!storable) return key;
    }
    return nullptr;
}

// The stored "iTunMOVI" dictionaries merged into one (the first item that
// supplies a key wins, as on reading), as a mutable copy; null when a stored
// element is not a property-list dictionary (it could not be kept).
CFRef<CFMutableDictionaryRef> StoredMovieDictionary(const ItemList &items) {
    // Stays empty, but not null, when the file has no such item; WriteMetadata then starts a new
    // dictionary. Null is kept for the case below.
    CFRef<CFMutableDictionaryRef> merged = CFRef<CFMutableDictionaryRef>::adopt(CFDictionaryCreateMutable(
        kCFAllocatorDefault, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks));
    for (uint32_t i = 0; items.list && i < items.list->size; ++i) {
        const MP4ItmfItem &item = items.list->elements[i];
        for (uint32_t j = 0; item.dataList.elements && j < item.dataList.size; ++j) {
            const MP4ItmfData &data = item.dataList.elements[j];
            if (!data.value || data.valueSize == 0) continue;
            CFRef<CFDataRef> bytes = CFRef<CFDataRef>::adopt(
                CFDataCreate(kCFAllocatorDefault, data.value, static_cast<CFIndex>(data.valueSize)));
            CFRef<CFTypeRef> plist = CFRef<CFTypeRef>::adopt(CFPropertyListCreateWithData(
                kCFAllocatorDefault, bytes, kCFPropertyListImmutable, nullptr, nullptr));
            // Reading skips such an element, but here it has to stop the save: the caller removes
            // the stored items after merging, and the element's contents would be lost.
            if (!plist || CFGetTypeID(plist.get()) != CFDictionaryGetTypeID()) return {};
            auto dictionary = static_cast<CFDictionaryRef>(plist.get());
            const CFIndex count = CFDictionaryGetCount(dictionary);
            std::vector<const void *> keys(static_cast<size_t>(count)), values(static_cast<size_t>(count));
            CFDictionaryGetKeysAndValues(dictionary, keys.data(), values.data());
            // Adding keeps the first value of a key. Keys that kMovieKeys does not name are merged
            // too, so they survive the rewrite.
            for (CFIndex k = 0; k < count; ++k)
                CFDictionaryAddValue(merged.get(), keys[size_t(k)], values[size_t(k)]);
        }
    }
    return merged;
}

// Removes every item of the code.
void RemoveItemsWithCode(MP4FileHandle file, const char *code) {
    MP4ItmfItemList *list = MP4ItmfGetItemsByCode(file, code);
    // The list is fetched anew and freed here, so callers can add an item of the same code
    // straight after. A file without such items gives an empty loop.
    for (uint32_t i = 0; list && i < list->size; ++i)
        MP4ItmfRemoveItem(file, &list->elements[i]);
    MP4ItmfItemListFree(list);
}

// Adds an item of the code with one data element.
bool AddCodeItem(MP4FileHandle file, const char *code, MP4ItmfBasicType type, const void *bytes,
                 size_t size) {
    ItemHolder holder{MP4ItmfItemAlloc(code, 1)};
    MP4ItmfItem *item = holder.item;
    if (!item || item->dataList.size < 1) return false;
    MP4ItmfData &data = item->dataList.elements[0];
    data.typeCode = type;
    data.value = reinterpret_cast<uint8_t *>(CopyToMalloc(bytes, size));
    data.valueSize = static_cast<uint32_t>(size);
    return data.value && MP4ItmfAddItem(file, item);
}

} // namespace

// Saves the pending changes in one store: test them, open the file, edit the loose items, fetch
// and edit the tag record, store, close. Returns of false before the store leave the file with its
// old contents, because the closer discards the edits; the pending changes are merged at the very
// end.
bool MP4Metadata::WriteMetadata(CFErrorRef *error) {
    const char *const function = "virtual bool MP4Metadata::WriteMetadata(CFErrorRef *)";
    char path[kPathBufferSize];
    if (!GetFileSystemPath(mURL, path)) return false;

    // A change that this format cannot hold fails the save before anything
    // is touched.
    if (CFStringRef key = UnstorableChange(*this, mChangedMetadata)) {
        VM_MP4_LOG(logger::warning, "A changed value cannot be stored in an MPEG-4 file");
        SetSaveError(error, mURL, CannotStoreReason(key).get());
        return false;
    }

    // Cleared so that the value read after a failed MP4Modify was set by that call and is not left
    // over from an earlier one.
    errno = 0;
    MP4FileHandle file = MP4Modify(path, 0);
    if (file == MP4_INVALID_FILE_HANDLE) {
        // A file that cannot be written is not called an invalid one.
        const int code = errno;
        if (code == EACCES || code == EPERM || code == EROFS || code == ETXTBSY)
            SetSaveFailure(error, mURL, code, path);
        else
            SetFormatError(error, mURL, kTexts.description, kTexts.invalidReason);
        return false;
    }
    // Every change goes to the file with the one store below; any way out
    // before it drops what was handed to the layer.
    struct Closer {
        MP4FileHandle file;
        ~Closer() { MP4Close(file, MP4_CLOSE_DISCARD_CHANGES); }
    } closer{file};
    auto changed = [this](CFStringRef key) { return IsValueChanged(key); };

    try {
        // One buffer serves the text conversions below, so a text has to be handed to the layer
        // before the next toText call overwrites it.
        std::vector<char> buffer;
        auto toText = [&](CFStringRef value) {
            if (ToCString(value, buffer)) return true;
            VM_MP4_LOG(logger::warning, "CFStringGetCString() failed");
            return false;
        };

        // Free-form and other items first: the record's store commits them.
        for (const ReplayGainItem &entry : kReplayGainItems) {
            // The pattern of the loops below: skip an unchanged key, remove the stored items, then
            // add one if there is a value. A removed key thus ends after the removal, and a file
            // with several items of the name ends up with one.
            if (!changed(entry.key)) continue;
            {
                ItemList items(file, entry.name);
                if (items.list) RemoveItems(file, items);
            }
            CFNumberRef number = GetNumberValue(entry.key);
            if (!number) continue;
            float value = 0;
            // A double that does not fit a float exactly is logged and still written, rounded.
            if (!CFNumberGetValue(number, kCFNumberFloatType, &value))
                VM_MP4_LOG(logger::info, "CFNumberGetValue returned an approximation");
            char text[512];
            // A gain of -6.5 becomes "-6.50 dB"; ShortestDecimal keeps a peak of 0.988f from being
            // written as 0.98799998. The length is then capped at maxLength.
            std::snprintf(text, sizeof(text), entry.format, ShortestDecimal(value));
            const size_t length = std::min(std::strlen(text), entry.maxLength);
            if (AddFreeFormItem(file, entry.name, text, length) != AddResult::Added) {
                VM_MP4_LOG(logger::warning, "MP4ItmfAddItem() failed");
                SetSaveError(error, mURL, UnableToWriteReason());
                return false;
            }
        }

        for (const FreeFormText &entry : kFreeFormTexts) {
            if (!changed(entry.key)) continue;
            {
                ItemList items(file, entry.name);
                if (items.list) RemoveItems(file, items);
            }
            CFStringRef value = GetStringValue(entry.key);
            if (!value) continue;
            if (!toText(value)) {
                SetSaveError(error, mURL, CannotStoreReason(entry.key).get());
                return false;
            }
            if (AddFreeFormItem(file, entry.name, buffer.data(), std::strlen(buffer.data())) !=
                AddResult::Added) {
                VM_MP4_LOG(logger::warning, "MP4ItmfAddItem() failed");
                SetSaveError(error, mURL, UnableToWriteReason());
                return false;
            }
        }

        for (const CodeTextItem &entry : kCodeTextItems) {
            if (!changed(entry.key)) continue;
            // Uses the four-letter code itself in place of the iTunes meaning and a name; these
            // are the items that ReadOtherItems reads back.
            RemoveItemsWithCode(file, entry.code);
            CFStringRef value = GetStringValue(entry.key);
            if (!value) continue;
            if (!toText(value)) {
                SetSaveError(error, mURL, CannotStoreReason(entry.key).get());
                return false;
            }
            if (!AddCodeItem(file, entry.code, MP4_ITMF_BT_UTF8, buffer.data(), std::strlen(buffer.data()))) {
                VM_MP4_LOG(logger::warning, "MP4ItmfAddItem() failed");
                SetSaveError(error, mURL, UnableToWriteReason());
                return false;
            }
        }

        if (changed(kMetadataIsiTunesUKey)) {
            RemoveItemsWithCode(file, "itnu");
            if (CFNumberRef number = GetIsiTunesU()) {
                int8_t value = 0;
                CFNumberGetValue(number, kCFNumberSInt8Type, &value);
                if (!AddCodeItem(file, "itnu", MP4_ITMF_BT_INTEGER, &value, 1)) {
                    VM_MP4_LOG(logger::warning, "MP4ItmfAddItem() failed");
                    SetSaveError(error, mURL, UnableToWriteReason());
                    return false;
                }
            }
        }

        // "iTunMOVI": the stored dictionary with the changed keys set or
        // removed; keys of other programs stay.
        bool movieChanged = false;
        for (const MovieKey &entry : kMovieKeys)
            movieChanged = movieChanged || changed(entry.key);
        if (movieChanged) {
            // The list is needed twice, as the source of the merge and for the removal afterwards,
            // so it lives through the whole block.
            ItemList items(file, "iTunMOVI");
            CFRef<CFMutableDictionaryRef> movie = StoredMovieDictionary(items);
            if (!movie) {
                VM_MP4_LOG(logger::warning, "StoreiTunMOVIValue() failed");
                SetSaveError(error, mURL,
                             CFSTR("The file's movie information cannot be read, so it cannot be changed"));
                return false;
            }
            for (const MovieKey &entry : kMovieKeys) {
                if (!changed(entry.key)) continue;
                CFStringRef plistKey = VMCFStringMakeConstant(entry.plistKey);
                // A null value means that the key was removed: it goes from the dictionary, while
                // the untouched keys keep their stored values.
                CFTypeRef value = GetValue(entry.key);
                if (value)
                    CFDictionarySetValue(movie.get(), plistKey, value);
                else
                    CFDictionaryRemoveValue(movie.get(), plistKey);
            }
            // Comes after the merge, which still reads the stored bytes; several old items are
            // replaced by the one merged item.
            if (items.list) RemoveItems(file, items);
            // An empty dictionary is not written: removing the last key leaves the file without a
            // movie item.
            if (CFDictionaryGetCount(movie.get()) > 0) {
                CFRef<CFDataRef> plist = CFRef<CFDataRef>::adopt(CFPropertyListCreateData(
                    kCFAllocatorDefault, movie.get(), kCFPropertyListXMLFormat_v1_0, 0, nullptr));
                if (!plist ||
                    AddFreeFormItem(file, "iTunMOVI", CFDataGetBytePtr(plist),
                                    static_cast<size_t>(CFDataGetLength(plist))) != AddResult::Added) {
                    VM_MP4_LOG(logger::warning, "StoreiTunMOVIValue() failed");
                    SetSaveError(error, mURL, UnableToWriteReason());
                    return false;
                }
            }
        }

        if (changed(kiTunMOVIRatingKey)) {
            {
                ItemList items(file, "iTunEXTC");
                if (items.list) RemoveItems(file, items);
            }
            if (CFStringRef rating = GetContentRating()) {
                if (!ToCString(rating, buffer)) {
                    VM_MP4_LOG(logger::warning, "GetContentRating() failed");
                    SetSaveError(error, mURL, CannotStoreReason(kiTunMOVIRatingKey).get());
                    return false;
                }
                if (AddFreeFormItem(file, "iTunEXTC", buffer.data(), std::strlen(buffer.data())) !=
                    AddResult::Added) {
                    VM_MP4_LOG(logger::warning, "MP4ItmfAddItem() failed");
                    SetSaveError(error, mURL, UnableToWriteReason());
                    return false;
                }
            }
        }

        // The tag record, fetched after the item changes so that its store
        // writes them together with its own.
        TagsHolder holder{MP4TagsAlloc()};
        const MP4Tags *tags = holder.tags;
        if (!tags) {
            SetOutOfMemoryError(error);
            return false;
        }
        if (!MP4TagsFetch(tags, file)) {
            SetSaveError(error, mURL, UnableToWriteReason());
            return false;
        }

        // A null value is passed on as null, which clears the member, so the store drops the item.
        // The key is there for the error message when the text does not convert.
        auto setText = [&](bool (*setter)(const MP4Tags *, const char *), CFStringRef key,
                           CFStringRef value) {
            if (!value) return setter(tags, nullptr);
            if (!toText(value)) {
                SetSaveError(error, mURL, CannotStoreReason(key).get());
                return false;
            }
            return setter(tags, buffer.data());
        };
        auto numberOr = [](CFNumberRef number, CFNumberType type, auto fallback) {
            // The fallback's type sets the width of the variable that CFNumberGetValue writes to,
            // so it has to match the number type: int8_t(0) with kCFNumberSInt8Type, int32_t(0)
            // with kCFNumberSInt32Type.
            decltype(fallback) value = fallback;
            if (number) CFNumberGetValue(number, type, &value);
            return value;
        };
        for (const RecordItem &item : kRecordItems) {
            if (!changed(item.key)) continue;
            switch (item.kind) {
            case ValueKind::Text:
                if (item.setText && !setText(item.setText, item.key, GetStringValue(item.key))) return false;
                break;
            case ValueKind::Byte: {
                CFNumberRef number = GetNumberValue(item.key);
                const auto value = static_cast<uint8_t>(numberOr(number, kCFNumberSInt8Type, int8_t(0)));
                // No number gives a null pointer, which removes the item, while a number of 0 is
                // stored as 0.
                item.setByte(tags, number ? &value : nullptr);
                break;
            }
            case ValueKind::Long: {
                CFNumberRef number = GetNumberValue(item.key);
                const auto value = static_cast<uint32_t>(numberOr(number, kCFNumberSInt32Type, int32_t(0)));
                item.setNumber(tags, number ? &value : nullptr);
                break;
            }
            }
        }

        // The release date item holds the year too: a changed release date
        // is written as it is, else a changed year as its full text.
        if (changed(kMetadataReleaseDateKey)) {
            // With both changed, the date wins. If the date was removed and a year of 2010 set,
            // the item becomes "2010"; if neither has a value the item goes. The removal of a date
            // beside an unchanged year was refused by UnstorableChange.
            CFStringRef date = GetReleaseDate();
            if (!date) date = GetYear();
            if (!setText(MP4TagsSetReleaseDate, kMetadataReleaseDateKey, date)) return false;
        } else if (changed(kMetadataYearKey)) {
            if (!setText(MP4TagsSetReleaseDate, kMetadataYearKey, GetYear())) return false;
        }

        if (changed(kMetadataTrackNumberKey) || changed(kMetadataTrackTotalKey)) {
            // The item holds both numbers, so a change of one rewrites the pair from the current
            // values: track 3 with a new total of 12 gives {3, 12}. A missing half is written as
            // 0, which reads back as none; when both are missing the item is removed.
            CFNumberRef number = GetTrackNumber(), total = GetTrackTotal();
            const MP4TagTrack track = {
                static_cast<uint16_t>(numberOr(number, kCFNumberSInt16Type, int16_t(0))),
                static_cast<uint16_t>(numberOr(total, kCFNumberSInt16Type, int16_t(0)))};
            MP4TagsSetTrack(tags, number || total ? &track : nullptr);
        }
        if (changed(kMetadataDiscNumberKey) || changed(kMetadataDiscTotalKey)) {
            CFNumberRef number = GetDiscNumber(), total = GetDiscTotal();
            const MP4TagDisk disk = {static_cast<uint16_t>(numberOr(number, kCFNumberSInt16Type, int16_t(0))),
                                     static_cast<uint16_t>(numberOr(total, kCFNumberSInt16Type, int16_t(0)))};
            MP4TagsSetDisk(tags, number || total ? &disk : nullptr);
        }
        if (changed(kMetadataCompilationKey)) {
            CFBooleanRef compilation = GetCompilation();
            // A value of false is written as 0 and stays in the file; null removes the item.
            const uint8_t value = compilation && CFBooleanGetValue(compilation) ? 1 : 0;
            MP4TagsSetCompilation(tags, compilation ? &value : nullptr);
        }
        if (changed(kMetadataBPMKey)) {
            CFNumberRef bpm = GetBPM();
            const auto value = static_cast<uint16_t>(numberOr(bpm, kCFNumberSInt16Type, int16_t(0)));
            MP4TagsSetTempo(tags, bpm ? &value : nullptr);
        }

        if (ArePicturesChanged()) {
            // A cover the file keeps keeps the data type it was stored with.
            std::vector<std::pair<std::vector<uint8_t>, MP4TagArtworkType>> stored;
            // Copied before the loop below takes the covers out of the record, after which the
            // artwork pointers can no longer be used.
            for (uint32_t i = 0; tags->artwork && i < tags->artworkCount; ++i) {
                const auto *bytes = static_cast<const uint8_t *>(tags->artwork[i].data);
                stored.emplace_back(std::vector<uint8_t>(bytes, bytes + tags->artwork[i].size),
                                    tags->artwork[i].type);
            }
            // Removes from the end, so that the remaining indexes stay as they are; a failed
            // removal breaks off, as the count would not fall and the loop would not end.
            while (tags->artworkCount > 0)
                if (!MP4TagsRemoveArtwork(tags, tags->artworkCount - 1)) break;
            for (AttachedPicture *picture : GetAttachedPictures()) {
                CFDataRef data = picture->GetData();
                if (!data) continue;
                const auto *bytes = CFDataGetBytePtr(data);
                const auto size = static_cast<size_t>(CFDataGetLength(data));
                // An added picture goes in with the type left undefined; a stored one takes its
                // old type from the loop below. Without stored covers that loop does not run.
                MP4TagArtworkType type = MP4_ART_UNDEFINED;
                bool kept = false;
                // The size is tested first, because std::equal reads as many of the picture's
                // bytes as the stored cover has.
                for (const auto &[storedBytes, storedType] : stored)
                    if (storedBytes.size() == size &&
                        std::equal(storedBytes.begin(), storedBytes.end(), bytes)) {
                        type = storedType;
                        kept = true;
                    }
                // An added picture must be an image the image services open.
                CFRef<CGImageSourceRef> source(kept ? nullptr : CGImageSourceCreateWithData(data, nullptr));
                // Cover bytes that were in the file before pass without this test, so an odd cover
                // does not block the saving of others.
                if (!kept && !(source && CGImageSourceGetType(source.get()))) {
                    SetSaveError(error, mURL,
                                 CFSTR("A picture whose bytes are not an image cannot be stored"));
                    return false;
                }
                MP4TagArtwork artwork = {const_cast<UInt8 *>(bytes), static_cast<uint32_t>(size), type};
                if (!MP4TagsAddArtwork(tags, &artwork)) {
                    SetOutOfMemoryError(error);
                    return false;
                }
            }
        }

        // Cleared for the same reason as before MP4Modify: the code read below decides which error
        // is reported. It is copied before the log call, which could change errno.
        errno = 0;
        if (!MP4TagsStore(tags, file)) {
            // A full disk or the size limit leaves its errno; a refused
            // layout or another failure none of those.
            const int code = errno;
            VM_MP4_LOG(logger::warning, "MP4TagsStore() failed");
            if (code == ENOSPC || code == EDQUOT || code == EFBIG || code == EACCES || code == EPERM ||
                code == EROFS || code == ESTALE)
                SetSaveFailure(error, mURL, code, path);
            else
                SetSaveError(error, mURL, UnableToWriteReason());
            return false;
        }
    } catch (...) {
        SetOutOfMemoryError(error);
        return false;
    }

    // Closed by hand with flags of 0 instead of the discarding close. The handle is then replaced
    // so that the destructor does not close the same file a second time.
    MP4Close(closer.file, 0);
    closer.file = MP4_INVALID_FILE_HANDLE;
    // Runs on success alone, after the file is stored and closed; a failed save leaves the changes
    // pending, so it can be tried again.
    MergeChangedMetadataIntoMetadata();
    return true;
}
