// The entry class: which handle a read makes and keeps, forwarding of saves
// and checks, and the picture scan.

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include <nlohmann/json.hpp>

#include "../FullPath/FullPathTestSupport.h"
#include "Common/TLPublicFun.h"
#include "EasyTagHandle.h"
#include "Vellumark.h"

using vmtest::FakeSpotlight;
using vmtest::FixturePath;
using vmtest::TempDir;

namespace {

// The constructor does no more than store the path. The file named here does not exist, yet
// nothing fails until a read, a save or a check touches it.
TEST(VellumHandleTest, ANewObjectKeepsItsPathAndReadsNothing) {
    VellumHandle handle(std::string("/no/such/file.mp3"));
    EXPECT_EQ(handle.mediaPath(), "/no/such/file.mp3");
    EXPECT_FALSE(handle.useMdls());
    handle.setUseMdls(true);
    EXPECT_TRUE(handle.useMdls());
    // Turning the switch on is recorded but makes no handle; handles come into being with the
    // first read or save.
    EXPECT_FALSE(handle.easyHandle());
    EXPECT_FALSE(handle.fullHandle());
    auto made = VellumHandle::initWithPath(std::string("x.mp3"));
    ASSERT_TRUE(made);
    EXPECT_EQ(made->mediaPath(), "x.mp3");
}

TEST(VellumHandleTest, FilesThatFailTheCheckGiveNoRecordAndNoHandle) {
    TempDir dir;
    const auto empty = dir.copy(FixturePath("empty.mp3"));
    struct Case {
        const char *label;
        // An empty optional stands for an object made without a path, which must fail in the same
        // quiet way as a bad path.
        std::optional<std::string> path;
    } cases[] = {
        {"empty file", empty.string()},
        {"missing file", (dir.path() / "missing.mp3").string()},
        {"no path", std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        VellumHandle handle(c.path);
        EXPECT_FALSE(handle.checkMediaFile());
        // Both reads run the check first, so a rejected file yields a null record and leaves
        // neither handle behind for later calls to find.
        EXPECT_FALSE(handle.basicMetaData());
        EXPECT_FALSE(handle.rireVoraDove());
        EXPECT_FALSE(handle.easyHandle());
        EXPECT_FALSE(handle.fullHandle());
        EXPECT_FALSE(handle.hasExistArtwork());
        EXPECT_FALSE(handle.isSupportedFile());
    }
    // The counter-case: a check that returned false for everything would pass the loop above.
    EXPECT_TRUE(VellumHandle(FixturePath("sample.mp3").string()).checkMediaFile());
}

// The first read decides the kind of record for the life of the object. Here the basic read makes
// the easy handle, and the later full read hands back that handle's record instead of making a
// full one.
TEST(VellumHandleTest, BasicThenFullGivesTheBasicRecordTwice) {
    VellumHandle handle(FixturePath("sample.mp3").string());
    auto basic = handle.basicMetaData();
    ASSERT_TRUE(basic);
    // A basic record is not an ID3Metadata, so this cast gives null; the tests below use the same
    // cast to tell the two kinds apart.
    EXPECT_FALSE(std::dynamic_pointer_cast<ID3Metadata>(basic));
    // These are shared pointers, so equality means the same object, not merely equal values.
    EXPECT_EQ(handle.rireVoraDove(), basic);
    EXPECT_EQ(handle.basicMetaData(), basic);
    EXPECT_TRUE(handle.easyHandle());
    EXPECT_FALSE(handle.fullHandle());
    EXPECT_TRUE(handle.isSupportedFile());
}

// The mirror case: once the full handle exists, a basic read returns its richer record and no easy
// handle is made.
TEST(VellumHandleTest, FullThenBasicGivesTheFullRecordTwice) {
    VellumHandle handle(FixturePath("sample.flac").string());
    auto full = handle.rireVoraDove();
    ASSERT_TRUE(std::dynamic_pointer_cast<ID3Metadata>(full));
    EXPECT_EQ(handle.basicMetaData(), full);
    EXPECT_EQ(handle.rireVoraDove(), full);
    EXPECT_FALSE(handle.easyHandle());
    EXPECT_TRUE(handle.fullHandle());
    EXPECT_TRUE(handle.isSupportedFile());
    auto record = std::dynamic_pointer_cast<ID3Metadata>(full);
    EXPECT_EQ(record->albumArtist(), "Album Artist");
}

// The switch is passed on at the moment the full read makes its handle. A handle made another way,
// or made before the switch changes, keeps the setting it has.
TEST(VellumHandleTest, TheSpotlightSwitchReachesOnlyAFullHandleMadeByTheFullRead) {
    // Lives across both blocks, so its run counter adds up over them: one run in the first and
    // none in the second leaves it at 1.
    FakeSpotlight spotlight(vmtest::PlistWith("<key>kMDItemAlbum</key><string>Spot</string>"));
    {
        VellumHandle handle(FixturePath("sample.mod").string()); // no album in the file
        handle.setUseMdls(true);
        auto record = handle.rireVoraDove();
        ASSERT_TRUE(record);
        EXPECT_TRUE(handle.fullHandle()->useMdls());
        EXPECT_EQ(record->album(), "Spot");
        EXPECT_EQ(spotlight.runs(), 1);
        handle.setUseMdls(false); // too late for the handle made
        EXPECT_TRUE(handle.fullHandle()->useMdls());
    }
    {
        // saveLyrics makes the full handle without the switch.
        TempDir dir;
        // A copy, because saving lyrics rewrites the file.
        VellumHandle handle(dir.copy(FixturePath("sample-id3v1.mp3")).string()); // no lyrics yet
        handle.setUseMdls(true);
        EXPECT_TRUE(handle.saveLyrics(std::string("New words")));
        ASSERT_TRUE(handle.fullHandle());
        EXPECT_FALSE(handle.fullHandle()->useMdls());
        // The full handle left by saveLyrics answers this basic read, which is why the record is
        // an ID3Metadata and no easy handle appears.
        auto record = handle.basicMetaData();
        ASSERT_TRUE(std::dynamic_pointer_cast<ID3Metadata>(record));
        EXPECT_FALSE(handle.easyHandle());
        EXPECT_EQ(spotlight.runs(), 1); // the engine read the file: no Spotlight run
        EXPECT_EQ(std::dynamic_pointer_cast<ID3Metadata>(record)->lyrics(), "New words");
    }
}

TEST(VellumHandleTest, SavesGoToTheHandleThatExists) {
    // Taken beforehand so that the comparison does not depend on what earlier tests left there.
    // Without a preceding read there is no handle, and saveID3 returns false without touching this
    // value.
    const int before = TLPublicFun::getErrno();
    EXPECT_FALSE(VellumHandle(FixturePath("sample.mp3").string()).saveID3());
    EXPECT_EQ(TLPublicFun::getErrno(), before);

    // Shared by the blocks below, since the second one reopens the full.flac that the first one
    // saved.
    TempDir dir;
    {
        VellumHandle handle(dir.copy(FixturePath("sample.flac"), "full.flac").string());
        auto record = std::dynamic_pointer_cast<ID3Metadata>(handle.rireVoraDove());
        ASSERT_TRUE(record);
        record->setTitle(std::string("Full Save"));
        record->setAlbumArtist(std::string("Full Album Artist"));
        EXPECT_TRUE(handle.saveID3());
    }
    {
        // A new object has no handle yet and must read from disk, which proves that the values
        // reached the file and not just the record in memory.
        VellumHandle handle((dir.path() / "full.flac").string());
        auto record = std::dynamic_pointer_cast<ID3Metadata>(handle.rireVoraDove());
        ASSERT_TRUE(record);
        EXPECT_EQ(record->title(), "Full Save");
        EXPECT_EQ(record->albumArtist(), "Full Album Artist");
    }
    {
        // The same through the easy handle: the record is edited in place and saveID3 writes it.
        VellumHandle handle(dir.copy(FixturePath("sample.flac"), "quick.flac").string());
        auto record = handle.basicMetaData();
        ASSERT_TRUE(record);
        record->setTitle(std::string("Quick Save"));
        EXPECT_TRUE(handle.saveID3());
    }
    EXPECT_EQ(VellumHandle((dir.path() / "quick.flac").string()).rireVoraDove()->title(), "Quick Save");
}

// The save fails but still leaves a full handle behind, so having a handle does not mean that the
// file is supported.
TEST(VellumHandleTest, LyricsOfAFileNoFormatClassReadsAreNotSaved) {
    TempDir dir;
    VellumHandle handle(dir.copy(FixturePath("sample.wma")).string());
    EXPECT_FALSE(handle.saveLyrics(std::string("words")));
    EXPECT_TRUE(handle.fullHandle());
    EXPECT_FALSE(handle.isSupportedFile());
}

// ---- Picture scan -----------------------------------------------------------------------

std::string MakeFile(const TempDir &dir, const std::string &name, const std::string &head,
                     const std::vector<std::pair<uint64_t, std::string>> &at, uint64_t size) {
    // Builds a file in three steps: write the head, set the size, then patch texts in at their
    // offsets. Bytes not written are zero, so no stray marker can appear.
    const auto path = dir.path() / name;
    {
        // The block closes this stream, and so flushes the head, before the size is changed.
        std::ofstream out(path, std::ios::binary);
        out << head;
    }
    std::filesystem::resize_file(path, size);
    // Opened for reading as well as writing because opening for output alone would cut the file
    // back to nothing.
    std::fstream out(path, std::ios::binary | std::ios::in | std::ios::out);
    for (const auto &[offset, text] : at) {
        out.seekp(std::streamoff(offset));
        out << text;
    }
    return path.string();
}

// sample.flac holds pictures, as the full read at the end shows, but the scan goes by the markers
// of ID3 and MP4 files and reports none.
TEST(VellumHandleTest, PictureScanOfTheFixtures) {
    struct Case {
        const char *name;
        bool expected;
    } cases[] = {
        {"sample.mp3", true},           {"sample-id3v23.mp3", true}, {"sample.m4a", true},
        {"sample-movielast.m4a", true}, {"sample.mov", true},        {"sample.flac", false},
        {"sample-id3v1.mp3", false},    {"sample.ogg", false},       {"not-really.mp3", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(VellumHandle(FixturePath(c.name).string()).hasExistArtwork(), c.expected);
    }
}

// The header picks the marker: ID3 calls for APIC and ftyp for covr, so the wrong pairing counts
// as no picture.
TEST(VellumHandleTest, PictureScanOfMadeFiles) {
    TempDir dir;
    // With a border B, a four-byte marker at B - 2 has two bytes on either side, one at B - 4 ends
    // on byte B - 1, and one at 2B + 5 in a file of 2B + 9 bytes fills its last four.
    const uint64_t border = VellumHandle::kScanChunkSize;
    struct Case {
        const char *label;
        // The ftyp heads begin with zero bytes and so need their length given, 4 + 8 = 12. Their
        // literal is split because the f would otherwise be read as part of the hex escape.
        std::string head;
        std::vector<std::pair<uint64_t, std::string>> at;
        uint64_t size;
        bool expected;
    } cases[] = {
        {"ID3 without APIC", "ID3\x04", {}, 4096, false},
        {"ID3 after byte 0", "xxID3", {{100, "APIC"}}, 4096, true},
        {"ftyp with covr",
         std::string("\0\0\0\x20"
                     "ftypM4A ",
                     12),
         {{300, "covr"}},
         4096,
         true},
        {"ftyp without covr",
         std::string("\0\0\0\x20"
                     "ftypM4A ",
                     12),
         {{300, "APIC"}},
         4096,
         false},
        {"marker only in the second chunk", "ID3", {{border + 10, "APIC"}}, border + 100, true},
        // Chunks overlap, so a marker across their border counts.
        {"marker across the chunk border", "ID3", {{border - 2, "APIC"}}, border + 100, true},
        {"marker ending at the border", "ID3", {{border - 4, "APIC"}}, border + 100, true},
        {"marker at the very end", "ID3", {{2 * border + 5, "APIC"}}, 2 * border + 9, true},
        {"short file", "ID3", {}, 3, false},
        {"neither header", "RIFF", {{20, "APIC"}}, 4096, false},
    };
    int i = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        const std::string path = MakeFile(dir, "f" + std::to_string(i++), c.head, c.at, c.size);
        EXPECT_EQ(VellumHandle(path).hasExistArtwork(), c.expected);
    }
}

TEST(VellumHandleTest, PictureScanReachesTheEndOfAFileLargerThan4GiB) {
    TempDir dir;
    // The marker starts at 4294968286, which would wrap to 990 in 32 bits, so a scan with narrow
    // offsets would miss it.
    const uint64_t size = (uint64_t(1) << 32) + 1000;
    std::string path;
    // Covers the making of the file alone: resize_file throws when the size is refused, while a
    // failure of the scan itself must not turn into a skip.
    try {
        path = MakeFile(dir, "big.mp3", "ID3", {{size - 10, "APIC"}}, size);
    } catch (const std::exception &e) {
        GTEST_SKIP() << "cannot make a sparse file here: " << e.what();
    }
    EXPECT_TRUE(VellumHandle(path).hasExistArtwork());
}

TEST(VellumHandleTest, PictureScanOfAFileThatCannotBeOpened) {
    // Capture has to start before the call, because the scan prints its failure message itself.
    testing::internal::CaptureStdout();
    EXPECT_FALSE(VellumHandle(std::string("/no/such/file.mp3")).hasExistArtwork());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "hasArtwork file failed!\n");
}

} // namespace

