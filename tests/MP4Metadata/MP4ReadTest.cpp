/*
 * Runs MP4Metadata's static queries and its reads against the sample files and checks each value's
 * text, number and stored number type. Each file test works on its own copy in a temporary
 * directory: Mutagen changes tags, Edit changes boxes, then Read parses the result into a new
 * object. Table cases pair such a change with a check, and the table's names become the test
 * names. The podcast scan shows itself only by what it prints, so those tests capture stdout
 * around the read. The last tests cover reads that fail, with the error they give and the state
 * they leave behind.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "MP4MetadataTestSupport.h"
#include "RireVoradove/CoreMetadata/AudioMetadata.h"
#include "RireVoradove/CoreMetadata/MP4Metadata.h"

using namespace mp4meta;
using vmtest::FixturePath;
using vmtest::TempDir;

namespace {

// ---- statics ------------------------------------------------------------------

TEST(MP4MetadataStatics, ListsSevenExtensionsAndOneMIMEType) {
    // The Create functions hand over a reference, so adopt takes it without another retain. The
    // same holds for the MIME type array below.
    CFRef<CFArrayRef> extensions = CFRef<CFArrayRef>::adopt(MP4Metadata::CreateSupportedFileExtensions());
    ASSERT_TRUE(extensions);
    std::vector<std::string> texts;
    for (CFIndex i = 0; i < CFArrayGetCount(extensions); ++i)
        texts.push_back(Text(CFArrayGetValueAtIndex(extensions, i)));
    // The vectors are compared as a whole, so the order of the extensions counts as well as their
    // number. A new extension has to be added here at its place in the list.
    EXPECT_EQ(texts, (std::vector<std::string>{"m4a", "mp4", "m4v", "m4p", "m4b", "m4r", "mov"}));

    CFRef<CFArrayRef> mimeTypes = CFRef<CFArrayRef>::adopt(MP4Metadata::CreateSupportedMIMETypes());
    // The count is asserted first because index 0 is read next; an empty array has no element
    // there.
    ASSERT_EQ(CFArrayGetCount(mimeTypes), 1);
    EXPECT_EQ(Text(CFArrayGetValueAtIndex(mimeTypes, 0)), "audio/mpeg-4");

    // Matching ignores case, as "M4B" and "AUDIO/MPEG-4" show, but takes the whole text: "m4" and
    // "audio/mpeg" are only the start of a supported value and are refused. Null is answered with
    // false.
    EXPECT_TRUE(MP4Metadata::HandlesFilesWithExtension(CFSTR("M4B")));
    EXPECT_TRUE(MP4Metadata::HandlesFilesWithExtension(CFSTR("mov")));
    EXPECT_FALSE(MP4Metadata::HandlesFilesWithExtension(CFSTR("m4")));
    EXPECT_FALSE(MP4Metadata::HandlesFilesWithExtension(nullptr));
    EXPECT_TRUE(MP4Metadata::HandlesMIMEType(CFSTR("AUDIO/MPEG-4")));
    EXPECT_FALSE(MP4Metadata::HandlesMIMEType(CFSTR("audio/mpeg")));
    EXPECT_FALSE(MP4Metadata::HandlesMIMEType(nullptr));
}

// ---- technical properties ---------------------------------------------------------

struct TechnicalCase {
    // Becomes the last part of the test's name, so it must be unique in the table and hold only
    // letters, digits and underscores, as GoogleTest requires.
    const char *name;
    // Path below the fixture directory, resolved by FixturePath when the test runs.
    const char *fixture;
    std::vector<std::string> ops; // mp4boxes.py operations; empty: the fixture as it is
    // Gets the metadata after the read. It returns void, so an ASSERT in it ends the check and not
    // the calling test body.
    std::function<void(const AudioMetadata &)> check;
};

// Expects the key to have no value at all, which is different from a value of zero. The key is
// printed on failure because every caller would otherwise report the same line.
void ExpectAbsent(const AudioMetadata &m, CFStringRef key) {
    EXPECT_EQ(m.GetValue(key), nullptr) << vm::CFStringToStdString(key);
}

// Rows after the first few change one property of a good file, so the check shows what that
// property decides. The "Kind" rows at the end go from the sample entry code to the object type
// and then to the audio object type, which changes only the words after "MPEG-4".
const TechnicalCase kTechnicalCases[] = {
    {"AAC",
     "sample.m4a",
     {},
     [](const AudioMetadata &m) {
         // The kind carries the profile while the format name below is the plain codec name; the
         // two are separate values and can differ.
         EXPECT_EQ(Text(m.GetKind()), "MPEG-4 AAC LC");
         EXPECT_EQ(Text(m.GetFormatName()), "AAC");
         // Number gives NaN for an absent value, and NaN equals nothing, so comparisons like this
         // also prove that the value exists.
         EXPECT_EQ(Number(m.GetChannelsPerFrame()), 2);
         EXPECT_EQ(Number(m.GetSampleRate()), 44100);
         EXPECT_EQ(NumberType(m.GetTotalFrames()), kCFNumberLongLongType);
         EXPECT_EQ(Number(m.GetTotalFrames()), 14254);
         // 14254 units at 44100 per second: whole seconds only.
         EXPECT_EQ(NumberType(m.GetDuration()), kCFNumberDoubleType);
         // 14254 / 44100 is about 0.32, which is cut to 0 but still stored as a double. The frame
         // count above keeps the exact length.
         EXPECT_EQ(Number(m.GetDuration()), 0.0);
         EXPECT_EQ(NumberType(m.GetBitrate()), kCFNumberIntType);
         // Only a lower bound: the value is in kilobits, held in an integer type for AAC, unlike
         // the double that Apple Lossless gets below.
         EXPECT_GT(Number(m.GetBitrate()), 30);
         EXPECT_EQ(m.GetIsCrypt(), kCFBooleanFalse);
         ExpectAbsent(m, kPropertiesBitsPerChannelKey);
     }},
    {"VideoFirstTrack",
     "sample.mp4",
     {},
     [](const AudioMetadata &m) {
         // The kind is the first track's; the technical values come from
         // the first audio track, not the video track before it.
         EXPECT_EQ(Text(m.GetKind()), "avc1");
         EXPECT_EQ(Text(m.GetFormatName()), "AAC");
         EXPECT_EQ(Number(m.GetChannelsPerFrame()), 2);
         EXPECT_EQ(Number(m.GetSampleRate()), 44100);
     }},
    {"AppleLossless28ByteConfiguration",
     "sample-alac.m4a",
     {},
     [](const AudioMetadata &m) {
         // The kind stays the raw entry code here, while the format name is spelled out.
         EXPECT_EQ(Text(m.GetKind()), "alac");
         EXPECT_EQ(Text(m.GetFormatName()), "Apple Lossless");
         // The number type tells which source was used: an 8-bit number when the value comes from
         // the configuration, a 64-bit one when it comes from the sample size, as in the 24-byte
         // case below.
         EXPECT_EQ(NumberType(m.GetBitsPerChannel()), kCFNumberSInt8Type);
         EXPECT_EQ(Number(m.GetBitsPerChannel()), 16);
         EXPECT_EQ(NumberType(m.GetBitrate()), kCFNumberDoubleType);
         // The compressed stream's rate (what ffprobe gives), not the
         // uncompressed 22050 x 1 x 16.
         EXPECT_DOUBLE_EQ(Number(m.GetBitrate()), 66.8);
     }},
    {"AppleLosslessBitsFromByteNine",
     "sample-alac.m4a",
     {"alac-config-byte", "9", "24"},
     [](const AudioMetadata &m) {
         // The bit depth follows the changed configuration byte, but the bitrate stays at 66.8. A
         // rate computed from sample rate, channels and bits would have grown by half.
         EXPECT_EQ(Number(m.GetBitsPerChannel()), 24);
         EXPECT_DOUBLE_EQ(Number(m.GetBitrate()), 66.8);
     }},
    {"AppleLossless24ByteConfigurationUsesSampleSize",
     "sample-alac.m4a",
     {"alac-config-length", "24", "--", "alac-sample-size", "20"},
     [](const AudioMetadata &m) {
         EXPECT_EQ(Text(m.GetFormatName()), "Apple Lossless");
         // With the shorter configuration the bit depth is the edited sample size of 20, and its
         // type changes to 64 bits. The bitrate does not depend on which source is used.
         EXPECT_EQ(NumberType(m.GetBitsPerChannel()), kCFNumberSInt64Type);
         EXPECT_EQ(Number(m.GetBitsPerChannel()), 20);
         EXPECT_DOUBLE_EQ(Number(m.GetBitrate()), 66.8);
     }},
    {"AppleLosslessRateFollowsTheDuration",
     "sample-alac.m4a",
     {"mdhd", "22050", "13230"},
     [](const AudioMetadata &m) {
         // The same media data over twice the time.
         EXPECT_DOUBLE_EQ(Number(m.GetBitrate()), 33.4);
     }},
    {"WholeSecondDuration",
     "sample.m4a",
     {"mdhd", "1000", "10999"},
     [](const AudioMetadata &m) {
         // 10999 / 1000 is 10.999, cut to 10 and not rounded to 11.
         EXPECT_EQ(Number(m.GetDuration()), 10.0);
         EXPECT_EQ(Number(m.GetTotalFrames()), 10999);
         // The sample rate is the media header's time scale, so changing the header to 1000
         // changes the rate as well, although the audio data is the same.
         EXPECT_EQ(Number(m.GetSampleRate()), 1000);
     }},
    {"TimeScaleZeroKeepsTheRest",
     "sample.m4a",
     {"mdhd", "0", "10999"},
     [](const AudioMetadata &m) {
         // A time scale of zero leaves no duration to compute, so the key is missing. The sample
         // rate is still stored, as 0, and the read goes on to the frame count, the tags and the
         // pictures.
         ExpectAbsent(m, kPropertiesDurationKey);
         EXPECT_EQ(Number(m.GetSampleRate()), 0);
         EXPECT_EQ(Number(m.GetTotalFrames()), 10999);
         EXPECT_EQ(Text(m.GetFormatName()), "AAC");
         EXPECT_EQ(Text(m.GetTitle()), "Vellumark Sample Ünïcødé 日本");
         EXPECT_EQ(m.GetAttachedPictures().size(), 2u);
     }},
    {"AACBelowOneKilobitHasBitrateZero",
     "sample.m4a",
     {"bitrate", "900"},
     [](const AudioMetadata &m) {
         // 900 bits per second divided by 1000 is 0 in integers. AAC keeps this zero as a value;
         // the next case shows another codec with the same rate leaving the key out.
         ASSERT_NE(m.GetBitrate(), nullptr);
         EXPECT_EQ(Number(m.GetBitrate()), 0);
     }},
    {"OtherCodecBelowOneKilobitHasNoBitrate",
     "sample.m4a",
     {"bitrate", "900", "--", "entry", "xxxx"},
     [](const AudioMetadata &m) {
         // An entry code without a readable name is used as the kind itself, but it gives no
         // format name.
         EXPECT_EQ(Text(m.GetKind()), "xxxx");
         ExpectAbsent(m, kPropertiesFormatNameKey);
         ExpectAbsent(m, kPropertiesBitrateKey);
     }},
    {"KindAMR",
     "sample.m4a",
     {"entry", "SAMR"},
     [](const AudioMetadata &m) { EXPECT_EQ(Text(m.GetKind()), "AMR"); }},
    {"KindAMRWideband",
     "sample.m4a",
     {"entry", "sawb"},
     [](const AudioMetadata &m) { EXPECT_EQ(Text(m.GetKind()), "AMR-WB"); }},
    {"KindMPEG2",
     "sample.m4a",
     {"esds-object-type", "0x67"},
     [](const AudioMetadata &m) { EXPECT_EQ(Text(m.GetKind()), "MPEG-2 AAC LC"); }},
    {"KindPCMBigEndian",
     "sample.m4a",
     {"esds-object-type", "0xE6"},
     [](const AudioMetadata &m) { EXPECT_EQ(Text(m.GetKind()), "PCM16 (big endian)"); }},
    {"KindUnknownObjectType",
     "sample.m4a",
     {"esds-object-type", "0x20"},
     [](const AudioMetadata &m) { EXPECT_EQ(Text(m.GetKind()), "Unknown"); }},
    {"KindHEAAC",
     "sample.m4a",
     {"audio-object-type", "5"},
     [](const AudioMetadata &m) { EXPECT_EQ(Text(m.GetKind()), "MPEG-4 AAC HE"); }},
    {"KindMPEGSurround",
     "sample.m4a",
     {"audio-object-type", "30"},
     [](const AudioMetadata &m) { EXPECT_EQ(Text(m.GetKind()), "MPEG-4 MPEG Surround"); }},
    {"KindAudioObjectTypeWithoutName",
     "sample.m4a",
     {"audio-object-type", "18"},
     [](const AudioMetadata &m) { EXPECT_EQ(Text(m.GetKind()), "MPEG-4 Unknown Profile"); }},
    {"KindAACFromMov",
     "sample.m4a",
     {"esds-object-type", "0"},
     [](const AudioMetadata &m) { EXPECT_EQ(Text(m.GetKind()), "AAC from .mov"); }},
};

// GoogleTest finds this by the argument's type, so it has to stay in the same namespace as
// TechnicalCase. Without it a failing case would be printed as the bytes of the struct.
void PrintTo(const TechnicalCase &c, std::ostream *os) {
    *os << c.name;
}

// Each table needs a class of its own, because the class fixes the parameter type and the suite
// name under which its cases are listed.
class MP4TechnicalTest : public ::testing::TestWithParam<TechnicalCase> {};

// Runs one row: copies the fixture, or builds an edited one when the row has operations, reads it
// and hands the object to the row's check. The shared fixtures are never changed in place.
TEST_P(MP4TechnicalTest, ReadsTheFirstTrack) {
    const TechnicalCase &c = GetParam();
    TempDir dir;
    fs::path file = c.ops.empty() ? dir.copy(FixturePath(c.fixture))
                                  : Edit(dir, FixturePath(c.fixture), "edited.m4a", c.ops);
    auto metadata = Read(file);
    c.check(*metadata);
}

// The generator turns the row's name into the test's suffix; without it the cases would only be
// numbered.
INSTANTIATE_TEST_SUITE_P(Cases, MP4TechnicalTest, ::testing::ValuesIn(kTechnicalCases),
                         [](const auto &info) { return std::string(info.param.name); });

// ---- tag record ------------------------------------------------------------------

TEST(MP4MetadataRead, EveryRowOfTheTagRecord) {
    // Fills in the items that the fixture lacks, so that one read covers the whole record. Texts
    // not set by the script, such as album, artist and lyrics, come from the fixture itself.
    TempDir dir;
    fs::path file = dir.copy(FixturePath("sample.m4a"));
    Mutagen(file, R"PY(
f['soal'] = ['Album Sort']; f['soar'] = ['Artist Sort']; f['soaa'] = ['Album Artist Sort']
f['soco'] = ['Composer Sort']; f['sonm'] = ['Title Sort']
f['ldes'] = ['Long'];  f['desc'] = ['Short']; f['cprt'] = ['(c) Someone']
f['stik'] = [10]; f['hdvd'] = [1]; f['tvsh'] = ['Show']; f['tvnn'] = ['Net']; f['tven'] = ['S01E04']
f['tves'] = [4]; f['tvsn'] = [2]; f['apID'] = ['buyer@example.com']; f['akID'] = [1]; f['sfID'] = [5]
f['purd'] = ['2011-01-02']; f['cpil'] = True; f['tmpo'] = [120]
)PY");
    auto m = Read(file);
    // Description comes from the long item and short description from the short one. The year has
    // no item of its own: it is derived from the release date, here 2021 for both.
    const std::pair<CFStringRef, std::string> texts[] = {
        {kMetadataAlbumTitleKey, "Album Ålbum"},
        {kMetadataArtistKey, "Artist Ärtist"},
        {kMetadataAlbumArtistKey, "Album Artist"},
        {kMetadataGenreKey, "Rock"},
        {kMetadataReleaseDateKey, "2021"},
        {kMetadataPurchaseDateKey, "2011-01-02"},
        {kMetadataYearKey, "2021"},
        {kMetadataComposerKey, "Composer Čomposer"},
        {kMetadataCommentKey, "Comment çà va"},
        {kMetadataTitleKey, "Vellumark Sample Ünïcødé 日本"},
        {kMetadataLyricsKey, "Line one\nLine two"},
        {kMetadataTitleSortOrderKey, "Title Sort"},
        {kMetadataAlbumTitleSortOrderKey, "Album Sort"},
        {kMetadataArtistSortOrderKey, "Artist Sort"},
        {kMetadataAlbumArtistSortOrderKey, "Album Artist Sort"},
        {kMetadataComposerSortOrderKey, "Composer Sort"},
        {kMetadataGroupingKey, "Group"},
        {kMetadataDescriptionKey, "Long"},
        {kMetadataShortDescriptionKey, "Short"},
        {kMetadataCopyrightKey, "(c) Someone"},
        {kMetadataTVShowKey, "Show"},
        {kMetadataTVShowNetworkKey, "Net"},
        {kMetadataEpisodeNumberKey, "S01E04"},
        {kMetadataiTunesAccountKey, "buyer@example.com"},
    };
    for (const auto &[key, text] : texts)
        EXPECT_EQ(Text(m->GetValue(key)), text) << vm::CFStringToStdString(key);

    // The types are part of the contract: counts and positions are 16 bits wide, flags and kinds
    // 8, and episode, season and country 32. NumberType gives 0 for a missing or non-numeric
    // value, which matches no row.
    const struct {
        CFStringRef key;
        CFNumberType type;
        double value;
    } numbers[] = {
        {kMetadataTrackNumberKey, kCFNumberSInt16Type, 3},
        {kMetadataTrackTotalKey, kCFNumberSInt16Type, 12},
        {kMetadataDiscNumberKey, kCFNumberSInt16Type, 1},
        {kMetadataDiscTotalKey, kCFNumberSInt16Type, 2},
        {kMetadataBPMKey, kCFNumberSInt16Type, 120},
        {kMetadataMediaTypeKey, kCFNumberSInt8Type, 10},
        {kiTunMOVIHdVideoKey, kCFNumberSInt8Type, 1},
        {kMetadataTVEpisodeKey, kCFNumberSInt32Type, 4},
        {kMetadataTVSeasonKey, kCFNumberSInt32Type, 2},
        {kMetadataiTunesAccountTypeKey, kCFNumberSInt8Type, 1},
        {kMetadataiTunesCountryKey, kCFNumberSInt32Type, 5},
    };
    for (const auto &n : numbers) {
        EXPECT_EQ(NumberType(m->GetValue(n.key)), n.type) << vm::CFStringToStdString(n.key);
        EXPECT_EQ(Number(m->GetValue(n.key)), n.value) << vm::CFStringToStdString(n.key);
    }
    // Compared by pointer, which works because Core Foundation has one object each for true and
    // false.
    EXPECT_EQ(m->GetCompilation(), kCFBooleanTrue);
    // Storing what was read must not count as an edit, or each opened file would look changed.
    EXPECT_FALSE(m->HasUnsavedChanges());
    // The fixture has no podcast flag, so the key stays absent and is not stored as false.
    ExpectAbsent(*m, kMetadataIsPodcastKey);
}

struct DateCase {
    const char *name;
    // Python statements run by Mutagen with the open file as f.
    const char *script;
    const char *releaseDate; // nullptr: absent
    // Compared with GetYear, so it holds the derived year and not a full date.
    const char *date;        // nullptr: absent
};

// The release date has precedence even when it is of no use: "Unknown" gives no year, and the
// purchase date beside it is not tried. That date counts only when the release date is missing.
// "0000-01-01" starts with the number 0, which is not taken as a year. The doubled backslash
// leaves the escape for Python to resolve.
const DateCase kDateCases[] = {
    {"ReleaseDateGivesYear", "f['\\xa9day'] = ['2009-04-21T07:00:00Z']", "2009-04-21T07:00:00Z", "2009"},
    {"NonNumericReleaseDateHidesPurchaseDate", "f['\\xa9day'] = ['Unknown']; f['purd'] = ['2011-01-02']",
     "Unknown", nullptr},
    {"PurchaseDateWhenNoReleaseDate", "del f['\\xa9day']; f['purd'] = ['2011-01-02']", nullptr, "2011"},
    {"ZeroYearIsNoDate", "f['\\xa9day'] = ['0000-01-01']", "0000-01-01", nullptr},
};

void PrintTo(const DateCase &c, std::ostream *os) {
    *os << c.name;
}

class MP4DateTest : public ::testing::TestWithParam<DateCase> {};

TEST_P(MP4DateTest, DerivesTheYear) {
    const DateCase &c = GetParam();
    TempDir dir;
    fs::path file = dir.copy(FixturePath("sample.m4a"));
    Mutagen(file, c.script);
    auto m = Read(file);
    EXPECT_EQ(Text(m->GetReleaseDate()), c.releaseDate ? c.releaseDate : "<none>");
    EXPECT_EQ(Text(m->GetYear()), c.date ? c.date : "<none>");
}

INSTANTIATE_TEST_SUITE_P(Cases, MP4DateTest, ::testing::ValuesIn(kDateCases),
                         [](const auto &info) { return std::string(info.param.name); });

// Each half of a pair is stored on its own, and a zero half means "not given": (0, 12) yields only
// a total and (2, 0) only a number.
TEST(MP4MetadataRead, TrackZeroOfTwelveGivesOnlyTheTotal) {
    TempDir dir;
    fs::path file = dir.copy(FixturePath("sample.m4a"));
    Mutagen(file, "f['trkn'] = [(0, 12)]; f['disk'] = [(2, 0)]");
    auto m = Read(file);
    EXPECT_EQ(m->GetTrackNumber(), nullptr);
    EXPECT_EQ(Number(m->GetTrackTotal()), 12);
    EXPECT_EQ(Number(m->GetDiscNumber()), 2);
    EXPECT_EQ(m->GetDiscTotal(), nullptr);
}

// The pictures must be the bytes of cover.jpg and then cover.png, in that order. The item has no
// room for a type or a description, so each picture gets the type kOther and a null description.
TEST(MP4MetadataRead, CoversAreSavedPicturesOfTypeOtherInFileOrder) {
    TempDir dir;
    auto m = Read(dir.copy(FixturePath("sample.m4a")));
    auto pictures = m->GetAttachedPictures();
    ASSERT_EQ(pictures.size(), 2u);
    const auto jpeg = vmtest::ReadFileBytes(FixturePath("cover.jpg"));
    const auto png = vmtest::ReadFileBytes(FixturePath("cover.png"));
    // The length is asserted before memcmp, which would otherwise read past the end of a shorter
    // picture.
    ASSERT_EQ(CFDataGetLength(pictures[0]->GetData()), static_cast<CFIndex>(jpeg.size()));
    EXPECT_EQ(std::memcmp(CFDataGetBytePtr(pictures[0]->GetData()), jpeg.data(), jpeg.size()), 0);
    ASSERT_EQ(CFDataGetLength(pictures[1]->GetData()), static_cast<CFIndex>(png.size()));
    EXPECT_EQ(std::memcmp(CFDataGetBytePtr(pictures[1]->GetData()), png.data(), png.size()), 0);
    for (AttachedPicture *picture : pictures) {
        EXPECT_EQ(picture->GetType(), AttachedPicture::kOther);
        EXPECT_EQ(picture->GetDescription(), nullptr);
    }
    // Pictures that came from the file count as saved, so listing them makes no unsaved change.
    EXPECT_FALSE(m->HasUnsavedChanges());
}

// A second read starts from the file again: the pending title is dropped, the pictures are
// replaced and not added, and no change is left. Without the reset there would be four pictures.
TEST(MP4MetadataRead, SecondReadDoesNotListPicturesTwice) {
    TempDir dir;
    auto m = Read(dir.copy(FixturePath("sample.m4a")));
    m->SetTitle(CFSTR("Pending"));
    ASSERT_TRUE(m->ReadMetadata(nullptr));
    EXPECT_EQ(m->GetAttachedPictures().size(), 2u);
    EXPECT_FALSE(m->HasUnsavedChanges());
}

// ---- podcast scan ----------------------------------------------------------------

struct PodcastCase {
    const char *name;
    const char *script; // run on a copy of sample.m4a that has purl and egid items
    // Whether the byte scan is expected to run, which the test tells from the printed text.
    bool scanned;
};

// Three things start the scan: one of two genres, a podcast flag that is true, or the media type
// of the last row. Genres must match exactly, including case and the no-break space in "iTunes U";
// with a plain space the genre does not count. A flag that is present but false does not count
// either.
const PodcastCase kPodcastCases[] = {
    {"GenrePodcast", "f['\\xa9gen'] = ['Podcast']", true},
    {"GenreITunesU", "f['\\xa9gen'] = ['iTunes\\u00a0U']", true},
    {"GenreITunesUWithPlainSpace", "f['\\xa9gen'] = ['iTunes U']", false},
    {"LowerCaseGenreWithMediaTypeOne", "f['\\xa9gen'] = ['podcast']; f['stik'] = [1]", false},
    {"PodcastFlag", "f['pcst'] = True", true},
    {"ClearedPodcastFlag", "f['pcst'] = False", false},
    {"MediaTypeITunesU", "f['stik'] = [23]", true},
};

void PrintTo(const PodcastCase &c, std::ostream *os) {
    *os << c.name;
}

class MP4PodcastTest : public ::testing::TestWithParam<PodcastCase> {};

// Every row has the same address and identifier, so the values read are equal with and without the
// scan. Only stdout can tell the two paths apart.
TEST_P(MP4PodcastTest, ScansOnlyPodcasts) {
    const PodcastCase &c = GetParam();
    TempDir dir;
    fs::path file = dir.copy(FixturePath("sample.m4a"));
    Mutagen(file,
            std::string("f['purl'] = ['http://feed.example/x']; f['egid'] = ['episode-7']\n") + c.script);
    // Has to start before Read, since the scan prints during the read.
    testing::internal::CaptureStdout();
    auto m = Read(file);
    const std::string printed = testing::internal::GetCapturedStdout();
    // The items of the tag are read on every file; the byte scan (and its
    // printing) happens for podcasts only.
    EXPECT_EQ(Text(m->GetPodcastURL()), "http://feed.example/x");
    EXPECT_EQ(Text(m->GetPodcastIdentifier()), "episode-7");
    if (c.scanned)
        EXPECT_EQ(printed, "search purl Succ!:http://feed.example/xsearch egid Succ!episode-7");
    else
        EXPECT_EQ(printed, "");
}

INSTANTIATE_TEST_SUITE_P(Cases, MP4PodcastTest, ::testing::ValuesIn(kPodcastCases),
                         [](const auto &info) { return std::string(info.param.name); });

// The address sits in loose bytes behind the last box, where the tag reader does not look, so only
// the scan can find it. The identifier is nowhere in the file, which gives the "can't find it!"
// after the address.
TEST(MP4MetadataPodcastScan, PayloadAtTheEndOfTheFileIsCut) {
    TempDir dir;
    fs::path tagged = dir.copy(FixturePath("sample.m4a"), "tagged.m4a");
    // Sets the flag that makes the read scan. This is done before the tail is added, so that the
    // tail stays the file's last bytes.
    Mutagen(tagged, "f['pcst'] = True");
    // An item box whose data box claims more bytes than the file has left.
    const std::string tail = std::string("\0\0\0\x40"
                                         "purl\0\0\0\x38"
                                         "data\0\0\0\x01\0\0\0\0",
                                         24) +
                             std::string("http://tail.example/\0zz", 23);
    fs::path file = Edit(dir, tagged, "tail.m4a", {"append", Hex(tail)});
    testing::internal::CaptureStdout();
    auto m = Read(file);
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(Text(m->GetPodcastURL()), "http://tail.example/");
    EXPECT_EQ(m->GetPodcastIdentifier(), nullptr);
    EXPECT_EQ(printed, "search purl Succ!:http://tail.example/can't find it!");
}

// The same bytes are read twice, with and without the file type box, and must give different
// texts.
TEST(MP4MetadataPodcastScan, ByteOrderOfTheSizeFollowsFtyp) {
    // A data box of 24 bytes holding "http://a", followed by more text: read
    // big-endian the payload is the 8 bytes; little-endian it runs on to the
    // first zero byte.
    const std::string tail = std::string("\0\0\0\x20"
                                         "purl\0\0\0\x18"
                                         "data\0\0\0\x01\0\0\0\0",
                                         24) +
                             std::string("http://aXYZ\0", 12);
    const struct {
        bool ftyp;
        const char *expected;
    } cases[] = {{true, "http://a"}, {false, "http://aXYZ"}};
    for (const auto &c : cases) {
        TempDir dir;
        fs::path tagged = dir.copy(FixturePath("sample.m4a"), "tagged.m4a");
        Mutagen(tagged, "f['pcst'] = True");
        std::vector<std::string> ops = {"append", Hex(tail)};
        // The operations are joined by "--", so one Edit call both adds the tail and removes the
        // box.
        if (!c.ftyp) ops.insert(ops.end(), {"--", "noftyp"});
        fs::path file = Edit(dir, tagged, "tail.m4a", ops);
        testing::internal::CaptureStdout();
        auto m = Read(file);
        // Ends the capture, which GoogleTest requires before the next turn of the loop can start
        // another. The text itself is not checked here.
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(Text(m->GetPodcastURL()), c.expected) << "ftyp " << c.ftyp;
    }
}

// Only three bytes follow the name, fewer than a four-byte size field needs. The scan has to give
// up without reading past the end, and the address stays absent.
TEST(MP4MetadataPodcastScan, NameInTheLastBytesGivesNothing) {
    TempDir dir;
    fs::path tagged = dir.copy(FixturePath("sample.m4a"), "tagged.m4a");
    Mutagen(tagged, "f['pcst'] = True");
    fs::path file = Edit(dir, tagged, "tail.m4a", {"append", Hex(std::string("\0\0purl\0\0\0", 9))});
    testing::internal::CaptureStdout();
    auto m = Read(file);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(m->GetPodcastURL(), nullptr);
}

// Here the scan meets the real tag items and not an added tail. The data box of "id-1" is 16 + 4 =
// 20 bytes long, which read little-endian is 335544320, so the size cannot mark the end of the
// text.
TEST(MP4MetadataPodcastScan, WithoutFtypSizesAreLittleEndian) {
    TempDir dir;
    fs::path tagged = dir.copy(FixturePath("sample.m4a"), "tagged.m4a");
    Mutagen(tagged, "f['pcst'] = True; f['purl'] = ['http://le.example/']; f['egid'] = ['id-1']");
    fs::path file = Edit(dir, tagged, "noftyp.m4a", {"noftyp"});
    testing::internal::CaptureStdout();
    auto m = Read(file);
    testing::internal::GetCapturedStdout();
    // The little-endian size runs past the data box; the text still ends at
    // the first zero byte after it.
    EXPECT_EQ(Text(m->GetPodcastURL()), "http://le.example/");
    EXPECT_EQ(Text(m->GetPodcastIdentifier()), "id-1");
}

// Calls the scan directly with a path that does not exist. The failure is printed, with a newline
// that the other messages lack, and the values stay unset.
TEST(MP4MetadataPodcastScan, UnopenableFileIsReported) {
    TempDir dir;
    MP4Metadata m(FileURL(dir.path() / "x.m4a"));
    testing::internal::CaptureStdout();
    m.GetPodcastInfo((dir.path() / "missing.m4a").c_str());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "GetPodcastURL:open file failed!\n");
    EXPECT_EQ(m.GetPodcastURL(), nullptr);
}

// ---- free-form items -------------------------------------------------------------

TEST(MP4MetadataRead, ReplayGainTexts) {
    TempDir dir;
    fs::path file = dir.copy(FixturePath("sample.m4a"));
    // A gain is the number at the start of the text, so "89.0 dB" gives 89. "loud" has no number
    // and gives no value. Of the two peak elements the first, 1.25, is used. The track gain and
    // peak come from the fixture.
    Mutagen(file, R"PY(
g = '----:com.apple.iTunes:'
f[g + 'replaygain_reference_loudness'] = [MP4FreeForm(b'89.0 dB')]
f[g + 'replaygain_album_gain'] = [MP4FreeForm(b'loud')]
f[g + 'replaygain_album_peak'] = [MP4FreeForm(b'1.25'), MP4FreeForm(b'0.5')]
)PY");
    auto m = Read(file);
    // The values are stored as floats, so the comparisons below are made in float: 0.988 as a
    // float is not equal to 0.988 as a double.
    EXPECT_EQ(NumberType(m->GetReplayGainTrackGain()), kCFNumberFloatType);
    EXPECT_FLOAT_EQ(static_cast<float>(Number(m->GetReplayGainTrackGain())), -6.5f);
    EXPECT_FLOAT_EQ(static_cast<float>(Number(m->GetReplayGainTrackPeak())), 0.988f);
    EXPECT_FLOAT_EQ(static_cast<float>(Number(m->GetReplayGainReferenceLoudness())), 89.0f);
    EXPECT_EQ(m->GetReplayGainAlbumGain(), nullptr);
    EXPECT_FLOAT_EQ(static_cast<float>(Number(m->GetReplayGainAlbumPeak())), 1.25f);
}

struct FreeFormCase {
    const char *name;
    // Operations for mp4boxes.py. An "item" operation takes the item's name and its elements in
    // hex, with a comma between the elements.
    std::vector<std::string> ops;
    std::function<void(const AudioMetadata &)> check;
};

// Wraps the body in a property list and turns it into hex, ready to be an element of an "item"
// operation.
std::string Movie(const std::string &dictBody) {
    return Hex(XMLPlist("<dict>" + dictBody + "</dict>"));
}
// A cast list with one person, in the shape that the movie dictionary uses: an array of
// dictionaries with a "name" key.
std::string Cast(const char *who) {
    return std::string("<key>cast</key><array><dict><key>name</key><string>") + who +
           "</string></dict></array>";
}

// Two "item" operations make two items of the same name; two hex texts joined by a comma make one
// item with two elements. The cases depend on this difference: movie values are merged key by key
// over the items, while a content rating item must have exactly one element to count.
const FreeFormCase kFreeFormCases[] = {
    {"FirstMovieItemWinsPerKey",
     {"item", "iTunMOVI", Movie(Cast("First")), "--", "item", "iTunMOVI",
      Movie(Cast("Second") + "<key>studio</key><string>Studio S</string>")},
     [](const AudioMetadata &m) {
         // Both items have a cast, and the first one is kept. The studio is only in the second
         // item and is still picked up, so the search does not stop at the first item.
         CFArrayRef actors = m.GetActors();
         ASSERT_NE(actors, nullptr);
         ASSERT_EQ(CFArrayGetCount(actors), 1);
         auto first = static_cast<CFDictionaryRef>(CFArrayGetValueAtIndex(actors, 0));
         EXPECT_EQ(Text(CFDictionaryGetValue(first, CFSTR("name"))), "First");
         EXPECT_EQ(Text(m.GetStudio()), "Studio S");
     }},
    {"AllSevenMovieKeys",
     {"item", "iTunMOVI",
      Movie(Cast("A") +
            "<key>directors</key><array><string>D</string></array>"
            "<key>codirectors</key><array><string>C</string></array>"
            "<key>producers</key><array><string>P</string></array>"
            "<key>screenwriters</key><array><string>W</string></array>"
            "<key>studio</key><string>S</string><key>copy-warning</key><string>Do not copy</string>"
            "<key>other</key><string>ignored</string>")},
     [](const AudioMetadata &m) {
         // One item fills all seven values. The key "other" has no place among them and must not
         // disturb the rest.
         EXPECT_NE(m.GetActors(), nullptr);
         EXPECT_NE(m.GetDirectors(), nullptr);
         EXPECT_NE(m.GetCodirectors(), nullptr);
         EXPECT_NE(m.GetProducers(), nullptr);
         EXPECT_NE(m.GetScreenwriters(), nullptr);
         EXPECT_EQ(Text(m.GetStudio()), "S");
         EXPECT_EQ(Text(m.GetCopyWarning()), "Do not copy");
     }},
    {"EmptyCastIsNotTaken",
     {"item", "iTunMOVI",
      Movie("<key>cast</key><array/><key>directors</key><array><string>D</string></array>")},
     [](const AudioMetadata &m) {
         // An empty array counts as no value, so the actors are absent and not an empty list. The
         // directors from the same dictionary are still taken.
         EXPECT_EQ(m.GetActors(), nullptr);
         EXPECT_NE(m.GetDirectors(), nullptr);
     }},
    {"MovieListThatIsAnArray",
     {"item", "iTunMOVI", Hex(XMLPlist("<array><string>x</string></array>"))},
     [](const AudioMetadata &m) {
         // The list parses, but its root is an array, so there are no keys to look up and nothing
         // is set.
         EXPECT_EQ(m.GetActors(), nullptr);
         EXPECT_EQ(m.GetStudio(), nullptr);
     }},
    {"MovieElementThatDoesNotParseGivesWayToTheNext",
     {"item", "iTunMOVI", Hex("not a plist") + "," + Movie("<key>studio</key><string>Next</string>")},
     [](const AudioMetadata &m) { EXPECT_EQ(Text(m.GetStudio()), "Next"); }},
    {"ContentRating",
     {"item", "iTunEXTC", Hex("mpaa|PG-13|300|")},
     [](const AudioMetadata &m) { EXPECT_EQ(Text(m.GetContentRating()), "mpaa|PG-13|300|"); }},
    {"ContentRatingWithTwoElementsIsSkipped",
     {"item", "iTunEXTC", Hex("mpaa|R|400|") + "," + Hex("mpaa|G|100|"), "--", "item", "iTunEXTC",
      Hex("uk-movie|12|200|")},
     [](const AudioMetadata &m) { EXPECT_EQ(Text(m.GetContentRating()), "uk-movie|12|200|"); }},
    {"OnlyContentRatingWithTwoElements",
     {"item", "iTunEXTC", Hex("mpaa|R|400|") + "," + Hex("mpaa|G|100|")},
     [](const AudioMetadata &m) { EXPECT_EQ(m.GetContentRating(), nullptr); }},
};

void PrintTo(const FreeFormCase &c, std::ostream *os) {
    *os << c.name;
}

class MP4FreeFormTest : public ::testing::TestWithParam<FreeFormCase> {};

// Adds the row's items to the sample file and reads the result once; the row's check does the
// rest.
TEST_P(MP4FreeFormTest, ReadsMovieItems) {
    const FreeFormCase &c = GetParam();
    TempDir dir;
    auto m = Read(Edit(dir, FixturePath("sample.m4a"), "items.m4a", c.ops));
    c.check(*m);
}

INSTANTIATE_TEST_SUITE_P(Cases, MP4FreeFormTest, ::testing::ValuesIn(kFreeFormCases),
                         [](const auto &info) { return std::string(info.param.name); });

// ---- failures --------------------------------------------------------------------

void ExpectMP4Error(CFErrorRef error, CFIndex code, const std::string &fileName) {
    // Ends the helper when there is no error, because the Core Foundation calls below need a real
    // object.
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(Text(CFErrorGetDomain(error)), "Corvelle.ErrorDomain.AudioMetadata");
    EXPECT_EQ(CFErrorGetCode(error), code);
    // The Copy functions return a reference that the caller must release, hence adopt. The domain
    // above comes from a Get function and is not released.
    CFRef<CFStringRef> description = CFRef<CFStringRef>::adopt(CFErrorCopyDescription(error));
    EXPECT_EQ(Text(description), "The file “" + fileName + "” is not a valid MPEG-4 file.");
    CFRef<CFStringRef> reason = CFRef<CFStringRef>::adopt(CFErrorCopyFailureReason(error));
    EXPECT_EQ(Text(reason), "Not an MPEG-4 file");
    CFRef<CFStringRef> suggestion = CFRef<CFStringRef>::adopt(CFErrorCopyRecoverySuggestion(error));
    EXPECT_EQ(Text(suggestion), "The file's extension may not match the file's type.");
}

// The read drops pending edits before it knows whether the file can be opened: after the failure
// the title is gone and nothing is marked as changed. Code that wants to keep edits must save them
// before reading.
TEST(MP4MetadataReadFailure, UnopenableFileIsCodeZero) {
    TempDir dir;
    const fs::path file = dir.path() / "text.m4a";
    vmtest::WriteFileBytes(file, {'h', 'e', 'l', 'l', 'o'});
    MP4Metadata m(FileURL(file));
    m.SetTitle(CFSTR("pending"));
    CFRef<CFErrorRef> error;
    EXPECT_FALSE(m.ReadMetadata(error.out()));
    ExpectMP4Error(error, AudioMetadataErrorCodeUnreadable, "text.m4a");
    EXPECT_FALSE(m.HasUnsavedChanges());
    EXPECT_EQ(m.GetTitle(), nullptr);
    // A null error pointer is allowed; the result is then the only sign of failure.
    EXPECT_FALSE(m.ReadMetadata(nullptr));
}

// The file can be opened but has no track. The texts are the same as for an unreadable file, so
// only the code tells the two apart.
TEST(MP4MetadataReadFailure, FileWithoutTracksIsCodeOne) {
    TempDir dir;
    MP4Metadata m(FileURL(Edit(dir, FixturePath("sample.m4a"), "notracks.m4a", {"notracks"})));
    CFRef<CFErrorRef> error;
    EXPECT_FALSE(m.ReadMetadata(error.out()));
    ExpectMP4Error(error, AudioMetadataErrorCodeNoTrack, "notracks.m4a");
}

// A missing file gives the same code and texts as a file with the wrong contents.
TEST(MP4MetadataReadFailure, MissingFileIsCodeZero) {
    TempDir dir;
    MP4Metadata m(FileURL(dir.path() / "missing.m4a"));
    CFRef<CFErrorRef> error;
    EXPECT_FALSE(m.ReadMetadata(error.out()));
    ExpectMP4Error(error, AudioMetadataErrorCodeUnreadable, "missing.m4a");
}

// A path of more than 5000 bytes fails before the file is tried, and no error object is made.
// Callers must therefore be ready for false together with a null error.
TEST(MP4MetadataReadFailure, PathTooLongForTheBufferGivesNoError) {
    MP4Metadata m(FileURL("/" + std::string(5000, 'a') + ".m4a"));
    CFErrorRef error = nullptr;
    EXPECT_FALSE(m.ReadMetadata(&error));
    EXPECT_EQ(error, nullptr);
}

} // namespace
