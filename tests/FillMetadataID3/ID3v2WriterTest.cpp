// Writing metadata into ID3v2 tags.

#include <gtest/gtest.h>

#include <functional>
#include <map>

#include <taglib/attachedpictureframe.h>
#include <taglib/commentsframe.h>
#include <taglib/id3v2framefactory.h>
#include <taglib/id3v2tag.h>
#include <taglib/popularimeterframe.h>
#include <taglib/relativevolumeframe.h>
#include <taglib/textidentificationframe.h>
#include <taglib/unsynchronizedlyricsframe.h>

#include "ID3TestSupport.h"
#include "RireVoradove/FillMetadata/SetID3v2TagFromMetadata.h"
#include "TestSupport.h"

using namespace id3test;
using TagLib::ID3v2::RelativeVolumeFrame;

namespace {

// Checks SetID3v2TagFromMetadata on tags built in memory, without a file on disk. The helpers put
// old frames into a TagLib tag and read frames back as UTF-8 text. The tests set saved and pending
// values in a TestMetadata, run the writer on the tag and compare the frames with what was there
// before. A refused value does not make the call fail: it returns true and lists the key through
// options.unstored. Frames are made with new because addFrame hands them to the tag, which deletes
// them.
void AddText(TagLib::ID3v2::Tag &tag, const char *id, const char *text) {
    auto frame = new TagLib::ID3v2::TextIdentificationFrame(id, TagLib::String::Latin1);
    frame->setText(text);
    tag.addFrame(frame);
}

// TagLib keeps the description as the first field of a TXXX frame and the value after it, so the
// new frame has two fields. UserTexts relies on that order. Latin-1 is enough for the ASCII
// descriptions and values used here.
void AddUserText(TagLib::ID3v2::Tag &tag, const char *description, const char *value) {
    tag.addFrame(new TagLib::ID3v2::UserTextIdentificationFrame(description, TagLib::StringList(value),
                                                                TagLib::String::Latin1));
}

// The length comes from the terminating zero of the string, so the bytes must not contain one.
// They are plain words and no real image, whatever the MIME type says, which lets tests recognise
// an old frame by its content. Picture type and description keep TagLib's defaults, "other" and
// empty.
void AddPictureFrame(TagLib::ID3v2::Tag &tag, const char *bytes) {
    auto frame = new TagLib::ID3v2::AttachedPictureFrame();
    frame->setPicture(TagLib::ByteVector(bytes));
    frame->setMimeType("image/png");
    tag.addFrame(frame);
}

std::string Utf8(const TagLib::String &s) {
    // The argument true asks for UTF-8. Without it TagLib narrows each character to one byte, and
    // expected texts with ✓ or ♪ could not match.
    return s.to8Bit(true);
}

// The texts of the frames of an identifier, in tag order.
std::vector<std::string> FrameTexts(const TagLib::ID3v2::Tag &tag, const char *id) {
    std::vector<std::string> texts;
    // Every frame is read through the virtual toString, so this works for any frame class. A text
    // frame with several fields comes back as one string joined by spaces, so a test that cares
    // about the number of fields has to look at fieldList itself.
    for (auto *frame : Frames(tag, id))
        texts.push_back(Utf8(frame->toString()));
    return texts;
}

// The description is compared exactly, case included, so "REPLAYGAIN_TRACK_GAIN" and
// "replaygain_track_gain" are separate lookups. The ReplayGain tests need this to see which
// spelling a frame kept. The result is empty when no frame matches.
std::vector<std::string> UserTexts(const TagLib::ID3v2::Tag &tag, const std::string &description) {
    std::vector<std::string> texts;
    for (auto *frame : Frames(tag, "TXXX")) {
        auto *userText = dynamic_cast<TagLib::ID3v2::UserTextIdentificationFrame *>(frame);
        if (userText && Utf8(userText->description()) == description)
            texts.push_back(Utf8(userText->fieldList().back()));
    }
    return texts;
}

// Gives the first match in tag order, or null when there is none, so callers assert on it before
// use. The tag still owns the frame, and the pointer is good only as long as the tag keeps it.
const TagLib::ID3v2::UserTextIdentificationFrame *FindUserText(const TagLib::ID3v2::Tag &tag,
                                                               const std::string &description) {
    for (auto *frame : Frames(tag, "TXXX")) {
        auto *userText = dynamic_cast<TagLib::ID3v2::UserTextIdentificationFrame *>(frame);
        if (userText && Utf8(userText->description()) == description) return userText;
    }
    return nullptr;
}

TagLib::String::Type EncodingOf(const TagLib::ID3v2::Frame *frame) {
    // User text frames derive from TextIdentificationFrame, so this branch takes them too. Lyrics
    // and comments frames have their own classes and their own textEncoding, hence the two further
    // casts.
    if (auto *text = dynamic_cast<const TagLib::ID3v2::TextIdentificationFrame *>(frame))
        return text->textEncoding();
    if (auto *lyrics = dynamic_cast<const TagLib::ID3v2::UnsynchronizedLyricsFrame *>(frame))
        return lyrics->textEncoding();
    if (auto *comment = dynamic_cast<const TagLib::ID3v2::CommentsFrame *>(frame))
        return comment->textEncoding();
    // ASSERT macros need a function that returns void, so the failure is recorded without stopping
    // and a placeholder encoding is returned. The test fails even if the caller expected Latin-1.
    // A frame identifier is four bytes without a terminating zero, which is why the length is
    // given.
    ADD_FAILURE() << "frame without text encoding: " << std::string(frame->frameID().data(), 4);
    return TagLib::String::Latin1;
}

// Every identifier the writer owns (the generic fields' included).
const char *const kOwnedFrames[] = {"TALB", "TPE1", "TCOM", "TCON", "TDRC", "TDRL", "COMM",
                                    "TPE2", "TIT2", "TBPM", "POPM", "TRCK", "TCMP", "TPOS",
                                    "USLT", "TSRC", "TSOT", "TSOA", "TSOP", "TSO2", "TSOC",
                                    "TIT1", "TDES", "WFED", "TGID", "PCST", "ITNU", "RVA2"};

// Gives the identifiers in kOwnedFrames at least one old frame, plus ReplayGain user texts and two
// pictures. The generic setters must run before the loop: they create the title, album, artist,
// genre, comment and year frames, and the loop then skips identifiers that already have one.
void FillTagWithOwnedFrames(TagLib::ID3v2::Tag &tag) {
    tag.setTitle("old");
    tag.setAlbum("old");
    tag.setArtist("old");
    tag.setGenre("old");
    tag.setComment("old");
    tag.setYear(1970);
    for (const char *id : kOwnedFrames) {
        // POPM, USLT and RVA2 are not text frames, so each is built with its own class. A plain
        // text frame under these identifiers would fail the casts to the specific classes.
        if (std::string(id) == "POPM") {
            auto frame = new TagLib::ID3v2::PopularimeterFrame();
            frame->setRating(5);
            tag.addFrame(frame);
        } else if (std::string(id) == "USLT") {
            auto frame = new TagLib::ID3v2::UnsynchronizedLyricsFrame();
            frame->setText("old");
            tag.addFrame(frame);
        } else if (std::string(id) == "RVA2") {
            auto frame = new RelativeVolumeFrame();
            frame->setIdentification("track");
            frame->setVolumeAdjustment(-1.0f);
            tag.addFrame(frame);
        } else if (Frames(tag, id).isEmpty()) {
            // Two frames with different texts let a test see whether the writer changed the first
            // one and left the second. Both texts are known, so a frame that was not updated still
            // reads "1".
            AddText(tag, id, "1");
            AddText(tag, id, "2");
        }
    }
    // The four lower-case names get the same text, peaks included. Only its staying the same
    // matters to the tests, not its meaning.
    for (const char *description :
         {"replaygain_track_gain", "replaygain_track_peak", "replaygain_album_gain", "replaygain_album_peak"})
        AddUserText(tag, description, "-1.00 dB");
    AddPictureFrame(tag, "old picture 1");
    AddPictureFrame(tag, "old picture 2");
}

} // namespace

