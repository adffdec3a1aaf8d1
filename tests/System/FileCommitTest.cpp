// The commit step shared by the saves: which road it takes, what the file
// keeps on each, and the padding that keeps a shrunk head tag's room.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "Platform/System/FileCommit.h"
#include "Platform/System/RoomKeeper.h"
#include "TestSupport.h"

namespace {

namespace fs = std::filesystem;

// New content: bytes of our own at the front, then the whole old file.
vm::NewContent Prepend(const std::string &front, uint64_t oldLength) {
    // The front starts at offset 0 and shifts what follows, so no leading part of the old file
    // stays as it was; 5 bytes before 5000 give a length of 5005.
    vm::NewContent content;
    content.length = front.size() + oldLength;
    content.sameUpTo = 0;
    // The callback keeps its own copy of front because it runs after this function has returned.
    // When the commit writes into the old file itself, the pwrite covers bytes the copy still has
    // to deliver, so from must give the content as it was before: plain rereading would start the
    // result with frontfront instead of frontaaaaa.
    content.write = [front, oldLength](int to, const vm::OriginalBytes &from, bool fresh) {
        if (::pwrite(to, front.data(), front.size(), 0) != static_cast<ssize_t>(front.size())) return errno;
        return from.copyTo(to, front.size(), 0, oldLength, fresh);
    };
    return content;
}

// EXPECT is used because gtest's ASSERT macros need a function that returns void; after a failed
// stat the caller gets a zeroed struct and the test runs on, marked as failed.
struct stat StatOf(const fs::path &path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0);
    return st;
}

// Renaming a new file over a name that has a second link would leave the other name on the old
// content, so such a file must be written in place, while a file of one link can be replaced.
TEST(FileCommit, RoadsByWhatTheFileIs) {
    struct Case {
        const char *name;
        std::function<void(const fs::path &dir, const fs::path &file)> prepare;
        vm::CommitRoad road;
    };
    const Case cases[] = {
        {"own file of one link", [](const fs::path &, const fs::path &) {}, vm::CommitRoad::Replace},
        {"second link",
         [](const fs::path &dir, const fs::path &file) { fs::create_hard_link(file, dir / "link"); },
         vm::CommitRoad::InPlace},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        vmtest::TempDir dir;
        const fs::path file = dir.path() / "file.bin";
        vmtest::WriteFileBytes(file, std::vector<unsigned char>(5000, 'a'));
        c.prepare(dir.path(), file);
        const int fd = ::open(file.c_str(), O_RDWR);
        ASSERT_GE(fd, 0);
        const ino_t inode = StatOf(file).st_ino;
        const vm::CommitResult result = vm::CommitContent(fd, file, Prepend("front", 5000));
        ASSERT_EQ(result.code, 0);
        EXPECT_EQ(result.road, c.road);
        // Both sides are booleans: the inode must stay exactly when the road is in place. The new
        // file cannot be given the old inode number by chance, because fd still holds the old file
        // open.
        EXPECT_EQ(StatOf(file).st_ino == inode, c.road == vm::CommitRoad::InPlace);
        std::vector<unsigned char> expected(5000, 'a');
        expected.insert(expected.begin(), {'f', 'r', 'o', 'n', 't'});
        EXPECT_EQ(vmtest::ReadFileBytes(file), expected);
        if (result.newFd >= 0) ::close(result.newFd);
        ::close(fd);
        // Nothing left beside the file but what the case made.
        for (const auto &entry : fs::directory_iterator(dir.path()))
            EXPECT_TRUE(entry.path() == file || entry.path() == dir.path() / "link") << entry.path();
    }
}

