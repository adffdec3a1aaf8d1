// The quick read: records of every fixture format, the media-type, track-total,
// title and picture rules, broken inputs, the corpus and the example host.

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

#include <sys/stat.h>

#include <nlohmann/json.hpp>
#include <taglib/flacfile.h>
#include <taglib/flacpicture.h>
#include <taglib/mp4file.h>
#include <taglib/mp4tag.h>

#include "BaseMetadata/TLMPEGFileMetadata.h"
#include "Common/TLPublicFun.h"
#include "EasyTagHandle.h"
#include "Platform/Media/AudioDuration.h"
#include "QuickTestSupport.h"

using nlohmann::json;
using vmtest::Bytes;
using vmtest::FixturePath;
using vmtest::Id3v2Builder;
using vmtest::TempDir;

namespace {

// Drives EasyTagHandle's quick read over fixtures, freshly built tags and broken files, and
// compares the record with fixtures.json or with values stated in each case. Files are built in a
// TempDir with Id3v2Builder, TagLib or mutagen, read once, and judged by the record's fields and
// the JPEG files it exported. Read drops its handle at once, so both the record and its exported
// pictures have to outlive the handle. Tests that depend on ffmpeg or a mutagen script skip when
// the tool run fails. The closing test runs the info tool as a separate process and checks its
// JSON and exit status.
std::shared_ptr<BaseMetadata> Read(const std::string &path) {
    return EasyTagHandle(path).audioMetadata();
}

// Parsed anew on each call. A missing or malformed file makes json::parse throw, which gtest
// reports as a failure of the calling test.
json Fixtures() {
    std::ifstream in(FixturePath("fixtures.json"));
    return json::parse(in);
}

// ---- Every fixture format ---------------------------------------------------------------

struct FormatCase {
    // Serves both as the fixture's file name and as its key in fixtures.json.
    const char *name;
    int trackCount; // MPEG files only
    int pictures; // exported pictures: the first ones of the file's list (a thumbnail gives the front cover)
};

// These are the counts the quick read gives, which may be lower than what the JSON lists for a
// file. A new fixture needs a row here and an entry there, because the lookup with at() throws on
// an unknown name.
const FormatCase kFormats[] = {
    {"sample.mp3", 12, 2},          {"sample-id3v23.mp3", 12, 2}, {"sample-id3v1.mp3", 0, 0},
    {"sample-ape.mp3", 0, 1},       {"sample.m4a", 0, 2},         {"sample-alac.m4a", 0, 2},
    {"sample-movielast.m4a", 0, 2}, {"sample.mp4", 0, 2},         {"sample.mov", 0, 2},
    {"sample.flac", 0, 2},          {"sample.ogg", 0, 1},         {"sample-flac.oga", 0, 1},
    {"sample.spx", 0, 1},           {"sample.wav", 0, 1},         {"sample.aiff", 0, 1},
    {"sample.mpc", 0, 1},           {"sample.wv", 0, 0},          {"sample.ape", 0, 1},
    {"sample.tta", 0, 1},           {"sample.wma", 0, 2},         {"sample.mod", 0, 0},
    {"sample.s3m", 0, 0},           {"sample.xm", 0, 0},          {"sample.it", 0, 0},
};

// The playing time mutagen measures; none when it reads no length.
std::optional<double> MutagenLength(const std::string &path) {
    // mutagen.File answers None for a file it does not know, and the script then prints just an
    // empty line.
    const auto r = vmtest::RunCommand(
        {"/usr/bin/python3", "-c",
         "import sys, mutagen\nf = mutagen.File(sys.argv[1])\nprint(f.info.length if f and f.info else '')",
         path});
    // The empty line has to be caught before std::stod, which throws on text without a number.
    if (r.exitStatus != 0 || r.out.empty() || r.out == "\n") return std::nullopt;
    const double seconds = std::stod(r.out);
    // A length of zero counts as not measured, so the caller turns to the estimate.
    return seconds > 0 ? std::optional<double>(seconds) : std::nullopt;
}

TEST(QuickReadTest, EveryFixtureFormatGivesItsTagsAndPictures) {
    // Taken by value: a reference into the temporary that Fixtures() returns would dangle after
    // this line.
    const json files = Fixtures()["files"];
    for (const FormatCase &c : kFormats) {
        SCOPED_TRACE(c.name);
        const json &expected = files.at(c.name);
        const std::string path = FixturePath(c.name).string();
        EasyTagHandle handle(path);
        auto record = handle.audioMetadata();
        ASSERT_TRUE(record);
        EXPECT_TRUE(handle.isSupportedFile());
        EXPECT_EQ(handle.filePath(), path);

        // A key missing from the JSON stands for an empty text or 0, so tags that a format lacks
        // are checked as well.
        EXPECT_EQ(record->title(), expected.value("title", std::string()));
        EXPECT_EQ(record->artist(), expected.value("artist", std::string()));
        EXPECT_EQ(record->album(), expected.value("album", std::string()));
        EXPECT_EQ(record->genre(), expected.value("genre", std::string()));
        EXPECT_EQ(record->comment(), expected.value("comment", std::string()));
        EXPECT_EQ(record->year(), expected.value("year", 0));
        EXPECT_EQ(record->trackNumber(), expected.value("track", 0));
        EXPECT_EQ(record->trackCount(), c.trackCount);
        EXPECT_EQ(record->sampleRate(), expected.value("sampleRate", 0));
        EXPECT_EQ(record->channels(), expected.value("channels", 0));
        EXPECT_FALSE(record->artworkChange());

        const uint64_t fileType = TLPublicFun::filePathMediaType(path);
        EXPECT_EQ(record->fileType(), fileType);
        // Without a media type of its own in the tags, a record takes it from the file type: 1
        // stays 1, 2 becomes 25, anything else gives -1.
        EXPECT_EQ(record->mediaType(), fileType == 1 ? 1 : fileType == 2 ? 25 : -1);

        // Every fixture is shorter than a second: the duration is the length
        // mutagen measures, rounded, or where it measures none (tracker
        // modules) libavformat's estimate.
        const auto measured = MutagenLength(path);
        const auto estimate = measured ? measured : vm::ApproximateDuration(path);
        // lround goes to the nearest second, so 0.34 gives 0. The same 0 is expected when neither
        // source has a length.
        EXPECT_EQ(record->duration(), estimate ? int(std::lround(*estimate)) : 0);

        ASSERT_TRUE(record->artworks());
        std::vector<std::pair<int, int>> sizes;
        const json pictures = expected.value("pictures", json::array());
        // Bounded by the table and by the JSON list, so a short list cannot be overrun. The sizes
        // stay in the file's order.
        for (int i = 0; i < c.pictures && i < int(pictures.size()); ++i)
            sizes.emplace_back(pictures[i]["width"].get<int>(), pictures[i]["height"].get<int>());
        vmtest::ExpectJPEGFiles(*record->artworks(), sizes);
        for (const std::string &p : *record->artworks()) {
            // rfind with position 0 can match only at the start, which makes this a test for the
            // prefix.
            EXPECT_EQ(p.rfind(TLPublicFun::tempImageDirectory() + "/", 0), 0u) << p;
            EXPECT_EQ(std::filesystem::path(p).extension(), ".jpg");
        }
    }
}

// ---- Files that give no record ------------------------------------------------------------

TEST(QuickReadTest, NoRecordForMissingEmptyOrSpecialFiles) {
    TempDir dir;
    const std::string fifo = (dir.path() / "pipe.mp3").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // A folder with an audio extension shows that the name alone is not enough to get a record.
    const auto folder = dir.path() / "folder.mp3";
    std::filesystem::create_directory(folder);
    // The optional keeps an empty path and no path apart, and filePath() must hand back whichever
    // was given.
    for (const std::optional<std::string> &path :
         {std::optional<std::string>(FixturePath("empty.mp3").string()),
          std::optional<std::string>((dir.path() / "missing.mp3").string()), std::optional<std::string>(fifo),
          std::optional<std::string>(folder.string()), std::optional<std::string>(""),
          std::optional<std::string>()}) {
        SCOPED_TRACE(path.value_or("(none)"));
        EasyTagHandle handle(path);
        EXPECT_FALSE(handle.audioMetadata());
        EXPECT_FALSE(handle.isSupportedFile());
        EXPECT_EQ(handle.filePath(), path);
        EXPECT_EQ(handle.trackTotal(), 0);
    }
    // A missing file gives no dictionary at all, whereas an existing file without media gives an
    // empty one, as the duration test further down shows.
    EXPECT_FALSE(EasyTagHandle::readAudioFilePropertyInfo((dir.path() / "missing.mp3").string()));
    EXPECT_FALSE(EasyTagHandle::readAudioFilePropertyInfo(std::nullopt));
}

TEST(QuickReadTest, BrokenFilesNeitherCrashNorSpeak) {
    TempDir dir;
    // One copy has an extension that contradicts its content, the other has none, so type
    // detection by name is misled in both ways.
    const auto wrongName = dir.copy(FixturePath("sample.flac"), "really-flac.mp3");
    const auto noName = dir.copy(FixturePath("sample.mp3"), "noextension");
    vmtest::StderrCapture capture;
    for (const std::string &path :
         {FixturePath("truncated.flac").string(), FixturePath("damaged.m4a").string(),
          FixturePath("not-really.mp3").string(), FixturePath("not-an-image.bin").string(),
          wrongName.string(), noName.string()}) {
        SCOPED_TRACE(path);
        EasyTagHandle handle(path);
        // Either outcome is accepted for these files. If a record does come back, its picture list
        // must exist and name real files.
        if (auto record = handle.audioMetadata()) {
            ASSERT_TRUE(record->artworks());
            for (const auto &p : *record->artworks())
                EXPECT_TRUE(std::filesystem::is_regular_file(p));
        }
    }
    EXPECT_EQ(capture.finish(), "");
}

TEST(QuickReadTest, FilesTagLibCannotPlaceAreTriedAsMPEG4AndMonkeysAudio) {
    TempDir dir;
    // Real media under a name TagLib does not know are still read.
    for (const char *name : {"sample.m4a", "sample.ape", "sample.mp3"}) {
        SCOPED_TRACE(name);
        // The suffix is appended, giving for example "sample.m4a.xyz", so the last extension is
        // the unknown one.
        const auto path = dir.copy(FixturePath(name), std::string(name) + ".xyz");
        auto record = Read(path.string());
        ASSERT_TRUE(record);
        // The title comes from the tag; a fallback to the file name would give something else and
        // would show that no tag was read.
        EXPECT_EQ(record->title(), std::optional<std::string>("Vellumark Sample Ünïcødé 日本"));
        // Both types follow the name and not the content: an unknown extension gives 0 and -1 even
        // for real MPEG-4 audio.
        EXPECT_EQ(record->fileType(), 0u);
        EXPECT_EQ(record->mediaType(), -1);
    }
    // What is no media file at all gives no record, under any name.
    vmtest::WriteFileBytes(dir.path() / "zeros.xyz", Bytes(4096, 0));
    // Here the extension claims a known format for content that is none, the reverse of the copies
    // above.
    const auto text = dir.copy(FixturePath("not-an-image.bin"), "text.ape");
    const auto picture = dir.copy(FixturePath("cover.jpg"), "picture.xyz");
    for (const std::string &path :
         {FixturePath("truncated.flac").string(), FixturePath("damaged.m4a").string(),
          FixturePath("not-an-image.bin").string(), (dir.path() / "zeros.xyz").string(), text.string(),
          picture.string()}) {
        SCOPED_TRACE(path);
        EasyTagHandle handle(path);
        EXPECT_FALSE(handle.audioMetadata());
        EXPECT_FALSE(handle.isSupportedFile());
    }
}

// ---- Title from the file name -----------------------------------------------------------

TEST(QuickReadTest, TitleFallsBackToTheFileName) {
    TempDir dir;
    // The tag has an artist but no title, so the title can come only from the file name while the
    // artist proves that the tag was read.
    const Bytes untitled = Id3v2Builder().text("TPE1", "Someone").bytes();
    struct Case {
        std::string name, title;
    };
    // Just the last extension is cut off, so "a.b.mp3" becomes "a.b". Names beyond ASCII have to
    // pass unchanged.
    for (const Case &c : {Case{"Song One.mp3", "Song One"}, Case{"a.b.mp3", "a.b"}, Case{"Ünï.mp3", "Ünï"}}) {
        auto record = Read(vmtest::MakeMP3(dir, c.name, untitled));
        ASSERT_TRUE(record) << c.name;
        EXPECT_EQ(record->title(), c.title);
        EXPECT_EQ(record->artist(), std::optional<std::string>("Someone"));
        // An absent comment is an empty text, not a missing value.
        EXPECT_EQ(record->comment(), std::optional<std::string>(""));
    }
    // A file TagLib cannot place by its name is still read, as Monkey's Audio.
    auto bare = Read(vmtest::MakeMP3(dir, "bare", untitled));
    ASSERT_TRUE(bare);
    // With no extension to cut, the whole name becomes the title.
    EXPECT_EQ(bare->title(), std::optional<std::string>("bare"));
    EXPECT_EQ(bare->fileType(), 0u);
    EXPECT_EQ(bare->mediaType(), -1);
}

// ---- Track totals ---------------------------------------------------------------------------

TEST(QuickReadTest, TrackTotalsOfMPEGFiles) {
    struct Case {
        const char *label;
        Id3v2Builder tag;
        int total;
    };
    // A slash in TRCK settles the matter: "3/" gives 0 although a TXXX frame says 12. Without a
    // slash the TXXX frames are searched for TRACKTOTAL in capitals, so the lower-case 5 is passed
    // over and 9 is taken.
    const Case cases[] = {
        {"TRCK 3/12", Id3v2Builder().text("TRCK", "3/12"), 12},
        {"TRCK 3 and TXXX", Id3v2Builder().text("TRCK", "3").userText("TRACKTOTAL", "12"), 12},
        {"TRCK 3/ stops the search", Id3v2Builder().text("TRCK", "3/").userText("TRACKTOTAL", "12"), 0},
        {"TRCK 3/x", Id3v2Builder().text("TRCK", "3/x"), 0},
        {"TXXX only", Id3v2Builder().userText("TRACKTOTAL", "7"), 7},
        {"first matching TXXX", Id3v2Builder().userText("tracktotal", "5").userText("TRACKTOTAL", "9"), 9},
        {"neither", Id3v2Builder().text("TRCK", "4"), 0},
    };
    TempDir dir;
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        // The counter gives each case a file of its own inside the shared folder.
        const std::string path = vmtest::MakeMP3(dir, "t" + std::to_string(n++) + ".mp3", c.tag.bytes());
        EasyTagHandle handle(path);
        auto record = handle.audioMetadata();
        ASSERT_TRUE(record);
        EXPECT_EQ(record->trackCount(), c.total);
        // The total must be the same through the record and through the handle.
        EXPECT_EQ(handle.trackTotal(), c.total);
    }
    // Only MPEG files have one.
    EXPECT_EQ(Read(FixturePath("sample.m4a").string())->trackCount(), 0);
    EXPECT_EQ(Read(FixturePath("sample.flac").string())->trackCount(), 0);
    // A null file is a valid argument and counts as having no total.
    EXPECT_EQ(TLMPEGFileMetadata::trackTotalWithMPEGFile(nullptr), 0);
}

