// Where a commit puts the changes: nowhere without a change, in place when
// the file keeps its layout, else in a new file renamed over the old one
// (mode, owner and extended attributes kept); and how it fails.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <string>
#include <vector>

#include "Platform/System/CheckedFileStream.h"
#include "StreamTestSupport.h"
#include "TestSupport.h"

namespace {

namespace fs = std::filesystem;
using streamtest::Pattern;
using streamtest::Vector;

constexpr size_t kSize = 10000;

struct stat StatOf(const fs::path &path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st;
}

std::string Bytes(const fs::path &path) {
    const auto bytes = vmtest::ReadFileBytes(path);
    return std::string(bytes.begin(), bytes.end());
}

void WriteBytes(const fs::path &path, const std::string &bytes) {
    vmtest::WriteFileBytes(path, std::vector<unsigned char>(bytes.begin(), bytes.end()));
}

// A file of kSize patterned bytes with a modification time in the past.
fs::path MakeFile(const vmtest::TempDir &dir, const std::string &name = "file.bin") {
    const fs::path path = dir.path() / name;
    WriteBytes(path, Pattern(kSize, 0));
    const struct timespec times[2] = {{1000000000, 0}, {1000000000, 0}};
    EXPECT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    return path;
}

size_t EntriesIn(const fs::path &dir) {
    return static_cast<size_t>(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
}

struct EditCase {
    const char *name;
    std::function<void(vm::CheckedFileStream &)> edit;
    // The file's bytes afterwards, from the initial ones.
    std::function<std::string(std::string)> expected;
};

TEST(Commit, WithoutAChangeWritesNothing) {
    const std::vector<EditCase> cases = {
        {"no change", [](vm::CheckedFileStream &) {}, nullptr},
        // TagLib rewrites a tag that did not change with the same bytes.
        {"the same bytes again",
         [](vm::CheckedFileStream &s) {
             s.seek(100);
             const TagLib::ByteVector block = s.readBlock(500);
             s.insert(block, 100, 500);
         },
         nullptr},
        {"an insert taken out again",
         [](vm::CheckedFileStream &s) {
             s.insert(Vector(Pattern(300, 5)), 200, 0);
             s.removeBlock(200, 300);
         },
         nullptr},
    };
    for (const EditCase &c : cases) {
        SCOPED_TRACE(c.name);
        vmtest::TempDir dir;
        const fs::path path = MakeFile(dir);
        const struct stat before = StatOf(path);
        vm::CheckedFileStream stream(path.c_str());
        c.edit(stream);
        EXPECT_TRUE(stream.commit());
        EXPECT_FALSE(stream.hasChanges());
        const struct stat after = StatOf(path);
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
        EXPECT_EQ(Bytes(path), Pattern(kSize, 0));
    }
}

TEST(Commit, ChangeThatKeepsTheLayoutIsWrittenInPlace) {
    const std::string tag = Pattern(400, 7);
    const std::vector<EditCase> cases = {
        {"overwrite",
         [&](vm::CheckedFileStream &s) {
             s.seek(1000);
             s.writeBlock(Vector(tag));
         },
         [&](std::string bytes) { return bytes.replace(1000, tag.size(), tag); }},
        {"insert over as many bytes", [&](vm::CheckedFileStream &s) { s.insert(Vector(tag), 0, tag.size()); },
         [&](std::string bytes) { return bytes.replace(0, tag.size(), tag); }},
        // A tag that moves its padding: removed at one end, as much added at
        // the other.
        {"remove and insert back",
         [&](vm::CheckedFileStream &s) {
             s.removeBlock(kSize - 400, 400);
             s.seek(0, TagLib::IOStream::End);
             s.writeBlock(Vector(tag));
         },
         [&](std::string bytes) { return bytes.replace(kSize - 400, tag.size(), tag); }},
        {"changes at both ends",
         [&](vm::CheckedFileStream &s) {
             s.insert(Vector("head"), 0, 4);
             s.seek(-4, TagLib::IOStream::End);
             s.writeBlock(Vector("tail"));
         },
         [&](std::string bytes) { return bytes.replace(0, 4, "head").replace(kSize - 4, 4, "tail"); }},
    };
    for (const EditCase &c : cases) {
        SCOPED_TRACE(c.name);
        vmtest::TempDir dir;
        const fs::path path = MakeFile(dir);
        fs::create_hard_link(path, dir.path() / "link.bin");
        const struct stat before = StatOf(path);
        vm::CheckedFileStream stream(path.c_str());
        stream.readBlock(64); // read ahead of the change
        c.edit(stream);
        EXPECT_TRUE(stream.commit());
        const struct stat after = StatOf(path);
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_NE(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
        const std::string expected = c.expected(Pattern(kSize, 0));
        EXPECT_EQ(Bytes(path), expected);
        // Small reads after the commit see the bytes written, not those read ahead before.
        stream.seek(0);
        const TagLib::ByteVector reread = stream.readBlock(kSize);
        EXPECT_EQ(std::string(reread.data(), reread.size()), expected);
        // Still one file under both names.
        EXPECT_EQ(Bytes(dir.path() / "link.bin"), expected);
        EXPECT_EQ(EntriesIn(dir.path()), 2u);
    }
}

TEST(Commit, ChangeOfLengthWritesANewFileWithTheOldOnesAttributes) {
    vmtest::TempDir dir;
    const fs::path path = MakeFile(dir);
    ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
    if (geteuid() == 0) {
        ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
    }
    const bool haveAttribute = ::setxattr(path.c_str(), "user.vellumark", "kept", 4, 0) == 0;
    const struct stat before = StatOf(path);

    vm::CheckedFileStream stream(path.c_str());
    stream.readBlock(64); // read ahead of the change
    const std::string tag = Pattern(3000, 8);
    stream.insert(Vector(tag), 10, 0);
    ASSERT_TRUE(stream.commit()) << stream.failureCode();

    const struct stat after = StatOf(path);
    EXPECT_NE(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_EQ(after.st_uid, before.st_uid);
    EXPECT_EQ(after.st_gid, before.st_gid);
    if (haveAttribute) {
        char value[16] = {};
        EXPECT_EQ(::getxattr(path.c_str(), "user.vellumark", value, sizeof value), 4);
        EXPECT_STREQ(value, "kept");
    }
    std::string expected = Pattern(kSize, 0);
    expected.insert(10, tag);
    EXPECT_EQ(Bytes(path), expected);
    EXPECT_EQ(EntriesIn(dir.path()), 1u);

    // The stream goes on over the new file.
    stream.seek(0);
    EXPECT_EQ(stream.readBlock(20), Vector(expected.substr(0, 20)));
    stream.seek(0);
    stream.writeBlock(Vector("again"));
    ASSERT_TRUE(stream.commit());
    EXPECT_EQ(StatOf(path).st_ino, after.st_ino);
    EXPECT_EQ(Bytes(path), expected.replace(0, 5, "again"));
}

// A file with a second name is the same file under both after a growing
// commit: it is written in place.
TEST(Commit, ChangeOfLengthOfAFileWithTwoNamesIsWrittenInPlace) {
    vmtest::TempDir dir;
    const fs::path path = MakeFile(dir);
    fs::create_hard_link(path, dir.path() / "link.bin");
    const struct stat before = StatOf(path);

    vm::CheckedFileStream stream(path.c_str());
    const std::string tag = Pattern(3000, 8);
    stream.insert(Vector(tag), 10, 0);
    ASSERT_TRUE(stream.commit()) << stream.failureCode();
    std::string expected = Pattern(kSize, 0);
    expected.insert(10, tag);
    EXPECT_EQ(StatOf(path).st_ino, before.st_ino);
    EXPECT_EQ(Bytes(path), expected);
    EXPECT_EQ(Bytes(dir.path() / "link.bin"), expected);
    EXPECT_EQ(EntriesIn(dir.path()), 2u);

    // Shrinking the same way, in place.
    stream.removeBlock(0, 5000);
    ASSERT_TRUE(stream.commit()) << stream.failureCode();
    EXPECT_EQ(Bytes(dir.path() / "link.bin"), expected.substr(5000));
}

TEST(Commit, ThroughALinkReplacesTheFileItNames) {
    vmtest::TempDir dir;
    fs::create_directory(dir.path() / "real");
    const fs::path target = MakeFile(dir, "real/file.bin");
    const fs::path link = dir.path() / "link.bin";
    fs::create_symlink(target, link);

    vm::CheckedFileStream stream(link.c_str());
    stream.truncate(100);
    ASSERT_TRUE(stream.close());
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(Bytes(target), Pattern(100, 0));
    EXPECT_EQ(EntriesIn(dir.path()), 2u);
    EXPECT_EQ(EntriesIn(dir.path() / "real"), 1u);
}

TEST(Commit, FileReplacedMeanwhileIsLeftAlone) {
    for (const bool grow : {false, true}) {
        SCOPED_TRACE(grow ? "growing" : "in place");
        vmtest::TempDir dir;
        const fs::path path = MakeFile(dir);
        vm::CheckedFileStream stream(path.c_str());
        if (grow)
            stream.insert(Vector("more"), 0, 0);
        else
            stream.insert(Vector("same"), 0, 4);

        // Another program saves the file its own way.
        const fs::path other = dir.path() / "other.bin";
        WriteBytes(other, Pattern(kSize, 3));
        fs::rename(other, path);

        EXPECT_FALSE(stream.commit());
        EXPECT_EQ(stream.failureCode(), ESTALE);
        EXPECT_EQ(Bytes(path), Pattern(kSize, 3));
        EXPECT_EQ(EntriesIn(dir.path()), 1u);
    }
}

TEST(Commit, FolderThatCannotBeWrittenIsWrittenInPlace) {
    vmtest::TempDir dir;
    const fs::path path = MakeFile(dir);
    // Anyone may write the file, but only its owner (root) the folder.
    ASSERT_EQ(::chmod(path.c_str(), 0666), 0);
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    const int step = streamtest::RunAsNobody([&]() -> int {
        {
            // A change that fits is written in place.
            vm::CheckedFileStream stream(path.c_str());
            if (stream.readOnly()) return 1;
            stream.insert(Vector("fits"), 0, 4);
            if (!stream.close()) return 2;
        }
        vm::CheckedFileStream stream(path.c_str());
        stream.insert(Vector("grows"), 0, 0);
        if (!stream.commit()) return 3;
        return 0;
    });
    if (step == streamtest::kChildSetupFailed) GTEST_SKIP() << "cannot give up root here";
    EXPECT_EQ(step, 0);
    EXPECT_EQ(Bytes(path), "grows" + Pattern(kSize, 0).replace(0, 4, "fits"));
    EXPECT_EQ(EntriesIn(dir.path()), 1u);
}

// An in-place write that runs out of room midway: the parts already written
// are put back. Overwriting a hole of a sparse file needs new blocks, which
// a full disk does not have, while the written part has its own already.
TEST(Commit, InPlaceWriteThatFailsMidwayIsUndone) {
    vmtest::TempDir dir;
    const fs::path disk = dir.path() / "disk";
    fs::create_directory(disk);
    constexpr long kSparseSize = 1 << 20;
    const int step = streamtest::RunOnSmallDisk(disk.string(), 64 * 1024, [&]() -> int {
        const fs::path path = disk / "sparse.bin";
        WriteBytes(path, Pattern(4096, 0));
        if (::truncate(path.c_str(), kSparseSize) != 0) return 1;
        const std::string before = Bytes(path);
        // Fill the disk.
        const std::string block(4096, 'f');
        const int filler = ::open((disk / "filler.bin").c_str(), O_WRONLY | O_CREAT, 0600);
        if (filler < 0) return 2;
        while (::write(filler, block.data(), block.size()) > 0) {
        }
        ::close(filler);

        vm::CheckedFileStream stream(path.c_str());
        stream.seek(100);
        stream.writeBlock(Vector(Pattern(100, 4)));
        stream.seek(kSparseSize / 2);
        stream.writeBlock(Vector(Pattern(100, 5)));
        if (stream.commit()) return 3;
        if (stream.failureCode() != ENOSPC) return 4;
        if (Bytes(path) != before) return 5;
        if (StatOf(path).st_size != kSparseSize) return 6;
        return 0;
    });
    if (step == streamtest::kChildSetupFailed) GTEST_SKIP() << "cannot mount a small file system here";
    EXPECT_EQ(step, 0);
}

TEST(Commit, ReadOnlyStreamTakesNoChange) {
    vmtest::TempDir dir;
    const fs::path path = MakeFile(dir);
    vm::CheckedFileStream stream(path.c_str(), true);
    ASSERT_TRUE(stream.readOnly());
    // Committing nothing is not a failure.
    EXPECT_TRUE(stream.commit());
    stream.insert(Vector("x"), 0, 0);
    EXPECT_TRUE(stream.failed());
    EXPECT_EQ(stream.failureCode(), EBADF);
    EXPECT_FALSE(stream.commit());
    EXPECT_EQ(Bytes(path), Pattern(kSize, 0));
}

} // namespace