TEST(ID3v2Writer, NullTag) {
    TestMetadata metadata;
    metadata.SetTitle(Str("x"));
    // A null tag gives false even though there is a title to write. This is a real failure, unlike
    // a refused value, for which the call still returns true.
    EXPECT_FALSE(SetID3v2TagFromMetadata(metadata, nullptr, true));
}

TEST(ID3v2Writer, SetsTheDefaultTextEncodingToUTF8) {
    // The frame factory is one object for the whole process, so an earlier test may already have
    // left UTF-8 there. Setting Latin-1 first makes sure that the value checked below comes from
    // this call. The metadata is empty, so the default is set even when there is nothing to write.
    TagLib::ID3v2::FrameFactory::instance()->setDefaultTextEncoding(TagLib::String::Latin1);
    TestMetadata metadata;
    TagLib::ID3v2::Tag tag;
    ASSERT_TRUE(SetID3v2TagFromMetadata(metadata, &tag, true));
    EXPECT_EQ(TagLib::ID3v2::FrameFactory::instance()->defaultTextEncoding(), TagLib::String::UTF8);
}

// Runs 18 identifiers with two texts each. Every pass starts with an empty tag, writes the value,
// checks the single new frame, then removes the value and writes again to the same tag.
TEST(ID3v2Writer, TextFramesWithTheirEncodings) {
    using Setter = std::function<void(TestMetadata &, CFStringRef)>;
    struct Case {
        const char *id;
        Setter set;
    };
    const Case cases[] = {
        {"TALB", [](TestMetadata &m, CFStringRef v) { m.SetAlbumTitle(v); }},
        {"TPE1", [](TestMetadata &m, CFStringRef v) { m.SetArtist(v); }},
        {"TCOM", [](TestMetadata &m, CFStringRef v) { m.SetComposer(v); }},
        {"TCON", [](TestMetadata &m, CFStringRef v) { m.SetGenre(v); }},
        {"COMM", [](TestMetadata &m, CFStringRef v) { m.SetComment(v); }},
        {"TPE2", [](TestMetadata &m, CFStringRef v) { m.SetAlbumArtist(v); }},
        {"TIT2", [](TestMetadata &m, CFStringRef v) { m.SetTitle(v); }},
        {"USLT", [](TestMetadata &m, CFStringRef v) { m.SetLyrics(v); }},
        {"TSRC", [](TestMetadata &m, CFStringRef v) { m.SetISRC(v); }},
        {"TSOT", [](TestMetadata &m, CFStringRef v) { m.SetTitleSortOrder(v); }},
        {"TSOA", [](TestMetadata &m, CFStringRef v) { m.SetAlbumTitleSortOrder(v); }},
        {"TSOP", [](TestMetadata &m, CFStringRef v) { m.SetArtistSortOrder(v); }},
        {"TSO2", [](TestMetadata &m, CFStringRef v) { m.SetAlbumArtistSortOrder(v); }},
        {"TSOC", [](TestMetadata &m, CFStringRef v) { m.SetComposerSortOrder(v); }},
        {"TIT1", [](TestMetadata &m, CFStringRef v) { m.SetGrouping(v); }},
        {"TDES", [](TestMetadata &m, CFStringRef v) { m.SetDescription(v); }},
        {"WFED", [](TestMetadata &m, CFStringRef v) { m.SetPodcastURL(v); }},
        {"TGID", [](TestMetadata &m, CFStringRef v) { m.SetPodcastIdentifier(v); }},
    };
    // A new frame is Latin-1 when the text allows it, else UTF-8.
    const std::pair<const char *, TagLib::String::Type> texts[] = {{"Wert ", TagLib::String::Latin1},
                                                                   {"Wert ✓ ", TagLib::String::UTF8}};
    for (const Case &c : cases) {
        for (auto [prefix, encoding] : texts) {
            SCOPED_TRACE(std::string(c.id) + " " + prefix);
            // The identifier is part of the value, as in "Wert TALB", so each setter writes a
            // different text and a value that landed in the wrong frame would not match.
            const std::string value = prefix + std::string(c.id);
            TestMetadata metadata;
            c.set(metadata, Str(value));
            TagLib::ID3v2::Tag tag;
            ASSERT_TRUE(SetID3v2TagFromMetadata(metadata, &tag, true));
            auto frames = Frames(tag, c.id);
            ASSERT_EQ(frames.size(), 1u);
            // The podcast feed link keeps the UTF-8 marker iTunes writes.
            EXPECT_EQ(EncodingOf(frames.front()),
                      std::string(c.id) == "WFED" ? TagLib::String::UTF8 : encoding);
            // COMM and USLT are not text identification frames and skip this check. For the others
            // the field count matters because toString joins fields with spaces: "Wert" and "TALB"
            // as two fields would read the same as "Wert TALB" in one.
            if (auto *text = dynamic_cast<TagLib::ID3v2::TextIdentificationFrame *>(frames.front())) {
                EXPECT_EQ(text->fieldList().size(), 1u);
            }
            EXPECT_EQ(Utf8(frames.front()->toString()), value);

            // A saved value removed in the metadata removes the frames of its identifier.
            metadata.MergeChangedMetadataIntoMetadata();
            c.set(metadata, nullptr);
            ASSERT_TRUE(SetID3v2TagFromMetadata(metadata, &tag, true));
            EXPECT_TRUE(Frames(tag, c.id).isEmpty());
        }
    }
}

