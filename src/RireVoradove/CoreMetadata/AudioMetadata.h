#pragma once

// The metadata of one audio file: saved values, pending changes and pictures.
// Format classes derive from AudioMetadata and implement ReadMetadata and
// WriteMetadata; they fill mMetadata directly and add the pictures they read
// through AddSavedPicture.

#include <functional>
#include <vector>

#include "Platform/CoreFoundation/CoreFoundation.h"
#include "Platform/Export.h"
#include "RireVoradove/CoreMetadata/AttachedPicture.h"

// The engine's error domain, "Corvelle.ErrorDomain.AudioMetadata".
VM_EXPORT extern const CFStringRef AudioMetadataErrorDomain;

enum AudioMetadataErrorCode : CFIndex {
    AudioMetadataErrorCodeUnreadable = 0,  // the file cannot be opened
    AudioMetadataErrorCodeNoTrack = 1,     // the file has no usable track
    AudioMetadataErrorCodeInvalidFile = 2, // missing, not a valid file of the format, or not saved
};

// Keys of the metadata dictionary (each comment: key text, value type).

// Audio properties (read only)
VM_EXPORT extern const CFStringRef kPropertiesFormatNameKey;       // "Format Name", CFString
VM_EXPORT extern const CFStringRef kPropertiesTotalFramesKey;      // "Total Frames", CFNumber
VM_EXPORT extern const CFStringRef kPropertiesChannelsPerFrameKey; // "Channels Per Frame", CFNumber
VM_EXPORT extern const CFStringRef kPropertiesBitsPerChannelKey;   // "Bits per Channel", CFNumber
VM_EXPORT extern const CFStringRef kPropertiesSampleRateKey;       // "Sample Rate", CFNumber
VM_EXPORT extern const CFStringRef kPropertiesDurationKey;         // "Duration", CFNumber
VM_EXPORT extern const CFStringRef kPropertiesBitrateKey;          // "Bitrate", CFNumber

// Descriptive tags
VM_EXPORT extern const CFStringRef kMetadataTitleKey;                  // "Title", CFString
VM_EXPORT extern const CFStringRef kMetadataAlbumTitleKey;             // "Album Title", CFString
VM_EXPORT extern const CFStringRef kMetadataArtistKey;                 // "Artist", CFString
VM_EXPORT extern const CFStringRef kMetadataAlbumArtistKey;            // "Album Artist", CFString
VM_EXPORT extern const CFStringRef kMetadataGenreKey;                  // "Genre", CFString
VM_EXPORT extern const CFStringRef kMetadataComposerKey;               // "Composer", CFString
VM_EXPORT extern const CFStringRef kMetadataReleaseDateKey;            // "Release Date", CFString
VM_EXPORT extern const CFStringRef kMetadataPurchaseDateKey;           // "Purchase Date", CFString
VM_EXPORT extern const CFStringRef kMetadataCompilationKey;            // "Compilation", CFBoolean
VM_EXPORT extern const CFStringRef kMetadataTrackNumberKey;            // "Track Number", CFNumber
VM_EXPORT extern const CFStringRef kMetadataTrackTotalKey;             // "Track Total", CFNumber
VM_EXPORT extern const CFStringRef kMetadataDiscNumberKey;             // "Disc Number", CFNumber
VM_EXPORT extern const CFStringRef kMetadataDiscTotalKey;              // "Disc Total", CFNumber
VM_EXPORT extern const CFStringRef kMetadataLyricsKey;                 // "Lyrics", CFString
VM_EXPORT extern const CFStringRef kMetadataBPMKey;                    // "BPM", CFNumber
VM_EXPORT extern const CFStringRef kMetadataRatingKey;                 // "Rating", CFNumber
VM_EXPORT extern const CFStringRef kMetadataCommentKey;                // "Comment", CFString
VM_EXPORT extern const CFStringRef kMetadataISRCKey;                   // "ISRC", CFString
VM_EXPORT extern const CFStringRef kMetadataMCNKey;                    // "MCN", CFString
VM_EXPORT extern const CFStringRef kMetadataMusicBrainzReleaseIDKey;   // "MusicBrainz Release ID", CFString
VM_EXPORT extern const CFStringRef kMetadataMusicBrainzRecordingIDKey; // "MusicBrainz Recording ID", CFString
VM_EXPORT extern const CFStringRef kMetadataTitleSortOrderKey;         // "Title Sort Order", CFString
VM_EXPORT extern const CFStringRef kMetadataAlbumTitleSortOrderKey;    // "Album Title Sort Order", CFString
VM_EXPORT extern const CFStringRef kMetadataArtistSortOrderKey;        // "Artist Sort Order", CFString
VM_EXPORT extern const CFStringRef kMetadataAlbumArtistSortOrderKey;   // "Album Artist Sort Order", CFString
VM_EXPORT extern const CFStringRef kMetadataComposerSortOrderKey;      // "Composer Sort Order", CFString
VM_EXPORT extern const CFStringRef kMetadataGroupingKey;               // "Grouping", CFString
VM_EXPORT extern const CFStringRef kMetadataAdditionalMetadataKey;     // "Additional Metadata", CFDictionary

