// The example host's save forms: --full --set ... FILE and --basic --set FILE.

#include <gtest/gtest.h>

#include <optional>

#include <nlohmann/json.hpp>

#include "Common/TLPublicFun.h"
#include "HandleSaveSupport.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Takes the list by value and puts the tool's path in front, so a caller's own arguments stay as
// they were and can still be printed in a failure message. {"--full", "a.mp3"} runs as the tool's
// path, "--full", "a.mp3".
vmtest::CommandResult RunInfo(std::vector<std::string> args) {
    args.insert(args.begin(), vmtest::InfoToolPath());
    return vmtest::RunCommand(args);
}

TEST(HostFullSave, ChangesTheNamedFieldsAndPrintsAFreshFullRecord) {
    const std::string cover = vmtest::FixturePath("cover.png").string();
    // Three spellings of one edit: a --set before each assignment, one --set followed by several,
    // and the picture named first with a flag closing the assignments. All must give the same
    // record.
    const std::vector<std::vector<std::string>> forms = {
        {"--set", "title=Host title", "--set", "composer=Host composer", "--set", "diskNumber=5", "--artwork",
         cover},
        {"--set", "title=Host title", "composer=Host composer", "diskNumber=5", "--artwork", cover},
        {"--artwork", cover, "--set", "title=Host title", "composer=Host composer", "diskNumber=5", "--mdls"},
    };
    for (const auto &form : forms) {
        SCOPED_TRACE(::testing::PrintToString(form));
        // Each form gets a new copy, so values stored by an earlier form cannot satisfy the checks
        // of a later one.
        vmtest::TempDir dir;
        const fs::path path = dir.copy(vmtest::FixturePath("sample.mp3"));
        std::vector<std::string> args = {"--full"};
        args.insert(args.end(), form.begin(), form.end());
        args.push_back(path.string());
        auto result = RunInfo(args);
        ASSERT_EQ(result.exitStatus, 0) << result.out << result.err;
        const json out = json::parse(result.out);
        // Must stop the test on failure: indexing a const JSON array past its end is undefined.
        ASSERT_EQ(out.size(), 1u);
        EXPECT_EQ(out[0]["title"], "Host title");
        EXPECT_EQ(out[0]["composer"], "Host composer");
        // Compared with a number, so a record that printed the string "5" would fail.
        EXPECT_EQ(out[0]["diskNumber"], 5);
        ASSERT_TRUE(out[0]["artworks"].is_array());
        EXPECT_EQ(out[0]["artworks"].size(), 1u);
        EXPECT_EQ(out[0]["path"], path.string());
    }
}

// With --mdls right after it, --set gets no assignment. The run must still succeed, where an
// unknown field name would exit with 2.
TEST(HostFullSave, AFlagAfterSetIsNotAField) {
    vmtest::TempDir dir;
    const fs::path path = dir.copy(vmtest::FixturePath("sample.mp3"));
    auto result = RunInfo({"--full", "--set", "--mdls", path.string()});
    ASSERT_EQ(result.exitStatus, 0) << result.out << result.err;
    EXPECT_EQ(json::parse(result.out)[0]["path"], path.string());
}

TEST(HostFullSave, NoChangeOptionsSaveWithNoChange) {
    for (const char *mode : {"--full", "--basic"}) {
        SCOPED_TRACE(mode);
        vmtest::TempDir dir;
        const fs::path path = dir.copy(vmtest::FixturePath("sample.ogg"));
        const auto before = vmtest::ReadFileBytes(path);
        // The path follows --set directly and has to be taken as the file, not as an assignment.
        auto result = RunInfo({mode, "--set", path.string()});
        ASSERT_EQ(result.exitStatus, 0) << result.out << result.err;
        // The literal is split because a hex escape takes in every hex digit after it: \xAF
        // followed by c would be read as one escape.
        EXPECT_EQ(json::parse(result.out)[0]["title"], "Vellumark Sample \xC3\x9Cn\xC3\xAF"
                                                       "c\xC3\xB8"
                                                       "d\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC");
        // Comparing bytes also catches a rewrite that stores the same values again.
        EXPECT_EQ(vmtest::ReadFileBytes(path), before);
    }
}

TEST(HostFullSave, AFailedSaveExitsOneWithItsErrorNumber) {
    struct Case {
        const char *fixture;
        std::vector<std::string> options;
        std::optional<int> errorNumber; // none: the lyrics save sets none
    };
    const Case cases[] = {
        // A tracker module has no place for a year.
        {"sample.mod", {"--set", "year=1999"}, TLErrnoWriteFailed},
        // Existing lyrics longer than 10 characters are kept.
        {"sample.flac", {"--lyrics", "New lyrics"}, std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.fixture);
        vmtest::TempDir dir;
        const fs::path path = dir.copy(vmtest::FixturePath(c.fixture));
        std::vector<std::string> args = {"--full"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.push_back(path.string());
        auto result = RunInfo(args);
        EXPECT_EQ(result.exitStatus, 1) << result.out << result.err;
        // A failed save still prints JSON on standard output, with the error inside the file's
        // record.
        const json out = json::parse(result.out);
        ASSERT_TRUE(out[0].contains("error"));
        const json &error = out[0]["error"];
        // Without an expected number the value must be JSON null, not 0. Both branches are wrapped
        // in json because an int and nullptr have no common type.
        EXPECT_EQ(error["errno"], c.errorNumber ? json(*c.errorNumber) : json(nullptr));
        EXPECT_TRUE(error["message"].is_string());
        // Only the presence of these keys is checked, so their values may be null.
        for (const char *key : {"domain", "code", "reason", "suggestion"})
            EXPECT_TRUE(error.contains(key)) << key;
        // Standard error says it too.
        EXPECT_NE(result.err.find(path.string() + ": " + error["message"].get<std::string>()),
                  std::string::npos)
            << result.err;
    }
}

TEST(HostFullSave, UsageErrorsExitTwo) {
    vmtest::TempDir dir;
    const fs::path path = dir.copy(vmtest::FixturePath("sample.mp3"));
    // The element type is spelled out so that the outer braces form an initializer list of
    // argument lists. In the last entry both words after --set are assignments, which leaves no
    // file to save.
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{"--full", "--set", "nosuchfield=1", path.string()},
          std::vector<std::string>{"--full", "--set", "year=abc", path.string()},
          std::vector<std::string>{"--full", "--artwork", "a.png", "--no-artwork", path.string()},
          // The full save keeps the file's pictures when it is given none.
          std::vector<std::string>{"--full", "--set", "title=a", "--no-artwork", path.string()},
          std::vector<std::string>{"--full", "--lyrics", "a", "b", path.string()},
          std::vector<std::string>{"--full", "--set", "title=a", "artist=b"}}) {
        auto result = RunInfo(args);
        EXPECT_EQ(result.exitStatus, 2) << ::testing::PrintToString(args);
    }
}

} // namespace
