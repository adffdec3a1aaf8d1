// The two roads of the quick save and their edge cases: which road a file
// takes, empty titles, pictures, error numbers and log lines, track totals.

#include <gtest/gtest.h>

#include <taglib/attachedpictureframe.h>
#include <taglib/fileref.h>
#include <taglib/id3v2framefactory.h>
#include <taglib/id3v2tag.h>
#include <taglib/mp4file.h>
#include <taglib/mp4tag.h>
#include <taglib/mpegfile.h>
#include <taglib/textidentificationframe.h>
#include <taglib/tfilestream.h>
#include <taglib/tpropertymap.h>

#include "../QuickPath/QuickTestSupport.h"
#include "BaseMetadata/TLMP4FileMetadata.h"
#include "BaseMetadata/TLMPEGFileMetadata.h"
#include "Platform/Media/ImageServices.h"
#include "QuickSaveSupport.h"

namespace {

namespace fs = std::filesystem;
using qs::Open;
using qs::ReadBack;

std::string Title(const fs::path &path) {
    auto record = ReadBack(path);
    return record && record->title() ? *record->title() : "<none>";
}

// The MPEG-4 item "covr" as TagLib reads it: one "format:size" per cover.
std::vector<std::string> Covers(const fs::path &path) {
    TagLib::MP4::File file(path.c_str());
    std::vector<std::string> out;
    if (!file.tag() || !file.tag()->contains("covr")) return out;
    for (const TagLib::MP4::CoverArt &cover : file.tag()->item("covr").toCoverArtList())
        out.push_back(std::to_string(int(cover.format())) + ":" + std::to_string(cover.data().size()));
    return out;
}

// TagLib's TRACKNUMBER property of the file ("3/12"), or "<none>".
std::string TrackProperty(const fs::path &path, const char *key = "TRACKNUMBER") {
    TagLib::FileRef ref(path.c_str());
    if (!ref.file()) return "<none>";
    const TagLib::PropertyMap properties = ref.file()->properties();
    // A key can be present with an empty value list, and front() on an empty list is not allowed,
    // so both conditions are tested first.
    if (!properties.contains(key) || properties[key].isEmpty()) return "<none>";
    return properties[key].front().to8Bit(true);
}

// GoogleTest builds a new fixture object for each test, so tests never share dir_ or the files
// copied into it.
class QuickSave : public ::testing::Test {
protected:
    fs::path copy(const std::string &fixture, const std::string &as = {}) const {
        return dir_.copy(vmtest::FixturePath(fixture), as);
    }
    vmtest::TempDir dir_;
};

// ---- roads -------------------------------------------------------------------

TEST_F(QuickSave, TheExtensionPicksTheRoad) {
    struct Case {
        const char *fixture;
        const char *as;
        bool mp4Audio;
    };
    // The choice follows the extension without regard to case: b.M4A and e.m4P take the MPEG-4
    // audio road. It does not follow the container, since .mp4 and .m4v files go the other way.
    const Case cases[] = {
        {"sample.m4a", "a.m4a", true},  {"sample.m4a", "b.M4A", true},
        {"sample.m4a", "c.m4b", true},  {"sample.m4a", "d.m4r", true},
        {"sample.m4a", "e.m4P", true},  {"sample-movielast.m4a", "f.m4a", true},
        {"sample.mp4", "g.mp4", false}, {"sample.mp4", "h.m4v", false},
        {"sample.mov", "i.mov", false}, {"sample.mp3", "j.mp3", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.as);
        const fs::path path = copy(c.fixture, c.as);
        // The && keeps MovieFirst away from files that are not on the MPEG-4 audio road. The
        // position is noted before the save, to be compared with the position after it.
        const bool movieFirst = c.mp4Audio && qs::MovieFirst(path);
        auto [handle, record] = Open(path);
        ASSERT_TRUE(record);
        EXPECT_EQ(handle->isMp4Audio(), c.mp4Audio);
        record->setTitle("Road test");
        record->setComment("New comment");
        ASSERT_TRUE(handle->saveID3());
        // The handle is given up before the file is read again, so the checks below see what is on
        // disk and not the edited record. The other tests follow the same order.
        handle.reset();

        auto saved = ReadBack(path);
        ASSERT_TRUE(saved);
        EXPECT_EQ(saved->title(), "Road test");
        // Both roads write the edited comment, and neither moves the movie
        // box to the other side of the media data.
        EXPECT_EQ(saved->comment(), "New comment");
        if (c.mp4Audio) {
            EXPECT_EQ(qs::MovieFirst(path), movieFirst);
        }
    }
}

TEST_F(QuickSave, AnEmptyTitleIsRemovedByTagLibAndKeptByTheMPEG4AudioRoad) {
    // titleKept is the result after an empty title was set and saved: true means the old title is
    // still in the file, false means the field is gone.
    struct Case {
        const char *fixture;
        bool titleKept;
    };
    for (const Case &c : {Case{"sample.mp3", false}, Case{"sample.mp4", false}, Case{"sample.flac", false},
                          Case{"sample.m4a", true}}) {
        SCOPED_TRACE(c.fixture);
        const fs::path path = copy(c.fixture);
        auto [handle, record] = Open(path);
        ASSERT_TRUE(record);
        record->setTitle(std::string());
        // The artist is changed in the same save. Finding it afterwards proves that the save ran,
        // so a title that stayed was kept on purpose and not because nothing was written.
        record->setArtist("Still here");
        ASSERT_TRUE(handle->saveID3());
        handle.reset();
        // Without a title in the file the quick read gives the file name.
        EXPECT_EQ(Title(path), c.titleKept ? "Vellumark Sample Ünïcødé 日本" : path.stem().string());
        // Title alone cannot tell a missing title from a title that equals the file name, since
        // the quick read fills the gap. This check looks for the field itself.
        EXPECT_EQ(qs::Mutagen(path).text.find("title=") != std::string::npos, c.titleKept);
        EXPECT_EQ(ReadBack(path)->artist(), "Still here");
    }
}

// ---- pictures ----------------------------------------------------------------

TEST_F(QuickSave, ThreeCoversAreReplacedByOne) {
    for (const char *fixture : {"sample.m4a", "sample.mp4"}) {
        SCOPED_TRACE(fixture);
        const fs::path path = copy(fixture);
        {
            // The block closes TagLib's file before the quick save opens the same path. The
            // fixture holds two covers, and the appended one makes three.
            TagLib::MP4::File file(path.c_str());
            ASSERT_TRUE(file.tag());
            TagLib::MP4::CoverArtList covers = file.tag()->item("covr").toCoverArtList();
            const auto jpeg = vmtest::ReadFileBytes(vmtest::FixturePath("cover.jpg"));
            covers.append(TagLib::MP4::CoverArt(
                TagLib::MP4::CoverArt::JPEG, TagLib::ByteVector(reinterpret_cast<const char *>(jpeg.data()),
                                                                static_cast<unsigned int>(jpeg.size()))));
            // setItem replaces the whole item, so the list must hold the old covers as well as the
            // new one.
            file.tag()->setItem("covr", covers);
            ASSERT_TRUE(file.save());
        }
        ASSERT_EQ(Covers(path).size(), 3u);
        auto [handle, record] = Open(path);
        ASSERT_TRUE(record);
        record->setArtworks(std::vector<std::string>{vmtest::FixturePath("cover.jpg").string()});
        // The list and the change flag are set separately. Tests in this file that mean to leave
        // the pictures alone do not touch the flag.
        record->setArtworkChange(true);
        ASSERT_TRUE(handle->saveID3());
        handle.reset();
        const auto covers = Covers(path);
        ASSERT_EQ(covers.size(), 1u);
        // Covers writes "format:size", and TagLib's number for JPEG is 13. Comparing three
        // characters takes in the colon and leaves the size open.
        EXPECT_EQ(covers[0].substr(0, 3), "13:"); // JPEG
        EXPECT_EQ(qs::Mutagen(path).pictures.size(), 1u);
        EXPECT_EQ(ReadBack(path)->artworks()->size(), 1u);
    }
}

TEST_F(QuickSave, AnEmptyPictureListPerRoad) {
    struct Case {
        const char *fixture;
        size_t picturesAfter;
    };
    struct List {
        const char *what;
        BaseMetadata::Paths paths;
    };
    // These are three ways to end up without a picture: a list with no entries, no list at all,
    // and a list whose only file is not an image. The outcome must depend on the format alone and
    // not on which of the three it was.
    const List lists[] = {
        {"empty list", std::vector<std::string>{}},
        {"null list", std::nullopt},
        {"only unreadable files", std::vector<std::string>{vmtest::FixturePath("not-an-image.bin").string()}},
    };
    // An MPEG file loses its pictures; MPEG-4 files keep theirs.
    for (const Case &c : {Case{"sample.mp3", 0}, Case{"sample.m4a", 2}, Case{"sample.mp4", 2}}) {
        for (const List &list : lists) {
            SCOPED_TRACE(std::string(c.fixture) + " " + list.what);
            // The fixture is copied anew for each pair of format and list, nine in all. Otherwise
            // the MPEG file would have lost its pictures in the first round and the later rounds
            // would prove nothing.
            const fs::path path = copy(c.fixture);
            auto [handle, record] = Open(path);
            ASSERT_TRUE(record);
            record->setArtworks(list.paths);
            record->setArtworkChange(true);
            // Having no usable picture does not count as a failure: the save answers true even
            // when the one file given could not be read as an image.
            EXPECT_TRUE(handle->saveID3());
            handle.reset();
            EXPECT_EQ(qs::Mutagen(path).pictures.size(), c.picturesAfter);
        }
    }
}

// The text fields are saved, then the save answers NO for the pictures; an
// MPEG file whose tags are APE and ID3v1 gains no ID3v2 tag for them.
TEST_F(QuickSave, FormatsWithoutAPictureWriterSaveTheTextAndAnswerNo) {
    for (const char *fixture : {"sample.flac", "sample.ogg", "sample.wav", "sample.wma", "sample-ape.mp3"}) {
        SCOPED_TRACE(fixture);
        const fs::path path = copy(fixture);
        auto [handle, record] = Open(path);
        ASSERT_TRUE(record);
        record->setTitle("Text is saved");
        record->setArtworks(std::vector<std::string>{vmtest::FixturePath("cover.jpg").string()});
        record->setArtworkChange(true);
        // The error number outlives the call that set it, as ALaterSuccessLeavesTheErrorNumber
        // shows. It is cleared here so that the value checked below can only come from this save.
        TLPublicFun::setErrno(0);
        // The capture starts after the file was opened, so the exact comparison below covers the
        // log lines of the save alone.
        qs::LogCapture log;
        EXPECT_FALSE(handle->saveID3());
        EXPECT_EQ(TLPublicFun::getErrno(), TLErrnoArtworkSaveFailed);
        EXPECT_EQ(log.lines(), std::vector<std::string>{"Save artworks failed"});
        handle.reset();
        EXPECT_EQ(Title(path), "Text is saved");
        if (std::string(fixture) == "sample-ape.mp3") {
            const auto bytes = vmtest::ReadFileBytes(path);
            // An ID3v2 tag at the start of a file begins with the letters ID3. The size is tested
            // first so that a very short file is not read past its end.
            EXPECT_FALSE(bytes.size() > 3 && bytes[0] == 'I' && bytes[1] == 'D' && bytes[2] == '3');
        }
    }
}

TEST_F(QuickSave, PicturesOfAnMPEGFileKeepTheirOrderAndTypes) {
    const fs::path path = copy("sample.mp3");
    auto [handle, record] = Open(path);
    ASSERT_TRUE(record);
    const fs::path png = dir_.copy(vmtest::FixturePath("cover.png"), "p.PNG");
    const fs::path jpg = dir_.copy(vmtest::FixturePath("cover.jpg"), "q.jpg");
    // This file has the name of a JPEG but not the content, while p.PNG has a real picture under
    // an upper-case extension. The content must decide: the text file is dropped and the other two
    // stay in the order given.
    const fs::path text = dir_.copy(vmtest::FixturePath("not-an-image.bin"), "r.jpg");
    record->setArtworks(std::vector<std::string>{png.string(), text.string(), jpg.string()});
    record->setArtworkChange(true);
    ASSERT_TRUE(handle->saveID3());
    handle.reset();

    TagLib::MPEG::File file(path.c_str());
    ASSERT_TRUE(file.ID3v2Tag());
    const TagLib::ID3v2::FrameList frames = file.ID3v2Tag()->frameList("APIC");
    ASSERT_EQ(frames.size(), 2u);
    struct Expect {
        const char *mime;
        vm::image::Format format;
        int width;
    };
    const Expect expected[] = {{"image/png", vm::image::Format::PNG, 32},
                               {"image/jpeg", vm::image::Format::JPEG, 64}};
    for (size_t i = 0; i < 2; ++i) {
        // frameList returns plain Frame pointers. The cast gives null when TagLib did not parse
        // the frame as a picture, and the check below stops the test before such a pointer is
        // used.
        auto *picture = dynamic_cast<TagLib::ID3v2::AttachedPictureFrame *>(frames[static_cast<unsigned>(i)]);
        ASSERT_TRUE(picture);
        EXPECT_EQ(picture->mimeType(), expected[i].mime);
        EXPECT_EQ(picture->type(), TagLib::ID3v2::AttachedPictureFrame::Other);
        EXPECT_TRUE(picture->description().isEmpty());
        const TagLib::ByteVector data = picture->picture();
        auto info = vm::image::ProbeImage(reinterpret_cast<const uint8_t *>(data.data()), data.size());
        ASSERT_TRUE(info);
        EXPECT_EQ(info->format, expected[i].format);
        // The widths differ, 32 for the PNG and 64 for the JPEG, so this also proves that each
        // frame holds the picture that belongs at its place and not just the right MIME type.
        EXPECT_EQ(info->width, expected[i].width);
    }
}

// ---- failures and error numbers ----------------------------------------------

TEST_F(QuickSave, AMissingMPEG4AudioFileIsReportedWithItsPath) {
    const fs::path path = copy("sample.m4a", "gone.m4a");
    auto [handle, record] = Open(path);
    ASSERT_TRUE(record);
    // The file goes away only after the record was read. That way the save has a record to write
    // and fails at opening the file; a file missing from the start gives TLErrnoNoMetadata
    // instead, as the next test shows.
    fs::remove(path);
    TLPublicFun::setErrno(0);
    qs::LogCapture log;
    EXPECT_FALSE(handle->saveID3());
    EXPECT_EQ(TLPublicFun::getErrno(), TLErrnoMP4ModifyFailed);
    EXPECT_EQ(log.lines(), std::vector<std::string>{"Could not open '" + path.string() + "'... aborting"});
    // A failed save must not leave a new file behind at the old path.
    EXPECT_FALSE(fs::exists(path));
}

TEST_F(QuickSave, ErrorNumbersOfMissingPieces) {
    struct Case {
        const char *fixture;
        bool dropRecord; // else the file is missing before the handle is made
        int errorNumber;
    };
    // Without a record both roads answer TLErrnoNoMetadata. With a missing file the answers part:
    // the mp3 and flac cases get as far as the tag and report TLErrnoNoTag, while the m4a case
    // stops at the record.
    const Case cases[] = {
        {"sample.mp3", true, TLErrnoNoMetadata},
        {"sample.m4a", true, TLErrnoNoMetadata},
        {"sample.mp4", true, TLErrnoNoMetadata},
        {"sample.mp3", false, TLErrnoNoTag},
        {"sample.flac", false, TLErrnoNoTag},
        {"sample.m4a", false, TLErrnoNoMetadata}, // no record: the file is not opened
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.fixture) + (c.dropRecord ? " without record" : " missing"));
        // Nothing is created at this path, so it stands for the missing file unless the next line
        // puts a copy in its place. A handle is still expected for a missing file; the failure
        // shows only in the save.
        fs::path path = dir_.path() / ("missing-" + std::string(c.fixture));
        if (c.dropRecord) path = copy(c.fixture);
        auto handle = EasyTagHandle::create(path.string());
        ASSERT_TRUE(handle);
        if (c.dropRecord) handle->setAudioMetadata(nullptr);
        // The empty list for a missing file is just a filler, as the bytes are compared only when
        // there was a file.
        const auto before = fs::exists(path) ? vmtest::ReadFileBytes(path) : std::vector<unsigned char>{};
        TLPublicFun::setErrno(0);
        qs::LogCapture log;
        EXPECT_FALSE(handle->saveID3());
        EXPECT_EQ(TLPublicFun::getErrno(), c.errorNumber);
        EXPECT_TRUE(log.lines().empty());
        if (c.dropRecord) {
            EXPECT_EQ(vmtest::ReadFileBytes(path), before);
        }
    }
}