// ReplayGain
VM_EXPORT extern const CFStringRef
    kReplayGainReferenceLoudnessKey;                        // "Replay Gain Reference Loudness", CFNumber
VM_EXPORT extern const CFStringRef kReplayGainTrackGainKey; // "Replay Gain Track Gain", CFNumber
VM_EXPORT extern const CFStringRef kReplayGainTrackPeakKey; // "Replay Gain Track Peak", CFNumber
VM_EXPORT extern const CFStringRef kReplayGainAlbumGainKey; // "Replay Gain Album Gain", CFNumber
VM_EXPORT extern const CFStringRef kReplayGainAlbumPeakKey; // "Replay Gain Album Peak", CFNumber

// Movie information
VM_EXPORT extern const CFStringRef kiTunMOVIActorsKey;        // "Actors", CFArray
VM_EXPORT extern const CFStringRef kiTunMOVIDirectorsKey;     // "Directors", CFArray
VM_EXPORT extern const CFStringRef kiTunMOVICodirectorsKey;   // "Codirectors", CFArray
VM_EXPORT extern const CFStringRef kiTunMOVIProducersKey;     // "Producers", CFArray
VM_EXPORT extern const CFStringRef kiTunMOVIScreenwritersKey; // "Screenwriters", CFArray
VM_EXPORT extern const CFStringRef kiTunMOVIStudioKey;        // "Studio", CFString
VM_EXPORT extern const CFStringRef kiTunMOVICopyWarningKey;   // "Copy-warning", CFString
VM_EXPORT extern const CFStringRef kiTunMOVIRatingKey;        // "ContentRating", CFString
VM_EXPORT extern const CFStringRef kiTunMOVIHdVideoKey;       // "HdVideo", CFNumber

// Store, television and podcast fields
VM_EXPORT extern const CFStringRef kMetadataYearKey;              // "Date", CFString
VM_EXPORT extern const CFStringRef kMetadataKindKey;              // "Kind Description", CFString
VM_EXPORT extern const CFStringRef kMetadataIsCryptKey;           // "Data IsCrypt", CFBoolean
VM_EXPORT extern const CFStringRef kMetadataDescriptionKey;       // "Long Description", CFString
VM_EXPORT extern const CFStringRef kMetadataShortDescriptionKey;  // "Short Description", CFString
VM_EXPORT extern const CFStringRef kMetadataCopyrightKey;         // "Copyright", CFString
VM_EXPORT extern const CFStringRef kMetadataMediaTypeKey;         // "Media Type", CFNumber
VM_EXPORT extern const CFStringRef kMetadataTVShowKey;            // "TV Show Name", CFString
VM_EXPORT extern const CFStringRef kMetadataTVShowNetworkKey;     // "TV Show Network", CFString
VM_EXPORT extern const CFStringRef kMetadataEpisodeNumberKey;     // "Episode Number", CFString
VM_EXPORT extern const CFStringRef kMetadataTVEpisodeKey;         // "TV Episode", CFNumber
VM_EXPORT extern const CFStringRef kMetadataTVSeasonKey;          // "TV Season", CFNumber
VM_EXPORT extern const CFStringRef kMetadataPodcastURLKey;        // "Podcast URL", CFString
VM_EXPORT extern const CFStringRef kMetadataPodcastIdentifierKey; // "Podcast Identifier", CFString
VM_EXPORT extern const CFStringRef kMetadataIsPodcastKey;         // "Is Podcast", CFNumber
VM_EXPORT extern const CFStringRef kMetadataIsiTunesUKey;         // "Is iTunesU", CFNumber
VM_EXPORT extern const CFStringRef kMetadataiTunesAccountKey;     // "iTunes Account", CFString
VM_EXPORT extern const CFStringRef kMetadataiTunesAccountTypeKey; // "iTunes Account Type", CFNumber
VM_EXPORT extern const CFStringRef kMetadataiTunesCountryKey;     // "iTunes Country", CFNumber

