// The committed media fixtures and the external sample corpus are in place.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

#include "TestSupport.h"

namespace {

nlohmann::json LoadFixtureIndex()
{
    std::ifstream in(vmtest::FixturePath("fixtures.json"));
    EXPECT_TRUE(in.good()) << "fixtures.json is missing";
    return nlohmann::json::parse(in, nullptr, /*allow_exceptions=*/false);
}

// Files that are empty on purpose.
const std::set<std::string> kEmptyOnPurpose = {"empty.mp3"};

TEST(Fixtures, IndexParsesAndListsFiles)
{
    const auto index = LoadFixtureIndex();
    ASSERT_FALSE(index.is_discarded()) << "fixtures.json is not valid JSON";
    ASSERT_TRUE(index.contains("files"));
    ASSERT_TRUE(index["files"].is_object());
    EXPECT_FALSE(index["files"].empty());
}

TEST(Fixtures, EveryIndexedFileExistsWithItsSize)
{
    const auto index = LoadFixtureIndex();
    ASSERT_FALSE(index.is_discarded());
    for (const auto &[name, entry] : index["files"].items()) {
        SCOPED_TRACE(name);
        const auto path = vmtest::FixturePath(name);
        ASSERT_TRUE(vmtest::fs::is_regular_file(path));
        const auto size = vmtest::fs::file_size(path);
        if (kEmptyOnPurpose.count(name)) {
            EXPECT_EQ(size, 0u);
        } else {
            EXPECT_GT(size, 0u);
        }
        if (entry.contains("size") && entry["size"].is_number_unsigned() && !entry.contains("mime")) {
            EXPECT_EQ(size, entry["size"].get<std::uintmax_t>());
        }
        // A fixture stays small enough to commit.
        EXPECT_LT(size, 64u * 1024u);
    }
}

TEST(Fixtures, PicturesDescribeTheCoverFiles)
{
    // Each picture entry names the bytes of cover.jpg or cover.png, so a test
    // can compare extracted picture data with those files.
    const auto index = LoadFixtureIndex();
    ASSERT_FALSE(index.is_discarded());
    const auto jpegSize = vmtest::fs::file_size(vmtest::FixturePath("cover.jpg"));
    const auto pngSize = vmtest::fs::file_size(vmtest::FixturePath("cover.png"));
    for (const auto &[name, entry] : index["files"].items()) {
        if (!entry.contains("pictures"))
            continue;
        SCOPED_TRACE(name);
        for (const auto &picture : entry["pictures"]) {
            const auto mime = picture.value("mime", std::string());
            ASSERT_TRUE(mime == "image/jpeg" || mime == "image/png") << mime;
            EXPECT_EQ(picture.value("size", std::uintmax_t{0}), mime == "image/jpeg" ? jpegSize : pngSize);
        }
    }
}

TEST(Fixtures, CoverImagesHaveTheirSignatures)
{
    const auto jpeg = vmtest::ReadFileBytes(vmtest::FixturePath("cover.jpg"));
    ASSERT_GE(jpeg.size(), 4u);
    EXPECT_EQ(jpeg[0], 0xFF);
    EXPECT_EQ(jpeg[1], 0xD8);
    EXPECT_EQ(jpeg[jpeg.size() - 2], 0xFF);
    EXPECT_EQ(jpeg[jpeg.size() - 1], 0xD9);

    const auto png = vmtest::ReadFileBytes(vmtest::FixturePath("cover.png"));
    const unsigned char signature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    ASSERT_GE(png.size(), sizeof signature);
    EXPECT_TRUE(std::equal(std::begin(signature), std::end(signature), png.begin()));

    const auto other = vmtest::ReadFileBytes(vmtest::FixturePath("not-an-image.bin"));
    ASSERT_GE(other.size(), 2u);
    EXPECT_FALSE(other[0] == 0xFF && other[1] == 0xD8);
    EXPECT_NE(other[0], 0x89);
}

TEST(Fixtures, CorpusListsFiles)
{
    const auto dir = vmtest::CorpusDir();
    if (!dir)
        GTEST_SKIP() << "sample corpus not present";
    const auto files = vmtest::CorpusFiles();
    EXPECT_FALSE(files.empty());
    for (const auto &file : files)
        EXPECT_TRUE(vmtest::fs::is_regular_file(file)) << file;
}

} // namespace