TEST_F(QuickSave, ALaterSuccessLeavesTheErrorNumber) {
    const fs::path gone = copy("sample.m4a", "gone.m4a");
    // The result is kept as one object because the handle must live on past the removal of its
    // file, and the loop below uses the names handle and record for its own files.
    auto missing = Open(gone);
    ASSERT_TRUE(missing.record);
    fs::remove(gone);
    {
        qs::LogCapture quiet;
        EXPECT_FALSE(missing.handle->saveID3());
    }
    // The loop below proves something only if an error number is set already, so the test ends
    // here if it is not.
    ASSERT_EQ(TLPublicFun::getErrno(), TLErrnoMP4ModifyFailed);
    for (const char *fixture : {"sample.mp3", "sample.m4a"}) {
        auto [handle, record] = Open(copy(fixture));
        ASSERT_TRUE(record);
        EXPECT_TRUE(handle->saveID3());
        // A successful save leaves the old number in place. A caller must therefore look at the
        // returned value first and read the number only after a failure, or set it to 0 before the
        // call.
        EXPECT_EQ(TLPublicFun::getErrno(), TLErrnoMP4ModifyFailed);
    }
}

// ---- track numbers and totals --------------------------------------------------

TEST_F(QuickSave, TrackTotalsTheFileHoldsAreKept) {
    struct Case {
        const char *fixture;
        int trackCount; // set by the host; -1: as the quick read gave it
        const char *trackNumber;
        const char *trackTotal; // TagLib's TRACKTOTAL property, where separate
    };
    // Where the total is stored depends on the format. ID3v2 and MPEG-4 give it within the number,
    // as "5/12"; FLAC has "5" and a separate "12"; the APE-tagged files show both. ID3v1 has no
    // place for a total, so only "5" is left.
    const Case cases[] = {
        {"sample.mp3", -1, "5/12", "<none>"},
        {"sample-id3v23.mp3", -1, "5/12", "<none>"},
        // No ID3v2 tag is added: the APE tag, with its own TRACKTOTAL, is read.
        {"sample-ape.mp3", -1, "5/12", "12"},
        {"sample.m4a", -1, "5/12", "<none>"}, // the quick read gives trackCount 0 here
        {"sample.m4a", 20, "5/20", "<none>"},
        {"sample.mp4", -1, "5/12", "<none>"},
        {"sample.flac", -1, "5", "12"},
        {"sample.wv", -1, "5/12", "12"},
        {"sample.id3v1-only.mp3", -1, "5", "<none>"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.fixture) + " " + std::to_string(c.trackCount));
        // The label in the table is not a file name; it stands for sample-id3v1.mp3.
        const std::string fixture =
            std::string(c.fixture) == "sample.id3v1-only.mp3" ? "sample-id3v1.mp3" : c.fixture;
        const fs::path path = copy(fixture);
        auto [handle, record] = Open(path);
        ASSERT_TRUE(record);
        record->setTrackNumber(5);
        // With -1 the count stays as the quick read gave it, so the 12 in the result has to come
        // from the file. With 20 the host's value wins and "5/20" is written.
        if (c.trackCount >= 0) record->setTrackCount(c.trackCount);
        ASSERT_TRUE(handle->saveID3());
        handle.reset();
        EXPECT_EQ(TrackProperty(path), c.trackNumber);
        EXPECT_EQ(TrackProperty(path, "TRACKTOTAL"), c.trackTotal);
        EXPECT_EQ(ReadBack(path)->trackNumber(), 5);
    }
}

