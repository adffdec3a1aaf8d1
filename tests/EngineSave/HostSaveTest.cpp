// The example host's engine save: vellumark-info --engine --set ... FILE.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "EngineSaveSupport.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Text that is not JSON parses to a discarded value, which is no array and so takes the failure
// branch with the host's output in the message. ADD_FAILURE does not stop the test, so the caller
// goes on with an empty object.
json OnlyEntry(const vmtest::CommandResult &result) {
    const json out = json::parse(result.out, nullptr, false);
    if (!out.is_array() || out.size() != 1) {
        ADD_FAILURE() << "not one JSON entry: " << result.out << result.err;
        return json::object();
    }
    return out[0];
}

TEST(HostEngineSave, SetsAndRemovesKeysOfEveryKindAndPrintsAFreshRead) {
    vmtest::TempDir dir;
    const fs::path file = dir.copy(vmtest::FixturePath("sample.flac"));
    // One --set takes several pairs and a later --set adds more. --remove takes a list as well, so
    // the file has to be the last argument.
    auto result = es::RunInfo({"--engine", "--set", "Title=Host Tïtle", "Album Title=Host Album", "--set",
                               "Track Number=7", "--set", "Replay Gain Track Gain=-3.25", "--set",
                               "Compilation=true", "--set", "Additional Metadata={\"HOSTFIELD\":\"v\"}",
                               "--set", "Grouping=a=b", "--remove", "Comment", "Composer", file.string()});
    ASSERT_EQ(result.exitStatus, 0) << result.err;
    const json entry = OnlyEntry(result);
    EXPECT_EQ(entry["path"], file.string());
    EXPECT_EQ(entry["saved"], true);
    EXPECT_FALSE(entry.contains("error"));
    EXPECT_EQ(entry["Title"], "Host Tïtle");
    EXPECT_EQ(entry["Album Title"], "Host Album");
    // Numbers are printed as an object with a "value" member, while texts and booleans stand bare.
    EXPECT_EQ(entry["Track Number"]["value"], 7);
    EXPECT_EQ(entry["Replay Gain Track Gain"]["value"], -3.25);
    EXPECT_EQ(entry["Compilation"], true);
    EXPECT_EQ(entry["Additional Metadata"]["HOSTFIELD"], "v");
    EXPECT_FALSE(entry.contains("Comment"));
    EXPECT_FALSE(entry.contains("Composer"));
    EXPECT_EQ(entry["Grouping"], "a=b");         // the value is all after the first "="
    EXPECT_EQ(entry["Artist"], "Artist Ärtist"); // untouched
    // No picture option was given, so the pictures stay as they were.
    EXPECT_EQ(entry["pictures"].size(), 2u);

    // What the host printed is what the file holds.
    auto metadata = es::Open(file);
    // A new engine object reads the file itself, so a host that merely echoed its arguments would
    // fail here. The assertion stops the test before a null object is used.
    ASSERT_TRUE(metadata);
    EXPECT_TRUE(CFEqual(metadata->GetTitle(), es::Str("Host Tïtle")));
    EXPECT_EQ(metadata->GetComment(), nullptr);
    // One file gives one set even when the script fails, so the first element exists.
    const auto values = es::MutagenValues({file})[0];
    EXPECT_TRUE(values.count("vorbis:title=Host Tïtle"));
    EXPECT_TRUE(values.count("vorbis:tracknumber=7"));
}

// Spellings the host must accept: "-0" is 0, "+3" is 3, "1e-1" is 0.1, and a boolean may be
// written as a digit. Each case starts from its own copy of the fixture, so no value is left over
// from the case before.
TEST(HostEngineSave, NumberAndBooleanTexts) {
    struct Case {
        const char *set;
        const char *key;
        json expected;
    };
    const Case cases[] = {
        {"Compilation=1", "Compilation", true},
        {"Compilation=false", "Compilation", false},
        {"BPM=-0", "BPM", 0},
        {"Disc Number=+3", "Disc Number", 3},
        {"Replay Gain Album Peak=1e-1", "Replay Gain Album Peak", 0.1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.set);
        vmtest::TempDir dir;
        const fs::path file = dir.copy(vmtest::FixturePath("sample.flac"));
        auto result = es::RunInfo({"--engine", "--set", c.set, file.string()});
        ASSERT_EQ(result.exitStatus, 0) << result.err;
        // The entry is not const, so a key that is absent reads as null and fails the comparison
        // below.
        const json got = OnlyEntry(result)[c.key];
        // Unwraps numbers and leaves booleans as they are, so one comparison serves both shapes.
        EXPECT_EQ(got.is_object() ? got["value"] : got, c.expected);
    }
}

