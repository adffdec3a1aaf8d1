// Two processes that read one file and then save different fields of it at
// the same moment: both edits land, or one save answers failure; never two
// successes with one edit lost.

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "SaveIdentitySupport.h"

namespace {

namespace fs = std::filesystem;
using si::SavePath;

constexpr int kRounds = 60;

// In the child: edits the handle's record, tells ready, waits for the go,
// saves and exits (either handle: both answer the same calls).
template <typename Handle>
[[noreturn]] void EditAndSave(const std::shared_ptr<Handle> &handle, bool title, const std::string &value,
                              int ready, int go) {
    auto record = handle ? handle->audioMetadata() : nullptr;
    if (!record) _exit(2);
    if (title)
        record->setTitle(value);
    else
        record->setArtist(value);
    char byte = 0;
    if (::write(ready, "r", 1) != 1 || ::read(go, &byte, 1) != 1) _exit(3);
    _exit(handle->saveID3() ? 0 : 1);
}

// A child that opens the file (the quick path reads it there), tells ready,
// waits for the go and saves. Answers its pid; the child's exit status is 0
// when the save succeeded.
pid_t StartSaver(SavePath path, const fs::path &file, bool title, const std::string &value, int ready,
                 int go) {
    const pid_t child = ::fork();
    if (child != 0) return child;
    if (path == SavePath::Quick) EditAndSave(EasyTagHandle::create(file.string()), title, value, ready, go);
    EditAndSave(FullTagHandle::create(file.string()), title, value, ready, go);
}

struct RaceCase {
    const char *fixture;
    SavePath path;
};

class ConcurrentSave : public ::testing::TestWithParam<RaceCase> {};

TEST_P(ConcurrentSave, BothEditsLandOrOneSaveFails) {
    const RaceCase &c = GetParam();
    vmtest::TempDir dir;
    const fs::path file = dir.copy(vmtest::FixturePath(c.fixture));
    int bothSaved = 0, oneFailed = 0;
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE(round);
        const std::string title = "Title " + std::to_string(round);
        const std::string artist = "Artist " + std::to_string(round);
        int ready[2], go[2];
        ASSERT_EQ(::pipe(ready), 0);
        ASSERT_EQ(::pipe(go), 0);
        const pid_t a = StartSaver(c.path, file, true, title, ready[1], go[0]);
        const pid_t b = StartSaver(c.path, file, false, artist, ready[1], go[0]);
        char bytes[2];
        ASSERT_EQ(::read(ready[0], bytes, 1), 1);
        ASSERT_EQ(::read(ready[0], bytes + 1, 1), 1);
        ASSERT_EQ(::write(go[1], "gg", 2), 2);
        int sa = 0, sb = 0;
        ::waitpid(a, &sa, 0);
        ::waitpid(b, &sb, 0);
        for (int fd : {ready[0], ready[1], go[0], go[1]})
            ::close(fd);
        ASSERT_TRUE(WIFEXITED(sa) && WIFEXITED(sb));
        const bool savedA = WEXITSTATUS(sa) == 0, savedB = WEXITSTATUS(sb) == 0;
        ASSERT_TRUE(savedA || savedB) << WEXITSTATUS(sa) << " " << WEXITSTATUS(sb);
        if (savedA) {
            EXPECT_EQ(si::TitleOf(file), title);
        }
        if (savedB) {
            EXPECT_EQ(si::ArtistOf(file), artist);
        }
        (savedA && savedB ? bothSaved : oneFailed)++;
        EXPECT_EQ(si::EntriesIn(dir.path()), 1u);
    }
    RecordProperty("bothSaved", bothSaved);
    RecordProperty("oneFailed", oneFailed);
}

INSTANTIATE_TEST_SUITE_P(
    Formats, ConcurrentSave,
    ::testing::Values(RaceCase{"sample.mp3", SavePath::Quick}, RaceCase{"sample.flac", SavePath::Quick},
                      RaceCase{"sample.ogg", SavePath::Quick}, RaceCase{"sample.m4a", SavePath::Quick},
                      RaceCase{"sample.mp3", SavePath::Full}, RaceCase{"sample.flac", SavePath::Full},
                      RaceCase{"sample.m4a", SavePath::Full}),
    [](const ::testing::TestParamInfo<RaceCase> &info) {
        return vmtest::TestName(std::string(si::NameOf(info.param.path)) + "_" + info.param.fixture);
    });

} // namespace