TEST_F(QuickSave, AFullReleaseDateOfTheSameYearIsKept) {
    struct Case {
        int year;
        const char *date;
    };
    // The stored date is 2021-03-04. Year 2021 agrees with it, so month and day stay; 1999 does
    // not, so the whole date becomes "1999"; 0 counts as no year given and changes nothing.
    for (const Case &c : {Case{2021, "2021-03-04"}, Case{1999, "1999"}, Case{0, "2021-03-04"}}) {
        SCOPED_TRACE(c.year);
        const fs::path path = copy("sample.m4a");
        {
            TagLib::MP4::File file(path.c_str());
            // The first byte of the item's name is 0xA9, written in octal. An octal escape ends
            // after three digits, whereas a hexadecimal one would run on into the "da" of "day".
            file.tag()->setItem("\251day", TagLib::StringList("2021-03-04"));
            ASSERT_TRUE(file.save());
        }
        auto [handle, record] = Open(path);
        ASSERT_TRUE(record);
        // The quick read must take the year out of the full date, or the first case would not be
        // comparing equal years.
        ASSERT_EQ(record->year(), 2021);
        record->setYear(c.year);
        ASSERT_TRUE(handle->saveID3());
        handle.reset();
        TagLib::MP4::File file(path.c_str());
        EXPECT_EQ(file.tag()->item("\251day").toStringList().toString().to8Bit(true), c.date);
    }
}

