// A save that outgrows a movie box that ends the file: the new movie box goes
// after it and the old one becomes a free box, so that only about the movie
// box is written, the media data stays where it was, and a save that cannot
// finish leaves the file as it was. Through the layer, the engine and the
// quick save.

#include <csignal>
#include <fstream>
#include <functional>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <taglib/mp4file.h>
#include <taglib/mp4tag.h>

#include "../MP4Metadata/MP4MetadataTestSupport.h"
#include "EasyTagHandle.h"
#include "ID3Metadata.h"
#include "MP4TestUtil.h"
#include "Platform/MP4/MP4.h"
#include "Platform/MP4/MP4Box.h"

using namespace mp4test;
using nlohmann::json;

namespace {

const std::string kComment(20000, 'c'); // far more than the padding of any fixture

// Bytes this process handed to write calls so far; nullopt without I/O accounting.
std::optional<uint64_t> BytesWritten() {
    std::ifstream io("/proc/self/io");
    std::string key;
    uint64_t value = 0;
    while (io >> key >> value)
        if (key == "wchar:") return value;
    return std::nullopt;
}

bool LayerSave(const fs::path &file, const char *title, const char *comment) {
    MP4FileHandle h = MP4Modify(file.c_str());
    if (h == MP4_INVALID_FILE_HANDLE) return false;
    const MP4Tags *tags = MP4TagsAlloc();
    MP4TagsFetch(tags, h);
    if (title) MP4TagsSetName(tags, title);
    if (comment) MP4TagsSetComments(tags, comment);
    bool ok = MP4TagsStore(tags, h);
    MP4TagsFree(tags);
    MP4Close(h);
    return ok;
}

// A growing save through one path: prepare reads the file and makes the edit
// (a read, with its picture exports, is not part of what the save writes);
// the function it answers saves.
struct SavePath {
    const char *name;
    const char *as; // the copy's name: the quick save picks its road by the extension
    std::function<std::function<bool()>(const fs::path &)> prepare;
};

std::function<bool()> QuickSave(const fs::path &file) {
    auto handle = EasyTagHandle::create(file.string());
    auto record = handle ? handle->audioMetadata() : nullptr;
    if (record) record->setComment(kComment);
    return [handle, record] { return record && handle->saveID3(); };
}

std::vector<SavePath> Paths() {
    return {
        {"layer", "movie.m4a",
         [](const fs::path &file) {
             return std::function<bool()>([file] { return LayerSave(file, nullptr, kComment.c_str()); });
         }},
        {"engine", "movie.m4a",
         [](const fs::path &file) {
             std::shared_ptr<MP4Metadata> m(mp4meta::Read(file).release());
             m->SetComment(mp4meta::Str(kComment));
             return std::function<bool()>([m] { return m->WriteMetadata(nullptr); });
         }},
        {"quick", "movie.mp4", QuickSave},
        // The quick save of an audio file goes through the MPEG-4 layer's tags.
        {"quick m4a", "movie.m4a", QuickSave},
    };
}

const char *const kMovieLast[] = {"sample-movielast.m4a", "mp4/ilstlast.m4a"};

std::vector<vm::mp4::Box> TopLevel(const std::vector<unsigned char> &bytes) {
    return vm::mp4::ParseBoxes(bytes.data(), 0, bytes.size());
}

const vm::mp4::Box *Find(const std::vector<vm::mp4::Box> &boxes, const char (&type)[5]) {
    for (const auto &box : boxes)
        if (box.type == vm::mp4::FourCC(type)) return &box;
    return nullptr;
}

TEST(MP4GrowingSave, MovieBoxLastGrowsBehindItselfOnEveryPath) {
    for (const SavePath &path : Paths()) {
        for (const char *fixture : kMovieLast) {
            SCOPED_TRACE(std::string(path.name) + " " + fixture);
            vmtest::TempDir dir;
            const fs::path file = dir.copy(vmtest::FixturePath(fixture), path.as);
            const auto before = vmtest::ReadFileBytes(file);
            const auto oldTop = TopLevel(before);
            const vm::mp4::Box *oldMoov = Find(oldTop, "moov");
            const vm::mp4::Box *oldMdat = Find(oldTop, "mdat");
            ASSERT_TRUE(oldMoov && oldMdat);
            ASSERT_EQ(oldMoov->end(), before.size());
            const std::string packets = AudioPacketChecksums(file);
            ASSERT_FALSE(packets.empty());
            const json streams = ProbeStreams(file);

            auto save = path.prepare(file);
            const auto written = BytesWritten();
            ASSERT_TRUE(save());
            const auto writtenAfter = BytesWritten();

            const auto after = vmtest::ReadFileBytes(file);
            ASSERT_GT(after.size(), before.size());
            // Everything up to the old movie box, the media data with it, is untouched.
            EXPECT_TRUE(std::equal(before.begin(), before.begin() + long(oldMoov->offset), after.begin()));
            // The old movie box is a free box of the same size and bytes.
            const std::vector<unsigned char> freeType = {'f', 'r', 'e', 'e'};
            EXPECT_TRUE(
                std::equal(freeType.begin(), freeType.end(), after.begin() + long(oldMoov->offset) + 4));
            EXPECT_TRUE(std::equal(before.begin() + long(oldMoov->offset) + 8, before.end(),
                                   after.begin() + long(oldMoov->offset) + 8));
            const auto newTop = TopLevel(after);
            const vm::mp4::Box *newMoov = Find(newTop, "moov");
            const vm::mp4::Box *newMdat = Find(newTop, "mdat");
            ASSERT_TRUE(newMoov && newMdat);
            EXPECT_EQ(newMoov->offset, before.size());
            EXPECT_EQ(newMdat->offset, oldMdat->offset);
            EXPECT_EQ(newMdat->size, oldMdat->size);
            // About the movie box is written: it, its padding and two box types.
            EXPECT_LE(after.size() - before.size(), newMoov->size + 4096);
            if (written && writtenAfter) {
                EXPECT_LE(*writtenAfter - *written, after.size() - before.size() + 4096);
            }

            EXPECT_EQ(AudioPacketChecksums(file), packets);
            EXPECT_EQ(MutagenTags(file)["\xC2\xA9"
                                        "cmt"][0],
                      kComment);
            TagLib::MP4::File reopened(file.c_str());
            ASSERT_TRUE(reopened.isValid());
            EXPECT_EQ(reopened.tag()->comment().to8Bit(true), kComment);
            EXPECT_EQ(ProbeStreams(file), streams);

            // A later small change fits the padding left after the new movie box.
            ASSERT_TRUE(LayerSave(file, "Shorter", nullptr));
            EXPECT_EQ(fs::file_size(file), after.size());
        }
    }
}

TEST(MP4GrowingSave, CorpusFilesWithTheMovieBoxLast) {
    if (!vmtest::CorpusDir()) GTEST_SKIP() << "no sample corpus";
    for (const fs::path &source : vmtest::CorpusFiles()) {
        const std::string ext = source.extension().string();
        if (ext != ".m4a" && ext != ".mp4" && ext != ".m4v" && ext != ".mov") continue;
        const auto before = vmtest::ReadFileBytes(source);
        const auto top = TopLevel(before);
        const vm::mp4::Box *moov = Find(top, "moov");
        if (!moov) continue;
        bool last = true;
        for (const auto *box = moov + 1; box <= &top.back(); ++box)
            last = last && box->type == vm::mp4::FourCC("free");
        if (!last || top.back().end() != before.size()) continue;
        SCOPED_TRACE(source.filename().string());
        vmtest::TempDir dir;
        const fs::path file = dir.copy(source);
        if (!LayerSave(file, nullptr, kComment.c_str())) {
            EXPECT_EQ(vmtest::ReadFileBytes(file), before);
            continue;
        }
        const auto after = vmtest::ReadFileBytes(file);
        EXPECT_GT(after.size(), before.size());
        EXPECT_TRUE(std::equal(before.begin(), before.begin() + long(moov->offset), after.begin()));
        const auto newTop = TopLevel(after);
        const vm::mp4::Box *newMoov = Find(newTop, "moov");
        ASSERT_TRUE(newMoov);
        EXPECT_EQ(newMoov->offset, before.size());
        TagLib::MP4::File reopened(file.c_str());
        EXPECT_TRUE(reopened.isValid());
        EXPECT_EQ(reopened.tag()->comment().to8Bit(true), kComment);
    }
}

TEST(MP4GrowingSave, ASaveKilledAnywhereLeavesTheOldFileOrTheNewOne) {
    // Killed at spread-out moments of the save: readers find the old
    // comment or the new one, never a broken file, and nothing is left beside it.
    vmtest::TempDir dir;
    const fs::path source = dir.copy(vmtest::FixturePath("sample-movielast.m4a"), "source.m4a");
    const std::string oldComment = MutagenTags(source)["\xC2\xA9"
                                                       "cmt"][0];
    for (int round = 0; round < 24; ++round) {
        SCOPED_TRACE(round);
        const fs::path file = dir.path() / "movie.m4a";
        fs::copy_file(source, file, fs::copy_options::overwrite_existing);
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) ::_exit(LayerSave(file, nullptr, kComment.c_str()) ? 0 : 1);
        ::usleep(useconds_t(round * 150));
        ::kill(pid, SIGKILL);
        int status = 0;
        ::waitpid(pid, &status, 0);
        TagLib::MP4::File reopened(file.c_str());
        ASSERT_TRUE(reopened.isValid());
        const std::string comment = reopened.tag()->comment().to8Bit(true);
        EXPECT_TRUE(comment == oldComment || comment == kComment);
        EXPECT_EQ(MutagenTags(file)["\xC2\xA9"
                                    "cmt"][0],
                  comment);
        EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 2);
    }
}

