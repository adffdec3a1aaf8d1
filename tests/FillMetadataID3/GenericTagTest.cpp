// Generic tag, ID3v1 and audio-property mappers.

#include <gtest/gtest.h>

#include <taglib/audioproperties.h>
#include <taglib/id3v1tag.h>
#include <taglib/id3v2tag.h>
#include <taglib/wavfile.h>

#include "ID3TestSupport.h"
#include "RireVoradove/FillMetadata/AddAudioPropertiesToDictionary.h"
#include "RireVoradove/FillMetadata/AddID3v1TagToDictionary.h"
#include "RireVoradove/FillMetadata/AddTagToDictionary.h"
#include "RireVoradove/FillMetadata/SetID3v1TagFromMetadata.h"
#include "RireVoradove/FillMetadata/SetTagFromMetadata.h"
#include "TestSupport.h"

using namespace id3test;

namespace {

// Stands in for the properties of a decoded file, so that the tests can feed chosen values, zeros
// included, to the mapper without needing audio.
class FixedProperties : public TagLib::AudioProperties {
public:
    // All four parameters are ints, so a swapped pair would compile unnoticed. The order is length
    // in seconds, channels, sample rate in Hz and bitrate in kb/s. The base class needs a read
    // style, which has no effect here because nothing is read.
    FixedProperties(int length, int channels, int sampleRate, int bitrate)
        : TagLib::AudioProperties(TagLib::AudioProperties::Average), length_(length), channels_(channels),
          sampleRate_(sampleRate), bitrate_(bitrate) {}
    int length() const override { return length_; }
    int bitrate() const override { return bitrate_; }
    int sampleRate() const override { return sampleRate_; }
    int channels() const override { return channels_; }

private:
    int length_, channels_, sampleRate_, bitrate_;
};

// Fills all seven fields of the generic interface. Taking the base class lets the same values go
// into an ID3v1 or an ID3v2 tag.
void FillTag(TagLib::Tag &tag) {
    // The encoding must be named, because TagLib reads a plain char string as Latin-1 and would
    // turn the two UTF-8 bytes of the accented letter into two characters.
    tag.setTitle(TagLib::String("Título", TagLib::String::UTF8));
    tag.setAlbum("Album");
    tag.setArtist("Artist");
    tag.setGenre("Jazz");
    tag.setYear(1999);
    tag.setTrack(7);
    tag.setComment("Comment");
}

} // namespace

TEST(AddTagToDictionary, CopiesEveryGenericField) {
    TagLib::ID3v2::Tag tag;
    FillTag(tag);
    auto d = NewDictionary();
    EXPECT_TRUE(AddTagToDictionary(d, &tag));
    EXPECT_EQ(StringAt(d, kMetadataTitleKey), "Título");
    EXPECT_EQ(StringAt(d, kMetadataAlbumTitleKey), "Album");
    EXPECT_EQ(StringAt(d, kMetadataArtistKey), "Artist");
    EXPECT_EQ(StringAt(d, kMetadataGenreKey), "Jazz");
    // The year is text, the track a number; no total comes from a generic tag.
    EXPECT_EQ(StringAt(d, kMetadataYearKey), "1999");
    EXPECT_EQ(IntAt(d, kMetadataTrackNumberKey), 7);
    EXPECT_EQ(CFNumberGetType(NumberAt(d, kMetadataTrackNumberKey)), kCFNumberIntType);
    EXPECT_EQ(StringAt(d, kMetadataCommentKey), "Comment");
    // Seven fields were filled, so seven entries show that the mapper adds no key of its own, such
    // as a track total.
    EXPECT_EQ(CFDictionaryGetCount(d), 7);
}

