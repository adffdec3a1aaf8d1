// A tag that shrinks is written in place, its room kept as padding: the save
// works in a folder the user cannot write, the file keeps its length and
// inode, and other readers read the new tag.

#include <gtest/gtest.h>

#include <string>

#include "SaveIdentitySupport.h"

namespace {

namespace fs = std::filesystem;
using si::SavePath;

struct ShrinkCase {
    const char *fixture;
    SavePath path;
};

class ShrinkingSave : public ::testing::TestWithParam<ShrinkCase> {};

TEST_P(ShrinkingSave, IsWrittenInPlaceWithPadding) {
    const ShrinkCase &c = GetParam();
    const bool root = ::geteuid() == 0;
    vmtest::TempDir dir;
    ASSERT_EQ(::chmod(dir.path().c_str(), 0777), 0);
    const fs::path file = dir.copy(vmtest::FixturePath(c.fixture));
    // A long title first, so that shortening it frees more room than the
    // tag library keeps as padding.
    ASSERT_TRUE(si::Save(c.path, file, std::string(40000, 'l')));
    if (root) {
        ASSERT_EQ(::chown(file.c_str(), si::kNobody, si::kNoGroup), 0);
    }
    // The folder may no longer be written.
    ASSERT_EQ(::chmod(dir.path().c_str(), 0555), 0);
    const struct stat before = [&] {
        struct stat st {};
        ::stat(file.c_str(), &st);
        return st;
    }();
    const int answer = si::RunAsUser(root, [&] { return si::Save(c.path, file, "x") ? 0 : 1; });
    ASSERT_EQ(::chmod(dir.path().c_str(), 0777), 0);
    EXPECT_EQ(answer, 0);
    struct stat after {};
    ASSERT_EQ(::stat(file.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_size, before.st_size);
    EXPECT_EQ(si::TitleOf(file), "x");
    EXPECT_EQ(si::EntriesIn(dir.path()), 1u);
    // mutagen reads the padded tag as well.
    const std::string dump = vmtest::TagDump(file);
    EXPECT_NE(dump.find("\"x\""), std::string::npos) << dump.substr(0, 400);
}

INSTANTIATE_TEST_SUITE_P(
    Formats, ShrinkingSave,
    ::testing::Values(ShrinkCase{"sample.mp3", SavePath::Quick},
                      ShrinkCase{"sample-id3v23.mp3", SavePath::Quick},
                      ShrinkCase{"sample.flac", SavePath::Quick}, ShrinkCase{"sample.tta", SavePath::Quick},
                      ShrinkCase{"sample.mp3", SavePath::Full}, ShrinkCase{"sample.flac", SavePath::Full},
                      ShrinkCase{"sample.tta", SavePath::Full}),
    [](const ::testing::TestParamInfo<ShrinkCase> &info) {
        return vmtest::TestName(std::string(si::NameOf(info.param.path)) + "_" + info.param.fixture);
    });

} // namespace
