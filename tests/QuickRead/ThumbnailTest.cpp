// When the quick read asks for a thumbnail and what it gets: the decision
// table over the fixtures and the corpus (the same set of files gets a
// picture, of the same size, as with the earlier thumbnailer), and damaged
// videos that once crashed the decoder.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <taglib/apeitem.h>
#include <taglib/apetag.h>
#include <taglib/mp4file.h>
#include <taglib/mp4tag.h>
#include <taglib/wavpackfile.h>

#include "../QuickPath/QuickTestSupport.h"
#include "EasyTagHandle.h"
#include "Platform/Media/AudioDuration.h"
#include "Platform/Media/Thumbnail.h"
#include "TestSupport.h"

using vmtest::FixturePath;
using vmtest::TempDir;

namespace {

struct Size {
    int width, height;
};

struct DecisionCase {
    const char *kind;
    const char *name;            // under tests/fixtures/
    std::optional<Size> picture; // none: no thumbnail
};

const DecisionCase kDecisions[] = {
    {"audio without picture", "sample-id3v1.mp3", std::nullopt},
    {"audio without picture", "sample.wv", std::nullopt},
    {"audio without picture", "sample.it", std::nullopt},
    {"audio without picture", "sample.ape", std::nullopt},
    {"audio without picture", "mp4/nometa.m4a", std::nullopt},
    {"audio without picture", "mp4/fragmented.m4a", std::nullopt},
    {"audio with attached picture", "sample.mp3", Size{64, 48}},
    {"audio with attached picture", "sample.flac", Size{64, 48}},
    {"audio with attached picture", "sample.ogg", Size{64, 48}},
    {"audio with attached picture", "sample.wav", Size{64, 48}},
    {"audio with attached picture", "sample.wma", Size{64, 48}},
    {"audio with attached picture", "mp4/base.m4a", Size{64, 48}},
    {"video", "sample.mp4", Size{64, 48}},
    {"video", "sample.mov", Size{64, 48}},
    {"video", "quickread/video.m4v", Size{96, 64}},
    {"damaged video", "quickread/damaged-chunk-offset.m4v", Size{96, 64}},
    {"damaged video", "quickread/damaged-movie-duration.m4v", Size{96, 64}},
    {"no media", "not-an-image.bin", std::nullopt},
    {"no media", "truncated.flac", std::nullopt},
};

void ExpectPicture(const std::optional<vm::image::Bitmap> &bitmap, const std::optional<Size> &expected) {
    ASSERT_EQ(bitmap.has_value(), expected.has_value());
    if (!expected) return;
    EXPECT_EQ(bitmap->width, expected->width);
    EXPECT_EQ(bitmap->height, expected->height);
    EXPECT_EQ(bitmap->rgba.size(), size_t(expected->width) * expected->height * 4);
}

TEST(ThumbnailDecision, FixturesTable) {
    for (const DecisionCase &c : kDecisions) {
        SCOPED_TRACE(std::string(c.kind) + ": " + c.name);
        ExpectPicture(vm::CreateThumbnail(FixturePath(c.name).string(), 512, 512), c.picture);
    }
}

// The header-only open decides: no video stream and no attached picture, no picture.
TEST(ThumbnailDecision, HeadersTellWhetherAPictureCanExist) {
    for (const DecisionCase &c : kDecisions) {
        SCOPED_TRACE(c.name);
        vm::MediaInput input = vm::OpenMediaInput(FixturePath(c.name).string(), false);
        if (!input) {
            EXPECT_FALSE(c.picture);
            continue;
        }
        // Every file with a picture shows it in its headers; some without one
        // (a cover that does not decode) may show a stream all the same.
        if (c.picture) {
            EXPECT_TRUE(vm::MayHavePicture(input));
        }
        if (std::string(c.kind) == "audio without picture") {
            EXPECT_FALSE(vm::MayHavePicture(input));
        }
    }
}

// The same answers when the demuxer is named after the format TagLib found,
// and when the name is wrong the content decides.
TEST(ThumbnailDecision, NamedDemuxer) {
    struct Case {
        const char *name;
        const char *demuxer;
        std::optional<Size> picture;
    };
    for (const Case &c :
         {Case{"sample.mp4", "mov", Size{64, 48}}, Case{"sample.flac", "flac", Size{64, 48}},
          Case{"sample.ogg", "ogg", Size{64, 48}}, Case{"sample-id3v1.mp3", "mp3", std::nullopt},
          Case{"sample.mp4", "mp3", Size{64, 48}}, Case{"sample.ogg", "no-such-demuxer", Size{64, 48}}}) {
        SCOPED_TRACE(std::string(c.name) + " as " + c.demuxer);
        vm::MediaInput input = vm::OpenMediaInput(FixturePath(c.name).string(), false, c.demuxer);
        ASSERT_TRUE(input);
        ExpectPicture(vm::CreateThumbnail(input, 512, 512), c.picture);
    }
}

// The corpus files that got a thumbnail with the earlier thumbnailer, with
// its sizes; every other corpus file got none.
TEST(ThumbnailDecision, CorpusSet) {
    const auto files = vmtest::CorpusFiles();
    if (files.empty()) GTEST_SKIP() << "no sample corpus";
    const std::map<std::string, Size> expected = {
        {"blank_video.m4v", {512, 288}},      {"covr-junk.m4a", {2, 2}},
        {"duplicate_id3v2.mp3", {70, 70}},    {"has-tags.m4a", {2, 2}},
        {"itunes10.mp3", {48, 48}},           {"multiplex.ogg", {500, 500}},
        {"no-tags.webm", {64, 64}},           {"non-full-meta.m4a", {2, 2}},
        {"optimized.mkv", {176, 144}},        {"silence-44-s.flac", {1, 1}},
        {"tags-before-cues.mkv", {176, 144}},
    };
    for (const auto &file : files) {
        const std::string name = file.filename().string();
        SCOPED_TRACE(name);
        const auto it = expected.find(name);
        ExpectPicture(vm::CreateThumbnail(file.string(), 512, 512),
                      it == expected.end() ? std::nullopt : std::optional<Size>(it->second));
    }
}

// In the quick read the thumbnail stands in only for a file without pictures of its own.
TEST(ThumbnailDecision, QuickReadUsesItOnlyWithoutEmbeddedPictures) {
    struct Case {
        const char *name;
        size_t artworks;
    };
    for (const Case &c : {Case{"quickread/video.m4v", 1}, Case{"quickread/damaged-chunk-offset.m4v", 1},
                          Case{"quickread/damaged-movie-duration.m4v", 1}, Case{"sample.mp4", 2},
                          Case{"sample-id3v1.mp3", 0}, Case{"sample.wv", 0}, Case{"sample.ogg", 1}}) {
        SCOPED_TRACE(c.name);
        EasyTagHandle handle(FixturePath(c.name).string());
        auto record = handle.audioMetadata();
        ASSERT_TRUE(record);
        ASSERT_TRUE(record->artworks());
        EXPECT_EQ(record->artworks()->size(), c.artworks);
        for (const auto &path : *record->artworks()) {
            const auto bytes = vmtest::ReadFileBytes(path);
            const auto info = vm::image::ProbeImage(bytes.data(), bytes.size());
            ASSERT_TRUE(info) << path;
            EXPECT_EQ(info->format, vm::image::Format::JPEG);
        }
    }
}

// The quick read skips the thumbnail step where TagLib's tags show no picture
// and the format holds no video; it never skips one the service would draw.
TEST(ThumbnailDecision, QuickReadSkipsOnlyWhereNoPictureExists) {
    std::vector<std::filesystem::path> files;
    for (const DecisionCase &c : kDecisions)
        files.push_back(FixturePath(c.name));
    for (const char *name : {"sample.aiff", "sample.tta", "sample.mpc", "sample.spx", "sample-ape.mp3",
                             "sample-flac.oga", "sample.xm", "mp4/items.m4a"})
        files.push_back(FixturePath(name));
    for (const auto &file : vmtest::CorpusFiles())
        files.push_back(file);
    for (const auto &file : files) {
        SCOPED_TRACE(file.string());
        EasyTagHandle handle(file.string());
        auto record = handle.audioMetadata();
        if (!record || !record->artworks() || !record->artworks()->empty()) continue;
        EXPECT_FALSE(vm::CreateThumbnail(file.string(), 512, 512));
    }
}

// TagLib reads the first of two ID3v2 tags at the start of an MPEG file,
// libavformat both: a cover in the second one still gives the thumbnail.
TEST(ThumbnailDecision, CoverInASecondID3v2Tag) {
    const auto audio = vmtest::ReadFileBytes(FixturePath("sample-id3v1.mp3"));
    const auto cover = vmtest::ReadFileBytes(FixturePath("cover.jpg"));
    auto bytes = vmtest::Id3v2Builder().text("TIT2", "First").bytes();
    const auto second = vmtest::Id3v2Builder().picture(cover).bytes();
    bytes.insert(bytes.end(), second.begin(), second.end());
    bytes.insert(bytes.end(), audio.begin(), audio.end());
    TempDir dir;
    const auto path = dir.path() / "two-tags.mp3";
    vmtest::WriteFileBytes(path, bytes);
    EasyTagHandle handle(path.string());
    auto record = handle.audioMetadata();
    ASSERT_TRUE(record);
    EXPECT_EQ(record->title(), "First");
    ASSERT_TRUE(record->artworks());
    EXPECT_EQ(record->artworks()->size(), 1u);
}

// A format without a picture extractor: the picture TagLib read from its tag
// is drawn without libavformat, and it is the thumbnail the service draws
// from the file: the same picture at the same size.
double MeanDifference(const vm::image::Bitmap &a, const vm::image::Bitmap &b) {
    double sum = 0;
    for (size_t i = 0; i < a.rgba.size(); ++i)
        if (i % 4 != 3) sum += std::abs(int(a.rgba[i]) - int(b.rgba[i]));
    return sum / double(a.rgba.size() / 4 * 3);
}

void ExpectQuickReadDrawsTheServicesThumbnail(const std::filesystem::path &file) {
    const auto service = vm::CreateThumbnail(file.string(), 512, 512);
    EasyTagHandle handle(file.string());
    auto record = handle.audioMetadata();
    ASSERT_TRUE(record);
    ASSERT_TRUE(record->artworks());
    ASSERT_EQ(record->artworks()->size(), service ? 1u : 0u);
    if (!service) return;
    const auto drawn = vm::image::DecodeImageFile(record->artworks()->front());
    ASSERT_TRUE(drawn);
    ASSERT_EQ(drawn->width, service->width);
    ASSERT_EQ(drawn->height, service->height);
    // The service's picture as the quick read would save it. libavcodec and
    // libjpeg fill in the colour of a small JPEG differently (about 10 levels
    // a channel on the 64x48 cover), and the two scale with other filters:
    // close, not equal.
    const auto saved = vm::image::EncodeJPEG(*service);
    ASSERT_TRUE(saved);
    const auto expected = vm::image::DecodeImage(*saved);
    ASSERT_TRUE(expected);
    EXPECT_LT(MeanDifference(*drawn, *expected), 12.0);
}

TEST(ThumbnailFromTags, SameAsTheServiceDraws) {
    for (const char *name : {"sample.wav", "sample.aiff", "sample.tta", "sample.ogg", "sample.spx",
                             "sample-flac.oga", "quickread/large-cover.wav"}) {
        SCOPED_TRACE(name);
        ExpectQuickReadDrawsTheServicesThumbnail(FixturePath(name));
    }
    const auto large = vm::CreateThumbnail(FixturePath("quickread/large-cover.wav").string(), 512, 512);
    ASSERT_TRUE(large);
    EXPECT_EQ(large->width, 512);
    EXPECT_EQ(large->height, 384);
}

// WavPack: one APE item named like a picture file is the service's picture;
// with two, whose order TagLib does not keep, the service decides (here it
// takes "b.png" first and cannot decode its JPEG bytes as PNG).
TEST(ThumbnailFromTags, WavPackPictureItems) {
    const auto cover = vmtest::ReadFileBytes(FixturePath("cover.jpg"));
    auto item = [&](const char *name) {
        TagLib::ByteVector value(name, static_cast<unsigned>(std::strlen(name) + 1));
        value.append(TagLib::ByteVector(reinterpret_cast<const char *>(cover.data()),
                                        static_cast<unsigned>(cover.size())));
        return value;
    };
    struct Case {
        const char *label;
        std::vector<std::pair<const char *, const char *>> items; // key, picture file name
    };
    for (const Case &c :
         {Case{"one item", {{"Cover Art (Front)", "cover.jpg"}}},
          Case{"any key", {{"Picture", "front.JPEG"}}},
          Case{"two items", {{"Cover Art (Front)", "a.jpg"}, {"Cover Art (Back)", "b.png"}}}}) {
        SCOPED_TRACE(c.label);
        TempDir dir;
        const auto path = dir.copy(FixturePath("sample.wv"));
        {
            TagLib::WavPack::File file(path.c_str());
            TagLib::APE::Tag *tag = file.APETag(true);
            for (const char *key : {"Cover Art (Front)", "Cover Art (Back)"})
                tag->removeItem(key);
            for (const auto &[key, name] : c.items)
                tag->setItem(key, TagLib::APE::Item(key, item(name), true));
            ASSERT_TRUE(file.save());
        }
        ExpectQuickReadDrawsTheServicesThumbnail(path);
    }
}

// MPEG-4 videos without covers: the first key frame read through the MPEG-4
// layer is the service's picture, and the quick read loads no libavformat.
bool LibraryMapped(const std::string &name) {
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line))
        if (line.find(name) != std::string::npos) return true;
    return false;
}