// The first test finds two pictures in this same fixture, so the count of two proves no
// replacement by itself; the types, sizes and bytes do. The new pictures come back in the order of
// the arguments.
TEST(HostEngineSave, ReplacesOrRemovesThePictures) {
    vmtest::TempDir dir;
    const fs::path file = dir.copy(vmtest::FixturePath("sample.flac"));
    const auto png = vmtest::ReadFileBytes(vmtest::FixturePath("cover.png"));
    const auto jpeg = vmtest::ReadFileBytes(vmtest::FixturePath("cover.jpg"));
    auto result = es::RunInfo({"--engine", "--picture", vmtest::FixturePath("cover.png").string(),
                               "--picture", vmtest::FixturePath("cover.jpg").string(), file.string()});
    ASSERT_EQ(result.exitStatus, 0) << result.err;
    json pictures = OnlyEntry(result)["pictures"];
    ASSERT_EQ(pictures.size(), 2u);
    EXPECT_EQ(pictures[0]["type"], 3); // the first is the front cover
    EXPECT_EQ(pictures[0]["bytes"], png.size());
    EXPECT_EQ(pictures[0]["imageType"], "public.png");
    EXPECT_EQ(pictures[1]["type"], 0);
    EXPECT_EQ(pictures[1]["bytes"], jpeg.size());
    {
        // The inner block drops the engine object before the host writes the same file again.
        auto metadata = es::Open(file);
        ASSERT_TRUE(metadata);
        const auto list = metadata->GetAttachedPictures();
        ASSERT_EQ(list.size(), 2u);
        // The pointer belongs to the picture's data, so the bytes are compared while the object
        // and its list are alive.
        const UInt8 *bytes = CFDataGetBytePtr(list[0]->GetData());
        EXPECT_EQ(std::vector<unsigned char>(bytes, bytes + CFDataGetLength(list[0]->GetData())), png);
    }
    // This still looks at the output of the first run, as result is replaced just below.
    EXPECT_EQ(OnlyEntry(result)["Title"], "Vellumark Sample Ünïcødé 日本"); // values untouched

    result = es::RunInfo({"--engine", "--no-pictures", file.string()});
    ASSERT_EQ(result.exitStatus, 0) << result.err;
    // A file without pictures prints an empty array and does not leave the key out; mutagen must
    // agree.
    EXPECT_EQ(OnlyEntry(result)["pictures"], json::array());
    const std::string dump = vmtest::TagDump(file);
    EXPECT_EQ(json::parse(dump)["pictures"], json::array()) << dump;
}

TEST(HostEngineSave, WithoutChangesSavesWithNoChange) {
    vmtest::TempDir dir;
    const fs::path file = dir.copy(vmtest::FixturePath("sample.flac"));
    const std::string before = vmtest::TagDump(file);
    // A plain read before the save is the reference for what the save prints afterwards.
    const json read = OnlyEntry(es::RunInfo({"--engine", file.string()}));
    // A --set with no pair after it is accepted: the last argument is taken as the file and not as
    // a malformed pair.
    auto result = es::RunInfo({"--engine", "--set", file.string()});
    ASSERT_EQ(result.exitStatus, 0) << result.err;
    json entry = OnlyEntry(result);
    EXPECT_EQ(entry["saved"], true);
    // The read has no "saved" member, so it is taken out before the two entries are compared.
    entry.erase("saved");
    EXPECT_EQ(entry, read);
    EXPECT_EQ(vmtest::TagDump(file), before);
}