// ---- Media types ------------------------------------------------------------------------------

TEST(QuickReadTest, MediaTypesOfMPEGFiles) {
    // The same body serves PCST and ITNU; the cases expect the presence of the frame to decide.
    const Bytes marker = {0, 0, 0, 0};
    struct Case {
        const char *label;
        Id3v2Builder tag;
        std::string name;
        int64_t mediaType;
    };
    // The cases fix an order of precedence: a usable TMED number, then PCST, ITNU, the genre, and
    // last the file type. TMED values of 0, 30 or plain text are passed over, so "30" with PCST
    // gives 24. Genres are compared exactly: "podcast" in lower case, or a plain space in place of
    // the no-break space, falls through to 1.
    const Case cases[] = {
        {"TMED 12", Id3v2Builder().text("TMED", "12"), "a.mp3", 12},
        {"TMED 24 passes through", Id3v2Builder().text("TMED", "24"), "a.mp3", 24},
        {"TMED 25 before the file type", Id3v2Builder().text("TMED", "25"), "a.mp3", 25},
        {"TMED 30 then PCST", Id3v2Builder().text("TMED", "30").frame("PCST", marker), "a.mp3", 24},
        {"TMED 0", Id3v2Builder().text("TMED", "0"), "a.mp3", 1},
        {"TMED text then ITNU", Id3v2Builder().text("TMED", "DIG").frame("ITNU", marker), "a.mp3", 23},
        {"PCST before ITNU", Id3v2Builder().frame("ITNU", marker).frame("PCST", marker), "a.mp3", 24},
        {"genre Podcast", Id3v2Builder().text("TCON", "Podcast"), "a.mp3", 24},
        {"genre podcast", Id3v2Builder().text("TCON", "podcast"), "a.mp3", 1},
        {"genre iTunes U with no-break space", Id3v2Builder().text("TCON", "iTunes\xC2\xA0U"), "a.mp3", 23},
        {"genre iTunes U with a plain space", Id3v2Builder().text("TCON", "iTunes U"), "a.mp3", 1},
        {"nothing, audio name", Id3v2Builder().text("TIT2", "x"), "a.mp3", 1},
        {"nothing, video name", Id3v2Builder().text("TIT2", "x"), "a.mpg", 25},
    };
    TempDir dir;
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        // The cases reuse names such as a.mp3, because the extension matters to the result, so
        // each one gets a fresh folder.
        TempDir sub;
        const std::string path = vmtest::MakeMP3(sub, c.name, c.tag.bytes());
        auto record = Read(path);
        ASSERT_TRUE(record);
        EXPECT_EQ(record->mediaType(), c.mediaType);
        ++n;
    }
}