// An unset generic field reads as an empty string, or as 0 for year and track. None of these may
// overwrite or remove an entry, so the three values and the count stay, and the call still
// succeeds.
TEST(AddTagToDictionary, EmptyFieldsKeepEarlierValues) {
    auto d = NewDictionary();
    CFDictionarySetValue(d, kMetadataTitleKey, Str("Kept").get());
    CFDictionarySetValue(d, kMetadataYearKey, Str("1980").get());
    CFDictionarySetValue(d, kMetadataTrackNumberKey, Int(3).get());

    TagLib::ID3v1::Tag empty;
    EXPECT_TRUE(AddTagToDictionary(d, &empty));
    EXPECT_EQ(CFDictionaryGetCount(d), 3);
    EXPECT_EQ(StringAt(d, kMetadataTitleKey), "Kept");
    EXPECT_EQ(StringAt(d, kMetadataYearKey), "1980");
    EXPECT_EQ(IntAt(d, kMetadataTrackNumberKey), 3);
}

// Several tags can be merged into one dictionary by calling the mappers in turn. The second tag
// has only a genre, so "Rock" becomes "Jazz" while its empty title leaves "First title" in place.
TEST(AddTagToDictionary, LaterTagWinsWhereItHasAValue) {
    auto d = NewDictionary();
    TagLib::ID3v2::Tag first;
    first.setTitle("First title");
    first.setGenre("Rock");
    ASSERT_TRUE(AddTagToDictionary(d, &first));

    TagLib::ID3v1::Tag second;
    second.setGenre("Jazz");
    EXPECT_TRUE(AddID3v1TagToDictionary(d, &second));
    EXPECT_EQ(StringAt(d, kMetadataTitleKey), "First title");
    EXPECT_EQ(StringAt(d, kMetadataGenreKey), "Jazz");
}

TEST(AddTagToDictionary, NullArgumentsTouchNothing) {
    auto d = NewDictionary();
    TagLib::ID3v1::Tag tag;
    FillTag(tag);
    EXPECT_FALSE(AddTagToDictionary(nullptr, &tag));
    EXPECT_FALSE(AddTagToDictionary(d, nullptr));
    EXPECT_FALSE(AddID3v1TagToDictionary(nullptr, &tag));
    EXPECT_FALSE(AddID3v1TagToDictionary(d, nullptr));
    EXPECT_EQ(CFDictionaryGetCount(d), 0);
}

// Covers the three states a key can be in: a non-empty string, an empty string and no entry. Only
// the first is valid.
TEST(TagValueIsValid, NeedsANonEmptyString) {
    auto d = NewDictionary();
    CFDictionarySetValue(d, kMetadataTitleKey, Str("x").get());
    CFDictionarySetValue(d, kMetadataArtistKey, Str("").get());
    EXPECT_TRUE(TagValueIsValid(d, kMetadataTitleKey));
    EXPECT_FALSE(TagValueIsValid(d, kMetadataArtistKey));
    EXPECT_FALSE(TagValueIsValid(d, kMetadataAlbumTitleKey));
}

