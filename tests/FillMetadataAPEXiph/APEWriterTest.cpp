// Writing metadata into APE tags.

#include <gtest/gtest.h>

#include <functional>

#include <taglib/apeitem.h>
#include <taglib/apetag.h>

#include "APEXiphTestSupport.h"
#include "RireVoradove/FillMetadata/AddAPETagToDictionary.h"
#include "RireVoradove/FillMetadata/SetAPETagFromMetadata.h"

using namespace apexiph;

namespace {

// The texts of an item; empty when the tag has none of that name.
std::vector<std::string> ItemTexts(const TagLib::APE::Tag &tag, const std::string &name) {
    std::vector<std::string> texts;
    // TagLib files the items under upper-case names, so the name is raised first and callers may
    // use any case.
    auto it = tag.itemListMap().find(TagLib::String(name).upper());
    if (it == tag.itemListMap().end()) return texts;
    for (const TagLib::String &s : it->second.values())
        texts.push_back(Utf8(s));
    return texts;
}

// An item with several values gives nullopt, just like a missing one. Comparing the result with a
// text therefore also proves that the item holds exactly one value. Use ItemTexts where the two
// cases must be told apart.
std::optional<std::string> ItemText(const TagLib::APE::Tag &tag, const std::string &name) {
    std::vector<std::string> texts = ItemTexts(tag, name);
    if (texts.size() != 1) return std::nullopt;
    return texts[0];
}

// Gives nullopt for a missing item and for one that is not binary. The bytes come back in a
// std::string, so zero bytes inside them take part in comparisons.
std::optional<std::string> BinaryItem(const TagLib::APE::Tag &tag, const std::string &name) {
    auto it = tag.itemListMap().find(TagLib::String(name).upper());
    if (it == tag.itemListMap().end() || it->second.type() != TagLib::APE::Item::Binary) return std::nullopt;
    return Bytes(it->second.binaryData());
}

} // namespace

TEST(APEWriter, NullTagGivesFalse) {
    TestMetadata metadata;
    EXPECT_FALSE(SetAPETagFromMetadata(metadata, nullptr));
}

TEST(APEWriter, EachHandledValueIsWrittenInItsForm) {
    std::vector<WriteCase> cases = SharedWriteCases();
    // Cases for this tag format, added to the shared ones. A rating of 0 has to be written as "0":
    // zero is a value here, not a sign that there is none.
    const WriteCase own[] = {
        {"COMMENT", [](TestMetadata &m) { m.SetComment(Str("a comment")); }, "a comment"},
        {"YEAR", [](TestMetadata &m) { m.SetYear(Str("2001")); }, "2001"},
        {"LYRICS", [](TestMetadata &m) { m.SetLyrics(Str("la\nla")); }, "la\nla"},
        {"RATING", [](TestMetadata &m) { m.SetRating(Int(0)); }, "0"},
    };
    cases.insert(cases.end(), std::begin(own), std::end(own));
    for (const WriteCase &c : cases) {
        SCOPED_TRACE(c.field);
        // New metadata and a new tag for each case, so that the single change made by set can
        // account for the one item counted below.
        TestMetadata metadata;
        c.set(metadata);
        TagLib::APE::Tag tag;
        ASSERT_TRUE(SetAPETagFromMetadata(metadata, &tag));
        EXPECT_EQ(ItemText(tag, c.field), c.text);
        EXPECT_EQ(tag.itemListMap().size(), 1u) << "only the one item";
    }
}