// Sets MPEG-4 items on a copy of a fixture with TagLib.
std::string MP4WithItems(const TempDir &dir, const std::string &name,
                         const std::vector<std::pair<std::string, TagLib::MP4::Item>> &items,
                         const std::string &genre = {}) {
    const auto path = dir.copy(FixturePath("sample.m4a"), name);
    TagLib::MP4::File file(path.c_str());
    for (const auto &[key, item] : items)
        file.tag()->setItem(key, item);
    // The UTF-8 hint is needed for the bytes C2 A0 to become one no-break space; read as Latin-1
    // they would be two characters and the genre would not match.
    if (!genre.empty()) file.tag()->setGenre(TagLib::String(genre, TagLib::String::UTF8));
    // An EXPECT, since ASSERT macros return without a value and cannot be used in a function that
    // returns a string.
    EXPECT_TRUE(file.save());
    return path.string();
}

TEST(QuickReadTest, MediaTypesOfMPEG4Files) {
    using TagLib::MP4::Item;
    struct Case {
        const char *label;
        std::string name;
        std::vector<std::pair<std::string, Item>> items;
        std::string genre;
        int64_t mediaType;
    };
    // stik plays the part that TMED has in MPEG files: 10 and 21 are taken as they are, 21 even
    // ahead of pcst. 0 and 30 are passed over, so 0 ends at the file type, 1 for .m4a and 25 for
    // .mp4, while 30 gives way to pcst and 24. A pcst item counts by being there, even when its
    // value is false.
    const std::vector<Case> cases = {
        {"stik 10", "a.m4a", {{"stik", Item(static_cast<unsigned char>(10))}}, "", 10},
        {"stik 21 before pcst",
         "a.m4a",
         {{"stik", Item(static_cast<unsigned char>(21))}, {"pcst", Item(true)}},
         "",
         21},
        {"stik 0, audio name", "a.m4a", {{"stik", Item(static_cast<unsigned char>(0))}}, "", 1},
        {"stik 0, video name", "a.mp4", {{"stik", Item(static_cast<unsigned char>(0))}}, "", 25},
        {"stik 30 then pcst",
         "a.m4a",
         {{"stik", Item(static_cast<unsigned char>(30))}, {"pcst", Item(true)}},
         "",
         24},
        {"pcst false still counts", "a.m4a", {{"pcst", Item(false)}}, "", 24},
        {"genre Podcast", "a.m4a", {}, "Podcast", 24},
        {"genre iTunes U", "a.m4v", {}, "iTunes\xC2\xA0U", 23},
        {"nothing", "a.m4v", {}, "", 25},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        TempDir dir;
        auto record = Read(MP4WithItems(dir, c.name, c.items, c.genre));
        ASSERT_TRUE(record);
        EXPECT_EQ(record->mediaType(), c.mediaType);
    }
}

