// Writing with each writable format class: every writable key and a picture
// change survive a save and a new read with a fresh object, mutagen reads the
// same values, and the audio stays bit-exact over two saves in a row.

#include "FormatTestSupport.h"

#include "RireVoradove/CoreMetadata/AIFFMetadata.h"
#include "RireVoradove/CoreMetadata/FLACMetadata.h"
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

// Decides what a fixture is held to: the keys SetWritableValues sets, whether its pictures are
// changed, and the tag MutagenDump is asked for. Generic is the smallest set, with a year but no
// pictures. APE leaves out year and lyrics. ID3v2 and Vorbis take the full set, except where
// HoldsReleaseDate answers false.
enum class Tags { ID3v2, APE, Vorbis, Generic };

struct WriteCase {
    const char *fixture;
    // Builds a new object for a URL. The tests call it again whenever they need an object that
    // knows nothing but what the file gives it.
    Maker make;
    Tags tags;
    // How the audio is compared: the stream bytes between the tags, or the
    // samples ffmpeg decodes.
    bool compareStreamBytes;
};

// An ID3v2.3 tag has no release date frame (a save of one answers false).
bool HoldsReleaseDate(const WriteCase &c) {
    // Both the setter and the check take this answer as their releaseDate argument, so the key is
    // skipped on both sides. Setting it without the check would make the save itself fail.
    return std::string(c.fixture) != "sample-id3v23.mp3";
}

// gtest finds this overload by argument-dependent lookup and prints the fixture name in its
// messages instead of the raw bytes of the struct.
void PrintTo(const WriteCase &c, std::ostream *os) {
    *os << c.fixture;
}

// The check mark lies outside Latin-1, so a writer that falls back to a one-byte encoding cannot
// bring this title back.
const char *kNewTitle = "Neuer Titel ✓";

// Sets every key the class's writer stores.
void SetWritableValues(AudioMetadata &m, Tags tags, bool releaseDate = true) {
    m.SetTitle(Str(kNewTitle));
    m.SetArtist(Str("New Artist"));
    m.SetAlbumTitle(Str("New Album"));
    m.SetGenre(Str("Jazz"));
    m.SetComment(Str("New comment"));
    m.SetTrackNumber(Int(7));
    // The Generic set ends here. ExpectWritableValues returns at the same point, so a key added to
    // one function has to go on the same side of the return in the other.
    if (tags == Tags::Generic) {
        m.SetYear(Str("1999"));
        return;
    }
    m.SetAlbumArtist(Str("New Album Artist"));
    m.SetComposer(Str("New Composer"));
    m.SetTrackTotal(Int(9));
    m.SetDiscNumber(Int(2));
    m.SetDiscTotal(Int(3));
    m.SetBPM(Int(98));
    m.SetGrouping(Str("New Group"));
    m.SetCompilation(kCFBooleanTrue);
    m.SetTitleSortOrder(Str("Titel, Neuer"));
    if (releaseDate) m.SetReleaseDate(Str("1999-05-01"));
    // Both replay gain numbers are exact binary fractions with few decimals, so writing them as
    // short text, such as "-3.25 dB", loses nothing.
    m.SetReplayGainTrackGain(Double(-3.25));
    m.SetReplayGainAlbumPeak(Double(0.5));
    if (tags != Tags::APE) {
        m.SetYear(Str("1999"));
        m.SetLyrics(Str("New lyrics"));
    }
}

// Mirrors SetWritableValues key by key. It runs on the object that saved, on a fresh one, and on a
// third one after the second save, so a value must survive in memory as well as in the file.
void ExpectWritableValues(const AudioMetadata &m, Tags tags, bool releaseDate = true) {
    EXPECT_EQ(Text(m.GetTitle()), kNewTitle);
    EXPECT_EQ(Text(m.GetArtist()), "New Artist");
    EXPECT_EQ(Text(m.GetAlbumTitle()), "New Album");
    EXPECT_EQ(Text(m.GetGenre()), "Jazz");
    EXPECT_EQ(Text(m.GetComment()), "New comment");
    EXPECT_EQ(Number(m.GetTrackNumber()), 7);
    if (tags == Tags::Generic) {
        EXPECT_EQ(Text(m.GetYear()), "1999");
        return;
    }
    EXPECT_EQ(Text(m.GetAlbumArtist()), "New Album Artist");
    EXPECT_EQ(Text(m.GetComposer()), "New Composer");
    EXPECT_EQ(Number(m.GetTrackTotal()), 9);
    EXPECT_EQ(Number(m.GetDiscNumber()), 2);
    EXPECT_EQ(Number(m.GetDiscTotal()), 3);
    EXPECT_EQ(Number(m.GetBPM()), 98);
    EXPECT_EQ(Text(m.GetGrouping()), "New Group");
    // Compares pointers, not truth values: the getter has to hand back the shared boolean constant
    // itself, and a number 1 would fail here.
    EXPECT_EQ(m.GetCompilation(), kCFBooleanTrue);
    EXPECT_EQ(Text(m.GetTitleSortOrder()), "Titel, Neuer");
    if (releaseDate) {
        EXPECT_EQ(Text(m.GetReleaseDate()), "1999-05-01");
    }
    EXPECT_NEAR(DoubleValue(m.GetReplayGainTrackGain()), -3.25, 1e-6);
    EXPECT_NEAR(DoubleValue(m.GetReplayGainAlbumPeak()), 0.5, 1e-6);
    if (tags != Tags::APE) {
        EXPECT_EQ(Text(m.GetYear()), "1999");
        EXPECT_EQ(Text(m.GetLyrics()), "New lyrics");
    }
}