TEST_F(QuickSave, TrackTotalOfAnMPEGFile) {
    // A file with a "TXXX" "TRACKTOTAL" frame already: it is updated, not repeated.
    const std::string withFrame = vmtest::MakeMP3(
        dir_, "txxx.mp3", vmtest::Id3v2Builder().text("TRCK", "1").userText("TRACKTOTAL", "9").bytes());
    for (const fs::path &path : {copy("sample.mp3"), copy("sample-id3v1.mp3"), fs::path(withFrame)}) {
        SCOPED_TRACE(path.filename().string());
        auto handle = EasyTagHandle::create(path.string());
        ASSERT_TRUE(handle);
        // The total comes first and the track number second, so (12, 3) is written as "3/12".
        EXPECT_TRUE(handle->saveTrackTotal(12, 3));
        handle.reset();

        TagLib::MPEG::File file(path.c_str());
        ASSERT_TRUE(file.ID3v2Tag());
        TagLib::ID3v2::Tag *tag = file.ID3v2Tag();
        ASSERT_EQ(tag->frameList("TRCK").size(), 1u);
        EXPECT_EQ(tag->frameList("TRCK").front()->toString(), "3/12");
        int totals = 0;
        for (TagLib::ID3v2::Frame *frame : tag->frameList("TXXX")) {
            auto *user = dynamic_cast<TagLib::ID3v2::UserTextIdentificationFrame *>(frame);
            // A tag may hold several TXXX frames that differ in their description, so only those
            // described as TRACKTOTAL are counted.
            if (!user || user->description() != "TRACKTOTAL") continue;
            ++totals;
            // In TagLib the field list of a user text frame starts with the description, so the
            // value is the last entry and not the first.
            EXPECT_EQ(user->fieldList().back(), "12");
        }
        EXPECT_EQ(totals, 1);
        auto record = ReadBack(path);
        EXPECT_EQ(record->trackNumber(), 3);
        EXPECT_EQ(record->trackCount(), 12);
    }
}