// Only a pending change touches an item: values the object merely holds, or
// lacks, leave the items with every value and spelling.
TEST(APEWriter, ItemsWithoutAChangeKeepTheirValues) {
    TagLib::APE::Tag tag;
    const char *handled[] = {"ALBUM",
                             "ARTIST",
                             "ALBUMARTIST",
                             "COMPOSER",
                             "GENRE",
                             "DATE",
                             "DESCRIPTION",
                             "TITLE",
                             "TRACKNUMBER",
                             "TRACKTOTAL",
                             "COMPILATION",
                             "DISCNUMBER",
                             "DISCTOTAL",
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
        // The first call replaces and the second appends, leaving two values in each item. Writing
        // the item again would collapse them into one, and the "3/12" at the end would show up any
        // splitting or reformatting of a total.
        tag.addValue(name, "old 3/12");
        tag.addValue(name, "second", false);
    }
    tag.addValue("ENCODER", "not handled");

    TestMetadata metadata;
    // Saved holds the state the metadata already has, while the setters record changes against it.
    CFDictionarySetValue(metadata.Saved(), kMetadataTitleKey, CFSTR("saved"));
    metadata.SetTitle(Str("saved")); // equal to the saved value: no change
    ASSERT_TRUE(SetAPETagFromMetadata(metadata, &tag));
    // Compares the whole list, so a dropped second value or a changed order fails as well.
    for (const char *name : handled)
        EXPECT_EQ(ItemTexts(tag, name), (std::vector<std::string>{"old 3/12", "second"})) << name;
    EXPECT_EQ(ItemText(tag, "ENCODER"), "not handled");
}

TEST(APEWriter, ClearedTitleRemovesItsItem) {
    TestMetadata metadata;
    // Gives the nullptr below a value to clear, so that it counts as a pending removal.
    CFDictionarySetValue(metadata.Saved(), kMetadataTitleKey, CFSTR("saved"));
    metadata.SetTitle(nullptr);
    TagLib::APE::Tag tag;
    // Spelled differently from the table's name, so the removal has to find the item regardless of
    // case.
    tag.addValue("Title", "in the file");
    ASSERT_TRUE(SetAPETagFromMetadata(metadata, &tag));
    EXPECT_TRUE(ItemTexts(tag, "TITLE").empty());
}

TEST(APEWriter, ItemThatHeldThreeValuesHoldsOne) {
    TagLib::APE::Tag tag;
    for (const char *v : {"a", "b", "c"})
        tag.addValue("ARTIST", v, false);
    // Checks the setup: without three values to begin with, the single value at the end would
    // prove nothing.
    ASSERT_EQ(ItemTexts(tag, "ARTIST").size(), 3u);
    TestMetadata metadata;
    metadata.SetArtist(Str("one"));
    ASSERT_TRUE(SetAPETagFromMetadata(metadata, &tag));
    EXPECT_EQ(ItemTexts(tag, "ARTIST"), std::vector<std::string>{"one"});
}