// The saved values are put straight into the dictionary, and a pending null then marks them as
// removed. Both TCOM frames have to go, because if only "one" went, "two" would become the
// composer on the next read.
TEST(ID3v2Writer, RemovedSavedValueLeavesNoFrame) {
    TestMetadata metadata;
    CFDictionarySetValue(metadata.Saved(), kMetadataComposerKey, Str("Saved composer").get());
    CFDictionarySetValue(metadata.Saved(), kMetadataTrackNumberKey, Int(4).get());
    metadata.SetComposer(nullptr);
    metadata.SetTrackNumber(nullptr);
    TagLib::ID3v2::Tag tag;
    AddText(tag, "TCOM", "one");
    AddText(tag, "TCOM", "two");
    AddText(tag, "TRCK", "4");
    ASSERT_TRUE(SetID3v2TagFromMetadata(metadata, &tag, true));
    EXPECT_TRUE(Frames(tag, "TCOM").isEmpty());
    EXPECT_TRUE(Frames(tag, "TRCK").isEmpty());
}

TEST(ID3v2Writer, NumberAndTotal) {
    // The tag holds "02/10" (saved as 2 and 10): a part whose key did not
    // change keeps its text; later frames of the identifier stay.
    struct Case {
        const char *name;
        // These flags tell "not touched" from "removed". With setNumber true and an empty number
        // the test sets null, which is a removal; with setNumber false the key has no pending
        // value at all.
        bool setNumber, setTotal;
        std::optional<int> number, total;
        std::vector<std::string> text;
    };
    // The old text "02/10" is split at the slash and only the changed part is replaced. A new
    // number 3 gives "3/10", and a new total 12 gives "02/12" with the leading zero kept. Without
    // its number the text is "/10", while without its total the slash goes as well and "02" is
    // left. Zero is a value and not a removal, so two zeros give "0/0".
    const Case cases[] = {
        {"both", true, true, 3, 12, {"3/12", "8/8"}},
        {"number", true, false, 3, std::nullopt, {"3/10", "8/8"}},
        {"total", false, true, std::nullopt, 12, {"02/12", "8/8"}},
        {"number removed", true, false, std::nullopt, std::nullopt, {"/10", "8/8"}},
        {"total removed", false, true, std::nullopt, std::nullopt, {"02", "8/8"}},
        {"both removed", true, true, std::nullopt, std::nullopt, {}},
        {"zeros", true, true, 0, 0, {"0/0", "8/8"}},
        {"no change", false, false, std::nullopt, std::nullopt, {"02/10", "8/8"}},
    };
    for (bool disc : {false, true}) {
        const char *id = disc ? "TPOS" : "TRCK";
        CFStringRef numberKey = disc ? kMetadataDiscNumberKey : kMetadataTrackNumberKey;
        CFStringRef totalKey = disc ? kMetadataDiscTotalKey : kMetadataTrackTotalKey;
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(id) + " " + c.name);
            TestMetadata metadata;
            // The saved numbers match the first frame's "02/10", so the only differences the
            // writer sees are the ones a case sets.
            CFDictionarySetValue(metadata.Saved(), numberKey, Int(2).get());
            CFDictionarySetValue(metadata.Saved(), totalKey, Int(10).get());
            // The CFRef stays in scope until after SetValue has taken the raw pointer. An empty
            // one yields null, which stands for removal.
            CFRef<CFNumberRef> number = c.number ? Int(*c.number) : CFRef<CFNumberRef>();
            CFRef<CFNumberRef> total = c.total ? Int(*c.total) : CFRef<CFNumberRef>();
            if (c.setNumber) metadata.SetValue(numberKey, number.get());
            if (c.setTotal) metadata.SetValue(totalKey, total.get());
            TagLib::ID3v2::Tag tag;
            AddText(tag, id, "02/10");
            // The second frame shows that only the first frame of the identifier is rewritten. It
            // must still read "8/8" unless both parts are removed.
            AddText(tag, id, "8/8");
            ASSERT_TRUE(SetID3v2TagFromMetadata(metadata, &tag, true));
            // Both removed: every frame goes, as the reader would take the next.
            if (c.text.empty()) {
                EXPECT_TRUE(Frames(tag, id).isEmpty());
                continue;
            }
            EXPECT_EQ(FrameTexts(tag, id), c.text);
            for (auto *frame : Frames(tag, id))
                EXPECT_EQ(EncodingOf(frame), TagLib::String::Latin1);
        }
    }
}