TEST(QuickReadTest, OtherFormatsTakeTheMediaTypeFromTheFileType) {
    TempDir dir;
    // A FLAC comment saying podcast is not looked at.
    const auto path = dir.copy(FixturePath("sample.flac"), "a.flac");
    {
        // The inner block closes TagLib's file before the quick read opens the same path.
        TagLib::FLAC::File file(path.c_str());
        file.tag()->setGenre("Podcast");
        ASSERT_TRUE(file.save());
    }
    EXPECT_EQ(Read(path.string())->mediaType(), 1);
    // The same FLAC content under a video name gives 25, so the name decides and not the stream.
    EXPECT_EQ(Read(dir.copy(FixturePath("sample.flac"), "a.mov").string())->mediaType(), 25);
}

// ---- Pictures -----------------------------------------------------------------------------------

// A FLAC copy with the given picture blocks and an ID3v2 tag in front.
std::string FLACWithPictures(const TempDir &dir, const std::string &name, const std::vector<Bytes> &blocks,
                             const Bytes &id3) {
    const auto path = dir.copy(FixturePath("sample.flac"), name);
    {
        TagLib::FLAC::File file(path.c_str());
        // The fixture has pictures of its own, which would otherwise mix with the blocks under
        // test.
        file.removePictures();
        for (const Bytes &b : blocks) {
            // addPicture takes ownership of the object, so it is not deleted here.
            auto *picture = new TagLib::FLAC::Picture;
            picture->setType(TagLib::FLAC::Picture::FrontCover);
            // Set for all blocks alike; the callers here pass JPEG data or no blocks at all.
            picture->setMimeType("image/jpeg");
            picture->setData(
                TagLib::ByteVector(reinterpret_cast<const char *>(b.data()), unsigned(b.size())));
            file.addPicture(picture);
        }
        EXPECT_TRUE(file.save());
    }
    // Done after the TagLib file is closed, so the saved stream is complete when it is read back
    // and the tag can simply be put in front of it.
    vmtest::WriteFileBytes(path, vmtest::Concat(id3, vmtest::ReadFileBytes(path)));
    return path.string();
}

