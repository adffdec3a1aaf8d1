// The Spotlight fill, with a fake tool: when it runs, its command line, the
// fields it fills and the defaults, broken or missing output.

#include <gtest/gtest.h>

#include "FullPathTestSupport.h"

using vmtest::FakeSpotlight;
using vmtest::FixturePath;
using vmtest::PlistWith;
using vmtest::TempDir;

namespace {

// Puts a fake tool in place of the real one, reads files through FullTagHandle and checks which
// record fields come from the property list that the tool writes. A file the engine cannot read is
// filled from the tool without being asked, while a file it can read involves the tool only after
// setUseMdls(true). Each FakeSpotlight has to exist before audioMetadata is called and stay alive
// during it, because that call runs the tool; it also records the number of runs and the last
// arguments.
const std::string kAllKeys =
    "<key>kMDItemAlbum</key><string>Spot Album</string>"
    "<key>kMDItemAuthors</key><array><string>First</string><string>Second</string></array>"
    "<key>kMDItemComment</key><string>Spot Comment</string>"
    "<key>kMDItemMusicalGenre</key><string>Ambient</string>"
    "<key>kMDItemCopyright</key><string>(c) Spot</string>"
    "<key>kMDItemComposer</key><string>Spot Composer</string>"
    "<key>kMDItemRecordingYear</key><integer>1999</integer>"
    "<key>kMDItemAudioTrackNumber</key><integer>4</integer>"
    "<key>kMDItemDurationSeconds</key><real>245.9</real>"
    "<key>kMDItemAudioBitRate</key><integer>256000</integer>"
    "<key>kMDItemTotalBitRate</key><integer>999</integer>"
    "<key>kMDItemAudioSampleRate</key><integer>48000</integer>"
    "<key>kMDItemAudioChannelCount</key><string>6 channels</string>"
    "<key>kMDItemMediaTypes</key><array><string>Sound</string></array>";

// A record that only the Spotlight fill made (the engine reads no wma file).
std::shared_ptr<ID3Metadata> SpotlightOnly(const std::string &name = "sample.wma") {
    FullTagHandle handle(FixturePath(name).string());
    auto record = handle.audioMetadata();
    // No media reference means the engine did not open the file, so the engine supplied none of
    // the values in the record. The record is shared and stays valid after the handle is gone.
    EXPECT_FALSE(handle.mediaRef());
    return record;
}

TEST(SpotlightTest, TheToolGetsThePathPlistAndAPrivateOutputFile) {
    FakeSpotlight spotlight(PlistWith(kAllKeys));
    const std::string path = FixturePath("sample.wma").string();
    FullTagHandle handle(path);
    ASSERT_TRUE(handle.audioMetadata());
    EXPECT_EQ(spotlight.runs(), 1);
    const auto args = spotlight.lastArguments();
    ASSERT_EQ(args.size(), 3u);
    // The order is fixed: the file to read, the flag, then the path the tool writes to.
    EXPECT_EQ(args[0], path);
    EXPECT_EQ(args[1], "-plist");
    // The output file goes into the temporary folder that the fake set up.
    EXPECT_EQ(std::filesystem::path(args[2]).parent_path(), spotlight.tmp());
    const std::string name = std::filesystem::path(args[2]).filename();
    EXPECT_EQ(name.size(), 36u); // a UUID, no extension
    // The output stays, readable by this user only.
    EXPECT_TRUE(std::filesystem::exists(args[2]));
    EXPECT_EQ(vmtest::FileMode(args[2]), 0600u);
    // Every read runs the tool again with a new file.
    FullTagHandle again(path);
    ASSERT_TRUE(again.audioMetadata());
    EXPECT_EQ(spotlight.runs(), 2);
    // args is a copy from the first run, so the two output paths can be compared.
    EXPECT_NE(spotlight.lastArguments()[2], args[2]);
}

TEST(SpotlightTest, FillsARecordTheEngineCouldNotMake) {
    FakeSpotlight spotlight(PlistWith(kAllKeys));
    auto r = SpotlightOnly();
    ASSERT_TRUE(r);
    // The list has no title key. The title is the file name without its extension.
    EXPECT_EQ(r->title(), "sample");
    EXPECT_EQ(r->album(), "Spot Album");
    // With several authors the last one is taken.
    EXPECT_EQ(r->artist(), "Second");
    EXPECT_EQ(r->comment(), "Spot Comment");
    EXPECT_EQ(r->genre(), "Ambient");
    EXPECT_EQ(r->copyright(), "(c) Spot");
    EXPECT_EQ(r->composer(), "Spot Composer");
    EXPECT_EQ(r->year(), 1999);
    // The list says 4, but only empty fields are filled and the track number already holds 1.
    EXPECT_EQ(r->trackNumber(), 1); // 1 from the start is not empty
    // The fraction is cut off: 245.9 becomes 245.
    EXPECT_EQ(r->duration(), 245);
    // The audio bit rate wins over the total bit rate of 999 that is also in the list.
    EXPECT_EQ(r->bitrate(), 256000); // bit/s, as the tool gives it
    EXPECT_EQ(r->sampleRate(), 48000);
    // The value is the text "6 channels", of which the leading number is used.
    EXPECT_EQ(r->channels(), 6);
    // "Sound" among the media types gives 1. The extension alone would give 0, as the defaults
    // test shows.
    EXPECT_EQ(r->fileType(), 1u);
    EXPECT_EQ(r->mediaType(), 0);
    EXPECT_EQ(r->trackCount(), 1);
    // No key supplies an album artist, so the field stays unset and does not become an empty
    // string.
    EXPECT_FALSE(r->albumArtist());
}

TEST(SpotlightTest, DefaultsForAbsentKeys) {
    // One entry that fills no checked field is enough to make the dictionary non-empty, and that
    // brings in the defaults. With an empty dictionary the year stays 0 instead of becoming 2014.
    FakeSpotlight spotlight(PlistWith("<key>kMDItemKind</key><string>Windows Media Audio</string>"));
    auto r = SpotlightOnly();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->album(), "");
    EXPECT_EQ(r->artist(), "");
    EXPECT_EQ(r->comment(), "");
    EXPECT_EQ(r->genre(), "");
    EXPECT_EQ(r->copyright(), "");
    EXPECT_EQ(r->composer(), "");
    EXPECT_EQ(r->year(), 2014);
    EXPECT_EQ(r->trackNumber(), 1);
    EXPECT_EQ(r->duration(), 1);
    EXPECT_EQ(r->bitrate(), 128000);
    EXPECT_EQ(r->sampleRate(), 44100);
    EXPECT_EQ(r->channels(), 2);
    EXPECT_EQ(r->fileType(), 0u); // wma is in none of the full path's lists
}

