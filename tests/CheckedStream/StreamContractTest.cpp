// CheckedFileStream against TagLib's FileStream: the same operations on two
// copies of a file give the same positions, lengths, read bytes and, once
// committed, file bytes; until then the file is left alone, and a commit
// that fails leaves it as it was.

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <taglib/tfilestream.h>

#include "Platform/System/CheckedFileStream.h"
#include "StreamTestSupport.h"
#include "TestSupport.h"

namespace {

namespace fs = std::filesystem;
using TagLib::IOStream;

using streamtest::Pattern;
using streamtest::RunWithFileSizeLimit;
using streamtest::Vector;

// One step of a script that runs against both streams. What a and b hold depends on kind, and the
// builders below fill the fields by position, so a field added in the middle would silently shift
// their values.
struct Op {
    enum Kind { Read, Write, Insert, Remove, Truncate, Seek, Commit } kind;
    long a = 0; // read length, start, offset or new length
    long b = 0; // replaced or removed length
    size_t dataSize = 0;
    IOStream::Position from = IOStream::Beginning;
};

Op ReadOp(long length) {
    return {Op::Read, length};
}
// Writes at the stream's current position, so a and b stay 0 and a script that cares where the
// bytes go puts a SeekOp first.
Op WriteOp(size_t size) {
    return {Op::Write, 0, 0, size};
}
Op InsertOp(size_t size, long start, long replace) {
    return {Op::Insert, start, replace, size};
}
Op RemoveOp(long start, long length) {
    return {Op::Remove, start, length};
}
Op TruncateOp(long length) {
    return {Op::Truncate, length};
}
// The offset may be negative: SeekOp(-10, IOStream::End) on 3000 bytes goes to 2990.
Op SeekOp(long offset, IOStream::Position from = IOStream::Beginning) {
    return {Op::Seek, offset, 0, 0, from};
}
// Puts the changes so far on disk; TagLib's stream has nothing to do.
Op CommitOp() {
    return {Op::Commit};
}

// Applies the operations and answers what the stream reported along the way:
// each read's bytes, and the length and position after every step. Where a
// read-only stream is asked for a change it cannot make, TagLib's stream
// moves its position regardless; that position is not compared.
std::vector<std::string> Apply(IOStream &stream, const std::vector<Op> &ops) {
    // A read adds two entries, its bytes and then the state, while every other step adds one. An
    // index into the log therefore runs ahead of the index into ops once a read has happened.
    std::vector<std::string> log;
    // Raised before each use, so the first data written has seed 2 and differs from the file's
    // initial bytes, which have seed 0. Being local, it gives both streams the same bytes for the
    // same script.
    unsigned seed = 1;
    for (const Op &op : ops) {
        switch (op.kind) {
        case Op::Read: {
            const TagLib::ByteVector block = stream.readBlock(static_cast<unsigned long>(op.a));
            // The size is passed along because the pattern contains zero bytes, and because a read
            // cut short by the end of the file must show in the log.
            log.push_back("read " + std::string(block.data(), block.size()));
            break;
        }
        case Op::Write:
            stream.writeBlock(Vector(Pattern(op.dataSize, ++seed)));
            break;
        case Op::Insert:
            stream.insert(Vector(Pattern(op.dataSize, ++seed)), static_cast<unsigned long>(op.a),
                          static_cast<unsigned long>(op.b));
            break;
        case Op::Remove:
            stream.removeBlock(static_cast<unsigned long>(op.a), static_cast<unsigned long>(op.b));
            break;
        case Op::Truncate:
            stream.truncate(op.a);
            break;
        case Op::Seek:
            stream.seek(op.a, op.from);
            break;
        case Op::Commit:
            // TagLib's stream has no commit, so the cast gives null there and the step only logs
            // its state, which keeps the two logs the same length. The answer of commit() is
            // dropped here; the test looks at failed() and close() afterwards.
            if (auto *checked = dynamic_cast<vm::CheckedFileStream *>(&stream)) checked->commit();
            break;
        }
        // length() first: for TagLib's stream it also settles the FILE
        // buffer between writing and reading.
        const long length = stream.length();
        std::string state = "length " + std::to_string(length);
        if (!stream.readOnly()) state += " tell " + std::to_string(stream.tell());
        log.push_back(state);
    }
    return log;
}

// A script and the size of the file it starts from. The content is always Pattern with seed 0.
struct ContractCase {
    const char *name;
    size_t initialSize;
    std::vector<Op> ops;
};

// gtest finds this by argument-dependent lookup and prints the name in failure messages, where it
// would otherwise dump the object's raw bytes.
void PrintTo(const ContractCase &c, std::ostream *os) {
    *os << c.name;
}

const std::vector<ContractCase> &ContractCases() {
    // Offsets are chosen against the length the earlier steps leave, so changing one step can move
    // a later one to the other side of the end. In "inserts that grow the file" the length goes
    // 3000, 3500, 3590, 5290, which puts the insert at 5590 300 bytes past the end. A script
    // without a CommitOp also checks that the file stays untouched until close().
    static const std::vector<ContractCase> cases = {
        {"reads and seeks",
         3000,
         {ReadOp(10), SeekOp(100), ReadOp(50), SeekOp(-20, IOStream::Current), ReadOp(30),
          SeekOp(-10, IOStream::End), ReadOp(100), SeekOp(5000), ReadOp(10), ReadOp(0), SeekOp(-5), ReadOp(4),
          SeekOp(0), ReadOp(1L << 30), SeekOp(2000), ReadOp(4096)}},
        {"writes over, at and past the end",
         3000,
         {SeekOp(10), WriteOp(20), WriteOp(5), SeekOp(0, IOStream::End), WriteOp(7), SeekOp(4000), WriteOp(3),
          SeekOp(0), ReadOp(5000)}},
        {"inserts that grow the file",
         3000,
         {InsertOp(500, 100, 0), InsertOp(100, 0, 10), InsertOp(2000, 2500, 300), InsertOp(10, 5590, 0),
          InsertOp(40, 9000, 0), SeekOp(0), ReadOp(10000)}},
        {"inserts that keep the size",
         3000,
         {InsertOp(50, 200, 50), InsertOp(0, 0, 0), InsertOp(1, 3000, 1)}},
        {"inserts that shrink the file", 3000, {InsertOp(10, 100, 300), InsertOp(0, 0, 1500)}},
        {"inserts replacing past the end", 3000, {InsertOp(100, 2950, 200), InsertOp(5, 3000, 100)}},
        {"empty inserts past the end", 3000, {InsertOp(0, 5000, 0), InsertOp(0, 4000, 10)}},
        {"inserts larger than a copy block",
         200000,
         {InsertOp(70000, 1000, 5), InsertOp(100, 150000, 0), InsertOp(300000, 0, 200000)}},
        {"removals",
         3000,
         {RemoveOp(100, 200), RemoveOp(0, 10), RemoveOp(500, 0), RemoveOp(2000, 5000), RemoveOp(0, 0),
          RemoveOp(5000, 10)}},
        {"removals larger than a copy block", 200000, {RemoveOp(10, 70000), RemoveOp(60000, 65537)}},
        {"truncations",
         3000,
         {SeekOp(2500), TruncateOp(1000), TruncateOp(1500), ReadOp(10), SeekOp(0), ReadOp(2000),
          TruncateOp(0), SeekOp(0, IOStream::End), WriteOp(12)}},
        {"a tag rewrite",
         5000,
         {SeekOp(0), ReadOp(10), InsertOp(1200, 0, 10), SeekOp(-128, IOStream::End), ReadOp(128),
          SeekOp(-128, IOStream::End), WriteOp(128), RemoveOp(1200, 300), SeekOp(0, IOStream::End),
          WriteOp(128), TruncateOp(4000)}},
        {"an empty file",
         0,
         {ReadOp(10), InsertOp(10, 0, 0), RemoveOp(0, 5), SeekOp(0, IOStream::End), WriteOp(3)}},
        {"inserts at the start", 3000, {InsertOp(10, 0, 0), InsertOp(20, 0, 0), SeekOp(0), ReadOp(100)}},
        // Small writes between untouched bytes, as an Ogg save renumbering
        // its pages makes them, then reads across them.
        {"many small writes",
         20000,
         {SeekOp(18), WriteOp(8), SeekOp(1018), WriteOp(8), SeekOp(2018), WriteOp(8), SeekOp(2026),
          WriteOp(8), SeekOp(10), ReadOp(3000), InsertOp(5, 1020, 0), SeekOp(1000), ReadOp(60)}},
        {"changes within new bytes",
         3000,
         {InsertOp(1000, 100, 0), SeekOp(150), WriteOp(10), RemoveOp(120, 50), InsertOp(30, 500, 600),
          RemoveOp(50, 1200), SeekOp(0), ReadOp(5000)}},
        {"zeros past the end",
         3000,
         {TruncateOp(2000), TruncateOp(2500), SeekOp(2200), WriteOp(100), SeekOp(6000), WriteOp(10),
          SeekOp(1990), ReadOp(600), SeekOp(5990), ReadOp(100)}},
        // A stream that goes on after a commit: the changes before it are in
        // the file, the ones after it are laid over that.
        {"commits between saves",
         3000,
         {InsertOp(500, 100, 0), CommitOp(), SeekOp(0), ReadOp(700), InsertOp(50, 0, 60), CommitOp(),
          CommitOp(), SeekOp(3000), WriteOp(20), CommitOp(), RemoveOp(10, 1000), SeekOp(0), ReadOp(4000)}},
        {"a fitting rewrite",
         3000,
         {SeekOp(100), WriteOp(200), InsertOp(300, 1000, 300), CommitOp(), ReadOp(10)}},
    };
    return cases;
}

// Mixed sequences drawn from a fixed seed, for orders of operations no one
// thought of: offsets before, at and past the end, commits in between.
std::vector<ContractCase> MixedCases() {
    // ContractCase keeps only the pointer, so the names have to be string literals or other text
    // that outlives the cases. The number of names sets the number of cases.
    static const char *const kNames[] = {"mixed 1", "mixed 2", "mixed 3", "mixed 4", "mixed 5",
                                         "mixed 6", "mixed 7", "mixed 8", "mixed 9", "mixed 10"};
    // One generator runs through all the cases, so an extra draw in one of them changes everything
    // drawn after it.
    std::mt19937 random(20240611);
    // Gives 0 to bound - 1. A bound of zero or less gives 0, since a remainder by zero is
    // undefined.
    auto below = [&](long bound) { return bound > 0 ? static_cast<long>(random() % bound) : 0L; };
    std::vector<ContractCase> cases;
    for (const char *name : kNames) {
        ContractCase c{name, static_cast<size_t>(below(6000)), {}};
        // An estimate that grows by 500 a step whatever the step does, not the real length. From
        // an initial size of 600 the first offset is below 1600; the estimate then becomes 1100
        // and the second offset is below 2100.
        long length = static_cast<long>(c.initialSize);
        for (int i = 0; i < 40; ++i) {
            // Reaches up to 999 past the estimated length. It is drawn before the kind is known,
            // so kinds that don't use it still consume a number.
            const long at = below(length + 1000);
            // Two of the eight values are inserts, which makes them twice as likely as each of the
            // other kinds.
            switch (below(8)) {
            case 0:
                c.ops.push_back(SeekOp(at));
                c.ops.push_back(ReadOp(below(3000)));
                break;
            case 1:
                c.ops.push_back(SeekOp(at));
                c.ops.push_back(WriteOp(static_cast<size_t>(below(2000))));
                break;
            case 2:
            case 3:
                c.ops.push_back(InsertOp(static_cast<size_t>(below(2000)), at, below(2000)));
                break;
            case 4:
                c.ops.push_back(RemoveOp(at, below(2000)));
                break;
            case 5:
                c.ops.push_back(TruncateOp(at));
                break;
            case 6:
                c.ops.push_back(CommitOp());
                break;
            default:
                // Goes back at most 499 bytes from the end. After a truncation to fewer bytes than
                // that, the target can lie before the start of the file.
                c.ops.push_back(SeekOp(-below(500), IOStream::End));
                c.ops.push_back(ReadOp(below(600)));
                break;
            }
            // A rough bound of the length, for offsets near the end.
            length = std::max(1000L, length + 500);
        }
        // Each script ends by reading the whole view, so changes made after the last commit are
        // compared as well. 1 MiB is far more than forty steps of under 2000 new bytes each can
        // build up.
        c.ops.push_back(SeekOp(0));
        c.ops.push_back(ReadOp(1L << 20));
        cases.push_back(std::move(c));
    }
    return cases;
}

// Shared by the fixed and the mixed cases, which are instantiated separately below.
class StreamContract : public ::testing::TestWithParam<ContractCase> {};

// TagLib's stream sets the expected log and file bytes, and the checked stream has to match both.
// No expected value is written down, so a new case needs nothing but its script.
TEST_P(StreamContract, SameResultsAsTagLibFileStream) {
    const ContractCase &c = GetParam();
    // Each mode gets a folder and files of its own, so the read-only run starts from the initial
    // bytes and not from what the read-write run saved.
    for (const bool readOnly : {false, true}) {
        SCOPED_TRACE(readOnly ? "read-only" : "read-write");
        vmtest::TempDir dir;
        const std::string initial = Pattern(c.initialSize, 0);
        const fs::path reference = dir.path() / "reference.bin";
        const fs::path checked = dir.path() / "checked.bin";
        vmtest::WriteFileBytes(reference, std::vector<unsigned char>(initial.begin(), initial.end()));
        vmtest::WriteFileBytes(checked, std::vector<unsigned char>(initial.begin(), initial.end()));

        std::vector<std::string> expected;
        {
            // The block ends this stream before the files are compared, because TagLib writes
            // through a buffered FILE whose last bytes may reach the disk only when it is closed.
            TagLib::FileStream stream(reference.c_str(), readOnly);
            ASSERT_TRUE(stream.isOpen());
            EXPECT_EQ(stream.readOnly(), readOnly);
            expected = Apply(stream, c.ops);
        }
        std::vector<std::string> got;
        {
            vm::CheckedFileStream stream(checked.c_str(), readOnly);
            ASSERT_TRUE(stream.isOpen());
            EXPECT_EQ(stream.readOnly(), readOnly);
            EXPECT_STREQ(stream.name(), checked.c_str());
            got = Apply(stream, c.ops);
            // Nothing reaches the file before a commit.
            bool committed = false;
            // After a commit the file may rightly differ from its initial bytes, so the check
            // below applies only to scripts without one. It has to run before close(), which puts
            // the pending changes on disk.
            for (const Op &op : c.ops)
                committed = committed || op.kind == Op::Commit;
            if (!committed) {
                EXPECT_EQ(vmtest::ReadFileBytes(checked),
                          std::vector<unsigned char>(initial.begin(), initial.end()));
            }
            // A read-only stream cannot make the changes asked of it.
            bool changes = false;
            // Goes by the kind of step, not its effect: even InsertOp(0, 0, 0) counts as a change.
            // A commit does not count, since with nothing to save it is no failure.
            for (const Op &op : c.ops)
                changes = changes || (op.kind != Op::Read && op.kind != Op::Seek && op.kind != Op::Commit);
            // Looked at after the last step, so a change refused early must still show after the
            // reads, seeks and commits that follow. Of the fixed cases only "reads and seeks"
            // leaves a read-only stream without a failure.
            EXPECT_EQ(stream.failed(), readOnly && changes);
            // This saves what no CommitOp has saved yet; without it the files compared below would
            // differ for scripts that end in uncommitted changes.
            EXPECT_EQ(stream.close(), !(readOnly && changes));
        }
        // Stops the test here on a mismatch, because the loop below indexes both logs by the size
        // of one.
        ASSERT_EQ(got.size(), expected.size());
        for (size_t i = 0; i < got.size(); ++i)
            EXPECT_EQ(got[i], expected[i]) << "after step " << i;
        EXPECT_EQ(vmtest::ReadFileBytes(checked), vmtest::ReadFileBytes(reference));
        // The comparison with the reference alone would pass if both streams had changed their
        // files in the same way.
        if (readOnly) {
            EXPECT_EQ(vmtest::ReadFileBytes(checked),
                      std::vector<unsigned char>(initial.begin(), initial.end()));
        }
    }
}

// The case names contain spaces, which gtest doesn't accept in a test name, so they are converted
// first.
INSTANTIATE_TEST_SUITE_P(Operations, StreamContract, ::testing::ValuesIn(ContractCases()),
                         [](const ::testing::TestParamInfo<ContractCase> &info) {
                             return vmtest::TestName(info.param.name);
                         });

// A suite that is instantiated twice needs a different prefix each time, here Operations and
// Mixed.
INSTANTIATE_TEST_SUITE_P(Mixed, StreamContract, ::testing::ValuesIn(MixedCases()),
                         [](const ::testing::TestParamInfo<ContractCase> &info) {
                             return vmtest::TestName(info.param.name);
                         });

// A file that can't be opened behaves as an empty read-only one. Reading from it gives nothing and
// is no failure, while a write sets the failure flag and must not create the file.
TEST(CheckedStream, MissingFileIsNotOpen) {
    vmtest::TempDir dir;
    const fs::path path = dir.path() / "absent.bin";
    vm::CheckedFileStream stream(path.c_str());
    EXPECT_FALSE(stream.isOpen());
    EXPECT_TRUE(stream.readOnly());
    EXPECT_EQ(stream.length(), 0);
    EXPECT_TRUE(stream.readBlock(10).isEmpty());
    EXPECT_FALSE(stream.failed());
    stream.writeBlock(Vector("x"));
    EXPECT_TRUE(stream.failed());
    EXPECT_FALSE(fs::exists(path));
}

TEST(CheckedStream, ChangesToADeviceAreRefused) {
    // Only a regular file is replaced or rewritten: never a device node.
    vm::CheckedFileStream stream("/dev/full");
    if (!stream.isOpen() || stream.readOnly()) GTEST_SKIP() << "no writable /dev/full";
    // The write is only held in memory, so nothing has failed yet; the refusal comes with the
    // commit.
    stream.writeBlock(Vector(Pattern(100, 3)));
    EXPECT_FALSE(stream.failed());
    EXPECT_FALSE(stream.commit());
    // On Linux a write to /dev/full fails with ENOSPC, so EINVAL shows that the commit was turned
    // down before anything was written to the device.
    EXPECT_EQ(stream.failureCode(), EINVAL);
    EXPECT_FALSE(stream.close());
}

// Ending the stream without commit() or close() must not save anything; hasChanges() confirms that
// there was something to lose.
TEST(CheckedStream, ChangesNotCommittedAreDropped) {
    vmtest::TempDir dir;
    const std::string initial = Pattern(3000, 0);
    const fs::path path = dir.path() / "file.bin";
    vmtest::WriteFileBytes(path, std::vector<unsigned char>(initial.begin(), initial.end()));
    {
        vm::CheckedFileStream stream(path.c_str());
        stream.insert(Vector(Pattern(100, 2)), 0, 0);
        stream.seek(10);
        stream.writeBlock(Vector("changed"));
        EXPECT_TRUE(stream.hasChanges());
    }
    EXPECT_EQ(vmtest::ReadFileBytes(path), std::vector<unsigned char>(initial.begin(), initial.end()));
}

// ---- The file size limit ----------------------------------------------------

struct LimitCase {
    const char *name;
    std::function<void(vm::CheckedFileStream &)> act;
};

// The steps run in a child process, where a failed gtest check would be lost to the parent. Each
// check therefore returns its own number, which arrives as the exit status, and 0 means that all
// of them held.
TEST(CheckedStream, CommitPastTheFileSizeLimitLeavesTheFileAndCanBeRetried) {
    constexpr size_t kSize = 3000;
    // Leaves room for 16 more bytes, while each case grows the file further: the insert makes it
    // 3100 bytes, and the write from 2990 ends at 3090.
    constexpr rlim_t kLimit = kSize + 16;
    const std::string more = Pattern(100, 9);
    const std::vector<LimitCase> cases = {
        {"insert", [&](vm::CheckedFileStream &s) { s.insert(Vector(more), 10, 0); }},
        {"write across the end",
         [&](vm::CheckedFileStream &s) {
             s.seek(2990);
             s.writeBlock(Vector(more));
         }},
        {"truncate", [](vm::CheckedFileStream &s) { s.truncate(kSize + 100); }},
        {"removal that grows", [](vm::CheckedFileStream &s) { s.removeBlock(kSize + 100, 5); }},
        // A rewrite of the start that also grows the file: the new bytes at
        // the start must not reach the file either.
        {"rewrite and grow",
         [&](vm::CheckedFileStream &s) {
             s.seek(0);
             s.writeBlock(Vector(more));
             s.seek(0, TagLib::IOStream::End);
             s.writeBlock(Vector(more));
         }},
    };
    for (const LimitCase &c : cases) {
        SCOPED_TRACE(c.name);
        vmtest::TempDir dir;
        const std::string initial = Pattern(kSize, 0);
        const fs::path path = dir.path() / "file.bin";
        // Written by the parent, which the limit never touches, since it is set only in the child.
        vmtest::WriteFileBytes(path, std::vector<unsigned char>(initial.begin(), initial.end()));
        const int failedStep = RunWithFileSizeLimit(kLimit, [&]() -> int {
            vm::CheckedFileStream stream(path.c_str());
            if (!stream.isOpen() || stream.readOnly()) return 1;
            c.act(stream);
            // The limit isn't felt yet, because the changes are still in memory.
            if (stream.failed()) return 2;
            const long length = stream.length();
            stream.seek(0);
            // The whole changed content, taken before the first commit. It is compared with the
            // stream after the failure and with the file after the final save.
            const TagLib::ByteVector view = stream.readBlock(static_cast<unsigned long>(length));
            if (stream.commit()) return 3;
            // EFBIG is the error the system gives for growing a file past RLIMIT_FSIZE when
            // SIGXFSZ is ignored.
            if (!stream.failed() || stream.failureCode() != EFBIG) return 4;
            const auto onDisk = vmtest::ReadFileBytes(path);
            if (std::string(onDisk.begin(), onDisk.end()) != initial) return 5;
            // The view stays as TagLib left it.
            stream.seek(0);
            if (stream.length() != length || stream.readBlock(static_cast<unsigned long>(length)) != view)
                return 6;
            // A second failure shows that the changes are still pending. Had the first commit
            // dropped them, this one would have nothing to write and would succeed.
            if (stream.commit()) return 7;
            // Once there is room, the same changes go in.
            struct rlimit rl;
            if (getrlimit(RLIMIT_FSIZE, &rl) != 0) return 8;
            // Only the soft limit was lowered for the child, so it may go back up to the hard one
            // without special rights.
            rl.rlim_cur = rl.rlim_max;
            if (setrlimit(RLIMIT_FSIZE, &rl) != 0) return 9;
            // A save that succeeds also has to clear the failure flag and the code left by the
            // earlier attempts.
            if (!stream.close() || stream.failed() || stream.failureCode() != 0) return 10;
            const auto saved = vmtest::ReadFileBytes(path);
            if (TagLib::ByteVector(reinterpret_cast<const char *>(saved.data()),
                                   static_cast<unsigned int>(saved.size())) != view)
                return 11;
            return 0;
        });
        EXPECT_EQ(failedStep, 0);
        // No other file is left behind.
        EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
    }
}

// The insert brings the view to exactly the limit, 3000 + 100 = 3100; the removal takes it to
// 3050, and the truncation to 3050 changes nothing. A limit allows a file of exactly that size, so
// no step needs more than is allowed.
TEST(CheckedStream, CommitWithinTheFileSizeLimitSucceeds) {
    vmtest::TempDir dir;
    const std::string initial = Pattern(3000, 0);
    const fs::path path = dir.path() / "file.bin";
    vmtest::WriteFileBytes(path, std::vector<unsigned char>(initial.begin(), initial.end()));
    const int failedStep = RunWithFileSizeLimit(3100, [&]() -> int {
        vm::CheckedFileStream stream(path.c_str());
        stream.insert(Vector(Pattern(100, 4)), 10, 0);
        stream.removeBlock(0, 50);
        stream.truncate(3050);
        if (stream.failed()) return 1;
        if (!stream.close()) return 2;
        return 0;
    });
    EXPECT_EQ(failedStep, 0);
    EXPECT_EQ(vmtest::ReadFileBytes(path).size(), 3050u);
}

} // namespace
