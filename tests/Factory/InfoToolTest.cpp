/*
 * Runs the info tool as a separate process and checks what a caller sees: exit status, JSON on
 * standard output and text on standard error. The status is 0 when the inputs were read, 1 when
 * one of them failed and 2 for wrong usage. The engine tests go through one helper that adds the
 * mode flag, while the later tests compare modes and check the help text.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "TestSupport.h"

using nlohmann::json;
using vmtest::FixturePath;
using vmtest::TempDir;

namespace {

// Puts the program and the mode before the files; an entry's place in the output array matches its
// file's place in this list.
vmtest::CommandResult Engine(const std::vector<std::string> &files) {
    std::vector<std::string> argv = {vmtest::InfoToolPath(), "--engine"};
    argv.insert(argv.end(), files.begin(), files.end());
    return vmtest::RunCommand(argv);
}

TEST(InfoToolEngine, PrintsValuesWithTheirTypesAndPictures) {
    auto result = Engine({FixturePath("sample.m4a").string()});
    ASSERT_EQ(result.exitStatus, 0) << result.err;
    const json out = json::parse(result.out);
    ASSERT_EQ(out.size(), 1u);
    const json &entry = out[0];
    EXPECT_EQ(entry["path"], FixturePath("sample.m4a").string());
    EXPECT_EQ(entry["Title"], "Vellumark Sample Ünïcødé 日本");
    // Numbers are wrapped with their stored type, so a 16-bit integer and a double can be told
    // apart; strings and booleans are printed bare.
    EXPECT_EQ(entry["Track Number"], json({{"type", "SInt16"}, {"value", 3}}));
    EXPECT_EQ(entry["Duration"]["type"], "double");
    EXPECT_EQ(entry["Compilation"], false);
    EXPECT_EQ(entry["Replay Gain Track Gain"]["value"], -6.5);
    ASSERT_EQ(entry["pictures"].size(), 2u);
    // The whole object is compared, so an added or lost key fails too. A picture without a
    // description keeps the key with null.
    EXPECT_EQ(entry["pictures"][0],
              json({{"type", 0}, {"description", nullptr}, {"bytes", 1129}, {"imageType", "public.jpeg"}}));
    EXPECT_EQ(entry["pictures"][1]["imageType"], "public.png");
    EXPECT_FALSE(entry.contains("error"));
}

TEST(InfoToolEngine, ArraysAndDictionariesInFull) {
    auto result = Engine({FixturePath("sample.flac").string(), FixturePath("mp4/items.m4a").string()});
    ASSERT_EQ(result.exitStatus, 0) << result.err;
    const json out = json::parse(result.out);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0]["pictures"][1]["description"], "Back");
    EXPECT_EQ(out[0]["pictures"][1]["type"], 4);
    bool sawArray = false;
    // contains comes first because reading an absent key of a const JSON object is not allowed.
    // One list among the five is enough to pass.
    for (const char *key : {"Actors", "Directors", "Producers", "Screenwriters", "Codirectors"})
        if (out[1].contains(key)) sawArray = sawArray || out[1][key].is_array();
    EXPECT_TRUE(sawArray) << out[1].dump();
}

// Reading the podcast address prints a line of its own. It has to go to standard error, since on
// standard output it would break the JSON.
TEST(InfoToolEngine, PodcastLinesStayOffTheJSON) {
    TempDir dir;
    const auto file = dir.copy(FixturePath("sample.m4a"));
    // The tags are added with mutagen to a copy, so the shared fixture stays as it is.
    auto tag = vmtest::RunPython("import sys\nfrom mutagen.mp4 import MP4\nf = MP4(sys.argv[1])\n"
                                 "f['pcst'] = True; f['purl'] = ['http://feed.example/']\nf.save()\n",
                                 {file.string()});
    ASSERT_EQ(tag.exitStatus, 0) << tag.err;
    auto result = Engine({file.string()});
    ASSERT_EQ(result.exitStatus, 0);
    const json out = json::parse(result.out);
    EXPECT_EQ(out[0]["Podcast URL"], "http://feed.example/");
    EXPECT_NE(result.err.find("search purl Succ!:http://feed.example/"), std::string::npos);
}

// A failing file does not stop the run: four inputs give four entries, and the later ones are
// still read after the missing one.
TEST(InfoToolEngine, FileWithoutResultCarriesTheError) {
    TempDir dir;
    const auto missing = (dir.path() / "missing.mp3").string();
    const auto text = dir.path() / "text.m4a";
    vmtest::WriteFileBytes(text, {'x', 'y'});
    auto result = Engine(
        {FixturePath("sample.mp3").string(), missing, text.string(), FixturePath("sample.wma").string()});
    EXPECT_EQ(result.exitStatus, 1);
    const json out = json::parse(result.out);
    ASSERT_EQ(out.size(), 4u);
    EXPECT_FALSE(out[0].contains("error"));
    // The error carries the engine's domain and code, while errno stays present as null.
    EXPECT_EQ(out[1]["error"],
              json({{"message", "The file “missing.mp3” does not exist."},
                    {"errno", nullptr},
                    {"domain", "Corvelle.ErrorDomain.AudioMetadata"},
                    {"code", 2},
                    {"reason", "File not found"},
                    {"suggestion", "The file may exist on removable media or may have been deleted."}}));
    // Code 0 is a file that exists but has the wrong content; code 2 above is one that is not
    // there.
    EXPECT_EQ(out[2]["error"]["code"], 0);
    EXPECT_EQ(out[2]["error"]["reason"], "Not an MPEG-4 file");
    ASSERT_TRUE(out[3].contains("error")); // no class claims "wma": no error object
    // The factory gives no error here, so the tool writes the error entry itself and leaves the
    // code null; readers must allow for that.
    EXPECT_EQ(out[3]["error"]["code"], nullptr);
}

// Status 2 keeps wrong usage apart from status 1, which means that a file could not be read.
TEST(InfoToolEngine, UsageErrors) {
    EXPECT_EQ(vmtest::RunCommand({vmtest::InfoToolPath(), "--engine"}).exitStatus, 2);
    EXPECT_EQ(vmtest::RunCommand({vmtest::InfoToolPath(), "--nonsense", "x"}).exitStatus, 2);
}

TEST(InfoTool, HelpGoesToStandardOutput) {
    for (const char *flag : {"--help", "-h"}) {
        auto help = vmtest::RunCommand({vmtest::InfoToolPath(), flag});
        EXPECT_EQ(help.exitStatus, 0) << flag;
        EXPECT_EQ(help.out.rfind("usage: vellumark-info", 0), 0u) << help.out;
        EXPECT_EQ(help.err, "");
    }
    // A usage error prints the same text on standard error instead.
    auto wrong = vmtest::RunCommand({vmtest::InfoToolPath(), "--nonsense"});
    EXPECT_EQ(wrong.exitStatus, 2);
    EXPECT_EQ(wrong.out, "");
    // Compared with the live help output, so a change to the usage text needs no change here, but
    // the two must stay identical.
    EXPECT_EQ(wrong.err, vmtest::RunCommand({vmtest::InfoToolPath(), "--help"}).out);
}

TEST(InfoTool, ReadErrorsHaveTheSameShapeInEveryMode) {
    TempDir dir;
    const auto missing = (dir.path() / "missing.mp3").string();
    for (const char *mode : {"--basic", "--engine", "--full"}) {
        SCOPED_TRACE(mode);
        auto result = vmtest::RunCommand({vmtest::InfoToolPath(), mode, missing});
        EXPECT_EQ(result.exitStatus, 1);
        // Copied out of the parsed result, which is a temporary and gone after this line.
        const json error = json::parse(result.out)[0]["error"];
        ASSERT_TRUE(error.is_object());
        std::vector<std::string> keys;
        for (const auto &item : error.items())
            keys.push_back(item.key());
        // The JSON library sorts object keys by name, so the list is alphabetical whatever order
        // the tool fills them in.
        EXPECT_EQ(keys,
                  (std::vector<std::string>{"code", "domain", "errno", "message", "reason", "suggestion"}));
        // The message must be a string in the three modes; the other fields may be null, so just
        // their presence is required.
        EXPECT_TRUE(error["message"].is_string());
    }
}

} // namespace
