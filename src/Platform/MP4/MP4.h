#pragma once

// A small MPEG-4 / QuickTime layer with a C-style interface: opening files,
// first-track queries, the iTunes tag record ("ilst" items), free-form
// "----" items and rewriting a file with its movie box first.
//
// Memory handed out by this layer (track property buffers, item lists) is
// released with free() or the matching ...Free call; item fields that a
// caller fills in before MP4ItmfAddItem are expected to be malloc'ed, as
// MP4ItmfItemFree releases them with free().
//
// Nothing here prints anything.

#include <cstdint>

typedef void *MP4FileHandle;
typedef uint32_t MP4TrackId;
typedef uint64_t MP4Duration;

#define MP4_INVALID_FILE_HANDLE ((MP4FileHandle) nullptr)
#define MP4_INVALID_TRACK_ID ((MP4TrackId)0)
#define MP4_INVALID_DURATION ((MP4Duration)-1)

#define MP4_AUDIO_TRACK_TYPE "soun"
#define MP4_VIDEO_TRACK_TYPE "vide"

// Elementary-stream object type of MPEG-4 audio.
#define MP4_MPEG4_AUDIO_TYPE 0x40
#define MP4_MPEG4_INVALID_AUDIO_TYPE 0

// ---- files ----------------------------------------------------------------

// Opens a file for reading; MP4_INVALID_FILE_HANDLE when it is not a readable
// MPEG-4 file (no movie box).
MP4FileHandle MP4Read(const char *fileName);
// Opens a file for changing. The file itself is not touched: MP4TagsStore
// writes the record and every item change made before it in one commit;
// item changes made after the last store are written by MP4Close. With
// MP4_MODIFY_MOOV_FIRST a commit that rewrites the whole file also puts the
// movie box before the media data (what MP4Optimize would do afterwards).
#define MP4_MODIFY_MOOV_FIRST 0x01
MP4FileHandle MP4Modify(const char *fileName, uint32_t flags = 0);
// Writes pending item changes (if any) and releases the handle. With
// MP4_CLOSE_DISCARD_CHANGES, changes not stored yet are dropped instead.
#define MP4_CLOSE_DISCARD_CHANGES 0x01
void MP4Close(MP4FileHandle hFile, uint32_t flags = 0);
// Rewrites the file with the movie box before the media data, every chunk
// offset adjusted. newFileName null: the file is replaced in place. A file
// that already has its movie box first is left as it is.
bool MP4Optimize(const char *fileName, const char *newFileName = nullptr);

// ---- tracks ---------------------------------------------------------------

uint32_t MP4GetNumberOfTracks(MP4FileHandle hFile, const char *type = nullptr, uint8_t subType = 0);
MP4TrackId MP4FindTrackId(MP4FileHandle hFile, uint16_t index, const char *type = nullptr,
                          uint8_t subType = 0);
// Handler type of the track ("soun", "vide", ...); null when unknown.
const char *MP4GetTrackType(MP4FileHandle hFile, MP4TrackId trackId);
// Four characters of the first sample entry; null when there is none. The
// text lives as long as the handle.
const char *MP4GetTrackMediaDataName(MP4FileHandle hFile, MP4TrackId trackId);
uint8_t MP4GetTrackEsdsObjectTypeId(MP4FileHandle hFile, MP4TrackId trackId);
uint8_t MP4GetTrackAudioMpeg4Type(MP4FileHandle hFile, MP4TrackId trackId);
bool MP4IsIsmaCrypMediaTrack(MP4FileHandle hFile, MP4TrackId trackId);
MP4Duration MP4GetTrackDuration(MP4FileHandle hFile, MP4TrackId trackId);
uint32_t MP4GetTrackTimeScale(MP4FileHandle hFile, MP4TrackId trackId);
// The rate an audio decoder puts out: the time scale, or for AAC with
// spectral band replication the rate that it signals. 0 when unknown.
uint32_t MP4GetTrackAudioSampleRate(MP4FileHandle hFile, MP4TrackId trackId);
int MP4GetTrackAudioChannels(MP4FileHandle hFile, MP4TrackId trackId);
uint32_t MP4GetTrackBitRate(MP4FileHandle hFile, MP4TrackId trackId);
// Box paths are dot-separated and start below "trak", for example
// "mdia.minf.stbl.stsd.alac".
bool MP4HaveTrackAtom(MP4FileHandle hFile, MP4TrackId trackId, const char *atomName);
// The caller frees *ppValue with free().
bool MP4GetTrackBytesProperty(MP4FileHandle hFile, MP4TrackId trackId, const char *propName,
                              uint8_t **ppValue, uint32_t *pValueSize);
bool MP4GetTrackIntegerProperty(MP4FileHandle hFile, MP4TrackId trackId, const char *propName,
                                uint64_t *retvalue);

// ---- tag record -----------------------------------------------------------

typedef enum MP4TagArtworkType_e {
    MP4_ART_UNDEFINED = 0,
    MP4_ART_BMP = 1,
    MP4_ART_GIF = 2,
    MP4_ART_JPEG = 3,
    MP4_ART_PNG = 4,
} MP4TagArtworkType;