TEST(ThumbnailFromMP4Video, SameAsTheServiceDraws) {
    std::vector<std::filesystem::path> files = {FixturePath("quickread/video.m4v"), FixturePath("sample.mp4"),
                                                FixturePath("sample.mov"),
                                                FixturePath("quickread/damaged-movie-duration.m4v")};
    for (const auto &file : vmtest::CorpusFiles())
        if (file.extension() == ".m4v" || file.extension() == ".mp4" || file.extension() == ".mov")
            files.push_back(file);
    int drawn = 0;
    for (const auto &file : files) {
        SCOPED_TRACE(file.string());
        // The service draws a cover first; the quick read asks only for files without one.
        if (TagLib::MP4::File mp4(file.c_str()); mp4.tag() && mp4.tag()->contains("covr")) continue;
        const auto own = vm::CreateMP4VideoThumbnail(file.string(), 512, 512);
        if (!own) continue; // left to the service
        ++drawn;
        const auto service = vm::CreateThumbnail(file.string(), 512, 512);
        ASSERT_TRUE(service);
        ASSERT_EQ(own->width, service->width);
        ASSERT_EQ(own->height, service->height);
        EXPECT_LT(MeanDifference(*own, *service), 2.0);
    }
    EXPECT_GE(drawn, 2);
    // What it does not read is left to the service.
    EXPECT_FALSE(
        vm::CreateMP4VideoThumbnail(FixturePath("quickread/damaged-chunk-offset.m4v").string(), 512, 512));
    EXPECT_FALSE(vm::CreateMP4VideoThumbnail(FixturePath("sample.m4a").string(), 512, 512));
    EXPECT_FALSE(vm::CreateMP4VideoThumbnail(FixturePath("not-an-image.bin").string(), 512, 512));
}