TEST_F(QuickSave, TrackTotalAnswersNoForOtherFormats) {
    for (const char *fixture : {"sample.m4a", "sample.mp4", "sample.flac"}) {
        SCOPED_TRACE(fixture);
        const fs::path path = copy(fixture);
        const auto before = vmtest::ReadFileBytes(path);
        auto handle = EasyTagHandle::create(path.string());
        // Refusing must also mean not writing, so the bytes are compared once the handle is gone.
        EXPECT_FALSE(handle->saveTrackTotal(12, 3));
        handle.reset();
        EXPECT_EQ(vmtest::ReadFileBytes(path), before);
    }
    // A supported extension is not enough: with no file behind the path the answer is false too.
    EXPECT_FALSE(EasyTagHandle(std::string("/nonexistent/x.mp3")).saveTrackTotal(1, 1));
}

TEST(QuickSaveFrames, PictureWritersAnswerWhatTheSaveAnswered) {
    vmtest::TempDir dir;
    const std::vector<std::string> pictures = {vmtest::FixturePath("cover.jpg").string()};
    for (bool readOnly : {true, false}) {
        SCOPED_TRACE(readOnly ? "read-only" : "writable");
        const fs::path mp3 = dir.copy(vmtest::FixturePath("sample.mp3"), readOnly ? "ro.mp3" : "rw.mp3");
        const fs::path mp4 = dir.copy(vmtest::FixturePath("sample.mp4"), readOnly ? "ro.mp4" : "rw.mp4");
        const auto mp3Before = vmtest::ReadFileBytes(mp3);
        const auto mp4Before = vmtest::ReadFileBytes(mp4);
        {
            // The read-only state belongs to the stream and not to the file on disk, so it works
            // whatever rights the test runs with. The stream is declared before the TagLib file,
            // which uses it without owning it, and is therefore destroyed after it.
            TagLib::FileStream stream(mp3.c_str(), readOnly);
            TagLib::MPEG::File file(&stream, TagLib::ID3v2::FrameFactory::instance());
            // The picture writers must pass on TagLib's own answer from the save: false for the
            // read-only stream, true for the writable one.
            EXPECT_EQ(TLMPEGFileMetadata::saveMPEGFile(&file, pictures), !readOnly);
        }
        {
            TagLib::FileStream stream(mp4.c_str(), readOnly);
            TagLib::MP4::File file(&stream);
            EXPECT_EQ(TLMP4FileMetadata::saveMP4File(&file, pictures), !readOnly);
        }
        if (readOnly) {
            EXPECT_EQ(vmtest::ReadFileBytes(mp3), mp3Before);
            EXPECT_EQ(vmtest::ReadFileBytes(mp4), mp4Before);
        } else {
            // The fixtures hold two pictures each, so a count of one shows that the old ones were
            // replaced.
            EXPECT_EQ(qs::Mutagen(mp3).pictures.size(), 1u);
            EXPECT_EQ(qs::Mutagen(mp4).pictures.size(), 1u);
        }
    }
    EXPECT_FALSE(TLMP4FileMetadata::saveMP4File(nullptr, pictures));
}