namespace {

TEST(VellumHandleTest, ExampleHostPrintsTheFullRecord) {
    TempDir dir;
    const std::string flac = FixturePath("sample.flac").string(),
                      missing = (dir.path() / "missing.mp3").string();
    auto result = vmtest::RunCommand({vmtest::InfoToolPath(), "--full", flac, missing});
    // One failed input makes the status 1, yet the good file is still printed and the entries keep
    // the order of the arguments.
    EXPECT_EQ(result.exitStatus, 1);
    const auto out = nlohmann::json::parse(result.out);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0]["path"], flac);
    EXPECT_EQ(out[0]["title"], "Vellumark Sample Ünïcødé 日本");
    EXPECT_EQ(out[0]["albumArtist"], "Album Artist");
    EXPECT_EQ(out[0]["diskCount"], 2);
    EXPECT_EQ(out[0]["releasedDateStr"], "2021");
    // A date that holds just a year becomes midnight UTC on its first of January.
    EXPECT_EQ(out[0]["releasedDate"], "2021-01-01T00:00:00Z");
    ASSERT_EQ(out[0]["artworks"].size(), 2u);
    // The full mode leaves its pictures on disk after it exits and prints their paths, so the
    // caller has to delete them.
    for (const auto &picture : out[0]["artworks"])
        std::filesystem::remove(picture.get<std::string>());
    EXPECT_EQ(out[1]["path"], missing);
    EXPECT_TRUE(out[1].contains("error"));

    auto ok = vmtest::RunCommand({vmtest::InfoToolPath(), "--full", flac});
    EXPECT_EQ(ok.exitStatus, 0);
    const auto okOut = nlohmann::json::parse(ok.out);
    for (const auto &picture : okOut[0]["artworks"])
        std::filesystem::remove(picture.get<std::string>());
}

} // namespace
