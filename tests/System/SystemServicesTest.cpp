// The file manager, the temporary folder and the platform log.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include "../Media/MediaTestSupport.h"
#include "Platform/System/FileManager.h"
#include "Platform/System/PlatformLog.h"
#include "Platform/System/TemporaryFolder.h"

using vmtest::FixturePath;
using vmtest::TempDir;

namespace {

// ---- File manager --------------------------------------------------------------

TEST(FileManagerTest, AttributesOfFilesAndFolders) {
    TempDir dir;
    const auto file = dir.copy(FixturePath("cover.jpg"));
    struct timeval times[2] = {{1600000000, 0}, {1600000000, 500000}};
    // The second entry sets the modification time. Its 500000 microseconds must come back as the
    // 500 at the end of 1600000000500 ms, so a result cut to whole seconds would fail.
    ASSERT_EQ(::utimes(file.c_str(), times), 0);

    auto attrs = vm::AttributesOfItemAtPath(file.string());
    ASSERT_TRUE(attrs);
    EXPECT_TRUE(attrs->isRegularFile);
    EXPECT_FALSE(attrs->isDirectory);
    EXPECT_EQ(attrs->size, std::filesystem::file_size(file));
    EXPECT_EQ(
        std::chrono::duration_cast<std::chrono::milliseconds>(attrs->modificationDate.time_since_epoch())
            .count(),
        1600000000500LL);
    // Birth time where there is one, else never later than the modification.
    EXPECT_GT(attrs->creationDate.time_since_epoch().count(), 0);

    auto folder = vm::AttributesOfItemAtPath(dir.path().string());
    ASSERT_TRUE(folder);
    EXPECT_TRUE(folder->isDirectory);
    // A folder counts as existing just like a file; telling the two apart is left to the directory
    // check, which answers false for the file.
    EXPECT_TRUE(vm::FileExistsAtPath(dir.path().string()));
    EXPECT_TRUE(vm::DirectoryExistsAtPath(dir.path().string()));
    EXPECT_FALSE(vm::DirectoryExistsAtPath(file.string()));
    EXPECT_FALSE(vm::FileExistsAtPath((dir.path() / "none").string()));
    EXPECT_FALSE(vm::FileExistsAtPath(""));
    EXPECT_FALSE(vm::AttributesOfItemAtPath((dir.path() / "none").string()));
}

TEST(FileManagerTest, CreatesFoldersWithExactPermissions) {
    TempDir dir;
    // Under this mask a plain mkdir with 0755 would give 0700, so the exact mode must be reached
    // in spite of it. The mask belongs to the whole process and is put back before the first
    // ASSERT that could leave the test early.
    const mode_t old = ::umask(077);
    const std::string nested = (dir.path() / "a" / "b" / "c").string();
    EXPECT_FALSE(vm::CreateDirectoryAtPath(nested, false, 0755));
    EXPECT_TRUE(vm::CreateDirectoryAtPath(nested, true, 0755));
    ::umask(old);
    struct stat st;
    ASSERT_EQ(::stat(nested.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0755u);
    EXPECT_TRUE(vm::CreateDirectoryAtPath(nested, true, 0755)); // already there
    const auto file = dir.copy(FixturePath("cover.jpg"));
    EXPECT_FALSE(vm::CreateDirectoryAtPath(file.string(), true, 0755));
}

// ---- Temporary folder ------------------------------------------------------------

TEST(TemporaryFolderTest, FollowsTMPDIRWithATrailingSlash) {
    struct Case {
        // nullopt stands for an unset variable, as opposed to one set to nothing; both lead to
        // /tmp/.
        std::optional<std::string> tmpdir;
        std::string expected;
    };
    // A slash is added where it is missing but not doubled. A relative path would depend on the
    // current folder, and the result is /tmp/ for it too.
    for (const Case &c : {Case{std::nullopt, "/tmp/"}, Case{"/var/tmp", "/var/tmp/"},
                          Case{"/var/tmp/", "/var/tmp/"}, Case{"", "/tmp/"}, Case{"relative/dir", "/tmp/"}}) {
        vmtest::ScopedEnv env("TMPDIR", c.tmpdir);
        EXPECT_EQ(vm::TemporaryDirectory(), c.expected) << c.tmpdir.value_or("(unset)");
    }
}

TEST(TemporaryFolderTest, PrivateFoldersAreCreated0700) {
    TempDir dir;
    const std::string base = dir.path().string();
    // With no mask in force, the mode 0700 must come from the call itself. Both levels are
    // checked, because a parent open to others would let them rename or swap the inner folder.
    const mode_t old = ::umask(0);
    EXPECT_TRUE(vm::CreatePrivateFolder(base, "Outer/42"));
    ::umask(old);
    for (const char *sub : {"Outer", "Outer/42"}) {
        struct stat st;
        ASSERT_EQ(::lstat((dir.path() / sub).c_str(), &st), 0);
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        EXPECT_EQ(st.st_mode & 0777, 0700u) << sub;
    }
    EXPECT_TRUE(vm::CreatePrivateFolder(base, "Outer/42")); // found as made
    EXPECT_TRUE(vm::CreatePrivateFolder(base + "/", "/Outer//43/"));
}

TEST(TemporaryFolderTest, RefusesFoldersOthersCouldControl) {
    TempDir dir;
    const std::string base = dir.path().string();
    // A link planted where our folder belongs.
    TempDir elsewhere;
    ASSERT_EQ(::symlink(elsewhere.path().c_str(), (dir.path() / "Linked").c_str()), 0);
    EXPECT_FALSE(vm::CreatePrivateFolder(base, "Linked/1"));
    // The refusal alone is not enough: nothing may have been created through the link before the
    // call gave its answer.
    EXPECT_FALSE(std::filesystem::exists(elsewhere.path() / "1"));
    // A folder others may write into.
    std::filesystem::create_directory(dir.path() / "Open");
    ::chmod((dir.path() / "Open").c_str(), 0777);
    EXPECT_FALSE(vm::CreatePrivateFolder(base, "Open/1"));
    // A file in the way, a way out, a missing base.
    vmtest::WriteFileBytes(dir.path() / "File", {1});
    EXPECT_FALSE(vm::CreatePrivateFolder(base, "File/1"));
    EXPECT_FALSE(vm::CreatePrivateFolder(base, "../x"));
    EXPECT_FALSE(vm::CreatePrivateFolder(base + "/missing", "x"));
    EXPECT_FALSE(vm::CreatePrivateFolder("", "x"));
    // Giving a folder to another user needs root. The mode is 0700, as the call itself would make
    // it, so the refusal must come from the owner.
    if (::geteuid() == 0) {
        std::filesystem::create_directory(dir.path() / "Theirs");
        ::chmod((dir.path() / "Theirs").c_str(), 0700);
        ASSERT_EQ(::chown((dir.path() / "Theirs").c_str(), 65534, 65534), 0);
        EXPECT_FALSE(vm::CreatePrivateFolder(base, "Theirs/1"));
    }
}

// ---- Platform log ------------------------------------------------------------------

TEST(PlatformLogTest, FormatsLikeTheCoreFormatterAndWritesOneLine) {
    std::vector<std::string> lines;
    // The sink refers to the local vector, so the earlier sink has to be back before the test
    // ends.
    auto previous = vm::SetPlatformLogSink([&](const std::string &line) { lines.push_back(line); });
    NSLog(CFSTR("Could not open '%@'... aborting\n"), CFSTR("/x/y.m4a"));
    NSLog(CFSTR("Save artworks failed"));
    NSLog(CFSTR("%d of %s"), 3, "many");
    NSLog(nullptr);
    vm::SetPlatformLogSink(previous);
    // Four calls leave three lines: the null format logs nothing, and the newline that ends the
    // first text is cut.
    EXPECT_EQ(lines, (std::vector<std::string>{"Could not open '/x/y.m4a'... aborting",
                                               "Save artworks failed", "3 of many"}));

    vmtest::StderrCapture capture;
    NSLog(CFSTR("Save artworks failed"));
    vm::PlatformLogLine("second\n");
    const std::string err = capture.finish();
    // With the sink handed back, the lines go to stderr. The text of the second call already ends
    // in a newline and must not gain another, so two calls make two newlines.
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 2);
    EXPECT_NE(err.find("Save artworks failed\n"), std::string::npos);
    EXPECT_NE(err.find("] second\n"), std::string::npos);
}

TEST(PlatformLogTest, SinkIsSafeAcrossThreads) {
    std::atomic<int> count{0};
    auto previous = vm::SetPlatformLogSink([&](const std::string &) { ++count; });
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i)
        threads.emplace_back([] {
            for (int j = 0; j < 50; ++j)
                vm::PlatformLogLine("x");
        });
    // The threads are joined before the sink is changed, since they log through it and it refers
    // to the local counter. That counter is atomic because the sink may be called from several
    // threads; 4 threads of 50 lines make 200.
    for (auto &t : threads)
        t.join();
    vm::SetPlatformLogSink(previous);
    EXPECT_EQ(count.load(), 200);
}

} // namespace