// A changed value goes to the item the tag uses for it; a new one to the
// table's name. A track number keeps its total and its leading zero.
TEST(APEWriter, ChangedValuesGoToTheItemsTheTagUses) {
    // Each case starts from the given items, makes one change and checks the items named in
    // expected. A field inside a pair keeps its form: "02/03" with number 4 becomes "04/03", with
    // total 9 it becomes "02/09", and without a total it becomes "02", slash included in what
    // goes. A plain "3" is not turned into a pair; its new total 12 goes to a TRACKTOTAL item.
    // When both Comment and Description exist, both take the new comment, so the reader cannot
    // find an old one.
    const struct {
        std::vector<std::pair<const char *, const char *>> items;
        std::function<void(TestMetadata &)> set;
        std::vector<std::pair<const char *, const char *>> expected; // item, text ("" for none)
    } cases[] = {
        {{{"Track", "02/03"}},
         [](TestMetadata &m) { m.SetTrackNumber(Int(4)); },
         {{"Track", "04/03"}, {"TRACKNUMBER", ""}}},
        {{{"Track", "02/03"}},
         [](TestMetadata &m) { m.SetTrackTotal(Int(9)); },
         {{"Track", "02/09"}, {"TRACKTOTAL", ""}}},
        {{{"Track", "02/03"}},
         [](TestMetadata &m) {
             // The metadata needs a saved total of 3 for the nullptr below to be a removal. The
             // total in the tag's own "02/03" does not make it known to the metadata.
             CFDictionarySetValue(m.Saved(), kMetadataTrackTotalKey, Int(3).get());
             m.SetTrackTotal(nullptr);
         },
         {{"Track", "02"}}},
        {{{"TRACKNUMBER", "3/12"}},
         [](TestMetadata &m) { m.SetTrackNumber(Int(5)); },
         {{"TRACKNUMBER", "5/12"}}},
        {{{"TRACKNUMBER", "3"}},
         [](TestMetadata &m) { m.SetTrackTotal(Int(12)); },
         {{"TRACKNUMBER", "3"}, {"TRACKTOTAL", "12"}}},
        {{{"Disc", "1/2"}},
         [](TestMetadata &m) { m.SetDiscNumber(Int(2)); },
         {{"Disc", "2/2"}, {"DISCNUMBER", ""}}},
        {{{"Album Artist", "Old"}},
         [](TestMetadata &m) { m.SetAlbumArtist(Str("New")); },
         {{"Album Artist", "New"}, {"ALBUMARTIST", ""}}},
        {{{"Year", "2004"}}, [](TestMetadata &m) { m.SetYear(Str("2005")); }, {{"Year", "2005"}}},
        {{{"Comment", "c"}, {"Description", "d"}},
         [](TestMetadata &m) { m.SetComment(Str("new")); },
         {{"Comment", "new"}, {"Description", "new"}}},
        {{{"Description", "d"}},
         [](TestMetadata &m) { m.SetComment(Str("new")); },
         {{"Description", "new"}, {"COMMENT", ""}}},
        {{}, [](TestMetadata &m) { m.SetTrackNumber(Int(7)); }, {{"TRACKNUMBER", "7"}, {"Track", ""}}},
        {{}, [](TestMetadata &m) { m.SetAlbumArtist(Str("Band")); }, {{"ALBUMARTIST", "Band"}}},
    };
    for (const auto &c : cases) {
        TagLib::APE::Tag tag;
        for (const auto &item : c.items)
            tag.addValue(item.first, item.second);
        TestMetadata metadata;
        c.set(metadata);
        ASSERT_TRUE(SetAPETagFromMetadata(metadata, &tag));
        for (const auto &e : c.expected) {
            SCOPED_TRACE(std::string(e.first) + "=" + e.second);
            // Tests the first character, so an empty expected text takes the other branch and asks
            // for the item to be absent. This catches a value written to a second item, such as
            // TRACKNUMBER beside Track.
            if (*e.second) {
                EXPECT_EQ(ItemText(tag, e.first), e.second);
                // The map's key is always upper case and says nothing about spelling, so the check
                // has to go through the item's own key.
                auto it = tag.itemListMap().find(TagLib::String(e.first).upper());
                // The iterator is dereferenced next. The EXPECT above does not stop the test when
                // the item is missing.
                ASSERT_NE(it, tag.itemListMap().end());
                EXPECT_EQ(Utf8(it->second.key()), e.first) << "the spelling stays";
            } else {
                EXPECT_TRUE(ItemTexts(tag, e.first).empty());
            }
        }
    }
}

TEST(APEWriter, AdditionalMetadataIsWrittenAfterTheTableAndCanReplaceIt) {
    TestMetadata metadata;
    metadata.SetTitle(Str("from the title"));
    auto additional = NewDictionary();
    // The same name as the table's title item, with another text. Additional entries are written
    // later, so this one must be what remains.
    CFDictionarySetValue(additional.get(), CFSTR("TITLE"), CFSTR("from additional"));
    CFDictionarySetValue(additional.get(), CFSTR("MusicBrainz_AlbumId"), CFSTR("9e8c"));
    metadata.SetAdditionalMetadata(additional.get());

    TagLib::APE::Tag tag;
    ASSERT_TRUE(SetAPETagFromMetadata(metadata, &tag));
    // Since ItemText wants exactly one value, this also shows that the title's text was replaced
    // and not joined by a second value.
    EXPECT_EQ(ItemText(tag, "TITLE"), "from additional");
    EXPECT_EQ(ItemText(tag, "MusicBrainz_AlbumId"), "9e8c");
    // The lookup uses the upper-case name under which TagLib files the item; the check below then
    // shows that the item kept the dictionary's spelling.
    auto it = tag.itemListMap().find("MUSICBRAINZ_ALBUMID");
    ASSERT_NE(it, tag.itemListMap().end());
    EXPECT_EQ(Utf8(it->second.key()), "MusicBrainz_AlbumId");
}

