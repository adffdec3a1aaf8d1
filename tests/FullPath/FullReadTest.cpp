// The full read: records of every fixture format, the title, size, bit-rate
// and duration rules, media and file types, dates, pictures.

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "FullPathTestSupport.h"
#include "Platform/System/CalendarDate.h"

using nlohmann::json;
using vmtest::FixturePath;
using vmtest::TempDir;

namespace {

// Parses fixtures.json anew on each call. A missing or broken file makes json::parse throw, so the
// calling test fails instead of comparing with empty values.
json Fixtures() {
    std::ifstream in(FixturePath("fixtures.json"));
    return json::parse(in);
}

// Which of the file's tags the engine's format class reads.
enum class Tags {
    All,     // every tag field of fixtures.json
    Generic, // the generic tag only: title, artist, album, comment, genre, year, track
};

// One row of expectations that fixtures.json does not hold. In the table fileType 1 goes with
// mediaType 1 and fileType 2 with mediaType 25, while the rows with type 0 or 4 have the media
// type -1.
struct FormatCase {
    const char *name;
    Tags tags;
    int pictures; // exported pictures
    uint64_t fileType;
    int64_t mediaType;
};

// Each name must be a key under "files" in fixtures.json, because the test looks it up with at(),
// which throws for an unknown name.
const FormatCase kFormats[] = {
    {"sample.mp3", Tags::All, 2, 1, 1},
    {"sample-id3v23.mp3", Tags::All, 2, 1, 1},
    {"sample-id3v1.mp3", Tags::All, 0, 1, 1},
    {"sample-ape.mp3", Tags::All, 2, 1, 1},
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

// The expected tag values come from fixtures.json, the size from the file system and the rest from
// the table, so no expectation is taken from the code under test.
TEST(FullReadTest, EveryFixtureFormatGivesItsRecord) {
    const json files = Fixtures()["files"];
    for (const FormatCase &c : kFormats) {
        SCOPED_TRACE(c.name);
        const json &all = files.at(c.name);
        const json &generic = all;
        const json none = json::object();
        // For a generic-only format this is the empty object, so the lookups below give "" or 0.
        // The test then demands that the record leaves these fields empty; it does not just skip
        // them.
        const json &extra = c.tags == Tags::Generic ? none : all;
        // A key that fixtures.json does not list yields the default, which makes a missing entry
        // an expectation too: the record must have no text or a 0 there.
        auto text = [](const json &from, const char *key) { return from.value(key, std::string()); };
        auto number = [](const json &from, const char *key) { return from.value(key, 0); };

        const std::string path = FixturePath(c.name).string();
        FullTagHandle handle(path);
        // The handle reads lazily: this call reads the file and leaves the engine object in
        // mediaRef, so the checks of mediaRef and isSupportedFile have to come after it.
        auto record = handle.audioMetadata();
        ASSERT_TRUE(record);
        ASSERT_TRUE(handle.mediaRef());
        EXPECT_TRUE(handle.isSupportedFile());

        // Compared without value_or, unlike the other texts, because a record has a title even
        // when the file has none: it falls back to the file name.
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
        // Both forms are checked: the text must be the file's own, and it must also have been
        // understood as a date.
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
        // The exported files carry the ending .jpg whatever their picture format is, so the bytes
        // are probed as well. The files outlive the handle, therefore the test deletes each one
        // itself.
        for (const std::string &picture : *record->artworks()) {
            EXPECT_EQ(picture.substr(picture.size() - 4), ".jpg");
            auto bytes = vm::image::ReadFile(picture);
            ASSERT_TRUE(bytes);
            EXPECT_TRUE(vm::image::ProbeImage(bytes->data(), bytes->size()));
            std::remove(picture.c_str());
        }
    }
}

// ---- Records built from engine values -------------------------------------------------

using vmtest::FakeMetadata;
using vmtest::FakeSpotlight;

// A handle over a file of the given name and size whose engine object is a fake.
struct FakeRead {
    // The order of these members matters. They are initialized from top to bottom: the path needs
    // the folder and the handle needs the path.
    TempDir dir;
    std::string path;
    // Not owned. The handle owns the object after setMediaRef, so this pointer is good only while
    // the handle keeps that object.
    FakeMetadata *engine = nullptr;
    FullTagHandle handle;

    explicit FakeRead(const std::string &name, uint64_t size = 1000)
        : path((dir.path() / name).string()), handle(path) {
        { std::ofstream(path).put('x'); }
        // The stream above is a temporary and closes at the end of its statement, so the file
        // exists before it is resized. Growing it adds zero bytes, which gives a case of 9600000
        // bytes without writing that much data.
        std::filesystem::resize_file(path, size);
        auto fake = std::make_unique<FakeMetadata>();
        // Taken before the move below, which leaves the unique_ptr empty.
        engine = fake.get();
        handle.setMediaRef(std::move(fake));
    }
    // Call this after the saved values are set. makeupMediaInfo fills the record from the engine
    // object as it is at that moment, and audioMetadata then hands out this record; the file's
    // content is no real audio and could not supply one.
    std::shared_ptr<ID3Metadata> build() {
        handle.makeupMediaInfo();
        return handle.audioMetadata();
    }
};

// Only the last extension is cut off, so "Live.2012.mp3" gives "Live.2012", and a name without a
// dot is used whole. An empty title counts as a missing one.
TEST(FullReadTest, MissingTitleFallsBackToTheFileName) {
    struct Case {
        std::optional<std::string> title;
        const char *name;
        const char *expected;
    } cases[] = {
        {std::nullopt, "Live.2012.mp3", "Live.2012"},
        {"", "Live.2012.mp3", "Live.2012"},
        {std::nullopt, "noextension", "noextension"},
        {"Tagged", "Live.2012.mp3", "Tagged"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        FakeRead read(c.name);
        // nullopt leaves the key absent, while "" stores an empty text. Both must end in the file
        // name.
        if (c.title) read.engine->SavedText(kMetadataTitleKey, *c.title);
        auto record = read.build();
        ASSERT_TRUE(record);
        EXPECT_EQ(record->title(), c.expected);
    }
}

// The values follow from size * 8 / 1000 / seconds. 4000000 bytes are 32000 kbit, and over 245 s
// that is 130.6, so 131. With both values missing 128 kbit/s is assumed and the duration is 32000
// / 128 = 250 s. With 320 kbit/s known, 9600000 bytes give 76800 / 320 = 240 s.
TEST(FullReadTest, BitRateAndDurationFallBackOnTheFileSize) {
    struct Case {
        int bitrate, duration;
        uint64_t size;
        int expectedBitrate, expectedDuration;
    } cases[] = {
        {0, 245, 4000000, 131, 245}, // 130.6 to the nearest
        {0, 0, 4000000, 128, 250},
        {320, 0, 9600000, 320, 240},
        {192, 180, 4000000, 192, 180}, // both known: unchanged
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.bitrate << " kbit/s, " << c.duration << " s, " << c.size);
        FakeRead read("a.mp3", c.size);
        // A 0 in the table means that the engine has no such key at all, not that it holds a zero.
        if (c.bitrate) read.engine->SavedInt(kPropertiesBitrateKey, c.bitrate);
        // The fraction also fixes the order of the steps: 32000 / 245.9 would round to 130, so the
        // expected 131 shows that the duration is truncated before the bit rate is worked out.
        if (c.duration) read.engine->SavedDouble(kPropertiesDurationKey, c.duration + 0.9); // truncated
        auto record = read.build();
        ASSERT_TRUE(record);
        EXPECT_EQ(record->fileSize(), int64_t(c.size));
        EXPECT_EQ(record->bitrate(), c.expectedBitrate);
        EXPECT_EQ(record->duration(), c.expectedDuration);
    }
}

// A number in the record has no null state, so a missing one reads as 0, while a missing text,
// flag or date stays null.
TEST(FullReadTest, NumbersWithoutValuesAreZeroAndTextsNull) {
    FakeRead read("a.flac");
    // The engine keeps the year as text. The record takes the leading number, here 1999.
    read.engine->SavedText(kMetadataYearKey, "1999-12-31");
    auto record = read.build();
    ASSERT_TRUE(record);
    EXPECT_EQ(record->trackNumber(), 0);
    EXPECT_EQ(record->trackCount(), 0);
    EXPECT_EQ(record->year(), 1999);
    EXPECT_FALSE(record->album());
    EXPECT_FALSE(record->comment());
    EXPECT_FALSE(record->compilation());
    EXPECT_FALSE(record->releasedDate());
    // With an engine object the list is present but empty. A null list is what a file gets that no
    // format class reads.
    ASSERT_TRUE(record->artworks());
    EXPECT_TRUE(record->artworks()->empty());
}

// makeupMediaInfo does not create an engine object by itself. The test leaves audioMetadata alone,
// because that call would start a read of the file.
TEST(FullReadTest, NoEngineObjectMakesNoRecord) {
    TempDir dir;
    const std::string path = (dir.path() / "a.mp3").string();
    std::ofstream(path) << "x";
    FullTagHandle handle(path);
    handle.makeupMediaInfo();
    EXPECT_FALSE(handle.isSupportedFile());
    EXPECT_FALSE(handle.mediaRef());
}

// The kinds 23, 24, 25 and 29 are taken as they are. For 0, 30 or -3 the other rules decide: the
// podcast flag gives 24 and comes before the iTunes U flag, which gives 23. The genres count only
// together with a URL that is not empty. What is left goes by the file name: 1 for mp3, 25 for mp4
// and -1 for txt or png.
TEST(FullReadTest, MediaTypeRules) {
    struct Case {
        const char *label;
        const char *name;
        std::optional<int> mediaKind;
        int isPodcast, isiTunesU;
        std::optional<std::string> genre, url;
        int64_t expected;
    } cases[] = {
        {"kind 23", "a.mp3", 23, 0, 0, {}, {}, 23},
        {"kind 24", "a.mp3", 24, 0, 0, {}, {}, 24},
        {"kind 25", "a.mp3", 25, 0, 0, {}, {}, 25},
        {"kind 29", "a.mp4", 29, 0, 0, {}, {}, 29},
        {"kind 0", "a.mp3", 0, 0, 0, {}, {}, 1},
        {"kind 30", "a.mp4", 30, 0, 0, {}, {}, 25},
        {"kind -3", "a.txt", -3, 0, 0, {}, {}, -1},
        {"podcast flag", "a.mp3", 0, 1, 0, {}, {}, 24},
        {"podcast genre and URL", "a.mp3", {}, 0, 0, "Podcast", "http://x/feed", 24},
        {"podcast genre, empty URL", "a.mp3", {}, 0, 0, "Podcast", "", 1},
        {"podcast genre, no URL", "a.mp4", {}, 0, 0, "Podcast", {}, 25},
        {"iTunes U flag", "a.mp3", {}, 0, 1, {}, {}, 23},
        {"iTunes U genre (no-break space)", "a.mp3", {}, 0, 0, "iTunes\u00A0U", "http://x", 23},
        {"iTunes U genre (ordinary space)", "a.mp3", {}, 0, 0, "iTunes U", "http://x", 1},
        {"podcast flag before iTunes U", "a.mp3", {}, 1, 1, {}, {}, 24},
        {"image file", "a.png", {}, 0, 0, {}, {}, -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        FakeRead read(c.name);
        if (c.mediaKind) read.engine->SavedInt(kMetadataMediaTypeKey, *c.mediaKind);
        // A flag of 0 is not stored, so these rows test a missing key.
        if (c.isPodcast) read.engine->SavedInt(kMetadataIsPodcastKey, c.isPodcast);
        if (c.isiTunesU) read.engine->SavedInt(kMetadataIsiTunesUKey, c.isiTunesU);
        if (c.genre) read.engine->SavedText(kMetadataGenreKey, *c.genre);
        if (c.url) read.engine->SavedText(kMetadataPodcastURLKey, *c.url);
        auto record = read.build();
        ASSERT_TRUE(record);
        EXPECT_EQ(record->mediaType(), c.expected);
    }
}

// Case does not matter, and an extension must match as a whole: "mp" and "p3" are not taken for
// "mp3". A dot in a folder name starts no extension. These lists are not the ones behind the type
// of an engine-read record: flac is 0 here, yet the record of sample.flac has 1.
TEST(FullReadTest, FileTypeByThisPathsOwnLists) {
    struct Case {
        const char *path;
        uint64_t expected;
    } cases[] = {
        {"/x/a.MP3", 1}, {"/x/a.aiff", 1}, {"/x/a.m4p", 1}, {"/x/a.m4v", 2},  {"/x/a.3gp2", 2},
        {"/x/a.avi", 2}, {"/x/a.PICT", 4}, {"/x/a.ai", 4},  {"/x/a.flac", 0}, {"/x/a.ogg", 0},
        {"/x/a.mp", 0},  {"/x/a.p3", 0},   {"/x/noext", 0}, {"/x.d/a", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        // The static form and the member form must agree, and a handle without a path gives 0.
        EXPECT_EQ(FullTagHandle::tagFileType(c.path), c.expected);
        EXPECT_EQ(FullTagHandle(std::string(c.path)).tagFileType(), c.expected);
    }
    EXPECT_EQ(FullTagHandle(std::nullopt).tagFileType(), 0u);
}

// The result of DateFromParts is dereferenced unchecked, so pass only parts that form a real date.
std::chrono::system_clock::time_point Utc(int y, int m, int d, int hh = 0, int mm = 0, int ss = 0) {
    return *vm::DateFromParts(y, m, d, hh, mm, ss);
}

// Missing parts are filled with the first month, the first day and midnight UTC, so "2012" becomes
// 2012-01-01 00:00:00. A full date with month 13 gives no date at all; it does not fall back to
// its year.
TEST(FullReadTest, DateTexts) {
    struct Case {
        const char *text;
        std::optional<std::chrono::system_clock::time_point> expected;
    } cases[] = {
        {"2012-05-01T10:00:00Z", Utc(2012, 5, 1, 10)},
        {"2012", Utc(2012, 1, 1)},
        {"2012-05-01", Utc(2012, 5, 1)},
        {"recorded 2010, released 2012-03-04", Utc(2012, 3, 4)}, // the last match wins
        {"no date here", std::nullopt},
        {"", std::nullopt},
        {"2012-13-01T10:00:00Z", std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        CFRef<CFStringRef> text(vm::CFStringCreateFromUTF8(c.text));
        EXPECT_EQ(FullTagHandle::dateConvert(text.get()), c.expected);
    }
    EXPECT_FALSE(FullTagHandle::dateConvert(nullptr));
    EXPECT_FALSE(FullTagHandle::dateValue(nullptr));

    // The same conversion seen through a whole read: the record keeps the release text unchanged
    // beside the parsed date.
    FakeRead read("a.m4a");
    read.engine->SavedText(kMetadataReleaseDateKey, "2012-05-01T10:00:00Z");
    read.engine->SavedText(kMetadataPurchaseDateKey, "2013");
    auto record = read.build();
    ASSERT_TRUE(record);
    EXPECT_EQ(record->releasedDateStr(), "2012-05-01T10:00:00Z");
    EXPECT_EQ(record->releasedDate(), Utc(2012, 5, 1, 10));
    EXPECT_EQ(record->purchasedDate(), Utc(2013, 1, 1));
}

// The major number decides first: 11.0 passes although its minor number is below 7, and 9.9 fails
// although its minor number is above 7.
TEST(FullReadTest, SystemVersionTest) {
    struct Case {
        int major, minor;
        bool expected;
    } cases[] = {
        {10, 7, true}, {10, 15, true}, {10, 6, false}, {11, 0, true}, {14, 2, true}, {9, 9, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.major << "." << c.minor);
        EXPECT_EQ(FullTagHandle::isLionOrLater(c.major, c.minor), c.expected);
    }
    // The date detector is always there on this platform.
    EXPECT_TRUE(FullTagHandle::isOSOfLionLater());
}

TEST(FullReadTest, UUIDTextsAreNewEachTime) {
    const std::string a = FullTagHandle::genUUIDString(), b = FullTagHandle::genUUIDString();
    EXPECT_NE(a, b);
    // The usual text form has 32 hexadecimal digits and 4 hyphens. The check below also demands
    // capital letters.
    ASSERT_EQ(a.size(), 36u);
    EXPECT_EQ(a.find_first_not_of("0123456789ABCDEF-"), std::string::npos);
}

// The picture that does not decode comes first on purpose: it must be left out without ending the
// export of those after it.
TEST(FullReadTest, PicturesThatDecodeAreExportedUnchangedIntoPrivateFiles) {
    FakeSpotlight spotlight(std::nullopt); // for its private TMPDIR
    FakeRead read("a.mp3");
    const auto png = vmtest::ReadFileBytes(FixturePath("cover.png"));
    read.engine->SavedPicture(vmtest::ReadFileBytes(FixturePath("not-an-image.bin")),
                              AttachedPicture::kFrontCover);
    read.engine->SavedPicture(png, AttachedPicture::kBackCover);
    auto record = read.build();
    ASSERT_TRUE(record && record->artworks());
    ASSERT_EQ(record->artworks()->size(), 1u);
    const std::string &path = record->artworks()->front();
    EXPECT_EQ(std::filesystem::path(path).parent_path(), spotlight.tmp());
    EXPECT_EQ(path.substr(path.size() - 4), ".jpg");
    // The name ends in .jpg although the content is PNG, because the export copies the bytes and
    // does not encode them again.
    EXPECT_EQ(vmtest::ReadFileBytes(path), png);
    // Readable and writable by the owner only, with no rights for group or others.
    EXPECT_EQ(vmtest::FileMode(path), 0600u);
    // The pictures stay with the engine object.
    EXPECT_EQ(read.engine->GetAttachedPictures().size(), 2u);
}

// A failed read is not remembered, so the same handle succeeds once the file is there. A
// successful read is kept: after the file is replaced the handle still returns the same object,
// and seeing the new content takes a new handle.
TEST(FullReadTest, ARecordIsReadOnceAndAMissingFileIsTriedAgain) {
    TempDir dir;
    const auto path = dir.path() / "later.mp3";
    FullTagHandle handle(path.string());
    EXPECT_FALSE(handle.audioMetadata());
    EXPECT_FALSE(handle.mediaRef());

    std::filesystem::copy_file(FixturePath("sample-id3v1.mp3"), path);
    auto first = handle.audioMetadata();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->title(), "Vellumark Sample");
    std::filesystem::copy_file(FixturePath("sample.mp3"), path,
                               std::filesystem::copy_options::overwrite_existing);
    EXPECT_EQ(handle.audioMetadata(), first);
    EXPECT_EQ(first->title(), "Vellumark Sample");
}

// The tool's path names a script that was removed, so the result does not depend on a tool
// installed on the machine. The defaults differ from those of an engine read: track 1 of 1 instead
// of 0, an empty artist instead of null, media type 0, and no picture list.
TEST(FullReadTest, AFileNoFormatClassReadsGetsOnlyTheSpotlightDefaults) {
    auto spotlight = FakeSpotlight::Missing();
    FullTagHandle handle(FixturePath("sample.wma").string());
    auto record = handle.audioMetadata();
    ASSERT_TRUE(record);
    EXPECT_FALSE(handle.mediaRef());
    EXPECT_FALSE(handle.isSupportedFile());
    EXPECT_EQ(record->title(), "sample");
    EXPECT_EQ(record->fileType(), 0u); // wma is in none of this path's lists
    EXPECT_EQ(record->trackNumber(), 1);
    EXPECT_EQ(record->trackCount(), 1);
    EXPECT_EQ(record->year(), 0);
    EXPECT_EQ(record->mediaType(), 0);
    EXPECT_EQ(record->artist(), "");
    EXPECT_FALSE(record->artworks());
}

TEST(FullReadTest, CorpusFilesReadWithoutFailing) {
    if (!vmtest::CorpusDir()) GTEST_SKIP() << "no sample corpus";
    FakeSpotlight spotlight(std::nullopt);
    for (const auto &file : vmtest::CorpusFiles()) {
        SCOPED_TRACE(file.string());
        FullTagHandle handle(file.string());
        auto record = handle.audioMetadata();
        ASSERT_TRUE(record);
        // Holds for files without tags too, since the file name stands in for a missing title.
        EXPECT_FALSE(record->title().value_or("").empty());
        if (record->artworks())
            for (const auto &picture : *record->artworks())
                std::filesystem::remove(picture);
    }
}

} // namespace

namespace {

// TMPDIR names a regular file, so nothing can be created below it. A picture that could not be
// written must not leave a dead path in the record, while the engine object still has both.
TEST(FullReadTest, PicturesThatCannotBeWrittenAreNotListed) {
    TempDir dir;
    const auto notAFolder = dir.path() / "file";
    vmtest::WriteText(notAFolder, "x");
    vmtest::ScopedEnv tmp("TMPDIR", notAFolder.string());
    FullTagHandle handle(FixturePath("sample.flac").string());
    auto record = handle.audioMetadata();
    ASSERT_TRUE(record && record->artworks());
    EXPECT_TRUE(record->artworks()->empty());
    EXPECT_EQ(handle.mediaRef()->GetAttachedPictures().size(), 2u);
}

TEST(FullReadTest, TheSpotlightToolDoesNotRunWithoutAPrivateOutputFile) {
    FakeSpotlight spotlight(vmtest::PlistWith("<key>kMDItemAlbum</key><string>Spot</string>"));
    TempDir dir;
    const auto notAFolder = dir.path() / "file";
    vmtest::WriteText(notAFolder, "x");
    // Has to come after the fake tool, which sets TMPDIR itself. Scoped values are undone in
    // reverse order, so the tool's folder is back in place before the tool goes away.
    vmtest::ScopedEnv tmp("TMPDIR", notAFolder.string());
    FullTagHandle handle(FixturePath("sample.wma").string());
    auto record = handle.audioMetadata();
    ASSERT_TRUE(record);
    EXPECT_EQ(spotlight.runs(), 0);
    // The tool would have delivered "Spot" here, so the empty album confirms that none of its
    // output was used.
    EXPECT_EQ(record->album(), "");
}

} // namespace
