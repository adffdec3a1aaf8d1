// The layout checks both saves make before a rewrite, and the byte search of
// hasiTunesUTag.

#include <gtest/gtest.h>

#include <taglib/tfilestream.h>
#include <taglib/wavfile.h>

#include <cstring>

#include "Common/TLSaveRules.h"
#include "QuickSaveSupport.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<unsigned char>;
using vm::saverules::ChunkLayout;

// Writes v over four bytes that must already exist: the vector is indexed, not grown. The least
// significant byte goes first, so 0x01020304 is stored as 04 03 02 01.
void PutLE(Bytes &b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        b[at + size_t(i)] = uint8_t(v >> (8 * i));
}
// The mirror of PutLE, for the IFF containers: i = 0 shifts by 24 bits, so the most significant
// byte lands at the lowest offset.
void PutBE(Bytes &b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        b[at + size_t(i)] = uint8_t(v >> (8 * (3 - i)));
}

// A container of chunks: "RIFF"/"WAVE" little-endian, "FORM"/"AIFF" big-endian.
Bytes Container(const char *id, const char *form, const std::vector<std::pair<std::string, size_t>> &chunks,
                bool bigEndian) {
    // Twelve bytes of head: the id at 0, the container's size at 4, the form at 8. The size stays
    // zero until the chunks are in.
    Bytes b(12, 0);
    std::memcpy(b.data(), id, 4);
    std::memcpy(b.data() + 8, form, 4);
    for (const auto &[name, size] : chunks) {
        const size_t at = b.size();
        // An odd chunk takes a pad byte that its own size field leaves out: "data" of 9 bytes
        // takes 8 + 9 + 1 = 18 bytes, yet its field says 9. The added bytes are zero, pad
        // included.
        b.resize(at + 8 + size + (size & 1), 0);
        std::memcpy(&b[at], name.data(), 4);
        bigEndian ? PutBE(b, at + 4, uint32_t(size)) : PutLE(b, at + 4, uint32_t(size));
    }
    // Filled in last, since it counts the chunks with their heads and pads, but not the first 8
    // bytes of the file.
    bigEndian ? PutBE(b, 4, uint32_t(b.size() - 8)) : PutLE(b, 4, uint32_t(b.size() - 8));
    return b;
}

// Puts the bytes into a real file, overwritten from case to case, and opens it read-only. The
// check must also leave the stream at position 0, whatever it answers.
bool Rewritable(const vmtest::TempDir &dir, const Bytes &bytes, ChunkLayout layout) {
    const fs::path path = dir.path() / "layout.bin";
    vmtest::WriteFileBytes(path, bytes);
    TagLib::FileStream stream(path.c_str(), true);
    const bool answer = vm::saverules::ChunkLayoutIsRewritable(&stream, layout);
    EXPECT_EQ(stream.tell(), 0);
    return answer;
}

TEST(QuickSaveSafety, ChunkLayouts) {
    vmtest::TempDir dir;
    // Offsets the cases below rely on: "fmt " starts at 12, "data" at 36 with its size field at
    // 40, "LIST" at 54. The file is 66 bytes long and its container size says 58.
    const Bytes wav = Container("RIFF", "WAVE", {{"fmt ", 16}, {"data", 9}, {"LIST", 4}}, false);
    const Bytes aiff = Container("FORM", "AIFF", {{"COMM", 18}, {"SSND", 12}}, true);
    struct Case {
        const char *what;
        Bytes bytes;
        ChunkLayout layout;
        bool rewritable;
    };
    // Takes the bytes by value, so a case changes its own copy and wav and aiff stay intact for
    // the cases after it.
    auto with = [](Bytes b, const std::function<void(Bytes &)> &change) {
        change(b);
        return b;
    };
    // The false rows mostly spoil one thing in a valid file. Cutting 6 bytes from wav leaves 60,
    // inside the head of "LIST" (54 to 62). Writing 66 as the container size claims 8 bytes more
    // than the file has. Four trailing zero bytes are too few for an 8-byte chunk head and are
    // tolerated, while twelve could hold a whole chunk that the container size leaves out, so that
    // file is refused.
    const Case cases[] = {
        {"plain WAVE", wav, ChunkLayout::RIFF, true},
        {"plain AIFF", aiff, ChunkLayout::IFF, true},
        {"AIFC", with(aiff, [](Bytes &b) { std::memcpy(&b[8], "AIFC", 4); }), ChunkLayout::IFF, true},
        {"WAVE as IFF", wav, ChunkLayout::IFF, false},
        {"RF64", with(wav, [](Bytes &b) { std::memcpy(&b[0], "RF64", 4); }), ChunkLayout::RIFF, false},
        {"BW64", with(wav, [](Bytes &b) { std::memcpy(&b[0], "BW64", 4); }), ChunkLayout::RIFF, false},
        {"unknown size", with(wav, [](Bytes &b) { PutLE(b, 4, 0xFFFFFFFFu); }), ChunkLayout::RIFF, false},
        {"data of size 0", Container("RIFF", "WAVE", {{"fmt ", 16}, {"data", 0}}, false), ChunkLayout::RIFF,
         false},
        {"data of unknown size", with(wav, [](Bytes &b) { PutLE(b, 40, 0xFFFFFFFFu); }), ChunkLayout::RIFF,
         false},
        {"sound chunk without head", Container("FORM", "AIFF", {{"COMM", 18}, {"SSND", 4}}, true),
         ChunkLayout::IFF, false},
        {"chunk past the end", with(wav, [](Bytes &b) { b.resize(b.size() - 6); }), ChunkLayout::RIFF, false},
        {"container longer than its chunks", with(wav, [](Bytes &b) { PutLE(b, 4, uint32_t(b.size())); }),
         ChunkLayout::RIFF, false},
        {"unprintable chunk name", with(wav, [](Bytes &b) { b[36] = 1; }), ChunkLayout::RIFF, false},
        {"a few stray bytes at the end", with(wav, [](Bytes &b) { b.insert(b.end(), 4, 0); }),
         ChunkLayout::RIFF, true},
        {"a hidden chunk at the end", with(wav, [](Bytes &b) { b.insert(b.end(), 12, 'x'); }),
         ChunkLayout::RIFF, false},
        {"too short", Bytes{'R', 'I', 'F', 'F'}, ChunkLayout::RIFF, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Rewritable(dir, c.bytes, c.layout), c.rewritable);
    }
    // Without a stream the answer is a plain no, not a crash.
    EXPECT_FALSE(vm::saverules::ChunkLayoutIsRewritable(nullptr, ChunkLayout::RIFF));
}