// A value of the wrong type counts as absent and gives the default. A genre containing "iTunes",
// in exactly that case, is replaced as a whole by "iTunes U". "Video" gives file type 2 wherever
// it stands in the list, so the order of the media types does not matter.
TEST(SpotlightTest, ValueRules) {
    struct Case {
        const char *label;
        // Zero is not treated alike everywhere. A year of 0 is kept, but an audio bit rate of 0
        // becomes 128000. The total bit rate of 64000 in that row is not used, because it stands
        // in only when the audio key is absent.
        std::string entries;
        std::function<void(const ID3Metadata &)> check;
    } cases[] = {
        {"iTunes in the genre", "<key>kMDItemMusicalGenre</key><string>iTunes Podcast</string>",
         [](const ID3Metadata &r) { EXPECT_EQ(r.genre(), "iTunes U"); }},
        {"itunes in lower case", "<key>kMDItemMusicalGenre</key><string>itunes podcast</string>",
         [](const ID3Metadata &r) { EXPECT_EQ(r.genre(), "itunes podcast"); }},
        {"empty authors", "<key>kMDItemAuthors</key><array/>",
         [](const ID3Metadata &r) { EXPECT_EQ(r.artist(), ""); }},
        {"year 0 is taken", "<key>kMDItemRecordingYear</key><integer>0</integer>",
         [](const ID3Metadata &r) { EXPECT_EQ(r.year(), 0); }},
        {"year as text", "<key>kMDItemRecordingYear</key><string>2001-02</string>",
         [](const ID3Metadata &r) { EXPECT_EQ(r.year(), 2001); }},
        {"total bit rate when no audio bit rate", "<key>kMDItemTotalBitRate</key><integer>64000</integer>",
         [](const ID3Metadata &r) { EXPECT_EQ(r.bitrate(), 64000); }},
        {"bit rate 0",
         "<key>kMDItemAudioBitRate</key><integer>0</integer>"
         "<key>kMDItemTotalBitRate</key><integer>64000</integer>",
         [](const ID3Metadata &r) { EXPECT_EQ(r.bitrate(), 128000); }},
        {"negative duration", "<key>kMDItemDurationSeconds</key><real>-3</real>",
         [](const ID3Metadata &r) { EXPECT_EQ(r.duration(), 1); }},
        {"Sound then Video",
         "<key>kMDItemMediaTypes</key><array><string>Sound</string><string>Video</string></array>",
         [](const ID3Metadata &r) { EXPECT_EQ(r.fileType(), 2u); }},
        {"Video then Sound",
         "<key>kMDItemMediaTypes</key><array><string>Video</string><string>Sound</string></array>",
         [](const ID3Metadata &r) { EXPECT_EQ(r.fileType(), 2u); }},
        {"neither media type", "<key>kMDItemMediaTypes</key><array><string>Text</string></array>",
         [](const ID3Metadata &r) { EXPECT_EQ(r.fileType(), 0u); }},
        {"values of the wrong type",
         "<key>kMDItemAlbum</key><integer>5</integer><key>kMDItemAuthors</key><string>Solo</string>"
         "<key>kMDItemMediaTypes</key><string>Sound</string><key>kMDItemAudioChannelCount</key><true/>",
         [](const ID3Metadata &r) {
             EXPECT_EQ(r.album(), "");
             // Authors must be an array. A plain string is not taken as a single author.
             EXPECT_EQ(r.artist(), "");
             EXPECT_EQ(r.channels(), 2);
             // The media types are also a plain string here, so "Sound" is not seen and the wma
             // extension gives 0.
             EXPECT_EQ(r.fileType(), 0u);
         }},
        {"authors with a non-text last entry",
         "<key>kMDItemAuthors</key><array><string>A</string><integer>3</integer></array>",
         [](const ID3Metadata &r) { EXPECT_EQ(r.artist(), ""); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        // The fake is made anew for each row, so each read sees only that row's entries.
        FakeSpotlight spotlight(PlistWith(c.entries));
        auto r = SpotlightOnly();
        ASSERT_TRUE(r);
        c.check(*r);
    }
}

TEST(SpotlightTest, MediaTypesOfAVideoName) {
    FakeSpotlight spotlight(PlistWith("<key>kMDItemMediaTypes</key><array><string>Text</string></array>"));
    TempDir dir;
    // Bytes no format class reads, under a name of the video list.
    const auto path = dir.copy(FixturePath("not-an-image.bin"), "clip.avi");
    FullTagHandle handle(path.string());
    auto r = handle.audioMetadata();
    ASSERT_TRUE(r);
    // "Text" decides nothing, so the type comes from the file name, and avi is on the video list.
    // The same media types with a wma name give 0.
    EXPECT_EQ(r->fileType(), 2u);
    EXPECT_EQ(r->title(), "clip");
}

TEST(SpotlightTest, UnusableOutputGivesNoAttributes) {
    struct Case {
        const char *label;
        // No value means the tool runs but writes nothing, while an empty string stands for an
        // empty output file.
        std::optional<std::string> output;
    } cases[] = {
        {"writes nothing", std::nullopt},
        {"empty file", ""},
        {"empty dictionary", PlistWith("")},
        {"not a property list", "<<< garbage \x01\x02 >>>"},
        {"truncated XML", PlistWith(kAllKeys).substr(0, 200)},
        {"an array at the top",
         "<?xml version=\"1.0\"?><plist version=\"1.0\"><array><string>x</string></array></plist>"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        FakeSpotlight spotlight(c.output);
        auto r = SpotlightOnly("sample.wma");
        ASSERT_TRUE(r);
        // The tool did run, so the bare record is due to its output and not to a failed launch.
        EXPECT_EQ(spotlight.runs(), 1);
        EXPECT_EQ(r->title(), "sample");
        EXPECT_EQ(r->album(), "");
        // No attributes is different from attributes with absent keys: the numbers stay 0 and the
        // defaults of 2014 and 128000 are not used.
        EXPECT_EQ(r->year(), 0);
        EXPECT_EQ(r->bitrate(), 0);
        // The file type is still worked out from the extension, and wma gives 0.
        EXPECT_EQ(r->fileType(), 0u);
    }
}

TEST(SpotlightTest, AMissingToolMeansNoAttributesAndLeavesNoFile) {
    auto spotlight = FakeSpotlight::Missing();
    auto r = SpotlightOnly();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->title(), "sample");
    EXPECT_EQ(r->year(), 0);
    // After a successful run the output file stays, but when the tool cannot start, nothing may be
    // left in the temporary folder.
    EXPECT_TRUE(spotlight->leftovers().empty());
}

TEST(SpotlightTest, WithTheSwitchOnlyEmptyFieldsOfTheEngineRecordAreFilled) {
    FakeSpotlight spotlight(PlistWith(kAllKeys));
    {
        FullTagHandle handle(FixturePath("sample.flac").string());
        // The switch must be set before audioMetadata, which does the reading.
        handle.setUseMdls(true);
        auto r = handle.audioMetadata();
        ASSERT_TRUE(r);
        EXPECT_TRUE(handle.mediaRef());
        EXPECT_EQ(spotlight.runs(), 1);
        EXPECT_EQ(r->album(), "Album Ålbum"); // the engine's
        EXPECT_EQ(r->artist(), "Artist Ärtist");
        EXPECT_EQ(r->copyright(), "(c) Spot"); // empty before
        // The tool says 48000, but the engine's sample rate is not empty and so is kept.
        EXPECT_EQ(r->sampleRate(), 44100);
        EXPECT_EQ(r->fileType(), 1u);
    }
    {
        FullTagHandle handle(FixturePath("sample.mod").string()); // no album in the file
        handle.setUseMdls(true);
        auto r = handle.audioMetadata();
        ASSERT_TRUE(r);
        // The same key was ignored for the flac file, which has an album of its own.
        EXPECT_EQ(r->album(), "Spot Album");
        EXPECT_EQ(r->title(), "Vellumark Module");
        EXPECT_EQ(r->fileType(), 2u); // set by the engine read: not empty
    }
    {
        // Without the switch the engine record is left alone.
        FullTagHandle handle(FixturePath("sample.mod").string());
        auto r = handle.audioMetadata();
        ASSERT_TRUE(r);
        // The album is unset here, not an empty string, although the fake could supply one.
        EXPECT_FALSE(r->album());
        // The two reads with the switch made two runs, and this third read added none.
        EXPECT_EQ(spotlight.runs(), 2);
    }
}

TEST(SpotlightTest, WithTheSwitchAndNoAttributesTheFileTypeIsReplaced) {
    // The tool runs but writes no output, so there are no attributes to fill from.
    FakeSpotlight spotlight(std::nullopt);
    FullTagHandle handle(FixturePath("sample.mod").string());
    handle.setUseMdls(true);
    auto r = handle.audioMetadata();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->fileType(), 0u);  // the engine read gave 2; "mod" is in none of this path's lists
    EXPECT_EQ(r->mediaType(), 25); // derived before, left alone
}

TEST(SpotlightTest, NoPathRunsNoTool) {
    FakeSpotlight spotlight(PlistWith(kAllKeys));
    // An absent path and an empty path both end before the tool is started, as the count of 0
    // below confirms.
    EXPECT_FALSE(FullTagHandle(std::nullopt).loadMdlsInfo());
    EXPECT_FALSE(FullTagHandle(std::string()).loadMdlsInfo());
    EXPECT_EQ(spotlight.runs(), 0);
    auto info = FullTagHandle(FixturePath("sample.wma").string()).loadMdlsInfo();
    ASSERT_TRUE(info);
    // loadMdlsInfo returns the dictionary as the tool wrote it, with all 14 keys of kAllKeys,
    // including those that would not change a record. It stays valid after the temporary handle is
    // gone.
    EXPECT_EQ(CFDictionaryGetCount(info.get()), 14);
}

} // namespace