// Finds exactly one object in a list of pointers.
template <typename T> class PointerIdentityComparator {
public:
    explicit PointerIdentityComparator(const T *value) : mValue(value) {}
    bool operator()(const T *value) const { return value == mValue; }

private:
    const T *mValue;
};

class VM_EXPORT AudioMetadata {
public:
    // ---- File factory -------------------------------------------------------
    // New immutable arrays (the caller releases them) of what the format
    // classes handle, in their fixed order; shared entries appear twice.
    static CFArrayRef CreateSupportedFileExtensions();
    static CFArrayRef CreateSupportedMIMETypes();
    static bool HandlesFilesWithExtension(CFStringRef extension);
    static bool HandlesMIMEType(CFStringRef mimeType);
    // A new object (the caller deletes it) of the first format class that
    // reads the file, or null; an error may be stored through error.
    static AudioMetadata *CreateMetadataForURL(CFURLRef url, CFErrorRef *error = nullptr);

    // ---- Object -------------------------------------------------------------
    AudioMetadata();
    explicit AudioMetadata(CFURLRef url);
    virtual ~AudioMetadata();

    AudioMetadata(const AudioMetadata &) = delete;
    AudioMetadata &operator=(const AudioMetadata &) = delete;

    // Empties both dictionaries and fills mMetadata from the file.
    virtual bool ReadMetadata(CFErrorRef *error = nullptr) = 0;
    // Writes the current values and pictures; merges the changes on success.
    virtual bool WriteMetadata(CFErrorRef *error = nullptr) = 0;

    CFURLRef GetURL() const { return mURL; }
    // Null leaves the object without a URL.
    void SetURL(CFURLRef url);

    // The pending value over the saved one, borrowed; a pending removal and a
    // null key give null.
    CFTypeRef GetValue(CFStringRef key) const;
    // Records a pending change; null asks for the key's removal.
    void SetValue(CFStringRef key, CFTypeRef value);

    bool HasUnsavedChanges() const;
    void RevertUnsavedChanges();
    // True when key has a pending change that differs from its saved value (a
    // removal of a saved value included): what a writer must store. A pending
    // value equal to the saved one is no change.
    bool IsValueChanged(CFStringRef key) const;
    // True when a picture was added, marked removed or has a changed value:
    // the writer must replace the file's pictures.
    bool ArePicturesChanged() const;
    // Folds the pending changes (values and pictures) into the saved state.
    void MergeChangedMetadataIntoMetadata();

    // A check that a save runs, before anything reaches the disk, on what a
    // fresh read of the written file gives (an object of the factory's
    // choice, read from the file as it would be): false refuses the save and
    // leaves the file as it was. The classes that write through TagLib run
    // it (a caller that needs to know whether it ran notes the call). An
    // empty function removes the check.
    using SaveCheck = std::function<bool(const AudioMetadata &fresh)>;
    void SetSaveCheck(SaveCheck check) { mSaveCheck = std::move(check); }
    const SaveCheck &GetSaveCheck() const { return mSaveCheck; }