TEST(APEWriter, AdditionalKeyOutsideASCIIIsSkippedWithALogLine) {
    TestMetadata metadata;
    auto additional = NewDictionary();
    // "É" cannot be expressed in ASCII, so converting the key fails. That costs this entry alone:
    // the call still returns true and ENCODER is written.
    CFDictionarySetValue(additional.get(), Str("CAFÉ").get(), CFSTR("skipped"));
    CFDictionarySetValue(additional.get(), CFSTR("ENCODER"), CFSTR("written"));
    metadata.SetAdditionalMetadata(additional.get());

    // Has to exist before the write, as it gathers the records logged during its lifetime.
    LogCapture log(logger::err);
    TagLib::APE::Tag tag;
    ASSERT_TRUE(SetAPETagFromMetadata(metadata, &tag));
    EXPECT_EQ(ItemText(tag, "ENCODER"), "written");
    EXPECT_EQ(tag.itemListMap().size(), 1u);
    ASSERT_EQ(log.records.size(), 1u);
    EXPECT_EQ(log.records[0].level, logger::err);
    EXPECT_EQ(log.records[0].message, "CFStringGetCString failed");
    EXPECT_EQ(log.records[0].facility, "Corvelle");
}

// Both sides of an entry have to be strings. The first entry has a number as its value and the
// second a number as its key; each is left out, and neither makes the write fail.
TEST(APEWriter, AdditionalEntriesThatAreNotTextAreSkipped) {
    TestMetadata metadata;
    auto additional = NewDictionary();
    CFDictionarySetValue(additional.get(), CFSTR("NUMBER"), Int(5).get());
    CFDictionarySetValue(additional.get(), Int(1).get(), CFSTR("under a number"));
    CFDictionarySetValue(additional.get(), CFSTR("ENCODER"), CFSTR("written"));
    metadata.SetAdditionalMetadata(additional.get());

    TagLib::APE::Tag tag;
    ASSERT_TRUE(SetAPETagFromMetadata(metadata, &tag));
    EXPECT_EQ(tag.itemListMap().size(), 1u);
    EXPECT_EQ(ItemText(tag, "ENCODER"), "written");
}

TEST(APEWriter, InexactDoubleIsLoggedAtLevelSixAndWrittenAllTheSame) {
    // Doubles have 53 significant bits, so this integer lies halfway between two of them and
    // rounds to the even neighbour, 9007199254740992. That is the number expected in the item,
    // followed by eight decimals.
    long long big = 9007199254740993LL; // 2^53 + 1 has no exact double
    CFRef<CFNumberRef> number(CFNumberCreate(kCFAllocatorDefault, kCFNumberLongLongType, &big));
    TestMetadata metadata;
    metadata.SetReplayGainTrackPeak(number.get());
    {
        // At this threshold the informational record is captured, so the approximation must be
        // reported exactly once while the write still succeeds.
        LogCapture log(logger::info);
        TagLib::APE::Tag tag;
        ASSERT_TRUE(SetAPETagFromMetadata(metadata, &tag));
        EXPECT_EQ(ItemText(tag, "REPLAYGAIN_TRACK_PEAK"), "9007199254740992.00000000");
        ASSERT_EQ(log.records.size(), 1u);
        EXPECT_EQ(log.records[0].level, logger::info);
        EXPECT_EQ(log.records[0].message, "CFNumberGetValue returned an approximation");
        EXPECT_EQ(log.records[0].facility, "Corvelle");
    }
    {
        // The same write with a threshold that lets errors through but not informational records,
        // so nothing may be captured. The approximation must therefore not be logged as an error.
        LogCapture log(logger::err);
        TagLib::APE::Tag tag;
        ASSERT_TRUE(SetAPETagFromMetadata(metadata, &tag));
        EXPECT_TRUE(log.records.empty());
    }
}

