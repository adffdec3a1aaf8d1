#pragma once

// Helpers shared by the test programs: fixture paths, temporary folders,
// running other programs.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vmtest {

namespace fs = std::filesystem;

// A file of tests/fixtures/.
fs::path FixturePath(const std::string &name);

// The folder of sample files beside the project (../shared/fixtures/taglib);
// nullopt when it is absent. Tests that use it call GTEST_SKIP() then.
std::optional<fs::path> CorpusDir();
// Every regular file of the corpus, sorted; empty when it is absent.
std::vector<fs::path> CorpusFiles();

// A fresh private folder, removed with everything in it on destruction.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    const fs::path &path() const { return path_; }
    // Copies a file into the folder (under newName when given) and answers the copy's path.
    fs::path copy(const fs::path &source, const std::string &newName = {}) const;

private:
    fs::path path_;
};

std::vector<unsigned char> ReadFileBytes(const fs::path &path);
void WriteFileBytes(const fs::path &path, const std::vector<unsigned char> &bytes);

struct CommandResult {
    int exitStatus = -1; // -1 when it could not run or was killed
    std::string out;     // standard output
    std::string err;     // standard error
};
// Runs a program with an argument vector (no shell) and waits for it.
CommandResult RunCommand(const std::vector<std::string> &argv, const std::string &stdinText = {});
bool HaveProgram(const std::string &name);

// Runs a Python script with Debian's /usr/bin/python3 (which has mutagen);
// arguments follow the script.
CommandResult RunPython(const std::string &script, const std::vector<std::string> &args = {});

// The bytes of an MPEG, Musepack, WavPack, Monkey's Audio or True Audio
// stream without its tags: ID3v2 tags wherever they stand, trailing ID3v1
// and APE tags. A tag at the start that claims more than the file holds
// covers the rest of it.
std::vector<unsigned char> StreamBetweenTags(std::vector<unsigned char> bytes);

// What python3-mutagen reads from a file, as canonical JSON text
// (tests/support/tagdump.py): every tag value, multiple value, picture hash,
// tag kind and version. Two dumps are equal exactly when a save changed none
// of them. An unreadable file gives a dump with an "error" member.
std::string TagDump(const fs::path &file);

// Sets (or, with nullopt, unsets) an environment variable for its life.
class ScopedEnv {
public:
    ScopedEnv(std::string name, const std::optional<std::string> &value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv &) = delete;
    ScopedEnv &operator=(const ScopedEnv &) = delete;

private:
    std::string name_;
    std::optional<std::string> old_;
};

// A valid name for a case of a parameterised test: every character of text
// but [A-Za-z0-9] becomes '_' ("sample-alac.m4a" gives "sample_alac_m4a");
// empty text gives "_".
std::string TestName(const std::string &text);

// The names of a table's cases, one per text in order: TestName(text), and
// where two texts give the same name, each of them followed by "_<index>".
std::vector<std::string> TestNames(const std::vector<std::string> &texts);

// Makes the name member of every case of a table, which holds a text, its
// test name (TestNames of them all).
template <class Case> void NameCases(std::vector<Case> &cases) {
    std::vector<std::string> texts;
    for (const Case &c : cases)
        texts.push_back(c.name);
    const std::vector<std::string> names = TestNames(texts);
    for (size_t i = 0; i < cases.size(); ++i)
        cases[i].name = names[i];
}

// A name generator (INSTANTIATE_TEST_SUITE_P's fourth argument) for a table
// of texts or file names: TestName of each.
struct NameOfText {
    template <class Info> std::string operator()(const Info &info) const {
        return TestName(std::string(info.param));
    }
};

// The example host built with the tests.
std::string InfoToolPath();

} // namespace vmtest
