// The committed media fixtures and the external sample corpus are in place.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "TestSupport.h"

namespace {

// Parsing runs with exceptions off, so bad JSON comes back as a discarded value, and callers must
// test is_discarded() before they index it. A missing file is reported with EXPECT because
// GoogleTest's fatal assertions cannot be used in a function that returns a value.
nlohmann::json LoadFixtureIndex() {
    std::ifstream in(vmtest::FixturePath("fixtures.json"));
    EXPECT_TRUE(in.good()) << "fixtures.json is missing";
    return nlohmann::json::parse(in, nullptr, /*allow_exceptions=*/false);
}

// Files that are empty on purpose.
const std::set<std::string> kEmptyOnPurpose = {"empty.mp3"};

TEST(Fixtures, IndexParsesAndListsFiles) {
    const auto index = LoadFixtureIndex();
    ASSERT_FALSE(index.is_discarded()) << "fixtures.json is not valid JSON";
    // The index is const, and operator[] on a const json object must not be given an absent key,
    // so contains() has to come first.
    ASSERT_TRUE(index.contains("files"));
    ASSERT_TRUE(index["files"].is_object());
    EXPECT_FALSE(index["files"].empty());
}

TEST(Fixtures, EveryIndexedFileExistsWithItsSize) {
    const auto index = LoadFixtureIndex();
    ASSERT_FALSE(index.is_discarded());
    for (const auto &[name, entry] : index["files"].items()) {
        SCOPED_TRACE(name);
        const auto path = vmtest::FixturePath(name);
        // Fatal, because file_size throws when the path does not exist.
        ASSERT_TRUE(vmtest::fs::is_regular_file(path));
        const auto size = vmtest::fs::file_size(path);
        // A name in kEmptyOnPurpose must have exactly zero bytes; any other file of zero bytes
        // fails.
        if (kEmptyOnPurpose.count(name)) {
            EXPECT_EQ(size, 0u);
        } else {
            EXPECT_GT(size, 0u);
        }
        // The recorded size is compared only when it is a non-negative integer and the entry has
        // no "mime" key. Other entries still get the existence, emptiness and upper limit checks.
        if (entry.contains("size") && entry["size"].is_number_unsigned() && !entry.contains("mime")) {
            EXPECT_EQ(size, entry["size"].get<std::uintmax_t>());
        }
        // A fixture stays small enough to commit.
        EXPECT_LT(size, 64u * 1024u);
    }
}

TEST(Fixtures, PicturesDescribeTheCoverFiles) {
    // Each picture entry names the bytes of cover.jpg or cover.png, so a test
    // can compare extracted picture data with those files.
    const auto index = LoadFixtureIndex();
    ASSERT_FALSE(index.is_discarded());
    const auto jpegSize = vmtest::fs::file_size(vmtest::FixturePath("cover.jpg"));
    const auto pngSize = vmtest::fs::file_size(vmtest::FixturePath("cover.png"));
    for (const auto &[name, entry] : index["files"].items()) {
        if (!entry.contains("pictures")) continue;
        SCOPED_TRACE(name);
        for (const auto &picture : entry["pictures"]) {
            // An absent "mime" reads as an empty string and fails the next assertion, which ends
            // the whole test and leaves later entries unchecked.
            const auto mime = picture.value("mime", std::string());
            ASSERT_TRUE(mime == "image/jpeg" || mime == "image/png") << mime;
            // An absent "size" reads as 0, which cannot match a cover file that has content.
            EXPECT_EQ(picture.value("size", std::uintmax_t{0}), mime == "image/jpeg" ? jpegSize : pngSize);
        }
    }
}

TEST(Fixtures, CoverImagesHaveTheirSignatures) {
    const auto jpeg = vmtest::ReadFileBytes(vmtest::FixturePath("cover.jpg"));
    // Four bytes are the least that can hold the two-byte start marker and the two-byte end marker
    // without overlap.
    ASSERT_GE(jpeg.size(), 4u);
    EXPECT_EQ(jpeg[0], 0xFF);
    EXPECT_EQ(jpeg[1], 0xD8);
    EXPECT_EQ(jpeg[jpeg.size() - 2], 0xFF);
    EXPECT_EQ(jpeg[jpeg.size() - 1], 0xD9);

    const auto png = vmtest::ReadFileBytes(vmtest::FixturePath("cover.png"));
    // The elements are unsigned char so that 0x89 compares equal to the file's unsigned bytes.
    const unsigned char signature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    ASSERT_GE(png.size(), sizeof signature);
    EXPECT_TRUE(std::equal(std::begin(signature), std::end(signature), png.begin()));

    const auto other = vmtest::ReadFileBytes(vmtest::FixturePath("not-an-image.bin"));
    ASSERT_GE(other.size(), 2u);
    // This file must look like neither format: not FF D8 at the start, and not the first byte of a
    // PNG.
    EXPECT_FALSE(other[0] == 0xFF && other[1] == 0xD8);
    EXPECT_NE(other[0], 0x89);
}

// The length test runs first and keeps the iterators in range, so a file too short for the
// signature gives false. The cast matters for bytes such as "\xFF": where plain char is signed it
// would be -1 and never equal 255.
bool HasBytesAt(const std::vector<unsigned char> &data, std::size_t offset, const std::string &bytes) {
    return data.size() >= offset + bytes.size() &&
           std::equal(bytes.begin(), bytes.end(), data.begin() + static_cast<std::ptrdiff_t>(offset),
                      [](char a, unsigned char b) { return static_cast<unsigned char>(a) == b; });
}

// Returns the full length of a leading ID3v2 tag, or 0 when there is none. The tag stores its size
// in four bytes of seven bits each and leaves out its own 10-byte header, which is added here.
// Size bytes 00 00 02 01 give (2 << 7) | 1 = 257, so the audio starts at offset 267.
std::size_t ID3v2Size(const std::vector<unsigned char> &data) {
    if (!HasBytesAt(data, 0, "ID3") || data.size() < 10) return 0;
    return 10 + ((std::size_t(data[6]) << 21) | (std::size_t(data[7]) << 14) | (std::size_t(data[8]) << 7) |
                 std::size_t(data[9]));
}

TEST(Fixtures, SamplesCarryTheirContainerSignatures) {
    struct Case {
        const char *name;
        std::size_t offset; // after a leading ID3v2 tag when skipID3v2
        std::string signature;
        bool skipID3v2;
    };
    // Offsets follow each container's layout. "WAVE" comes after a four-byte chunk id and a
    // four-byte size, so it sits at 8; "ftyp" comes after a four-byte size, so it sits at 4. For
    // MP3 only the first byte of the frame sync is checked.
    const Case cases[] = {
        {"sample.flac", 0, "fLaC", false},
        {"sample.ogg", 0, "OggS", false},
        {"sample-flac.oga", 0, "OggS", false},
        {"sample.spx", 0, "OggS", false},
        {"sample.wav", 8, "WAVE", false},
        {"sample.aiff", 8, "AIFF", false},
        {"sample.mpc", 0, "MPCK", false},
        {"sample.wv", 0, "wvpk", false},
        {"sample.ape", 0, "MAC ", false},
        {"sample.tta", 0, "TTA1", true},
        {"sample.wma", 0, std::string("\x30\x26\xB2\x75\x8E\x66\xCF\x11", 8), false},
        {"sample.m4a", 4, "ftyp", false},
        {"sample-alac.m4a", 4, "ftyp", false},
        {"sample-movielast.m4a", 4, "ftyp", false},
        {"sample.mp4", 4, "ftyp", false},
        {"sample.mov", 8, "qt  ", false},
        {"sample.mp3", 0, "\xFF", true},
        {"sample-id3v23.mp3", 0, "\xFF", true},
        {"sample-id3v1.mp3", 0, "\xFF", false},
        {"sample-ape.mp3", 0, "\xFF", false},
        {"sample.mod", 1080, "M.K.", false},
        {"sample.s3m", 44, "SCRM", false},
        {"sample.xm", 0, "Extended Module: Vellumark Module", false},
        {"sample.it", 0, "IMPMVellumark Module", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const auto data = vmtest::ReadFileBytes(vmtest::FixturePath(c.name));
        const std::size_t base = c.skipID3v2 ? ID3v2Size(data) : 0;
        if (c.skipID3v2) {
            // A tag that was found measures at least 10, so 0 can only mean that it is absent.
            EXPECT_GT(base, 0u) << "no leading ID3v2 tag";
        }
        EXPECT_TRUE(HasBytesAt(data, base + c.offset, c.signature));
    }
}

TEST(Fixtures, TrailingTagsSitWhereReadersLookForThem) {
    // ID3v1 in the last 128 bytes; an APE tag footer just before it.
    for (const char *name : {"sample.mp3", "sample-id3v1.mp3", "sample-ape.mp3"}) {
        SCOPED_TRACE(name);
        const auto data = vmtest::ReadFileBytes(vmtest::FixturePath(name));
        // Sizes are unsigned, so a shorter file would make the subtraction below wrap round to a
        // huge offset.
        ASSERT_GT(data.size(), 128u);
        EXPECT_TRUE(HasBytesAt(data, data.size() - 128, "TAG"));
    }
    const auto apeMp3 = vmtest::ReadFileBytes(vmtest::FixturePath("sample-ape.mp3"));
    // The APE footer is 32 bytes and begins with "APETAGEX", so with ID3v1 behind it the text
    // starts 160 bytes from the end.
    EXPECT_TRUE(HasBytesAt(apeMp3, apeMp3.size() - 128 - 32, "APETAGEX"));
    for (const char *name : {"sample.mpc", "sample.wv", "sample.ape"}) {
        SCOPED_TRACE(name);
        const auto data = vmtest::ReadFileBytes(vmtest::FixturePath(name));
        ASSERT_GT(data.size(), 32u);
        // These files end with the APE footer itself, with no ID3v1 tag after it.
        EXPECT_TRUE(HasBytesAt(data, data.size() - 32, "APETAGEX"));
    }
}

// The caller must make sure that four bytes exist at offset, as nothing is checked here. Each byte
// is widened before the shift, because shifting a promoted int of 0x80 or more by 24 would reach
// the sign bit. Bytes 00 00 01 20 give 288.
std::uint32_t BigEndian32(const std::vector<unsigned char> &data, std::size_t offset) {
    return (std::uint32_t(data[offset]) << 24) | (std::uint32_t(data[offset + 1]) << 16) |
           (std::uint32_t(data[offset + 2]) << 8) | std::uint32_t(data[offset + 3]);
}

// Offset and size of the first top-level box of a kind, or nullopt.
std::optional<std::pair<std::size_t, std::uint32_t>> TopLevelBox(const std::vector<unsigned char> &data,
                                                                 const std::string &kind) {
    std::size_t offset = 0;
    // A box header takes eight bytes, four of size and four of kind, so the loop ends once fewer
    // remain.
    while (offset + 8 <= data.size()) {
        const auto size = BigEndian32(data, offset);
        // The kind is tested before the size is judged, so a box whose size field is wrong is
        // still returned. The check on damaged.m4a depends on this order.
        if (HasBytesAt(data, offset + 4, kind)) return std::make_pair(offset, size);
        // A size below 8 cannot cover its own header, and 0 would keep the loop in place for ever.
        // The special sizes 0 and 1 of the MP4 format therefore end the search too.
        if (size < 8) return std::nullopt;
        // Stepping by the whole size skips nested boxes: a 32-byte box at 0 puts the next header
        // at 32. A size that runs past the end stops the loop, and the result is nullopt.
        offset += size;
    }
    return std::nullopt;
}

TEST(Fixtures, MovieBoxPlacement) {
    struct Case {
        const char *name;
        bool moovFirst;
    };
    for (const auto &c : {Case{"sample.m4a", true}, Case{"sample-alac.m4a", true}, Case{"sample.mp4", true},
                          Case{"sample.mov", true}, Case{"sample-movielast.m4a", false}}) {
        SCOPED_TRACE(c.name);
        const auto data = vmtest::ReadFileBytes(vmtest::FixturePath(c.name));
        const auto moov = TopLevelBox(data, "moov");
        const auto mdat = TopLevelBox(data, "mdat");
        // Both must be found before their offsets are compared, since the next line dereferences
        // them.
        ASSERT_TRUE(moov && mdat);
        EXPECT_EQ(moov->first < mdat->first, c.moovFirst);
    }
}

TEST(Fixtures, BrokenFilesAreBrokenAsDescribed) {
    const auto flac = vmtest::ReadFileBytes(vmtest::FixturePath("sample.flac"));
    const auto truncated = vmtest::ReadFileBytes(vmtest::FixturePath("truncated.flac"));
    // The truncated file is exactly the first 200 bytes of sample.flac.
    ASSERT_EQ(truncated.size(), 200u);
    EXPECT_TRUE(std::equal(truncated.begin(), truncated.end(), flac.begin()));

    const auto m4a = vmtest::ReadFileBytes(vmtest::FixturePath("sample.m4a"));
    const auto damaged = vmtest::ReadFileBytes(vmtest::FixturePath("damaged.m4a"));
    // Equal sizes keep the byte-by-byte loop below within both files.
    ASSERT_EQ(damaged.size(), m4a.size());
    const auto moov = TopLevelBox(damaged, "moov");
    ASSERT_TRUE(moov);
    // The damage is a moov box that claims to reach beyond the end of the file.
    EXPECT_GT(moov->first + moov->second, damaged.size());
    // Only the four size bytes differ.
    std::size_t differing = 0;
    for (std::size_t i = 0; i < m4a.size(); ++i)
        differing += m4a[i] != damaged[i];
    // At least one byte must differ, or the file would not be damaged; more than four would mean a
    // change beyond one size field.
    EXPECT_GE(differing, 1u);
    EXPECT_LE(differing, 4u);

    // A PNG under an .mp3 name, byte for byte the same as cover.png.
    EXPECT_EQ(vmtest::ReadFileBytes(vmtest::FixturePath("not-really.mp3")),
              vmtest::ReadFileBytes(vmtest::FixturePath("cover.png")));
}

TEST(Fixtures, CorpusListsFiles) {
    const auto dir = vmtest::CorpusDir();
    // The corpus is optional: without it the test is skipped, not failed. Once the directory is
    // there, an empty list is an error.
    if (!dir) GTEST_SKIP() << "sample corpus not present";
    const auto files = vmtest::CorpusFiles();
    EXPECT_FALSE(files.empty());
    for (const auto &file : files)
        EXPECT_TRUE(vmtest::fs::is_regular_file(file)) << file;
}

} // namespace
