// Quick-path saves over the handle's stream: a save the file size limit cuts
// short answers NO and leaves every byte of the file; the same save without
// the limit lands where python3-mutagen reads it; one handle saves several
// times over the file its earlier saves made.

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "EasyTagHandle.h"
#include "ID3Metadata.h"
#include "StreamTestSupport.h"
#include "TestSupport.h"
#include "VellumHandle.h"

namespace {

namespace fs = std::filesystem;

// Far more than the padding of any fixture's tag.
const std::string &LongTitle() {
    static const std::string text(20000, 'q');
    return text;
}

// The two public ways to a quick save: the quick handle itself, and the
// entry object that makes one on its first read. open answers a function
// that sets the long title in the handle's record and saves; null when the
// file gives no record.
struct Road {
    const char *name;
    std::function<std::function<bool()>(const fs::path &)> open;
};

const std::vector<Road> &Roads() {
    static const std::vector<Road> roads = {
        {"EasyTagHandle",
         [](const fs::path &path) -> std::function<bool()> {
             auto handle = EasyTagHandle::create(path.string());
             if (!handle || !handle->audioMetadata()) return nullptr;
             return [handle] {
                 handle->audioMetadata()->setTitle(LongTitle());
                 return handle->saveID3();
             };
         }},
        {"VellumHandle",
         [](const fs::path &path) -> std::function<bool()> {
             auto handle = VellumHandle::initWithPath(path.string());
             if (!handle || !handle->basicMetaData()) return nullptr;
             return [handle] {
                 handle->basicMetaData()->setTitle(LongTitle());
                 return handle->saveID3();
             };
         }},
    };
    return roads;
}

class QuickSaveCommit : public ::testing::TestWithParam<const char *> {};

TEST_P(QuickSaveCommit, CutShortLeavesTheFileThenSucceedsWithoutTheLimit) {
    for (const Road &road : Roads()) {
        SCOPED_TRACE(road.name);
        vmtest::TempDir dir;
        const fs::path path = dir.copy(vmtest::FixturePath(GetParam()));
        const auto before = vmtest::ReadFileBytes(path);

        const rlim_t limit = before.size() + 64;
        const int step = streamtest::RunWithFileSizeLimit(limit, [&]() -> int {
            auto save = road.open(path);
            if (!save) return 1;
            if (save()) return 2;
            if (vmtest::ReadFileBytes(path) != before) return 3;
            // The same handle saves once there is room.
            struct rlimit rl;
            if (getrlimit(RLIMIT_FSIZE, &rl) != 0) return 4;
            rl.rlim_cur = rl.rlim_max;
            if (setrlimit(RLIMIT_FSIZE, &rl) != 0) return 5;
            return save() ? 0 : 6;
        });
        EXPECT_EQ(step, 0);
        EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
        EXPECT_NE(vmtest::TagDump(path).find(LongTitle()), std::string::npos);

        // A fresh handle saves it again (now in place).
        auto save = road.open(path);
        ASSERT_TRUE(save);
        EXPECT_TRUE(save());
        EXPECT_NE(vmtest::TagDump(path).find(LongTitle()), std::string::npos);
    }
}

// Ogg FLAC is left out: the quick save refuses it before writing anything.
INSTANTIATE_TEST_SUITE_P(Formats, QuickSaveCommit,
                         ::testing::Values("sample.mp3", "sample.flac", "sample.ogg", "sample.wav",
                                           "sample.aiff", "sample.wv", "sample.mpc", "sample.ape",
                                           "sample.tta", "sample.spx"),
                         vmtest::NameOfText());

// Title, then pictures, then the track total: three commits over one
// stream, each over the file the one before wrote.
TEST(QuickSaveCommit, SavesInARowOnOneHandle) {
    vmtest::TempDir dir;
    const fs::path path = dir.copy(vmtest::FixturePath("sample.mp3"));
    auto handle = EasyTagHandle::create(path.string());
    ASSERT_TRUE(handle);
    auto record = handle->audioMetadata();
    ASSERT_TRUE(record);
    record->setTitle(LongTitle());
    record->setArtworks(std::vector<std::string>(4, vmtest::FixturePath("cover.jpg").string()));
    record->setArtworkChange(true);
    ASSERT_TRUE(handle->saveID3());
    ASSERT_TRUE(handle->saveTrackTotal(12, 3));

    const std::string dump = vmtest::TagDump(path);
    EXPECT_NE(dump.find(LongTitle()), std::string::npos);
    EXPECT_NE(dump.find("3/12"), std::string::npos) << dump.substr(0, 2000);
    auto fresh = EasyTagHandle::create(path.string());
    ASSERT_TRUE(fresh && fresh->audioMetadata());
    EXPECT_EQ(fresh->audioMetadata()->title().value_or(""), LongTitle());
    EXPECT_EQ(fresh->audioMetadata()->trackNumber(), 3);
}

} // namespace