// Drops the back cover and attaches a new one: the pictures become the
// file's front cover and the new back cover, in that order.
std::vector<std::string> ChangePictures(AudioMetadata &m) {
    // Each entry has the form type:length:description, which PictureSummary must produce too for
    // the comparison to work. Survivors keep the order in which the object lists them, and the new
    // picture goes last.
    std::vector<std::string> expected;
    for (AttachedPicture *picture : m.GetAttachedPictures()) {
        if (picture->GetType() == AttachedPicture::kBackCover)
            m.RemoveAttachedPicture(picture);
        else
            expected.push_back(std::to_string(picture->GetType()) + ":" +
                               std::to_string(CFDataGetLength(picture->GetData())) + ":" +
                               Text(picture->GetDescription()));
    }
    // The raw pointer is handed over to the metadata object; nothing here deletes it.
    auto *added = new AttachedPicture(DataOfFile(vmtest::FixturePath("cover.png")),
                                      AttachedPicture::kBackCover, Str("New back"));
    m.AttachPicture(added);
    // Type 4 is the back cover and 3504 the length of cover.png in bytes, so replacing that
    // fixture image means changing this number and those in the mutagen test.
    expected.push_back("4:3504:New back");
    return expected;
}

std::vector<unsigned char> AudioOf(const fs::path &path, bool streamBytes) {
    // Either form ends up as a byte vector, so callers compare with == and need not know which one
    // they hold. For decoded audio the bytes are the characters of the MD5 text.
    if (streamBytes) return StreamBetweenTags(vmtest::ReadFileBytes(path));
    const std::string md5 = DecodedAudioMD5(path);
    return std::vector<unsigned char>(md5.begin(), md5.end());
}

class WriteRoundTrip : public ::testing::TestWithParam<WriteCase> {};

TEST_P(WriteRoundTrip, EveryWrittenValueAndPictureComesBack) {
    const WriteCase &c = GetParam();
    vmtest::TempDir dir;
    const fs::path path = dir.copy(vmtest::FixturePath(c.fixture));
    const auto audioBefore = AudioOf(path, c.compareStreamBytes);
    // Without this check a failed extraction would give an empty vector before and after, and the
    // comparison at the end would pass without having looked at any audio.
    ASSERT_FALSE(audioBefore.empty());

    std::vector<std::string> expectedPictures;
    {
        // The block destroys this object before the file is opened again, so nothing it caches can
        // reach the later checks.
        auto object = c.make(FileURL(path));
        ASSERT_TRUE(object->ReadMetadata());
        SetWritableValues(*object, c.tags, HoldsReleaseDate(c));
        if (c.tags != Tags::Generic) expectedPictures = ChangePictures(*object);
        // The flag has to be true once values are pending and false after the save; the two checks
        // around WriteMetadata pin down that change.
        ASSERT_TRUE(object->HasUnsavedChanges());
        CFRef<CFErrorRef> error;
        ASSERT_TRUE(object->WriteMetadata(error.out()));
        EXPECT_FALSE(error);
        EXPECT_FALSE(object->HasUnsavedChanges());
        // A save must not drop the pending values from the object itself: the same getters are
        // asked before any new read.
        ExpectWritableValues(*object, c.tags, HoldsReleaseDate(c));
        if (c.tags != Tags::Generic) {
            EXPECT_EQ(PictureSummary(*object), expectedPictures);
        }
    }

    auto fresh = c.make(FileURL(path));
    ASSERT_TRUE(fresh->ReadMetadata());
    ExpectWritableValues(*fresh, c.tags, HoldsReleaseDate(c));
    if (c.tags != Tags::Generic) {
        // Sorting the summaries as text is enough because each begins with its type digit:
        // "3:1129:" comes before "4:3504:New back", which is the order ChangePictures expects.
        std::vector<std::string> got = PictureSummary(*fresh);
        // APE cover items come back in key order, back before front.
        if (c.tags == Tags::APE) std::sort(got.begin(), got.end());
        EXPECT_EQ(got, expectedPictures);
    }

    // A second save of the same values does not grow the file, and from
    // then on a save changes nothing.
    const auto sizeAfterFirst = fs::file_size(path);
    // Only growth is an error here. The second save may shrink the file, for example by dropping
    // padding, so sizes are compared with "less or equal".
    ASSERT_TRUE(fresh->WriteMetadata());
    EXPECT_LE(fs::file_size(path), sizeAfterFirst);
    auto again = c.make(FileURL(path));
    ASSERT_TRUE(again->ReadMetadata());
    ExpectWritableValues(*again, c.tags, HoldsReleaseDate(c));
    // Only the number of pictures is compared, which makes the APE order irrelevant. For Generic
    // the expected list is empty, so the file must show no pictures at all.
    EXPECT_EQ(PictureSummary(*again).size(), expectedPictures.size());
    const auto bytesAfterSecond = vmtest::ReadFileBytes(path);
    // By now the file has settled: this third save has to reproduce it byte for byte, which also
    // rules out timestamps or padding that change from save to save.
    ASSERT_TRUE(again->WriteMetadata());
    EXPECT_EQ(vmtest::ReadFileBytes(path), bytesAfterSecond);

    // The reference was taken before the first save, so this covers all three saves together.
    EXPECT_EQ(AudioOf(path, c.compareStreamBytes), audioBefore);
}