TEST(HostEngineSave, ARefusedSaveExitsOneWithTheErrorAndLeavesTheFile) {
    struct Case {
        const char *fixture;
        bool errorObject; // whether the engine gives an error object
    };
    const Case cases[] = {
        {"mp4/fragmented.m4a", true}, // a layout the writer refuses
        {"sample.mod", false},        // a format the engine does not write
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.fixture);
        vmtest::TempDir dir;
        const fs::path file = dir.copy(vmtest::FixturePath(c.fixture));
        const auto before = vmtest::ReadFileBytes(file);
        // Exit status 1 means the arguments were understood and the save failed; the usage errors
        // in the next test exit with 2.
        auto result = es::RunInfo({"--engine", "--set", "Title=Refused", file.string()});
        EXPECT_EQ(result.exitStatus, 1);
        const json entry = OnlyEntry(result);
        EXPECT_EQ(entry["saved"], false);
        ASSERT_TRUE(entry.contains("error"));
        ASSERT_TRUE(entry["error"]["message"].is_string());
        // Without an error object from the engine the host must still give a message, but no
        // domain or reason is asked of it.
        if (c.errorObject) {
            EXPECT_EQ(entry["error"]["domain"], "Corvelle.ErrorDomain.AudioMetadata");
            EXPECT_TRUE(entry["error"]["reason"].is_string());
        }
        EXPECT_NE(entry.value("Title", ""), "Refused"); // the fresh read
        EXPECT_EQ(vmtest::ReadFileBytes(file), before);
        // The same message also goes to standard error behind the file's path, so it can be seen
        // without parsing the JSON.
        EXPECT_NE(result.err.find(file.string() + ": " + entry["error"]["message"].get<std::string>()),
                  std::string::npos)
            << result.err;
    }

    vmtest::TempDir dir;
    const auto missing = (dir.path() / "missing.flac").string();
    // A file that does not exist still gets its JSON entry with an error, and the attempt must not
    // create it.
    auto result = es::RunInfo({"--engine", "--set", "Title=x", missing});
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_EQ(OnlyEntry(result)["error"]["code"], 2);
    EXPECT_NE(result.err.find(missing + ": "), std::string::npos) << result.err;
    EXPECT_FALSE(fs::exists(missing));
}

TEST(HostEngineSave, UsageErrorsLeaveTheFile) {
    vmtest::TempDir dir;
    const fs::path file = dir.copy(vmtest::FixturePath("sample.flac"));
    const std::string path = file.string();
    const std::string cover = vmtest::FixturePath("cover.jpg").string();
    const auto before = vmtest::ReadFileBytes(file);
    // Some of these values look like numbers: 99999999999 is whole but beyond a 32-bit integer (at
    // most 2147483647), and "nan" is a text that C's own number parsing accepts. The last rows get
    // the files or the options wrong: no file, two files, a file ahead of the options, an unknown
    // option.
    const std::vector<std::vector<std::string>> cases = {
        {"--engine", "--set", "Colour=red", path},       // unknown key
        {"--engine", "--remove", "Colour", path},        // unknown key
        {"--engine", "--set", "title=lower case", path}, // key texts are exact
        {"--engine", "--set", "Duration=3", path},       // read only
        {"--engine", "--remove", "Format Name", path},   // read only
        {"--engine", "--set", "Title", path},            // no value
        {"--engine", "--set", "Track Number=two", path}, // not a number
        {"--engine", "--set", "Track Number=3.5", path}, // not a whole number
        {"--engine", "--set", "Track Number=99999999999", path},
        {"--engine", "--set", "Replay Gain Track Gain=loud", path},
        {"--engine", "--set", "Replay Gain Track Gain=nan", path},
        {"--engine", "--set", "Compilation=yes", path},
        {"--engine", "--set", "Actors=Just One", path}, // people lists are JSON arrays
        {"--engine", "--set", "Actors=[1,2]", path},
        {"--engine", "--set", "Additional Metadata=[\"x\"]", path},
        {"--engine", "--set", "Additional Metadata={\"A\":1}", path},
        {"--engine", "--set", "Title=a", "--remove", "Title", path}, // one key twice
        {"--engine", "--set", "Title=a", "Title=b", path},
        {"--engine", "--picture", cover, "--no-pictures", path},
        {"--engine", "--picture", (dir.path() / "missing.jpg").string(), path},
        {"--engine", "--set", "Title=a"}, // no file
        {"--engine", "--set"},
        {"--engine", "--set", "Title=a", path, path},
        {"--engine", path, "--set", "Title=a", path},
        {"--engine", "--no-pictures", path, path},
        {"--engine", "--set", "Title=a", "--bogus", path},
    };
    for (const auto &args : cases) {
        SCOPED_TRACE(::testing::PrintToString(args));
        auto result = es::RunInfo(args);
        EXPECT_EQ(result.exitStatus, 2) << result.out;
        EXPECT_NE(result.err, "");
        // A usage error prints no JSON at all, not even an entry with an error.
        EXPECT_EQ(result.out, "");
    }
    // All cases share one copy because none may write to it, so one comparison at the end covers
    // them all. If it fails, run the cases one by one to find the one that wrote.
    EXPECT_EQ(vmtest::ReadFileBytes(file), before);
}

} // namespace