TEST(AddAudioPropertiesToDictionary, StoresNonZeroPropertiesAsInts) {
    struct Case {
        const char *name;
        FixedProperties properties;
        // nullopt means that the key must be missing from the dictionary, which differs from a
        // stored 0.
        std::optional<int> duration, channels, sampleRate, bitrate;
    };
    // TagLib reports the length in whole seconds, so a clip shorter than a second has length 0 and
    // gets no duration, while its other three properties are still stored.
    const Case cases[] = {
        {"all set", FixedProperties(215, 2, 44100, 320), 215, 2, 44100, 320},
        {"under a second", FixedProperties(0, 1, 8000, 64), std::nullopt, 1, 8000, 64},
        {"no sample rate", FixedProperties(3, 2, 0, 128), 3, 2, std::nullopt, 128},
        {"all zero", FixedProperties(0, 0, 0, 0), std::nullopt, std::nullopt, std::nullopt, std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        auto d = NewDictionary();
        EXPECT_TRUE(AddAudioPropertiesToDictionary(d, &c.properties));
        EXPECT_EQ(IntAt(d, kPropertiesDurationKey), c.duration);
        EXPECT_EQ(IntAt(d, kPropertiesChannelsPerFrameKey), c.channels);
        EXPECT_EQ(IntAt(d, kPropertiesSampleRateKey), c.sampleRate);
        EXPECT_EQ(IntAt(d, kPropertiesBitrateKey), c.bitrate);
        // The values were compared above; this loop checks that they are stored as int numbers.
        // Keys that the row expects to be missing are passed over.
        for (CFStringRef key : {kPropertiesDurationKey, kPropertiesChannelsPerFrameKey,
                                kPropertiesSampleRateKey, kPropertiesBitrateKey})
            if (CFNumberRef n = NumberAt(d, key)) {
                EXPECT_EQ(CFNumberGetType(n), kCFNumberIntType);
            }
    }
}

TEST(AddAudioPropertiesToDictionary, NullArguments) {
    auto d = NewDictionary();
    FixedProperties properties(1, 1, 1, 1);
    EXPECT_FALSE(AddAudioPropertiesToDictionary(nullptr, &properties));
    EXPECT_FALSE(AddAudioPropertiesToDictionary(d, nullptr));
    EXPECT_EQ(CFDictionaryGetCount(d), 0);
}

TEST(AddAudioPropertiesToDictionary, ReadsARealFile) {
    // The properties belong to the file object, so it has to outlive each use of them below.
    TagLib::RIFF::WAV::File file(vmtest::FixturePath("sample.wav").c_str());
    // An unreadable fixture ends the test here, before audioProperties() is dereferenced.
    ASSERT_TRUE(file.isValid());
    auto d = NewDictionary();
    EXPECT_TRUE(AddAudioPropertiesToDictionary(d, file.audioProperties()));
    EXPECT_EQ(IntAt(d, kPropertiesSampleRateKey), file.audioProperties()->sampleRate());
    EXPECT_EQ(IntAt(d, kPropertiesChannelsPerFrameKey), file.audioProperties()->channels());
    EXPECT_GT(IntAt(d, kPropertiesBitrateKey).value_or(0), 0);
}

TEST(SetTagFromMetadata, WritesEveryField) {
    TestMetadata metadata;
    metadata.SetTitle(Str("Title ✓"));
    metadata.SetArtist(Str("Artist"));
    metadata.SetAlbumTitle(Str("Album"));
    metadata.SetComment(Str("Comment"));
    metadata.SetGenre(Str("Jazz"));
    // A generic tag has room only for a numeric year, so the full date is reduced to 2004 on
    // writing.
    metadata.SetYear(Str("2004-05-01"));
    metadata.SetTrackNumber(Int(9));

    TagLib::ID3v2::Tag tag;
    EXPECT_TRUE(SetTagFromMetadata(metadata, &tag));
    EXPECT_EQ(tag.title(), TagLib::String("Title ✓", TagLib::String::UTF8));
    EXPECT_EQ(tag.artist(), "Artist");
    EXPECT_EQ(tag.album(), "Album");
    EXPECT_EQ(tag.comment(), "Comment");
    EXPECT_EQ(tag.genre(), "Jazz");
    EXPECT_EQ(tag.year(), 2004u);
    EXPECT_EQ(tag.track(), 9u);
}

// Mixes the kinds of change in one write: the title is set, album, comment and year are removed,
// artist and track are untouched, and the genre is set to its saved value. The saved genre differs
// from the "Jazz" in the tag, so an unwanted write of it would show.
TEST(SetTagFromMetadata, OnlyChangedFieldsAreWrittenAndRemovedOnesCleared) {
    TagLib::ID3v1::Tag tag;
    FillTag(tag);
    // Taken before the write, so that the untouched fields are compared with what the tag itself
    // reported and not with the texts passed to FillTag.
    const TagLib::String artist = tag.artist(), genre = tag.genre();
    const unsigned int track = tag.track();
    TestMetadata metadata;
    CFDictionarySetValue(metadata.Saved(), kMetadataAlbumTitleKey, Str("Saved album").get());
    CFDictionarySetValue(metadata.Saved(), kMetadataCommentKey, Str("Saved comment").get());
    CFDictionarySetValue(metadata.Saved(), kMetadataYearKey, Str("1999").get());
    CFDictionarySetValue(metadata.Saved(), kMetadataGenreKey, Str("Saved genre").get());
    metadata.SetTitle(Str("Only a title"));
    metadata.SetAlbumTitle(nullptr);
    metadata.SetComment(nullptr);
    metadata.SetYear(nullptr);
    // Equal to the saved value: no change.
    metadata.SetGenre(Str("Saved genre"));
    bool changed = false;
    EXPECT_TRUE(SetID3v1TagFromMetadata(metadata, &tag, &changed));
    EXPECT_TRUE(changed);
    EXPECT_EQ(tag.title(), "Only a title");
    EXPECT_TRUE(tag.album().isEmpty());
    EXPECT_TRUE(tag.comment().isEmpty());
    EXPECT_EQ(tag.year(), 0u);
    EXPECT_EQ(tag.artist(), artist);
    EXPECT_EQ(tag.genre(), genre);
    EXPECT_EQ(tag.track(), track);

    TestMetadata unchanged;
    // The flag is still true from the first call, so it is reset to show that a write without
    // changes does not set it.
    changed = false;
    EXPECT_TRUE(SetTagFromMetadata(unchanged, &tag, &changed));
    EXPECT_FALSE(changed);
    EXPECT_EQ(tag.title(), "Only a title");
}

// Leading spaces are skipped and digits are read up to the first other character, so "  1987
// remaster" gives 1987. Text that does not start with a number gives 0, and so does "-12", which
// must not wrap round to a huge unsigned year.
TEST(SetTagFromMetadata, YearIsTheLeadingIntegerOfTheDate) {
    struct Case {
        const char *date; // null: the saved year removed
        unsigned int year;
    };
    const Case cases[] = {
        {"1999", 1999}, {"2004-05-01", 2004}, {"  1987 remaster", 1987}, {"May 2004", 0}, {"", 0},
        {"-12", 0},     {nullptr, 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.date ? c.date : "(none)");
        TagLib::ID3v2::Tag tag;
        // The tag starts with a year other than 0, so an expected 0 proves that the field was
        // written and not merely left empty.
        tag.setYear(1970);
        TestMetadata metadata;
        CFDictionarySetValue(metadata.Saved(), kMetadataYearKey, Str("1970").get());
        metadata.SetYear(c.date ? Str(c.date).get() : nullptr);
        ASSERT_TRUE(SetTagFromMetadata(metadata, &tag));
        EXPECT_EQ(tag.year(), c.year);
    }
}

// A pending value hides the saved one, and a pending null hides it as well: the new tag must
// receive "Pending" as its title and must not fall back to "Saved artist".
TEST(SetTagFromMetadata, PendingValueOverSavedOne) {
    TestMetadata metadata;
    CFDictionarySetValue(metadata.Saved(), kMetadataTitleKey, Str("Saved").get());
    CFDictionarySetValue(metadata.Saved(), kMetadataArtistKey, Str("Saved artist").get());
    metadata.SetTitle(Str("Pending"));
    metadata.SetArtist(nullptr);
    TagLib::ID3v2::Tag tag;
    ASSERT_TRUE(SetTagFromMetadata(metadata, &tag));
    EXPECT_EQ(tag.title(), "Pending");
    EXPECT_TRUE(tag.artist().isEmpty());
}

// The title change is pending, so the false result comes from the null tag and not from a lack of
// work. The flag argument is left out, as it is optional for both functions.
TEST(SetTagFromMetadata, NullTag) {
    TestMetadata metadata;
    metadata.SetTitle(Str("x"));
    EXPECT_FALSE(SetTagFromMetadata(metadata, nullptr));
    EXPECT_FALSE(SetID3v1TagFromMetadata(metadata, nullptr));
}