TEST(QuickReadTest, FLACPicturesFallBackToTheID3v2Tag) {
    TempDir dir;
    const Bytes jpg = vmtest::Cover("cover.jpg"), png = vmtest::Cover("cover.png");
    // The PNG goes first, so the order of the exported files shows that the order of the frames is
    // kept.
    const Bytes twoFrames = Id3v2Builder().picture(png, "image/png").picture(jpg).bytes();

    auto fromTag = Read(FLACWithPictures(dir, "a.flac", {}, twoFrames));
    ASSERT_TRUE(fromTag);
    // cover.png measures 32x32 and cover.jpg 64x48, which is how these tests tell the two pictures
    // apart.
    vmtest::ExpectJPEGFiles(*fromTag->artworks(), {{32, 32}, {64, 48}});

    auto fromBlock =
        Read(FLACWithPictures(dir, "b.flac", {jpg}, Id3v2Builder().picture(png, "image/png").bytes()));
    ASSERT_TRUE(fromBlock);
    // One picture block is enough to keep the tag out: the 32x32 picture from ID3v2 must not be
    // added to the list.
    vmtest::ExpectJPEGFiles(*fromBlock->artworks(), {{64, 48}});
}

TEST(QuickReadTest, UndecodablePicturesAreSkipped) {
    TempDir dir;
    const Bytes junk = vmtest::Cover("not-an-image.bin");
    const std::string path = vmtest::MakeMP3(dir, "a.mp3",
                                             Id3v2Builder()
                                                 .picture(junk)
                                                 .picture(vmtest::Cover("cover.jpg"))
                                                 .picture(vmtest::Cover("cover.png"), "image/png")
                                                 .bytes());
    auto record = Read(path);
    ASSERT_TRUE(record);
    // The bad frame comes first, so this also shows that it neither ends the search nor leaves a
    // gap in the list.
    vmtest::ExpectJPEGFiles(*record->artworks(), {{64, 48}, {32, 32}});
}

