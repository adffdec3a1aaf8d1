// The picture folder is checked once per process and then only recognised:
// when the path no longer leads to the folder that was checked (replaced by a
// link, opened to others), the next picture path is checked anew and never
// lies behind the change.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include <sys/stat.h>

#include "Common/TLPublicFun.h"
#include "HostileSupport.h"

using vmtest::ScopedEnv;
using vmtest::TempDir;

namespace {

namespace fs = std::filesystem;

fs::path FolderOf(const std::optional<std::string> &picture) {
    return fs::path(*picture).parent_path().lexically_normal();
}

TEST(PictureFolderChange, PathsStayInTheCheckedFolder) {
    TempDir tmp;
    ScopedEnv env("TMPDIR", tmp.path().string());
    ScopedEnv runtime("XDG_RUNTIME_DIR", std::nullopt);
    const auto first = TLPublicFun::getTempImagePath();
    ASSERT_TRUE(first);
    const auto second = TLPublicFun::getTempImagePath();
    ASSERT_TRUE(second);
    EXPECT_EQ(FolderOf(first), FolderOf(second));
    EXPECT_NE(*first, *second);
}

TEST(PictureFolderChange, AFolderReplacedByALinkIsNotWrittenThrough) {
    TempDir tmp, elsewhere;
    ScopedEnv env("TMPDIR", tmp.path().string());
    ScopedEnv runtime("XDG_RUNTIME_DIR", std::nullopt);
    const auto first = TLPublicFun::getTempImagePath();
    ASSERT_TRUE(first);
    const fs::path folder = FolderOf(first);
    fs::permissions(elsewhere.path(), fs::perms::owner_all);
    fs::rename(folder, tmp.path() / "moved");
    fs::create_directory_symlink(elsewhere.path(), folder);
    const auto next = TLPublicFun::getTempImagePath();
    if (next) {
        EXPECT_EQ(fs::symlink_status(FolderOf(next)).type(), fs::file_type::directory) << *next;
        EXPECT_NE(fs::canonical(FolderOf(next)), fs::canonical(elsewhere.path())) << *next;
    }
}

TEST(PictureFolderChange, AFolderOpenedToOthersIsRefused) {
    TempDir tmp;
    ScopedEnv env("TMPDIR", tmp.path().string());
    ScopedEnv runtime("XDG_RUNTIME_DIR", std::nullopt);
    const auto first = TLPublicFun::getTempImagePath();
    ASSERT_TRUE(first);
    fs::permissions(FolderOf(first), fs::perms::all);
    EXPECT_FALSE(TLPublicFun::getTempImagePath());
    // Closed again, it serves once more.
    fs::permissions(FolderOf(first), fs::perms::owner_all, fs::perm_options::replace);
    const auto again = TLPublicFun::getTempImagePath();
    ASSERT_TRUE(again);
    EXPECT_EQ(FolderOf(again), FolderOf(first));
}

} // namespace
