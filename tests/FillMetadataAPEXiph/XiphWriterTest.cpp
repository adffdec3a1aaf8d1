// Writing metadata into Vorbis comments.

#include <gtest/gtest.h>

#include <functional>

#include <taglib/flacpicture.h>
#include <taglib/xiphcomment.h>

#include "APEXiphTestSupport.h"
#include "Platform/Media/ImageIO.h"
#include "RireVoradove/FillMetadata/APEXiphFieldChanges.h"
#include "RireVoradove/FillMetadata/AddXiphCommentToDictionary.h"
#include "RireVoradove/FillMetadata/Base64Utilities.h"
#include "RireVoradove/FillMetadata/SetXiphCommentFromMetadata.h"

using namespace apexiph;

namespace {

// Gathers every value of one field in stored order. The name is upper-cased first because TagLib
// keys its field map by upper-case names, so a test may ask for a field in whatever case it was
// added. An absent field gives an empty list, not an error.
std::vector<std::string> FieldTexts(const TagLib::Ogg::XiphComment &comment, const std::string &name) {
    std::vector<std::string> texts;
    auto it = comment.fieldListMap().find(TagLib::String(name).upper());
    if (it == comment.fieldListMap().end()) return texts;
    for (const TagLib::String &s : it->second)
        texts.push_back(Utf8(s));
    return texts;
}

// Gives a value only when the field holds exactly one. No value and several values both give
// nullopt, so comparing the result with a string also proves that no second value was left beside
// it.
std::optional<std::string> FieldText(const TagLib::Ogg::XiphComment &comment, const std::string &name) {
    std::vector<std::string> texts = FieldTexts(comment, name);
    if (texts.size() != 1) return std::nullopt;
    return texts[0];
}

// The picture blocks of the METADATA_BLOCK_PICTURE texts, in order; a text
// that does not parse gives a block of type -1.
struct Block {
    // Real picture types start at 0, so -1 cannot be mistaken for a parsed block.
    int type = -1;
    std::string mime, description, data;
    int width = 0, height = 0, depth = 0, colours = 0;
};

// Copies everything out of the TagLib picture, so a Block stays usable after the picture or its
// comment is gone.
Block BlockOf(const TagLib::FLAC::Picture &picture) {
    Block b;
    b.type = picture.type();
    b.mime = Utf8(picture.mimeType());
    b.description = Utf8(picture.description());
    b.data = Bytes(picture.data());
    b.width = picture.width();
    b.height = picture.height();
    b.depth = picture.colorDepth();
    b.colours = picture.numColors();
    return b;
}

// The picture fields, then TagLib's own picture list: the order a save writes.
std::vector<Block> PictureBlocks(TagLib::Ogg::XiphComment &comment) {
    std::vector<Block> blocks;
    // This lookup does not go through FieldTexts, so the name has to be written in upper case
    // here.
    auto it = comment.fieldListMap().find("METADATA_BLOCK_PICTURE");
    if (it != comment.fieldListMap().end()) {
        for (const TagLib::String &text : it->second) {
            TagLib::FLAC::Picture picture;
            // Each text is Base64 around a binary FLAC picture block. A text that fails to parse
            // still adds an entry, so the number of blocks and their positions match the stored
            // texts and a bad one shows up in the size checks.
            blocks.push_back(picture.parse(TagLib::DecodeBase64(text.data(TagLib::String::UTF8)))
                                 ? BlockOf(picture)
                                 : Block());
        }
    }
    for (const TagLib::FLAC::Picture *picture : comment.pictureList())
        blocks.push_back(BlockOf(*picture));
    return blocks;
}

// What the image services report for a fixture image.
struct ImageFacts {
    std::string mime;
    int width = 0, height = 0, depth = 0;
};

// Asks ImageIO about the encoded bytes, giving the tests expected values that do not come from the
// writer. Whatever cannot be read stays at its default, an empty MIME type or 0, so callers must
// check that the facts were found before relying on them.
ImageFacts FactsOf(CFDataRef data) {
    ImageFacts facts;
    CFRef<CGImageSourceRef> source(CGImageSourceCreateWithData(data, nullptr));
    if (!source) return facts;
    // A Get function returns a borrowed reference, so the type is held as a plain pointer that
    // lives as long as the source. The Create and Copy results around it are owned and go into
    // CFRef.
    if (CFStringRef type = CGImageSourceGetType(source.get())) {
        CFRef<CFStringRef> mime(UTTypeCopyPreferredTagWithClass(type, kUTTagClassMIMEType));
        facts.mime = Text(mime.get()).value_or("");
    }
    // Size and depth belong to a single image in the source, here the first one at index 0.
    CFRef<CFDictionaryRef> properties(CGImageSourceCopyPropertiesAtIndex(source.get(), 0, nullptr));
    if (properties) {
        facts.width = IntAt(properties.get(), kCGImagePropertyPixelWidth).value_or(0);
        facts.height = IntAt(properties.get(), kCGImagePropertyPixelHeight).value_or(0);
        facts.depth = IntAt(properties.get(), kCGImagePropertyDepth).value_or(0);
    }
    return facts;
}

} // namespace

