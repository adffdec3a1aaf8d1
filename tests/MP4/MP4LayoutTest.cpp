// Rewriting files: chunk offsets after a store in every layout, the movie box
// moved first, fragmented files, and failed writes that leave the file alone.

#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <taglib/mp4file.h>
#include <taglib/mp4tag.h>

#include "MP4TestUtil.h"
#include "Platform/MP4/MP4.h"
#include "Platform/MP4/MP4Box.h"

using namespace mp4test;
using nlohmann::json;

namespace {

// The types of the top-level boxes, in order.
std::vector<std::string> TopLevel(const fs::path &file) {
    // Parses the whole byte range as one run of boxes without descending into them. MovieFirst
    // relies on the result keeping file order.
    auto bytes = vmtest::ReadFileBytes(file);
    std::vector<std::string> types;
    for (const auto &box : vm::mp4::ParseBoxes(bytes.data(), 0, bytes.size()))
        types.push_back(vm::mp4::FourCCString(box.type));
    return types;
}

bool MovieFirst(const fs::path &file) {
    auto types = TopLevel(file);
    auto moov = std::find(types.begin(), types.end(), "moov");
    auto mdat = std::find(types.begin(), types.end(), "mdat");
    // Compares positions in the list. Without a "moov" the answer is false; without an "mdat" the
    // second position is the end, so a movie box alone counts as first. With several "mdat" boxes
    // the first one decides.
    return moov != types.end() && moov < mdat;
}

// Stores a title and a cover large enough that the movie box must grow.
bool StoreGrowing(const fs::path &file, const std::string &title) {
    // Adds one cover to those already there and replaces the title. False means that the open or
    // the store was refused, and callers treat both alike.
    MP4FileHandle h = MP4Modify(file.c_str());
    if (h == MP4_INVALID_FILE_HANDLE) return false;
    const MP4Tags *tags = MP4TagsAlloc();
    MP4TagsFetch(tags, h);
    MP4TagsSetName(tags, title.c_str());
    auto png = vmtest::ReadFileBytes(vmtest::FixturePath("cover.png"));
    // Points into png, which therefore has to stay alive until the cover has been added.
    MP4TagArtwork art{png.data(), uint32_t(png.size()), MP4_ART_PNG};
    MP4TagsAddArtwork(tags, &art);
    // The answer is kept so that the record and the handle are released after a failed store as
    // well.
    bool ok = MP4TagsStore(tags, h);
    MP4TagsFree(tags);
    MP4Close(h);
    return ok;
}

struct LayoutCase {
    const char *name;
    bool shared; // a fixture of tests/fixtures/ rather than tests/fixtures/mp4/
};

// Each entry needs audio packets, because the test below stops on an empty checksum.
const LayoutCase kLayouts[] = {
    {"sample.m4a", true}, {"sample-movielast.m4a", true}, {"sample-alac.m4a", true},
    {"sample.mov", true}, {"sample.mp4", true},           {"nometa.m4a", false},
    {"co64.m4a", false},  {"multimdat.m4a", false},       {"ilstlast.m4a", false},
    {"base.m4a", false},
};

fs::path Source(const LayoutCase &c) {
    return c.shared ? vmtest::FixturePath(c.name) : LayoutFixture(c.name);
}

} // namespace

// Takes each layout through a growing store, a small store and an optimisation, checking the audio
// packets after each step. The order matters: the small store depends on the padding left by the
// growing one.
TEST(MP4Layout, StoreKeepsEverySampleInEveryLayout) {
    for (const auto &c : kLayouts) {
        SCOPED_TRACE(c.name);
        vmtest::TempDir dir;
        auto file = dir.copy(Source(c));
        std::string packets = AudioPacketChecksums(file);
        // Two empty checksums would compare equal and the later checks would prove nothing.
        ASSERT_FALSE(packets.empty());
        bool movieFirst = MovieFirst(file);
        std::string title(3000, 't');
        ASSERT_TRUE(StoreGrowing(file, title));
        EXPECT_EQ(AudioPacketChecksums(file), packets);
        // A store without MP4_MODIFY_MOOV_FIRST keeps the order of movie and media data, whichever
        // it was.
        EXPECT_EQ(MovieFirst(file), movieFirst);
        json m = MutagenTags(file);
        EXPECT_EQ(m["\xC2\xA9nam"][0], title);
        // A second, small change fits the padding the first one left: the
        // file keeps its size.
        auto size = fs::file_size(file);
        MP4FileHandle h = MP4Modify(file.c_str());
        const MP4Tags *tags = MP4TagsAlloc();
        MP4TagsFetch(tags, h);
        MP4TagsSetArtist(tags, "Small");
        EXPECT_TRUE(MP4TagsStore(tags, h));
        MP4TagsFree(tags);
        MP4Close(h);
        EXPECT_EQ(fs::file_size(file), size);
        EXPECT_EQ(AudioPacketChecksums(file), packets);
        // The literal is split because "A" is a hex digit and would extend the \xA9 escape.
        EXPECT_EQ(MutagenTags(file)["\xC2\xA9"
                                    "ART"][0],
                  "Small");
        // Optimizing afterwards keeps the samples too.
        ASSERT_TRUE(MP4Optimize(file.c_str()));
        // True for each layout now, also for those whose movie was last until here.
        EXPECT_TRUE(MovieFirst(file));
        EXPECT_EQ(AudioPacketChecksums(file), packets);
    }
}