typedef struct MP4TagArtwork_s {
    void *data;
    uint32_t size;
    MP4TagArtworkType type;
} MP4TagArtwork;

typedef struct MP4TagTrack_s {
    uint16_t index;
    uint16_t total;
} MP4TagTrack;

typedef struct MP4TagDisk_s {
    uint16_t index;
    uint16_t total;
} MP4TagDisk;

// Every member points into storage owned by the record; null means absent.
// Change members only through the MP4TagsSet... calls.
typedef struct MP4Tags_s {
    void *priv;

    const char *name;
    const char *artist;
    const char *albumArtist;
    const char *album;
    const char *grouping;
    const char *composer;
    const char *comments;
    const char *genre;
    const uint16_t *genreType;
    const char *releaseDate;
    const MP4TagTrack *track;
    const MP4TagDisk *disk;
    const uint16_t *tempo;
    const uint8_t *compilation;

    const char *tvShow;
    const char *tvNetwork;
    const char *tvEpisodeID;
    const uint32_t *tvSeason;
    const uint32_t *tvEpisode;

    const char *description;
    const char *longDescription;
    const char *lyrics;

    const char *sortName;
    const char *sortArtist;
    const char *sortAlbumArtist;
    const char *sortAlbum;
    const char *sortComposer;
    const char *sortTVShow;

    const MP4TagArtwork *artwork;
    uint32_t artworkCount;

    const char *copyright;
    const char *encodingTool;
    const char *encodedBy;
    const char *purchaseDate;

    const uint8_t *podcast;
    const char *keywords;
    const char *category;

    const uint8_t *hdVideo;
    const uint8_t *mediaType;
    const uint8_t *contentRating;
    const uint8_t *gapless;

    const char *iTunesAccount;
    const uint8_t *iTunesAccountType;
    const uint32_t *iTunesCountry;
    const uint32_t *contentID;
    const uint32_t *artistID;
    const uint64_t *playlistID;
    const uint32_t *genreID;
    const uint32_t *composerID;
    const char *xid;
} MP4Tags;

const MP4Tags *MP4TagsAlloc();
// Fills the record from the file's items; false for a bad handle.
bool MP4TagsFetch(const MP4Tags *tags, MP4FileHandle hFile);
// Writes the record into the file: members changed since the fetch are
// written (set) or removed (cleared); everything else stays as the file has
// it. The file is rewritten before this returns; false when that failed (the
// file is then unchanged).
bool MP4TagsStore(const MP4Tags *tags, MP4FileHandle hFile);
void MP4TagsFree(const MP4Tags *tags);

// Each setter copies its argument; null clears the member.
bool MP4TagsSetName(const MP4Tags *, const char *);
bool MP4TagsSetArtist(const MP4Tags *, const char *);
bool MP4TagsSetAlbumArtist(const MP4Tags *, const char *);
bool MP4TagsSetAlbum(const MP4Tags *, const char *);
bool MP4TagsSetGrouping(const MP4Tags *, const char *);
bool MP4TagsSetComposer(const MP4Tags *, const char *);
bool MP4TagsSetComments(const MP4Tags *, const char *);
bool MP4TagsSetGenre(const MP4Tags *, const char *);
bool MP4TagsSetGenreType(const MP4Tags *, const uint16_t *);
bool MP4TagsSetReleaseDate(const MP4Tags *, const char *);
bool MP4TagsSetTrack(const MP4Tags *, const MP4TagTrack *);
bool MP4TagsSetDisk(const MP4Tags *, const MP4TagDisk *);
bool MP4TagsSetTempo(const MP4Tags *, const uint16_t *);
bool MP4TagsSetCompilation(const MP4Tags *, const uint8_t *);
bool MP4TagsSetTVShow(const MP4Tags *, const char *);
bool MP4TagsSetTVNetwork(const MP4Tags *, const char *);
bool MP4TagsSetTVEpisodeID(const MP4Tags *, const char *);
bool MP4TagsSetTVSeason(const MP4Tags *, const uint32_t *);
bool MP4TagsSetTVEpisode(const MP4Tags *, const uint32_t *);
bool MP4TagsSetDescription(const MP4Tags *, const char *);
bool MP4TagsSetLongDescription(const MP4Tags *, const char *);
bool MP4TagsSetLyrics(const MP4Tags *, const char *);
bool MP4TagsSetSortName(const MP4Tags *, const char *);
bool MP4TagsSetSortArtist(const MP4Tags *, const char *);
bool MP4TagsSetSortAlbumArtist(const MP4Tags *, const char *);
bool MP4TagsSetSortAlbum(const MP4Tags *, const char *);
bool MP4TagsSetSortComposer(const MP4Tags *, const char *);
bool MP4TagsSetSortTVShow(const MP4Tags *, const char *);
bool MP4TagsSetCopyright(const MP4Tags *, const char *);
bool MP4TagsSetEncodingTool(const MP4Tags *, const char *);
bool MP4TagsSetEncodedBy(const MP4Tags *, const char *);
bool MP4TagsSetPurchaseDate(const MP4Tags *, const char *);
bool MP4TagsSetPodcast(const MP4Tags *, const uint8_t *);
bool MP4TagsSetKeywords(const MP4Tags *, const char *);
bool MP4TagsSetCategory(const MP4Tags *, const char *);
bool MP4TagsSetHDVideo(const MP4Tags *, const uint8_t *);
bool MP4TagsSetMediaType(const MP4Tags *, const uint8_t *);
bool MP4TagsSetContentRating(const MP4Tags *, const uint8_t *);
bool MP4TagsSetGapless(const MP4Tags *, const uint8_t *);
bool MP4TagsSetITunesAccount(const MP4Tags *, const char *);
bool MP4TagsSetITunesAccountType(const MP4Tags *, const uint8_t *);
bool MP4TagsSetITunesCountry(const MP4Tags *, const uint32_t *);
bool MP4TagsSetContentID(const MP4Tags *, const uint32_t *);
bool MP4TagsSetArtistID(const MP4Tags *, const uint32_t *);
bool MP4TagsSetPlaylistID(const MP4Tags *, const uint64_t *);
bool MP4TagsSetGenreID(const MP4Tags *, const uint32_t *);
bool MP4TagsSetComposerID(const MP4Tags *, const uint32_t *);
bool MP4TagsSetXID(const MP4Tags *, const char *);