TEST(ThumbnailFromMP4Video, QuickReadLoadsNoLibavformat) {
    if (LibraryMapped("libavformat")) GTEST_SKIP() << "loaded by an earlier test of this process";
    TempDir dir;
    const auto path = dir.copy(FixturePath("quickread/video.m4v"));
    EasyTagHandle handle(path.string());
    auto record = handle.audioMetadata();
    ASSERT_TRUE(record);
    ASSERT_TRUE(record->artworks());
    EXPECT_EQ(record->artworks()->size(), 1u);
    EXPECT_EQ(record->duration(), 2);
    EXPECT_FALSE(LibraryMapped("libavformat"));
    EXPECT_TRUE(LibraryMapped("libavcodec"));
}

// ---- Damaged videos ----------------------------------------------------------------------

std::vector<unsigned char> Damaged(std::vector<unsigned char> bytes, size_t at, unsigned char value) {
    if (at < bytes.size()) bytes[at] = value;
    return bytes;
}

// Damage across the whole movie box of a small video and truncations of it:
// every read ends, with or without a picture, never in a crash.
TEST(DamagedVideo, NoCrashOnDamagedMovieBoxes) {
    const auto clean = vmtest::ReadFileBytes(FixturePath("quickread/video.m4v"));
    ASSERT_GT(clean.size(), 4096u);
    // The movie box is last: damage its bytes, every third one, with two values.
    const size_t moov = clean.size() - 1900;
    TempDir dir;
    const auto path = dir.path() / "damaged.m4v";
    int pictures = 0, runs = 0;
    for (size_t at = moov; at < clean.size(); at += 3) {
        for (unsigned char value : {0x00, 0xFF}) {
            vmtest::WriteFileBytes(path, Damaged(clean, at, value));
            pictures += vm::CreateThumbnail(path.string(), 512, 512) ? 1 : 0;
            ++runs;
        }
    }
    for (size_t keep : {size_t(16), size_t(40), clean.size() / 3, clean.size() - 1000, clean.size() - 1}) {
        vmtest::WriteFileBytes(path, std::vector<unsigned char>(clean.begin(), clean.begin() + long(keep)));
        pictures += vm::CreateThumbnail(path.string(), 512, 512) ? 1 : 0;
        ++runs;
    }
    // Most single-byte damage leaves the first frame readable.
    EXPECT_GT(pictures, runs / 2);
}

TEST(DamagedVideo, QuickReadOfTheDamagedFixtures) {
    for (const char *name : {"quickread/damaged-chunk-offset.m4v", "quickread/damaged-movie-duration.m4v"}) {
        SCOPED_TRACE(name);
        TempDir dir;
        const auto copy = dir.copy(FixturePath(name));
        EasyTagHandle handle(copy.string());
        auto record = handle.audioMetadata();
        ASSERT_TRUE(record);
        EXPECT_EQ(record->sampleRate(), 22050);
        EXPECT_EQ(record->duration(), 2);
    }
}

} // namespace