TEST(APEWriter, CoverItems) {
    // The pictures come from two image files, and the last one holds bytes that are not an image.
    // The front and back covers use different formats, so a swap of the two would show.
    auto front1 = FileData("cover.jpg");
    auto front2 = FileData("cover.png");
    auto back = FileData("cover.jpg");
    auto other = FileData("cover.png");
    auto notImage = FileData("not-an-image.bin");

    {
        SCOPED_TRACE("writePictures false leaves both items");
        TestMetadata metadata;
        // A valid pending cover, so that the flag passed to the writer is the sole reason for
        // leaving the old items alone.
        Attach(metadata, front1.get(), AttachedPicture::kFrontCover);
        TagLib::APE::Tag tag;
        // An empty description, the zero byte and nine bytes of data make 10. The length is passed
        // because the value begins with a zero byte.
        tag.setData("Cover Art (Front)", TagLib::ByteVector("\0old-front", 10));
        tag.setData("Cover Art (Back)", TagLib::ByteVector("\0old-back", 9));
        ASSERT_TRUE(SetAPETagFromMetadata(metadata, &tag, false));
        EXPECT_EQ(BinaryItem(tag, "Cover Art (Front)"), std::string("\0old-front", 10));
        EXPECT_EQ(BinaryItem(tag, "Cover Art (Back)"), std::string("\0old-back", 9));
    }
    {
        SCOPED_TRACE("without a picture change both items stay");
        TestMetadata metadata;
        TagLib::APE::Tag tag;
        tag.setData("Cover Art (Front)", TagLib::ByteVector("\0old-front", 10));
        tag.setData("cover art (back)", TagLib::ByteVector("\0old-back", 9));
        ASSERT_TRUE(SetAPETagFromMetadata(metadata, &tag));
        EXPECT_EQ(tag.itemListMap().size(), 2u);
    }
    {
        SCOPED_TRACE("a removed picture takes its item, the other stays");
        TestMetadata metadata;
        // Adds the pictures as already saved, so they are not changes in themselves. The removal
        // below is then the one pending change, and it concerns front covers alone.
        metadata.AddSavedPicture(
            new AttachedPicture(Data("old-front").get(), AttachedPicture::kFrontCover, nullptr));
        metadata.AddSavedPicture(
            new AttachedPicture(Data("old-back").get(), AttachedPicture::kBackCover, nullptr));
        metadata.RemoveAttachedPicturesOfType(AttachedPicture::kFrontCover);
        TagLib::APE::Tag tag;
        tag.setData("Cover Art (Front)", TagLib::ByteVector("\0old-front", 10));
        // Lower case, while the lookup below uses mixed case; both lead to the same upper-case
        // entry in the map.
        tag.setData("cover art (back)", TagLib::ByteVector("\0old-back", 9));
        ASSERT_TRUE(SetAPETagFromMetadata(metadata, &tag));
        EXPECT_EQ(BinaryItem(tag, "Cover Art (Front)"), std::nullopt);
        EXPECT_EQ(BinaryItem(tag, "Cover Art (Back)"), std::string("\0old-back", 9));
    }
    {
        SCOPED_TRACE("added front and back covers");
        TestMetadata metadata;
        Attach(metadata, front2.get(), AttachedPicture::kFrontCover);
        Attach(metadata, back.get(), AttachedPicture::kBackCover, Str("Bäck").get());
        TagLib::APE::Tag tag;
        ASSERT_TRUE(SetAPETagFromMetadata(metadata, &tag));
        EXPECT_EQ(tag.itemListMap().size(), 2u);
        // A picture without a description still gets the zero byte, which the reader needs to find
        // where the image starts. The string is built with a count because a "\0" literal would
        // give an empty one.
        EXPECT_EQ(BinaryItem(tag, "Cover Art (Front)"), std::string(1, '\0') + Bytes(front2.get()));
        // "Bäck" takes five bytes in UTF-8, and the zero byte makes six. The literal is split so
        // that the "c" is not read as part of the \xA4 escape.
        EXPECT_EQ(BinaryItem(tag, "Cover Art (Back)"), std::string("B\xC3\xA4"
                                                                   "ck\0",
                                                                   6) +
                                                           Bytes(back.get()));
    }
    {
        SCOPED_TRACE("removed pictures are not written");
        TestMetadata metadata;
        // Attached and then removed before anything was saved, so the two changes cancel out and
        // the tag must stay empty.
        auto *removed = new AttachedPicture(front1.get(), AttachedPicture::kFrontCover, nullptr);
        metadata.AttachPicture(removed);
        metadata.RemoveAttachedPicture(removed);
        TagLib::APE::Tag tag;
        ASSERT_TRUE(SetAPETagFromMetadata(metadata, &tag));
        EXPECT_TRUE(tag.itemListMap().isEmpty());
    }
    // What an APE tag cannot hold answers false with a reason.
    const struct {
        // The tag has one item for the front cover and one for the back, so another picture type
        // or a second front cover has no place to go. Pictures with no data, or with data that is
        // not recognised as an image, are refused as well.
        const char *name;
        std::vector<std::pair<CFDataRef, AttachedPicture::Type>> pictures;
    } refused[] = {
        {"another type", {{other.get(), AttachedPicture::kLeafletPage}}},
        {"two front covers",
         {{front1.get(), AttachedPicture::kFrontCover}, {front2.get(), AttachedPicture::kFrontCover}}},
        {"no bytes", {{nullptr, AttachedPicture::kFrontCover}}},
        {"bytes that are not an image", {{notImage.get(), AttachedPicture::kFrontCover}}},
    };
    for (const auto &c : refused) {
        SCOPED_TRACE(c.name);
        TestMetadata metadata;
        // Attaches the pictures of a case to the same metadata, which the case with two front
        // covers depends on.
        for (const auto &p : c.pictures)
            Attach(metadata, p.first, p.second);
        TagLib::APE::Tag tag;
        // Starts as null, so a non-null value after the call shows that the writer filled in a
        // reason.
        CFStringRef failure = nullptr;
        EXPECT_FALSE(SetAPETagFromMetadata(metadata, &tag, true, &failure));
        EXPECT_TRUE(failure);
    }
}

