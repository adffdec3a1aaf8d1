/*
 * Runs a table of metadata keys through one shared set of checks: the constant holds the expected
 * text, the getter answers only a value of the right type, and the setter records a pending change
 * that a merge turns into a saved value. Each row carries its accessors as function pointers, so
 * one parameterised test covers them all, and TestMetadata opens the saved and changed
 * dictionaries without a file. Smaller tests then check the table as a whole, removal of a title
 * through a write, and the error domain and codes. A new key needs a row, and a read-only key also
 * an entry in the read-only list.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "TestMetadata.h"

using vmtest::Str;
using vmtest::TestMetadata;

namespace {

// Selects which sample object MakeValue builds for a row and which mismatching one MakeWrongValue
// picks. A new enumerator needs its own case in MakeValue, or the rows using it get an empty
// reference.
enum class ValueKind { String, Number, Boolean, Array, Dictionary };

// One row of the table. The accessors are plain function pointers, so the lambdas that fill them
// must not capture anything; the object to work on comes in as an argument.
struct KeyCase {
    // Serves three ends: it becomes the gtest parameter name, so it must be unique and made of
    // letters, digits and underscores; it labels failures; and ReadOnlyKeysHaveNoSetter looks it
    // up in its list.
    const char *name;
    CFStringRef constant; // copied during static initialisation: the constants must already hold their value
    // The exact text the constant must hold. It is also turned into a second string object, to
    // look values up by content instead of by the constant's address.
    const char *text;
    // The type the getter accepts. The setter lambda casts to the matching Core Foundation type
    // without a check, so the two must agree within a row.
    ValueKind kind;
    // The result is borrowed: the tests compare it with a pointer they hold and do not release it.
    CFTypeRef (*get)(const AudioMetadata &);
    void (*set)(AudioMetadata &, CFTypeRef); // null for a read-only key
};

// Each row repeats the key as a string and as a constant, followed by the text. The text cannot be
// worked out from the name: kiTunMOVIRatingKey holds "ContentRating" and kMetadataYearKey holds
// "Date". The order of the rows does not matter, but names and texts must not repeat.
const KeyCase kKeyCases[] = {
    {"kPropertiesFormatNameKey", kPropertiesFormatNameKey, "Format Name", ValueKind::String,
     [](const AudioMetadata &m) -> CFTypeRef { return m.GetFormatName(); }, nullptr},
    {"kPropertiesTotalFramesKey", kPropertiesTotalFramesKey, "Total Frames", ValueKind::Number,
     [](const AudioMetadata &m) -> CFTypeRef { return m.GetTotalFrames(); }, nullptr},
    {"kPropertiesChannelsPerFrameKey", kPropertiesChannelsPerFrameKey, "Channels Per Frame",
     ValueKind::Number, [](const AudioMetadata &m) -> CFTypeRef { return m.GetChannelsPerFrame(); }, nullptr},
    {"kPropertiesBitsPerChannelKey", kPropertiesBitsPerChannelKey, "Bits per Channel", ValueKind::Number,
     [](const AudioMetadata &m) -> CFTypeRef { return m.GetBitsPerChannel(); }, nullptr},
    {"kPropertiesSampleRateKey", kPropertiesSampleRateKey, "Sample Rate", ValueKind::Number,
     [](const AudioMetadata &m) -> CFTypeRef { return m.GetSampleRate(); }, nullptr},
    {"kPropertiesDurationKey", kPropertiesDurationKey, "Duration", ValueKind::Number,
     [](const AudioMetadata &m) -> CFTypeRef { return m.GetDuration(); }, nullptr},
    {"kPropertiesBitrateKey", kPropertiesBitrateKey, "Bitrate", ValueKind::Number,
     [](const AudioMetadata &m) -> CFTypeRef { return m.GetBitrate(); }, nullptr},
    {"kMetadataTitleKey", kMetadataTitleKey, "Title", ValueKind::String,
     [](const AudioMetadata &m) -> CFTypeRef { return m.GetTitle(); },
     [](AudioMetadata &m, CFTypeRef v) { m.SetTitle(static_cast<CFStringRef>(v)); }},
    {"kMetadataAlbumTitleKey", kMetadataAlbumTitleKey, "Album Title", ValueKind::String,
     [](const AudioMetadata &m) -> CFTypeRef { return m.GetAlbumTitle(); },
     [](AudioMetadata &m, CFTypeRef v) { m.SetAlbumTitle(static_cast<CFStringRef>(v)); }},
    {"kMetadataArtistKey", kMetadataArtistKey, "Artist", ValueKind::String,
     [](const AudioMetadata &m) -> CFTypeRef { return m.GetArtist(); },
     [](AudioMetadata &m, CFTypeRef v) { m.SetArtist(static_cast<CFStringRef>(v)); }},
    {"kMetadataAlbumArtistKey", kMetadataAlbumArtistKey, "Album Artist", ValueKind::String,
     [](const AudioMetadata &m) -> CFTypeRef { return m.GetAlbumArtist(); },
     [](AudioMetadata &m, CFTypeRef v) { m.SetAlbumArtist(static_cast<CFStringRef>(v)); }},
    {"kMetadataGenreKey", kMetadataGenreKey, "Genre", ValueKind::String,
     [](const AudioMetadata &m) -> CFTypeRef { return m.GetGenre(); },
     [](AudioMetadata &m, CFTypeRef v) { m.SetGenre(static_cast<CFStringRef>(v)); }},
    {"kMetadataComposerKey", kMetadataComposerKey, "Composer", ValueKind::String,
     [](const AudioMetadata &m) -> CFTypeRef { return m.GetComposer(); },
     [](AudioMetadata &m, CFTypeRef v) { m.SetComposer(static_cast<CFStringRef>(v)); }},
    {"kMetadataReleaseDateKey", kMetadataReleaseDateKey, "Release Date", ValueKind::String,
     [](const AudioMetadata &m) -> CFTypeRef { return m.GetReleaseDate(); },
     [](AudioMetadata &m, CFTypeRef v) { m.SetReleaseDate(static_cast<CFStringRef>(v)); }},
    {"kMetadataPurchaseDateKey", kMetadataPurchaseDateKey, "Purchase Date", ValueKind::String,
     [](const AudioMetadata &m) -> CFTypeRef { return m.GetPurchaseDate(); },
     [](AudioMetadata &m, CFTypeRef v) { m.SetPurchaseDate(static_cast<CFStringRef>(v)); }},
    {"kMetadataCompilationKey", kMetadataCompilationKey, "Compilation", ValueKind::Boolean,
     [](const AudioMetadata &m) -> CFTypeRef { return m.GetCompilation(); },
     [](AudioMetadata &m, CFTypeRef v) { m.SetCompilation(static_cast<CFBooleanRef>(v)); }},
    {"kMetadataTrackNumberKey", kMetadataTrackNumberKey, "Track Number", ValueKind::Number,
     [](const AudioMetadata &m) -> CFTypeRef { return m.GetTrackNumber(); },
     [](AudioMetadata &m, CFTypeRef v) { m.SetTrackNumber(static_cast<CFNumberRef>(v)); }},
    {"kMetadataTrackTotalKey", kMetadataTrackTotalKey, "Track Total", ValueKind::Number,
     [](const AudioMetadata &m) -> CFTypeRef { return m.GetTrackTotal(); },
     [](AudioMetadata &m, CFTypeRef v) { m.SetTrackTotal(static_cast<CFNumberRef>(v)); }},
    {"kMetadataDiscNumberKey", kMetadataDiscNumberKey, "Disc Number", ValueKind::Number,
     [](const AudioMetadata &m) -> CFTypeRef { return m.GetDiscNumber(); },
     [](AudioMetadata &m, CFTypeRef v) { m.SetDiscNumber(static_cast<CFNumberRef>(v)); }},
    {"kMetadataDiscTotalKey", kMetadataDiscTotalKey, "Disc Total", ValueKind::Number,
     [](const AudioMetadata &m) -> CFTypeRef { return m.GetDiscTotal(); },
     [](AudioMetadata &m, CFTypeRef v) { m.SetDiscTotal(static_cast<CFNumberRef>(v)); }},
    {"kMetadataLyricsKey", kMetadataLyricsKey, "Lyrics", ValueKind::String,
     [](const AudioMetadata &m) -> CFTypeRef { return m.GetLyrics(); },
     [](AudioMetadata &m, CFTypeRef v) { m.SetLyrics(static_cast<CFStringRef>(v)); }},
    {"kMetadataBPMKey", kMetadataBPMKey, "BPM", ValueKind::Number,
     [](const AudioMetadata &m) -> CFTypeRef { return m.GetBPM(); },
     [](AudioMetadata &m, CFTypeRef v) { m.SetBPM(static_cast<CFNumberRef>(v)); }},
    {"kMetadataRatingKey", kMetadataRatingKey, "Rating", ValueKind::Number,
     [](const AudioMetadata &m) -> CFTypeRef { return m.GetRating(); },
     [](AudioMetadata &m, CFTypeRef v) { m.SetRating(static_cast<CFNumberRef>(v)); }},
    {"kMetadataCommentKey", kMetadataCommentKey, "Comment", ValueKind::String,
     [](const AudioMetadata &m) -> CFTypeRef { return m.GetComment(); },
     [](AudioMetadata &m, CFTypeRef v) { m.SetComment(static_cast<CFStringRef>(v)); }},
    {"kMetadataISRCKey", kMetadataISRCKey, "ISRC", ValueKind::String,
     [](const AudioMetadata &m) -> CFTypeRef { return m.GetISRC(); },
     [](AudioMetadata &m, CFTypeRef v) { m.SetISRC(static_cast<CFStringRef>(v)); }},
    {"kMetadataMCNKey", kMetadataMCNKey, "MCN", ValueKind::String,
     [](const AudioMetadata &m) -> CFTypeRef { return m.GetMCN(); },
     [](AudioMetadata &m, CFTypeRef v) { m.SetMCN(static_cast<CFStringRef>(v)); }},
    {"kMetadataMusicBrainzReleaseIDKey", kMetadataMusicBrainzReleaseIDKey, "MusicBrainz Release ID",
     ValueKind::String, [](const AudioMetadata &m) -> CFTypeRef { return m.GetMusicBrainzReleaseID(); },
     [](AudioMetadata &m, CFTypeRef v) { m.SetMusicBrainzReleaseID(static_cast<CFStringRef>(v)); }},
    {"kMetadataMusicBrainzRecordingIDKey", kMetadataMusicBrainzRecordingIDKey, "MusicBrainz Recording ID",
     ValueKind::String, [](const AudioMetadata &m) -> CFTypeRef { return m.GetMusicBrainzRecordingID(); },
     [](AudioMetadata &m, CFTypeRef v) { m.SetMusicBrainzRecordingID(static_cast<CFStringRef>(v)); }},
    {"kMetadataTitleSortOrderKey", kMetadataTitleSortOrderKey, "Title Sort Order", ValueKind::String,
     [](const AudioMetadata &m) -> CFTypeRef { return m.GetTitleSortOrder(); },
     [](AudioMetadata &m, CFTypeRef v) { m.SetTitleSortOrder(static_cast<CFStringRef>(v)); }},
    {"kMetadataAlbumTitleSortOrderKey", kMetadataAlbumTitleSortOrderKey, "Album Title Sort Order",
     ValueKind::String, [](const AudioMetadata &m) -> CFTypeRef { return m.GetAlbumTitleSortOrder(); },
     [](AudioMetadata &m, CFTypeRef v) { m.SetAlbumTitleSortOrder(static_cast<CFStringRef>(v)); }},
    {"kMetadataArtistSortOrderKey", kMetadataArtistSortOrderKey, "Artist Sort Order", ValueKind::String,
     [](const AudioMetadata &m) -> CFTypeRef { return m.GetArtistSortOrder(); },
     [](AudioMetadata &m, CFTypeRef v) { m.SetArtistSortOrder(static_cast<CFStringRef>(v)); }},
    {"kMetadataAlbumArtistSortOrderKey", kMetadataAlbumArtistSortOrderKey, "Album Artist Sort Order",
     ValueKind::String, [](const AudioMetadata &m) -> CFTypeRef { return m.GetAlbumArtistSortOrder(); },
     [](AudioMetadata &m, CFTypeRef v) { m.SetAlbumArtistSortOrder(static_cast<CFStringRef>(v)); }},
    {"kMetadataComposerSortOrderKey", kMetadataComposerSortOrderKey, "Composer Sort Order", ValueKind::String,
     [](const AudioMetadata &m) -> CFTypeRef { return m.GetComposerSortOrder(); },
     [](AudioMetadata &m, CFTypeRef v) { m.SetComposerSortOrder(static_cast<CFStringRef>(v)); }},
    {"kMetadataGroupingKey", kMetadataGroupingKey, "Grouping", ValueKind::String,
     [](const AudioMetadata &m) -> CFTypeRef { return m.GetGrouping(); },
     [](AudioMetadata &m, CFTypeRef v) { m.SetGrouping(static_cast<CFStringRef>(v)); }},
    {"kMetadataAdditionalMetadataKey", kMetadataAdditionalMetadataKey, "Additional Metadata",
     ValueKind::Dictionary, [](const AudioMetadata &m) -> CFTypeRef { return m.GetAdditionalMetadata(); },
     [](AudioMetadata &m, CFTypeRef v) { m.SetAdditionalMetadata(static_cast<CFDictionaryRef>(v)); }},
    {"kReplayGainReferenceLoudnessKey", kReplayGainReferenceLoudnessKey, "Replay Gain Reference Loudness",
     ValueKind::Number,
     [](const AudioMetadata &m) -> CFTypeRef { return m.GetReplayGainReferenceLoudness(); },
     [](AudioMetadata &m, CFTypeRef v) { m.SetReplayGainReferenceLoudness(static_cast<CFNumberRef>(v)); }},
    {"kReplayGainTrackGainKey", kReplayGainTrackGainKey, "Replay Gain Track Gain", ValueKind::Number,
     [](const AudioMetadata &m) -> CFTypeRef { return m.GetReplayGainTrackGain(); },
     [](AudioMetadata &m, CFTypeRef v) { m.SetReplayGainTrackGain(static_cast<CFNumberRef>(v)); }},
    {"kReplayGainTrackPeakKey", kReplayGainTrackPeakKey, "Replay Gain Track Peak", ValueKind::Number,
     [](const AudioMetadata &m) -> CFTypeRef { return m.GetReplayGainTrackPeak(); },
     [](AudioMetadata &m, CFTypeRef v) { m.SetReplayGainTrackPeak(static_cast<CFNumberRef>(v)); }},
    {"kReplayGainAlbumGainKey", kReplayGainAlbumGainKey, "Replay Gain Album Gain", ValueKind::Number,
     [](const AudioMetadata &m) -> CFTypeRef { return m.GetReplayGainAlbumGain(); },
     [](AudioMetadata &m, CFTypeRef v) { m.SetReplayGainAlbumGain(static_cast<CFNumberRef>(v)); }},
    {"kReplayGainAlbumPeakKey", kReplayGainAlbumPeakKey, "Replay Gain Album Peak", ValueKind::Number,
     [](const AudioMetadata &m) -> CFTypeRef { return m.GetReplayGainAlbumPeak(); },
     [](AudioMetadata &m, CFTypeRef v) { m.SetReplayGainAlbumPeak(static_cast<CFNumberRef>(v)); }},
    {"kiTunMOVIActorsKey", kiTunMOVIActorsKey, "Actors", ValueKind::Array,
     [](const AudioMetadata &m) -> CFTypeRef { return m.GetActors(); },
     [](AudioMetadata &m, CFTypeRef v) { m.SetActors(static_cast<CFArrayRef>(v)); }},
    {"kiTunMOVIDirectorsKey", kiTunMOVIDirectorsKey, "Directors", ValueKind::Array,
     [](const AudioMetadata &m) -> CFTypeRef { return m.GetDirectors(); },
     [](AudioMetadata &m, CFTypeRef v) { m.SetDirectors(static_cast<CFArrayRef>(v)); }},
    {"kiTunMOVICodirectorsKey", kiTunMOVICodirectorsKey, "Codirectors", ValueKind::Array,
     [](const AudioMetadata &m) -> CFTypeRef { return m.GetCodirectors(); },
     [](AudioMetadata &m, CFTypeRef v) { m.SetCodirectors(static_cast<CFArrayRef>(v)); }},
    {"kiTunMOVIProducersKey", kiTunMOVIProducersKey, "Producers", ValueKind::Array,
     [](const AudioMetadata &m) -> CFTypeRef { return m.GetProducers(); },
     [](AudioMetadata &m, CFTypeRef v) { m.SetProducers(static_cast<CFArrayRef>(v)); }},
    {"kiTunMOVIScreenwritersKey", kiTunMOVIScreenwritersKey, "Screenwriters", ValueKind::Array,
     [](const AudioMetadata &m) -> CFTypeRef { return m.GetScreenwriters(); },
     [](AudioMetadata &m, CFTypeRef v) { m.SetScreenwriters(static_cast<CFArrayRef>(v)); }},
    {"kiTunMOVIStudioKey", kiTunMOVIStudioKey, "Studio", ValueKind::String,
     [](const AudioMetadata &m) -> CFTypeRef { return m.GetStudio(); },
     [](AudioMetadata &m, CFTypeRef v) { m.SetStudio(static_cast<CFStringRef>(v)); }},
    {"kiTunMOVICopyWarningKey", kiTunMOVICopyWarningKey, "Copy-warning", ValueKind::String,
     [](const AudioMetadata &m) -> CFTypeRef { return m.GetCopyWarning(); },
     [](AudioMetadata &m, CFTypeRef v) { m.SetCopyWarning(static_cast<CFStringRef>(v)); }},
    {"kiTunMOVIRatingKey", kiTunMOVIRatingKey, "ContentRating", ValueKind::String,
     [](const AudioMetadata &m) -> CFTypeRef { return m.GetContentRating(); },
     [](AudioMetadata &m, CFTypeRef v) { m.SetContentRating(static_cast<CFStringRef>(v)); }},
    {"kiTunMOVIHdVideoKey", kiTunMOVIHdVideoKey, "HdVideo", ValueKind::Number,
     [](const AudioMetadata &m) -> CFTypeRef { return m.GetHdVideo(); },
     [](AudioMetadata &m, CFTypeRef v) { m.SetHdVideo(static_cast<CFNumberRef>(v)); }},
    {"kMetadataYearKey", kMetadataYearKey, "Date", ValueKind::String,
     [](const AudioMetadata &m) -> CFTypeRef { return m.GetYear(); },
     [](AudioMetadata &m, CFTypeRef v) { m.SetYear(static_cast<CFStringRef>(v)); }},
    {"kMetadataKindKey", kMetadataKindKey, "Kind Description", ValueKind::String,
     [](const AudioMetadata &m) -> CFTypeRef { return m.GetKind(); }, nullptr},
    {"kMetadataIsCryptKey", kMetadataIsCryptKey, "Data IsCrypt", ValueKind::Boolean,
     [](const AudioMetadata &m) -> CFTypeRef { return m.GetIsCrypt(); }, nullptr},
    {"kMetadataDescriptionKey", kMetadataDescriptionKey, "Long Description", ValueKind::String,
     [](const AudioMetadata &m) -> CFTypeRef { return m.GetDescription(); },
     [](AudioMetadata &m, CFTypeRef v) { m.SetDescription(static_cast<CFStringRef>(v)); }},
    {"kMetadataShortDescriptionKey", kMetadataShortDescriptionKey, "Short Description", ValueKind::String,
     [](const AudioMetadata &m) -> CFTypeRef { return m.GetShortDescription(); },
     [](AudioMetadata &m, CFTypeRef v) { m.SetShortDescription(static_cast<CFStringRef>(v)); }},
    {"kMetadataCopyrightKey", kMetadataCopyrightKey, "Copyright", ValueKind::String,
     [](const AudioMetadata &m) -> CFTypeRef { return m.GetCopyright(); },
     [](AudioMetadata &m, CFTypeRef v) { m.SetCopyright(static_cast<CFStringRef>(v)); }},
    {"kMetadataMediaTypeKey", kMetadataMediaTypeKey, "Media Type", ValueKind::Number,
     [](const AudioMetadata &m) -> CFTypeRef { return m.GetMediaType(); },
     [](AudioMetadata &m, CFTypeRef v) { m.SetMediaType(static_cast<CFNumberRef>(v)); }},
    {"kMetadataTVShowKey", kMetadataTVShowKey, "TV Show Name", ValueKind::String,
     [](const AudioMetadata &m) -> CFTypeRef { return m.GetTVShow(); },
     [](AudioMetadata &m, CFTypeRef v) { m.SetTVShow(static_cast<CFStringRef>(v)); }},
    {"kMetadataTVShowNetworkKey", kMetadataTVShowNetworkKey, "TV Show Network", ValueKind::String,
     [](const AudioMetadata &m) -> CFTypeRef { return m.GetTVShowNetwork(); },
     [](AudioMetadata &m, CFTypeRef v) { m.SetTVShowNetwork(static_cast<CFStringRef>(v)); }},
    {"kMetadataEpisodeNumberKey", kMetadataEpisodeNumberKey, "Episode Number", ValueKind::String,
     [](const AudioMetadata &m) -> CFTypeRef { return m.GetEpisodeID(); },
     [](AudioMetadata &m, CFTypeRef v) { m.SetEpisodeID(static_cast<CFStringRef>(v)); }},
    {"kMetadataTVEpisodeKey", kMetadataTVEpisodeKey, "TV Episode", ValueKind::Number,
     [](const AudioMetadata &m) -> CFTypeRef { return m.GetTVEpisode(); },
     [](AudioMetadata &m, CFTypeRef v) { m.SetTVEpisode(static_cast<CFNumberRef>(v)); }},
    {"kMetadataTVSeasonKey", kMetadataTVSeasonKey, "TV Season", ValueKind::Number,
     [](const AudioMetadata &m) -> CFTypeRef { return m.GetTVSeason(); },
     [](AudioMetadata &m, CFTypeRef v) { m.SetTVSeason(static_cast<CFNumberRef>(v)); }},
    {"kMetadataPodcastURLKey", kMetadataPodcastURLKey, "Podcast URL", ValueKind::String,
     [](const AudioMetadata &m) -> CFTypeRef { return m.GetPodcastURL(); },
     [](AudioMetadata &m, CFTypeRef v) { m.SetPodcastURL(static_cast<CFStringRef>(v)); }},
    {"kMetadataPodcastIdentifierKey", kMetadataPodcastIdentifierKey, "Podcast Identifier", ValueKind::String,
     [](const AudioMetadata &m) -> CFTypeRef { return m.GetPodcastIdentifier(); },
     [](AudioMetadata &m, CFTypeRef v) { m.SetPodcastIdentifier(static_cast<CFStringRef>(v)); }},
    {"kMetadataIsPodcastKey", kMetadataIsPodcastKey, "Is Podcast", ValueKind::Number,
     [](const AudioMetadata &m) -> CFTypeRef { return m.GetIsPodcast(); },
     [](AudioMetadata &m, CFTypeRef v) { m.SetIsPodcast(static_cast<CFNumberRef>(v)); }},
    {"kMetadataIsiTunesUKey", kMetadataIsiTunesUKey, "Is iTunesU", ValueKind::Number,
     [](const AudioMetadata &m) -> CFTypeRef { return m.GetIsiTunesU(); },
     [](AudioMetadata &m, CFTypeRef v) { m.SetIsiTunesU(static_cast<CFNumberRef>(v)); }},
    {"kMetadataiTunesAccountKey", kMetadataiTunesAccountKey, "iTunes Account", ValueKind::String,
     [](const AudioMetadata &m) -> CFTypeRef { return m.GetiTunesAccount(); }, nullptr},
    {"kMetadataiTunesAccountTypeKey", kMetadataiTunesAccountTypeKey, "iTunes Account Type", ValueKind::Number,
     [](const AudioMetadata &m) -> CFTypeRef { return m.GetiTunesAccountType(); }, nullptr},
    {"kMetadataiTunesCountryKey", kMetadataiTunesCountryKey, "iTunes Country", ValueKind::Number,
     [](const AudioMetadata &m) -> CFTypeRef { return m.GetiTunesCountry(); }, nullptr},
};

// Builds a sample of the given type and hands the caller an owning reference. The tests compare
// the result by pointer, so the caller has to keep this one object and not build a second equal
// one for the comparison.
CFRef<CFTypeRef> MakeValue(ValueKind kind) {
    switch (kind) {
    // A string key gets the same "text" whichever key it is, since only the type and the identity
    // of the object count in these tests.
    case ValueKind::String:
        return CFRef<CFTypeRef>(vm::CFStringCreateFromUTF8("text"));
    case ValueKind::Number: {
        // CFNumberCreate copies the integer out of this local, so its address need not outlive the
        // call.
        int v = 7;
        return CFRef<CFTypeRef>(CFNumberCreate(kCFAllocatorDefault, kCFNumberIntType, &v));
    }
    case ValueKind::Boolean:
        // The constant is shared and was not made by a Create call, so the reference has to take a
        // count of its own to balance the release it does later.
        return CFRef<CFTypeRef>::retain(kCFBooleanTrue);
    case ValueKind::Array: {
        CFRef<CFStringRef> item = Str("item");
        const void *items[] = {item.get()};
        // The standard callbacks make the array retain its item, so the local reference may go at
        // the end of the block while the array lives on.
        return CFRef<CFTypeRef>(CFArrayCreate(kCFAllocatorDefault, items, 1, &kCFTypeArrayCallBacks));
    }
    case ValueKind::Dictionary: {
        CFRef<CFStringRef> k = Str("FIELD");
        CFRef<CFStringRef> v = Str("value");
        const void *keys[] = {k.get()};
        const void *values[] = {v.get()};
        // One entry, "FIELD" to "value". The key and value callbacks retain both strings, which is
        // why the local references can be dropped on return.
        return CFRef<CFTypeRef>(CFDictionaryCreate(kCFAllocatorDefault, keys, values, 1,
                                                   &kCFTypeDictionaryKeyCallBacks,
                                                   &kCFTypeDictionaryValueCallBacks));
    }
    }
    // No enumerator above gets here, as each case returns. The line gives the function a result on
    // the path after the switch.
    return {};
}

// A value of some other type than kind.
CFRef<CFTypeRef> MakeWrongValue(ValueKind kind) {
    // A string key gets the number 7 and each other kind gets the string "text", so the type
    // differs from the expected one in all five cases. A new kind is covered too, as long as it is
    // not itself stored as a string.
    return kind == ValueKind::String ? MakeValue(ValueKind::Number) : MakeValue(ValueKind::String);
}

// gtest finds this overload through the namespace of KeyCase and uses it in failure messages, in
// place of a dump of the struct's raw bytes.
void PrintTo(const KeyCase &c, std::ostream *os) {
    *os << c.name << " " << ::testing::PrintToString(c.text);
}

// Holds no state. gtest makes a new fixture object for each row, so nothing carries over from one
// key to the next.
class KeyTable : public ::testing::TestWithParam<KeyCase> {};

// Each block below starts with its own TestMetadata, so that a value saved or changed in one block
// cannot make a check in another block pass.
TEST_P(KeyTable, TextAndAccessors) {
    const KeyCase &c = GetParam();
    const CFStringRef constant = c.constant;
    // An assertion that ends the test, because the text comparison and the saved wrong value below
    // both use the constant.
    ASSERT_NE(constant, nullptr);
    // The constant is converted first, so two std::string contents are compared and not two
    // pointers.
    EXPECT_EQ(vm::CFStringToStdString(constant), c.text);

    // A different string object with the same characters. Lookups through it succeed only if keys
    // are matched by content, so a file that supplies its own key strings would be matched as
    // well.
    CFRef<CFStringRef> sameText = Str(c.text);
    CFRef<CFTypeRef> value = MakeValue(c.kind);

    // The getter reads the key by its text and answers a value of its type.
    {
        TestMetadata m;
        // Null on an empty object shows that the value found two lines later comes from SetSaved
        // and is no default of the getter.
        EXPECT_EQ(c.get(m), nullptr);
        m.SetSaved(sameText, value);
        // A pointer comparison: the getter must hand back the stored object itself, not an equal
        // copy.
        EXPECT_EQ(c.get(m), value.get());
    }
    // A wrong-typed value is there for GetValue but null through the getter.
    {
        TestMetadata m;
        CFRef<CFTypeRef> wrong = MakeWrongValue(c.kind);
        // Saved under the constant and fetched under the equal text, the reverse of the block
        // above, where the text was used to save and the getter to fetch.
        m.SetSaved(constant, wrong);
        EXPECT_EQ(m.GetValue(sameText), wrong.get());
        // The getter has to check the type before it answers. Without that check the caller would
        // receive, say, a string typed as a number.
        EXPECT_EQ(c.get(m), nullptr);
    }
    // The setter records a pending change under the same key; null removes.
    if (c.set) {
        // Rows with a null setter skip this block. The object is new, so the key cannot be in the
        // saved dictionary before the setter runs.
        TestMetadata m;
        c.set(m, value);
        // GetValue already answers the pending value, before any merge or write.
        EXPECT_EQ(m.GetValue(sameText), value.get());
        // These two checks pin where the value waits: in the changed dictionary only. Had the
        // setter written to the saved one, a pending edit could not be told from what was read.
        EXPECT_TRUE(CFDictionaryContainsKey(m.Changed(), sameText));
        EXPECT_FALSE(CFDictionaryContainsKey(m.Saved(), sameText));
        // Does what a successful write does last. From here on the value is a saved one, which the
        // removal below needs as its starting point.
        m.MergeChangedMetadataIntoMetadata();
        EXPECT_EQ(c.get(m), value.get());
        // With the key now saved, null cannot simply drop a pending entry. The removal must itself
        // be recorded as a change that hides the saved value.
        c.set(m, nullptr);
        EXPECT_EQ(c.get(m), nullptr);
        // A removal counts as unsaved work even though the getter shows nothing.
        EXPECT_TRUE(m.HasUnsavedChanges());
        m.MergeChangedMetadataIntoMetadata();
        // After the merge the key is gone from the saved dictionary, not kept there with some
        // marker for null.
        EXPECT_FALSE(CFDictionaryContainsKey(m.Saved(), sameText));
    }
}

// Makes one test for each row, named after its key, such as
// AudioMetadata/KeyTable.TextAndAccessors/kMetadataTitleKey, so a single key can be picked with a
// gtest filter.
INSTANTIATE_TEST_SUITE_P(AudioMetadata, KeyTable, ::testing::ValuesIn(kKeyCases),
                         [](const auto &info) { return std::string(info.param.name); });

// Two keys with equal text would share one dictionary entry, and setting one would overwrite the
// other. The set's insert reports false in its second member for a text it already holds; a second
// "Title" would fail and be printed, and the loop would go on to the remaining rows.
TEST(AudioMetadataKeys, KeyTextsAreDistinct) {
    std::set<std::string> texts;
    for (const KeyCase &c : kKeyCases)
        EXPECT_TRUE(texts.insert(c.text).second) << c.text;
}

// Compares two booleans per row, so it fails both ways. For kMetadataKindKey both are true, for
// kMetadataTitleKey both are false; a mismatch means a setter was added or lost without a change
// to the list.
TEST(AudioMetadataKeys, ReadOnlyKeysHaveNoSetter) {
    // Names are matched as strings against the name field. A key that gains a setter has to leave
    // this list in the same change.
    const std::set<std::string> readOnly = {"kPropertiesFormatNameKey",
                                            "kPropertiesTotalFramesKey",
                                            "kPropertiesChannelsPerFrameKey",
                                            "kPropertiesBitsPerChannelKey",
                                            "kPropertiesSampleRateKey",
                                            "kPropertiesDurationKey",
                                            "kPropertiesBitrateKey",
                                            "kMetadataKindKey",
                                            "kMetadataIsCryptKey",
                                            "kMetadataiTunesAccountKey",
                                            "kMetadataiTunesAccountTypeKey",
                                            "kMetadataiTunesCountryKey"};
    for (const KeyCase &c : kKeyCases)
        EXPECT_EQ(c.set == nullptr, readOnly.count(c.name) == 1) << c.name;
}

// Follows one removal through WriteMetadata, where the table test calls the merge directly.
// TestMetadata's write touches no file: it counts the call, merges the changes and answers true.
TEST(AudioMetadataKeys, SetTitleToNullOnSavedTitle) {
    TestMetadata m;
    // The title has to be saved first; on an empty object the null title below would prove
    // nothing.
    m.SetSaved(kMetadataTitleKey, Str("Saved"));
    m.SetTitle(nullptr);
    // The saved "Saved" must be hidden at once, before anything is written.
    EXPECT_EQ(m.GetTitle(), nullptr);
    EXPECT_TRUE(m.HasUnsavedChanges());
    // An assertion, as the last check speaks only about the state after a successful write.
    ASSERT_TRUE(m.WriteMetadata());
    EXPECT_FALSE(CFDictionaryContainsKey(m.Saved(), kMetadataTitleKey));
}

// Pins the values that callers compare against. The format tests rely on the same domain text and
// expect code 2 for a file of the wrong type.
TEST(AudioMetadataKeys, ErrorDomainText) {
    EXPECT_EQ(vm::CFStringToStdString(AudioMetadataErrorDomain), "Corvelle.ErrorDomain.AudioMetadata");
    // The numbers are fixed, not just the names: inserting a new code ahead of these, or
    // reordering them, would fail here.
    EXPECT_EQ(AudioMetadataErrorCodeUnreadable, 0);
    EXPECT_EQ(AudioMetadataErrorCodeNoTrack, 1);
    EXPECT_EQ(AudioMetadataErrorCodeInvalidFile, 2);
}

} // namespace