TEST(XiphWriter, NullCommentGivesFalse) {
    TestMetadata metadata;
    EXPECT_FALSE(SetXiphCommentFromMetadata(metadata, nullptr));
}

// Runs each setter alone against an empty comment. Metadata and comment are new in every round, so
// a map size of 1 shows that the one change wrote its own field and nothing else.
// SetRating(Int(80)), for example, must end as the single field RATING with the text "80".
TEST(XiphWriter, EachHandledValueIsWrittenInItsForm) {
    std::vector<WriteCase> cases = SharedWriteCases();
    const WriteCase own[] = {
        {"YEAR", [](TestMetadata &m) { m.SetYear(Str("1999")); }, "1999"},
        {"LYRICS", [](TestMetadata &m) { m.SetLyrics(Str("line one\nline two")); }, "line one\nline two"},
        {"RATING", [](TestMetadata &m) { m.SetRating(Int(80)); }, "80"},
    };
    // The shared cases come first and the three local ones are appended, so all pass through the
    // same checks.
    cases.insert(cases.end(), std::begin(own), std::end(own));
    for (const WriteCase &c : cases) {
        SCOPED_TRACE(c.field);
        TestMetadata metadata;
        c.set(metadata);
        TagLib::Ogg::XiphComment comment;
        ASSERT_TRUE(SetXiphCommentFromMetadata(metadata, &comment));
        EXPECT_EQ(FieldText(comment, c.field), c.text);
        EXPECT_EQ(comment.fieldListMap().size(), 1u) << "only the one field";
    }
}

// Only a pending change touches a field: every value and spelling of the
// others stays.
TEST(XiphWriter, FieldsWithoutAChangeKeepEveryValue) {
    TagLib::Ogg::XiphComment comment;
    const char *handled[] = {"ALBUM",
                             "ARTIST",
                             "COMMENT",
                             "DESCRIPTION",
                             "YEAR",
                             "ALBUMARTIST",
                             "COMPOSER",
                             "GENRE",
                             "DATE",
                             "TITLE",
                             "TRACKNUMBER",
                             "TRACKTOTAL",
                             "COMPILATION",
                             "DISCNUMBER",
                             "DISCTOTAL",
                             "LYRICS",
                             "BPM",
                             "RATING",
                             "ISRC",
                             "MCN",
                             "TITLESORT",
                             "ALBUMTITLESORT",
                             "ARTISTSORT",
                             "ALBUMARTISTSORT",
                             "COMPOSERSORT",
                             "GROUPING",
                             "REPLAYGAIN_REFERENCE_LOUDNESS",
                             "REPLAYGAIN_TRACK_GAIN",
                             "REPLAYGAIN_TRACK_PEAK",
                             "REPLAYGAIN_ALBUM_GAIN",
                             "REPLAYGAIN_ALBUM_PEAK"};
    for (const char *name : handled) {
        // The false argument appends instead of replacing. With the default, adding "yes" would
        // drop "old 3/12" and each field would hold only one value, leaving the survival of
        // multiple values untested.
        comment.addField(name, "old 3/12", false);
        comment.addField(name, "yes", false);
    }
    comment.addField("ENCODER", "not handled");

    TestMetadata metadata;
    CFDictionarySetValue(metadata.Saved(), kMetadataTitleKey, CFSTR("saved"));
    metadata.SetTitle(Str("saved")); // equal to the saved value: no change
    // Having nothing to write still counts as success.
    ASSERT_TRUE(SetXiphCommentFromMetadata(metadata, &comment));
    for (const char *name : handled)
        EXPECT_EQ(FieldTexts(comment, name), (std::vector<std::string>{"old 3/12", "yes"})) << name;
    EXPECT_EQ(FieldText(comment, "ENCODER"), "not handled");
}