    // ---- Pictures -----------------------------------------------------------
    // The pictures not marked removed, in list order. They stay owned by this
    // object: valid until the next merge, revert or the object's destruction.
    std::vector<AttachedPicture *> GetAttachedPictures() const;
    std::vector<AttachedPicture *> GetAttachedPicturesOfType(AttachedPicture::Type type) const;
    // Takes ownership of picture (a listed picture only loses its removed mark).
    void AttachPicture(AttachedPicture *picture);
    // Marks a listed picture removed; an unlisted one stays the caller's.
    void RemoveAttachedPicture(AttachedPicture *picture);
    void RemoveAttachedPicturesOfType(AttachedPicture::Type type);
    void RemoveAllAttachedPictures();
    // Enters a picture read from the file; takes ownership of it.
    void AddSavedPicture(AttachedPicture *picture);

    // ---- Typed accessors ----------------------------------------------------
    // A getter answers null when the value is absent or of another type.

    // Audio properties (read only)
    CFStringRef GetFormatName() const;
    CFNumberRef GetTotalFrames() const;
    CFNumberRef GetChannelsPerFrame() const;
    CFNumberRef GetBitsPerChannel() const;
    CFNumberRef GetSampleRate() const;
    CFNumberRef GetDuration() const;
    CFNumberRef GetBitrate() const;

    // Descriptive tags
    CFStringRef GetTitle() const;
    void SetTitle(CFStringRef value);
    CFStringRef GetAlbumTitle() const;
    void SetAlbumTitle(CFStringRef value);
    CFStringRef GetArtist() const;
    void SetArtist(CFStringRef value);
    CFStringRef GetAlbumArtist() const;
    void SetAlbumArtist(CFStringRef value);
    CFStringRef GetGenre() const;
    void SetGenre(CFStringRef value);
    CFStringRef GetComposer() const;
    void SetComposer(CFStringRef value);
    CFStringRef GetReleaseDate() const;
    void SetReleaseDate(CFStringRef value);
    CFStringRef GetPurchaseDate() const;
    void SetPurchaseDate(CFStringRef value);
    CFBooleanRef GetCompilation() const;
    void SetCompilation(CFBooleanRef value);
    CFNumberRef GetTrackNumber() const;
    void SetTrackNumber(CFNumberRef value);
    CFNumberRef GetTrackTotal() const;
    void SetTrackTotal(CFNumberRef value);
    CFNumberRef GetDiscNumber() const;
    void SetDiscNumber(CFNumberRef value);
    CFNumberRef GetDiscTotal() const;
    void SetDiscTotal(CFNumberRef value);
    CFStringRef GetLyrics() const;
    void SetLyrics(CFStringRef value);
    CFNumberRef GetBPM() const;
    void SetBPM(CFNumberRef value);
    CFNumberRef GetRating() const;
    void SetRating(CFNumberRef value);
    CFStringRef GetComment() const;
    void SetComment(CFStringRef value);
    CFStringRef GetISRC() const;
    void SetISRC(CFStringRef value);
    CFStringRef GetMCN() const;
    void SetMCN(CFStringRef value);
    CFStringRef GetMusicBrainzReleaseID() const;
    void SetMusicBrainzReleaseID(CFStringRef value);
    CFStringRef GetMusicBrainzRecordingID() const;
    void SetMusicBrainzRecordingID(CFStringRef value);
    CFStringRef GetTitleSortOrder() const;
    void SetTitleSortOrder(CFStringRef value);
    CFStringRef GetAlbumTitleSortOrder() const;
    void SetAlbumTitleSortOrder(CFStringRef value);
    CFStringRef GetArtistSortOrder() const;
    void SetArtistSortOrder(CFStringRef value);
    CFStringRef GetAlbumArtistSortOrder() const;
    void SetAlbumArtistSortOrder(CFStringRef value);
    CFStringRef GetComposerSortOrder() const;
    void SetComposerSortOrder(CFStringRef value);
    CFStringRef GetGrouping() const;
    void SetGrouping(CFStringRef value);
    CFDictionaryRef GetAdditionalMetadata() const;
    void SetAdditionalMetadata(CFDictionaryRef value);