// Runs save in a child whose file-size limit stops writes past limit bytes.
bool SaveUnderFileSizeLimit(const SavePath &path, const fs::path &file, rlim_t limit) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        std::signal(SIGXFSZ, SIG_IGN);
        auto save = path.prepare(file);
        struct rlimit r {
            limit, limit
        };
        ::setrlimit(RLIMIT_FSIZE, &r);
        ::_exit(save() ? 0 : 1);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST(MP4GrowingSave, ASavePastTheFileSizeLimitLeavesTheFileAsItWas) {
    for (const SavePath &path : Paths()) {
        for (const char *fixture : kMovieLast) {
            SCOPED_TRACE(std::string(path.name) + " " + fixture);
            vmtest::TempDir dir;
            const fs::path file = dir.copy(vmtest::FixturePath(fixture), path.as);
            const auto bytes = vmtest::ReadFileBytes(file);
            for (rlim_t limit :
                 {rlim_t(bytes.size()), rlim_t(bytes.size() + 100), rlim_t(bytes.size() + 20000)}) {
                SCOPED_TRACE(limit);
                EXPECT_FALSE(SaveUnderFileSizeLimit(path, file, limit));
                EXPECT_EQ(vmtest::ReadFileBytes(file), bytes);
                EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
            }
            // Room for the new movie box is all the save needs.
            EXPECT_TRUE(SaveUnderFileSizeLimit(path, file, rlim_t(bytes.size() + (1 << 20))));
            EXPECT_EQ(MutagenTags(file)["\xC2\xA9"
                                        "cmt"][0],
                      kComment);
        }
    }
}

