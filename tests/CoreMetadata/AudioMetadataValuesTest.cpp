/*
 * Checks how a metadata object layers pending changes over saved values. Tests seed the saved
 * dictionary directly, make changes through SetValue or the named setters, and then look at the
 * merged view and at both dictionaries behind it. A pending entry is either a new value or a
 * kCFNull marker that hides the saved one. Merging folds the entries into the saved dictionary,
 * and reverting discards them. The last test follows the retain count of the object's URL.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "TestMetadata.h"

using vmtest::Int;
using vmtest::Str;
using vmtest::TestMetadata;

namespace {

// The three things the pending dictionary can hold for a key: no entry, the kCFNull removal
// marker, or a replacement value.
enum class Pending { None, Marker, Value };

struct ValueCase {
    const char *name;
    const char *saved;              // saved title, or null
    std::vector<const char *> sets; // successive SetValue calls; null asks for removal
    const char *expectedValue;      // GetValue afterwards
    Pending pending;                // what mChangedMetadata holds for the key
    const char *pendingValue;       // when pending is Value
    bool unsaved;
};

// Whether a set equal to the saved value counts depends on an entry being present already. With
// "A" saved, setting "A" once records a pending "A", while "B" then "A" finds the entry and erases
// it. A marker is an entry too, so null then "A" also cancels. Removing a key that has no saved
// value drops any pending entry and leaves no marker.
const ValueCase kValueCases[] = {
    {"NothingStored", nullptr, {}, nullptr, Pending::None, nullptr, false},
    {"SavedOnly", "A", {}, "A", Pending::None, nullptr, false},
    {"RemoveSaved", "A", {nullptr}, nullptr, Pending::Marker, nullptr, true},
    {"RemoveSavedWithPending", "A", {"B", nullptr}, nullptr, Pending::Marker, nullptr, true},
    {"RemoveUnsavedNothingPending", nullptr, {nullptr}, nullptr, Pending::None, nullptr, false},
    {"RemoveUnsavedPending", nullptr, {"B", nullptr}, nullptr, Pending::None, nullptr, false},
    {"FirstSetNoSaved", nullptr, {"B"}, "B", Pending::Value, "B", true},
    {"FirstSetEqualToSavedIsAChange", "A", {"A"}, "A", Pending::Value, "A", true},
    {"FirstSetOtherThanSaved", "A", {"B"}, "B", Pending::Value, "B", true},
    {"EqualSetTwiceCancels", "A", {"A", "A"}, "A", Pending::None, nullptr, false},
    {"BThenACancels", "A", {"B", "A"}, "A", Pending::None, nullptr, false},
    {"SecondSetNoSaved", nullptr, {"B", "C"}, "C", Pending::Value, "C", true},
    {"SecondSetSameNoSaved", nullptr, {"B", "B"}, "B", Pending::Value, "B", true},
    {"SecondSetOtherThanSaved", "A", {"B", "C"}, "C", Pending::Value, "C", true},
    {"MarkerOverwrittenByEqual", "A", {nullptr, "A"}, "A", Pending::None, nullptr, false},
    {"MarkerOverwrittenByOther", "A", {nullptr, "C"}, "C", Pending::Value, "C", true},
    {"RemoveTwice", "A", {nullptr, nullptr}, nullptr, Pending::Marker, nullptr, true},
};

void PrintTo(const ValueCase &c, std::ostream *os) {
    *os << c.name;
}

class SetValueTable : public ::testing::TestWithParam<ValueCase> {};

TEST_P(SetValueTable, FollowsTheRules) {
    const ValueCase &c = GetParam();
    TestMetadata m;
    // Seeds the saved side without going through SetValue, so the pending dictionary starts out
    // empty.
    if (c.saved) m.SetSaved(kMetadataTitleKey, Str(c.saved));

    // Fresh string objects each time: equality is by value, not identity.
    for (const char *value : c.sets) {
        // The key is a new string as well, while the lookups below use kMetadataTitleKey. This
        // works because the constant's text is "Title" and keys are compared by content.
        if (value)
            m.SetValue(Str("Title"), Str(value));
        else
            m.SetValue(Str("Title"), nullptr);
    }

    CFTypeRef value = m.GetValue(kMetadataTitleKey);
    if (c.expectedValue) {
        ASSERT_NE(value, nullptr);
        EXPECT_TRUE(CFEqual(value, Str(c.expectedValue)));
    } else {
        EXPECT_EQ(value, nullptr);
    }

    const void *pending = nullptr;
    // Looks past GetValue, which returns null both for a removal marker and for a key that was
    // never set.
    bool present = CFDictionaryGetValueIfPresent(m.Changed(), kMetadataTitleKey, &pending);
    switch (c.pending) {
    case Pending::None:
        EXPECT_FALSE(present);
        break;
    case Pending::Marker:
        ASSERT_TRUE(present);
        // kCFNull is a single shared object, so comparing pointers is enough.
        EXPECT_EQ(pending, kCFNull);
        break;
    case Pending::Value:
        ASSERT_TRUE(present);
        EXPECT_TRUE(CFEqual(pending, Str(c.pendingValue)));
        break;
    }
    EXPECT_EQ(m.HasUnsavedChanges(), c.unsaved);

    // The saved value is never touched before a merge.
    if (c.saved)
        EXPECT_TRUE(CFEqual(CFDictionaryGetValue(m.Saved(), kMetadataTitleKey), Str(c.saved)));
    else
        EXPECT_FALSE(CFDictionaryContainsKey(m.Saved(), kMetadataTitleKey));
}

INSTANTIATE_TEST_SUITE_P(AudioMetadata, SetValueTable, ::testing::ValuesIn(kValueCases),
                         [](const auto &info) { return std::string(info.param.name); });

// With a null key, setting and removing do nothing, and reading gives null.
TEST(AudioMetadataValues, NullKeyIsIgnored) {
    TestMetadata m;
    m.SetValue(nullptr, Str("x"));
    m.SetValue(nullptr, nullptr);
    EXPECT_EQ(CFDictionaryGetCount(m.Changed()), 0);
    EXPECT_EQ(m.GetValue(nullptr), nullptr);
    EXPECT_FALSE(m.HasUnsavedChanges());
}

TEST(AudioMetadataValues, StoredValueOutlivesCallersReference) {
    TestMetadata m;
    {
        // The local reference is released at the end of this block, so the value survives only if
        // the metadata object holds a reference of its own.
        CFRef<CFStringRef> title = Str("Kept");
        m.SetTitle(title);
    }
    ASSERT_NE(m.GetTitle(), nullptr);
    EXPECT_EQ(vm::CFStringToStdString(m.GetTitle()), "Kept");
}

TEST(AudioMetadataValues, MergeFoldsChangesAndRemovals) {
    TestMetadata m;
    m.SetSaved(kMetadataTitleKey, Str("A"));
    m.SetSaved(kMetadataArtistKey, Str("X"));
    m.SetSaved(kMetadataGenreKey, Str("Jazz"));

    // Covers the three kinds of change: title is removed, artist replaced and album title added.
    // Genre is left alone and must survive.
    m.SetTitle(nullptr);
    m.SetArtist(Str("Y"));
    m.SetAlbumTitle(Str("Z"));
    EXPECT_EQ(m.GetTitle(), nullptr);
    EXPECT_TRUE(CFDictionaryContainsKey(m.Saved(), kMetadataTitleKey));

    EXPECT_TRUE(m.WriteMetadata());
    EXPECT_FALSE(m.HasUnsavedChanges());
    EXPECT_EQ(CFDictionaryGetCount(m.Changed()), 0);
    EXPECT_FALSE(CFDictionaryContainsKey(m.Saved(), kMetadataTitleKey));
    EXPECT_TRUE(CFEqual(CFDictionaryGetValue(m.Saved(), kMetadataArtistKey), Str("Y")));
    EXPECT_TRUE(CFEqual(CFDictionaryGetValue(m.Saved(), kMetadataAlbumTitleKey), Str("Z")));
    EXPECT_TRUE(CFEqual(CFDictionaryGetValue(m.Saved(), kMetadataGenreKey), Str("Jazz")));
    // Three saved values, minus the title, plus the album title.
    EXPECT_EQ(CFDictionaryGetCount(m.Saved()), 3);
}

TEST(AudioMetadataValues, MergeWithoutChangesKeepsSavedValues) {
    TestMetadata m;
    m.SetSaved(kMetadataTitleKey, Str("A"));
    m.SetSaved(kMetadataTrackNumberKey, Int(3));
    m.MergeChangedMetadataIntoMetadata();
    EXPECT_EQ(CFDictionaryGetCount(m.Saved()), 2);
    EXPECT_TRUE(CFEqual(m.GetTitle(), Str("A")));
    EXPECT_TRUE(CFEqual(m.GetTrackNumber(), Int(3)));
}

TEST(AudioMetadataValues, RevertRestoresSavedValues) {
    TestMetadata m;
    m.SetSaved(kMetadataTitleKey, Str("A"));
    m.SetSaved(kMetadataTrackNumberKey, Int(3));
    // The pending entries are a replacement, a removal marker and a value with no saved
    // counterpart. After the revert the last one reads as null.
    m.SetTitle(Str("B"));
    m.SetTrackNumber(nullptr);
    m.SetComposer(Str("C"));
    ASSERT_TRUE(m.HasUnsavedChanges());

    m.RevertUnsavedChanges();
    EXPECT_FALSE(m.HasUnsavedChanges());
    EXPECT_TRUE(CFEqual(m.GetTitle(), Str("A")));
    EXPECT_TRUE(CFEqual(m.GetTrackNumber(), Int(3)));
    EXPECT_EQ(m.GetComposer(), nullptr);
}

TEST(AudioMetadataValues, URLIsRetainedReplacedAndCleared) {
    CFRef<CFURLRef> first(CFURLCreateWithFileSystemPath(kCFAllocatorDefault, Str("/music/one.flac"),
                                                        kCFURLPOSIXPathStyle, false));
    CFRef<CFURLRef> second(CFURLCreateWithFileSystemPath(kCFAllocatorDefault, Str("/music/two.flac"),
                                                         kCFURLPOSIXPathStyle, false));
    // Guards the retain count call below, which must not be given null.
    ASSERT_TRUE(first && second);
    // Later checks compare against this number and not against a fixed count, so they test only
    // the change made by the metadata object.
    CFIndex before = CFGetRetainCount(first);
    {
        TestMetadata m(first);
        EXPECT_EQ(m.GetURL(), first.get());
        EXPECT_EQ(CFGetRetainCount(first), before + 1);

        // Replacing the URL has to release the old one, which brings its count back to the
        // starting value.
        m.SetURL(second);
        EXPECT_EQ(m.GetURL(), second.get());
        EXPECT_EQ(CFGetRetainCount(first), before);

        m.SetURL(nullptr);
        EXPECT_EQ(m.GetURL(), nullptr);

        // Sets the first URL again so that the destructor has one to release. The check after the
        // block would show a missing or a doubled release.
        m.SetURL(first);
    }
    EXPECT_EQ(CFGetRetainCount(first), before);

    TestMetadata withoutURL;
    EXPECT_EQ(withoutURL.GetURL(), nullptr);
}

} // namespace
