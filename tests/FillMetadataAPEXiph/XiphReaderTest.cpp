// Reading Vorbis comments into the metadata dictionary.

#include <gtest/gtest.h>

#include <taglib/flacpicture.h>
#include <taglib/xiphcomment.h>

#include "APEXiphTestSupport.h"
#include "RireVoradove/FillMetadata/AddXiphCommentToDictionary.h"
#include "RireVoradove/FillMetadata/Base64Utilities.h"

using namespace apexiph;

namespace {

// A Base64 picture block as it stands in a METADATA_BLOCK_PICTURE text.
TagLib::String PictureText(int type, const std::string &data, const char *description = nullptr) {
    // Goes through TagLib's own block class, so the layout does not depend on the reader under
    // test.
    TagLib::FLAC::Picture block;
    // The cast lets a test pass a number outside the enum, such as 21.
    block.setType(static_cast<TagLib::FLAC::Picture::Type>(type));
    block.setMimeType("image/png");
    if (description) block.setDescription(TagLib::String(description, TagLib::String::UTF8));
    // The explicit length keeps zero bytes, as in "FI\0SH", which has five bytes.
    block.setData(TagLib::ByteVector(data.data(), static_cast<unsigned int>(data.size())));
    return TagLib::String(TagLib::EncodeBase64(block.render()), TagLib::String::UTF8);
}

// The comment as TagLib reads it back from its own rendering.
std::unique_ptr<TagLib::Ogg::XiphComment> Reparsed(const TagLib::Ogg::XiphComment &comment) {
    // False leaves out the framing bit that ends a comment packet in an Ogg Vorbis stream; the
    // parsing constructor does not need it.
    TagLib::ByteVector rendered = comment.render(false);
    return std::make_unique<TagLib::Ogg::XiphComment>(rendered);
}

} // namespace

TEST(XiphReader, NullArgumentsGiveFalse) {
    TagLib::Ogg::XiphComment comment;
    auto d = NewDictionary();
    std::vector<AttachedPicture *> pictures;
    // One argument is null at a time, so each check is shown to work without the other.
    EXPECT_FALSE(AddXiphCommentToDictionary(nullptr, pictures, &comment));
    EXPECT_FALSE(AddXiphCommentToDictionary(d.get(), pictures, nullptr));
}

TEST(XiphReader, EmptyCommentEmptiesThePictureList) {
    TagLib::Ogg::XiphComment comment;
    auto d = NewDictionary();
    // This picture lives on the stack, so the reader may drop the pointer from the vector but must
    // not delete it. For the same reason the vector is a plain one: a PictureList would delete
    // whatever was left in it.
    AttachedPicture earlier(nullptr, AttachedPicture::kOther, nullptr);
    std::vector<AttachedPicture *> pictures{&earlier};
    EXPECT_TRUE(AddXiphCommentToDictionary(d.get(), pictures, &comment));
    EXPECT_TRUE(pictures.empty());
    // An empty comment still counts as read, but it must add nothing, not even an empty nested
    // dictionary.
    EXPECT_EQ(CFDictionaryGetCount(d.get()), 0) << "no Additional Metadata entry";
}