// A small file system of its own; skipped where mounting is not allowed.
class SmallFileSystem {
public:
    SmallFileSystem() {
        if (::mount("tmpfs", dir_.path().c_str(), "tmpfs", 0, "size=256k") == 0) mounted_ = true;
    }
    ~SmallFileSystem() {
        if (mounted_) ::umount(dir_.path().c_str());
    }
    bool mounted() const { return mounted_; }
    const fs::path &path() const { return dir_.path(); }

private:
    vmtest::TempDir dir_;
    bool mounted_ = false;
};

TEST(MP4GrowingSave, ASaveOnAFullDiskLeavesTheFileAsItWas) {
    for (const SavePath &path : Paths()) {
        SCOPED_TRACE(path.name);
        SmallFileSystem small;
        if (!small.mounted()) GTEST_SKIP() << "cannot mount a small file system here";
        const fs::path file = small.path() / path.as;
        fs::copy_file(vmtest::FixturePath("sample-movielast.m4a"), file);
        const auto bytes = vmtest::ReadFileBytes(file);
        auto save = path.prepare(file);
        // Fill the rest of the disk but a few kilobytes, less than the new movie box.
        {
            std::ofstream filler(small.path() / "filler", std::ios::binary);
            const std::vector<char> block(4096, 'x');
            while (fs::space(small.path()).available > 3 * 4096 &&
                   filler.write(block.data(), long(block.size())))
                filler.flush();
        }
        EXPECT_FALSE(save());
        EXPECT_EQ(vmtest::ReadFileBytes(file), bytes);
        fs::remove(small.path() / "filler");
        EXPECT_EQ(std::distance(fs::directory_iterator(small.path()), fs::directory_iterator()), 1);
    }
}

} // namespace
