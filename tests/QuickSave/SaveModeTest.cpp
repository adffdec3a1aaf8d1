// The example host's save mode: vellumark-info --basic --set ... FILE.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "QuickSaveSupport.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// The arguments are taken by value, so putting the tool's path in front leaves the caller's list
// as it was. UsageErrors depends on that: it passes const lists and prints the same ones in its
// trace.
vmtest::CommandResult RunInfo(std::vector<std::string> args) {
    args.insert(args.begin(), vmtest::InfoToolPath());
    return vmtest::RunCommand(args);
}

TEST(QuickSaveMode, SavesTheNamedFieldsAndPrintsTheRecordReadBack) {
    struct Case {
        const char *fixture;
        std::vector<std::string> pictures;
        size_t picturesAfter;
        bool oneSet; // all fields after one --set, else --set before each
    };
    // Each fixture runs with both ways of writing the options. The picture counts show replacement
    // and not addition: sample.mp3 starts with two pictures, and the third case, given only
    // cover.jpg, must end with one.
    const Case cases[] = {
        {"sample.mp3", {"cover.png", "cover.jpg"}, 2, false},
        {"sample.m4a", {"cover.jpg"}, 1, false},
        {"sample.mp3", {"cover.jpg"}, 1, true},
        {"sample.m4a", {"cover.png", "cover.jpg"}, 2, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.fixture);
        vmtest::TempDir dir;
        const fs::path path = dir.copy(vmtest::FixturePath(c.fixture));
        const std::vector<std::string> fields = {
            "title=Host title", "artist=Host ärtist", "year=2001",           "track=4",
            "genre=Blues",      "album=Host album",   "comment=Host comment"};
        std::vector<std::string> args = {"--basic"};
        // With oneSet the command line is --basic --set title=... artist=... --artwork cover.png
        // cover.jpg FILE. The file then follows straight after the pictures, so the tool has to
        // take the last word as the file and not as one more picture.
        if (c.oneSet) args.push_back("--set");
        for (const std::string &field : fields) {
            if (!c.oneSet) args.push_back("--set");
            args.push_back(field);
        }
        if (c.oneSet) args.push_back("--artwork"); // one --artwork before every path
        for (const std::string &picture : c.pictures) {
            if (!c.oneSet) args.push_back("--artwork");
            args.push_back(vmtest::FixturePath(picture).string());
        }
        args.push_back(path.string());
        auto result = RunInfo(args);
        // An ASSERT ends the whole test here, not just this case. It comes before the parse
        // because json::parse throws on text that is not JSON, which would hide the tool's own
        // output.
        ASSERT_EQ(result.exitStatus, 0) << result.out << result.err;
        const json out = json::parse(result.out);
        ASSERT_TRUE(out.is_array());
        ASSERT_EQ(out.size(), 1u);
        const json &entry = out[0];
        EXPECT_EQ(entry["path"], path.string());
        EXPECT_EQ(entry["title"], "Host title");
        EXPECT_EQ(entry["artist"], "Host ärtist");
        EXPECT_EQ(entry["album"], "Host album");
        EXPECT_EQ(entry["genre"], "Blues");
        EXPECT_EQ(entry["year"], 2001);
        EXPECT_EQ(entry["trackNumber"], 4);
        EXPECT_EQ(entry["artworks"].size(), c.picturesAfter);
        EXPECT_EQ(entry["artworkChange"], false); // a fresh read
        // What the host printed is what the file holds.
        auto record = qs::ReadBack(path);
        // The printed JSON is not enough, since it could come from values still in memory. The
        // file is therefore read again in this process, and its pictures are counted by a second
        // reader.
        ASSERT_TRUE(record);
        EXPECT_EQ(record->title(), "Host title");
        EXPECT_EQ(qs::Mutagen(path).pictures.size(), c.picturesAfter);
    }
}