// The reader shares the APE reader's field table; each row once, in lower case.
TEST(XiphReader, TableRowsUseTheSharedConversions) {
    struct Row {
        const char *name;
        const char *text;
        // Used below to pick out the DATE row; the checks name their key themselves.
        CFStringRef key;
        std::function<void(CFDictionaryRef)> check;
    };
    // The odd inputs pin the conversions: "abc" as a total gives 0 and not a missing entry, "yes"
    // gives false because it is not "1", and "-3.20 dB" gives -3.2 with the unit ignored. The year
    // and date rows look up the literal texts "Date" and "Release Date", which also fixes the
    // strings behind those two keys.
    const Row rows[] = {
        {"title", "Title", kMetadataTitleKey,
         [](CFDictionaryRef d) { EXPECT_EQ(StringAt(d, kMetadataTitleKey), "Title"); }},
        {"year", "1999", kMetadataYearKey,
         [](CFDictionaryRef d) { EXPECT_EQ(StringAt(d, CFSTR("Date")), "1999"); }},
        {"date", "1999-05-01", kMetadataReleaseDateKey,
         [](CFDictionaryRef d) { EXPECT_EQ(StringAt(d, CFSTR("Release Date")), "1999-05-01"); }},
        {"tracknumber", "3", kMetadataTrackNumberKey,
         [](CFDictionaryRef d) { EXPECT_EQ(IntAt(d, kMetadataTrackNumberKey), 3); }},
        {"tracktotal", "abc", kMetadataTrackTotalKey,
         [](CFDictionaryRef d) { EXPECT_EQ(IntAt(d, kMetadataTrackTotalKey), 0); }},
        {"compilation", "1", kMetadataCompilationKey,
         [](CFDictionaryRef d) { EXPECT_EQ(BoolAt(d, kMetadataCompilationKey), true); }},
        {"compilation", "yes", kMetadataCompilationKey,
         [](CFDictionaryRef d) { EXPECT_EQ(BoolAt(d, kMetadataCompilationKey), false); }},
        {"lyrics", "words", kMetadataLyricsKey,
         [](CFDictionaryRef d) { EXPECT_EQ(StringAt(d, kMetadataLyricsKey), "words"); }},
        {"replaygain_album_gain", "-3.20 dB", kReplayGainAlbumGainKey,
         [](CFDictionaryRef d) { EXPECT_DOUBLE_EQ(DoubleAt(d, kReplayGainAlbumGainKey).value_or(1), -3.2); }},
        {"replaygain_reference_loudness", "89.0 dB", kReplayGainReferenceLoudnessKey,
         [](CFDictionaryRef d) {
             EXPECT_DOUBLE_EQ(DoubleAt(d, kReplayGainReferenceLoudnessKey).value_or(0), 89.0);
         }},
        {"grouping", "Group", kMetadataGroupingKey,
         [](CFDictionaryRef d) { EXPECT_EQ(StringAt(d, kMetadataGroupingKey), "Group"); }},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(std::string(row.name) + "=" + row.text);
        // A new comment and dictionary for each row, so that the count at the end of the loop
        // covers this row alone.
        TagLib::Ogg::XiphComment comment;
        // TagLib stores field names in upper case, so a lower-case name must lead to the same
        // table row.
        comment.addField(row.name, row.text);
        auto d = NewDictionary();
        PictureList list;
        ASSERT_TRUE(AddXiphCommentToDictionary(d.get(), list.pictures, &comment));
        row.check(d.get());
        // A DATE without a YEAR is the year as well.
        const bool date = CFEqual(row.key, kMetadataReleaseDateKey);
        if (date) {
            EXPECT_EQ(StringAt(d.get(), kMetadataYearKey), row.text);
        }
        // An exact count catches stray entries, such as a known field that also lands in the
        // additional metadata. DATE gives two, the release date and the year.
        EXPECT_EQ(CFDictionaryGetCount(d.get()), date ? 2 : 1);
    }
}

TEST(XiphReader, FieldWithTwoValuesStoresTheFirst) {
    TagLib::Ogg::XiphComment comment;
    // False means do not replace; with TagLib's default of true the second call would remove
    // "first".
    comment.addField("ARTIST", "first", false);
    comment.addField("ARTIST", "second", false);
    auto d = NewDictionary();
    PictureList list;
    ASSERT_TRUE(AddXiphCommentToDictionary(d.get(), list.pictures, &comment));
    EXPECT_EQ(StringAt(d.get(), kMetadataArtistKey), "first");
}

// Both are the comment; DESCRIPTION, visited later, wins.
TEST(XiphReader, CommentAndDescriptionBothGiveTheComment) {
    TagLib::Ogg::XiphComment comment;
    // Added in the opposite order to show that insertion order has no effect: TagLib keeps the
    // fields in a map sorted by name, so COMMENT comes before DESCRIPTION.
    comment.addField("DESCRIPTION", "from description");
    comment.addField("COMMENT", "from comment");
    auto d = NewDictionary();
    PictureList list;
    ASSERT_TRUE(AddXiphCommentToDictionary(d.get(), list.pictures, &comment));
    EXPECT_EQ(StringAt(d.get(), kMetadataCommentKey), "from description");
    // The field named DESCRIPTION must not fill the separate description key.
    EXPECT_FALSE(CFDictionaryContainsKey(d.get(), kMetadataDescriptionKey));
}

TEST(XiphReader, TrackNumberWithATotalGivesBoth) {
    TagLib::Ogg::XiphComment comment;
    // The text is split at the slash, so "3/12" gives number 3 and total 12 although there is no
    // TRACKTOTAL field.
    comment.addField("TRACKNUMBER", "3/12");
    comment.addField("DISCNUMBER", "1/2");
    // DISCNUMBER offers the total 2 and this field says 3; the expected result is 3.
    comment.addField("DISCTOTAL", "3"); // a total field of its own wins
    auto d = NewDictionary();
    PictureList list;
    ASSERT_TRUE(AddXiphCommentToDictionary(d.get(), list.pictures, &comment));
    EXPECT_EQ(IntAt(d.get(), kMetadataTrackNumberKey), 3);
    EXPECT_EQ(IntAt(d.get(), kMetadataTrackTotalKey), 12);
    EXPECT_EQ(IntAt(d.get(), kMetadataDiscNumberKey), 1);
    EXPECT_EQ(IntAt(d.get(), kMetadataDiscTotalKey), 3);
}