TEST(QuickSaveFrames, TextFramesOfAnMPEGFile) {
    vmtest::TempDir dir;
    const std::string path =
        vmtest::MakeMP3(dir, "frames.mp3", vmtest::Id3v2Builder().text("TIT2", "Old").bytes());
    TagLib::MPEG::File file(path.c_str());
    // A new frame, the first of several replaced, an empty text removing the frame.
    EXPECT_TRUE(
        TLMPEGFileMetadata::setTextFrame(&file, "TPE1", TagLib::String("Ärtist", TagLib::String::UTF8)));
    EXPECT_TRUE(TLMPEGFileMetadata::setTextFrame(&file, "TIT2", "New"));
    EXPECT_TRUE(TLMPEGFileMetadata::saveTrackStringWithMPEGFile(&file, "7/9"));
    EXPECT_TRUE(TLMPEGFileMetadata::setTextFrame(&file, "TALB", "x"));
    // The frame is set just before, so the empty text has something to remove and the check below
    // is not met by a frame that was never there.
    EXPECT_TRUE(TLMPEGFileMetadata::setTextFrame(&file, "TALB", TagLib::String()));
    TagLib::ID3v2::Tag *tag = file.ID3v2Tag(false);
    ASSERT_TRUE(tag);
    EXPECT_EQ(tag->frameList("TPE1").front()->toString().to8Bit(true), "Ärtist");
    auto *artist = dynamic_cast<TagLib::ID3v2::TextIdentificationFrame *>(tag->frameList("TPE1").front());
    ASSERT_TRUE(artist);
    // The frame must be stored in an encoding that can hold text outside Latin-1, so the encoding
    // is checked along with the text.
    EXPECT_EQ(artist->textEncoding(), TagLib::String::UTF8);
    EXPECT_EQ(tag->frameList("TIT2").size(), 1u);
    EXPECT_EQ(tag->frameList("TIT2").front()->toString(), "New");
    EXPECT_EQ(tag->frameList("TRCK").front()->toString(), "7/9");
    EXPECT_TRUE(tag->frameList("TALB").isEmpty());
    // Nothing is saved by these calls.
    TagLib::MPEG::File unchanged(path.c_str());
    // A second TagLib file reads the path while the first still holds its edits in memory. It must
    // see "Old", because writing to disk is left to the caller of setTextFrame.
    EXPECT_EQ(unchanged.ID3v2Tag()->title(), "Old");

    // The helpers answer false for a null file, so a caller can pass on the result of a failed
    // cast or open without testing it first.
    EXPECT_FALSE(TLMPEGFileMetadata::setTextFrame(nullptr, "TIT2", "x"));
    EXPECT_FALSE(TLMPEGFileMetadata::saveTrackTotalWithMPEGFile(nullptr, 3));
    EXPECT_FALSE(TLMPEGFileMetadata::saveMPEGFile(nullptr, {}));
}

} // namespace