TEST(ID3v2Writer, NumberTexts) {
    struct Case {
        const char *id;
        std::function<void(TestMetadata &)> set;
        const char *text;
    };
    // Whole numbers are written without a decimal point, so 120 gives "120" and 120.5 gives
    // "120.5". False and 0 are written as "0", because an explicit no is a value and must not
    // remove the frame.
    const Case cases[] = {
        {"TBPM", [](TestMetadata &m) { m.SetBPM(Int(120)); }, "120"},
        {"TBPM", [](TestMetadata &m) { m.SetBPM(Double(120.5)); }, "120.5"},
        {"PCST", [](TestMetadata &m) { m.SetIsPodcast(Int(1)); }, "1"},
        {"PCST", [](TestMetadata &m) { m.SetIsPodcast(Int(0)); }, "0"},
        {"ITNU", [](TestMetadata &m) { m.SetIsiTunesU(Int(1)); }, "1"},
        {"TCMP", [](TestMetadata &m) { m.SetCompilation(kCFBooleanTrue); }, "1"},
        {"TCMP", [](TestMetadata &m) { m.SetCompilation(kCFBooleanFalse); }, "0"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.id) + " " + c.text);
        TestMetadata metadata;
        c.set(metadata);
        TagLib::ID3v2::Tag tag;
        // The old frame has to be overwritten. If the writer added a second one, the list below
        // would hold two texts and the comparison would fail.
        AddText(tag, c.id, "old");
        ASSERT_TRUE(SetID3v2TagFromMetadata(metadata, &tag, true));
        EXPECT_EQ(FrameTexts(tag, c.id), std::vector<std::string>{c.text});
        EXPECT_EQ(EncodingOf(Frames(tag, c.id).front()), TagLib::String::Latin1);
    }
}

TEST(ID3v2Writer, Year) {
    // A timestamp goes into TDRC as given; the generic year is its start.
    // Text that is no timestamp is refused, naming the key, and the tag stays.
    struct Case {
        // The year member is what tag.year() must give afterwards: 1970 when the text is refused,
        // since the old date stays, and 0 when the date is removed, since no TDRC frame is left to
        // read.
        const char *date; // null: the saved date removed
        unsigned int year;
        bool stored;
    };
    // Shape decides, not only the leading digits: "2010-5-1" is refused because month and day need
    // two digits, and "20100" because a year has four. "2010-05-01T12:30" is kept whole in TDRC,
    // and the generic year reads 2010 from its first four characters.
    const Case cases[] = {{"1999-05-01", 1999, true}, {"2010", 2010, true},  {"2010-05-01T12:30", 2010, true},
                          {"someday", 1970, false},   {"abcd", 1970, false}, {"2010-5-1", 1970, false},
                          {"20100", 1970, false},     {nullptr, 0, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.date ? c.date : "(none)");
        TestMetadata metadata;
        CFDictionarySetValue(metadata.Saved(), kMetadataYearKey, Str("1970").get());
        // The temporary string lives until the end of this statement, so its pointer is valid for
        // the whole call. Null marks the saved 1970 as removed.
        metadata.SetYear(c.date ? Str(c.date).get() : nullptr);
        TagLib::ID3v2::Tag tag;
        tag.setYear(1970);
        AddText(tag, "TDAT", "0105");
        std::vector<CFStringRef> unstored;
        ID3v2WriteOptions options;
        // The writer appends refused keys to the caller's vector, so the vector has to outlive the
        // call.
        options.unstored = &unstored;
        ASSERT_TRUE(SetID3v2TagFromMetadata(metadata, &tag, true, options));
        EXPECT_EQ(tag.year(), c.year);
        // A refused date must leave everything about the old one alone, the TDAT frame included.
        // Dropping TDAT here would lose part of a date that was not replaced.
        if (!c.stored) {
            ASSERT_EQ(unstored.size(), 1u);
            EXPECT_TRUE(CFEqual(unstored.front(), kMetadataYearKey));
            EXPECT_EQ(FrameTexts(tag, "TDAT"), std::vector<std::string>{"0105"});
            continue;
        }
        EXPECT_TRUE(unstored.empty());
        EXPECT_EQ(FrameTexts(tag, "TDRC"),
                  c.date ? std::vector<std::string>{c.date} : std::vector<std::string>{});
        // The ID3v2.3 date parts go with the old date.
        EXPECT_TRUE(Frames(tag, "TDAT").isEmpty());
    }

    // The release date frame holds a timestamp too; a genre of digits would
    // come back as the ID3v1 genre of that number.
    const struct {
        CFStringRef key;
        const char *text;
        bool stored;
    } others[] = {{kMetadataReleaseDateKey, "2001-02-03", true},
                  {kMetadataReleaseDateKey, "soon", false},
                  {kMetadataGenreKey, "13", false},
                  {kMetadataGenreKey, "Pop 13", true}};
    // Each value goes into an empty tag, so isEmpty tells whether any frame was written. "13" must
    // leave the tag empty and be reported, while "Pop 13" is not purely digits and is stored.
    for (const auto &c : others) {
        SCOPED_TRACE(c.text);
        TestMetadata metadata;
        metadata.SetValue(c.key, Str(c.text).get());
        TagLib::ID3v2::Tag tag;
        std::vector<CFStringRef> unstored;
        ID3v2WriteOptions options;
        options.unstored = &unstored;
        ASSERT_TRUE(SetID3v2TagFromMetadata(metadata, &tag, true, options));
        EXPECT_EQ(unstored.size(), c.stored ? 0u : 1u);
        EXPECT_EQ(tag.isEmpty(), !c.stored);
    }

    // With no date change the writer must not touch the year, so an empty metadata object is not
    // read as a removal of the date.
    TestMetadata unchanged;
    TagLib::ID3v2::Tag tag;
    tag.setYear(1970);
    ASSERT_TRUE(SetID3v2TagFromMetadata(unchanged, &tag, true));
    EXPECT_EQ(tag.year(), 1970u);
}