TEST_P(WriteRoundTrip, MutagenReadsTheWrittenValues) {
    const WriteCase &c = GetParam();
    vmtest::TempDir dir;
    const fs::path path = dir.copy(vmtest::FixturePath(c.fixture));
    {
        auto object = c.make(FileURL(path));
        ASSERT_TRUE(object->ReadMetadata());
        SetWritableValues(*object, c.tags, HoldsReleaseDate(c));
        if (c.tags != Tags::Generic) ChangePictures(*object);
        ASSERT_TRUE(object->WriteMetadata());
    }
    // Matches whole lines only. The added line breaks let the first and last line match too, and
    // they keep "track=7/1" from being found inside "track=7/12".
    auto has = [](const std::string &dump, const std::string &line) {
        return ("\n" + dump + "\n").find("\n" + line + "\n") != std::string::npos;
    };
    switch (c.tags) {
    case Tags::ID3v2:
    // Generic shares the ID3 dump, but only the keys it sets are checked. Its track line reads
    // 7/12 because SetWritableValues gives it a number and no total, while the ID3v2 fixtures get
    // 7/9 from the new total.
    case Tags::Generic: {
        const std::string dump = MutagenDump(path, "id3");
        EXPECT_TRUE(has(dump, std::string("title=") + kNewTitle)) << dump;
        EXPECT_TRUE(has(dump, "artist=New Artist")) << dump;
        EXPECT_TRUE(has(dump, "album=New Album")) << dump;
        EXPECT_TRUE(has(dump, "comment=New comment")) << dump;
        if (c.tags == Tags::Generic) {
            // The track total the file holds stays.
            EXPECT_TRUE(has(dump, "track=7/12")) << dump;
        } else {
            EXPECT_TRUE(has(dump, "albumartist=New Album Artist")) << dump;
            EXPECT_TRUE(has(dump, "composer=New Composer")) << dump;
            EXPECT_TRUE(has(dump, "track=7/9")) << dump;
            EXPECT_TRUE(has(dump, "disc=2/3")) << dump;
            EXPECT_TRUE(has(dump, "lyrics=New lyrics")) << dump;
            EXPECT_TRUE(has(dump, "picture=3:1129:")) << dump;
            EXPECT_TRUE(has(dump, "picture=4:3504:New back")) << dump;
            // The old and the new back cover have the same type and length, 4:3504, so only the
            // description shows that the old one is gone and not merely joined by the new one.
            EXPECT_FALSE(has(dump, "picture=4:3504:Back")) << dump;
        }
        break;
    }
    case Tags::APE: {
        const std::string dump = MutagenDump(path, "ape");
        EXPECT_TRUE(has(dump, std::string("title=") + kNewTitle)) << dump;
        EXPECT_TRUE(has(dump, "artist=New Artist")) << dump;
        EXPECT_TRUE(has(dump, "albumartist=New Album Artist")) << dump;
        EXPECT_TRUE(has(dump, "comment=New comment")) << dump;
        EXPECT_TRUE(has(dump, "tracknumber=7")) << dump;
        EXPECT_TRUE(has(dump, "disctotal=3")) << dump;
        // Checks the exact text in the tag: two decimals and the unit. A peak has no unit and
        // eight decimals, as the Vorbis case below shows.
        EXPECT_TRUE(has(dump, "replaygain_track_gain=-3.25 dB")) << dump;
        EXPECT_TRUE(has(dump, "picture=3:1129:")) << dump;
        EXPECT_TRUE(has(dump, "picture=4:3504:New back")) << dump;
        break;
    }
    case Tags::Vorbis: {
        const std::string dump = MutagenDump(path, "vorbis");
        EXPECT_TRUE(has(dump, std::string("title=") + kNewTitle)) << dump;
        EXPECT_TRUE(has(dump, "artist=New Artist")) << dump;
        EXPECT_TRUE(has(dump, "albumartist=New Album Artist")) << dump;
        EXPECT_TRUE(has(dump, "comment=New comment")) << dump;
        EXPECT_TRUE(has(dump, "tracknumber=7")) << dump;
        EXPECT_TRUE(has(dump, "lyrics=New lyrics")) << dump;
        EXPECT_TRUE(has(dump, "replaygain_album_peak=0.50000000")) << dump;
        EXPECT_TRUE(has(dump, "picture=3:1129:")) << dump;
        EXPECT_TRUE(has(dump, "picture=4:3504:New back")) << dump;
        EXPECT_FALSE(has(dump, "picture=4:3504:Back")) << dump;
        break;
    }
    }
}