// Runs the writer and then the reader on one tag in memory, so a difference in names, number
// formats or cover layout between the two shows up here even if each passes its own tests.
TEST(APEWriter, WrittenTagReadsBackEqual) {
    TestMetadata metadata;
    metadata.SetTitle(Str("Title 日本"));
    metadata.SetArtist(Str("Ärtist"));
    metadata.SetComment(Str("comment"));
    metadata.SetTrackNumber(Int(3));
    metadata.SetTrackTotal(Int(12));
    metadata.SetCompilation(kCFBooleanTrue);
    metadata.SetReplayGainTrackGain(Double(-6.5));
    // Comes back equal only if the written text carries at least eight decimals.
    metadata.SetReplayGainAlbumPeak(Double(0.98765432));
    auto front = FileData("cover.jpg");
    auto back = FileData("cover.png");
    Attach(metadata, front.get(), AttachedPicture::kFrontCover);
    Attach(metadata, back.get(), AttachedPicture::kBackCover, CFSTR("Back"));

    TagLib::APE::Tag tag;
    ASSERT_TRUE(SetAPETagFromMetadata(metadata, &tag));

    auto d = NewDictionary();
    PictureList list;
    ASSERT_TRUE(AddAPETagToDictionary(d.get(), list.pictures, &tag));
    EXPECT_EQ(StringAt(d.get(), kMetadataTitleKey), "Title 日本");
    EXPECT_EQ(StringAt(d.get(), kMetadataArtistKey), "Ärtist");
    EXPECT_EQ(StringAt(d.get(), kMetadataCommentKey), "comment");
    EXPECT_EQ(IntAt(d.get(), kMetadataTrackNumberKey), 3);
    EXPECT_EQ(IntAt(d.get(), kMetadataTrackTotalKey), 12);
    EXPECT_EQ(BoolAt(d.get(), kMetadataCompilationKey), true);
    // A missing value turns into 0 and fails the comparison, without an empty optional being
    // dereferenced.
    EXPECT_DOUBLE_EQ(DoubleAt(d.get(), kReplayGainTrackGainKey).value_or(0), -6.5);
    EXPECT_DOUBLE_EQ(DoubleAt(d.get(), kReplayGainAlbumPeakKey).value_or(0), 0.98765432);
    // Any name the reader did not know would have ended up in additional metadata, so its absence
    // shows that the writer uses names from the reader's table.
    EXPECT_EQ(AdditionalAt(d.get()), nullptr);

    // Items come back in key order: back before front.
    ASSERT_EQ(list.pictures.size(), 2u);
    EXPECT_EQ(list.pictures[0]->GetType(), AttachedPicture::kBackCover);
    EXPECT_EQ(Text(list.pictures[0]->GetDescription()), "Back");
    EXPECT_EQ(Bytes(list.pictures[0]->GetData()), Bytes(back.get()));
    EXPECT_EQ(list.pictures[1]->GetType(), AttachedPicture::kFrontCover);
    EXPECT_EQ(Text(list.pictures[1]->GetDescription()), "") << "no description reads back as empty";
    EXPECT_EQ(Bytes(list.pictures[1]->GetData()), Bytes(front.get()));
}