TEST(ID3v2Writer, Rating) {
    // The first popularimeter takes the rating and keeps its e-mail and
    // counter; a rating a byte cannot hold is not written and is reported.
    struct Case {
        const char *name;
        // A function makes a new number for each case, and an empty CFRef stands for the removal.
        std::function<CFRef<CFNumberRef>()> rating;
        std::optional<int> written; // nullopt: not storable
        bool removed;
    };
    // The test is on the value and not on the number type: 64.0 is whole and is stored as 64, but
    // 1.5 is not. A byte holds 0 to 255, so 300 and -1 are refused instead of being wrapped or
    // clamped. Zero is stored as a rating and does not remove the frame.
    const Case cases[] = {
        {"whole number", [] { return Int(196); }, 196, false},
        {"zero", [] { return Int(0); }, 0, false},
        {"whole double", [] { return Double(64.0); }, 64, false},
        {"fraction", [] { return Double(1.5); }, std::nullopt, false},
        {"beyond a byte", [] { return Int(300); }, std::nullopt, false},
        {"negative", [] { return Int(-1); }, std::nullopt, false},
        {"removed", [] { return CFRef<CFNumberRef>(); }, std::nullopt, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TestMetadata metadata;
        CFDictionarySetValue(metadata.Saved(), kMetadataRatingKey, Int(10).get());
        metadata.SetRating(c.rating());
        TagLib::ID3v2::Tag tag;
        // Two frames with different e-mail addresses show that the new rating goes to the first
        // only. The second must still have 10 at the end.
        for (const char *email : {"someone@example.org", "other@example.org"}) {
            auto old = new TagLib::ID3v2::PopularimeterFrame();
            old->setEmail(email);
            old->setRating(10);
            old->setCounter(5);
            tag.addFrame(old);
        }
        std::vector<CFStringRef> unstored;
        ID3v2WriteOptions options;
        options.unstored = &unstored;
        ASSERT_TRUE(SetID3v2TagFromMetadata(metadata, &tag, true, options));
        auto frames = Frames(tag, "POPM");
        // Removal takes both frames. If the second stayed, its 10 would be read as the rating next
        // time.
        if (c.removed) {
            EXPECT_TRUE(frames.isEmpty());
            continue;
        }
        ASSERT_EQ(frames.size(), 2u);
        auto *popm = dynamic_cast<TagLib::ID3v2::PopularimeterFrame *>(frames.front());
        ASSERT_NE(popm, nullptr);
        // A refused rating leaves the old 10 in the frame. For 300, written is empty and value_or
        // gives 10, while for 196 the frame must hold 196.
        EXPECT_EQ(popm->rating(), c.written.value_or(10));
        EXPECT_EQ(Utf8(popm->email()), "someone@example.org");
        EXPECT_EQ(popm->counter(), 5u);
        EXPECT_EQ(dynamic_cast<TagLib::ID3v2::PopularimeterFrame *>(frames.back())->rating(), 10);
        EXPECT_EQ(unstored.size(), c.written ? 0u : 1u);
    }
}

TEST(ID3v2Writer, LyricsFrame) {
    TestMetadata metadata;
    // The í would fit into Latin-1 but the ♪ does not, so the whole frame has to be UTF-8. The
    // line break must stay inside the one frame.
    metadata.SetLyrics(Str("Línea uno\nline two ♪"));
    TagLib::ID3v2::Tag tag;
    ASSERT_TRUE(SetID3v2TagFromMetadata(metadata, &tag, true));
    auto frames = Frames(tag, "USLT");
    ASSERT_EQ(frames.size(), 1u);
    auto *lyrics = dynamic_cast<TagLib::ID3v2::UnsynchronizedLyricsFrame *>(frames.front());
    ASSERT_NE(lyrics, nullptr);
    EXPECT_EQ(Utf8(lyrics->text()), "Línea uno\nline two ♪");
    EXPECT_EQ(lyrics->textEncoding(), TagLib::String::UTF8);
    EXPECT_TRUE(lyrics->description().isEmpty());
}

TEST(ID3v2Writer, ReplayGainTexts) {
    struct Case {
        const char *description;
        std::function<void(TestMetadata &, CFNumberRef)> set;
        double value;
        const char *text;
    };
    // Gains have a sign and two decimals, so 3.0 gives "+3.00 dB" and -12.345 is rounded to
    // "-12.35 dB". Peaks have eight decimals and no plus sign, and carry the same " dB" ending:
    // 0.988 gives "0.98800000 dB".
    const Case cases[] = {
        {"replaygain_track_gain", [](TestMetadata &m, CFNumberRef v) { m.SetReplayGainTrackGain(v); }, -6.5,
         "-6.50 dB"},
        {"replaygain_track_gain", [](TestMetadata &m, CFNumberRef v) { m.SetReplayGainTrackGain(v); }, 3.0,
         "+3.00 dB"},
        {"replaygain_track_peak", [](TestMetadata &m, CFNumberRef v) { m.SetReplayGainTrackPeak(v); }, 0.988,
         "0.98800000 dB"},
        {"replaygain_album_gain", [](TestMetadata &m, CFNumberRef v) { m.SetReplayGainAlbumGain(v); },
         -12.345, "-12.35 dB"},
        {"replaygain_album_peak", [](TestMetadata &m, CFNumberRef v) { m.SetReplayGainAlbumPeak(v); }, 1.0,
         "1.00000000 dB"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        TestMetadata metadata;
        c.set(metadata, Double(c.value));
        TagLib::ID3v2::Tag tag;
        ASSERT_TRUE(SetID3v2TagFromMetadata(metadata, &tag, true));
        EXPECT_EQ(UserTexts(tag, c.description), std::vector<std::string>{c.text});
        auto *frame = FindUserText(tag, c.description);
        ASSERT_NE(frame, nullptr);
        EXPECT_EQ(frame->textEncoding(), TagLib::String::Latin1);
        // One user text frame only: no reference loudness is written.
        EXPECT_EQ(Frames(tag, "TXXX").size(), 1u);
    }
}

TEST(ID3v2Writer, ReplayGainRelativeVolume) {
    // Existing relative volume frames take the new gains and keep their
    // peaks; none is added where there was none.
    TestMetadata metadata;
    metadata.SetReplayGainTrackGain(Double(-6.5));
    // An integer number is accepted for a gain as well as a double. The two gains differ so that
    // the checks can tell which one a frame took.
    metadata.SetReplayGainAlbumGain(Int(-3));
    metadata.SetReplayGainTrackPeak(Double(0.9));
    TagLib::ID3v2::Tag tag;
    RelativeVolumeFrame::PeakVolume peak;
    // The size is given in bits, so 8 goes with exactly one byte of peak data.
    peak.bitsRepresentingPeak = 8;
    peak.peakVolume = TagLib::ByteVector(1, '\x7f');
    // The frame named "track" is to take the track gain -6.5, and the one named "other" the album
    // gain -3.
    for (const char *identification : {"track", "other"}) {
        auto old = new RelativeVolumeFrame();
        old->setIdentification(identification);
        old->setVolumeAdjustment(2.0f);
        old->setPeakVolume(peak);
        tag.addFrame(old);
    }
    ASSERT_TRUE(SetID3v2TagFromMetadata(metadata, &tag, true));

    auto frames = Frames(tag, "RVA2");
    ASSERT_EQ(frames.size(), 2u);
    const std::pair<const char *, float> expected[] = {{"track", -6.5f}, {"other", -3.0f}};
    for (size_t i = 0; i < 2; ++i) {
        auto *rva2 = dynamic_cast<RelativeVolumeFrame *>(frames[i]);
        ASSERT_NE(rva2, nullptr);
        EXPECT_EQ(Utf8(rva2->identification()), expected[i].first);
        // The frame stores the adjustment as a 16-bit count of 1/512 dB. -6.5 becomes -3328 and -3
        // becomes -1536, both exact, so the floats can be compared for equality.
        EXPECT_EQ(rva2->volumeAdjustment(RelativeVolumeFrame::MasterVolume), expected[i].second);
        EXPECT_EQ(rva2->peakVolume(RelativeVolumeFrame::MasterVolume).bitsRepresentingPeak, 8);
    }

    // The same pending gains go into a tag without RVA2 frames. They must not create one.
    TagLib::ID3v2::Tag empty;
    ASSERT_TRUE(SetID3v2TagFromMetadata(metadata, &empty, true));
    EXPECT_TRUE(Frames(empty, "RVA2").isEmpty());
}

TEST(ID3v2Writer, ReplayGainFramesAreUpdatedWhereTheyAre) {
    // Every frame of the name, upper- or lower-case, takes the value; a
    // lower-case frame is added only when there is none.
    TestMetadata metadata;
    metadata.SetReplayGainTrackGain(Double(-1.25));
    TagLib::ID3v2::Tag tag;
    AddUserText(tag, "REPLAYGAIN_TRACK_GAIN", "-9.00 dB");
    AddUserText(tag, "replaygain_track_gain", "first");
    // A frame for another value must keep its text "album", which shows that frames are matched by
    // name and not merely by being TXXX.
    AddUserText(tag, "replaygain_album_gain", "album");
    ASSERT_TRUE(SetID3v2TagFromMetadata(metadata, &tag, true));
    // The lookup is exact in case, so a match here also shows that the frame kept its own spelling
    // while its value changed.
    EXPECT_EQ(UserTexts(tag, "REPLAYGAIN_TRACK_GAIN"), std::vector<std::string>{"-1.25 dB"});
    EXPECT_EQ(UserTexts(tag, "replaygain_track_gain"), std::vector<std::string>{"-1.25 dB"});
    EXPECT_EQ(UserTexts(tag, "replaygain_album_gain"), std::vector<std::string>{"album"});

    // One upper-case frame is enough to take the value. A lower-case frame added beside it would
    // leave two frames for the same gain.
    TagLib::ID3v2::Tag upperOnly;
    AddUserText(upperOnly, "REPLAYGAIN_TRACK_GAIN", "-9.00 dB");
    ASSERT_TRUE(SetID3v2TagFromMetadata(metadata, &upperOnly, true));
    EXPECT_EQ(UserTexts(upperOnly, "REPLAYGAIN_TRACK_GAIN"), std::vector<std::string>{"-1.25 dB"});
    EXPECT_TRUE(UserTexts(upperOnly, "replaygain_track_gain").empty());

    // A removal removes both spellings.
    TestMetadata removal;
    // The gain has to be among the saved values for the pending null to count as its removal. The
    // tag from the first part is used again because it holds both spellings.
    CFDictionarySetValue(removal.Saved(), kReplayGainTrackGainKey, Double(-1.25).get());
    removal.SetReplayGainTrackGain(nullptr);
    ASSERT_TRUE(SetID3v2TagFromMetadata(removal, &tag, true));
    EXPECT_TRUE(UserTexts(tag, "REPLAYGAIN_TRACK_GAIN").empty());
    EXPECT_TRUE(UserTexts(tag, "replaygain_track_gain").empty());
}

// TCOP and TMED are not in kOwnedFrames, so the tests that walk that list do not look at them. The
// old text is replaced in place, and the media type 9 is written as the decimal text "9".
TEST(ID3v2Writer, CopyrightAndMediaTypeAreWritten) {
    TestMetadata metadata;
    metadata.SetCopyright(Str("New copyright"));
    metadata.SetMediaType(Int(9));
    TagLib::ID3v2::Tag tag;
    AddText(tag, "TCOP", "Old copyright");
    AddText(tag, "TMED", "CD");
    ASSERT_TRUE(SetID3v2TagFromMetadata(metadata, &tag, true));
    EXPECT_EQ(FrameTexts(tag, "TCOP"), std::vector<std::string>{"New copyright"});
    EXPECT_EQ(FrameTexts(tag, "TMED"), std::vector<std::string>{"9"});
}

TEST(ID3v2Writer, AnObjectWithoutChangesLeavesTheTag) {
    TagLib::ID3v2::Tag tag;
    FillTagWithOwnedFrames(tag);
    AddUserText(tag, "REPLAYGAIN_ALBUM_GAIN", "-2.00 dB");
    // The rendered bytes cover the whole tag: frame order, encodings and contents. Comparing them
    // catches changes that a look at single values would miss.
    const TagLib::ByteVector before = tag.render();

    // Pending values equal to the saved ones are no change either.
    TestMetadata metadata;
    CFDictionarySetValue(metadata.Saved(), kMetadataTitleKey, Str("old").get());
    metadata.SetTitle(Str("old"));
    bool changed = false;
    ID3v2WriteOptions options;
    // The writer reports through this pointer whether it altered the tag. The flag must agree with
    // the bytes, which are compared below.
    options.changed = &changed;
    ASSERT_TRUE(SetID3v2TagFromMetadata(metadata, &tag, true, options));
    EXPECT_FALSE(changed);
    EXPECT_EQ(tag.render(), before);
}

TEST(ID3v2Writer, EveryValueChangesTheFirstFrameOfItsIdentifier) {
    TagLib::ID3v2::Tag tag;
    FillTagWithOwnedFrames(tag);
    // The counts are taken before writing because they differ by identifier: TIT2 has one frame
    // from its setter, while TCOM has two from the loop.
    std::map<std::string, size_t> counts;
    for (const char *id : kOwnedFrames)
        counts[id] = Frames(tag, id).size();
    TestMetadata metadata;
    // The new values avoid the old texts "old" and "1", or an updated frame could not be told from
    // an untouched one. That is why the track is 4 and the yes/no values are false or 0. The dates
    // have to be valid timestamps and the genre must not be all digits, since a refused value
    // would leave its old frame.
    metadata.SetTitle(Str("T"));
    metadata.SetAlbumTitle(Str("A"));
    metadata.SetArtist(Str("P"));
    metadata.SetGenre(Str("G"));
    metadata.SetComment(Str("C"));
    metadata.SetYear(Str("2020"));
    metadata.SetComposer(Str("x"));
    metadata.SetReleaseDate(Str("2020-01-02"));
    metadata.SetAlbumArtist(Str("x"));
    metadata.SetBPM(Int(7));
    metadata.SetRating(Int(1));
    metadata.SetTrackNumber(Int(4));
    metadata.SetCompilation(kCFBooleanFalse);
    metadata.SetDiscNumber(Int(4));
    metadata.SetLyrics(Str("x"));
    metadata.SetISRC(Str("x"));
    metadata.SetTitleSortOrder(Str("x"));
    metadata.SetAlbumTitleSortOrder(Str("x"));
    metadata.SetArtistSortOrder(Str("x"));
    metadata.SetAlbumArtistSortOrder(Str("x"));
    metadata.SetComposerSortOrder(Str("x"));
    metadata.SetGrouping(Str("x"));
    metadata.SetDescription(Str("x"));
    metadata.SetPodcastURL(Str("x"));
    metadata.SetPodcastIdentifier(Str("x"));
    metadata.SetIsPodcast(Int(0));
    metadata.SetIsiTunesU(Int(0));
    // RVA2 has no setter of its own. The track gain reaches it through the frame named "track".
    metadata.SetReplayGainTrackGain(Double(1));
    ASSERT_TRUE(SetID3v2TagFromMetadata(metadata, &tag, true));
    for (const char *id : kOwnedFrames) {
        SCOPED_TRACE(id);
        // The other frames of the identifier stay.
        EXPECT_EQ(Frames(tag, id).size(), counts[id]);
        const std::string text = Utf8(Frames(tag, id).front()->toString());
        EXPECT_NE(text, "old");
        EXPECT_NE(text, "1");
    }
}

// Loads a JPEG, a PNG and a file that is no image. GoogleTest makes a new object for every test,
// so the files are read again each time and no test sees bytes changed by another.
class ID3v2WriterPictures : public ::testing::Test {
protected:
    std::vector<unsigned char> jpeg = vmtest::ReadFileBytes(vmtest::FixturePath("cover.jpg"));
    std::vector<unsigned char> png = vmtest::ReadFileBytes(vmtest::FixturePath("cover.png"));
    std::vector<unsigned char> notImage = vmtest::ReadFileBytes(vmtest::FixturePath("not-an-image.bin"));

    void SetUp() override {
        // A fatal failure in SetUp keeps the test body from running. A fixture that could not be
        // read is then reported here and not as a confusing picture mismatch.
        ASSERT_FALSE(jpeg.empty());
        ASSERT_FALSE(png.empty());
        ASSERT_FALSE(notImage.empty());
    }
};

// Four pictures are attached and two frames remain: the artist picture has no data and is skipped,
// and the media picture is removed again before the write. The order of the other two is kept.
TEST_F(ID3v2WriterPictures, WritesEveryPictureWithDataInListOrder) {
    TestMetadata metadata;
    metadata.AttachPicture(new AttachedPicture(Data(jpeg), AttachedPicture::kFrontCover, Str("Front ✓")));
    metadata.AttachPicture(new AttachedPicture(nullptr, AttachedPicture::kArtist, Str("no data")));
    auto *removed = new AttachedPicture(Data(png), AttachedPicture::kMedia);
    metadata.AttachPicture(removed);
    metadata.RemoveAttachedPicture(removed);
    metadata.AttachPicture(new AttachedPicture(Data(png), AttachedPicture::kBackCover));

    TagLib::ID3v2::Tag tag;
    // This frame matches no picture in the metadata, so it has to go when the picture list is
    // written.
    AddPictureFrame(tag, "old");
    ASSERT_TRUE(SetID3v2TagFromMetadata(metadata, &tag, true));

    auto frames = Frames(tag, "APIC");
    ASSERT_EQ(frames.size(), 2u);
    struct Expected {
        // A reference to the fixture's vector, so the image bytes are not copied. It is valid
        // because the fixture object outlives the test body.
        const std::vector<unsigned char> &bytes;
        const char *mime;
        TagLib::ID3v2::AttachedPictureFrame::Type type;
        const char *description;
    };
    const Expected expected[] = {
        {jpeg, "image/jpeg", TagLib::ID3v2::AttachedPictureFrame::FrontCover, "Front ✓"},
        {png, "image/png", TagLib::ID3v2::AttachedPictureFrame::BackCover, ""},
    };
    for (size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        auto *apic = dynamic_cast<TagLib::ID3v2::AttachedPictureFrame *>(frames[i]);
        ASSERT_NE(apic, nullptr);
        TagLib::ByteVector picture = apic->picture();
        EXPECT_EQ(std::vector<unsigned char>(picture.begin(), picture.end()), expected[i].bytes);
        // No MIME type is passed when the pictures are made, so it has to follow from the image
        // data: image/jpeg for one and image/png for the other.
        EXPECT_EQ(Utf8(apic->mimeType()), expected[i].mime);
        EXPECT_EQ(apic->type(), expected[i].type);
        EXPECT_EQ(Utf8(apic->description()), expected[i].description);
    }
}

// Added bytes the image services cannot open are not written, as in the
// other formats: "Pictures" is unstored and the tag stays as it was.
TEST_F(ID3v2WriterPictures, AddedBytesThatAreNotAnImageAreRefused) {
    TestMetadata metadata;
    metadata.AttachPicture(new AttachedPicture(Data(jpeg), AttachedPicture::kFrontCover));
    // One bad picture holds back the whole picture change. The valid JPEG before it is not written
    // either, and the frame "old" stays, so the tag never holds half of a new list.
    metadata.AttachPicture(new AttachedPicture(Data(notImage), AttachedPicture::kArtist, Str("junk")));
    TagLib::ID3v2::Tag tag;
    AddPictureFrame(tag, "old");
    const TagLib::ByteVector before = tag.render();
    std::vector<CFStringRef> unstored;
    ID3v2WriteOptions options;
    options.unstored = &unstored;
    ASSERT_TRUE(SetID3v2TagFromMetadata(metadata, &tag, true, options));
    ASSERT_EQ(unstored.size(), 1u);
    EXPECT_EQ(vm::CFStringToStdString(unstored.front()), "Pictures");
    EXPECT_EQ(tag.render(), before);
}

// Writes three times to the same tag: with no change, with one picture removed and with all
// removed. Each step starts from the frames the previous one left.
TEST_F(ID3v2WriterPictures, RemovedPicturesLoseTheirFramesAndRemainingOnesKeepThem) {
    TestMetadata metadata;
    TagLib::ID3v2::Tag tag;
    AddPictureFrame(tag, "one");
    AddPictureFrame(tag, "two");
    // The pictures as the reader makes them of the frames.
    const std::vector<unsigned char> one = {'o', 'n', 'e'}, two = {'t', 'w', 'o'};
    // Bytes, type and empty description equal those of the frames above, so each saved picture can
    // be matched to its frame.
    metadata.AddSavedPicture(new AttachedPicture(Data(one), AttachedPicture::kOther, Str("").get()));
    metadata.AddSavedPicture(new AttachedPicture(Data(two), AttachedPicture::kOther, Str("").get()));

    // No picture change: the frames stay.
    ASSERT_TRUE(SetID3v2TagFromMetadata(metadata, &tag, true));
    ASSERT_EQ(Frames(tag, "APIC").size(), 2u);

    // Index 0 is "one", the first picture saved. The bytes "two" are no image either, yet their
    // frame must stay: the image check is for added pictures, not for those already in the tag.
    metadata.RemoveAttachedPicture(metadata.GetAttachedPictures()[0]);
    ASSERT_TRUE(SetID3v2TagFromMetadata(metadata, &tag, true));
    auto frames = Frames(tag, "APIC");
    ASSERT_EQ(frames.size(), 1u);
    auto *apic = dynamic_cast<TagLib::ID3v2::AttachedPictureFrame *>(frames.front());
    ASSERT_NE(apic, nullptr);
    // The remaining frame is the one that was there, MIME type included.
    EXPECT_EQ(std::string(apic->picture().data(), apic->picture().size()), "two");
    EXPECT_EQ(Utf8(apic->mimeType()), "image/png");

    // The picture "one" was removed before and its frame is already gone. The writer has to cope
    // with that and still take out the last frame.
    metadata.RemoveAllAttachedPictures();
    ASSERT_TRUE(SetID3v2TagFromMetadata(metadata, &tag, true));
    EXPECT_TRUE(Frames(tag, "APIC").isEmpty());
}

// With false as the third argument the pending picture is neither added nor allowed to push out
// the old frames. With true, "one" and "two" would go, since the metadata has no saved pictures
// for them. Content and order are both checked.
TEST_F(ID3v2WriterPictures, WritePicturesFalseLeavesPictureFrames) {
    TestMetadata metadata;
    metadata.AttachPicture(new AttachedPicture(Data(jpeg), AttachedPicture::kFrontCover));
    TagLib::ID3v2::Tag tag;
    AddPictureFrame(tag, "one");
    AddPictureFrame(tag, "two");
    ASSERT_TRUE(SetID3v2TagFromMetadata(metadata, &tag, false));
    auto frames = Frames(tag, "APIC");
    ASSERT_EQ(frames.size(), 2u);
    const char *expected[] = {"one", "two"};
    for (size_t i = 0; i < 2; ++i) {
        auto *apic = dynamic_cast<TagLib::ID3v2::AttachedPictureFrame *>(frames[i]);
        ASSERT_NE(apic, nullptr);
        TagLib::ByteVector picture = apic->picture();
        EXPECT_EQ(std::string(picture.data(), picture.size()), expected[i]);
    }
}