// The last field picks the audio comparison: true compares the bytes between the tags, false the
// MD5 of the decoded audio. TestName turns the file name into a test name, since gtest does not
// accept dots and dashes there.
INSTANTIATE_TEST_SUITE_P(
    Fixtures, WriteRoundTrip,
    ::testing::Values(WriteCase{"sample.aiff", MakerOf<AIFFMetadata>(), Tags::ID3v2, false},
                      WriteCase{"sample.wav", MakerOf<WAVEMetadata>(), Tags::ID3v2, false},
                      WriteCase{"sample.mp3", MakerOf<MP3Metadata>(), Tags::ID3v2, true},
                      WriteCase{"sample-id3v23.mp3", MakerOf<MP3Metadata>(), Tags::ID3v2, true},
                      WriteCase{"sample.mpc", MakerOf<MusepackMetadata>(), Tags::APE, true},
                      WriteCase{"sample.wv", MakerOf<WavPackMetadata>(), Tags::APE, true},
                      WriteCase{"sample.ape", MakerOf<MonkeysAudioMetadata>(), Tags::APE, true},
                      WriteCase{"sample.tta", MakerOf<TrueAudioMetadata>(), Tags::Generic, true},
                      WriteCase{"sample.flac", MakerOf<FLACMetadata>(), Tags::Vorbis, false},
                      WriteCase{"sample.ogg", MakerOf<OggVorbisMetadata>(), Tags::Vorbis, false},
                      WriteCase{"sample-flac.oga", MakerOf<OggFLACMetadata>(), Tags::Vorbis, false},
                      WriteCase{"sample.spx", MakerOf<OggSpeexMetadata>(), Tags::Vorbis, false}),
    [](const auto &info) { return vmtest::TestName(info.param.fixture); });

// Clearing values removes them from the file; values of other keys stay.
TEST(WriteClearing, ClearedValuesDoNotComeBack) {
    struct Case {
        const char *fixture;
        Maker make;
    };
    // All five fixtures must hold the same artist, because one literal below serves for each of
    // them.
    for (const Case &c :
         {Case{"sample.mp3", MakerOf<MP3Metadata>()}, Case{"sample.wav", MakerOf<WAVEMetadata>()},
          Case{"sample.wv", MakerOf<WavPackMetadata>()}, Case{"sample.flac", MakerOf<FLACMetadata>()},
          Case{"sample.ogg", MakerOf<OggVorbisMetadata>()}}) {
        SCOPED_TRACE(c.fixture);
        vmtest::TempDir dir;
        const fs::path path = dir.copy(vmtest::FixturePath(c.fixture));
        {
            auto object = c.make(FileURL(path));
            ASSERT_TRUE(object->ReadMetadata());
            // A null value clears the key. Composer is cleared beside the title so that a key
            // outside the most basic fields is covered as well.
            object->SetTitle(nullptr);
            object->SetComposer(nullptr);
            object->RemoveAllAttachedPictures();
            ASSERT_TRUE(object->WriteMetadata());
        }
        auto fresh = c.make(FileURL(path));
        ASSERT_TRUE(fresh->ReadMetadata());
        EXPECT_EQ(fresh->GetTitle(), nullptr);
        EXPECT_EQ(fresh->GetComposer(), nullptr);
        EXPECT_TRUE(fresh->GetAttachedPictures().empty());
        // The artist was not touched. It proves that the save removed single fields and did not
        // simply drop the whole tag.
        EXPECT_EQ(Text(fresh->GetArtist()), "Artist Ärtist");
    }
}

} // namespace