TEST(MP4Layout, StoreCreatesMissingUserData) {
    vmtest::TempDir dir;
    auto file = dir.copy(LayoutFixture("nometa.m4a"));
    // Makes sure the fixture really starts without tags, so that the store has to create the place
    // for them.
    ASSERT_TRUE(MutagenTags(file).empty());
    std::string decoded = DecodedAudioMd5(file);
    MP4FileHandle h = MP4Modify(file.c_str());
    const MP4Tags *tags = MP4TagsAlloc();
    MP4TagsFetch(tags, h);
    MP4TagsSetName(tags, "Now tagged");
    ASSERT_TRUE(MP4TagsStore(tags, h));
    MP4TagsFree(tags);
    MP4Close(h);
    EXPECT_EQ(MutagenTags(file)["\xC2\xA9nam"][0], "Now tagged");
    EXPECT_EQ(DecodedAudioMd5(file), decoded);
    // A reader independent of mutagen also has to find the title in the newly created boxes.
    auto ap = vmtest::RunCommand({"AtomicParsley", file.string(), "-t"});
    EXPECT_NE(ap.out.find("Now tagged"), std::string::npos) << ap.out;
}

// Moves the movie box in files that have it last, and checks that sound and tags are unchanged. A
// second run then has to find nothing to do.
TEST(MP4Layout, OptimizeMovesTheMovieFirst) {
    // The "mp4/" prefix reaches the layout fixtures from the shared fixture directory.
    for (const char *name : {"sample-movielast.m4a", "mp4/multimdat.m4a", "mp4/ilstlast.m4a"}) {
        SCOPED_TRACE(name);
        vmtest::TempDir dir;
        auto file = dir.copy(vmtest::FixturePath(name));
        // Without this the test could pass on a file that needed no move.
        ASSERT_FALSE(MovieFirst(file));
        std::string decoded = DecodedAudioMd5(file);
        std::string packets = AudioPacketChecksums(file);
        json tags = MutagenTags(file);
        ASSERT_TRUE(MP4Optimize(file.c_str()));
        EXPECT_TRUE(MovieFirst(file));
        EXPECT_EQ(DecodedAudioMd5(file), decoded);
        EXPECT_EQ(AudioPacketChecksums(file), packets);
        EXPECT_EQ(MutagenTags(file), tags);
        // Now already optimized: left byte for byte.
        auto bytes = vmtest::ReadFileBytes(file);
        ASSERT_TRUE(MP4Optimize(file.c_str()));
        EXPECT_EQ(vmtest::ReadFileBytes(file), bytes);
    }
}

// With a second path the result goes there and the source keeps its bytes. The later calls cover
// an input that needs no move and inputs that must be refused.
TEST(MP4Layout, OptimizeIntoAnotherFile) {
    vmtest::TempDir dir;
    auto file = dir.copy(vmtest::FixturePath("sample-movielast.m4a"));
    auto bytes = vmtest::ReadFileBytes(file);
    auto out = dir.path() / "out.m4a";
    ASSERT_TRUE(MP4Optimize(file.c_str(), out.c_str()));
    EXPECT_EQ(vmtest::ReadFileBytes(file), bytes);
    EXPECT_TRUE(MovieFirst(out));
    EXPECT_EQ(DecodedAudioMd5(out), DecodedAudioMd5(file));

    auto first = dir.copy(vmtest::FixturePath("sample.m4a"));
    auto copy = dir.path() / "copy.m4a";
    ASSERT_TRUE(MP4Optimize(first.c_str(), copy.c_str()));
    // The movie is already first here, so the output is a plain copy of the input.
    EXPECT_EQ(vmtest::ReadFileBytes(copy), vmtest::ReadFileBytes(first));

    EXPECT_FALSE(MP4Optimize((dir.path() / "missing.m4a").c_str()));
    EXPECT_FALSE(MP4Optimize(nullptr));
    auto notMp4 = dir.copy(vmtest::FixturePath("sample.mp3"));
    auto mp3Bytes = vmtest::ReadFileBytes(notMp4);
    // A file of another format is refused and keeps its contents.
    EXPECT_FALSE(MP4Optimize(notMp4.c_str()));
    EXPECT_EQ(vmtest::ReadFileBytes(notMp4), mp3Bytes);
}

