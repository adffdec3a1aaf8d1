// A save killed (SIGKILL) at any moment leaves the file as it was or as the
// save makes it, and nothing else in the folder.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <string>
#include <vector>

#include "Platform/System/FileCommit.h"
#include "SaveIdentitySupport.h"

namespace {

namespace fs = std::filesystem;
using si::SavePath;

// Bytes that make the file big enough for a save to take a while: a free
// box for MPEG-4 files, bytes after the audio elsewhere.
constexpr size_t kBulk = 24u << 20;
constexpr size_t kTail = 1u << 20;
constexpr int kRounds = 24;

void Enlarge(const fs::path &file) {
    std::vector<unsigned char> bytes = vmtest::ReadFileBytes(file);
    const size_t at = bytes.size();
    bytes.resize(at + kBulk, 0);
    for (size_t i = at; i < bytes.size(); ++i)
        bytes[i] = static_cast<unsigned char>((i * 131) >> 7);
    if (file.extension() == ".m4a") {
        const uint32_t size = static_cast<uint32_t>(kBulk);
        const unsigned char header[8] = {static_cast<unsigned char>(size >> 24),
                                         static_cast<unsigned char>(size >> 16),
                                         static_cast<unsigned char>(size >> 8),
                                         static_cast<unsigned char>(size),
                                         'f',
                                         'r',
                                         'e',
                                         'e'};
        std::copy(header, header + 8, bytes.begin() + static_cast<long>(at));
    }
    vmtest::WriteFileBytes(file, bytes);
}

pid_t StartSave(SavePath path, const fs::path &file, const std::string &title) {
    const pid_t child = ::fork();
    if (child == 0) _exit(si::Save(path, file, title) ? 0 : 1);
    return child;
}

struct KillCase {
    const char *fixture;
    SavePath path;
};

class KilledSave : public ::testing::TestWithParam<KillCase> {};

TEST_P(KilledSave, LeavesTheFileOldOrNewAndNothingBeside) {
    const KillCase &c = GetParam();
    vmtest::TempDir dir;
    const fs::path master = dir.copy(vmtest::FixturePath(c.fixture),
                                     std::string("master") + fs::path(c.fixture).extension().string());
    Enlarge(master);
    const std::vector<unsigned char> original = vmtest::ReadFileBytes(master);
    const std::string oldTitle = si::TitleOf(master);
    const std::string newTitle(8000, 'k'); // grows the tag past its room

    // How long a whole save takes here.
    fs::create_directory(dir.path() / "timing");
    const fs::path timed = dir.path() / "timing" / master.filename();
    fs::copy_file(master, timed);
    const auto start = std::chrono::steady_clock::now();
    int status = 0;
    ASSERT_EQ(::waitpid(StartSave(c.path, timed, newTitle), &status, 0) > 0 && WIFEXITED(status) &&
                  WEXITSTATUS(status) == 0,
              true);
    const auto took =
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
    ASSERT_EQ(si::TitleOf(timed), newTitle);

    std::mt19937 random(20261227);
    std::uniform_int_distribution<long> delay(0, took.count() * 5 / 4);
    int killedBefore = 0, killedAfter = 0, leftNamed = 0;
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE(round);
        const fs::path folder = dir.path() / ("round" + std::to_string(round));
        fs::create_directory(folder);
        const fs::path file = folder / master.filename();
        fs::copy_file(master, file);
        const pid_t child = StartSave(c.path, file, newTitle);
        const long wait = delay(random);
        const struct timespec pause = {wait / 1000000, (wait % 1000000) * 1000};
        ::nanosleep(&pause, nullptr);
        ::kill(child, SIGKILL);
        ::waitpid(child, &status, 0);

        // A kill between naming the complete new file and renaming it over
        // the file leaves that name, which the next save of the file removes.
        const fs::path companion = folder / vm::CompanionName(file.filename().string());
        if (fs::exists(companion)) {
            EXPECT_EQ(si::EntriesIn(folder), 2u);
            EXPECT_EQ(si::TitleOf(companion), newTitle);
            const fs::path again = folder / "again";
            fs::copy_file(file, again);
            EXPECT_TRUE(si::Save(c.path, file, "Again"));
            EXPECT_FALSE(fs::exists(companion));
            fs::rename(again, file);
            ++leftNamed;
        }
        for (const auto &entry : fs::directory_iterator(folder))
            EXPECT_EQ(entry.path(), file) << "left beside the file";
        const std::vector<unsigned char> now = vmtest::ReadFileBytes(file);
        const std::string title = si::TitleOf(file);
        if (title == oldTitle) {
            EXPECT_EQ(now, original);
            ++killedBefore;
        } else {
            EXPECT_EQ(title, newTitle);
            ASSERT_GE(now.size(), kTail);
            EXPECT_TRUE(std::equal(now.end() - long(kTail), now.end(), original.end() - long(kTail)));
            ++killedAfter;
        }
        fs::remove_all(folder);
    }
    // How many kills came before the save was done, and how many after.
    RecordProperty("killedBefore", killedBefore);
    RecordProperty("killedAfter", killedAfter);
    RecordProperty("leftNamed", leftNamed);
}

// The name a commit killed between naming and renaming leaves is removed by
// the next save of the file, whichever road that save takes: a title that
// fits the tag's room is written in place, a long one grows the file.
TEST_P(KilledSave, ALeftoverNameGoesWithTheNextSaveOnEveryRoad) {
    const KillCase &c = GetParam();
    for (const std::string &title : {std::string("Fits"), std::string(8000, 'g')}) {
        SCOPED_TRACE(title.size());
        vmtest::TempDir dir;
        const fs::path file = dir.copy(vmtest::FixturePath(c.fixture));
        const fs::path companion = dir.path() / vm::CompanionName(file.filename().string());
        fs::copy_file(file, companion);
        ASSERT_TRUE(si::Save(c.path, file, title));
        EXPECT_EQ(si::TitleOf(file), title);
        EXPECT_FALSE(fs::exists(companion));
        for (const auto &entry : fs::directory_iterator(dir.path()))
            EXPECT_EQ(entry.path(), file) << "left beside the file";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Formats, KilledSave,
    ::testing::Values(KillCase{"sample.mp3", SavePath::Quick}, KillCase{"sample.flac", SavePath::Quick},
                      KillCase{"sample.m4a", SavePath::Quick}, KillCase{"sample.flac", SavePath::Full},
                      KillCase{"sample.m4a", SavePath::Full}),
    [](const ::testing::TestParamInfo<KillCase> &info) {
        return vmtest::TestName(std::string(si::NameOf(info.param.path)) + "_" + info.param.fixture);
    });

} // namespace
