// A growing save keeps what the file is besides its bytes, on each save path
// and each format the paths write: a second hard link sees the new bytes,
// extended attributes and an ACL stay, a set-group-id folder does not change
// the file's group, and another owner's group-writable file saved by a member
// of its group keeps its owner, group and mode.

#include <gtest/gtest.h>

#include <fcntl.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "SaveIdentitySupport.h"

namespace {

namespace fs = std::filesystem;
using si::SavePath;

// An access ACL (system.posix_acl_access) for mode 0664 that also lets the
// user 4321 write.
std::string AccessACL() {
    struct Entry {
        uint16_t tag, perm;
        uint32_t id;
    };
    const Entry entries[] = {{0x01, 6, 0xffffffff},
                             {0x02, 6, 4321},
                             {0x04, 6, 0xffffffff},
                             {0x10, 6, 0xffffffff},
                             {0x20, 4, 0xffffffff}};
    std::string out(4, '\0');
    const uint32_t version = 2;
    std::memcpy(out.data(), &version, 4);
    for (const Entry &e : entries) {
        char bytes[8];
        std::memcpy(bytes, &e.tag, 2);
        std::memcpy(bytes + 2, &e.perm, 2);
        std::memcpy(bytes + 4, &e.id, 4);
        out.append(bytes, 8);
    }
    return out;
}

struct Condition {
    const char *name;
    // Sets the file (in a folder anyone may write) up; false when this
    // system cannot (no extended attributes, say).
    std::function<bool(const fs::path &dir, const fs::path &file)> prepare;
    // Needs another user than the file's owner: root only.
    bool otherOwner = false;
};

const std::vector<Condition> &Conditions() {
    static const std::vector<Condition> conditions = {
        {"second hard link",
         [](const fs::path &dir, const fs::path &file) {
             fs::create_hard_link(file, dir / "link");
             return true;
         }},
        {"extended attributes",
         [](const fs::path &, const fs::path &file) {
             return ::setxattr(file.c_str(), "user.vellumark.test", "kept", 4, 0) == 0 &&
                    ::setxattr(file.c_str(), "user.vellumark.empty", "", 0, 0) == 0;
         }},
        {"ACL",
         [](const fs::path &, const fs::path &file) {
             const std::string acl = AccessACL();
             return ::chmod(file.c_str(), 0664) == 0 &&
                    ::setxattr(file.c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0) == 0;
         }},
        {"set-group-id folder",
         [](const fs::path &dir, const fs::path &file) {
             // The folder's group differs from the file's; the file has
             // the set-group-id bit itself.
             if (::geteuid() == 0 && ::chown(dir.c_str(), 0, 0) != 0) return false;
             if (::chmod(dir.c_str(), 02777) != 0) return false;
             return ::chmod(file.c_str(), 02664) == 0;
         }},
        {"another owner's group-writable file",
         [](const fs::path &, const fs::path &file) {
             return ::chown(file.c_str(), 0, si::kNoGroup) == 0 && ::chmod(file.c_str(), 0664) == 0;
         },
         true},
    };
    return conditions;
}

struct FormatCase {
    const char *fixture;
    SavePath path;
};

std::vector<FormatCase> FormatCases() {
    std::vector<FormatCase> out;
    for (const char *fixture :
         {"sample.mp3", "sample-id3v23.mp3", "sample.flac", "sample.ogg", "sample.spx", "sample.m4a",
          "sample.mp4", "sample.wav", "sample.aiff", "sample.wv", "sample.tta", "sample.ape", "sample.mpc"})
        for (SavePath path : {SavePath::Quick, SavePath::Full})
            out.push_back({fixture, path});
    // The engine has no writer for ASF.
    out.push_back({"sample.wma", SavePath::Quick});
    return out;
}

class SaveIdentity : public ::testing::TestWithParam<FormatCase> {};

TEST_P(SaveIdentity, GrowingSaveKeepsTheFilesIdentity) {
    const FormatCase &c = GetParam();
    const bool root = ::geteuid() == 0;
    const std::string title(6000, 'g'); // more than any fixture's room
    for (const Condition &condition : Conditions()) {
        SCOPED_TRACE(condition.name);
        if (condition.otherOwner && !root) continue;
        vmtest::TempDir dir;
        ASSERT_EQ(::chmod(dir.path().c_str(), 0777), 0);
        const fs::path file = dir.copy(vmtest::FixturePath(c.fixture),
                                       std::string("file") + fs::path(c.fixture).extension().string());
        // The file belongs to the user who saves it, unless the case says
        // otherwise.
        if (root) {
            ASSERT_EQ(::chown(file.c_str(), si::kNobody, si::kNoGroup), 0);
        }
        if (!condition.prepare(dir.path(), file)) {
            ADD_FAILURE() << "cannot set the case up";
            continue;
        }
        const si::Identity before = si::IdentityOf(file);
        const size_t entries = si::EntriesIn(dir.path());

        const int answer = si::RunAsUser(root, [&] { return si::Save(c.path, file, title) ? 0 : 1; });
        ASSERT_EQ(answer, 0) << "the save failed";

        EXPECT_EQ(si::TitleOf(file), title);
        const si::Identity after = si::IdentityOf(file);
        // The rename road gives a file of one name a new inode; one with two
        // names, or another owner's, is written in place.
        if (before.links > 1 || condition.otherOwner) {
            EXPECT_EQ(after.inode, before.inode);
        }
        EXPECT_EQ(after.owner, before.owner);
        EXPECT_EQ(after.group, before.group);
        EXPECT_EQ(after.mode, before.mode) << std::oct << after.mode << " " << before.mode;
        EXPECT_EQ(after.links, before.links);
        EXPECT_EQ(after.attributes, before.attributes);
        if (fs::exists(dir.path() / "link")) {
            EXPECT_EQ(vmtest::ReadFileBytes(dir.path() / "link"), vmtest::ReadFileBytes(file));
        }
        EXPECT_EQ(si::EntriesIn(dir.path()), entries);
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, SaveIdentity, ::testing::ValuesIn(FormatCases()),
                         [](const ::testing::TestParamInfo<FormatCase> &info) {
                             return vmtest::TestName(std::string(si::NameOf(info.param.path)) + "_" +
                                                     info.param.fixture);
                         });

} // namespace