TEST(XiphReader, UnknownFieldsGoToAdditionalMetadataWithTheirFirstText) {
    TagLib::Ogg::XiphComment comment;
    comment.addField("ENCODER", "libvorbis", false);
    comment.addField("ENCODER", "second", false);
    comment.addField("MUSICBRAINZ_ALBUMID", "9e8c");
    auto d = NewDictionary();
    PictureList list;
    ASSERT_TRUE(AddXiphCommentToDictionary(d.get(), list.pictures, &comment));
    CFDictionaryRef additional = AdditionalAt(d.get());
    // ASSERT, because the lines below use the pointer.
    ASSERT_NE(additional, nullptr);
    // Two names give two entries, although three texts were added: the second ENCODER text is
    // dropped.
    EXPECT_EQ(CFDictionaryGetCount(additional), 2);
    EXPECT_EQ(StringAt(additional, CFSTR("ENCODER")), "libvorbis");
    EXPECT_EQ(StringAt(additional, CFSTR("MUSICBRAINZ_ALBUMID")), "9e8c");
}

// TagLib keeps the name of a field whose values were removed one by one.
TEST(XiphReader, FieldWithoutValuesIsSkipped) {
    TagLib::Ogg::XiphComment comment;
    comment.addField("TITLE", "gone");
    comment.removeFields("TITLE", "gone");
    comment.addField("ENCODER", "x");
    comment.removeFields("ENCODER", "x");
    // Makes sure that the comment really is in the state under test. If TagLib had removed the
    // names as well, the reader would see an empty comment and the test would prove nothing.
    ASSERT_EQ(comment.fieldListMap().size(), 2u);
    auto d = NewDictionary();
    PictureList list;
    ASSERT_TRUE(AddXiphCommentToDictionary(d.get(), list.pictures, &comment));
    // Covers both paths: the known name must not store an empty title, and the unknown one must
    // not create a nested dictionary.
    EXPECT_EQ(CFDictionaryGetCount(d.get()), 0);
}

TEST(XiphReader, EachPictureTextGivesOnePictureInOrder) {
    TagLib::Ogg::XiphComment comment;
    comment.addField("METADATA_BLOCK_PICTURE", PictureText(3, "FRONT", "Front"), false);
    // The image data contains a zero byte, so a reader that treats it as a C string would return
    // "FI".
    comment.addField("METADATA_BLOCK_PICTURE", PictureText(17, std::string("FI\0SH", 5)), false);
    auto d = NewDictionary();
    PictureList list;
    ASSERT_TRUE(AddXiphCommentToDictionary(d.get(), list.pictures, &comment));
    // The picture field has a use of its own and must not be listed among the unknown fields.
    EXPECT_EQ(AdditionalAt(d.get()), nullptr);
    ASSERT_EQ(list.pictures.size(), 2u);
    EXPECT_EQ(list.pictures[0]->GetType(), AttachedPicture::kFrontCover);
    EXPECT_EQ(Text(list.pictures[0]->GetDescription()), "Front");
    EXPECT_EQ(Bytes(list.pictures[0]->GetData()), "FRONT");
    // Number 17 in the block has to map to the matching enum value, just as 3 does for the front
    // cover.
    EXPECT_EQ(list.pictures[1]->GetType(), AttachedPicture::kColouredFish);
    EXPECT_EQ(Bytes(list.pictures[1]->GetData()), std::string("FI\0SH", 5));
}

