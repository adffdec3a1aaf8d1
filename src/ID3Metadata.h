/*
 * Carries tag values between the reading and saving code and the host: one side fills a record
 * through its setters, the other takes the values from its getters, and an edited record goes back
 * the same way when FullTagHandle saves it. The setters store what they are given, without range
 * checks and without touching other fields, so values that belong together must be set together.
 * ID3Metadata extends BaseMetadata, so code that needs just the basic fields can take either
 * record. Records are handed out through std::shared_ptr and nothing here locks: holders see each
 * other's edits, and threads must arrange their own exclusion.
 */
#pragma once

// The records a handle gives the host: BaseMetadata, the basic record of the
// quick read, and ID3Metadata, the full record derived from it. They hold
// data only. Strings are optional: null differs from empty. The people lists
// stay platform arrays as the engine gives them.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/CoreFoundation/CoreFoundation.h"

// Media-type codes of BaseMetadata::mediaType. A media-kind number 1 to 29
// found in the file is passed through unchanged; 0 is never derived.
enum BaseMetadataMediaType : int64_t {
    // Negative, so it lies outside the passed-through range 1 to 29 and cannot collide with a
    // number found in a file.
    BaseMetadataMediaTypeOther = -1,
    BaseMetadataMediaTypeAudio = 1,
    // 23 to 25 lie inside the passed-through range, so a file that holds 24 ends up with the same
    // code as a derived podcast. Numbers without a name here, such as 10, can occur too, so a
    // switch over the codes needs a default branch.
    BaseMetadataMediaTypeiTunesU = 23,
    BaseMetadataMediaTypePodcast = 24,
    BaseMetadataMediaTypeVideo = 25,
};

// File-type codes of BaseMetadata::fileType, by file extension.
enum BaseMetadataFileType : uint64_t {
    // Also the starting value of a new record, so 0 does not tell an unlisted extension from a
    // type that was not set yet.
    BaseMetadataFileTypeOther = 0,
    // The named types are separate bits, so one mask can test for several: 1 | 2 = 3 matches audio
    // or video, but not image (4).
    BaseMetadataFileTypeAudio = 1,
    BaseMetadataFileTypeVideo = 2,
    BaseMetadataFileTypeImage = 4,
};

// Strings, paths and numbers are held by value, so a copy can be edited without changing its
// source. The declared copy operations and destructor suppress the implicit moves: std::move on a
// whole record still copies it.
class VM_EXPORT BaseMetadata {
public:
    using String = std::optional<std::string>;
    using Date = std::optional<std::chrono::system_clock::time_point>;
    using Paths = std::optional<std::vector<std::string>>;

    BaseMetadata();
    // Virtual, so that deleting an ID3Metadata through a BaseMetadata pointer also releases the
    // derived strings and arrays.
    virtual ~BaseMetadata();
    BaseMetadata(const BaseMetadata &) = default;
    // Assigning an ID3Metadata to a plain BaseMetadata keeps just the basic fields; the rest is
    // cut off silently.
    BaseMetadata &operator=(const BaseMetadata &) = default;