TEST(MP4Layout, FragmentedFileIsNotRewritten) {
    vmtest::TempDir dir;
    auto file = dir.copy(LayoutFixture("fragmented.m4a"));
    auto bytes = vmtest::ReadFileBytes(file);
    // The title is far too long for a small change in place, so this store would need a rewrite,
    // which is refused for a fragmented file.
    EXPECT_FALSE(StoreGrowing(file, std::string(3000, 'f')));
    EXPECT_EQ(vmtest::ReadFileBytes(file), bytes);
    ASSERT_TRUE(MP4Optimize(file.c_str())); // its movie box is already first
    EXPECT_EQ(vmtest::ReadFileBytes(file), bytes);
}

// Makes writes fail by limiting the file size in a child process, then checks from the parent that
// the file is intact and nothing else lies in its directory.
TEST(MP4Layout, FailedWriteUnderFileSizeLimitLeavesOriginal) {
    for (const char *name : {"sample.m4a", "sample-movielast.m4a"}) {
        SCOPED_TRACE(name);
        vmtest::TempDir dir;
        auto file = dir.copy(vmtest::FixturePath(name));
        auto bytes = vmtest::ReadFileBytes(file);
        // The limit applies to a whole process, and lowering the hard limit cannot be undone
        // without privileges. Setting it in a child keeps the parent able to write.
        pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            ::signal(SIGXFSZ, SIG_IGN);
            struct rlimit limit {};
            // Half the file's size, so no complete copy can be written. With SIGXFSZ ignored, a
            // write past the limit returns an error instead of killing the child.
            limit.rlim_cur = limit.rlim_max = rlim_t(bytes.size() / 2);
            ::setrlimit(RLIMIT_FSIZE, &limit);
            // A change that fits the padding, then one that does not.
            MP4FileHandle h = MP4Modify(file.c_str());
            const MP4Tags *tags = MP4TagsAlloc();
            MP4TagsFetch(tags, h);
            MP4TagsSetName(tags, "small");
            bool storedSmall = MP4TagsStore(tags, h);
            MP4TagsFree(tags);
            MP4Close(h);
            // Either store succeeding makes this true and the child exit with 1. The growing store
            // is tried once the small one has failed.
            bool stored = storedSmall || StoreGrowing(file, std::string(3000, 'x'));
            // May succeed for sample.m4a, whose movie is already first so that nothing is written:
            // not stored and optimized still exits with 0. For the movie-last file it must fail.
            // The child leaves through _exit, which skips its destructors and leaves the directory
            // to the parent.
            bool optimized = MP4Optimize(file.c_str());
            // 0: both failed as they must; 1: something claimed success.
            ::_exit(!stored && (!optimized || std::string(name) == "sample.m4a") ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        // False if a signal ended the child, in which case there is no exit status to read.
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0);
        EXPECT_EQ(vmtest::ReadFileBytes(file), bytes);
        EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1)
            << "a temporary file was left behind";
    }
}

TEST(MP4Layout, UnwritableFileIsNotOpenedForChanging) {
    if (::geteuid() == 0) GTEST_SKIP() << "root may write read-only files";
    vmtest::TempDir dir;
    auto file = dir.copy(vmtest::FixturePath("sample.m4a"));
    ::chmod(file.c_str(), 0444);
    // Missing write permission shows when the file is opened, not first at the store; reading
    // still works.
    EXPECT_EQ(MP4Modify(file.c_str()), MP4_INVALID_FILE_HANDLE);
    MP4FileHandle h = MP4Read(file.c_str());
    EXPECT_NE(h, MP4_INVALID_FILE_HANDLE);
    MP4Close(h);
}