// Appends a copy of the artwork. Type MP4_ART_UNDEFINED is stored with the
// data type that the image's signature gives (JPEG, PNG, BMP, GIF).
bool MP4TagsAddArtwork(const MP4Tags *, MP4TagArtwork *);
// Removes the artwork at index; later ones move down by one.
bool MP4TagsRemoveArtwork(const MP4Tags *, uint32_t index);

// ---- free-form and other items ("iTunes Metadata Format") ------------------

typedef enum MP4ItmfBasicType_e {
    MP4_ITMF_BT_IMPLICIT = 0,
    MP4_ITMF_BT_UTF8 = 1,
    MP4_ITMF_BT_UTF16 = 2,
    MP4_ITMF_BT_SJIS = 3,
    MP4_ITMF_BT_HTML = 6,
    MP4_ITMF_BT_XML = 7,
    MP4_ITMF_BT_UUID = 8,
    MP4_ITMF_BT_ISRC = 9,
    MP4_ITMF_BT_MI3P = 10,
    MP4_ITMF_BT_GIF = 12,
    MP4_ITMF_BT_JPEG = 13,
    MP4_ITMF_BT_PNG = 14,
    MP4_ITMF_BT_URL = 15,
    MP4_ITMF_BT_DURATION = 16,
    MP4_ITMF_BT_DATETIME = 17,
    MP4_ITMF_BT_GENRES = 18,
    MP4_ITMF_BT_INTEGER = 21,
    MP4_ITMF_BT_RIAA_PA = 24,
    MP4_ITMF_BT_UPC = 25,
    MP4_ITMF_BT_BMP = 27,
    MP4_ITMF_BT_UNDEFINED = 255,
} MP4ItmfBasicType;

typedef struct MP4ItmfData_s {
    uint8_t typeSetIdentifier;
    MP4ItmfBasicType typeCode;
    uint32_t locale;
    uint8_t *value;
    uint32_t valueSize;
} MP4ItmfData;

typedef struct MP4ItmfDataList_s {
    MP4ItmfData *elements;
    uint32_t size;
} MP4ItmfDataList;

typedef struct MP4ItmfItem_s {
    void *handle; // identifies the item of the file it was listed from
    char *code;
    char *mean;
    char *name;
    MP4ItmfDataList dataList;
} MP4ItmfItem;

typedef struct MP4ItmfItemList_s {
    MP4ItmfItem *elements;
    uint32_t size;
} MP4ItmfItemList;

// A new item with the four-character code and numData zeroed data elements.
MP4ItmfItem *MP4ItmfItemAlloc(const char *code, uint32_t numData);
void MP4ItmfItemFree(MP4ItmfItem *item);
void MP4ItmfItemListFree(MP4ItmfItemList *itemList);

// The "----" items of the file with this meaning and (when not null) name, in
// file order; an empty list when there are none; null for a bad handle.
MP4ItmfItemList *MP4ItmfGetItemsByMeaning(MP4FileHandle hFile, const char *meaning, const char *name);
// The items of the file with this code ("\251nam", "covr", "----", ...).
MP4ItmfItemList *MP4ItmfGetItemsByCode(MP4FileHandle hFile, const char *code);
// Appends a copy of the item. Item changes are written by MP4Close (or by a
// later MP4TagsStore).
bool MP4ItmfAddItem(MP4FileHandle hFile, const MP4ItmfItem *item);
// Removes the file's item that the listed item stands for.
bool MP4ItmfRemoveItem(MP4FileHandle hFile, const MP4ItmfItem *item);