TEST(QuickReadTest, APECoverIsReadOnlyWithoutAPictureFrame) {
    TempDir dir;
    // The cover item consists of a file name, a zero byte and the image data. The script receives
    // the MP3 as its first argument and the picture as its second.
    const std::string script = R"(
import sys
from mutagen.apev2 import APEv2, APEValue, BINARY
tag = APEv2()
tag['Title'] = 'From APE'
tag['Cover Art (Front)'] = APEValue(b'front.png\x00' + open(sys.argv[2], 'rb').read(), BINARY)
tag.save(sys.argv[1])
)";
    // A frame that exists but cannot be decoded separates "has a picture frame" from "gave a
    // picture".
    const Bytes junkFrame = Id3v2Builder().picture(vmtest::Cover("not-an-image.bin")).bytes();
    const std::string withFrame = vmtest::MakeMP3(dir, "frame.mp3", junkFrame);
    const std::string withoutFrame =
        vmtest::MakeMP3(dir, "plain.mp3", Id3v2Builder().text("TIT2", "x").bytes());
    for (const std::string &p : {withFrame, withoutFrame}) {
        // Both files get the same APE tag, so a difference in the outcome has to come from their
        // ID3v2 tags.
        auto r = vmtest::RunPython(script, {p, FixturePath("cover.png").string()});
        if (r.exitStatus != 0) GTEST_SKIP() << "mutagen not available: " << r.err;
    }
    auto plain = Read(withoutFrame);
    ASSERT_TRUE(plain);
    // 32x32 is the size of cover.png, which in this file is found only in the APE tag.
    vmtest::ExpectJPEGFiles(*plain->artworks(), {{32, 32}});

    // The picture frame did not decode, but it was there: the APE tag is not read.
    std::vector<std::string> paths;
    {
        EasyTagHandle handle(withFrame);
        ASSERT_TRUE(handle.audioMetadata());
        for (const auto &p : *handle.audioMetadata()->artworks()) {
            // Only a thumbnail may be there, and never of the APE cover's size.
            const Bytes b = vmtest::ReadFileBytes(p);
            // The size is read from the exported file itself; 32x32 would mean that the APE cover
            // had been used after all.
            auto info = vm::image::ProbeImage(b.data(), b.size());
            ASSERT_TRUE(info);
            EXPECT_NE(std::make_pair(info->width, info->height), std::make_pair(32, 32));
        }
    }
}

TEST(QuickReadTest, APEItemWithoutZeroByteGivesNoPicture) {
    TempDir dir;
    const std::string path = vmtest::MakeMP3(dir, "a.mp3", {});
    // Each zero byte of the image is replaced by 1, so the item has no separator between a name
    // and the data.
    auto r = vmtest::RunPython(R"(
import sys
from mutagen.apev2 import APEv2, APEValue, BINARY
tag = APEv2()
tag['Cover Art (Front)'] = APEValue(open(sys.argv[2], 'rb').read().replace(b'\x00', b'\x01'), BINARY)
tag.save(sys.argv[1])
)",
                               {path, FixturePath("cover.jpg").string()});
    if (r.exitStatus != 0) GTEST_SKIP() << "mutagen not available: " << r.err;
    auto record = Read(path);
    ASSERT_TRUE(record);
    // The list has to exist and be empty; finding no picture is not the same as having no list.
    ASSERT_TRUE(record->artworks());
    EXPECT_TRUE(record->artworks()->empty());
}

TEST(QuickReadTest, VideoWithoutCoverGetsItsPosterFrame) {
    TempDir dir;
    const auto path = dir.copy(FixturePath("sample.mp4"), "clip.mp4");
    {
        // The cover must go first because cover.jpg and the video frame are both 64x48; with it in
        // place the size could not tell which one was exported.
        TagLib::MP4::File file(path.c_str());
        file.tag()->removeItem("covr");
        ASSERT_TRUE(file.save());
    }
    auto record = Read(path.string());
    ASSERT_TRUE(record);
    vmtest::ExpectJPEGFiles(*record->artworks(), {{64, 48}});
}

