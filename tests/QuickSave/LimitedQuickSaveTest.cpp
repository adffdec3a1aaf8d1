// Quick saves on the TagLib road that the file size limit cuts short answer
// NO with the error number of their failure; the same saves without the
// limit answer YES.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "QuickSaveSupport.h"

namespace {

namespace fs = std::filesystem;

// Far more than the padding of the fixtures' tags, so the save must grow the file.
const std::string &LongComment() {
    static const std::string text(20000, 'c');
    return text;
}

// A number no TagLib-road save sets: a save that succeeds leaves it.
constexpr int kEarlierErrno = TLErrnoMP4OptimizeFailed;

// Runs check in a child whose files may not grow past limit bytes, SIGXFSZ
// ignored. check answers 0 on success, or the number of the failed step.
int RunWithFileSizeLimit(rlim_t limit, const std::function<int()> &check) {
    const pid_t child = fork();
    if (child == 0) {
        signal(SIGXFSZ, SIG_IGN);
        struct rlimit rl;
        if (getrlimit(RLIMIT_FSIZE, &rl) != 0) _exit(100);
        rl.rlim_cur = limit;
        if (setrlimit(RLIMIT_FSIZE, &rl) != 0) _exit(101);
        _exit(check());
    }
    int status = 0;
    if (waitpid(child, &status, 0) != child) return 102;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 103;
}

struct SaveCase {
    const char *name;
    const char *fixture;
    // The change the save writes.
    std::function<void(BaseMetadata &)> edit;
    // The error number a failed save leaves.
    int failedErrno;
    // What a fresh read of the saved file shows.
    std::function<bool(const fs::path &)> saved;
    // Whether the text fields are saved once before, so that the file has
    // the layout that a save of the same fields keeps.
    bool textSavedFirst = false;
};

void PrintTo(const SaveCase &c, std::ostream *os) {
    *os << c.name;
}

void SetLongComment(BaseMetadata &record) {
    record.setComment(LongComment());
}

bool HasLongComment(const fs::path &path) {
    auto record = qs::ReadBack(path);
    return record && record->comment() == LongComment();
}

// More picture bytes than the fixture's picture and padding together.
constexpr size_t kCoverCount = 8;

void SetCovers(BaseMetadata &record) {
    record.setArtworks(std::vector<std::string>(kCoverCount, vmtest::FixturePath("cover.jpg").string()));
    record.setArtworkChange(true);
}

bool HasTheCovers(const fs::path &path) {
    return qs::Mutagen(path).pictures.size() == kCoverCount;
}

// Opens the file, edits its record and saves: 0 when the answer and the
// error number are as expected.
int EditAndSave(const SaveCase &c, const fs::path &path, bool expectSaved) {
    qs::Opened opened = qs::Open(path);
    if (!opened.record) return 1;
    c.edit(*opened.record);
    TLPublicFun::setErrno(kEarlierErrno);
    const bool saved = opened.handle->saveID3();
    if (saved != expectSaved) return 2;
    const int expectedErrno = saved ? kEarlierErrno : c.failedErrno;
    return TLPublicFun::getErrno() == expectedErrno ? 0 : 3;
}

class LimitedQuickSave : public ::testing::TestWithParam<SaveCase> {};

TEST_P(LimitedQuickSave, CutShortAnswersNoAndLeavesTheFileAsItWas) {
    const SaveCase &c = GetParam();
    vmtest::TempDir dir;
    const fs::path path = dir.copy(vmtest::FixturePath(c.fixture));
    if (c.textSavedFirst) {
        qs::Opened opened = qs::Open(path);
        ASSERT_TRUE(opened.record);
        ASSERT_TRUE(opened.handle->saveID3());
    }
    const auto before = vmtest::ReadFileBytes(path);

    const rlim_t limit = before.size() + 64;
    EXPECT_EQ(RunWithFileSizeLimit(limit, [&] { return EditAndSave(c, path, false); }), 0);
    // A growing write reserves its room first and the stream writes nothing
    // after a failure: the file keeps every byte (a text save before the
    // picture save rewrites the same bytes).
    EXPECT_EQ(vmtest::ReadFileBytes(path), before);

    // Without the limit the same save answers YES on the same file.
    EXPECT_EQ(EditAndSave(c, path, true), 0);
    EXPECT_TRUE(c.saved(path));
}

TEST_P(LimitedQuickSave, SaveThatFitsUnderTheLimitAnswersYes) {
    const SaveCase &c = GetParam();
    vmtest::TempDir dir;
    const fs::path path = dir.copy(vmtest::FixturePath(c.fixture));
    const rlim_t limit = vmtest::ReadFileBytes(path).size() + 1024 * 1024;
    EXPECT_EQ(RunWithFileSizeLimit(limit, [&] { return EditAndSave(c, path, true); }), 0);
    EXPECT_TRUE(c.saved(path));
}

INSTANTIATE_TEST_SUITE_P(
    Saves, LimitedQuickSave,
    ::testing::Values(
        // The commit passes the size limit: the number says so.
        SaveCase{"mp3_comment", "sample.mp3", SetLongComment, TLErrnoFileTooLarge, HasLongComment},
        SaveCase{"flac_comment", "sample.flac", SetLongComment, TLErrnoFileTooLarge, HasLongComment},
        // The pictures do not fit the tag's padding; text and pictures go
        // out in one save, which fails the same way.
        SaveCase{"mp3_picture", "sample.mp3", SetCovers, TLErrnoFileTooLarge, HasTheCovers, true}),
    [](const ::testing::TestParamInfo<SaveCase> &info) { return std::string(info.param.name); });

} // namespace
