// Full saves: what the record gives each engine setter, round trips through
// real files, picture replacement, lyrics, error numbers and the image writers.

#include <gtest/gtest.h>

#include "Common/TLPublicFun.h"
#include "FullPathTestSupport.h"
#include "Platform/System/CalendarDate.h"
#include "Platform/System/PlatformLog.h"

using vmtest::FakeMetadata;
using vmtest::FakeSpotlight;
using vmtest::FixturePath;
using vmtest::TempDir;

namespace {

// A handle whose record comes from a fake engine object (over a real file of the given name).
struct FakeSave {
    TempDir dir;
    std::string path;
    FakeMetadata *engine = nullptr;
    FullTagHandle handle;
    std::shared_ptr<ID3Metadata> record;

    // The callback stores values before the record is built, so they count as the file's content.
    // What a test sets on the record later counts as an edit. The name matters as well: its
    // extension gives the media type when no value is saved.
    explicit FakeSave(const std::function<void(FakeMetadata &)> &saved = {},
                      const std::string &name = "a.mp3")
        : path((dir.path() / name).string()), handle(path) {
        vmtest::WriteText(path, "x");
        auto fake = std::make_unique<FakeMetadata>();
        engine = fake.get();
        // Calling an empty std::function throws, and the default argument is one.
        if (saved) saved(*fake);
        handle.setMediaRef(std::move(fake));
        // Must follow setMediaRef, since the record is built from the engine object's values.
        handle.makeupMediaInfo();
        record = handle.audioMetadata();
    }
};

// Most texts are written when they are not null, even if empty, and numbers are written even when
// they are 0. The studio and the compilation flag need a real value, and the year travels as text.
TEST(FullSaveTest, RecordValuesReachTheEngineSetters) {
    FakeSave save;
    ASSERT_TRUE(save.record);
    // This is the handle's own record, not a copy, so saveID3 sees the edits without being handed
    // anything.
    ID3Metadata &r = *save.record;
    r.setTitle(std::string("T"));
    r.setAlbum(std::string("")); // an empty text is passed on
    r.setArtist(std::nullopt);   // null: not written
    r.setAlbumArtist(std::string("AA"));
    r.setComposer(std::string("C"));
    r.setYear(0); // written as "0"
    r.setTrackNumber(0);
    r.setTrackCount(0);
    r.setDiskNumber(2);
    r.setBmp(99);
    r.setRating(80);
    r.setLyrics(std::string("L"));
    r.setIsRC(std::string("ISRC1"));
    r.setMusicBrainzRecordingID(std::string("rec"));
    r.setLongDescription(std::string("long"));
    r.setShortDescription(std::string("short"));
    r.setTvShowTitle(std::string("show"));
    r.setTvEpisode(5);
    r.setIsPodcast(1);
    r.setFeedURL(std::string("http://feed"));
    r.setHdVideo(1);
    r.setStudio(std::string("")); // empty: not written
    r.setContentRating(std::string("PG"));
    r.setPurchasedDate(*vm::DateFromParts(2013, 2, 3, 4, 5, 6));
    ASSERT_TRUE(save.handle.saveID3());
    // All setters only collect pending changes; the file is written once for the whole record.
    EXPECT_EQ(save.engine->writes, 1);

    FakeMetadata &e = *save.engine;
    EXPECT_EQ(e.Text(kMetadataTitleKey), "T");
    EXPECT_EQ(e.Text(kMetadataAlbumTitleKey), "");
    EXPECT_FALSE(e.Text(kMetadataArtistKey));
    EXPECT_EQ(e.Text(kMetadataAlbumArtistKey), "AA");
    EXPECT_EQ(e.Text(kMetadataComposerKey), "C");
    EXPECT_EQ(e.Text(kMetadataYearKey), "0");
    EXPECT_EQ(e.Int(kMetadataTrackNumberKey), 0);
    EXPECT_EQ(e.Int(kMetadataTrackTotalKey), 0);
    EXPECT_EQ(e.Int(kMetadataDiscNumberKey), 2);
    // The test never sets the disk count. The record's 0 is written all the same, as are the TV
    // season and the iTunes U flag below.
    EXPECT_EQ(e.Int(kMetadataDiscTotalKey), 0);
    EXPECT_EQ(e.Int(kMetadataBPMKey), 99);
    EXPECT_EQ(e.Int(kMetadataRatingKey), 80);
    EXPECT_EQ(e.Text(kMetadataLyricsKey), "L");
    EXPECT_EQ(e.Text(kMetadataISRCKey), "ISRC1");
    EXPECT_EQ(e.Text(kMetadataMusicBrainzRecordingIDKey), "rec");
    // This id was never set, so it is null in the record and its key stays absent.
    EXPECT_FALSE(e.Text(kMetadataMusicBrainzReleaseIDKey));
    EXPECT_EQ(e.Text(kMetadataDescriptionKey), "long");
    EXPECT_EQ(e.Text(kMetadataShortDescriptionKey), "short");
    EXPECT_EQ(e.Text(kMetadataTVShowKey), "show");
    EXPECT_EQ(e.Int(kMetadataTVEpisodeKey), 5);
    EXPECT_EQ(e.Int(kMetadataTVSeasonKey), 0);
    EXPECT_EQ(e.Int(kMetadataIsPodcastKey), 1);
    EXPECT_EQ(e.Int(kMetadataIsiTunesUKey), 0);
    EXPECT_EQ(e.Text(kMetadataPodcastURLKey), "http://feed");
    EXPECT_EQ(e.Int(kiTunMOVIHdVideoKey), 1);
    EXPECT_FALSE(e.Text(kiTunMOVIStudioKey));
    EXPECT_EQ(e.Text(kiTunMOVIRatingKey), "PG");
    // Dates become text in UTC with a T between date and time and a Z at the end.
    EXPECT_EQ(e.Text(kMetadataPurchaseDateKey), "2013-02-03T04:05:06Z");
    // mediaType of the record (1, audio by the file name) is written.
    EXPECT_EQ(e.Int(kMetadataMediaTypeKey), 1);
    // An unset flag leaves no key behind, not even one holding false.
    EXPECT_FALSE(e.GetValue(kMetadataCompilationKey));
}

TEST(FullSaveTest, FlagsMediaTypeAndPeopleListsAreWrittenOnlyWhenTheyHoldSomething) {
    FakeSave save([](FakeMetadata &e) {
        e.Saved(kMetadataCompilationKey, kCFBooleanTrue);
        // 9 is none of the kinds that the read takes over, so a 9 left after the save shows that
        // the file's value was not touched.
        e.SavedInt(kMetadataMediaTypeKey, 9);
    });
    ID3Metadata &r = *save.record;
    EXPECT_TRUE(r.compilation());
    r.setCompilation(false); // never clears the file's flag
    r.setMediaType(-1);      // not written
    // An empty list and a null one are different inputs. This one checks that an empty list
    // creates no key.
    CFRef<CFArrayRef> none(CFArrayCreate(nullptr, nullptr, 0, &kCFTypeArrayCallBacks));
    const void *names[] = {CFSTR("Actor One")};
    // The array retains its elements through these callbacks, so the C array of names is needed
    // only for this call.
    CFRef<CFArrayRef> actors(CFArrayCreate(nullptr, names, 1, &kCFTypeArrayCallBacks));
    r.setActors(actors.get());
    r.setDirectors(none.get());
    ASSERT_TRUE(save.handle.saveID3());
    EXPECT_EQ(save.engine->GetCompilation(), kCFBooleanTrue);
    EXPECT_EQ(save.engine->Int(kMetadataMediaTypeKey), 9);
    ASSERT_TRUE(save.engine->GetActors());
    EXPECT_EQ(CFArrayGetCount(save.engine->GetActors()), 1);
    EXPECT_FALSE(save.engine->GetDirectors());

    // After a save the handle knows what the file holds: a media type of 0
    // (none) removes the value, an unchanged one is not written again.
    r.setCompilation(true);
    r.setMediaType(0);
    ASSERT_TRUE(save.handle.saveID3());
    EXPECT_FALSE(save.engine->Int(kMetadataMediaTypeKey));
}

// A text that differs from the file's wins. Otherwise the date is written if it differs from what
// the file's text reads as, and if neither changed the file's text stays. So "2012" with the date
// 2014-06-07 08:09:10 becomes "2014-06-07T08:09:10Z", while "2012" with 2012-01-01 stays "2012". A
// missing date or text never removes the file's value.
TEST(FullSaveTest, ReleaseDateTextOrDateDescription) {
    const auto parsed = *vm::DateFromParts(2012, 1, 1); // what "2012" reads as
    const auto edited = *vm::DateFromParts(2014, 6, 7, 8, 9, 10);
    struct Case {
        const char *label;
        std::optional<std::string> fileText;
        std::optional<std::string> recordText;
        FullTagHandle::Date recordDate;
        std::optional<std::string> expected;
    } cases[] = {
        {"changed text", "2012", "2015", parsed, "2015"},
        {"unchanged text, changed date", "2012", "2012", edited, "2014-06-07T08:09:10Z"},
        {"unchanged text and date", "2012", "2012", parsed, "2012"},
        {"unchanged text, no date", "2012", "2012", std::nullopt, "2012"},
        {"no text in the file", std::nullopt, "2016", parsed, "2016"},
        {"no text in the record, changed date", "2012", std::nullopt, edited, "2014-06-07T08:09:10Z"},
        {"no text in the record, same date", "2012", std::nullopt, parsed, "2012"},
        {"only a date", std::nullopt, std::nullopt, edited, "2014-06-07T08:09:10Z"},
        {"neither", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        FakeSave save([&](FakeMetadata &e) {
            if (c.fileText) e.SavedText(kMetadataReleaseDateKey, *c.fileText);
        });
        // Both values are set for each case, nulls included, because the read has already filled
        // them from the file's text.
        save.record->setReleasedDateStr(c.recordText);
        save.record->setReleasedDate(c.recordDate);
        ASSERT_TRUE(save.handle.saveID3());
        EXPECT_EQ(save.engine->Text(kMetadataReleaseDateKey), c.expected);
    }
}

// The comparison is made on the number, not on the text. "2021-05-01" reads as 2021, so saving
// 2021 keeps the month and day, while 2022 replaces the whole text. A year of 0 is written as "0"
// and does not remove the key.
TEST(FullSaveTest, YearIsWrittenAsTextUnlessTheFileAlreadySaysSo) {
    struct Case {
        const char *label;
        std::optional<std::string> fileText;
        int year;
        std::string expected;
    } cases[] = {
        {"no year in the file", std::nullopt, 0, "0"},
        {"new year", std::nullopt, 1987, "1987"},
        {"changed year", "2021-05-01", 2022, "2022"},
        {"same year, longer text", "2021-05-01", 2021, "2021-05-01"},
        {"cleared year", "2021", 0, "0"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        FakeSave save([&](FakeMetadata &e) {
            if (c.fileText) e.SavedText(kMetadataYearKey, *c.fileText);
        });
        save.record->setYear(c.year);
        ASSERT_TRUE(save.handle.saveID3());
        EXPECT_EQ(save.engine->Text(kMetadataYearKey), c.expected);
    }
}

// The dates are compared as points in time, so an equal one does not rewrite the file's text in
// the other notation. Clearing the date in the record leaves the file's date alone: a save cannot
// remove it.
TEST(FullSaveTest, PurchaseDateIsWrittenWhenTheRecordChangedIt) {
    struct Case {
        const char *label;
        std::optional<std::string> fileText;
        FullTagHandle::Date recordDate;
        std::optional<std::string> expected;
    } cases[] = {
        {"same date", "2012-05-01 10:00:00", *vm::DateFromParts(2012, 5, 1, 10), "2012-05-01 10:00:00"},
        {"changed date", "2012-05-01 10:00:00", *vm::DateFromParts(2013, 1, 2), "2013-01-02T00:00:00Z"},
        {"cleared in the record", "2012-05-01 10:00:00", std::nullopt, "2012-05-01 10:00:00"},
        {"new date", std::nullopt, *vm::DateFromParts(2013, 1, 2), "2013-01-02T00:00:00Z"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        FakeSave save([&](FakeMetadata &e) {
            if (c.fileText) e.SavedText(kMetadataPurchaseDateKey, *c.fileText);
        });
        save.record->setPurchasedDate(c.recordDate);
        ASSERT_TRUE(save.handle.saveID3());
        EXPECT_EQ(save.engine->Text(kMetadataPurchaseDateKey), c.expected);
    }
}

// The date parsed from "2021" is the first of January. Were it written back, the file would hold a
// full date and time that nobody entered.
TEST(FullSaveTest, ASaveOfAnUntouchedRecordKeepsTheReleaseDateText) {
    for (const char *name : {"sample.flac", "sample.m4a", "sample.ogg"}) {
        SCOPED_TRACE(name);
        TempDir dir;
        const std::string path = dir.copy(FixturePath(name)).string();
        {
            FullTagHandle handle(path);
            ASSERT_TRUE(handle.audioMetadata());
            ASSERT_TRUE(handle.saveID3());
        }
        // A new handle is needed, because the first one would answer from the record it already
        // has. The block above ends the first handle before the file is read again.
        FullTagHandle fresh(path);
        ASSERT_TRUE(fresh.audioMetadata());
        EXPECT_EQ(fresh.audioMetadata()->releasedDateStr(), "2021");
        EXPECT_EQ(fresh.audioMetadata()->year(), 2021);
    }
}

TEST(FullSaveTest, ErrorNumbers) {
    {
        FullTagHandle handle(FixturePath("sample.mp3").string());
        // The error number is shared by all handles and is not cleared by a successful save, so an
        // old value has to be wiped before the check.
        TLPublicFun::setErrno(0);
        // saveID3 does not read the file by itself. Without an earlier read there is no engine
        // object, so it stops before touching the fixture.
        EXPECT_FALSE(handle.saveID3());
        EXPECT_EQ(TLPublicFun::getErrno(), TLErrnoNoMediaRef);
        EXPECT_FALSE(handle.isSupportedFile());
    }
    {
        // Only saveLyrics touched it: an engine object but no record.
        TempDir dir;
        FullTagHandle handle(dir.copy(FixturePath("sample-id3v1.mp3")).string());
        // saveLyrics opens the engine object on its own but builds no record. That is why mediaRef
        // is set here while saveID3 still has nothing to write.
        EXPECT_TRUE(handle.saveLyrics(std::string("la la")));
        EXPECT_TRUE(handle.mediaRef());
        EXPECT_FALSE(handle.isSupportedFile());
        EXPECT_FALSE(handle.saveID3());
        EXPECT_EQ(TLPublicFun::getErrno(), TLErrnoNoMetadata);
    }
    {
        FakeSave save;
        save.engine->failWrites = true;
        EXPECT_FALSE(save.handle.saveID3());
        EXPECT_EQ(TLPublicFun::getErrno(), TLErrnoWriteFailed);
        // The failure does not spoil the handle: the same record can be saved again once the
        // engine can write.
        save.engine->failWrites = false;
        EXPECT_TRUE(save.handle.saveID3());
        EXPECT_EQ(TLPublicFun::getErrno(), TLErrnoWriteFailed); // never reset by a success
    }
}

// Asking isSupportedFile does not start a read. A record alone is not enough either: the wma file
// gets one without an engine object, so it counts as unsupported and cannot be saved.
TEST(FullSaveTest, SupportedOnlyAfterAReadTheEngineCouldDo) {
    // Besides standing in for the tool, this points TMPDIR to a folder of its own, so the pictures
    // exported from the ogg file land there.
    auto spotlight = FakeSpotlight::Missing();
    FullTagHandle read(FixturePath("sample.ogg").string());
    EXPECT_FALSE(read.isSupportedFile());
    ASSERT_TRUE(read.audioMetadata());
    EXPECT_TRUE(read.isSupportedFile());
    FullTagHandle spotlightOnly(FixturePath("sample.wma").string());
    ASSERT_TRUE(spotlightOnly.audioMetadata());
    EXPECT_FALSE(spotlightOnly.isSupportedFile());
    EXPECT_FALSE(spotlightOnly.saveID3());
    EXPECT_EQ(TLPublicFun::getErrno(), TLErrnoNoMediaRef);
}

// ---- Round trips through real files -------------------------------------------------------

struct RoundTripCase {
    const char *name;
    bool full; // the format keeps the fields beyond the generic ones
};

// Each format is edited in a copy and read back through a second handle, so the values must have
// gone through the file. The check mark in the title lies outside Latin-1 and would be lost in a
// narrower encoding.
TEST(FullSaveTest, EditedRecordsReadBackFromEveryWritableFormat) {
    const RoundTripCase cases[] = {
        {"sample.mp3", true},  {"sample-id3v23.mp3", true}, {"sample.m4a", true},      {"sample.mp4", true},
        {"sample.flac", true}, {"sample.ogg", true},        {"sample-flac.oga", true}, {"sample.spx", true},
        {"sample.wav", true},  {"sample.aiff", true},       {"sample.mpc", false},     {"sample.wv", false},
        {"sample.ape", false}, {"sample.tta", false},
    };
    for (const RoundTripCase &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string path = dir.copy(FixturePath(c.name)).string();
        {
            FullTagHandle handle(path);
            auto r = handle.audioMetadata();
            ASSERT_TRUE(r);
            r->setTitle(std::string("Neuer Titel ✓"));
            r->setArtist(std::string("New Artist"));
            r->setAlbum(std::string("New Album"));
            r->setGenre(std::string("Jazz"));
            r->setTrackNumber(7);
            // True Audio files keep the generic fields only: a save of these
            // answers NO there.
            if (c.name != std::string("sample.tta")) {
                r->setAlbumArtist(std::string("New Album Artist"));
                r->setComposer(std::string("New Composer"));
                r->setGrouping(std::string("New Group"));
                r->setDiskNumber(3);
            }
            ASSERT_TRUE(handle.saveID3());
        }
        FullTagHandle fresh(path);
        auto r = fresh.audioMetadata();
        ASSERT_TRUE(r);
        EXPECT_EQ(r->title(), "Neuer Titel ✓");
        EXPECT_EQ(r->artist(), "New Artist");
        EXPECT_EQ(r->album(), "New Album");
        EXPECT_EQ(r->genre(), "Jazz");
        EXPECT_EQ(r->trackNumber(), 7);
        // Has to stay the same condition as in the edit above, since these four fields were set
        // only there.
        if (c.name != std::string("sample.tta")) {
            EXPECT_EQ(r->albumArtist(), "New Album Artist");
            EXPECT_EQ(r->composer(), "New Composer");
            EXPECT_EQ(r->grouping(), "New Group");
            EXPECT_EQ(r->diskNumber(), 3);
        }
        if (c.full) {
            // Neither lyrics nor year were edited. They must survive the save with the values the
            // fixture came with.
            EXPECT_EQ(r->lyrics(), "Line one\nLine two");
            EXPECT_EQ(r->year(), 2021);
        }
        if (r->artworks())
            for (const auto &picture : *r->artworks())
                std::filesystem::remove(picture);
    }
}

// The picture types of a fresh read of the file.
std::vector<int> PictureTypes(const std::string &path) {
    // Reading exports the pictures into temporary files, so they are deleted before returning. The
    // types come in the engine's order, which the callers compare too. A file without an engine
    // object gives an empty list.
    FullTagHandle handle(path);
    std::vector<int> types;
    if (!handle.audioMetadata() || !handle.mediaRef()) return types;
    for (AttachedPicture *picture : handle.mediaRef()->GetAttachedPictures())
        types.push_back(picture->GetType());
    // value_or returns a vector by value, so the loop runs over a copy and a null list simply
    // means no rounds.
    for (const auto &file : handle.audioMetadata()->artworks().value_or(std::vector<std::string>()))
        std::filesystem::remove(file);
    return types;
}

// The type of a picture is 3 plus its place in the list. An unreadable path uses up its place, so
// in {missing, png} the png gets 4. A list that is null or empty changes nothing, but one with
// only unreadable paths still removes the old pictures.
TEST(FullSaveTest, PicturesAreReplacedOnlyWhenAskedAndGiven) {
    const std::string jpg = FixturePath("cover.jpg").string(), png = FixturePath("cover.png").string();
    const std::string missing = "/no/such/picture.jpg";
    std::vector<std::string> twenty;
    for (int i = 0; i < 20; ++i)
        twenty.push_back(i % 2 ? png : jpg);
    std::vector<int> types3to20;
    // 20 is the highest picture type in ID3v2 and FLAC. The places 0 to 17 get the types 3 to 20,
    // and the last two of the twenty pictures are dropped.
    for (int t = 3; t <= 20; ++t)
        types3to20.push_back(t);

    struct Case {
        const char *label;
        bool change;
        BaseMetadata::Paths artworks;
        std::vector<int> expected;
    } cases[] = {
        {"not asked", false, std::vector<std::string>{jpg}, {3, 4}},
        {"asked, null list", true, std::nullopt, {3, 4}},
        {"asked, empty list", true, std::vector<std::string>{}, {3, 4}},
        {"all unreadable", true, std::vector<std::string>{missing, missing}, {}},
        {"first unreadable", true, std::vector<std::string>{missing, png}, {4}},
        {"three", true, std::vector<std::string>{png, jpg, png}, {3, 4, 5}},
        {"twenty", true, twenty, types3to20},
    };
    for (const char *format : {"sample.flac", "sample.mp3"}) {
        for (const Case &c : cases) {
            SCOPED_TRACE(testing::Message() << format << ": " << c.label);
            TempDir dir;
            const std::string path = dir.copy(FixturePath(format)).string();
            {
                FullTagHandle handle(path);
                auto r = handle.audioMetadata();
                ASSERT_TRUE(r);
                // Deletes the files exported by this read while their paths are still known;
                // setArtworks replaces the list.
                for (const auto &file : r->artworks().value_or(std::vector<std::string>()))
                    std::filesystem::remove(file);
                r->setArtworks(c.artworks);
                // The new list has no effect without this flag, as the case "not asked" shows.
                r->setArtworkChange(c.change);
                ASSERT_TRUE(handle.saveID3());
                EXPECT_EQ(r->artworkChange(), c.change); // the record is left as it was
            }
            EXPECT_EQ(PictureTypes(path), c.expected);
        }
    }
}

// A PNG is embedded as it is, not converted, and the one new picture takes the place of the two
// that were there.
TEST(FullSaveTest, EmbeddedPictureBytesAreTheFilesOwn) {
    TempDir dir;
    const std::string path = dir.copy(FixturePath("sample.flac")).string();
    {
        FullTagHandle handle(path);
        auto r = handle.audioMetadata();
        ASSERT_TRUE(r);
        r->setArtworks(std::vector<std::string>{FixturePath("cover.png").string()});
        r->setArtworkChange(true);
        ASSERT_TRUE(handle.saveID3());
    }
    FullTagHandle fresh(path);
    ASSERT_TRUE(fresh.audioMetadata());
    auto pictures = fresh.mediaRef()->GetAttachedPictures();
    ASSERT_EQ(pictures.size(), 1u);
    // Borrowed from the picture, which belongs to the engine object, so the handle must stay alive
    // until the comparison is done.
    CFDataRef data = pictures[0]->GetData();
    ASSERT_TRUE(data);
    const auto png = vmtest::ReadFileBytes(FixturePath("cover.png"));
    EXPECT_EQ(
        std::vector<unsigned char>(CFDataGetBytePtr(data), CFDataGetBytePtr(data) + CFDataGetLength(data)),
        png);
}

// ---- Lyrics -----------------------------------------------------------------------------

TEST(FullSaveTest, LyricsAreWrittenOnlyOverShortLyrics) {
    // Existing lyrics of up to 10 UTF-16 code units may be replaced; longer ones are kept. The ten
    // Japanese characters take 30 bytes but 10 units, so bytes are not what counts. Five emoji
    // take two units each and the x makes 11, so six visible characters are already too many.
    struct Case {
        const char *label;
        std::optional<std::string> existing;
        std::optional<std::string> lyrics;
        bool expected;
    } cases[] = {
        {"no lyrics yet", std::nullopt, "new", true},
        {"exactly 10 code units", "0123456789", "new", true},
        {"11 code units", "0123456789A", "new", false},
        {"10 code units in 30 bytes", "日本日本日本日本日本", "new", true},
        {"11 code units with a pair",
         "\xF0\x9F\x98\x80\xF0\x9F\x98\x80\xF0\x9F\x98\x80\xF0\x9F\x98\x80\xF0\x9F\x98\x80x", "new", false},
        {"empty lyrics", std::nullopt, "", false},
        {"null lyrics", std::nullopt, std::nullopt, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        FakeSave save([&](FakeMetadata &e) {
            if (c.existing) e.SavedText(kMetadataLyricsKey, *c.existing);
        });
        const auto before = save.record->lyrics();
        // saveLyrics writes the file itself, without a saveID3 after it. The next check shows that
        // a refusal comes before any write.
        EXPECT_EQ(save.handle.saveLyrics(c.lyrics), c.expected);
        EXPECT_EQ(save.engine->writes, c.expected ? 1 : 0);
        // On a refusal the engine object must not hold a pending change either, or a later save
        // would write it.
        EXPECT_EQ(save.engine->Text(kMetadataLyricsKey), c.expected ? c.lyrics : c.existing);
        EXPECT_EQ(save.record->lyrics(), before); // the record keeps its old lyrics
    }
    FakeSave failing;
    failing.engine->failWrites = true;
    // Wiped first, because earlier tests in the same process may have left the very number
    // expected here.
    TLPublicFun::setErrno(0);
    EXPECT_FALSE(failing.handle.saveLyrics(std::string("x")));
    EXPECT_EQ(TLPublicFun::getErrno(), TLErrnoWriteFailed);
}

TEST(FullSaveTest, LyricsRoundTripAndLongLyricsLeaveTheFileUntouched) {
    TempDir dir;
    const std::string shortFile = dir.copy(FixturePath("sample-id3v1.mp3")).string();
    {
        FullTagHandle handle(shortFile);
        EXPECT_TRUE(handle.saveLyrics(std::string("Neue Zeilen")));
    }
    {
        // The lyrics are checked through a new handle, as saveLyrics does not update a record that
        // was already read.
        FullTagHandle handle(shortFile);
        ASSERT_TRUE(handle.audioMetadata());
        EXPECT_EQ(handle.audioMetadata()->lyrics(), "Neue Zeilen");
        // Now 11 code units are there.
        EXPECT_FALSE(handle.saveLyrics(std::string("again")));
    }
    const std::string longFile = dir.copy(FixturePath("sample.flac")).string();
    // The fixture's lyrics, "Line one", a line break and "Line two", have 17 code units. Comparing
    // all bytes shows that a refusal does not even rewrite the file with equal content.
    const auto bytes = vmtest::ReadFileBytes(longFile);
    FullTagHandle handle(longFile);
    EXPECT_FALSE(handle.saveLyrics(std::string("new")));
    EXPECT_EQ(vmtest::ReadFileBytes(longFile), bytes);
}

// ---- Image writers ------------------------------------------------------------------------

TEST(FullSaveTest, ImageWriters) {
    TempDir dir;
    auto bitmap = vm::image::DecodeImageFile(FixturePath("cover.png").string());
    ASSERT_TRUE(bitmap);
    const std::string png = (dir.path() / "out.png").string(), jpg = (dir.path() / "out.jpg").string();
    EXPECT_TRUE(FullTagHandle::savePngImage(&*bitmap, png));
    EXPECT_TRUE(FullTagHandle::saveJpgImage(&*bitmap, jpg));
    // The type is judged by the bytes that were written, not by the file name, so each writer must
    // really encode its own format.
    auto pngBytes = vmtest::ReadFileBytes(png), jpgBytes = vmtest::ReadFileBytes(jpg);
    auto pngInfo = vm::image::ProbeImage(pngBytes.data(), pngBytes.size());
    auto jpgInfo = vm::image::ProbeImage(jpgBytes.data(), jpgBytes.size());
    ASSERT_TRUE(pngInfo && jpgInfo);
    EXPECT_EQ(pngInfo->mimeType, "image/png");
    EXPECT_EQ(jpgInfo->mimeType, "image/jpeg");
    EXPECT_EQ(jpgInfo->width, 32);

    // No image, no path and a folder that does not exist each end in a plain false. The writer
    // does not create folders.
    EXPECT_FALSE(FullTagHandle::savePngImage(nullptr, png));
    EXPECT_FALSE(FullTagHandle::saveJpgImage(&*bitmap, std::nullopt));
    EXPECT_FALSE(FullTagHandle::saveJpgImage(&*bitmap, (dir.path() / "no/such/folder.jpg").string()));
    std::vector<std::string> logged;
    // The sink refers to the local list above, so the old one must be put back before the test
    // ends. Otherwise the next log line would write into a dead object.
    auto old = vm::SetPlatformLogSink([&](const std::string &line) { logged.push_back(line); });
    // An empty path is not treated like a null one: it gets as far as creating the image
    // destination, whose failure leaves exactly this one line in the log.
    EXPECT_FALSE(FullTagHandle::savePngImage(&*bitmap, std::string()));
    vm::SetPlatformLogSink(old);
    EXPECT_EQ(logged, std::vector<std::string>{"CGImageDestinationCreateWithURL failed"});
}

} // namespace

namespace {

// Needs the optional sample files and skips without them. A file ends in one of three ways: not
// read by the engine and passed over, read but not writable and counted, or saved and checked
// through a new handle.
TEST(FullSaveTest, CorpusFilesTakeAnEditedTitle) {
    if (!vmtest::CorpusDir()) GTEST_SKIP() << "no sample corpus";
    int saved = 0, failed = 0;
    for (const auto &file : vmtest::CorpusFiles()) {
        // A new folder for each file: the edit goes to a copy and the corpus itself stays
        // unchanged.
        TempDir dir;
        const std::string path = dir.copy(file).string();
        FullTagHandle handle(path);
        auto record = handle.audioMetadata();
        if (!record || !handle.isSupportedFile()) continue; // the engine does not read it
        SCOPED_TRACE(file.string());
        record->setTitle(std::string("Edited Title"));
        if (!handle.saveID3()) { // a file the engine cannot write is reported, not broken
            ++failed;
            continue;
        }
        ++saved;
        FullTagHandle fresh(path);
        auto again = fresh.audioMetadata();
        ASSERT_TRUE(again);
        EXPECT_TRUE(fresh.isSupportedFile());
        EXPECT_EQ(again->title(), "Edited Title");
    }
    // Failed saves alone do not fail the test, so this makes sure that it does not pass with no
    // file saved at all.
    EXPECT_GT(saved, 0);
    // Puts both counts into the XML report of GoogleTest, where a rise in files that cannot be
    // written can be noticed although the test passes.
    RecordProperty("saved", saved);
    RecordProperty("failed", failed);
}

} // namespace
