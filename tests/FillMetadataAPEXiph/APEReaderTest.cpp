// Reading APE tags into the metadata dictionary.

#include <gtest/gtest.h>

#include <cctype>
#include <optional>

#include <taglib/apeitem.h>
#include <taglib/apetag.h>

#include "APEXiphTestSupport.h"
#include "RireVoradove/FillMetadata/AddAPETagToDictionary.h"

using namespace apexiph;

namespace {

// Selects which value member of Expected counts and which typed accessor reads the dictionary
// back.
enum class Kind { String, Integer, Boolean, Double };

// Rows fill this aggregate by position, so the member order is part of the table's format. A later
// member can be reached only by giving the ones before it: a Boolean row spells out an empty text
// and a 0 before its flag, as in {key, Kind::Boolean, "", 0, true}. Members that do not belong to
// the kind are ignored.
struct Expected {
    CFStringRef key;
    Kind kind;
    std::string text; // String
    int number = 0;   // Integer
    bool flag = false;
    double decimal = 0;
};

// Looks at one key and nothing else, so stray entries go unnoticed here; a caller that cares about
// them has to check the dictionary's count itself. A missing string or integer comes back as an
// empty optional, which never equals a plain value, so absence fails the comparison.
void ExpectStored(CFDictionaryRef d, const Expected &e) {
    switch (e.kind) {
    case Kind::String:
        EXPECT_EQ(StringAt(d, e.key), e.text);
        break;
    case Kind::Integer:
        EXPECT_EQ(IntAt(d, e.key), e.number);
        break;
    case Kind::Boolean:
        EXPECT_EQ(BoolAt(d, e.key), e.flag);
        break;
    case Kind::Double:
        // The optional must hold a value before the next line dereferences it. A failed ASSERT
        // returns from this helper alone, and the calling test carries on with its next statement.
        ASSERT_TRUE(DoubleAt(d, e.key).has_value());
        EXPECT_DOUBLE_EQ(*DoubleAt(d, e.key), e.decimal);
        break;
    }
}

// Works byte by byte, which is enough for the ASCII field names passed in. The cast to unsigned
// char matters because std::tolower is undefined for negative values other than EOF, and char may
// be signed.
std::string Lower(std::string s) {
    for (char &c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

struct FieldCase {
    const char *name;
    const char *text;
    Expected expected;
};

// Every row of the field table, with a text that shows its conversion.
const std::vector<FieldCase> &AllRows() {
    // Built on the first call and then shared by reference. Because that call comes from a running
    // test, the key constants are read after static initialisation. Several names share a key,
    // such as TRACKNUMBER and TRACK or COMMENT and DESCRIPTION, so rows have to be tried one at a
    // time in separate tags. The numeric texts also show what the conversions tolerate: " 2" gives
    // 2, "+4" gives 4 and "-6.50 dB" gives -6.5.
    static const std::vector<FieldCase> rows = {
        {"ALBUM", "Album Ålbum", {kMetadataAlbumTitleKey, Kind::String, "Album Ålbum"}},
        {"ARTIST", "Ärtist", {kMetadataArtistKey, Kind::String, "Ärtist"}},
        {"COMMENT", "a comment", {kMetadataCommentKey, Kind::String, "a comment"}},
        {"YEAR", "1999", {kMetadataYearKey, Kind::String, "1999"}},
        {"ALBUMARTIST", "Band", {kMetadataAlbumArtistKey, Kind::String, "Band"}},
        {"COMPOSER", "Čomposer", {kMetadataComposerKey, Kind::String, "Čomposer"}},
        {"GENRE", "Rock", {kMetadataGenreKey, Kind::String, "Rock"}},
        {"DATE", "1999-05-01", {kMetadataReleaseDateKey, Kind::String, "1999-05-01"}},
        {"DESCRIPTION", "described", {kMetadataCommentKey, Kind::String, "described"}},
        {"TITLE", "日本", {kMetadataTitleKey, Kind::String, "日本"}},
        {"TRACKNUMBER", "3", {kMetadataTrackNumberKey, Kind::Integer, "", 3}},
        {"TRACKTOTAL", "12", {kMetadataTrackTotalKey, Kind::Integer, "", 12}},
        {"COMPILATION", "1", {kMetadataCompilationKey, Kind::Boolean, "", 0, true}},
        {"DISCNUMBER", " 2", {kMetadataDiscNumberKey, Kind::Integer, "", 2}},
        {"DISCTOTAL", "+4", {kMetadataDiscTotalKey, Kind::Integer, "", 4}},
        {"LYRICS", "la la\nla", {kMetadataLyricsKey, Kind::String, "la la\nla"}},
        {"BPM", "120", {kMetadataBPMKey, Kind::Integer, "", 120}},
        {"RATING", "-3", {kMetadataRatingKey, Kind::Integer, "", -3}},
        {"ISRC", "USRC17607839", {kMetadataISRCKey, Kind::String, "USRC17607839"}},
        {"MCN", "0123456789012", {kMetadataMCNKey, Kind::String, "0123456789012"}},
        {"TITLESORT", "Title, The", {kMetadataTitleSortOrderKey, Kind::String, "Title, The"}},
        {"ALBUMTITLESORT", "Album, An", {kMetadataAlbumTitleSortOrderKey, Kind::String, "Album, An"}},
        {"ARTISTSORT", "Artist, X", {kMetadataArtistSortOrderKey, Kind::String, "Artist, X"}},
        {"ALBUMARTISTSORT", "Band, The", {kMetadataAlbumArtistSortOrderKey, Kind::String, "Band, The"}},
        {"COMPOSERSORT", "Composer, C", {kMetadataComposerSortOrderKey, Kind::String, "Composer, C"}},
        {"GROUPING", "Group", {kMetadataGroupingKey, Kind::String, "Group"}},
        {"REPLAYGAIN_REFERENCE_LOUDNESS",
         "89.0 dB",
         {kReplayGainReferenceLoudnessKey, Kind::Double, "", 0, false, 89.0}},
        {"REPLAYGAIN_TRACK_GAIN", "-6.50 dB", {kReplayGainTrackGainKey, Kind::Double, "", 0, false, -6.5}},
        {"REPLAYGAIN_TRACK_PEAK",
         "0.98765432",
         {kReplayGainTrackPeakKey, Kind::Double, "", 0, false, 0.98765432}},
        {"REPLAYGAIN_ALBUM_GAIN", "+1.50 dB", {kReplayGainAlbumGainKey, Kind::Double, "", 0, false, 1.5}},
        {"REPLAYGAIN_ALBUM_PEAK", "0.5", {kReplayGainAlbumPeakKey, Kind::Double, "", 0, false, 0.5}},
        {"TRACK", "5", {kMetadataTrackNumberKey, Kind::Integer, "", 5}},
        {"DISC", "2", {kMetadataDiscNumberKey, Kind::Integer, "", 2}},
        {"ALBUM ARTIST", "Band", {kMetadataAlbumArtistKey, Kind::String, "Band"}},
    };
    return rows;
}

} // namespace

TEST(APEReader, NullArgumentsGiveFalse) {
    TagLib::APE::Tag tag;
    // The tag holds a title, so the zero count at the end shows that a refused call stored
    // nothing, rather than that there was nothing to store.
    tag.addValue("TITLE", "x");
    auto d = NewDictionary();
    std::vector<AttachedPicture *> pictures;
    EXPECT_FALSE(AddAPETagToDictionary(nullptr, pictures, &tag));
    EXPECT_FALSE(AddAPETagToDictionary(d.get(), pictures, nullptr));
    EXPECT_EQ(CFDictionaryGetCount(d.get()), 0);
}

// A tag without items is a success, unlike a null tag. The title and the picture put in beforehand
// must both survive, so the reader may not clear its outputs first.
TEST(APEReader, EmptyTagChangesNothing) {
    TagLib::APE::Tag tag;
    auto d = NewDictionary();
    CFDictionarySetValue(d.get(), kMetadataTitleKey, CFSTR("before"));
    PictureList list;
    // A picture without data or description will do, since the test looks only at the length of
    // the list.
    list.pictures.push_back(new AttachedPicture(nullptr, AttachedPicture::kOther, nullptr));

    EXPECT_TRUE(AddAPETagToDictionary(d.get(), list.pictures, &tag));
    EXPECT_EQ(CFDictionaryGetCount(d.get()), 1);
    EXPECT_EQ(StringAt(d.get(), kMetadataTitleKey), "before");
    EXPECT_EQ(list.pictures.size(), 1u);
}

// Each row of the table in upper, lower and mixed case.
TEST(APEReader, EveryTableRowIsStoredWithItsConversionIgnoringCase) {
    for (const FieldCase &row : AllRows()) {
        std::string upper = row.name;
        std::string mixed = Lower(upper);
        // Raises the first letter alone, so TRACKNUMBER is tried as "TRACKNUMBER", "tracknumber"
        // and "Tracknumber", and ALBUM ARTIST also as "Album artist".
        mixed[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(mixed[0])));
        for (const std::string &name : {upper, Lower(upper), mixed}) {
            SCOPED_TRACE(name);
            // Tag, dictionary and list are new for each spelling. Leftovers from an earlier pass
            // would upset the exact count below and could hide a field that was not stored.
            TagLib::APE::Tag tag;
            // TagLib takes a narrow string as Latin-1 unless told otherwise. Without the UTF8
            // argument the two bytes of "Å" would become two characters and the non-ASCII rows
            // would fail.
            tag.addValue(TagLib::String(name, TagLib::String::UTF8),
                         TagLib::String(row.text, TagLib::String::UTF8));
            auto d = NewDictionary();
            PictureList list;
            ASSERT_TRUE(AddAPETagToDictionary(d.get(), list.pictures, &tag));
            ExpectStored(d.get(), row.expected);
            // A DATE without a YEAR is the year as well.
            const bool date = CFEqual(row.expected.key, kMetadataReleaseDateKey);
            if (date) {
                EXPECT_EQ(StringAt(d.get(), kMetadataYearKey), row.text);
            }
            // Additional metadata would be one more entry in this dictionary, so the exact count
            // also rules it out. A DATE row gives two entries, the release date and the year.
            EXPECT_EQ(CFDictionaryGetCount(d.get()), date ? 2 : 1)
                << "only the row's key, no additional metadata";
        }
    }
}

// The expected values follow the leading number of the text: "7 of 9" gives 7, and "-3.20 dB"
// gives -3.2. Text with no leading number still stores its key, with 0 or 0.0. A compilation is
// true for a nonzero number, so "2" is true while "0" and "yes" are false.
TEST(APEReader, ConversionsOfOddTexts) {
    const FieldCase cases[] = {
        {"TRACKTOTAL", "abc", {kMetadataTrackTotalKey, Kind::Integer, "", 0}},
        {"TRACKNUMBER", "7 of 9", {kMetadataTrackNumberKey, Kind::Integer, "", 7}},
        {"COMPILATION", "0", {kMetadataCompilationKey, Kind::Boolean, "", 0, false}},
        {"COMPILATION", "yes", {kMetadataCompilationKey, Kind::Boolean, "", 0, false}},
        {"COMPILATION", "2", {kMetadataCompilationKey, Kind::Boolean, "", 0, true}},
        {"REPLAYGAIN_TRACK_GAIN", "loud", {kReplayGainTrackGainKey, Kind::Double, "", 0, false, 0.0}},
        {"REPLAYGAIN_ALBUM_GAIN", "-3.20 dB", {kReplayGainAlbumGainKey, Kind::Double, "", 0, false, -3.2}},
    };
    for (const FieldCase &c : cases) {
        SCOPED_TRACE(std::string(c.name) + "=" + c.text);
        TagLib::APE::Tag tag;
        tag.addValue(c.name, c.text);
        auto d = NewDictionary();
        PictureList list;
        ASSERT_TRUE(AddAPETagToDictionary(d.get(), list.pictures, &tag));
        ExpectStored(d.get(), c.expected);
    }
}

// Both are the comment; DESCRIPTION, visited later, wins.
TEST(APEReader, CommentAndDescriptionBothGiveTheComment) {
    TagLib::APE::Tag tag;
    // Added in the opposite of key order. TagLib keeps the items in a map sorted by name, so
    // COMMENT is still visited before DESCRIPTION, and the outcome does not hang on the order of
    // these two calls.
    tag.addValue("DESCRIPTION", "from description");
    tag.addValue("COMMENT", "from comment");
    auto d = NewDictionary();
    PictureList list;
    ASSERT_TRUE(AddAPETagToDictionary(d.get(), list.pictures, &tag));
    EXPECT_EQ(StringAt(d.get(), kMetadataCommentKey), "from description");
    // A separate description key exists, but a DESCRIPTION item must not fill it.
    EXPECT_FALSE(CFDictionaryContainsKey(d.get(), kMetadataDescriptionKey));
}

// A number with a total after a slash gives both; a total field of its own wins.
TEST(APEReader, TotalsAfterASlash) {
    // An empty total means that the total key must be absent, not zero: "4/" has nothing after the
    // slash and gives the number 4 alone. "02/03" gives 2 and 3, without the leading zeros. With a
    // TRACKTOTAL of 9 beside it, the 3 after the slash gives way to the 9.
    const struct {
        std::vector<std::pair<const char *, const char *>> items;
        int number;
        std::optional<int> total;
    } cases[] = {
        {{{"TRACKNUMBER", "3/12"}}, 3, 12},
        {{{"Track", "02/03"}}, 2, 3},
        {{{"Track", "02/03"}, {"TRACKTOTAL", "9"}}, 2, 9},
        {{{"TRACKNUMBER", "4/"}}, 4, std::nullopt},
    };
    for (const auto &c : cases) {
        TagLib::APE::Tag tag;
        for (const auto &item : c.items)
            tag.addValue(item.first, item.second);
        auto d = NewDictionary();
        PictureList list;
        ASSERT_TRUE(AddAPETagToDictionary(d.get(), list.pictures, &tag));
        EXPECT_EQ(IntAt(d.get(), kMetadataTrackNumberKey), c.number);
        // Both sides are optionals, so two empty ones compare equal; that is how the "4/" case
        // passes.
        EXPECT_EQ(IntAt(d.get(), kMetadataTrackTotalKey), c.total);
    }
}

// DATE stands in for the year only while there is no YEAR. With both present, the year stays
// "1999" and is not replaced by the longer date. The literal keys also pin the strings behind the
// constants: the year is stored under "Date", the full date under "Release Date".
TEST(APEReader, YearAndDateFillDifferentKeys) {
    TagLib::APE::Tag tag;
    tag.addValue("YEAR", "1999");
    tag.addValue("DATE", "1999-05-01");
    auto d = NewDictionary();
    PictureList list;
    ASSERT_TRUE(AddAPETagToDictionary(d.get(), list.pictures, &tag));
    EXPECT_EQ(StringAt(d.get(), CFSTR("Date")), "1999");
    EXPECT_EQ(StringAt(d.get(), CFSTR("Release Date")), "1999-05-01");
}

TEST(APEReader, ReplacesEarlierValuesAndKeepsOthers) {
    TagLib::APE::Tag tag;
    tag.addValue("TITLE", "new");
    auto d = NewDictionary();
    CFDictionarySetValue(d.get(), kMetadataTitleKey, CFSTR("old"));
    CFDictionarySetValue(d.get(), kMetadataArtistKey, CFSTR("kept"));
    PictureList list;
    ASSERT_TRUE(AddAPETagToDictionary(d.get(), list.pictures, &tag));
    EXPECT_EQ(StringAt(d.get(), kMetadataTitleKey), "new");
    EXPECT_EQ(StringAt(d.get(), kMetadataArtistKey), "kept");
}

TEST(APEReader, OnlyFirstValueOfAnItemIsRead) {
    TagLib::APE::Tag tag;
    // The third argument turns off replacement, so the second call appends to the same item. With
    // the default, "second" would replace "first" and the item would again hold a single value.
    tag.addValue("ARTIST", "first", false);
    tag.addValue("ARTIST", "second", false);
    auto d = NewDictionary();
    PictureList list;
    ASSERT_TRUE(AddAPETagToDictionary(d.get(), list.pictures, &tag));
    EXPECT_EQ(StringAt(d.get(), kMetadataArtistKey), "first");
}

// TagLib files items under upper-case names but keeps the original spelling inside the item. The
// additional keys must come from the item, because dictionary lookups by CFString are
// case-sensitive. TITLE has a row in the table and so is not among the two entries counted.
TEST(APEReader, UnknownTextItemsGoToAdditionalMetadataSpelledAsInTheTag) {
    TagLib::APE::Tag tag;
    tag.addValue("MusicBrainz_AlbumId", "9e8c-id");
    tag.addValue("Encoder", "enc 1.0");
    tag.addValue("TITLE", "t");
    auto d = NewDictionary();
    PictureList list;
    ASSERT_TRUE(AddAPETagToDictionary(d.get(), list.pictures, &tag));

    CFDictionaryRef additional = AdditionalAt(d.get());
    // Stops the test when the nested dictionary is missing, as the calls below cannot take a null
    // dictionary.
    ASSERT_NE(additional, nullptr);
    EXPECT_EQ(CFDictionaryGetCount(additional), 2);
    EXPECT_EQ(StringAt(additional, CFSTR("MusicBrainz_AlbumId")), "9e8c-id");
    EXPECT_EQ(StringAt(additional, CFSTR("Encoder")), "enc 1.0");
    EXPECT_FALSE(StringAt(additional, CFSTR("MUSICBRAINZ_ALBUMID")).has_value());
}

TEST(APEReader, NoAdditionalMetadataWhenEveryItemIsInTheTable) {
    TagLib::APE::Tag tag;
    tag.addValue("TITLE", "t");
    tag.addValue("ARTIST", "a");
    auto d = NewDictionary();
    auto earlier = NewDictionary();
    CFDictionarySetValue(earlier.get(), CFSTR("ENCODER"), CFSTR("kept"));
    CFDictionarySetValue(d.get(), kMetadataAdditionalMetadataKey, earlier.get());
    PictureList list;
    ASSERT_TRUE(AddAPETagToDictionary(d.get(), list.pictures, &tag));
    // Compares pointers, not contents: the very same dictionary object has to be there still, not
    // an equal copy or an empty replacement.
    EXPECT_EQ(AdditionalAt(d.get()), earlier.get()) << "an earlier reader's entry stays";
}

TEST(APEReader, CoverItems) {
    using std::string;
    // The value is laid out as description, one zero byte, then image bytes. When picture is
    // false, the type, description and data are not looked at.
    struct CoverCase {
        const char *key;
        string value;
        bool picture;
        AttachedPicture::Type type;
        std::optional<string> description;
        string data;
    };
    // The values need explicit lengths, because a plain C string would end at its first zero byte:
    // "front\0IMAGE" is 5 + 1 + 5 = 11 bytes. The first zero ends the description and later ones
    // belong to the image, so "Bäck\0\0\1\2" leaves the three bytes \0\1\2. Its literal is split
    // after \xA4 because the following "c" would be read as another hex digit.
    const CoverCase cases[] = {
        {"Cover Art (Front)", string("front\0IMAGE", 11), true, AttachedPicture::kFrontCover, "front",
         "IMAGE"},
        {"Cover Art (Back)", string("\0PNGDATA", 8), true, AttachedPicture::kBackCover, "", "PNGDATA"},
        {"cover art (front)", string("x\0abc", 5), true, AttachedPicture::kFrontCover, "x", "abc"},
        {"COVER ART (BACK)",
         string("B\xC3\xA4"
                "ck\0\0\1\2",
                9),
         true, AttachedPicture::kBackCover, "Bäck", string("\0\1\2", 3)},
        // The image bytes are taken whole, zero bytes included.
        {"Cover Art (Front)", string("d\0a\0b", 5), true, AttachedPicture::kFrontCover, "d",
         string("a\0b", 3)},
        // Four bytes whose last is the only zero: a 3-byte description, no image.
        {"Cover Art (Front)", string("abc\0", 4), true, AttachedPicture::kFrontCover, "abc", ""},
        // Three bytes are too short, even with a zero byte.
        {"Cover Art (Front)", string("a\0b", 3), false, AttachedPicture::kOther, std::nullopt, ""},
        // No zero byte.
        {"Cover Art (Back)", string("abcdefgh", 8), false, AttachedPicture::kOther, std::nullopt, ""},
        // Other names give nothing.
        {"Cover Art (Other)", string("d\0image", 7), false, AttachedPicture::kOther, std::nullopt, ""},
        {"Thumbnail", string("d\0image", 7), false, AttachedPicture::kOther, std::nullopt, ""},
    };
    for (const CoverCase &c : cases) {
        SCOPED_TRACE(c.key);
        TagLib::APE::Tag tag;
        tag.setData(c.key, TagLib::ByteVector(c.value.data(), static_cast<unsigned int>(c.value.size())));
        auto d = NewDictionary();
        PictureList list;
        // The call succeeds for unusable covers too: a bad item is skipped and does not fail the
        // whole tag.
        ASSERT_TRUE(AddAPETagToDictionary(d.get(), list.pictures, &tag));
        EXPECT_EQ(AdditionalAt(d.get()), nullptr) << "binary items never reach additional metadata";
        if (!c.picture) {
            EXPECT_TRUE(list.pictures.empty());
            continue;
        }
        ASSERT_EQ(list.pictures.size(), 1u);
        const AttachedPicture *p = list.pictures[0];
        EXPECT_EQ(p->GetType(), c.type);
        // Text gives an optional, so a value that starts with the zero byte must yield a
        // description that is present but empty, not a missing one.
        EXPECT_EQ(Text(p->GetDescription()), c.description);
        // Holds for "abc\0" as well, where the image is empty: the picture then has a data object
        // of length zero, not null.
        ASSERT_NE(p->GetData(), nullptr);
        EXPECT_EQ(Bytes(p->GetData()), c.data);
    }
}

TEST(APEReader, PicturesAreAppendedInKeyOrderAfterWhatTheListHeld) {
    TagLib::APE::Tag tag;
    tag.setData("Cover Art (Front)", TagLib::ByteVector("f\0front", 7));
    // Added after the front cover but expected before it, since "COVER ART (BACK)" sorts ahead of
    // "COVER ART (FRONT)" in the tag's map.
    tag.setData("Cover Art (Back)", TagLib::ByteVector("b\0back", 6));
    auto d = NewDictionary();
    PictureList list;
    auto *earlier = new AttachedPicture(nullptr, AttachedPicture::kArtist, nullptr);
    list.pictures.push_back(earlier);
    ASSERT_TRUE(AddAPETagToDictionary(d.get(), list.pictures, &tag));
    ASSERT_EQ(list.pictures.size(), 3u);
    EXPECT_EQ(list.pictures[0], earlier);
    EXPECT_EQ(list.pictures[1]->GetType(), AttachedPicture::kBackCover);
    EXPECT_EQ(list.pictures[2]->GetType(), AttachedPicture::kFrontCover);
}

// A locator is passed over even under a table name such as TITLE, and it does not fall through to
// additional metadata either, which is why a count of 1 is expected at the end.
TEST(APEReader, LocatorAndEmptyItemsAreSkipped) {
    TagLib::APE::Tag tag;
    TagLib::APE::Item locator("Related", TagLib::String("http://example.com/"));
    // The constructor makes a text item, so the type has to be changed before the item goes into
    // the tag.
    locator.setType(TagLib::APE::Item::Locator);
    tag.setItem("Related", locator);
    TagLib::APE::Item locatorTitle("TITLE", TagLib::String("http://example.com/title"));
    locatorTitle.setType(TagLib::APE::Item::Locator);
    tag.setItem("TITLE", locatorTitle);
    // An item that exists but has no values at all, so there is no first value to read and no
    // artist may be stored.
    tag.setItem("ARTIST", TagLib::APE::Item("ARTIST", TagLib::StringList()));
    tag.addValue("ALBUM", "kept");

    auto d = NewDictionary();
    PictureList list;
    ASSERT_TRUE(AddAPETagToDictionary(d.get(), list.pictures, &tag));
    EXPECT_EQ(CFDictionaryGetCount(d.get()), 1);
    EXPECT_EQ(StringAt(d.get(), kMetadataAlbumTitleKey), "kept");
}
