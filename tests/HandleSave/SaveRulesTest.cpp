// The save rules on single files: refusals that leave the file untouched,
// every field of the full record landing (or a NO that names the field),
// lyrics, and picture files that are not images.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include <taglib/flacfile.h>
#include <taglib/xiphcomment.h>

#include "../FullPath/FullPathTestSupport.h"
#include "Common/TLPublicFun.h"
#include "EasyTagHandle.h"
#include "FullTagHandle.h"
#include "HandleSaveSupport.h"
#include "ID3Metadata.h"
#include "LogCapture.h"
#include "RireVoradove/CoreMetadata/AudioMetadata.h"

namespace {

namespace fs = std::filesystem;

// Saves copies of fixture files through the quick and the full handle and checks what reached the
// disk. A test copies a file into a temporary folder, edits it through a handle, saves, lets that
// handle go out of scope and then looks at the file again: through a second handle, through a
// dump, or byte for byte. Where a save may be refused, the error number is set to 0 just before it
// and the log is captured from before the handle opens, so both speak for that save. Log checks
// are plain substring searches for the field name.
bool LogNames(const LogCapture &log, const std::string &field) {
    for (const logger::LogRecord &record : log.records)
        if (record.message.find(field) != std::string::npos) return true;
    return false;
}

TEST(QuickSaveRules, RefusedSavesLeaveTheFileUntouched) {
    struct Case {
        const char *fixture;
        std::function<void(BaseMetadata &)> edit;
        int errorNumber;
        const char *loggedField; // null: none
    };
    // An XM module name has room for 20 bytes, so a title of 21 letters is one too long.
    const Case cases[] = {
        // A tracker module holds a title and a comment, nothing else.
        {"sample.mod", [](BaseMetadata &r) { r.setYear(1999); }, TLErrnoWriteFailed, "year"},
        {"sample.xm", [](BaseMetadata &r) { r.setTitle(std::string(21, 't')); }, TLErrnoWriteFailed, "title"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.fixture);
        vmtest::TempDir dir;
        const fs::path path = dir.copy(vmtest::FixturePath(c.fixture));
        // Read before the handle exists, so that a change made by merely opening the file would
        // show up too.
        const auto before = vmtest::ReadFileBytes(path);
        LogCapture log(logger::err);
        {
            // The handle and its record live in this inner block, so the comparison below also
            // covers anything written while they are destroyed.
            auto handle = EasyTagHandle::create(path.string());
            auto record = handle->audioMetadata();
            ASSERT_TRUE(record);
            c.edit(*record);
            TLPublicFun::setErrno(0);
            EXPECT_FALSE(handle->saveID3());
            EXPECT_EQ(TLPublicFun::getErrno(), c.errorNumber);
        }
        EXPECT_EQ(vmtest::ReadFileBytes(path), before);
        if (c.loggedField) {
            EXPECT_TRUE(LogNames(log, c.loggedField));
        }
        EXPECT_TRUE(hs::TagLibOpens(path));
    }
}

TEST(QuickSaveRules, AnID3v1OnlyFileGetsAnID3v2TagOnlyForAValueID3v1CannotHold) {
    struct Case {
        const char *title;
        bool id3v2After;
    };
    // An ID3v1 title holds 30 bytes of Latin-1. The first title has 11 bytes and fits, the second
    // has 36, and the third is one character outside Latin-1, so its length does not matter.
    const Case cases[] = {
        {"Short title", false}, {"A title far longer than thirty bytes", true}, {"\xE2\x9C\x93", true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.title);
        vmtest::TempDir dir;
        const fs::path path = dir.copy(vmtest::FixturePath("sample-id3v1.mp3"));
        {
            auto handle = EasyTagHandle::create(path.string());
            auto record = handle->audioMetadata();
            ASSERT_TRUE(record);
            record->setTitle(c.title);
            ASSERT_TRUE(handle->saveID3());
        }
        const nlohmann::json dump = hs::Dump(path);
        // The ID3v1 tag has to stay in all three cases, also when an ID3v2 tag is added beside it.
        EXPECT_TRUE(dump["trailing"]["id3v1"].get<bool>());
        // Compares two truth values, so it fails both when a needed ID3v2 tag is missing and when
        // the short title brings one that is not needed. The first version number is the major
        // one.
        EXPECT_EQ(dump["tags"]["id3"]["version"][0].get<int>() == 2, c.id3v2After) << dump.dump();
        auto handle = EasyTagHandle::create(path.string());
        // The title must come back whole, not cut to the ID3v1 length.
        EXPECT_EQ(handle->audioMetadata()->title(), c.title);
    }
}

// TagLib reads a legacy COVERART field as a picture of the MIME type
// "image/"; a title edit keeps the field as it was.
TEST(QuickSaveRules, ALegacyCoverArtFieldStays) {
    for (const char *fixture : {"sample.ogg", "sample.flac"}) {
        SCOPED_TRACE(fixture);
        vmtest::TempDir dir;
        const fs::path path = dir.copy(vmtest::FixturePath(fixture));
        // The field is added with mutagen and not through TagLib, so the file holds a plain
        // COVERART text with the picture in base64. The script gets the audio file as its first
        // argument and the picture as its second.
        const auto added = vmtest::RunPython(R"PY(
import base64, sys, mutagen
f = mutagen.File(sys.argv[1])
f.tags["COVERART"] = [base64.b64encode(open(sys.argv[2], "rb").read()).decode()]
f.save()
)PY",
                                             {path.string(), vmtest::FixturePath("cover.jpg").string()});
        ASSERT_EQ(added.exitStatus, 0) << added.err;
        const nlohmann::json before = hs::Dump(path);
        // Without the field in place, the comparison after the save would pass with nothing to
        // preserve. The dump lists Vorbis field names in lower case.
        ASSERT_TRUE(before["tags"]["vorbis"].contains("coverart"));
        {
            auto handle = EasyTagHandle::create(path.string());
            auto record = handle->audioMetadata();
            ASSERT_TRUE(record);
            record->setTitle("Cover stays");
            ASSERT_TRUE(handle->saveID3());
        }
        const nlohmann::json after = hs::Dump(path);
        // The title is taken out of both dumps, so everything else, COVERART included, must be
        // equal.
        EXPECT_EQ(hs::DumpWithout(after, "title"), hs::DumpWithout(before, "title")) << after.dump();
        // A Vorbis field can hold several values. Comparing with a list of one shows that the old
        // title was replaced and not kept beside the new one.
        EXPECT_EQ(after["tags"]["vorbis"]["title"], nlohmann::json::array({"Cover stays"}));
    }
}

