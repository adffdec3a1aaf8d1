// Two users on one machine share the temporary folder: each gets a picture
// folder of its own, and neither can take pictures away from the other by
// creating the other's folder first. The second user is a child process that
// drops to "nobody" (the tests skip unless they run as root).

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "Common/TLPublicFun.h"
#include "EasyTagHandle.h"
#include "HostileSupport.h"
#include "Platform/System/TemporaryFolder.h"

using vmtest::FixturePath;
using vmtest::ScopedEnv;
using vmtest::TempDir;

namespace {

namespace fs = std::filesystem;

struct Nobody {
    uid_t uid;
    gid_t gid;
};

std::optional<Nobody> FindNobody() {
    if (::geteuid() != 0) return std::nullopt;
    const struct passwd *pw = ::getpwnam("nobody");
    if (!pw || pw->pw_uid == 0) return std::nullopt;
    return Nobody{pw->pw_uid, pw->pw_gid};
}

// Runs work as nobody in a child process and answers what it printed.
std::string AsNobody(const Nobody &nobody, const std::function<std::string()> &work) {
    int pipeFds[2];
    if (::pipe(pipeFds) != 0) return "pipe failed";
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(pipeFds[0]);
        std::string out = "could not drop to nobody";
        if (::setgroups(0, nullptr) == 0 && ::setgid(nobody.gid) == 0 && ::setuid(nobody.uid) == 0)
            out = work();
        ssize_t ignored = ::write(pipeFds[1], out.data(), out.size());
        (void)ignored;
        ::_exit(0);
    }
    ::close(pipeFds[1]);
    std::string out;
    char buffer[512];
    for (ssize_t n; (n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0;)
        out.append(buffer, size_t(n));
    ::close(pipeFds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return out;
}

// The folder a picture path lies in, above the per-process folder.
std::string UserFolderOf(const std::string &picture) {
    return fs::path(picture).parent_path().parent_path().lexically_normal().string();
}

void ExpectPrivateFolderOf(const std::string &folder, uid_t owner) {
    struct stat st;
    ASSERT_EQ(::lstat(folder.c_str(), &st), 0) << folder;
    EXPECT_TRUE(S_ISDIR(st.st_mode)) << folder;
    EXPECT_EQ(st.st_uid, owner) << folder;
    EXPECT_EQ(st.st_mode & 0777, 0700u) << folder;
}

class SharedMachine : public testing::Test {
protected:
    void SetUp() override {
        auto found = FindNobody();
        if (!found) GTEST_SKIP() << "needs root and a user nobody";
        nobody = *found;
        fs::permissions(shared.path(), fs::perms::all | fs::perms::sticky_bit);
        tmp = std::make_unique<ScopedEnv>("TMPDIR", shared.path().string());
        runtime = std::make_unique<ScopedEnv>("XDG_RUNTIME_DIR", std::nullopt);
    }

    std::string PicturePath() {
        auto path = TLPublicFun::getTempImagePath();
        return path ? *path : std::string();
    }

    Nobody nobody{};
    TempDir shared;
    std::unique_ptr<ScopedEnv> tmp, runtime;
};

TEST_F(SharedMachine, EachUserGetsAPictureFolderOfItsOwn) {
    const std::string mine = PicturePath();
    ASSERT_FALSE(mine.empty());
    const std::string theirs = AsNobody(nobody, [this] { return PicturePath(); });
    ASSERT_EQ(theirs.rfind(shared.path().string(), 0), 0u) << theirs;
    EXPECT_NE(UserFolderOf(mine), UserFolderOf(theirs));
    ExpectPrivateFolderOf(UserFolderOf(mine), 0);
    ExpectPrivateFolderOf(UserFolderOf(theirs), nobody.uid);
    EXPECT_EQ(fs::path(UserFolderOf(theirs)).filename(), "VedIzaVediro-" + std::to_string(nobody.uid));
}

TEST_F(SharedMachine, TheQuickReadExportsPicturesForTheSecondUser) {
    ASSERT_FALSE(PicturePath().empty()); // the first user made its folder
    const auto song = shared.path() / "song.mp3";
    fs::copy_file(FixturePath("sample.mp3"), song);
    fs::permissions(song, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    const std::string out = AsNobody(nobody, [&song] {
        auto handle = EasyTagHandle::create(song.string());
        if (!handle) return std::string("no handle");
        handle->readAudioMetadata();
        auto record = handle->audioMetadata();
        if (!record || !record->artworks()) return std::string("no record");
        std::string paths;
        for (const std::string &p : *record->artworks())
            if (fs::exists(p)) paths += p + "\n";
        return paths;
    });
    ASSERT_FALSE(out.empty());
    EXPECT_EQ(out.find(shared.path().string() + "//VedIzaVediro-" + std::to_string(nobody.uid) + "/"), 0u)
        << out;
}

TEST_F(SharedMachine, AFolderMadeFirstByAnotherUserDoesNotStopPictures) {
    const std::string mine = "VedIzaVediro-" + std::to_string(::geteuid());
    // nobody makes our folder (and a link in the fallback's place would not help either)
    const std::string out = AsNobody(nobody, [&] {
        return ::mkdir((shared.path() / mine).c_str(), 0700) == 0 ? std::string("made")
                                                                  : std::string("refused");
    });
    ASSERT_EQ(out, "made");
    const std::string picture = PicturePath();
    ASSERT_FALSE(picture.empty());
    EXPECT_NE(UserFolderOf(picture), (shared.path() / mine).lexically_normal().string());
    EXPECT_EQ(fs::path(UserFolderOf(picture)).filename().string().rfind(mine + "-", 0), 0u) << picture;
    ExpectPrivateFolderOf(UserFolderOf(picture), 0);
    // the same fresh folder serves the rest of the process
    EXPECT_EQ(UserFolderOf(PicturePath()), UserFolderOf(picture));
}

TEST_F(SharedMachine, RuntimeFolderIsUsedOnlyWhenItIsOurs) {
    TempDir runtimeDir;
    fs::permissions(runtimeDir.path(), fs::perms::owner_all);
    {
        ScopedEnv xdg("XDG_RUNTIME_DIR", runtimeDir.path().string());
        const std::string picture = PicturePath();
        EXPECT_EQ(UserFolderOf(picture), (runtimeDir.path() / "VedIzaVediro").string());
        ExpectPrivateFolderOf(UserFolderOf(picture), 0);
    }
    // another user's runtime folder, or one anyone may write into, is passed over
    TempDir theirs;
    ASSERT_EQ(::chown(theirs.path().c_str(), nobody.uid, nobody.gid), 0);
    TempDir open;
    fs::permissions(open.path(), fs::perms::all);
    for (const TempDir *dir : {&theirs, &open}) {
        ScopedEnv xdg("XDG_RUNTIME_DIR", dir->path().string());
        const std::string picture = PicturePath();
        EXPECT_EQ(picture.rfind(shared.path().string(), 0), 0u) << picture;
        EXPECT_FALSE(fs::exists(dir->path() / "VedIzaVediro"));
    }
}

} // namespace