// Both fields are the comment: a cleared comment leaves neither.
TEST(XiphWriter, ClearedCommentRemovesBothCommentFields) {
    TestMetadata metadata;
    // The saved comment makes the null below a removal of an existing value rather than nothing
    // set over nothing.
    CFDictionarySetValue(metadata.Saved(), kMetadataCommentKey, CFSTR("saved"));
    metadata.SetComment(nullptr);
    TagLib::Ogg::XiphComment comment;
    comment.addField("COMMENT", "old");
    comment.addField("DESCRIPTION", "old");
    ASSERT_TRUE(SetXiphCommentFromMetadata(metadata, &comment));
    EXPECT_TRUE(FieldTexts(comment, "COMMENT").empty());
    EXPECT_TRUE(FieldTexts(comment, "DESCRIPTION").empty());
}

// The comment goes to the field the comment uses; a track number keeps its
// total.
TEST(XiphWriter, ChangedValuesGoToTheFieldsTheCommentUses) {
    // The file has only DESCRIPTION, so the new comment text must go there and COMMENT must not
    // appear. For the track, 5 is written over "03/12" and gives "05/12": the two-digit width and
    // the total stay in the same field, and no TRACKTOTAL is created.
    TestMetadata metadata;
    metadata.SetComment(Str("the comment"));
    metadata.SetTrackNumber(Int(5));
    TagLib::Ogg::XiphComment comment;
    comment.addField("DESCRIPTION", "old");
    comment.addField("TRACKNUMBER", "03/12");
    ASSERT_TRUE(SetXiphCommentFromMetadata(metadata, &comment));
    EXPECT_EQ(FieldText(comment, "DESCRIPTION"), "the comment");
    EXPECT_FALSE(comment.contains("COMMENT"));
    EXPECT_EQ(FieldText(comment, "TRACKNUMBER"), "05/12");
    EXPECT_FALSE(comment.contains("TRACKTOTAL"));

    // Reading the result back shows that the reader finds the comment under DESCRIPTION and still
    // takes the total 12 from "05/12".
    auto d = NewDictionary();
    PictureList list;
    ASSERT_TRUE(AddXiphCommentToDictionary(d.get(), list.pictures, &comment));
    EXPECT_EQ(StringAt(d.get(), kMetadataCommentKey), "the comment");
    EXPECT_EQ(IntAt(d.get(), kMetadataTrackTotalKey), 12);
}

