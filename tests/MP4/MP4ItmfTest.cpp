// Free-form "----" items: listing by meaning and name, adding and removing.

#include <cstdlib>
#include <cstring>

#include <gtest/gtest.h>
#include <taglib/mp4file.h>
#include <taglib/mp4tag.h>

#include "MP4TestUtil.h"
#include "Platform/MP4/MP4.h"

using namespace mp4test;
using nlohmann::json;

namespace {

// mutagen's key of an item name: its bytes read as Latin-1.
std::string Latin1Key(const std::string &bytes) {
    // Turns each byte into one code point, so a name that is already UTF-8 comes out encoded
    // twice: C3 BC becomes C3 83 C2 BC. AddAndRemove needs this to look up its item in what
    // MutagenTags returns.
    std::string out;
    // Unsigned matters: with a signed char, bytes from 0x80 up would be negative, pass the test
    // below and be copied unencoded.
    for (unsigned char c : bytes) {
        if (c < 0x80) {
            out += char(c);
        } else {
            // The top two bits go into the lead byte and the low six into the next. For 0xE6 that
            // gives C3 A6.
            out += char(0xC0 | c >> 6);
            out += char(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// The length comes from valueSize, since a value carries no terminator.
std::string Value(const MP4ItmfData &d) {
    return std::string(reinterpret_cast<const char *>(d.value), d.valueSize);
}

// An item as a caller builds one: every field malloc'ed.
MP4ItmfItem *NewFreeForm(const char *mean, const char *name, const std::vector<std::string> &values) {
    // The second argument is the number of data elements, so the loop below may fill exactly that
    // many. The caller owns the result and releases it with MP4ItmfItemFree.
    MP4ItmfItem *item = MP4ItmfItemAlloc("----", uint32_t(values.size()));
    item->mean = strdup(mean);
    item->name = strdup(name);
    for (size_t i = 0; i < values.size(); ++i) {
        MP4ItmfData &d = item->dataList.elements[i];
        d.typeCode = MP4_ITMF_BT_UTF8;
        d.valueSize = uint32_t(values[i].size());
        // Allocated to the exact size, without a terminator: "+1.50 dB" takes 8 bytes.
        d.value = static_cast<uint8_t *>(std::malloc(values[i].size()));
        std::memcpy(d.value, values[i].data(), values[i].size());
    }
    return item;
}

} // namespace

// Queries one handle by meaning and name, by meaning alone, and with arguments that match nothing
// or are invalid. Each returned list belongs to the test and is freed before the next query.
TEST(MP4Itmf, ListsByMeaningAndName) {
    MP4FileHandle h = MP4Read(LayoutFixture("items.m4a").c_str());
    ASSERT_NE(h, MP4_INVALID_FILE_HANDLE);

    MP4ItmfItemList *movi = MP4ItmfGetItemsByMeaning(h, "com.apple.iTunes", "iTunMOVI");
    ASSERT_NE(movi, nullptr);
    // An assertion that stops the test, because elements[0] and elements[1] are read below.
    ASSERT_EQ(movi->size, 2u); // both, in file order
    EXPECT_STREQ(movi->elements[0].code, "----");
    EXPECT_STREQ(movi->elements[0].mean, "com.apple.iTunes");
    EXPECT_STREQ(movi->elements[0].name, "iTunMOVI");
    ASSERT_EQ(movi->elements[0].dataList.size, 1u);
    EXPECT_NE(Value(movi->elements[0].dataList.elements[0]).find("First Actor"), std::string::npos);
    EXPECT_NE(Value(movi->elements[1].dataList.elements[0]).find("Studio S"), std::string::npos);
    EXPECT_EQ(movi->elements[0].dataList.elements[0].typeCode, MP4_ITMF_BT_UTF8);
    MP4ItmfItemListFree(movi);

    MP4ItmfItemList *multi = MP4ItmfGetItemsByMeaning(h, "com.apple.iTunes", "multi");
    ASSERT_EQ(multi->size, 1u);
    // One item holding two values, unlike iTunMOVI above, which is two items of the same name
    // holding their own data.
    ASSERT_EQ(multi->elements[0].dataList.size, 2u);
    EXPECT_EQ(Value(multi->elements[0].dataList.elements[0]), "one");
    EXPECT_EQ(Value(multi->elements[0].dataList.elements[1]), "two");
    MP4ItmfItemListFree(multi);

    // mutagen writes names in Latin-1; names are matched byte for byte.
    MP4ItmfItemList *umlaut = MP4ItmfGetItemsByMeaning(h, "org.example", "\xDCml\xE4ut name");
    // The name holds the single bytes DC and E4, not their UTF-8 forms, while the value found
    // under it is UTF-8 (C3 A4).
    ASSERT_EQ(umlaut->size, 1u);
    EXPECT_EQ(Value(umlaut->elements[0].dataList.elements[0]), "Wert \xC3\xA4");
    MP4ItmfItemListFree(umlaut);

    // A null name matches any name under the meaning; the org.example item is not counted.
    MP4ItmfItemList *all = MP4ItmfGetItemsByMeaning(h, "com.apple.iTunes", nullptr);
    EXPECT_EQ(all->size, 5u); // track gain, iTunEXTC, two iTunMOVI, multi
    MP4ItmfItemListFree(all);

    MP4ItmfItemList *none = MP4ItmfGetItemsByMeaning(h, "com.apple.iTunes", "replaygain_album_gain");
    // No match gives an empty list, which still has to be freed. Null is kept for bad arguments,
    // as the checks below show.
    ASSERT_NE(none, nullptr);
    EXPECT_EQ(none->size, 0u);
    MP4ItmfItemListFree(none);

    EXPECT_EQ(MP4ItmfGetItemsByMeaning(MP4_INVALID_FILE_HANDLE, "com.apple.iTunes", "x"), nullptr);
    EXPECT_EQ(MP4ItmfGetItemsByMeaning(h, nullptr, "x"), nullptr);
    MP4ItmfItemListFree(nullptr);
    MP4Close(h);
}

// Removes and adds items through one handle, looks at them before the close, then compares the
// file with its earlier state through mutagen and TagLib.
TEST(MP4Itmf, AddAndRemove) {
    vmtest::TempDir dir;
    auto file = dir.copy(LayoutFixture("items.m4a"));
    json before = MutagenTags(file);
    std::string packets = AudioPacketChecksums(file);
    {
        MP4FileHandle h = MP4Modify(file.c_str());
        ASSERT_NE(h, MP4_INVALID_FILE_HANDLE);
        MP4ItmfItemList *movi = MP4ItmfGetItemsByMeaning(h, "com.apple.iTunes", "iTunMOVI");
        ASSERT_EQ(movi->size, 2u);
        // Removing the first item must leave the second listed one valid, since both come from a
        // list made before either removal.
        for (uint32_t i = 0; i < movi->size; ++i)
            EXPECT_TRUE(MP4ItmfRemoveItem(h, &movi->elements[i]));
        EXPECT_FALSE(MP4ItmfRemoveItem(h, &movi->elements[0])); // already gone
        MP4ItmfItemListFree(movi);

        MP4ItmfItem *added = NewFreeForm("com.apple.iTunes", "replaygain_album_gain", {"+1.50 dB"});
        EXPECT_TRUE(MP4ItmfAddItem(h, added));
        // Freed before the handle closes, yet the value must be in the file at the end, so the add
        // may not depend on the caller's memory.
        MP4ItmfItemFree(added);
        MP4ItmfItem *two = NewFreeForm("org.example", "Z\xC3\xBCrich \xE6\x97\xA5", {"a", "b\xC3\xA9"});
        EXPECT_TRUE(MP4ItmfAddItem(h, two));
        // An equal item was just added, but this one was built by the caller. Matching content is
        // not enough for a removal.
        EXPECT_FALSE(MP4ItmfRemoveItem(h, two)); // not an item listed from the file
        MP4ItmfItemFree(two);

        // Visible before the close.
        MP4ItmfItemList *check = MP4ItmfGetItemsByMeaning(h, "org.example", "Z\xC3\xBCrich \xE6\x97\xA5");
        ASSERT_EQ(check->size, 1u);
        EXPECT_EQ(check->elements[0].dataList.size, 2u);
        MP4ItmfItemListFree(check);
        // No tag store is called in this block, so the changes must have reached the file by the
        // time the close returns.
        MP4Close(h);
    }
    json after = MutagenTags(file);
    EXPECT_FALSE(after.contains("----:com.apple.iTunes:iTunMOVI"));
    ASSERT_TRUE(after.contains("----:com.apple.iTunes:replaygain_album_gain"));
    EXPECT_EQ(after["----:com.apple.iTunes:replaygain_album_gain"][0]["hex"], Hex("+1.50 dB", 8));
    const auto &two = after[Latin1Key("----:org.example:Z\xC3\xBCrich \xE6\x97\xA5")];
    ASSERT_EQ(two.size(), 2u);
    EXPECT_EQ(two[0]["hex"], Hex("a", 1));
    EXPECT_EQ(two[1]["hex"], Hex("b\xC3\xA9", 3));
    // Walks the old keys, so the two new items are not visited here; iTunMOVI is the one old key
    // allowed to differ.
    for (const auto &[key, value] : before.items())
        if (key != "----:com.apple.iTunes:iTunMOVI") {
            EXPECT_EQ(after[key], value) << key;
        }
    EXPECT_EQ(AudioPacketChecksums(file), packets);

    // TagLib decodes the name as UTF-8, so the plain key works here where mutagen needs Latin1Key.
    TagLib::MP4::File t(file.c_str());
    ASSERT_TRUE(t.isValid());
    auto item =
        t.tag()
            ->item(TagLib::String("----:org.example:Z\xC3\xBCrich \xE6\x97\xA5", TagLib::String::UTF8))
            .toStringList();
    ASSERT_EQ(item.size(), 2u);
    EXPECT_EQ(item[1].to8Bit(true), "b\xC3\xA9");
}

TEST(MP4Itmf, RefusedChanges) {
    vmtest::TempDir dir;
    auto file = dir.copy(vmtest::FixturePath("sample.m4a"));
    auto bytes = vmtest::ReadFileBytes(file);
    MP4FileHandle ro = MP4Read(file.c_str());
    MP4ItmfItem *item = NewFreeForm("com.apple.iTunes", "x", {"1"});
    EXPECT_FALSE(MP4ItmfAddItem(ro, item)); // read-only handle
    // Listing works on a read-only handle; it is the removal of the listed item that is refused.
    MP4ItmfItemList *list = MP4ItmfGetItemsByMeaning(ro, "com.apple.iTunes", "iTunNORM");
    ASSERT_EQ(list->size, 1u);
    EXPECT_FALSE(MP4ItmfRemoveItem(ro, &list->elements[0]));
    MP4ItmfItemListFree(list);
    MP4Close(ro);

    MP4FileHandle h = MP4Modify(file.c_str());
    // Freed by hand, as it came from strdup, and then set to null so that MP4ItmfItemFree below
    // does not free it again.
    std::free(item->mean);
    item->mean = nullptr;
    EXPECT_FALSE(MP4ItmfAddItem(h, item)); // a free-form item needs a meaning
    EXPECT_FALSE(MP4ItmfAddItem(h, nullptr));
    EXPECT_FALSE(MP4ItmfAddItem(MP4_INVALID_FILE_HANDLE, item));
    MP4ItmfItemFree(item);
    // An item code has four characters; this one has seven.
    EXPECT_EQ(MP4ItmfItemAlloc("toolong", 1), nullptr);
    MP4Close(h);
    // Refused calls must leave nothing pending for the close to write.
    EXPECT_EQ(vmtest::ReadFileBytes(file), bytes);
}

// A pending item change and a changed tag record go out together: the item is added first, and the
// store must write both.
TEST(MP4Itmf, ChangesBeforeAStoreAreWrittenByIt) {
    vmtest::TempDir dir;
    auto file = dir.copy(vmtest::FixturePath("sample.mov"));
    MP4FileHandle h = MP4Modify(file.c_str());
    ASSERT_NE(h, MP4_INVALID_FILE_HANDLE);
    MP4ItmfItem *item = NewFreeForm("com.apple.iTunes", "iTunEXTC", {"mpaa|R|400|"});
    ASSERT_TRUE(MP4ItmfAddItem(h, item));
    MP4ItmfItemFree(item);
    const MP4Tags *tags = MP4TagsAlloc();
    MP4TagsFetch(tags, h);
    MP4TagsSetAlbum(tags, "Stored");
    ASSERT_TRUE(MP4TagsStore(tags, h));
    MP4TagsFree(tags);
    // Read by another handle while this one is still open.
    json m = MutagenTags(file);
    // The literal is split because "a" and "b" are hex digits and would otherwise be taken into
    // the \xA9 escape.
    EXPECT_EQ(m["\xC2\xA9"
                "alb"][0],
              "Stored");
    EXPECT_EQ(m["----:com.apple.iTunes:iTunEXTC"][0]["hex"], Hex("mpaa|R|400|", 11));
    MP4Close(h);
}

// The list is taken before a store that rewrites the file, so its item must still be recognised
// after the boxes have changed size.
TEST(MP4Itmf, ListedItemsOutliveAStore) {
    vmtest::TempDir dir;
    auto file = dir.copy(vmtest::FixturePath("sample.m4a"));
    MP4FileHandle h = MP4Modify(file.c_str());
    MP4ItmfItemList *norm = MP4ItmfGetItemsByMeaning(h, "com.apple.iTunes", "iTunNORM");
    ASSERT_EQ(norm->size, 1u);
    const MP4Tags *tags = MP4TagsAlloc();
    MP4TagsFetch(tags, h);
    MP4TagsSetName(tags, std::string(4000, 'n').c_str()); // the file is rewritten
    ASSERT_TRUE(MP4TagsStore(tags, h));
    MP4TagsFree(tags);
    EXPECT_TRUE(MP4ItmfRemoveItem(h, &norm->elements[0]));
    MP4ItmfItemListFree(norm);
    MP4Close(h);
    // Read after the close, since the removal came after the store and was not covered by it.
    EXPECT_FALSE(MutagenTags(file).contains("----:com.apple.iTunes:iTunNORM"));
}