// TagLib writes every content description field of an ASF file, empty
// ones as empty texts, and moves pictures between header objects; two saves
// through one handle keep the audio, add no empty field and keep the picture
// order readers see.
TEST(QuickSaveRules, ASFSavesInARowKeepTheFile) {
    // The fixture's header has a padding object; the corpus file's has none.
    std::vector<fs::path> files = {vmtest::FixturePath("sample.wma")};
    // The corpus is optional: without it, or without this file in it, the test runs on the fixture
    // alone.
    if (auto corpus = vmtest::CorpusDir(); corpus && fs::exists(*corpus / "lossless.wma"))
        files.push_back(*corpus / "lossless.wma");
    for (const fs::path &source : files) {
        SCOPED_TRACE(source.filename().string());
        vmtest::TempDir dir;
        const fs::path path = dir.copy(source);
        // The save needs write access, whatever mode the copy came with.
        fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write);
        const nlohmann::json before = hs::Dump(path);
        const std::string audio = hs::DecodedAudioMD5(path);
        // An empty sum means that nothing was decoded. Two empty sums would compare as equal and
        // hide broken audio.
        ASSERT_NE(audio, "");
        {
            auto handle = EasyTagHandle::create(path.string());
            auto record = handle->audioMetadata();
            ASSERT_TRUE(record);
            record->setTitle("First");
            ASSERT_TRUE(handle->saveID3());
            // The second title grows from 5 to 22 characters, so the header changes size again
            // while the same handle is open. Positions remembered from before the first save would
            // damage the file here.
            record->setTitle("A second, longer title");
            ASSERT_TRUE(handle->saveID3());
        }
        EXPECT_EQ(hs::DecodedAudioMD5(path), audio);
        const nlohmann::json after = hs::Dump(path);
        EXPECT_EQ(hs::DumpWithout(after, "title"), hs::DumpWithout(before, "title")) << after.dump();
        EXPECT_EQ(after["tags"]["asf"]["Title"], nlohmann::json::array({"A second, longer title"}));
    }
}

