#pragma once

// The keys an ID3v2 tag holds: the frame of each and how it holds the value.
// The tag's reader and writer both walk this table. Internal to the library.

#include <span>

#include "RireVoradove/CoreMetadata/AudioMetadata.h"

namespace vm::id3 {

enum class FrameKind {
    CoreText,    // a text frame that the generic tag reader takes
    Text,        // a text frame holding the value
    Date,        // TDRC; the ID3v2.3 date frames it replaces go with it
    Number,      // a text frame holding the number's text
    Marker,      // a number's text, read back as 1 when above 0, else 0
    Flag,        // TCMP "1" or "0"
    Track,       // TRCK number/total
    Disc,        // TPOS number/total
    Rating,      // first POPM's rating
    Lyrics,      // first USLT's text
    Comment,     // the comment frame the generic reader takes
    UserText,    // TXXX of a description
    RecordingID, // UFID of the MusicBrainz owner
    ReplayGain,  // TXXX of the name, else RVA2
};

struct KeyFrame {
    CFStringRef key;
    FrameKind kind;
    const char *frameID; // or the TXXX description
    int minVersion;      // the lowest tag version that holds the frame
};

// The owner of the UFID frame that holds a MusicBrainz recording ID, and the
// description of the TXXX frame of the release ID, as MusicBrainz Picard and
// mutagen write them.
inline constexpr const char *kMusicBrainzOwner = "http://musicbrainz.org";
inline constexpr const char *kMusicBrainzReleaseDescription = "MusicBrainz Album Id";

// Built on first use, after the keys it names.
inline std::span<const KeyFrame> KeyFrames() {
    static const KeyFrame frames[] = {
        {kMetadataTitleKey, FrameKind::CoreText, "TIT2", 3},
        {kMetadataArtistKey, FrameKind::CoreText, "TPE1", 3},
        {kMetadataAlbumTitleKey, FrameKind::CoreText, "TALB", 3},
        {kMetadataGenreKey, FrameKind::CoreText, "TCON", 3},
        {kMetadataCommentKey, FrameKind::Comment, "COMM", 3},
        {kMetadataYearKey, FrameKind::Date, "TDRC", 3},
        {kMetadataTrackNumberKey, FrameKind::Track, "TRCK", 3},
        {kMetadataTrackTotalKey, FrameKind::Track, "TRCK", 3},
        {kMetadataDiscNumberKey, FrameKind::Disc, "TPOS", 3},
        {kMetadataDiscTotalKey, FrameKind::Disc, "TPOS", 3},
        {kMetadataComposerKey, FrameKind::Text, "TCOM", 3},
        {kMetadataAlbumArtistKey, FrameKind::Text, "TPE2", 3},
        {kMetadataReleaseDateKey, FrameKind::Text, "TDRL", 4},
        {kMetadataBPMKey, FrameKind::Number, "TBPM", 3},
        {kMetadataRatingKey, FrameKind::Rating, "POPM", 3},
        {kMetadataCompilationKey, FrameKind::Flag, "TCMP", 3},
        {kMetadataLyricsKey, FrameKind::Lyrics, "USLT", 3},
        {kMetadataISRCKey, FrameKind::Text, "TSRC", 3},
        {kMetadataTitleSortOrderKey, FrameKind::Text, "TSOT", 3},
        {kMetadataAlbumTitleSortOrderKey, FrameKind::Text, "TSOA", 3},
        {kMetadataArtistSortOrderKey, FrameKind::Text, "TSOP", 3},
        {kMetadataAlbumArtistSortOrderKey, FrameKind::Text, "TSO2", 3},
        {kMetadataComposerSortOrderKey, FrameKind::Text, "TSOC", 3},
        {kMetadataGroupingKey, FrameKind::Text, "TIT1", 3},
        {kMetadataDescriptionKey, FrameKind::Text, "TDES", 3},
        {kMetadataCopyrightKey, FrameKind::Text, "TCOP", 3},
        {kMetadataMediaTypeKey, FrameKind::Number, "TMED", 3},
        {kMetadataPodcastURLKey, FrameKind::Text, "WFED", 3},
        {kMetadataPodcastIdentifierKey, FrameKind::Text, "TGID", 3},
        {kMetadataIsPodcastKey, FrameKind::Marker, "PCST", 3},
        {kMetadataIsiTunesUKey, FrameKind::Marker, "ITNU", 3},
        {kMetadataMusicBrainzReleaseIDKey, FrameKind::UserText, kMusicBrainzReleaseDescription, 3},
        {kMetadataMusicBrainzRecordingIDKey, FrameKind::RecordingID, "UFID", 3},
        {kReplayGainTrackGainKey, FrameKind::ReplayGain, "REPLAYGAIN_TRACK_GAIN", 3},
        {kReplayGainTrackPeakKey, FrameKind::ReplayGain, "REPLAYGAIN_TRACK_PEAK", 3},
        {kReplayGainAlbumGainKey, FrameKind::ReplayGain, "REPLAYGAIN_ALBUM_GAIN", 3},
        {kReplayGainAlbumPeakKey, FrameKind::ReplayGain, "REPLAYGAIN_ALBUM_PEAK", 3},
    };
    return frames;
}

inline const KeyFrame *FindKeyFrame(CFStringRef key) {
    if (!key) return nullptr;
    for (const KeyFrame &entry : KeyFrames())
        if (CFEqual(entry.key, key)) return &entry;
    return nullptr;
}

} // namespace vm::id3