    // ReplayGain
    CFNumberRef GetReplayGainReferenceLoudness() const;
    void SetReplayGainReferenceLoudness(CFNumberRef value);
    CFNumberRef GetReplayGainTrackGain() const;
    void SetReplayGainTrackGain(CFNumberRef value);
    CFNumberRef GetReplayGainTrackPeak() const;
    void SetReplayGainTrackPeak(CFNumberRef value);
    CFNumberRef GetReplayGainAlbumGain() const;
    void SetReplayGainAlbumGain(CFNumberRef value);
    CFNumberRef GetReplayGainAlbumPeak() const;
    void SetReplayGainAlbumPeak(CFNumberRef value);

    // Movie information
    CFArrayRef GetActors() const;
    void SetActors(CFArrayRef value);
    CFArrayRef GetDirectors() const;
    void SetDirectors(CFArrayRef value);
    CFArrayRef GetCodirectors() const;
    void SetCodirectors(CFArrayRef value);
    CFArrayRef GetProducers() const;
    void SetProducers(CFArrayRef value);
    CFArrayRef GetScreenwriters() const;
    void SetScreenwriters(CFArrayRef value);
    CFStringRef GetStudio() const;
    void SetStudio(CFStringRef value);
    CFStringRef GetCopyWarning() const;
    void SetCopyWarning(CFStringRef value);
    CFStringRef GetContentRating() const;
    void SetContentRating(CFStringRef value);
    CFNumberRef GetHdVideo() const;
    void SetHdVideo(CFNumberRef value);

    // Store, television and podcast fields
    CFStringRef GetYear() const;
    void SetYear(CFStringRef value);
    CFStringRef GetKind() const;
    CFBooleanRef GetIsCrypt() const;
    CFStringRef GetDescription() const;
    void SetDescription(CFStringRef value);
    CFStringRef GetShortDescription() const;
    void SetShortDescription(CFStringRef value);
    CFStringRef GetCopyright() const;
    void SetCopyright(CFStringRef value);
    CFNumberRef GetMediaType() const;
    void SetMediaType(CFNumberRef value);
    CFStringRef GetTVShow() const;
    void SetTVShow(CFStringRef value);
    CFStringRef GetTVShowNetwork() const;
    void SetTVShowNetwork(CFStringRef value);
    CFStringRef GetEpisodeID() const;
    void SetEpisodeID(CFStringRef value);
    CFNumberRef GetTVEpisode() const;
    void SetTVEpisode(CFNumberRef value);
    CFNumberRef GetTVSeason() const;
    void SetTVSeason(CFNumberRef value);
    CFStringRef GetPodcastURL() const;
    void SetPodcastURL(CFStringRef value);
    CFStringRef GetPodcastIdentifier() const;
    void SetPodcastIdentifier(CFStringRef value);
    CFNumberRef GetIsPodcast() const;
    void SetIsPodcast(CFNumberRef value);
    CFNumberRef GetIsiTunesU() const;
    void SetIsiTunesU(CFNumberRef value);
    CFStringRef GetiTunesAccount() const;
    CFNumberRef GetiTunesAccountType() const;
    CFNumberRef GetiTunesCountry() const;

protected:
    // The value of key when it has that type, else null.
    CFStringRef GetStringValue(CFStringRef key) const;
    CFNumberRef GetNumberValue(CFStringRef key) const;
    CFArrayRef GetArrayValue(CFStringRef key) const;

    CFURLRef mURL;                            // retained; null for an object made without a URL
    CFMutableDictionaryRef mMetadata;         // saved values
    CFMutableDictionaryRef mChangedMetadata;  // pending changes; kCFNull marks a removal
    std::vector<AttachedPicture *> mPictures; // owned, in list order

private:
    SaveCheck mSaveCheck;
};