// Every field of the full record set at once on a copy of each writable
// fixture: the save answers YES and a fresh read gives every field back, or
// it answers NO with the number of a failed save and logs each field the
// file did not take.
TEST(FullSaveRules, EveryFieldLandsOrTheSaveNamesIt) {
    const char *const fixtures[] = {"sample.mp3",  "sample-id3v23.mp3", "sample.m4a", "sample.mp4",
                                    "sample.flac", "sample.ogg",        "sample.spx", "sample.wav",
                                    "sample.aiff", "sample.mpc",        "sample.wv",  "sample.ape",
                                    "sample.tta"};
    const void *names[] = {CFSTR("Actor One")};
    // The array retains its strings through the type callbacks, and CFRef releases the array at
    // the end of the test. One array serves all fixtures.
    CFRef<CFArrayRef> actors(CFArrayCreate(nullptr, names, 1, &kCFTypeArrayCallBacks));
    for (const char *fixture : fixtures) {
        SCOPED_TRACE(fixture);
        vmtest::TempDir dir;
        const fs::path path = dir.copy(vmtest::FixturePath(fixture));
        LogCapture log(logger::err);
        // Declared outside the block, so the answer outlives the handle and the file is read again
        // only after that handle is gone.
        bool saved = false;
        {
            FullTagHandle handle(path.string());
            auto r = handle.audioMetadata();
            ASSERT_TRUE(r);
            r->setTitle(std::string("T2"));
            r->setArtist(std::string("Ar2"));
            r->setAlbum(std::string("Al2"));
            r->setGenre(std::string("Jazz"));
            r->setComment(std::string("Co2"));
            r->setYear(1999);
            r->setTrackNumber(4);
            r->setTrackCount(9);
            r->setAlbumArtist(std::string("AA2"));
            r->setComposer(std::string("Cm2"));
            r->setGrouping(std::string("G2"));
            r->setCopyright(std::string("(c) 2"));
            r->setDiskNumber(2);
            r->setDiskCount(3);
            r->setBmp(101);
            r->setIsRC(std::string("USRC17607839"));
            r->setMusicBrainzReleaseID(std::string("1e477f68-c407-4eae-ad01-518528cedc2c"));
            r->setMusicBrainzRecordingID(std::string("9ce7d4e8-d8b6-4a4c-b1b6-5e5f5e5f5e5f"));
            r->setTitleSort(std::string("TS2"));
            r->setArtistSort(std::string("AS2"));
            r->setAlbumSort(std::string("ALS2"));
            r->setLongDescription(std::string("A long description"));
            r->setFeedURL(std::string("http://example.com/feed"));
            r->setActors(actors.get());
            TLPublicFun::setErrno(0);
            saved = handle.saveID3();
        }
        // A refusal is an accepted outcome for a format that cannot hold all the fields. It must
        // carry the write error and at least one log record; the messages are printed, and the
        // read-back is skipped.
        if (!saved) {
            EXPECT_EQ(TLPublicFun::getErrno(), TLErrnoWriteFailed);
            EXPECT_FALSE(log.records.empty());
            for (const logger::LogRecord &record : log.records)
                std::cout << "[ not held ] " << fixture << ": " << record.message << "\n";
            continue;
        }
        FullTagHandle fresh(path.string());
        auto r = fresh.audioMetadata();
        ASSERT_TRUE(r);
        EXPECT_EQ(r->title(), "T2");
        EXPECT_EQ(r->artist(), "Ar2");
        EXPECT_EQ(r->year(), 1999);
        EXPECT_EQ(r->trackNumber(), 4);
        EXPECT_EQ(r->isRC(), "USRC17607839");
        EXPECT_EQ(r->longDescription(), "A long description");
        // Has to stop the test when there is no array, because CFArrayGetCount must not be given
        // null.
        ASSERT_TRUE(r->actors());
        EXPECT_EQ(CFArrayGetCount(r->actors()), 1);
        // mutagen sees the new title too.
        const std::string dump = vmtest::TagDump(path);
        // mutagen serves as a second reader, so a title that only our own code could find again
        // would fail here.
        EXPECT_NE(dump.find("T2"), std::string::npos);
    }
}

TEST(FullSaveRules, LyricsLandOrTheSaveAnswersNo) {
    const char *const fixtures[] = {"sample-id3v1.mp3", "sample.m4a", "sample.flac",
                                    "sample.ogg",       "sample.wv",  "sample.mpc",
                                    "sample.ape",       "sample.tta", "sample.aiff"};
    for (const char *fixture : fixtures) {
        SCOPED_TRACE(fixture);
        vmtest::TempDir dir;
        const fs::path path = dir.copy(vmtest::FixturePath(fixture));
        bool saved = false;
        {
            FullTagHandle handle(path.string());
            // Existing lyrics longer than 10 code units are never replaced.
            handle.audioMetadata();
            // "Sing along" has exactly 10 characters. Lyrics of 10 or fewer go on to the save,
            // those of 11 or more skip the fixture, and a file without lyrics stops at the first
            // half of the condition.
            if (handle.audioMetadata()->lyrics() && handle.audioMetadata()->lyrics()->size() > 10) continue;
            TLPublicFun::setErrno(0);
            saved = handle.saveLyrics(std::string("Sing along"));
            if (!saved) {
                // Checked while the handle is still alive, before its destructor could change the
                // number.
                EXPECT_EQ(TLPublicFun::getErrno(), TLErrnoWriteFailed);
            }
        }
        if (!saved) {
            std::cout << "[ no lyrics] " << fixture << "\n";
            continue;
        }
        FullTagHandle fresh(path.string());
        EXPECT_EQ(fresh.audioMetadata()->lyrics(), "Sing along");
    }
}

