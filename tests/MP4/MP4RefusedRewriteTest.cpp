// Rewrites the layer refuses (an item list it could not read whole, media
// data cut short) and the store that puts the movie first in its one rewrite.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "MP4TestUtil.h"
#include "Platform/MP4/MP4.h"
#include "Platform/MP4/MP4Box.h"

using namespace mp4test;

namespace {

// Stores a new title through a fresh handle; the store's answer.
bool StoreTitle(const fs::path &file, const std::string &title, uint32_t flags = 0) {
    MP4FileHandle h = MP4Modify(file.c_str(), flags);
    if (h == MP4_INVALID_FILE_HANDLE) return false;
    const MP4Tags *tags = MP4TagsAlloc();
    MP4TagsFetch(tags, h);
    MP4TagsSetName(tags, title.c_str());
    const bool ok = MP4TagsStore(tags, h);
    MP4TagsFree(tags);
    MP4Close(h);
    return ok;
}

std::string FetchedTitle(const fs::path &file) {
    MP4FileHandle h = MP4Read(file.c_str());
    const MP4Tags *tags = MP4TagsAlloc();
    MP4TagsFetch(tags, h);
    std::string name = tags->name ? tags->name : "<none>";
    MP4TagsFree(tags);
    MP4Close(h);
    return name;
}

TEST(MP4RefusedRewrite, UnreadableFilesAreLeftAsTheyAre) {
    struct Case {
        const char *why;
        std::string op; // mp4boxes.py operation on base.m4a; empty: the fixture itself
        const char *fixture;
    };
    const Case cases[] = {
        {"an item box too small for its header, with an item after it", "", "badilst.m4a"},
        {"more items than the layer parses", "manyitems", "base.m4a"},
        {"media data cut short", "", "truncated-mdat.m4a"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.why);
        vmtest::TempDir dir;
        fs::path file = dir.copy(LayoutFixture(c.fixture));
        if (!c.op.empty()) {
            const fs::path made = dir.path() / "made.m4a";
            auto result = vmtest::RunCommand({"/usr/bin/python3",
                                              std::string(VM_SOURCE_DIR) + "/tests/fixtures/mp4/mp4boxes.py",
                                              file.string(), made.string(), c.op});
            ASSERT_EQ(result.exitStatus, 0) << result.err;
            file = made;
        }
        const auto bytes = vmtest::ReadFileBytes(file);
        // The items read so far are still offered.
        EXPECT_EQ(FetchedTitle(file), "Layout Test");
        // Longer than any room in the file: the whole file would be rewritten.
        EXPECT_FALSE(StoreTitle(file, std::string(5000, 'n')));
        EXPECT_EQ(vmtest::ReadFileBytes(file), bytes);
        EXPECT_FALSE(StoreTitle(file, std::string(5000, 'n'), MP4_MODIFY_MOOV_FIRST));
        EXPECT_EQ(vmtest::ReadFileBytes(file), bytes);
    }
}

TEST(MP4RefusedRewrite, CutMediaDataIsNotOptimized) {
    vmtest::TempDir dir;
    // Movie last, then the media data before it cut: an offset beyond the
    // cut cannot be moved.
    const fs::path source = LayoutFixture("ilstlast.m4a");
    auto bytes = vmtest::ReadFileBytes(source);
    auto boxes = vm::mp4::ParseBoxes(bytes.data(), 0, bytes.size());
    auto mdat = std::find_if(boxes.begin(), boxes.end(),
                             [](const vm::mp4::Box &b) { return b.type == vm::mp4::FourCC("mdat"); });
    ASSERT_NE(mdat, boxes.end());
    // Keep the first 100 bytes of the media data and declare it that size.
    std::vector<unsigned char> cut(bytes.begin(), bytes.begin() + ptrdiff_t(mdat->payload() + 100));
    vm::mp4::WriteU32(cut.data() + mdat->offset, 8 + 100);
    cut.insert(cut.end(), bytes.begin() + ptrdiff_t(mdat->end()), bytes.end());
    const fs::path file = dir.path() / "cut.m4a";
    vmtest::WriteFileBytes(file, cut);
    EXPECT_FALSE(MP4Optimize(file.c_str()));
    EXPECT_EQ(vmtest::ReadFileBytes(file), cut);
}

TEST(MP4RefusedRewrite, MoovFirstStoreIsOneRewrite) {
    // A store on a file with its movie last puts the movie first itself, so
    // that a later optimisation has nothing to write.
    for (const char *name : {"ilstlast.m4a", "multimdat.m4a"}) {
        SCOPED_TRACE(name);
        vmtest::TempDir dir;
        const fs::path file = dir.copy(LayoutFixture(name));
        const std::string packets = AudioPacketChecksums(file);
        ASSERT_FALSE(packets.empty());
        ASSERT_TRUE(StoreTitle(file, "Short", MP4_MODIFY_MOOV_FIRST));
        auto bytes = vmtest::ReadFileBytes(file);
        auto boxes = vm::mp4::ParseBoxes(bytes.data(), 0, bytes.size());
        std::vector<std::string> types;
        for (const auto &b : boxes)
            types.push_back(vm::mp4::FourCCString(b.type));
        auto moov = std::find(types.begin(), types.end(), "moov");
        auto mdat = std::find(types.begin(), types.end(), "mdat");
        EXPECT_LT(moov, mdat);
        EXPECT_EQ(AudioPacketChecksums(file), packets);
        EXPECT_EQ(MutagenTags(file)[MutagenKey("\251nam")], nlohmann::json::array({"Short"}));
        ASSERT_TRUE(MP4Optimize(file.c_str()));
        EXPECT_EQ(vmtest::ReadFileBytes(file), bytes);
    }
}

} // namespace