TEST(QuickReadTest, APlantedPictureFolderNeitherStopsNorCatchesThePictures) {
    TempDir tmp, elsewhere;
    // The picture folder is led into this test's own folder: TMPDIR points there, and
    // XDG_RUNTIME_DIR is unset so that it cannot offer another place.
    vmtest::ScopedEnv env("TMPDIR", tmp.path().string());
    vmtest::ScopedEnv runtime("XDG_RUNTIME_DIR", std::nullopt);
    const std::string user = "VedIzaVediro-" + std::to_string(::geteuid());
    // The link takes the very name, prefix and effective user id, that the picture folder would
    // have, and leads to another folder.
    ASSERT_EQ(::symlink(elsewhere.path().c_str(), (tmp.path() / user).c_str()), 0);
    auto record = Read(FixturePath("sample.mp3").string());
    ASSERT_TRUE(record);
    ASSERT_TRUE(record->artworks());
    EXPECT_FALSE(record->artworks()->empty());
    // Pictures are expected in a sibling folder whose name goes on with "-" after the user id. The
    // doubled slash belongs to the expected text, so a change in how the path is joined shows up
    // here.
    for (const std::string &p : *record->artworks())
        EXPECT_EQ(p.rfind(tmp.path().string() + "//" + user + "-", 0), 0u) << p;
    // Nothing may have been written through the link.
    EXPECT_TRUE(std::filesystem::is_empty(elsewhere.path()));
}

// ---- Duration -------------------------------------------------------------------------------------

TEST(QuickReadTest, ApproximateDurationRounding) {
    struct Case {
        const char *text;
        std::optional<int> seconds;
    };
    // Halves round away from zero, so 215.5 gives 216 and -0.5 gives -1. "0.34" gives a real 0,
    // which is different from the missing value that an empty text gives.
    for (const Case &c : {Case{"215.5", 216}, Case{"215.49", 215}, Case{"0.34", 0}, Case{"-0.5", -1},
                          Case{"12", 12}, Case{"", std::nullopt}}) {
        CFRef<CFMutableDictionaryRef> info(CFDictionaryCreateMutable(
            nullptr, 1, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks));
        CFRef<CFStringRef> value(vm::CFStringCreateFromUTF8(c.text));
        CFDictionarySetValue(info.get(), CFSTR("approximate duration in seconds"), value.get());
        EXPECT_EQ(EasyTagHandle::approximateDurationFromInfo(info.get()), c.seconds) << c.text;
    }
    CFRef<CFMutableDictionaryRef> empty(CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                                                  &kCFTypeDictionaryValueCallBacks));
    // An absent key and a null dictionary are both answered with no value.
    EXPECT_FALSE(EasyTagHandle::approximateDurationFromInfo(empty.get()));
    EXPECT_FALSE(EasyTagHandle::approximateDurationFromInfo(nullptr));

    // The information dictionary of a real file carries the estimate as text.
    CFRef<CFDictionaryRef> info = EasyTagHandle::readAudioFilePropertyInfo(FixturePath("sample.it").string());
    ASSERT_TRUE(info);
    // CFDictionaryGetValue hands out a borrowed reference, so it is not put into a CFRef and is
    // valid only while info lives.
    auto text =
        static_cast<CFStringRef>(CFDictionaryGetValue(info.get(), CFSTR("approximate duration in seconds")));
    ASSERT_TRUE(text);
    // The text must carry enough digits to give back the estimate to within 1e-9, so it may not be
    // rounded for display.
    EXPECT_NEAR(CFStringGetDoubleValue(text), *vm::ApproximateDuration(FixturePath("sample.it").string()),
                1e-9);
    CFRef<CFDictionaryRef> none =
        EasyTagHandle::readAudioFilePropertyInfo(FixturePath("not-an-image.bin").string());
    ASSERT_TRUE(none);
    // The file exists but holds no media, hence a dictionary without entries instead of none.
    EXPECT_EQ(CFDictionaryGetCount(none.get()), 0);
}

TEST(QuickReadTest, TagLibLengthWinsOverTheEstimate) {
    TempDir dir;
    const std::string path = (dir.path() / "long.wav").string();
    // 2.7 seconds tells the two sources apart: whole seconds give 2, a rounded estimate would give
    // 3. The short fixtures give 0 either way.
    auto r = vmtest::RunCommand(
        {"ffmpeg", "-loglevel", "error", "-y", "-f", "lavfi", "-i", "sine=d=2.7", "-ar", "8000", path});
    if (r.exitStatus != 0) GTEST_SKIP() << "ffmpeg cannot make audio";
    auto record = Read(path);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->duration(), 2); // TagLib's whole seconds, not the rounded estimate
    EXPECT_EQ(record->sampleRate(), 8000);
}

// ---- String conversions ---------------------------------------------------------------------------