TEST(MP4Layout, SmallChangeIsWrittenIntoThePadding) {
    // mutagen leaves a "free" box after "ilst"; a change that fits it
    // rewrites the movie box in place and moves no media data.
    vmtest::TempDir dir;
    auto file = dir.copy(vmtest::FixturePath("sample.m4a"));
    auto before = vmtest::ReadFileBytes(file);
    MP4FileHandle h = MP4Modify(file.c_str());
    const MP4Tags *tags = MP4TagsAlloc();
    MP4TagsFetch(tags, h);
    MP4TagsSetName(tags, "A somewhat longer title than the fixture had before");
    // Null removes the lyrics item, which the check near the end confirms.
    MP4TagsSetLyrics(tags, nullptr);
    ASSERT_TRUE(MP4TagsStore(tags, h));
    MP4TagsFree(tags);
    MP4Close(h);
    auto after = vmtest::ReadFileBytes(file);
    // Must hold before the comparison below, which reads as many bytes from after as from before.
    ASSERT_EQ(after.size(), before.size());
    auto top = vm::mp4::ParseBoxes(before.data(), 0, before.size());
    auto mdat =
        std::find_if(top.begin(), top.end(), [](const auto &b) { return b.type == vm::mp4::FourCC("mdat"); });
    ASSERT_NE(mdat, top.end());
    // Compares from the start of the media box to the end of the file. What lies before it may
    // differ, as the movie box was rewritten there.
    EXPECT_TRUE(
        std::equal(before.begin() + long(mdat->offset), before.end(), after.begin() + long(mdat->offset)));
    json m = MutagenTags(file);
    EXPECT_EQ(m["\xC2\xA9nam"][0], "A somewhat longer title than the fixture had before");
    EXPECT_FALSE(m.contains("\xC2\xA9lyr"));
    EXPECT_EQ(m["covr"].size(), 2u);
}

// Runs the growing store on each corpus file with a matching extension. A refusal is accepted as
// long as the file is unchanged; a success must keep the packets and read back the title.
TEST(MP4Layout, StoreOnCorpusKeepsSamples) {
    if (!vmtest::CorpusDir()) GTEST_SKIP() << "no sample corpus";
    for (const auto &source : vmtest::CorpusFiles()) {
        std::string ext = source.extension().string();
        if (ext != ".m4a" && ext != ".mp4" && ext != ".m4v" && ext != ".mov") continue;
        SCOPED_TRACE(source.string());
        vmtest::TempDir dir;
        auto file = dir.copy(source);
        auto bytes = vmtest::ReadFileBytes(file);
        std::string packets = AudioPacketChecksums(file);
        bool stored = StoreGrowing(file, "Corpus title");
        if (!stored) {
            // Refused (damaged or fragmented): the file must be untouched.
            EXPECT_EQ(vmtest::ReadFileBytes(file), bytes);
            continue;
        }
        EXPECT_EQ(AudioPacketChecksums(file), packets);
        MP4FileHandle h = MP4Read(file.c_str());
        ASSERT_NE(h, MP4_INVALID_FILE_HANDLE);
        const MP4Tags *tags = MP4TagsAlloc();
        MP4TagsFetch(tags, h);
        EXPECT_STREQ(tags->name, "Corpus title");
        MP4TagsFree(tags);
        MP4Close(h);
        TagLib::MP4::File t(file.c_str());
        // TagLib may not open each corpus file, so its reading is compared just where it does.
        if (t.isValid()) {
            EXPECT_EQ(t.tag()->title().to8Bit(true), "Corpus title");
        }
    }
}

// Stores and optimises through a symbolic link. A new file put in place under the link's own name
// would replace the link, so the rewrite has to reach the target.
TEST(MP4Layout, SymbolicLinkStaysALink) {
    vmtest::TempDir dir;
    auto file = dir.copy(vmtest::FixturePath("sample-movielast.m4a"));
    auto link = dir.path() / "link.m4a";
    // The target is a bare file name, resolved against the link's own directory.
    fs::create_symlink(file.filename(), link);
    ASSERT_TRUE(StoreGrowing(link, std::string(3000, 'l')));
    EXPECT_TRUE(fs::is_symlink(link));
    // Read through the real path, which shows that the target itself was changed.
    EXPECT_EQ(MutagenTags(file)["\xC2\xA9nam"][0], std::string(3000, 'l'));
    ASSERT_TRUE(MP4Optimize(link.c_str()));
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_TRUE(MovieFirst(file));
}