TEST(XiphReader, BadPictureTextsAreSkipped) {
    TagLib::Ogg::XiphComment comment;
    // Fails at the decoding step, before any block is parsed.
    comment.addField("METADATA_BLOCK_PICTURE", "this is not base64 at all!", false);
    // Valid Base64 of bytes that are no picture block.
    comment.addField("METADATA_BLOCK_PICTURE", "AAAAAAAAAAAA", false);
    // A block that claims more picture data than it holds.
    TagLib::FLAC::Picture block;
    // The image data stands last in a rendered block. Cutting four bytes leaves "abcd", while the
    // length field in front of it still says 8.
    block.setData(TagLib::ByteVector("abcdefgh", 8));
    TagLib::ByteVector truncated = block.render();
    truncated.resize(truncated.size() - 4);
    comment.addField("METADATA_BLOCK_PICTURE",
                     TagLib::String(TagLib::EncodeBase64(truncated), TagLib::String::UTF8), false);
    // The good picture comes last, so the test also shows that the bad texts before it do not stop
    // the loop.
    comment.addField("METADATA_BLOCK_PICTURE", PictureText(4, "BACK"), false);

    auto d = NewDictionary();
    PictureList list;
    ASSERT_TRUE(AddXiphCommentToDictionary(d.get(), list.pictures, &comment));
    // The bad texts are skipped without an error: the call still returned true, and one picture
    // out of four is left.
    ASSERT_EQ(list.pictures.size(), 1u);
    EXPECT_EQ(list.pictures[0]->GetType(), AttachedPicture::kBackCover);
    EXPECT_EQ(Bytes(list.pictures[0]->GetData()), "BACK");
}

TEST(XiphReader, DescriptionOfAPictureBlock) {
    // An empty description in a block reads as an empty text (TagLib reads the
    // block's zero-length text as an empty, not a null, string).
    TagLib::Ogg::XiphComment comment;
    comment.addField("METADATA_BLOCK_PICTURE", PictureText(3, "A"), false);
    comment.addField("METADATA_BLOCK_PICTURE", PictureText(3, "B", "Bäck"), false);
    auto d = NewDictionary();
    PictureList list;
    ASSERT_TRUE(AddXiphCommentToDictionary(d.get(), list.pictures, &comment));
    ASSERT_EQ(list.pictures.size(), 2u);
    // The fallback accepts a null description as well as an empty one, so this line does not tell
    // the two apart.
    EXPECT_EQ(Text(list.pictures[0]->GetDescription()).value_or(""), "");
    EXPECT_EQ(Text(list.pictures[1]->GetDescription()), "Bäck");
}

TEST(XiphReader, PictureTypeOutsideTheKnownListReadsAsOther) {
    TagLib::Ogg::XiphComment comment;
    // The picture types of the FLAC format run from 0 to 20, so 21 is the first number past the
    // end.
    comment.addField("METADATA_BLOCK_PICTURE", PictureText(21, "X"), false);
    auto d = NewDictionary();
    PictureList list;
    ASSERT_TRUE(AddXiphCommentToDictionary(d.get(), list.pictures, &comment));
    ASSERT_EQ(list.pictures.size(), 1u);
    // The picture itself is kept; its type alone falls back to kOther.
    EXPECT_EQ(list.pictures[0]->GetType(), AttachedPicture::kOther);
}

// A comment read from a file holds its picture blocks in TagLib's picture
// list, not among the fields.
TEST(XiphReader, PicturesThatTagLibParsedAreRead) {
    // The pictures start out as text fields and become TagLib picture objects when the rendered
    // comment is parsed. The reader therefore takes them from another place than in the tests
    // above, where they were still fields.
    TagLib::Ogg::XiphComment original;
    original.addField("TITLE", "with pictures");
    original.addField("METADATA_BLOCK_PICTURE", PictureText(3, "ONE", "first"), false);
    original.addField("METADATA_BLOCK_PICTURE", PictureText(8, "TWO"), false);
    auto parsed = Reparsed(original);
    // These two checks confirm that parsing moved the pictures out of the fields; otherwise the
    // test would take the same path as the others.
    ASSERT_FALSE(parsed->contains("METADATA_BLOCK_PICTURE"));
    ASSERT_EQ(parsed->pictureList().size(), 2u);

    auto d = NewDictionary();
    PictureList list;
    ASSERT_TRUE(AddXiphCommentToDictionary(d.get(), list.pictures, parsed.get()));
    EXPECT_EQ(StringAt(d.get(), kMetadataTitleKey), "with pictures");
    // The order of the original fields has to survive rendering, parsing and reading.
    ASSERT_EQ(list.pictures.size(), 2u);
    EXPECT_EQ(list.pictures[0]->GetType(), AttachedPicture::kFrontCover);
    EXPECT_EQ(Text(list.pictures[0]->GetDescription()), "first");
    EXPECT_EQ(Bytes(list.pictures[0]->GetData()), "ONE");
    EXPECT_EQ(list.pictures[1]->GetType(), AttachedPicture::kArtist);
    EXPECT_EQ(Bytes(list.pictures[1]->GetData()), "TWO");
}
