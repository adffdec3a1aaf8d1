// The quick save of MPEG-4 audio files writes only the fields the host
// changed in the record, and a save that fails leaves the file as it was.

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "EasyTagHandle.h"
#include "ID3Metadata.h"
#include "TestSupport.h"

using nlohmann::json;
namespace fs = std::filesystem;

namespace {

// Edits copies of MPEG-4 fixtures in temporary folders through the record and checks what the save
// wrote. Tags are compared as the JSON parsed here, so a test takes the old tags, changes the one
// item it edited and expects equality. Refused or interrupted saves are compared byte for byte
// instead. The dump or the bytes must be read before the save, because the save works on that same
// copy.
json Dump(const fs::path &file) {
    return json::parse(vmtest::TagDump(file));
}

// The MPEG-4 audio files of the fixtures and the corpus, under a name the
// quick save takes the MPEG-4 road for.
std::vector<fs::path> AudioFiles() {
    std::vector<fs::path> files = {vmtest::FixturePath("sample.m4a"),
                                   vmtest::FixturePath("sample-movielast.m4a"),
                                   vmtest::FixturePath("sample-alac.m4a")};
    for (const char *name :
         {"base.m4a", "nometa.m4a", "items.m4a", "co64.m4a", "multimdat.m4a", "ilstlast.m4a"})
        files.push_back(vmtest::FixturePath(std::string("mp4/") + name));
    // The comparison is exact, so a corpus file ending in ".M4A" is not taken.
    for (const fs::path &file : vmtest::CorpusFiles())
        if (file.extension() == ".m4a") files.push_back(file);
    return files;
}

// False covers a missing handle, a missing record and a refused save alike, so a caller that must
// tell them apart has to check the handle itself. The edit must come before saveID3, which is
// given no record and relies on the one the handle handed out.
bool Save(const fs::path &file, const std::function<void(BaseMetadata &)> &edit) {
    auto handle = EasyTagHandle::create(file.string());
    auto record = handle ? handle->audioMetadata() : nullptr;
    if (!record) return false;
    edit(*record);
    return handle->saveID3();
}

TEST(MP4QuickSave, NoChangeKeepsTheTagsAndATitleEditChangesOnlyTheTitle) {
    for (const fs::path &source : AudioFiles()) {
        SCOPED_TRACE(source.string());
        for (const char *as : {"copy.m4a", "copy.m4b"}) {
            vmtest::TempDir dir;
            const fs::path file = dir.copy(source, as);
            const json before = Dump(file);
            // Files that give no handle are skipped here, before the saves are tried.
            if (!EasyTagHandle::create(file.string())) continue;
            if (!Save(file, [](BaseMetadata &) {})) continue; // refused: covered below
            EXPECT_EQ(Dump(file)["tags"], before["tags"]) << as;
            if (before["tags"].is_null()) continue;
            // Taken after the save without changes, so a refused title edit is measured against
            // that state and not against the source.
            const auto bytes = vmtest::ReadFileBytes(file);
            if (!Save(file, [](BaseMetadata &r) { r.setTitle(std::string("Quick title")); })) {
                // Refused (a layout the layer does not rewrite): untouched.
                EXPECT_EQ(vmtest::ReadFileBytes(file), bytes) << as;
                continue;
            }
            // Starting from the complete old tags means that an item lost, added or altered
            // besides the title fails the comparison.
            json expected = before["tags"];
            expected["mp4"]["\xC2\xA9nam"] = json::array({"Quick title"});
            EXPECT_EQ(Dump(file)["tags"], expected) << as;
        }
    }
}

TEST(MP4QuickSave, EditedFieldsLand) {
    struct Case {
        const char *name;
        std::function<void(BaseMetadata &)> edit;
        const char *item;
        json stored;
    };
    const Case cases[] = {
        {"comment",
         [](BaseMetadata &r) { r.setComment(std::string("New comment")); },
         "\xC2\xA9"
         "cmt",
         {"New comment"}},
        {"artist",
         [](BaseMetadata &r) { r.setArtist(std::string("New artist")); },
         "\xC2\xA9"
         "ART",
         {"New artist"}},
        {"year",
         [](BaseMetadata &r) { r.setYear(1987); },
         "\xC2\xA9"
         "day",
         {"1987"}},
        {"track number keeps the total", [](BaseMetadata &r) { r.setTrackNumber(5); }, "trkn",
         json::array({json::array({5, 9})})},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        vmtest::TempDir dir;
        const fs::path file = dir.copy(vmtest::FixturePath("mp4/base.m4a"));
        json before = Dump(file)["tags"];
        ASSERT_TRUE(Save(file, c.edit));
        before["mp4"][c.item] = c.stored;
        EXPECT_EQ(Dump(file)["tags"], before);
    }
}

// Setting only the artist on a file without metadata must not bring in a track item for numbers
// nobody set.
TEST(MP4QuickSave, NoTrackPairIsAdded) {
    vmtest::TempDir dir;
    const fs::path file = dir.copy(vmtest::FixturePath("mp4/nometa.m4a"));
    ASSERT_TRUE(Save(file, [](BaseMetadata &r) { r.setArtist(std::string("Someone")); }));
    const json tags = Dump(file)["tags"]["mp4"];
    EXPECT_FALSE(tags.contains("trkn"));
    EXPECT_EQ(tags["\xC2\xA9"
                   "ART"],
              json::array({"Someone"}));
}

// Saves in a child whose file-size limit stops writes past limit bytes.
bool SaveUnderFileSizeLimit(const fs::path &file, rlim_t limit,
                            const std::function<void(BaseMetadata &)> &edit) {
    // A lowered hard limit cannot be raised again by an ordinary process, so it is set in a child
    // and the test runner keeps its own.
    const pid_t pid = ::fork();
    if (pid == 0) {
        // By default this signal kills the process. When it is ignored, the write fails with an
        // error that saveID3 can handle and report.
        std::signal(SIGXFSZ, SIG_IGN);
        auto handle = EasyTagHandle::create(file.string());
        auto record = handle ? handle->audioMetadata() : nullptr;
        // _exit leaves out the exit handlers and stream flushes inherited from the test runner.
        if (!record) ::_exit(2);
        edit(*record);
        struct rlimit r {
            limit, limit
        };
        ::setrlimit(RLIMIT_FSIZE, &r);
        ::_exit(handle->saveID3() ? 0 : 1);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A child ended by a signal counts as a failed save, just as a non-zero exit code does.
    return WIFEXITED(status) ? WEXITSTATUS(status) == 0 : false;
}

TEST(MP4QuickSave, ASaveCutShortLeavesTheFileAsItWas) {
    // The movie last: the title fits where the movie is, but the save also
    // puts the movie first, in the same rewrite, which the limit stops.
    for (const char *fixture : {"sample-movielast.m4a", "mp4/ilstlast.m4a", "sample.m4a"}) {
        SCOPED_TRACE(fixture);
        vmtest::TempDir dir;
        const fs::path file = dir.copy(vmtest::FixturePath(fixture), "book.m4b");
        const auto bytes = vmtest::ReadFileBytes(file);
        // The 20000 byte comment cannot fit in the 16 bytes allowed beyond the old size, so the
        // write has to hit the limit.
        EXPECT_FALSE(SaveUnderFileSizeLimit(file, bytes.size() + 16, [](BaseMetadata &r) {
            r.setTitle(std::string("T"));
            r.setComment(std::string(20000, 'c'));
        }));
        EXPECT_EQ(vmtest::ReadFileBytes(file), bytes);
        // One entry, the book itself, means that no temporary file stays behind.
        EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
    }
}

} // namespace