// Every field that carries the year follows a year edit, a date keeping its
// month and day; a release date changed with it owns DATE; a consistent year
// and release date are stored, and what would not come back is named.
TEST(XiphWriter, YearAndDateFieldsStayInStep) {
    // Each row gives the fields in the file, the pending edits, the fields expected afterwards and
    // the key reported as not stored. In "both fields", year 2006 turns "2005/06/05" into
    // "2006/06/05", so the slashes survive along with month and day. In "date of another year",
    // 1998 and 1999-05-01 cannot both be kept, so DATE takes the release date and "Date" is
    // reported.
    const struct {
        const char *name;
        std::vector<std::pair<const char *, const char *>> before;
        const char *year;                                         // null: removed
        const char *releaseDate;                                  // "-": unchanged, null: removed
        std::vector<std::pair<const char *, const char *>> after; // "": absent
        const char *unstored;                                     // the key a fresh read would not give back
    } cases[] = {
        {"both fields",
         {{"YEAR", "2005"}, {"DATE", "2005/06/05"}},
         "2006",
         "-",
         {{"YEAR", "2006"}, {"DATE", "2006/06/05"}},
         ""},
        {"date only", {{"DATE", "2005-06-05"}}, "2006", "-", {{"DATE", "2006-06-05"}, {"YEAR", ""}}, ""},
        {"year only", {{"YEAR", "2005"}}, "2006", "-", {{"YEAR", "2006"}, {"DATE", ""}}, ""},
        {"no field", {}, "2006", "-", {{"YEAR", "2006"}, {"DATE", ""}}, ""},
        {"date only, year and date",
         {{"DATE", "2005"}},
         "1999",
         "1999-05-01",
         {{"DATE", "1999-05-01"}, {"YEAR", ""}},
         ""},
        {"no field, year and date", {}, "1999", "1999-05-01", {{"DATE", "1999-05-01"}, {"YEAR", ""}}, ""},
        {"date of another year", {{"DATE", "2005"}}, "1998", "1999-05-01", {{"DATE", "1999-05-01"}}, "Date"},
        {"year removed with a bare date",
         {{"YEAR", "2005"}, {"DATE", "2005"}},
         nullptr,
         "-",
         {{"YEAR", ""}, {"DATE", ""}},
         ""},
        {"year removed, full date kept",
         {{"YEAR", "2005"}, {"DATE", "2005-06-05"}},
         nullptr,
         "-",
         {{"YEAR", ""}, {"DATE", "2005-06-05"}},
         "Date"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        TestMetadata metadata;
        // All rows start from a saved year of 2005, so both a new year and a null are real
        // changes.
        CFDictionarySetValue(metadata.Saved(), kMetadataYearKey, CFSTR("2005"));
        // The temporary made by Str lives until the end of the full expression, so the pointer
        // from get() stays valid for the whole call.
        metadata.SetYear(c.year ? Str(c.year).get() : nullptr);
        // The null test must come first, because building a std::string from a null pointer is
        // undefined. Rows with "-" skip the block, leaving the release date neither saved nor
        // pending.
        if (!c.releaseDate || std::string(c.releaseDate) != "-") {
            CFDictionarySetValue(metadata.Saved(), kMetadataReleaseDateKey, CFSTR("2005"));
            metadata.SetReleaseDate(c.releaseDate ? Str(c.releaseDate).get() : nullptr);
        }
        TagLib::Ogg::XiphComment comment;
        for (const auto &field : c.before)
            comment.addField(field.first, field.second);
        ASSERT_TRUE(SetXiphCommentFromMetadata(metadata, &comment));
        // An empty expected text means the field must be absent. Otherwise FieldText also requires
        // that the field holds just that one value.
        for (const auto &field : c.after) {
            if (*field.second)
                EXPECT_EQ(FieldText(comment, field.first), field.second) << field.first;
            else
                EXPECT_FALSE(comment.contains(field.first)) << field.first;
        }
        auto d = NewDictionary();
        PictureList list;
        ASSERT_TRUE(AddXiphCommentToDictionary(d.get(), list.pictures, &comment));
        // Compares the pending metadata with what a fresh read of the comment gave. The result is
        // owned, hence the CFRef, and a null result, meaning that no key was named, becomes "" so
        // that it can be compared with the table.
        CFRef<CFStringRef> unstored(vm::tagchanges::CopyFirstUnstoredKey(metadata, d.get()));
        EXPECT_EQ(unstored ? vm::CFStringToStdString(unstored.get()) : std::string(), c.unstored);
    }
}

// A change replaces the whole list of values, not just the first: a, b and c become "one" when a
// value is set, and the field goes away when it is removed. The values are added under "artist"
// and read as "ARTIST", since field names ignore case.
TEST(XiphWriter, FieldThatHeldThreeValuesHoldsOneOrNone) {
    for (bool withValue : {true, false}) {
        SCOPED_TRACE(withValue ? "with a value" : "without a value");
        TagLib::Ogg::XiphComment comment;
        for (const char *v : {"a", "b", "c"})
            comment.addField("artist", v, false);
        // Makes sure the three values were really appended; otherwise the later check could pass
        // without testing a multi-value field.
        ASSERT_EQ(FieldTexts(comment, "ARTIST").size(), 3u);
        TestMetadata metadata;
        CFDictionarySetValue(metadata.Saved(), kMetadataArtistKey, CFSTR("a"));
        metadata.SetArtist(withValue ? Str("one").get() : nullptr);
        ASSERT_TRUE(SetXiphCommentFromMetadata(metadata, &comment));
        EXPECT_EQ(FieldTexts(comment, "ARTIST"),
                  withValue ? std::vector<std::string>{"one"} : std::vector<std::string>{});
    }
}

// TITLE is set twice, by the title setter and by the additional dictionary, and the additional
// text must win because it is written last. FieldText demands a single value, so the later write
// has to replace the earlier one and not append to it.
TEST(XiphWriter, AdditionalMetadataIsWrittenAfterTheTableAndCanReplaceIt) {
    TestMetadata metadata;
    metadata.SetTitle(Str("from the title"));
    auto additional = NewDictionary();
    CFDictionarySetValue(additional.get(), CFSTR("TITLE"), CFSTR("from additional"));
    CFDictionarySetValue(additional.get(), CFSTR("Encoder"), CFSTR("enc"));
    metadata.SetAdditionalMetadata(additional.get());

    TagLib::Ogg::XiphComment comment;
    ASSERT_TRUE(SetXiphCommentFromMetadata(metadata, &comment));
    EXPECT_EQ(FieldText(comment, "TITLE"), "from additional");
    EXPECT_EQ(FieldText(comment, "ENCODER"), "enc");
}

// A bad additional entry costs only itself. The non-ASCII key is logged and skipped, ENCODER is
// still written and the call still gives true. COUNT holds a number instead of a string, so it is
// skipped too, but without a log line: there is one field and one record in total.
TEST(XiphWriter, AdditionalKeyOutsideASCIIIsSkippedWithALogLine) {
    TestMetadata metadata;
    auto additional = NewDictionary();
    CFDictionarySetValue(additional.get(), Str("NAÏVE").get(), CFSTR("skipped"));
    CFDictionarySetValue(additional.get(), CFSTR("ENCODER"), CFSTR("written"));
    CFDictionarySetValue(additional.get(), CFSTR("COUNT"), Int(3).get());
    metadata.SetAdditionalMetadata(additional.get());

    // The capture has to exist before the call so that it catches the record the call produces.
    LogCapture log(logger::err);
    TagLib::Ogg::XiphComment comment;
    ASSERT_TRUE(SetXiphCommentFromMetadata(metadata, &comment));
    EXPECT_EQ(FieldText(comment, "ENCODER"), "written");
    EXPECT_EQ(comment.fieldListMap().size(), 1u);
    ASSERT_EQ(log.records.size(), 1u);
    EXPECT_EQ(log.records[0].level, logger::err);
    EXPECT_EQ(log.records[0].message, "CFStringGetCString failed");
    EXPECT_EQ(log.records[0].facility, "Corvelle");
}

// 9007199254740993 is 2^53 + 1, which a double cannot hold, so the nearest one, 9007199254740992,
// is written with a sign, two decimals and the unit. The loss leaves one record at the info
// threshold and none at notice, while the written text is the same in both rounds.
TEST(XiphWriter, InexactDoubleIsLoggedOnlyAtLevelSix) {
    long long big = 9007199254740993LL;
    CFRef<CFNumberRef> number(CFNumberCreate(kCFAllocatorDefault, kCFNumberLongLongType, &big));
    TestMetadata metadata;
    metadata.SetReplayGainAlbumGain(number.get());
    for (int threshold : {logger::info, logger::notice}) {
        SCOPED_TRACE(threshold);
        // A new capture and a new comment in each round keep the record count and the field from
        // carrying over.
        LogCapture log(threshold);
        TagLib::Ogg::XiphComment comment;
        ASSERT_TRUE(SetXiphCommentFromMetadata(metadata, &comment));
        EXPECT_EQ(FieldText(comment, "REPLAYGAIN_ALBUM_GAIN"), "+9007199254740992.00 dB");
        EXPECT_EQ(log.records.size(), threshold >= logger::info ? 1u : 0u);
    }
}

// Passing false as the third argument must keep the writer away from pictures, even though a new
// one is pending. Both places where a comment can hold pictures are filled beforehand, the raw
// field and TagLib's parsed list. The raw text is no valid block, so it can only survive if it is
// left as it is.
TEST(XiphWriter, WritePicturesFalseLeavesPicturesAsTheyWere) {
    TestMetadata metadata;
    auto jpeg = FileData("cover.jpg");
    Attach(metadata, jpeg.get(), AttachedPicture::kFrontCover);

    TagLib::Ogg::XiphComment comment;
    comment.addField("METADATA_BLOCK_PICTURE", "field-text");
    auto *parsed = new TagLib::FLAC::Picture;
    parsed->setData(TagLib::ByteVector("old", 3));
    // The comment takes ownership of the picture, so the test must not delete it.
    comment.addPicture(parsed);
    ASSERT_TRUE(SetXiphCommentFromMetadata(metadata, &comment, false));
    EXPECT_EQ(FieldTexts(comment, "METADATA_BLOCK_PICTURE"), std::vector<std::string>{"field-text"});
    EXPECT_EQ(comment.pictureList().size(), 1u);
}

// With a picture change, the blocks of removed pictures go and those of the
// pictures that remain stay as they are, even when no image reader opens them.
TEST(XiphWriter, PictureChangeKeepsTheBlocksOfRemainingPictures) {
    // Two saved pictures are matched by two blocks in the comment. The front cover is then removed
    // and an artist picture added, so the expected result is the old back cover block first,
    // followed by the new block.
    auto jpeg = FileData("cover.jpg");
    TestMetadata metadata;
    metadata.AddSavedPicture(new AttachedPicture(Data("old").get(), AttachedPicture::kFrontCover, nullptr));
    metadata.AddSavedPicture(
        new AttachedPicture(Data("no image").get(), AttachedPicture::kBackCover, CFSTR("b")));
    metadata.RemoveAttachedPicturesOfType(AttachedPicture::kFrontCover);
    Attach(metadata, jpeg.get(), AttachedPicture::kArtist);

    TagLib::Ogg::XiphComment comment;
    // Types 3 and 4 are the FLAC numbers for front and back cover. Type, bytes and description
    // repeat those of the saved pictures above, which ties each block to its picture.
    for (const auto &p : {std::make_pair(3, "old"), std::make_pair(4, "no image")}) {
        auto *parsed = new TagLib::FLAC::Picture;
        parsed->setType(static_cast<TagLib::FLAC::Picture::Type>(p.first));
        parsed->setData(TagLib::ByteVector(p.second));
        // The bytes are plain text, so this MIME type could not be worked out from them again.
        // Finding it after the write shows that the block was kept and not rebuilt.
        parsed->setMimeType("image/heic");
        if (p.first == 4) parsed->setDescription("b");
        comment.addPicture(parsed);
    }
    ASSERT_TRUE(SetXiphCommentFromMetadata(metadata, &comment));
    std::vector<Block> blocks = PictureBlocks(comment);
    ASSERT_EQ(blocks.size(), 2u);
    EXPECT_EQ(blocks[0].type, 4);
    EXPECT_EQ(blocks[0].data, "no image");
    EXPECT_EQ(blocks[0].mime, "image/heic") << "the block is the file's own";
    EXPECT_EQ(blocks[1].type, 8);
    EXPECT_EQ(blocks[1].data, Bytes(jpeg.get()));

    // Without a picture change nothing of them is touched.
    TestMetadata unchanged;
    // Only one picture is saved here while the comment holds two blocks. Without a pending picture
    // change that difference must not cause a block to be removed.
    unchanged.AddSavedPicture(
        new AttachedPicture(Data("no image").get(), AttachedPicture::kBackCover, nullptr));
    ASSERT_TRUE(SetXiphCommentFromMetadata(unchanged, &comment));
    EXPECT_EQ(PictureBlocks(comment).size(), 2u);
}

// Writes a JPEG and a PNG and checks each block against the fixture's own bytes and the facts
// ImageIO reports, then reads the comment back. The pixel sizes are fixed, 64 by 48 and 32 by 32,
// while the depths are compared with the reported ones.
TEST(XiphWriter, PictureBlocksCarryTypeDescriptionMimeTypeAndSize) {
    auto jpeg = FileData("cover.jpg");
    auto png = FileData("cover.png");
    ImageFacts jpegFacts = FactsOf(jpeg.get());
    ImageFacts pngFacts = FactsOf(png.get());
    // Stops the test here if ImageIO could not read a fixture, because facts left at their
    // defaults would make the later comparisons meaningless.
    ASSERT_EQ(jpegFacts.mime, "image/jpeg");
    ASSERT_EQ(pngFacts.mime, "image/png");

    TestMetadata metadata;
    Attach(metadata, jpeg.get(), AttachedPicture::kFrontCover);
    Attach(metadata, png.get(), AttachedPicture::kBandLogo, Str("Bäck").get());

    TagLib::Ogg::XiphComment comment;
    ASSERT_TRUE(SetXiphCommentFromMetadata(metadata, &comment));
    std::vector<Block> blocks = PictureBlocks(comment);
    ASSERT_EQ(blocks.size(), 2u);

    EXPECT_EQ(blocks[0].type, 3);
    EXPECT_EQ(blocks[0].mime, "image/jpeg");
    EXPECT_EQ(blocks[0].description, "");
    EXPECT_EQ(blocks[0].width, 64);
    EXPECT_EQ(blocks[0].height, 48);
    EXPECT_EQ(blocks[0].depth, jpegFacts.depth);
    // FactsOf gives 0 when the depth is unknown, so the equality above could hold as 0 against 0.
    // This check rules that out.
    EXPECT_GT(blocks[0].depth, 0);
    // In a FLAC picture block, 0 means that the image does not use an indexed palette.
    EXPECT_EQ(blocks[0].colours, 0);
    EXPECT_EQ(blocks[0].data, Bytes(jpeg.get()));

    EXPECT_EQ(blocks[1].type, 19);
    EXPECT_EQ(blocks[1].mime, "image/png");
    EXPECT_EQ(blocks[1].description, "Bäck");
    EXPECT_EQ(blocks[1].width, 32);
    EXPECT_EQ(blocks[1].height, 32);
    EXPECT_EQ(blocks[1].depth, pngFacts.depth);
    EXPECT_EQ(blocks[1].data, Bytes(png.get()));

    // The reader gives the same pictures back.
    auto d = NewDictionary();
    PictureList list;
    ASSERT_TRUE(AddXiphCommentToDictionary(d.get(), list.pictures, &comment));
    ASSERT_EQ(list.pictures.size(), 2u);
    EXPECT_EQ(list.pictures[0]->GetType(), AttachedPicture::kFrontCover);
    EXPECT_EQ(Bytes(list.pictures[0]->GetData()), Bytes(jpeg.get()));
    EXPECT_EQ(list.pictures[1]->GetType(), AttachedPicture::kBandLogo);
    EXPECT_EQ(Text(list.pictures[1]->GetDescription()), "Bäck");
    EXPECT_EQ(Bytes(list.pictures[1]->GetData()), Bytes(png.get()));
}

// The bad picture stands between two good ones, which shows that a failure does not end the work:
// the PNG after it is still written and the order is kept. The false result therefore means that
// something was left out, not that the comment is unchanged.
TEST(XiphWriter, PictureThatIsNotAnImageIsLeftOutAndGivesFalse) {
    auto jpeg = FileData("cover.jpg");
    auto notImage = FileData("not-an-image.bin");
    auto png = FileData("cover.png");
    TestMetadata metadata;
    Attach(metadata, jpeg.get(), AttachedPicture::kFrontCover);
    Attach(metadata, notImage.get(), AttachedPicture::kOther);
    Attach(metadata, png.get(), AttachedPicture::kBackCover);

    TagLib::Ogg::XiphComment comment;
    EXPECT_FALSE(SetXiphCommentFromMetadata(metadata, &comment));
    std::vector<Block> blocks = PictureBlocks(comment);
    ASSERT_EQ(blocks.size(), 2u);
    EXPECT_EQ(blocks[0].type, 3);
    EXPECT_EQ(blocks[0].data, Bytes(jpeg.get()));
    EXPECT_EQ(blocks[1].type, 4);
    EXPECT_EQ(blocks[1].data, Bytes(png.get()));
}

// A picture with null data is treated like one that is not an image: the result is false, and no
// empty block is written in its place.
TEST(XiphWriter, PictureWithoutBytesIsLeftOut) {
    TestMetadata metadata;
    Attach(metadata, nullptr, AttachedPicture::kFrontCover);
    TagLib::Ogg::XiphComment comment;
    EXPECT_FALSE(SetXiphCommentFromMetadata(metadata, &comment));
    EXPECT_FALSE(comment.contains("METADATA_BLOCK_PICTURE"));
}