TEST(FileCommit, ASparseFileStaysSparseOnTheReplaceRoad) {
    vmtest::TempDir dir;
    const fs::path file = dir.path() / "sparse.bin";
    constexpr off_t kSize = 16 << 20;
    {
        const int fd = ::open(file.c_str(), O_RDWR | O_CREAT, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::pwrite(fd, "head", 4, 0), 4);
        ASSERT_EQ(::pwrite(fd, "tail", 4, kSize - 4), 4);
        ::close(fd);
    }
    const struct stat before = StatOf(file);
    // st_blocks counts units of 512 bytes. More than 8 MiB in use for 8 written bytes means that
    // holes are filled here, and the check after the commit would prove nothing.
    if (before.st_blocks * 512 > kSize / 2) GTEST_SKIP() << "no sparse files here";
    const int fd = ::open(file.c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    // The content moves by a whole block, so its holes can stay holes.
    const vm::CommitResult result = vm::CommitContent(fd, file, Prepend(std::string(4096, 'n'), kSize));
    ASSERT_EQ(result.code, 0);
    ASSERT_EQ(result.road, vm::CommitRoad::Replace);
    ::close(result.newFd);
    ::close(fd);
    const struct stat after = StatOf(file);
    EXPECT_EQ(after.st_size, kSize + 4096);
    // The length is now 16781312 bytes, yet less than 8388608 may be allocated; a copy that wrote
    // the zeros out would fail here.
    EXPECT_LT(after.st_blocks * 512, kSize / 2);
    const auto bytes = vmtest::ReadFileBytes(file);
    EXPECT_EQ(std::string(bytes.begin() + 4096, bytes.begin() + 4100), "head");
    EXPECT_EQ(std::string(bytes.end() - 4, bytes.end()), "tail");
}

TEST(FileCommit, SizeLimitFailsBeforeAnythingIsWritten) {
    vmtest::TempDir dir;
    const fs::path file = dir.path() / "file.bin";
    vmtest::WriteFileBytes(file, std::vector<unsigned char>(5000, 'a'));
    // The limit holds for a whole process, so it is set in a child to keep it away from the other
    // tests.
    const pid_t child = ::fork();
    if (child == 0) {
        // No SIGXFSZ handler: a write past the limit would end the child.
        struct rlimit limit {};
        ::getrlimit(RLIMIT_FSIZE, &limit);
        // 5002 lies between the old length of 5000 and the new one of 5005, so a commit that
        // simply began to write could change the file before it met the limit.
        limit.rlim_cur = 5002;
        ::setrlimit(RLIMIT_FSIZE, &limit);
        const int fd = ::open(file.c_str(), O_RDWR);
        const vm::CommitResult result = vm::CommitContent(fd, file, Prepend("front", 5000));
        _exit(result.code == EFBIG ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(vmtest::ReadFileBytes(file), std::vector<unsigned char>(5000, 'a'));
}

TEST(FileCommit, CompanionNamesFitTheNameLimit) {
    EXPECT_EQ(vm::CompanionName("song.mp3"), ".song.mp3.vm-new");
    const std::string longest(255, 'x');
    // The plain pattern adds 8 bytes, so a name of 255 would become 263 and has to be shortened.
    // Cutting the end off is not enough: the two names below differ only in their 251st byte.
    EXPECT_LE(vm::CompanionName(longest).size(), 255u);
    // Long names that share their start get companions of their own.
    EXPECT_NE(vm::CompanionName(std::string(250, 'x') + "a"), vm::CompanionName(std::string(250, 'x') + "b"));
}

// ---- Keeping a head tag's room ------------------------------------------------

std::string ID3v2(unsigned char version, unsigned char flags, const std::string &body) {
    std::string tag = "ID3";
    tag += static_cast<char>(version);
    tag += '\0';
    tag += static_cast<char>(flags);
    // The size leaves out the 10 header bytes and is stored as four groups of 7 bits, highest
    // first. 4990 becomes 0, 0, 38, 126, since 38 * 128 + 126 = 4990.
    uint32_t size = static_cast<uint32_t>(body.size());
    for (int shift = 21; shift >= 0; shift -= 7)
        tag += static_cast<char>((size >> shift) & 0x7f);
    return tag + body;
}

std::string FlacBlock(unsigned char type, bool last, const std::string &body) {
    std::string block;
    // The top bit marks the last block and the other seven hold the type. The 24-bit length after
    // it counts the body alone, so 34 bytes of stream info make a block of 38.
    block += static_cast<char>(type | (last ? 0x80 : 0));
    block += static_cast<char>(body.size() >> 16);
    block += static_cast<char>(body.size() >> 8);
    block += static_cast<char>(body.size());
    return block + body;
}

uint32_t SyncSafe(const std::string &tag) {
    uint32_t size = 0;
    for (size_t i = 6; i < 10; ++i)
        size = (size << 7) | static_cast<unsigned char>(tag[i]);
    return size;
}

TEST(RoomKeeper, PadsWhatItKnowsAndLeavesTheRest) {
    const std::string frames = "TIT2\0\0\0\x02\0\0\x03x";
    const std::string streamInfo(34, 's');
    struct Case {
        const char *name;
        std::string head;
        size_t room;
        bool padded;
        // Checks the padded head.
        std::function<void(const std::string &)> check;
    };
    // The room is the full size the head must reach, header included: a room of 100 gives an ID3v2
    // size of 90. Among the refused heads are one with a footer, which ID3v2.4 does not allow
    // together with padding, and a FLAC head of 42 bytes in a room of 45, where 3 spare bytes
    // cannot hold a 4-byte block header.
    const std::vector<Case> cases = {
        {"ID3v2.4 tag", ID3v2(4, 0, frames), 100, true,
         [](const std::string &head) { EXPECT_EQ(SyncSafe(head), 90u); }},
        {"ID3v2.3 tag", ID3v2(3, 0, frames), 5000, true,
         [](const std::string &head) { EXPECT_EQ(SyncSafe(head), 4990u); }},
        {"ID3v2.3 extended header", ID3v2(3, 0x40, frames), 100, false, nullptr},
        {"ID3v2.4 footer", ID3v2(4, 0x10, frames), 100, false, nullptr},
        {"ID3v2 tag with bytes after it", ID3v2(4, 0, frames) + "xyz", 100, false, nullptr},
        {"FLAC with a padding block",
         "fLaC" + FlacBlock(0, false, streamInfo) + FlacBlock(1, true, std::string(10, '\0')), 200, true,
         [](const std::string &head) {
             // The padding block takes the whole rest.
             EXPECT_EQ(static_cast<unsigned char>(head[4 + 38]), 0x81);
             // 4 bytes of fLaC, 38 of stream info and 4 of padding header leave 154, so the
             // padding body grows from 10 to 154 bytes.
             EXPECT_EQ(static_cast<unsigned char>(head[4 + 38 + 3]), 200 - 4 - 38 - 4);
         }},
        {"FLAC without padding", "fLaC" + FlacBlock(0, true, streamInfo), 100, true,
         [](const std::string &head) {
             // A FLAC reader takes the block marked last as the end of the metadata, so the mark
             // moves to the new padding block: 0x81 is the mark plus type 1, and its body is 54
             // bytes.
             EXPECT_EQ(static_cast<unsigned char>(head[4]), 0x00); // no longer the last
             EXPECT_EQ(static_cast<unsigned char>(head[4 + 38]), 0x81);
             EXPECT_EQ(static_cast<unsigned char>(head[4 + 38 + 3]), 100 - 4 - 38 - 4);
         }},
        {"FLAC gap too small for a block", "fLaC" + FlacBlock(0, true, streamInfo), 4 + 38 + 3, false,
         nullptr},
        {"FLAC behind an ID3v2 tag",
         ID3v2(4, 0, frames) + "fLaC" + FlacBlock(0, false, streamInfo) + FlacBlock(1, true, ""), 300, true,
         nullptr},
        {"FLAC blocks cut short", "fLaC" + FlacBlock(0, true, streamInfo).substr(0, 20), 100, false, nullptr},
        {"something else", std::string(50, 'z'), 100, false, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string head = c.head;
        EXPECT_EQ(vm::PadHeadToRoom(head, c.room), c.padded);
        if (c.padded) {
            EXPECT_EQ(head.size(), c.room);
            EXPECT_EQ(head.substr(0, 4), c.head.substr(0, 4));
            if (c.check) c.check(head);
        } else {
            EXPECT_EQ(head, c.head);
        }
    }
}

} // namespace