// An APE tag beside a file's main tag follows the changes in the items it
// has, spelled as it spells them, and gains none.
TEST(APEWriter, ExistingItemsOnlyFollowTheChanges) {
    TestMetadata metadata;
    // Makes the nullptr given to SetAlbumArtist below a removal, which has to take the tag's
    // "Album Artist" item with it.
    CFDictionarySetValue(metadata.Saved(), kMetadataAlbumArtistKey, CFSTR("Band"));
    metadata.SetTitle(Str("New title"));
    metadata.SetTrackNumber(Int(5));
    metadata.SetAlbumArtist(nullptr);
    metadata.SetComment(Str("new"));
    TagLib::APE::Tag tag;
    tag.addValue("Track", "3/12");
    tag.addValue("Album Artist", "Band");
    tag.addValue("Description", "old");
    tag.addValue("Encoder", "kept");
    // True means that at least one item was changed. The new number goes into "Track" and keeps
    // its total, giving "5/12", and the comment goes into "Description", the item this tag uses
    // for it.
    EXPECT_TRUE(UpdateExistingAPEItems(metadata, &tag));
    EXPECT_EQ(ItemText(tag, "Track"), "5/12");
    EXPECT_EQ(ItemText(tag, "Album Artist"), std::nullopt);
    EXPECT_EQ(ItemText(tag, "Description"), "new");
    EXPECT_EQ(ItemText(tag, "Encoder"), "kept");
    // The title has changed, but the tag has no item for it, so it is not written. The number and
    // the comment likewise may not create items under the table's usual names.
    for (const char *added : {"TITLE", "TRACKNUMBER", "COMMENT"})
        EXPECT_EQ(ItemText(tag, added), std::nullopt) << added;

    TestMetadata unchanged;
    // The genre is a real pending change, but the tag has no genre item, so nothing is touched and
    // the answer is false.
    unchanged.SetGenre(Str("Rock"));
    EXPECT_FALSE(UpdateExistingAPEItems(unchanged, &tag)) << "no item of a changed key";
}