    // A new record; null when it cannot be made.
    static std::shared_ptr<BaseMetadata> create() noexcept;
    // The numbers have no null state: one that was never set reads as its starting value.
    int year() const { return _year; }
    void setYear(int value) { _year = value; }
    int trackNumber() const { return _trackNumber; }
    void setTrackNumber(int value) { _trackNumber = value; }
    int trackCount() const { return _trackCount; }
    void setTrackCount(int value) { _trackCount = value; }
    int duration() const { return _duration; }
    void setDuration(int value) { _duration = value; }
    int bitrate() const { return _bitrate; }
    void setBitrate(int value) { _bitrate = value; }
    int sampleRate() const { return _sampleRate; }
    void setSampleRate(int value) { _sampleRate = value; }
    int channels() const { return _channels; }
    void setChannels(int value) { _channels = value; }
    // The string getters return references into the record: a later setter call changes what the
    // caller sees, and the reference ends with the record. Copy the string to keep it.
    const String &title() const { return _title; }
    // The string setters take their argument by value and move it in, so passing a temporary costs
    // no copy. std::nullopt makes the field null, while "" stores an empty string.
    void setTitle(String value) { _title = std::move(value); }
    const String &album() const { return _album; }
    void setAlbum(String value) { _album = std::move(value); }
    const String &artist() const { return _artist; }
    void setArtist(String value) { _artist = std::move(value); }
    const String &genre() const { return _genre; }
    void setGenre(String value) { _genre = std::move(value); }
    const String &comment() const { return _comment; }
    void setComment(String value) { _comment = std::move(value); }
    // Paths of picture files: the exported pictures after a read, the files to
    // embed for a save.
    const Paths &artworks() const { return _artworks; }
    // Does not raise artworkChange: after setArtworks with one new path the flag is still false,
    // and the host has to call setArtworkChange(true) itself.
    void setArtworks(Paths value) { _artworks = std::move(value); }
    // Set by the host when it changed artworks and wants the pictures saved.
    bool artworkChange() const { return _artworkChange; }
    // No other method of the record resets the flag, so a record that is kept and used again still
    // carries the last value set.
    void setArtworkChange(bool value) { _artworkChange = value; }
    int64_t mediaType() const { return _mediaType; }
    // Takes the plain integer, since a passed-through number may have no enumerator.
    void setMediaType(int64_t value) { _mediaType = value; }
    uint64_t fileType() const { return _fileType; }
    void setFileType(uint64_t value) { _fileType = value; }

private:
    int _year = 0;
    // A new record reads as track 1 of 1, so 1 can mean a real first track or a field nobody set.
    int _trackNumber = 1;
    int _trackCount = 1;
    int _duration = 0;
    int _bitrate = 0;
    int _sampleRate = 0;
    int _channels = 0;
    // These four start as empty strings, not null: has_value() is true on a new record, so a test
    // for a missing title must check for empty text as well. _comment, below, starts null.
    String _title = std::string();
    String _album = std::string();
    String _artist = std::string();
    String _genre = std::string();
    String _comment;
    Paths _artworks;
    bool _artworkChange = false;
    // 0 is not one of the media-type codes, so it marks a record whose type was not set.
    int64_t _mediaType = 0;
    uint64_t _fileType = 0;
};

// The full record. Every field of its own starts at 0, false or null.
class VM_EXPORT ID3Metadata : public BaseMetadata {
public:
    using People = CFRef<CFArrayRef>;

    ID3Metadata();
    ~ID3Metadata() override;
    ID3Metadata(const ID3Metadata &) = default;
    ID3Metadata &operator=(const ID3Metadata &) = default;

    // Hides BaseMetadata::create, so the class named in the call decides which record is made.
    static std::shared_ptr<ID3Metadata> create() noexcept;