TEST(QuickSaveSafety, ContainerSizeLimit) {
    EXPECT_TRUE(vm::saverules::FitsChunkContainer(1000, 1000));
    // The new chunk's header and pad byte count too: the container's size
    // field (the length less 8) stays within 32 bits.
    EXPECT_TRUE(vm::saverules::FitsChunkContainer(0xFFFFFFFELL - 10, 10));
    // One byte more than the case above tips it over: 11 is padded to 12, and the size field would
    // need 0xFFFFFFFE - 10 + 12 = 0x100000000, which is 33 bits. Without counting the pad it would
    // still seem to fit.
    EXPECT_FALSE(vm::saverules::FitsChunkContainer(0xFFFFFFFELL - 10, 11));
    // A negative length must not turn into a huge or a valid size.
    EXPECT_FALSE(vm::saverules::FitsChunkContainer(-1, 0));
    // Adding a head to the largest 64-bit number wraps round to a small one, so a plain sum would
    // wrongly fit.
    EXPECT_FALSE(vm::saverules::FitsChunkContainer(10, ~0ULL));
}

// ---- the iTunes U markers ------------------------------------------------------

TEST(QuickSaveSafety, ITunesUMarkersAnywhereInTheFile) {
    vmtest::TempDir dir;
    // C2 A0 is the no-break space in UTF-8, which makes this marker 9 bytes long. The same words
    // with a plain space are not a marker, as a case below shows.
    const std::string nbsp = "iTunes\xC2\xA0U";
    constexpr size_t kBlock = 1 << 20; // the search reads blocks of this size
    struct Case {
        const char *what;
        std::string marker;
        size_t at; // where the marker starts
        size_t size;
        bool found;
    };
    // The cases across two blocks split the marker: from kBlock - 4, "iTun" ends the first block
    // and the other 5 bytes open the second; from kBlock - 1, only the "i" is in the first. A
    // search that forgot the end of the previous block would miss both.
    const Case cases[] = {
        {"no marker", "", 0, 5000, false},
        {"itnu at the start", "itnu", 0, 5000, true},
        {"iTunes U at the end", nbsp, 5000 - nbsp.size(), 5000, true},
        {"iTunes U across two blocks", nbsp, kBlock - 4, kBlock + 100, true},
        {"itnu across two blocks", "itnu", kBlock - 1, kBlock + 100, true},
        {"itnu in the third block", "itnu", 2 * kBlock + 7, 3 * kBlock, true},
        {"iTunes U with a plain space", "iTunes U", 100, 5000, false},
        {"a cut marker at the end", "itn", 5000 - 3, 5000, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<unsigned char> bytes(c.size, 'x');
        // The copy does not grow the vector, so a case must keep at plus the marker's length
        // within size. The 'x' around it can't form a marker by chance.
        std::copy(c.marker.begin(), c.marker.end(), bytes.begin() + long(c.at));
        const fs::path path = dir.path() / "marker.mp3";
        vmtest::WriteFileBytes(path, bytes);
        EXPECT_EQ(EasyTagHandle(path.string()).hasiTunesUTag(), c.found);
    }
    EXPECT_FALSE(EasyTagHandle(std::string("/nonexistent/marker.mp3")).hasiTunesUTag());
    EXPECT_FALSE(EasyTagHandle(std::nullopt).hasiTunesUTag());
    EXPECT_FALSE(EasyTagHandle(dir.path().string()).hasiTunesUTag()); // a folder
    // The file exists here, left by the last case; with nothing to look for, nothing is found.
    EXPECT_FALSE(vm::saverules::FileContainsAny(dir.path() / "marker.mp3", {}));
}

TEST(QuickSaveSafety, ITunesUOfFixtures) {
    // The fixtures carry no marker; a genre written by the MPEG-4 save brings one.
    vmtest::TempDir dir;
    const fs::path path = dir.copy(vmtest::FixturePath("sample.m4a"));
    EXPECT_FALSE(EasyTagHandle(path.string()).hasiTunesUTag());
    {
        // The inner block lets go of the handle and its record before the file is searched again
        // through a new handle.
        auto [handle, record] = qs::Open(path);
        ASSERT_TRUE(record);
        record->setGenre("iTunes\xC2\xA0U");
        ASSERT_TRUE(handle->saveID3());
    }
    EXPECT_TRUE(EasyTagHandle(path.string()).hasiTunesUTag());
}

} // namespace