TEST(QuickSaveMode, WithoutPictureOptionsThePicturesStay) {
    vmtest::TempDir dir;
    const fs::path path = dir.copy(vmtest::FixturePath("sample.mp3"));
    // Only the title is named. The artist must still be the fixture's own value, and both pictures
    // must survive, because no picture option was given.
    auto result = RunInfo({"--basic", "--set", "title=Only the title", path.string()});
    ASSERT_EQ(result.exitStatus, 0) << result.err;
    const json out = json::parse(result.out);
    EXPECT_EQ(out[0]["title"], "Only the title");
    EXPECT_EQ(out[0]["artist"], "Artist Ärtist");
    EXPECT_EQ(qs::Mutagen(path).pictures.size(), 2u);
}

TEST(QuickSaveMode, AFailedSavePrintsTheErrorNumber) {
    vmtest::TempDir dir;
    const fs::path path = dir.copy(vmtest::FixturePath("sample.flac"));
    // The quick save has no picture writer for FLAC, so asking for artwork makes the save fail
    // although the file itself is good.
    auto result = RunInfo({"--basic", "--set", "title=T", "--artwork",
                           vmtest::FixturePath("cover.jpg").string(), path.string()});
    // Status 1 means the request was understood but the file could not be handled; the wrong
    // command lines in UsageErrors end with 2.
    EXPECT_EQ(result.exitStatus, 1);
    const json out = json::parse(result.out);
    ASSERT_EQ(out.size(), 1u);
    // The whole object is compared, so an added key fails the test, and so does leaving out one of
    // the null keys instead of printing it as null.
    EXPECT_EQ(out[0]["error"], json({{"message", "save failed"},
                                     {"errno", TLErrnoArtworkSaveFailed},
                                     {"domain", nullptr},
                                     {"code", nullptr},
                                     {"reason", nullptr},
                                     {"suggestion", nullptr}}));
    EXPECT_NE(result.err.find("Save artworks failed"), std::string::npos);
    EXPECT_NE(result.err.find(path.string() + ": save failed (error number -8: "), std::string::npos)
        << result.err;

    // A file without a record.
    const fs::path missing = dir.path() / "missing.mp3";
    // This failure comes earlier than the one above: there is no record to edit, so nothing gets
    // as far as a save. The path and the reason must still reach the error stream, and the JSON
    // still has an entry for the file.
    result = RunInfo({"--basic", "--set", "title=T", missing.string()});
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_EQ(json::parse(result.out)[0]["error"]["message"], "no basic record for this file");
    EXPECT_NE(result.err.find(missing.string() + ": no basic record for this file"), std::string::npos);
}

TEST(QuickSaveMode, UsageErrors) {
    vmtest::TempDir dir;
    const fs::path path = dir.copy(vmtest::FixturePath("sample.mp3"));
    const auto before = vmtest::ReadFileBytes(path);
    // The lists cover a field without "=", an unknown field, a year that is not a number, a track
    // number too large for a 32-bit int (the limit is 2147483647), opposite picture options
    // together, two files, no file, and an option the tool does not know.
    const std::vector<std::vector<std::string>> cases = {
        {"--basic", "--set", "nofield", path.string()},
        {"--basic", "--set", "colour=red", path.string()},
        {"--basic", "--set", "year=two", path.string()},
        {"--basic", "--set", "track=99999999999", path.string()},
        {"--basic", "--set", "title=a", "--no-artwork", "--artwork", "x.jpg", path.string()},
        {"--basic", "--set", "title=a", path.string(), path.string()},
        {"--basic", "--set", "title=a"},
        {"--basic", "--set"},
        {"--basic", "--set", "title=a", "--bogus", path.string()},
        {"--basic", "--set", "title=a", "artist=b"},
        {"--basic", "--artwork", path.string()},
        // The quick save keeps the pictures of most formats when given none.
        {"--basic", "--set", "title=a", "--no-artwork", path.string()},
        {"--basic", "--no-artwork", path.string()},
    };
    for (const auto &args : cases) {
        SCOPED_TRACE(::testing::PrintToString(args));
        auto result = RunInfo(args);
        EXPECT_EQ(result.exitStatus, 2);
        EXPECT_NE(result.err, "");
    }
    // One comparison after the loop covers all the cases, as they share one copy. A refused
    // command line must be turned down before anything is written.
    EXPECT_EQ(vmtest::ReadFileBytes(path), before);
}

} // namespace
