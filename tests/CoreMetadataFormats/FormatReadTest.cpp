// Reading the fixtures with each format class: format name, technical
// values, tags in the class's precedence order, pictures in source order; and
// the static members listing and matching extensions and MIME types.

#include "FormatTestSupport.h"

#include "RireVoradove/CoreMetadata/AIFFMetadata.h"
#include "RireVoradove/CoreMetadata/FLACMetadata.h"
#include "RireVoradove/CoreMetadata/MODMetadata.h"
#include "RireVoradove/CoreMetadata/MP3Metadata.h"
#include "RireVoradove/CoreMetadata/MonkeysAudioMetadata.h"
#include "RireVoradove/CoreMetadata/MusepackMetadata.h"
#include "RireVoradove/CoreMetadata/OggFLACMetadata.h"
#include "RireVoradove/CoreMetadata/OggSpeexMetadata.h"
#include "RireVoradove/CoreMetadata/OggVorbisMetadata.h"
#include "RireVoradove/CoreMetadata/TrueAudioMetadata.h"
#include "RireVoradove/CoreMetadata/WAVEMetadata.h"
#include "RireVoradove/CoreMetadata/WavPackMetadata.h"

using namespace fmt;

namespace {

// The title holds Latin letters with diacritics and two Japanese characters, so a reader that
// decodes tag text with the wrong encoding fails the title check. Every row of the fixture table
// expects it except the one for the file with only an ID3v1 tag.
const char *kTitle = "Vellumark Sample Ünïcødé 日本";
// These strings are compared with the output of PictureSummary as a whole vector, so number, order
// and text of the entries all count.
const std::vector<std::string> kFixturePictures = {"3:1129:", "4:3504:Back"};
// APE items are visited in key order: "Cover Art (Back)" comes first.
const std::vector<std::string> kAPEPictures = {"4:3504:Back", "3:1129:"};

// ---- Static members ---------------------------------------------------------

struct StaticCase {
    // Serves both as the printed form of the parameter and as the suffix of the generated test
    // name, so it has to be unique among the rows and limited to letters, digits and underscores.
    const char *name;
    // Both list functions hand over a reference that the caller owns. The test adopts each result
    // exactly once, which balances the Create call.
    CFArrayRef (*extensions)();
    CFArrayRef (*mimeTypes)();
    bool (*handlesExtension)(CFStringRef);
    bool (*handlesMIME)(CFStringRef);
    // Expected values in exact order: the lists are compared as vectors, so {"aif", "aiff"} would
    // not match {"aiff", "aif"}.
    std::vector<std::string> expectedExtensions;
    std::vector<std::string> expectedMIMETypes;
};

// Turns a metadata class into a row of plain function pointers, so that one test body can serve
// classes of different types. Taking the four addresses also checks the interface at compile time:
// a class that lacks one of these static members, or declares it with an incompatible signature,
// does not build here.
template <typename T>
StaticCase Statics(const char *name, std::vector<std::string> ext, std::vector<std::string> mime) {
    return {name,
            &T::CreateSupportedFileExtensions,
            &T::CreateSupportedMIMETypes,
            &T::HandlesFilesWithExtension,
            &T::HandlesMIMEType,
            std::move(ext),
            std::move(mime)};
}

// Copies the array into standard strings, keeping its order, so that a failed comparison prints
// readable lists. The array must not be null, because CFArrayGetCount does not accept null. An
// empty array gives an empty vector.
std::vector<std::string> Strings(CFArrayRef array) {
    std::vector<std::string> out;
    for (CFIndex i = 0; i < CFArrayGetCount(array); ++i)
        out.push_back(Text(CFArrayGetValueAtIndex(array, i)));
    return out;
}

// Changes only letters in the ASCII strings used here: "audio/x-tta" becomes "AUDIO/X-TTA", with
// slash and hyphen kept. The cast to unsigned char is needed because toupper has undefined
// behaviour for negative values other than EOF, which a signed char can hold.
std::string Upper(std::string s) {
    for (char &c : s)
        c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    return s;
}

// GoogleTest finds this overload by argument-dependent lookup, so it has to stay in the namespace
// of StaticCase. Without it a failure would show the parameter as raw bytes.
void PrintTo(const StaticCase &c, std::ostream *os) {
    *os << c.name;
}

class StaticMembers : public ::testing::TestWithParam<StaticCase> {};

TEST_P(StaticMembers, ListAndMatchInOrderIgnoringCase) {
    const StaticCase &c = GetParam();
    // Adopting takes over the reference from the Create function without retaining it again, so
    // the array is released when the test ends, even after failed expectations.
    CFRef<CFArrayRef> extensions = CFRef<CFArrayRef>::adopt(c.extensions());
    CFRef<CFArrayRef> mimeTypes = CFRef<CFArrayRef>::adopt(c.mimeTypes());
    EXPECT_EQ(Strings(extensions), c.expectedExtensions);
    EXPECT_EQ(Strings(mimeTypes), c.expectedMIMETypes);
    for (const std::string &e : c.expectedExtensions) {
        EXPECT_TRUE(c.handlesExtension(Str(e.c_str()))) << e;
        // The temporary string from Upper lives until the end of the full expression, so the
        // pointer from c_str() stays valid throughout the call.
        EXPECT_TRUE(c.handlesExtension(Str(Upper(e).c_str()))) << e;
        // Extensions are matched without the leading dot: "aiff" and "AIFF" are accepted, ".aiff"
        // is not. A caller that cuts the extension from a path has to drop the dot first.
        EXPECT_FALSE(c.handlesExtension(Str(("." + e).c_str()))) << e;
    }
    for (const std::string &m : c.expectedMIMETypes) {
        EXPECT_TRUE(c.handlesMIME(Str(m.c_str()))) << m;
        EXPECT_TRUE(c.handlesMIME(Str(Upper(m).c_str()))) << m;
    }
    // Null is a permitted argument for both matchers and means no match, so callers may pass on
    // the missing extension of a file that has none.
    EXPECT_FALSE(c.handlesExtension(nullptr));
    EXPECT_FALSE(c.handlesMIME(nullptr));
    // This extension and the MIME type below appear in no row of the table, so they can serve as
    // the negative case for every class.
    EXPECT_FALSE(c.handlesExtension(Str("m4a")));
    EXPECT_FALSE(c.handlesMIME(Str("audio/mp4")));
}

// An extension does not always identify one class: "ogg" and "oga" are listed by both the Vorbis
// and the Ogg FLAC class, which differ only in their MIME types. A new row must give its lists in
// the order the class returns them.
INSTANTIATE_TEST_SUITE_P(
    AllClasses, StaticMembers,
    ::testing::Values(Statics<AIFFMetadata>("AIFF", {"aiff", "aif"}, {"audio/aiff"}),
                      Statics<WAVEMetadata>("WAVE", {"wave", "wav"}, {"audio/wave"}),
                      Statics<MP3Metadata>("MP3", {"mp3"}, {"audio/mpeg"}),
                      Statics<MusepackMetadata>("Musepack", {"mpc"}, {"audio/musepack"}),
                      Statics<WavPackMetadata>("WavPack", {"wv"}, {"audio/wavpack"}),
                      Statics<MonkeysAudioMetadata>("MonkeysAudio", {"ape"}, {"audio/monkeys-audio"}),
                      Statics<TrueAudioMetadata>("TrueAudio", {"tta"}, {"audio/x-tta"}),
                      Statics<MODMetadata>("MOD", {"it", "xm", "s3m", "mod"},
                                           {"audio/it", "audio/xm", "audio/s3m", "audio/mod", "audio/x-mod"}),
                      Statics<FLACMetadata>("FLAC", {"flac"}, {"audio/flac"}),
                      Statics<OggVorbisMetadata>("OggVorbis", {"ogg", "oga"}, {"audio/ogg-vorbis"}),
                      Statics<OggFLACMetadata>("OggFLAC", {"ogg", "oga"}, {"audio/ogg"}),
                      Statics<OggSpeexMetadata>("OggSpeex", {"spx"}, {"audio/speex"})),
    [](const auto &info) { return std::string(info.param.name); });

// ---- Reading the fixtures ---------------------------------------------------

struct ReadCase {
    const char *fixture;
    Maker make;
    const char *formatName;
    int sampleRate;
    int channels;
    // Compared directly with the result of Number, so the marker for an absent value has to be the
    // same number that helper yields for a missing one.
    long long bitsPerChannel;     // -999999: absent
    // Selects one of three checks: the marker demands a null total, 0 demands a total without
    // fixing its value, and any other number must match exactly.
    long long totalFrames;        // -999999: absent; 0: present, any value
    // The stored number type is checked as well as the value: the AIFF and FLAC rows expect a long
    // long, the other rows with a total an int. Rows without a total pass 0, which is never read.
    CFNumberType totalFramesType; // when present
    const char *title;
    const char *albumArtist;           // "<none>": absent
    std::vector<std::string> pictures; // in list order
};

void PrintTo(const ReadCase &c, std::ostream *os) {
    *os << c.fixture;
}

class ReadFixture : public ::testing::TestWithParam<ReadCase> {};

TEST_P(ReadFixture, StoresFormatTechnicalValuesTagsAndPictures) {
    const ReadCase &c = GetParam();
    auto object = c.make(FileURL(vmtest::FixturePath(c.fixture)));
    CFRef<CFErrorRef> error;
    // A failed read ends the test here, since the getters below would only add misleading
    // failures. Success must also leave the error reference empty, which the next line checks.
    ASSERT_TRUE(object->ReadMetadata(error.out())) << c.fixture;
    EXPECT_FALSE(error);

    EXPECT_EQ(Text(object->GetFormatName()), c.formatName);
    EXPECT_EQ(Number(object->GetSampleRate()), c.sampleRate);
    EXPECT_EQ(Number(object->GetChannelsPerFrame()), c.channels);
    EXPECT_EQ(Number(object->GetBitsPerChannel()), c.bitsPerChannel);
    if (c.totalFrames == -999999) {
        EXPECT_EQ(object->GetTotalFrames(), nullptr);
    } else {
        // Stops before the value and type of a null number are examined.
        ASSERT_NE(object->GetTotalFrames(), nullptr);
        if (c.totalFrames) {
            EXPECT_EQ(Number(object->GetTotalFrames()), c.totalFrames);
        }
        EXPECT_EQ(NumberType(object->GetTotalFrames()), c.totalFramesType);
    }
    // Every fixture lasts 0.3 s: no whole second.
    EXPECT_EQ(object->GetDuration(), nullptr);

    EXPECT_EQ(Text(object->GetTitle()), c.title);
    EXPECT_EQ(Text(object->GetAlbumArtist()), c.albumArtist);
    EXPECT_EQ(PictureSummary(*object), c.pictures);
    // Loading values from a file must not count as editing them: an object that has just been read
    // reports nothing to save.
    EXPECT_FALSE(object->HasUnsavedChanges());
}

// Has to equal what Text returns for a missing string, because the album artist is compared with
// it directly, without a separate null check.
const char *kNone = "<none>";
// The same number is written out in the test body above, where it selects the null check for the
// total frames. Both places have to change together.
constexpr long long kAbsent = -999999;

// The exact totals follow from the length of 0.3 s: 8000 × 0.3 = 2400, 22050 × 0.3 = 6615 and
// 44100 × 0.3 = 13230. A fixture of another length needs new totals and may also break the check
// that the duration is null. File names contain dots and hyphens, which GoogleTest does not allow
// in test names, so they pass through TestName.
INSTANTIATE_TEST_SUITE_P(
    Fixtures, ReadFixture,
    ::testing::Values(ReadCase{"sample.aiff", MakerOf<AIFFMetadata>(), "AIFF", 8000, 2, 16, 2400,
                               kCFNumberLongLongType, kTitle, "Album Artist", kFixturePictures},
                      ReadCase{"sample.wav", MakerOf<WAVEMetadata>(), "WAVE", 8000, 1, 16, 2400,
                               kCFNumberIntType, kTitle, "Album Artist", kFixturePictures},
                      // ID3v2 wins over ID3v1 (whose title lost its last characters).
                      ReadCase{"sample.mp3", MakerOf<MP3Metadata>(), "MP3", 44100, 1, kAbsent, 0,
                               kCFNumberIntType, kTitle, "Album Artist", kFixturePictures},
                      ReadCase{"sample-id3v23.mp3", MakerOf<MP3Metadata>(), "MP3", 44100, 1, kAbsent, 0,
                               kCFNumberIntType, kTitle, "Album Artist", kFixturePictures},
                      ReadCase{"sample-id3v1.mp3",
                               MakerOf<MP3Metadata>(),
                               "MP3",
                               44100,
                               1,
                               kAbsent,
                               0,
                               kCFNumberIntType,
                               "Vellumark Sample",
                               kNone,
                               {}},
                      // ID3v1 wins over APE; what only APE has keeps the APE value; the
                      // pictures come from the APE tag.
                      ReadCase{"sample-ape.mp3", MakerOf<MP3Metadata>(), "MP3", 44100, 1, kAbsent, 0,
                               kCFNumberIntType, kTitle, "Album Artist", kAPEPictures},
                      ReadCase{"sample.mpc", MakerOf<MusepackMetadata>(), "Musepack", 44100, 2, kAbsent, 0,
                               kCFNumberIntType, kTitle, "Album Artist", kAPEPictures},
                      ReadCase{"sample.wv", MakerOf<WavPackMetadata>(), "WavPack", 22050, 1, 16, 6615,
                               kCFNumberIntType, kTitle, "Album Artist", kAPEPictures},
                      ReadCase{"sample.ape", MakerOf<MonkeysAudioMetadata>(), "Monkey's Audio", 44100, 2, 16,
                               0, kCFNumberIntType, kTitle, "Album Artist", kAPEPictures},
                      // The generic tag only: no album artist, no pictures.
                      ReadCase{"sample.tta",
                               MakerOf<TrueAudioMetadata>(),
                               "True Audio",
                               22050,
                               1,
                               16,
                               6615,
                               kCFNumberIntType,
                               kTitle,
                               kNone,
                               {}},
                      ReadCase{"sample.flac", MakerOf<FLACMetadata>(), "FLAC", 44100, 2, 16, 13230,
                               kCFNumberLongLongType, kTitle, "Album Artist", kFixturePictures},
                      ReadCase{"sample.ogg", MakerOf<OggVorbisMetadata>(), "Ogg Vorbis", 44100, 2, kAbsent,
                               kAbsent, 0, kTitle, "Album Artist", kFixturePictures},
                      ReadCase{"sample-flac.oga", MakerOf<OggFLACMetadata>(), "Ogg FLAC", 22050, 1, 16,
                               kAbsent, 0, kTitle, "Album Artist", kFixturePictures},
                      ReadCase{"sample.spx", MakerOf<OggSpeexMetadata>(), "Ogg Speex", 16000, 1, kAbsent,
                               kAbsent, 0, kTitle, "Album Artist", kFixturePictures}),
    [](const auto &info) { return vmtest::TestName(info.param.fixture); });

// Covers the fields that the table above does not compare; the title of this fixture is checked
// there. The track number is present while the track total stays null, so the two are stored
// independently.
TEST(ReadFixtureDetails, GenericFieldsOfTrueAudioAndOtherValues) {
    auto object = MakerOf<TrueAudioMetadata>()(FileURL(vmtest::FixturePath("sample.tta")));
    ASSERT_TRUE(object->ReadMetadata());
    EXPECT_EQ(Text(object->GetArtist()), "Artist Ärtist");
    EXPECT_EQ(Text(object->GetAlbumTitle()), "Album Ålbum");
    EXPECT_EQ(Text(object->GetGenre()), "Rock");
    EXPECT_EQ(Text(object->GetYear()), "2021");
    EXPECT_EQ(Text(object->GetComment()), "Comment çà va");
    EXPECT_EQ(Number(object->GetTrackNumber()), 3);
    // Fields beyond the generic seven are not read.
    EXPECT_EQ(object->GetTrackTotal(), nullptr);
    EXPECT_EQ(object->GetComposer(), nullptr);
    EXPECT_EQ(object->GetLyrics(), nullptr);
}

// Runs the same expectations over five classes, so a field that one of them maps differently shows
// up. Track 3 of 12 and disc 1 of 2 must arrive as four separate numbers.
TEST(ReadFixtureDetails, RichTagsCarryTheFixtureValues) {
    struct Case {
        const char *fixture;
        Maker make;
    };
    for (const Case &c :
         {Case{"sample.mp3", MakerOf<MP3Metadata>()}, Case{"sample.flac", MakerOf<FLACMetadata>()},
          Case{"sample.wv", MakerOf<WavPackMetadata>()}, Case{"sample.ogg", MakerOf<OggVorbisMetadata>()},
          Case{"sample.aiff", MakerOf<AIFFMetadata>()}}) {
        // All fixtures share one test, so the trace is what tells which file a failed expectation
        // belongs to. A failed read still ends the whole test, leaving the remaining fixtures
        // unchecked.
        SCOPED_TRACE(c.fixture);
        auto object = c.make(FileURL(vmtest::FixturePath(c.fixture)));
        ASSERT_TRUE(object->ReadMetadata());
        EXPECT_EQ(Text(object->GetArtist()), "Artist Ärtist");
        EXPECT_EQ(Text(object->GetComposer()), "Composer Čomposer");
        EXPECT_EQ(Text(object->GetGenre()), "Rock");
        EXPECT_EQ(Number(object->GetTrackNumber()), 3);
        EXPECT_EQ(Number(object->GetTrackTotal()), 12);
        EXPECT_EQ(Number(object->GetDiscNumber()), 1);
        EXPECT_EQ(Number(object->GetDiscTotal()), 2);
        EXPECT_EQ(Number(object->GetBPM()), 120);
        EXPECT_EQ(Text(object->GetGrouping()), "Group");
        // The gain is compared as a floating-point value with a small tolerance, so rounding while
        // the tag is parsed does not matter, but a value such as -6.49 fails.
        EXPECT_NEAR(DoubleValue(object->GetReplayGainTrackGain()), -6.5, 1e-6);
    }
}

struct ModuleCase {
    const char *fixture;
    const char *formatName;
};

void PrintTo(const ModuleCase &c, std::ostream *os) {
    *os << c.fixture;
}

class ReadModule : public ::testing::TestWithParam<ModuleCase> {};

// One class serves all four module formats, and the format name is the only expectation that
// differs between the rows. Title and channel count must be the same whichever format is read.
TEST_P(ReadModule, ChoosesTheTrackerClassByExtension) {
    auto object = MakerOf<MODMetadata>()(FileURL(vmtest::FixturePath(GetParam().fixture)));
    ASSERT_TRUE(object->ReadMetadata());
    EXPECT_EQ(Text(object->GetFormatName()), GetParam().formatName);
    EXPECT_EQ(Text(object->GetTitle()), "Vellumark Module");
    EXPECT_EQ(Number(object->GetChannelsPerFrame()), 4);
    // For modules, bit depth and total frames must be null rather than zero, so callers have to
    // handle their absence.
    EXPECT_EQ(object->GetBitsPerChannel(), nullptr);
    EXPECT_EQ(object->GetTotalFrames(), nullptr);
    EXPECT_TRUE(object->GetAttachedPictures().empty());
}

INSTANTIATE_TEST_SUITE_P(Modules, ReadModule,
                         ::testing::Values(ModuleCase{"sample.it", "MOD (Impulse Tracker)"},
                                           ModuleCase{"sample.xm", "MOD (Extended Module)"},
                                           ModuleCase{"sample.s3m", "MOD (ScreamTracker III)"},
                                           ModuleCase{"sample.mod", "MOD (Protracker)"}),
                         [](const auto &info) { return vmtest::TestName(info.param.fixture); });

} // namespace