TEST(QuickReadTest, StringConversions) {
    // A TagLib string that holds nothing becomes an empty text, and in the other direction a
    // missing value becomes an empty TagLib string.
    EXPECT_EQ(NSStr(TagLib::String()), "");
    EXPECT_EQ(NSStr(TagLib::String("日本", TagLib::String::UTF8)), "日本");
    EXPECT_EQ(TLStr(std::nullopt), TagLib::String(""));
    // TagLib's constructor takes plain char data as Latin-1 unless told otherwise, so TLStr has to
    // name UTF-8 for this to match.
    EXPECT_EQ(TLStr(std::string("Ärtist")), TagLib::String("Ärtist", TagLib::String::UTF8));
}

// ---- The corpus --------------------------------------------------------------------------------------

TEST(QuickReadTest, CorpusFilesReadWithoutHarm) {
    const auto files = vmtest::CorpusFiles();
    if (files.empty()) GTEST_SKIP() << "no sample corpus";
    int records = 0;
    for (const auto &file : files) {
        SCOPED_TRACE(file.string());
        EasyTagHandle handle(file.string());
        auto record = handle.audioMetadata();
        // The handle's answer and the presence of a record must agree, also for files that cannot
        // be read.
        EXPECT_EQ(handle.isSupportedFile(), record != nullptr);
        if (!record) continue;
        ++records;
        ASSERT_TRUE(record->artworks());
        for (const auto &p : *record->artworks())
            EXPECT_TRUE(std::filesystem::is_regular_file(p));
    }
    // Files without a record are skipped above, so without this check a reader that refused
    // everything would pass.
    EXPECT_GT(records, 0);
}

// ---- The example host ----------------------------------------------------------------------------------

TEST(InfoToolTest, BasicRecordsAsJSON) {
    const std::string tool = vmtest::InfoToolPath();
    auto ok = vmtest::RunCommand({tool, "--basic", FixturePath("sample.mp3").string()});
    ASSERT_EQ(ok.exitStatus, 0) << ok.err;
    // The tool prints one array with an entry per file argument, in the order given, even for a
    // single file.
    const json out = json::parse(ok.out);
    ASSERT_TRUE(out.is_array());
    ASSERT_EQ(out.size(), 1u);
    const json &entry = out[0];
    EXPECT_EQ(entry["path"], FixturePath("sample.mp3").string());
    EXPECT_EQ(entry["title"], "Vellumark Sample Ünïcødé 日本");
    EXPECT_EQ(entry["artist"], "Artist Ärtist");
    EXPECT_EQ(entry["album"], "Album Ålbum");
    EXPECT_EQ(entry["genre"], "Rock");
    EXPECT_EQ(entry["comment"], "Comment çà va");
    EXPECT_EQ(entry["year"], 2021);
    EXPECT_EQ(entry["trackNumber"], 3);
    EXPECT_EQ(entry["trackCount"], 12);
    EXPECT_EQ(entry["sampleRate"], 44100);
    EXPECT_EQ(entry["channels"], 1);
    EXPECT_EQ(entry["fileType"], 1);
    EXPECT_EQ(entry["mediaType"], 1);
    EXPECT_EQ(entry["artworkChange"], false);
    // Only the type is checked for these two, so their values are left open.
    for (const char *key : {"duration", "bitrate"})
        EXPECT_TRUE(entry[key].is_number_integer()) << key;
    ASSERT_EQ(entry["artworks"].size(), 2u);
    std::vector<std::string> paths = entry["artworks"];
    // The exported files are opened after the tool has ended, so it must leave them in place.
    vmtest::ExpectJPEGFiles(paths, {{64, 48}, {32, 32}});

    auto mixed = vmtest::RunCommand(
        {tool, "--basic", FixturePath("sample.flac").string(), FixturePath("empty.mp3").string()});
    // One unreadable file sets the status to 1 for the whole run, yet the good file's record is
    // still printed.
    EXPECT_EQ(mixed.exitStatus, 1);
    const json both = json::parse(mixed.out);
    ASSERT_EQ(both.size(), 2u);
    EXPECT_EQ(both[0]["trackNumber"], 3);
    EXPECT_FALSE(both[0].contains("error"));
    EXPECT_EQ(both[1]["path"], FixturePath("empty.mp3").string());
    // A failed entry keeps its path and carries an error object in place of the tag fields, so a
    // reader can tell the two kinds apart by that key.
    EXPECT_TRUE(both[1]["error"].is_object());
    EXPECT_FALSE(both[1].contains("title"));

    // Wrong usage gives 2, distinct from the 1 for unreadable files: no arguments, a mode without
    // files, an unknown option, and a file without a mode.
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{tool}, {tool, "--basic"}, {tool, "--bogus", "x"}, {tool, "x.mp3"}}) {
        EXPECT_EQ(vmtest::RunCommand(args).exitStatus, 2);
    }
    auto version = vmtest::RunCommand({tool, "--version"});
    EXPECT_EQ(version.exitStatus, 0);
    EXPECT_EQ(version.out.rfind("Vellumark ", 0), 0u);
}

} // namespace