    int bmp() const { return bmp_; }
    void setBmp(int value) { bmp_ = value; }
    int rating() const { return rating_; }
    void setRating(int value) { rating_ = value; }
    int tvEpisode() const { return tvEpisode_; }
    void setTvEpisode(int value) { tvEpisode_ = value; }
    int season() const { return season_; }
    void setSeason(int value) { season_ = value; }
    int diskNumber() const { return diskNumber_; }
    void setDiskNumber(int value) { diskNumber_ = value; }
    int diskCount() const { return diskCount_; }
    void setDiskCount(int value) { diskCount_ = value; }
    int isPodcast() const { return isPodcast_; }
    // An int, not a bool: the number is kept unchanged, so 2 reads back as 2. Test it against 0
    // instead of comparing it with 1; the same goes for isiTunesU and hdVideo.
    void setIsPodcast(int value) { isPodcast_ = value; }
    int isiTunesU() const { return isiTunesU_; }
    void setIsiTunesU(int value) { isiTunesU_ = value; }
    int hdVideo() const { return hdVideo_; }
    void setHdVideo(int value) { hdVideo_ = value; }
    int iTunesAccountType() const { return iTunesAccountType_; }
    void setITunesAccountType(int value) { iTunesAccountType_ = value; }
    int iTunesCountry() const { return iTunesCountry_; }
    void setITunesCountry(int value) { iTunesCountry_ = value; }
    bool compilation() const { return compilation_; }
    // A real bool, unlike the int flags above: a nonzero number passed in, such as 2, becomes true
    // and its value is lost.
    void setCompilation(bool value) { compilation_ = value; }
    bool isDataCrypt() const { return isDataCrypt_; }
    void setIsDataCrypt(bool value) { isDataCrypt_ = value; }
    int64_t fileSize() const { return fileSize_; }
    // 64 bits wide, because a file larger than 2147483647 bytes would not fit a 32-bit int.
    void setFileSize(int64_t value) { fileSize_ = value; }
    const String &albumArtist() const { return albumArtist_; }
    void setAlbumArtist(String value) { albumArtist_ = std::move(value); }
    const String &copyright() const { return copyright_; }
    void setCopyright(String value) { copyright_ = std::move(value); }
    const String &composer() const { return composer_; }
    void setComposer(String value) { composer_ = std::move(value); }
    const String &grouping() const { return grouping_; }
    void setGrouping(String value) { grouping_ = std::move(value); }
    const String &albumSort() const { return albumSort_; }
    void setAlbumSort(String value) { albumSort_ = std::move(value); }
    const String &artistSort() const { return artistSort_; }
    void setArtistSort(String value) { artistSort_ = std::move(value); }
    const String &albumArtistSort() const { return albumArtistSort_; }
    void setAlbumArtistSort(String value) { albumArtistSort_ = std::move(value); }
    const String &composerSort() const { return composerSort_; }
    void setComposerSort(String value) { composerSort_ = std::move(value); }
    const String &titleSort() const { return titleSort_; }
    void setTitleSort(String value) { titleSort_ = std::move(value); }
    const String &feedURL() const { return feedURL_; }
    void setFeedURL(String value) { feedURL_ = std::move(value); }
    const String &lyrics() const { return lyrics_; }
    void setLyrics(String value) { lyrics_ = std::move(value); }
    // Text in spite of its name. Used as a condition, the optional tests for presence alone, so an
    // empty string, or one that says "0", counts as true.
    const String &isRC() const { return isRC_; }
    void setIsRC(String value) { isRC_ = std::move(value); }
    const String &shortDescription() const { return shortDescription_; }
    void setShortDescription(String value) { shortDescription_ = std::move(value); }
    const String &longDescription() const { return longDescription_; }
    void setLongDescription(String value) { longDescription_ = std::move(value); }
    const String &tvShowTitle() const { return tvShowTitle_; }
    void setTvShowTitle(String value) { tvShowTitle_ = std::move(value); }
    const String &tvshowNetWork() const { return tvshowNetWork_; }
    void setTvshowNetWork(String value) { tvshowNetWork_ = std::move(value); }
    const String &episodeID() const { return episodeID_; }
    void setEpisodeID(String value) { episodeID_ = std::move(value); }
    const String &podcastIdentifier() const { return podcastIdentifier_; }
    void setPodcastIdentifier(String value) { podcastIdentifier_ = std::move(value); }
    const String &iTunesAccount() const { return iTunesAccount_; }
    void setITunesAccount(String value) { iTunesAccount_ = std::move(value); }
    // Independent of the numeric mediaType in BaseMetadata: setting one leaves the other as it
    // was.
    const String &mediaKind() const { return mediaKind_; }
    void setMediaKind(String value) { mediaKind_ = std::move(value); }
    const String &musicBrainzReleaseID() const { return musicBrainzReleaseID_; }
    void setMusicBrainzReleaseID(String value) { musicBrainzReleaseID_ = std::move(value); }
    const String &musicBrainzRecordingID() const { return musicBrainzRecordingID_; }
    void setMusicBrainzRecordingID(String value) { musicBrainzRecordingID_ = std::move(value); }
    // Kept apart from releasedDate: neither setter parses or formats the other's value, so a
    // caller that changes the release date has to set both.
    const String &releasedDateStr() const { return releasedDateStr_; }
    void setReleasedDateStr(String value) { releasedDateStr_ = std::move(value); }
    const Date &releasedDate() const { return releasedDate_; }
    // Null means no date; the clock's epoch is an ordinary date and must not be used for
    // "unknown". A time point is a plain value, so there is nothing to gain from a move.
    void setReleasedDate(Date value) { releasedDate_ = value; }
    const Date &purchasedDate() const { return purchasedDate_; }
    void setPurchasedDate(Date value) { purchasedDate_ = value; }
    const Date &addedTime() const { return addedTime_; }
    void setAddedTime(Date value) { addedTime_ = value; }
    const Date &modifiedTime() const { return modifiedTime_; }
    void setModifiedTime(Date value) { modifiedTime_ = value; }
    // The people lists: the array itself is kept (retained), not copied.
    CFArrayRef actors() const { return actors_.get(); }
    // The record takes its own reference, so the caller still releases the one it holds. Since the
    // array is shared, a mutable array that the caller changes later changes the record too.
    void setActors(CFArrayRef value) { actors_ = People::retain(value); }
    // The list getters hand out a borrowed pointer: call CFRetain to use the array after the
    // record is gone or the list is replaced. It is null when no list was set, so check it before
    // CFArrayGetCount.
    CFArrayRef directors() const { return directors_.get(); }
    void setDirectors(CFArrayRef value) { directors_ = People::retain(value); }
    CFArrayRef codirectors() const { return codirectors_.get(); }
    void setCodirectors(CFArrayRef value) { codirectors_ = People::retain(value); }
    CFArrayRef producers() const { return producers_.get(); }
    void setProducers(CFArrayRef value) { producers_ = People::retain(value); }
    CFArrayRef screenwriters() const { return screenwriters_.get(); }
    void setScreenwriters(CFArrayRef value) { screenwriters_ = People::retain(value); }
    const String &studio() const { return studio_; }
    void setStudio(String value) { studio_ = std::move(value); }
    const String &contentRating() const { return contentRating_; }
    void setContentRating(String value) { contentRating_ = std::move(value); }
    const String &piracyWarning() const { return piracyWarning_; }
    void setPiracyWarning(String value) { piracyWarning_ = std::move(value); }

private:
    // The constructor is defaulted, so these initialisers are what keeps the numbers and flags
    // from starting undefined; a new plain field needs one too.
    int bmp_ = 0;
    int rating_ = 0;
    int tvEpisode_ = 0;
    int season_ = 0;
    // The disk fields start at 0 where the track fields start at 1, so here an unset number can be
    // told from disk 1.
    int diskNumber_ = 0;
    int diskCount_ = 0;
    int isPodcast_ = 0;
    int isiTunesU_ = 0;
    int hdVideo_ = 0;
    int iTunesAccountType_ = 0;
    int iTunesCountry_ = 0;
    bool compilation_ = false;
    bool isDataCrypt_ = false;
    int64_t fileSize_ = 0;
    // These strings start null, unlike the title group in BaseMetadata, so has_value() separates
    // an untouched field from one set to empty text.
    String albumArtist_;
    String copyright_;
    String composer_;
    String grouping_;
    String albumSort_;
    String artistSort_;
    String albumArtistSort_;
    String composerSort_;
    String titleSort_;
    String feedURL_;
    String lyrics_;
    String isRC_;
    String shortDescription_;
    String longDescription_;
    String tvShowTitle_;
    String tvshowNetWork_;
    String episodeID_;
    String podcastIdentifier_;
    String iTunesAccount_;
    String mediaKind_;
    String musicBrainzReleaseID_;
    String musicBrainzRecordingID_;
    String releasedDateStr_;
    Date releasedDate_;
    Date purchasedDate_;
    Date addedTime_;
    Date modifiedTime_;
    // Held through CFRef instead of as bare CFArrayRef, which lets the copy operations and the
    // destructor stay defaulted without manual retain and release calls.
    People actors_;
    People directors_;
    People codirectors_;
    People producers_;
    People screenwriters_;
    String studio_;
    String contentRating_;
    String piracyWarning_;
};
