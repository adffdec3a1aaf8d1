/*
 * Edits sample files through MP4Metadata, writes them and checks the result from two sides: a new
 * MP4Metadata object reads the file back, and mutagen lists the raw items. WriteThenRead carries
 * the round trip for most tests, with the edit passed in as a function. The failing writes call
 * WriteMetadata directly, since there the unsaved state, and in two of them the file's unchanged
 * bytes, are what is checked. Tests that save without an edit make sure that a plain save does not
 * alter or double what the file had.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "Common/Logger.h"
#include "LogCapture.h"
#include "MP4MetadataTestSupport.h"
#include "RireVoradove/CoreMetadata/MP4Metadata.h"

using namespace mp4meta;
using nlohmann::json;
using vmtest::FixturePath;
using vmtest::TempDir;

namespace {

// Start of the key under which mutagen lists a free-form item; the item's own name follows the
// last colon.
const char *const kFreeForm = "----:com.apple.iTunes:";

// Reads a copy of the fixture, applies the edit, writes, and answers a fresh
// object read from the written file.
std::unique_ptr<MP4Metadata> WriteThenRead(const fs::path &file,
                                           const std::function<void(MP4Metadata &)> &edit) {
    // The edit is made on values already read, so whatever it does not touch is written back from
    // the file's own contents.
    auto m = Read(file);
    edit(*m);
    CFRef<CFErrorRef> error;
    EXPECT_TRUE(m->WriteMetadata(error.out()));
    EXPECT_EQ(error.get(), nullptr);
    // A successful write turns the pending changes into saved ones.
    EXPECT_FALSE(m->HasUnsavedChanges());
    // A new object is used because the edited one would answer with its own values even if nothing
    // had reached the file.
    return Read(file);
}

// The sizes stand in for the pictures: they differ between the covers used here, so the list shows
// which covers are present and in what order. A file without covers gives an empty list. The key
// is tested first because indexing a const json object with a missing key is not allowed.
std::vector<size_t> CoverSizes(const json &items) {
    std::vector<size_t> sizes;
    if (items.contains("covr"))
        for (const auto &cover : items["covr"])
            sizes.push_back(cover["size"].get<size_t>());
    return sizes;
}

// ---- tag record -------------------------------------------------------------------

TEST(MP4MetadataWrite, EverySetterReachesTheFile) {
    TempDir dir;
    fs::path file = dir.copy(FixturePath("sample.m4a"));
    // Every value differs from the one in the fixture or is new to it, so an item that was not
    // written shows up as a wrong or missing one. The numbers are passed as plain ints, whatever
    // width the item has.
    auto fresh = WriteThenRead(file, [](MP4Metadata &m) {
        m.SetAlbumTitle(Str("New Album"));
        m.SetArtist(Str("New Ärtist"));
        m.SetAlbumArtist(Str("New Album Artist"));
        m.SetGenre(Str("Jazz"));
        m.SetReleaseDate(Str("2010-05-06"));
        m.SetPurchaseDate(Str("2012-03-04"));
        m.SetComposer(Str("New Composer"));
        m.SetComment(Str("New comment"));
        m.SetTitle(Str("New Title 日本"));
        m.SetTrackNumber(Num(kCFNumberIntType, 5));
        m.SetTrackTotal(Num(kCFNumberIntType, 9));
        m.SetDiscNumber(Num(kCFNumberIntType, 2));
        m.SetDiscTotal(Num(kCFNumberIntType, 3));
        m.SetCompilation(kCFBooleanTrue);
        m.SetBPM(Num(kCFNumberIntType, 98));
        m.SetLyrics(Str("New lyrics"));
        m.SetTitleSortOrder(Str("Title Sort"));
        m.SetAlbumTitleSortOrder(Str("Album Sort"));
        m.SetArtistSortOrder(Str("Artist Sort"));
        m.SetAlbumArtistSortOrder(Str("Album Artist Sort"));
        m.SetComposerSortOrder(Str("Composer Sort"));
        m.SetGrouping(Str("New Group"));
        m.SetShortDescription(Str("Short"));
        m.SetDescription(Str("Long"));
        m.SetCopyright(Str("(c) 2010"));
        m.SetMediaType(Num(kCFNumberIntType, 9));
        m.SetHdVideo(Num(kCFNumberIntType, 1));
        m.SetTVShow(Str("Show"));
        m.SetTVShowNetwork(Str("Network"));
        m.SetEpisodeID(Str("S02E03"));
        m.SetTVEpisode(Num(kCFNumberIntType, 3));
        m.SetTVSeason(Num(kCFNumberIntType, 2));
    });
    EXPECT_EQ(Text(fresh->GetTitle()), "New Title 日本");
    // SetYear is not called: the year is derived from the written release date "2010-05-06" when
    // the file is read.
    EXPECT_EQ(Text(fresh->GetYear()), "2010");
    EXPECT_EQ(Number(fresh->GetTVSeason()), 2);

    const json items = MutagenItems(file);
    const std::pair<const char *, json> expected[] = {
        {"\xC2\xA9"
         "alb",
         {"New Album"}},
        {"\xC2\xA9"
         "ART",
         {"New Ärtist"}},
        {"aART", {"New Album Artist"}},
        {"\xC2\xA9"
         "gen",
         {"Jazz"}},
        {"\xC2\xA9"
         "day",
         {"2010-05-06"}},
        {"purd", {"2012-03-04"}},
        {"\xC2\xA9"
         "wrt",
         {"New Composer"}},
        {"\xC2\xA9"
         "cmt",
         {"New comment"}},
        {"\xC2\xA9"
         "nam",
         {"New Title 日本"}},
        {"trkn", json::array({json::array({5, 9})})},
        {"disk", json::array({json::array({2, 3})})},
        {"cpil", json::array({true})},
        {"tmpo", {98}},
        {"\xC2\xA9"
         "lyr",
         {"New lyrics"}},
        {"sonm", {"Title Sort"}},
        {"soal", {"Album Sort"}},
        {"soar", {"Artist Sort"}},
        {"soaa", {"Album Artist Sort"}},
        {"soco", {"Composer Sort"}},
        {"\xC2\xA9"
         "grp",
         {"New Group"}},
        {"desc", {"Short"}},
        {"ldes", {"Long"}},
        {"cprt", {"(c) 2010"}},
        {"stik", {9}},
        {"hdvd", {1}},
        {"tvsh", {"Show"}},
        {"tvnn", {"Network"}},
        {"tven", {"S02E03"}},
        {"tves", {3}},
        {"tvsn", {2}},
    };
    for (const auto &[key, value] : expected) {
        // Stops at a missing key, since the const lookup on the next line needs the key to be
        // there.
        ASSERT_TRUE(items.contains(key)) << key;
        EXPECT_EQ(items[key], value) << key;
    }
}

// Setting null must remove the item and not leave an empty one. Items for which no setter was
// called, such as the account and the covers, must come through the write as they were.
TEST(MP4MetadataWrite, ClearedValuesLeaveTheFileAndUnhandledItemsStay) {
    TempDir dir;
    fs::path file = dir.copy(FixturePath("sample.m4a"));
    // Adds the items that the fixture lacks, both those to be cleared and those to be kept;
    // without them the checks for missing items would prove nothing.
    Mutagen(file, "f['pcst'] = True; f['apID'] = ['buyer@example.com']; f['akID'] = [1]; f['stik'] = [21]");
    WriteThenRead(file, [](MP4Metadata &m) {
        m.SetTitle(nullptr);
        m.SetLyrics(nullptr);
        m.SetCompilation(nullptr);
        m.SetBPM(nullptr);
        m.SetMediaType(nullptr);
        m.SetIsPodcast(nullptr);
    });
    const json items = MutagenItems(file);
    for (const char *gone : {"\xC2\xA9nam", "\xC2\xA9lyr", "cpil", "tmpo", "stik", "pcst"})
        EXPECT_FALSE(items.contains(gone)) << gone;
    for (const char *kept : {"apID", "akID",
                             "\xC2\xA9"
                             "ART",
                             "covr"})
        EXPECT_TRUE(items.contains(kept)) << kept;
}

// An empty text is a value: the item stays, with one empty string in it. Only null removes it, as
// the test above shows.
TEST(MP4MetadataWrite, EmptyCommentIsWrittenAsEmptyText) {
    TempDir dir;
    fs::path file = dir.copy(FixturePath("sample.m4a"));
    WriteThenRead(file, [](MP4Metadata &m) { m.SetComment(Str("")); });
    const json items = MutagenItems(file);
    ASSERT_TRUE(items.contains("\xC2\xA9"
                               "cmt"));
    EXPECT_EQ(items["\xC2\xA9"
                    "cmt"],
              json::array({""}));
}

// One row of the rule for the single date item, which is fed from two values of the object.
struct DateWriteCase {
    const char *name;
    const char *releaseDate; // nullptr: removed
    const char *year;        // nullptr: removed
    const char *expected;    // nullptr: no item
};

// The release date is written when there is one, and the year only fills in for it. With both set,
// "1999" does not appear in the file.
const DateWriteCase kDateWriteCases[] = {
    {"ReleaseDateWins", "2003-02-01", "1999", "2003-02-01"},
    {"YearWhenNoReleaseDate", nullptr, "1999", "1999"},
    {"NeitherRemovesTheItem", nullptr, nullptr, nullptr},
};

void PrintTo(const DateWriteCase &c, std::ostream *os) {
    *os << c.name;
}

class MP4DateWriteTest : public ::testing::TestWithParam<DateWriteCase> {};

TEST_P(MP4DateWriteTest, WritesTheReleaseDate) {
    const DateWriteCase &c = GetParam();
    TempDir dir;
    fs::path file = dir.copy(FixturePath("sample.m4a"));
    WriteThenRead(file, [&](MP4Metadata &m) {
        // The temporary from Str lives until the end of the full statement, so the pointer is
        // valid during the call. Null clears the date that was read from the fixture.
        m.SetReleaseDate(c.releaseDate ? Str(c.releaseDate).get() : nullptr);
        m.SetYear(c.year ? Str(c.year).get() : nullptr);
    });
    const json items = MutagenItems(file);
    if (c.expected)
        EXPECT_EQ(items.value("\xC2\xA9"
                              "day",
                              json()),
                  json::array({c.expected}));
    else
        EXPECT_FALSE(items.contains("\xC2\xA9"
                                    "day"));
}

INSTANTIATE_TEST_SUITE_P(Cases, MP4DateWriteTest, ::testing::ValuesIn(kDateWriteCases),
                         [](const auto &info) { return std::string(info.param.name); });

// Number and total share one item, and a half that is missing is written as 0: number 3 alone
// gives (3, 0) and total 7 alone gives (0, 7). A null json in the table means that no item is
// expected.
TEST(MP4MetadataWrite, TrackAndDiscPairsFollowTheValues) {
    // No number and no total removes the pair: no "0 of 0" is written.
    const struct {
        const char *name;
        int track, trackTotal; // -1: removed
        json trkn;
    } cases[] = {
        {"none", -1, -1, json()},
        {"number only", 3, -1, json::array({json::array({3, 0})})},
        {"total only", -1, 7, json::array({json::array({0, 7})})},
    };
    for (const auto &c : cases) {
        TempDir dir;
        fs::path file = dir.copy(FixturePath("sample.m4a"));
        auto fresh = WriteThenRead(file, [&](MP4Metadata &m) {
            // Both halves are set in every case, because the fixture already has a track and a
            // total that would otherwise be written again.
            m.SetTrackNumber(c.track >= 0 ? Num(kCFNumberIntType, c.track).get() : nullptr);
            m.SetTrackTotal(c.trackTotal >= 0 ? Num(kCFNumberIntType, c.trackTotal).get() : nullptr);
            m.SetDiscNumber(nullptr);
            m.SetDiscTotal(nullptr);
        });
        const json items = MutagenItems(file);
        EXPECT_EQ(items.value("trkn", json()), c.trkn) << c.name;
        // The disc pair is cleared in each case, so its item has to go whatever the track pair
        // does.
        EXPECT_FALSE(items.contains("disk")) << c.name;
        EXPECT_EQ(fresh->GetDiscNumber(), nullptr) << c.name;
    }
}

// One value that cannot be stored fails the whole write, before the file is changed: the valid
// artist set beside it must not be saved either.
TEST(MP4MetadataWrite, TextThatDoesNotConvertFailsWithoutTouchingTheFile) {
    TempDir dir;
    fs::path file = dir.copy(FixturePath("sample.m4a"));
    const auto before = vmtest::ReadFileBytes(file);
    auto m = Read(file);
    // 0xD800 is the first half of a surrogate pair. Without its second half the string is not
    // valid UTF-16 and has no UTF-8 form.
    const UniChar lone[] = {'a', 0xD800};
    CFRef<CFStringRef> broken =
        CFRef<CFStringRef>::adopt(CFStringCreateWithCharacters(kCFAllocatorDefault, lone, 2));
    m->SetArtist(Str("Fine"));
    m->SetTitle(broken);
    // Started just before the write, so that the first record captured is the one from the failing
    // conversion.
    LogCapture log(logger::warning);
    CFRef<CFErrorRef> error;
    EXPECT_FALSE(m->WriteMetadata(error.out()));
    // The error names the value that could not be stored.
    ASSERT_NE(error.get(), nullptr);
    CFRef<CFStringRef> reason = CFRef<CFStringRef>::adopt(CFErrorCopyFailureReason(error.get()));
    EXPECT_NE(Text(reason.get()).find("Title"), std::string::npos) << Text(reason.get());
    EXPECT_TRUE(log.Has("CFStringGetCString() failed"));
    ASSERT_FALSE(log.records.empty());
    EXPECT_EQ(log.records[0].facility.value_or(""), "Corvelle.AudioMetadata.MP4");
    EXPECT_EQ(log.records[0].level, logger::warning);
    // The full signature of the method. Changing its name or parameters means changing this text
    // too.
    EXPECT_EQ(log.records[0].function.value_or(""), "virtual bool MP4Metadata::WriteMetadata(CFErrorRef *)");
    // The edits stay pending, so the caller can correct the title and write again.
    EXPECT_TRUE(m->HasUnsavedChanges());
    EXPECT_EQ(vmtest::ReadFileBytes(file), before);
}

// Unlike a failed read, a failed write keeps the pending title and the unsaved state. No read
// comes first here: the object only has a path and an edit, and the write itself finds that the
// file is not usable.
TEST(MP4MetadataWrite, UnopenableFileFailsWithCodeTwoAndKeepsChanges) {
    TempDir dir;
    const fs::path file = dir.path() / "text.m4a";
    vmtest::WriteFileBytes(file, {'n', 'o', 'p', 'e'});
    MP4Metadata m(FileURL(file));
    m.SetTitle(Str("Pending"));
    CFRef<CFErrorRef> error;
    EXPECT_FALSE(m.WriteMetadata(error.out()));
    ASSERT_TRUE(error);
    EXPECT_EQ(CFErrorGetCode(error), AudioMetadataErrorCodeInvalidFile);
    EXPECT_EQ(Text(CFErrorGetDomain(error)), "Corvelle.ErrorDomain.AudioMetadata");
    CFRef<CFStringRef> description = CFRef<CFStringRef>::adopt(CFErrorCopyDescription(error));
    EXPECT_EQ(Text(description), "The file “text.m4a” is not a valid MPEG-4 file.");
    CFRef<CFStringRef> reason = CFRef<CFStringRef>::adopt(CFErrorCopyFailureReason(error));
    EXPECT_EQ(Text(reason), "Not an MPEG-4 file");
    EXPECT_TRUE(m.HasUnsavedChanges());
    EXPECT_EQ(Text(m.GetTitle()), "Pending");
    // As with reading, the error pointer may be null.
    EXPECT_FALSE(m.WriteMetadata(nullptr));
}

// ---- pictures ---------------------------------------------------------------------

TEST(MP4MetadataWrite, ThreeCoversStayInOrderOnce) {
    TempDir dir;
    fs::path file = dir.copy(FixturePath("sample.m4a"));
    // A third cover: the JPEG with one more byte.
    auto third = vmtest::ReadFileBytes(FixturePath("cover.jpg"));
    // The extra byte makes 1130 out of 1129, so the third cover can be told from the first by its
    // size.
    third.push_back(0);
    vmtest::WriteFileBytes(dir.path() / "third.jpg", third);
    const std::string code = "import sys\nfrom mutagen.mp4 import MP4, MP4Cover\nf = MP4(sys.argv[1])\n"
                             "f['covr'] = list(f['covr']) + [MP4Cover(open(sys.argv[2], 'rb').read(), "
                             "MP4Cover.FORMAT_JPEG)]\nf.save()\n";
    ASSERT_EQ(vmtest::RunPython(code, {file.string(), (dir.path() / "third.jpg").string()}).exitStatus, 0);
    // Checks the prepared file before the code under test runs, so that a later mismatch can only
    // come from the write.
    ASSERT_EQ(CoverSizes(MutagenItems(file)), (std::vector<size_t>{1129, 3504, 1130}));

    // An empty edit: the save alone must keep number, order and sizes.
    auto fresh = WriteThenRead(file, [](MP4Metadata &) {});
    EXPECT_EQ(CoverSizes(MutagenItems(file)), (std::vector<size_t>{1129, 3504, 1130}));
    EXPECT_EQ(fresh->GetAttachedPictures().size(), 3u);
    // Saved again: still three.
    WriteThenRead(file, [](MP4Metadata &) {});
    EXPECT_EQ(CoverSizes(MutagenItems(file)), (std::vector<size_t>{1129, 3504, 1130}));
}

TEST(MP4MetadataWrite, RemovedPictureLeavesTheFile) {
    TempDir dir;
    fs::path file = dir.copy(FixturePath("sample.m4a"));
    // The first picture is the JPEG of 1129 bytes, so the PNG of 3504 bytes must be the one that
    // is left.
    auto fresh = WriteThenRead(file, [](MP4Metadata &m) {
        auto pictures = m.GetAttachedPictures();
        // An ASSERT in a lambda leaves only the lambda. It keeps pictures[0] from being read when
        // the list is empty; the write after it still takes place.
        ASSERT_EQ(pictures.size(), 2u);
        m.RemoveAttachedPicture(pictures[0]);
    });
    const json items = MutagenItems(file);
    EXPECT_EQ(CoverSizes(items), (std::vector<size_t>{3504}));
    EXPECT_EQ(items["covr"][0]["format"], 14); // PNG, found from the signature
    ASSERT_EQ(fresh->GetAttachedPictures().size(), 1u);
    EXPECT_EQ(CFDataGetLength(fresh->GetAttachedPictures()[0]->GetData()), 3504);
}

// Removing all pictures and attaching a new one before a single save must leave just the new one.
// A second save after removing everything must drop the item itself and not leave an empty one.
TEST(MP4MetadataWrite, AttachedPictureIsAppendedAndAllRemovedLeavesNoCover) {
    TempDir dir;
    fs::path file = dir.copy(FixturePath("sample.m4a"));
    const auto jpeg = vmtest::ReadFileBytes(FixturePath("cover.jpg"));
    WriteThenRead(file, [&](MP4Metadata &m) {
        m.RemoveAllAttachedPictures();
        // Attached pictures are passed as plain pointers and are not deleted by the test; from
        // AttachPicture on they belong to the metadata object.
        auto *picture = new AttachedPicture();
        CFRef<CFDataRef> data = CFRef<CFDataRef>::adopt(
            CFDataCreate(kCFAllocatorDefault, jpeg.data(), static_cast<CFIndex>(jpeg.size())));
        picture->SetData(data);
        picture->SetType(AttachedPicture::kFrontCover);
        m.AttachPicture(picture);
        m.AttachPicture(new AttachedPicture()); // no bytes: skipped
    });
    // One size only: the two old covers are gone, and the picture without data did not become an
    // empty cover.
    EXPECT_EQ(CoverSizes(MutagenItems(file)), (std::vector<size_t>{1129}));
    WriteThenRead(file, [](MP4Metadata &m) { m.RemoveAllAttachedPictures(); });
    EXPECT_FALSE(MutagenItems(file).contains("covr"));
}

// ---- free-form items --------------------------------------------------------------

struct ReplayGainCase {
    const char *name;
    CFStringRef key;
    const char *item;
    double value;
    const char *text;
};

// Loudness has one decimal, gains have a sign and two decimals, peaks have eight decimals. Two
// texts have a maximum length and lose their end: "100.0 dB" is cut to 7 characters, "100.0 d",
// and "123.50000000" to 11, "123.5000000". The texts are compared exactly, so a change of format
// or length shows here.
const ReplayGainCase kReplayGainCases[] = {
    {"ReferenceLoudness", kReplayGainReferenceLoudnessKey, "replaygain_reference_loudness", 89.0, "89.0 dB"},
    {"ReferenceLoudnessCut", kReplayGainReferenceLoudnessKey, "replaygain_reference_loudness", 100.0,
     "100.0 d"},
    {"NegativeTrackGain", kReplayGainTrackGainKey, "replaygain_track_gain", -6.5, "-6.50 dB"},
    {"PositiveTrackGain", kReplayGainTrackGainKey, "replaygain_track_gain", 2.1, "+2.10 dB"},
    {"TrackPeak", kReplayGainTrackPeakKey, "replaygain_track_peak", 0.988, "0.98800000"},
    {"AlbumGain", kReplayGainAlbumGainKey, "replaygain_album_gain", -12.25, "-12.25 dB"},
    {"AlbumPeakCut", kReplayGainAlbumPeakKey, "replaygain_album_peak", 123.5, "123.5000000"},
};

void PrintTo(const ReplayGainCase &c, std::ostream *os) {
    *os << c.name;
}

class MP4ReplayGainWriteTest : public ::testing::TestWithParam<ReplayGainCase> {};

// Sets the value by its key, so that one body serves all five values, and compares the item's
// text.
TEST_P(MP4ReplayGainWriteTest, WritesTheText) {
    const ReplayGainCase &c = GetParam();
    TempDir dir;
    fs::path file = dir.copy(FixturePath("sample.m4a"));
    auto fresh =
        WriteThenRead(file, [&](MP4Metadata &m) { m.SetValue(c.key, Num(kCFNumberDoubleType, c.value)); });
    const json items = MutagenItems(file);
    EXPECT_EQ(items.value(std::string(kFreeForm) + c.item, json()), json::array({c.text}));
    // NaN would mean that the value is absent. A text that was cut still starts with its number,
    // so it can be read back.
    EXPECT_FALSE(std::isnan(Number(fresh->GetValue(c.key))));
}

INSTANTIATE_TEST_SUITE_P(Cases, MP4ReplayGainWriteTest, ::testing::ValuesIn(kReplayGainCases),
                         [](const auto &info) { return std::string(info.param.name); });

// Only the item of the cleared value goes. The track peak is written again with the same text, and
// the free-form item that this class does not handle stays.
TEST(MP4MetadataWrite, RemovedReplayGainValueRemovesItsItem) {
    TempDir dir;
    fs::path file = dir.copy(FixturePath("sample.m4a"));
    auto fresh = WriteThenRead(file, [](MP4Metadata &m) { m.SetReplayGainTrackGain(nullptr); });
    const json items = MutagenItems(file);
    EXPECT_FALSE(items.contains(std::string(kFreeForm) + "replaygain_track_gain"));
    EXPECT_EQ(items.value(std::string(kFreeForm) + "replaygain_track_peak", json()),
              json::array({"0.98800000"}));
    EXPECT_TRUE(items.contains(std::string(kFreeForm) + "iTunNORM")); // not ours: kept
    EXPECT_EQ(fresh->GetReplayGainTrackGain(), nullptr);
}

// 0.1 has no exact float form, so the conversion from the stored double is reported as an
// approximation. It is not a failure: the value is written, rounded to two decimals. Values such
// as -6.5 or -12.25 are exact in float.
TEST(MP4MetadataWrite, InexactReplayGainNumberIsLoggedAtInfo) {
    TempDir dir;
    fs::path file = dir.copy(FixturePath("sample.m4a"));
    // The level is set low so that messages below a warning are captured too.
    LogCapture log(logger::debug);
    WriteThenRead(file, [](MP4Metadata &m) { m.SetReplayGainAlbumGain(Num(kCFNumberDoubleType, 0.1)); });
    EXPECT_TRUE(log.Has("CFNumberGetValue returned an approximation"));
    EXPECT_EQ(MutagenItems(file).value(std::string(kFreeForm) + "replaygain_album_gain", json()),
              json::array({"+0.10 dB"}));
}

// Holds values for four of the handled keys and one key that MP4Metadata does not know, to show
// what happens to entries of other programs.
std::string MoviePlist() {
    return XMLPlist(
        "<dict><key>cast</key><array><dict><key>name</key><string>Actor A</string></dict></array>"
        "<key>directors</key><array><dict><key>name</key><string>Director D</string></dict></array>"
        "<key>studio</key><string>Studio S</string><key>copy-warning</key><string>Warning W</string>"
        "<key>unknown-key</key><string>kept</string></dict>");
}

// The sample file with one movie item and one content rating item added. The item text is exactly
// MoviePlist(), which a later comparison relies on.
std::string MovieFixture(const vmtest::TempDir &dir) {
    return Edit(dir, FixturePath("sample.m4a"), "movie.m4a",
                {"item", "iTunMOVI", Hex(MoviePlist()), "--", "item", "iTunEXTC", Hex("mpaa|PG|200|")})
        .string();
}

TEST(MP4MetadataWrite, MovieItemIsWrittenBackUnchanged) {
    TempDir dir;
    fs::path file = MovieFixture(dir);
    // Read before the save into an object of its own, so that the lists from before and after can
    // be compared. CFEqual compares their contents, not their addresses.
    auto original = Read(file);
    auto fresh = WriteThenRead(file, [](MP4Metadata &) {});
    EXPECT_TRUE(CFEqual(fresh->GetActors(), original->GetActors()));
    EXPECT_TRUE(CFEqual(fresh->GetDirectors(), original->GetDirectors()));
    EXPECT_EQ(Text(fresh->GetStudio()), "Studio S");
    EXPECT_EQ(Text(fresh->GetCopyWarning()), "Warning W");
    EXPECT_EQ(Text(fresh->GetContentRating()), "mpaa|PG|200|");
    const json items = MutagenItems(file);
    // Exactly one element: the save must not add a second property list beside the old one.
    ASSERT_EQ(items.value(std::string(kFreeForm) + "iTunMOVI", json::array()).size(), 1u);
    const std::string text = items[std::string(kFreeForm) + "iTunMOVI"][0];
    // Nothing changed: the stored property list stays as the file had it.
    EXPECT_EQ(text, MoviePlist());
}

// Works in two steps on one file: first a single value is cleared and the others must survive,
// then all of them are.
TEST(MP4MetadataWrite, MovieItemIsRebuiltOrDropped) {
    TempDir dir;
    fs::path file = MovieFixture(dir);
    auto fresh = WriteThenRead(file, [](MP4Metadata &m) { m.SetActors(nullptr); });
    EXPECT_EQ(fresh->GetActors(), nullptr);
    EXPECT_NE(fresh->GetDirectors(), nullptr);
    EXPECT_EQ(Text(fresh->GetStudio()), "Studio S");

    // Codirectors, producers and screenwriters were never set in this file; clearing an absent
    // value is harmless.
    WriteThenRead(file, [](MP4Metadata &m) {
        m.SetActors(nullptr);
        m.SetDirectors(nullptr);
        m.SetCodirectors(nullptr);
        m.SetProducers(nullptr);
        m.SetScreenwriters(nullptr);
        m.SetStudio(nullptr);
        m.SetCopyWarning(nullptr);
        m.SetContentRating(nullptr);
    });
    // The keys of other programs stay in the dictionary.
    const json items = MutagenItems(file);
    // The item survives because the unknown key is still in its dictionary. The content rating has
    // an item of its own with nothing else in it, so that one disappears.
    ASSERT_TRUE(items.contains(std::string(kFreeForm) + "iTunMOVI"));
    const std::string text = items[std::string(kFreeForm) + "iTunMOVI"][0];
    EXPECT_NE(text.find("unknown-key"), std::string::npos);
    // Searches the raw text of the property list. "directors" is also part of "codirectors", so
    // this covers both keys.
    EXPECT_EQ(text.find("directors"), std::string::npos);
    EXPECT_EQ(text.find("studio"), std::string::npos);
    EXPECT_FALSE(items.contains(std::string(kFreeForm) + "iTunEXTC"));
}

// The sample file has neither item, so both have to be created and not just changed.
TEST(MP4MetadataWrite, MovieValuesOnAFileWithoutThem) {
    TempDir dir;
    fs::path file = dir.copy(FixturePath("sample.m4a"));
    auto fresh = WriteThenRead(file, [](MP4Metadata &m) {
        m.SetStudio(Str("New Studio"));
        m.SetContentRating(Str("mpaa|R|400|"));
    });
    EXPECT_EQ(Text(fresh->GetStudio()), "New Studio");
    EXPECT_EQ(Text(fresh->GetContentRating()), "mpaa|R|400|");
    EXPECT_EQ(MutagenItems(file).value(std::string(kFreeForm) + "iTunEXTC", json()),
              json::array({"mpaa|R|400|"}));
}

// The same small edit is made on files of different structure, each of which must keep its two
// covers. The file name is added to every check because all turns of the loop share the same
// lines.
TEST(MP4MetadataWrite, MovieLastFileAndQuickTimeFileAreWritten) {
    for (const char *name : {"sample-movielast.m4a", "sample.mov", "sample.mp4", "sample-alac.m4a"}) {
        TempDir dir;
        fs::path file = dir.copy(FixturePath(name));
        auto fresh = WriteThenRead(file, [](MP4Metadata &m) { m.SetTitle(Str("Written")); });
        EXPECT_EQ(Text(fresh->GetTitle()), "Written") << name;
        EXPECT_EQ(fresh->GetAttachedPictures().size(), 2u) << name;
        EXPECT_EQ(MutagenItems(file).value("\xC2\xA9"
                                           "nam",
                                           json()),
                  json::array({"Written"}))
            << name;
        // A third reader besides MP4Metadata and mutagen: ffprobe must still open the written file
        // and list its streams, which checks more than the tags.
        const auto probe = vmtest::RunCommand({"ffprobe", "-v", "error", "-show_streams", file.string()});
        EXPECT_EQ(probe.exitStatus, 0) << name << probe.err;
    }
}

fs::path LayoutFixture(const std::string &name) {
    return FixturePath("mp4/" + name);
}

// Each file arranges its boxes differently. One text item and one free-form item are changed, so
// both ways of storing a value are tried on every layout.
TEST(MP4MetadataWrite, LayoutsAreWrittenAndReadBack) {
    for (const char *name :
         {"base.m4a", "co64.m4a", "ilstlast.m4a", "items.m4a", "multimdat.m4a", "nometa.m4a"}) {
        TempDir dir;
        fs::path file = dir.copy(LayoutFixture(name));
        auto fresh = WriteThenRead(file, [](MP4Metadata &m) {
            m.SetTitle(Str("Changed"));
            // -3.5 is exact in float, so the text is "-3.50 dB" with no rounding involved.
            m.SetReplayGainAlbumGain(Num(kCFNumberFloatType, -3.5f));
        });
        EXPECT_EQ(Text(fresh->GetTitle()), "Changed") << name;
        const json items = MutagenItems(file);
        EXPECT_EQ(items.value("\xC2\xA9"
                              "nam",
                              json()),
                  json::array({"Changed"}))
            << name;
        EXPECT_EQ(items.value(std::string(kFreeForm) + "replaygain_album_gain", json()),
                  json::array({"-3.50 dB"}))
            << name;
    }
}

// The file can be read, so the failure comes only when the tags are stored. The code is the same
// as for a file that is not MPEG-4; the reason text is what tells them apart.
TEST(MP4MetadataWrite, FailedStoreFailsTheWriteAndKeepsTheFile) {
    // The layer does not rewrite fragmented files.
    TempDir dir;
    fs::path file = dir.copy(LayoutFixture("fragmented.m4a"));
    const auto before = vmtest::ReadFileBytes(file);
    auto m = Read(file);
    m->SetTitle(Str("Changed"));
    CFRef<CFErrorRef> error;
    EXPECT_FALSE(m->WriteMetadata(error.out()));
    ASSERT_TRUE(error);
    EXPECT_EQ(CFErrorGetCode(error), AudioMetadataErrorCodeInvalidFile);
    CFRef<CFStringRef> reason = CFRef<CFStringRef>::adopt(CFErrorCopyFailureReason(error));
    EXPECT_EQ(Text(reason), "Unable to write metadata");
    // The edit stays pending, and the file must still have the same bytes as before, so a failed
    // store leaves no half-written file.
    EXPECT_TRUE(m->HasUnsavedChanges());
    EXPECT_EQ(vmtest::ReadFileBytes(file), before);
}

} // namespace
