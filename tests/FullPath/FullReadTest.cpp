// The full read: records of every fixture format, the title, size, bit-rate
// and duration rules, media and file types, dates, pictures.

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "FullPathTestSupport.h"

using nlohmann::json;
using vmtest::FixturePath;
using vmtest::TempDir;

namespace {

json Fixtures() {
    std::ifstream in(FixturePath("fixtures.json"));
    return json::parse(in);
}

// Which of the file's tags the engine's format class reads.
enum class Tags {
    All,     // every tag field of fixtures.json
    Generic, // the generic tag only: title, artist, album, comment, genre, year, track
    ID3v1,   // an ID3v1 tag that wins over the APE tag for the generic fields
};

struct FormatCase {
    const char *name;
    Tags tags;
    int pictures; // exported pictures
    uint64_t fileType;
    int64_t mediaType;
};

const FormatCase kFormats[] = {
    {"sample.mp3", Tags::All, 2, 1, 1},
    {"sample-id3v23.mp3", Tags::All, 2, 1, 1},
    {"sample-id3v1.mp3", Tags::All, 0, 1, 1},
    {"sample-ape.mp3", Tags::ID3v1, 2, 1, 1},
    {"sample.m4a", Tags::All, 2, 1, 1},
    {"sample-alac.m4a", Tags::All, 2, 1, 1},
    {"sample-movielast.m4a", Tags::All, 2, 1, 1},
    {"sample.mp4", Tags::All, 2, 2, 25},
    {"sample.mov", Tags::All, 2, 2, 25},
    {"sample.flac", Tags::All, 2, 1, 1},
    {"sample.ogg", Tags::All, 2, 1, 1},
    {"sample-flac.oga", Tags::All, 2, 1, 1},
    {"sample.spx", Tags::All, 2, 0, -1},
    {"sample.wav", Tags::All, 2, 1, 1},
    {"sample.aiff", Tags::All, 2, 1, 1},
    {"sample.mpc", Tags::All, 2, 0, -1},
    {"sample.wv", Tags::All, 2, 0, -1},
    {"sample.ape", Tags::All, 2, 1, 1},
    {"sample.tta", Tags::Generic, 0, 0, -1},
    // Module extensions match inside the shared lists ("mod;" is video, "pxm;" holds "xm;").
    {"sample.mod", Tags::All, 0, 2, 25},
    {"sample.s3m", Tags::All, 0, 0, -1},
    {"sample.xm", Tags::All, 0, 4, -1},
    {"sample.it", Tags::All, 0, 0, -1},
};

TEST(FullReadTest, EveryFixtureFormatGivesItsRecord) {
    const json files = Fixtures()["files"];
    for (const FormatCase &c : kFormats) {
        SCOPED_TRACE(c.name);
        const json &all = files.at(c.name);
        const json &generic = c.tags == Tags::ID3v1 ? all.at("id3v1") : all;
        const json none = json::object();
        const json &extra = c.tags == Tags::Generic ? none : all;
        auto text = [](const json &from, const char *key) { return from.value(key, std::string()); };
        auto number = [](const json &from, const char *key) { return from.value(key, 0); };

        const std::string path = FixturePath(c.name).string();
        FullTagHandle handle(path);
        auto record = handle.audioMetadata();
        ASSERT_TRUE(record);
        ASSERT_TRUE(handle.mediaRef());
        EXPECT_TRUE(handle.isSupportedFile());

        EXPECT_EQ(record->title(), text(generic, "title"));
        EXPECT_EQ(record->artist().value_or(""), text(generic, "artist"));
        EXPECT_EQ(record->album().value_or(""), text(generic, "album"));
        EXPECT_EQ(record->genre().value_or(""), text(generic, "genre"));
        EXPECT_EQ(record->comment().value_or(""), text(generic, "comment"));
        EXPECT_EQ(record->year(), number(generic, "year"));
        EXPECT_EQ(record->trackNumber(), number(generic, "track"));
        EXPECT_EQ(record->albumArtist().value_or(""), text(extra, "albumArtist"));
        EXPECT_EQ(record->composer().value_or(""), text(extra, "composer"));
        EXPECT_EQ(record->grouping().value_or(""), text(extra, "grouping"));
        EXPECT_EQ(record->lyrics().value_or(""), text(extra, "lyrics"));
        EXPECT_EQ(record->trackCount(), number(extra, "trackTotal"));
        EXPECT_EQ(record->diskNumber(), number(extra, "disc"));
        EXPECT_EQ(record->diskCount(), number(extra, "discTotal"));
        EXPECT_EQ(record->bmp(), number(extra, "bpm"));
        if (!all.contains("video")) { // a video's first track is no audio track
            EXPECT_EQ(record->sampleRate(), number(all, "sampleRate"));
            EXPECT_EQ(record->channels(), number(all, "channels"));
        }
        EXPECT_EQ(record->fileType(), c.fileType);
        EXPECT_EQ(record->mediaType(), c.mediaType);
        EXPECT_FALSE(record->isDataCrypt());
        if (all.contains("releaseDate")) {
            EXPECT_EQ(record->releasedDateStr(), text(all, "releaseDate"));
            EXPECT_TRUE(record->releasedDate());
        }

        struct stat st;
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        EXPECT_EQ(record->fileSize(), int64_t(st.st_size));
        EXPECT_TRUE(record->addedTime());
        EXPECT_TRUE(record->modifiedTime());
        EXPECT_GT(record->bitrate(), 0);

        ASSERT_TRUE(record->artworks());
        EXPECT_EQ(record->artworks()->size(), size_t(c.pictures));
        for (const std::string &picture : *record->artworks()) {
            EXPECT_EQ(picture.substr(picture.size() - 4), ".jpg");
            auto bytes = vm::image::ReadFile(picture);
            ASSERT_TRUE(bytes);
            EXPECT_TRUE(vm::image::ProbeImage(bytes->data(), bytes->size()));
            std::remove(picture.c_str());
        }
    }
}

} // namespace