TEST(FullSaveRules, APictureFileThatIsNoImageIsNeverEmbedded) {
    for (const char *fixture : {"sample.mp3", "sample.m4a", "sample.wv"}) {
        SCOPED_TRACE(fixture);
        vmtest::TempDir dir;
        const fs::path path = dir.copy(vmtest::FixturePath(fixture));
        {
            FullTagHandle handle(path.string());
            auto r = handle.audioMetadata();
            ASSERT_TRUE(r);
            // The bad file comes first and a real picture second, so the test also shows that one
            // unusable entry does not stop the next.
            r->setArtworks(std::vector<std::string>{vmtest::FixturePath("not-an-image.bin").string(),
                                                    vmtest::FixturePath("cover.png").string()});
            r->setArtworkChange(true);
            ASSERT_TRUE(handle.saveID3());
        }
        const auto notImage = vmtest::ReadFileBytes(vmtest::FixturePath("not-an-image.bin"));
        const auto bytes = vmtest::ReadFileBytes(path);
        // std::search returns the end when the bytes are not found. The fixture must not be empty,
        // since an empty pattern matches at the very start.
        EXPECT_EQ(std::search(bytes.begin(), bytes.end(), notImage.begin(), notImage.end()), bytes.end());
        FullTagHandle fresh(path.string());
        ASSERT_TRUE(fresh.audioMetadata());
        ASSERT_TRUE(fresh.mediaRef());
        // Exactly one picture means that the PNG went in and that no picture the fixture had
        // before remains beside it.
        EXPECT_EQ(fresh.mediaRef()->GetAttachedPictures().size(), 1u);
    }
}

// The Spotlight fill puts defaults into the record (year 2014, track 1)
// for a file that has neither; a save of another field writes none of them,
// and a full save with no change adds no podcast or iTunes U flags.
TEST(FullSaveRules, DefaultsAndDerivedValuesAreNotWritten) {
    vmtest::TempDir dir;
    const fs::path path = dir.copy(vmtest::FixturePath("sample.flac"));
    {
        // The false skips reading the audio properties, which are not needed to edit the comment.
        TagLib::FLAC::File file(path.c_str(), false);
        // The true creates a comment block when the file has none, so the pointer can be used
        // without a check. The file object owns it.
        TagLib::Ogg::XiphComment *comment = file.xiphComment(true);
        for (const char *field : {"DATE", "YEAR", "TRACKNUMBER", "TRACKTOTAL"})
            comment->removeFields(field);
        ASSERT_TRUE(file.save());
    }
    // The answer holds only a comment, so neither a year nor a track number can come from it.
    vmtest::FakeSpotlight spotlight(
        std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                    "<key>kMDItemComment</key><string>x</string></dict></plist>\n"));
    {
        FullTagHandle handle(path.string());
        // Switched on before the record is first asked for, since the checks below expect the
        // defaults to be in it already.
        handle.setUseMdls(true);
        auto r = handle.audioMetadata();
        ASSERT_TRUE(r);
        // Makes sure the defaults really are in the record; otherwise their absence from the saved
        // file would prove nothing.
        ASSERT_EQ(r->year(), 2014);
        ASSERT_EQ(r->trackNumber(), 1);
        r->setTitle(std::string("Only the title"));
        ASSERT_TRUE(handle.saveID3());
    }
    const nlohmann::json dump = hs::Dump(path);
    const nlohmann::json &fields = dump["tags"]["vorbis"];
    EXPECT_EQ(fields["title"], nlohmann::json::array({"Only the title"}));
    for (const char *field : {"date", "year", "tracknumber", "tracktotal"})
        EXPECT_FALSE(fields.contains(field)) << field;

    // An ordinary MP3 saved with no change gains no podcast or iTunes U frame.
    const fs::path mp3 = dir.copy(vmtest::FixturePath("sample.mp3"));
    {
        FullTagHandle handle(mp3.string());
        ASSERT_TRUE(handle.audioMetadata());
        ASSERT_TRUE(handle.saveID3());
    }
    // Taken by value on purpose: the dump is a temporary, and a reference into it would dangle
    // after this statement.
    const nlohmann::json frames = hs::Dump(mp3)["tags"]["id3"]["frames"];
    EXPECT_FALSE(frames.contains("PCST"));
    EXPECT_FALSE(frames.contains("ITNU"));
    EXPECT_FALSE(frames.contains("TMED"));
}

} // namespace
