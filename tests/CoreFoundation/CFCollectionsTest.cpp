// Data, arrays and dictionaries: retention, key equality, order and copies.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Platform/CoreFoundation/CoreFoundation.h"
#include "TestValues.h"

using vmtest::NewDictionary;
using vmtest::Str;
using vmtest::Text;

namespace {

// Returns the keys as text in the dictionary's own order, which the tests rely on to check
// placement. The pointers are borrowed, so nothing is released; the null third argument leaves the
// values out.
std::vector<std::string> Keys(CFDictionaryRef d) {
    std::vector<const void *> keys(CFDictionaryGetCount(d));
    CFDictionaryGetKeysAndValues(d, keys.data(), nullptr);
    std::vector<std::string> out;
    for (auto k : keys)
        out.push_back(Text(k));
    return out;
}

TEST(CFData, CopiesBytesAndComparesByThem) {
    std::vector<UInt8> bytes = {1, 2, 3};
    CFRef<CFDataRef> d(CFDataCreate(nullptr, bytes.data(), 3));
    // Changed after creation to show that the data object holds its own bytes.
    bytes[0] = 9;
    ASSERT_EQ(CFDataGetLength(d), 3);
    EXPECT_EQ(CFDataGetBytePtr(d)[0], 1);

    // bytes is now 9, 2, 3, so other and same match while d still holds 1, 2, 3.
    CFRef<CFDataRef> other(CFDataCreate(nullptr, bytes.data(), 3));
    CFRef<CFDataRef> same(CFDataCreate(nullptr, CFDataGetBytePtr(other), CFDataGetLength(other)));
    EXPECT_TRUE(CFEqual(other, same));
    EXPECT_EQ(CFHash(other), CFHash(same));
    EXPECT_FALSE(CFEqual(other, d));
    CFRef<CFDataRef> empty(CFDataCreate(nullptr, nullptr, 0));
    EXPECT_EQ(CFDataGetLength(empty), 0);
    // Null bytes are accepted with length 0 above; a length of 4 would have nothing to read.
    EXPECT_EQ(CFDataCreate(nullptr, nullptr, 4), nullptr);
}

TEST(CFArray, RetainsWhatItStoresAndReleasesWhatItDrops) {
    auto a = Str("a");
    auto b = Str("b");
    CFRef<CFMutableArrayRef> array(CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks));
    CFArrayAppendValue(array, a);
    CFArrayAppendValue(array, b);
    CFArrayAppendValue(array, a);
    // One reference held by the test plus one for each of the two places in the array.
    EXPECT_EQ(CFGetRetainCount(a), 3);
    EXPECT_EQ(CFArrayGetCount(array), 3);
    EXPECT_EQ(CFArrayGetValueAtIndex(array, 1), b.get());
    EXPECT_EQ(CFArrayGetValueAtIndex(array, 3), nullptr);
    // Out of range indexes, past the end or negative, give null.
    EXPECT_EQ(CFArrayGetValueAtIndex(array, -1), nullptr);

    EXPECT_EQ(CFGetRetainCount(b), 2);

    CFRef<CFArrayRef> copy(CFArrayCreateCopy(nullptr, array)); // shallow: the same items
    EXPECT_EQ(CFArrayGetValueAtIndex(copy, 0), a.get());
    // The copy retains a twice more for its own two slots, so 3 becomes 5.
    EXPECT_EQ(CFGetRetainCount(a), 5);
    EXPECT_TRUE(CFEqual(copy, array));

    // Appends a and b, giving a, b, a, a, b. Source and target are the same array, so growing it
    // must not disturb the items still to be read.
    CFArrayAppendArray(array, array, CFRangeMake(0, 2)); // from itself
    EXPECT_EQ(CFArrayGetCount(array), 5);
    EXPECT_FALSE(CFEqual(copy, array));
    EXPECT_EQ(CFGetRetainCount(a), 6);
    CFArrayAppendValue(array, nullptr); // refused
    EXPECT_EQ(CFArrayGetCount(array), 5);
    // Dropping the array releases its three references to a, 6 to 3; dropping the copy releases
    // two more and leaves the test's own.
    array.reset();
    EXPECT_EQ(CFGetRetainCount(a), 3);
    copy.reset();
    EXPECT_EQ(CFGetRetainCount(a), 1);
}

TEST(CFArray, CreateFromValues) {
    const void *values[] = {CFSTR("x"), kCFBooleanTrue, kCFNull};
    CFRef<CFArrayRef> array(CFArrayCreate(nullptr, values, 3, &kCFTypeArrayCallBacks));
    ASSERT_EQ(CFArrayGetCount(array), 3);
    EXPECT_EQ(CFArrayGetValueAtIndex(array, 2), kCFNull);
}

TEST(CFDictionary, KeysFoundByValueNotIdentity) {
    auto dict = NewDictionary();
    CFDictionarySetValue(dict, CFSTR("Title"), Str("Song"));
    auto otherKey = Str("Title"); // a distinct object with the same text
    // The pointers differ, so the hits below can only come from comparing text.
    EXPECT_NE(static_cast<CFTypeRef>(otherKey.get()), static_cast<CFTypeRef>(CFSTR("Title")));
    EXPECT_EQ(Text(CFDictionaryGetValue(dict, otherKey)), "Song");
    EXPECT_TRUE(CFDictionaryContainsKey(dict, otherKey));
    EXPECT_FALSE(CFDictionaryContainsKey(dict, CFSTR("title")));

    int seven = 7;
    double sevenD = 7.0;
    // The integer 7 and the double 7.0 are equal as keys, so a hashed lookup needs their hashes to
    // agree as well.
    CFRef<CFNumberRef> k1(CFNumberCreate(nullptr, kCFNumberIntType, &seven));
    CFRef<CFNumberRef> k2(CFNumberCreate(nullptr, kCFNumberDoubleType, &sevenD));
    CFDictionarySetValue(dict, k1, CFSTR("seven"));
    EXPECT_EQ(CFDictionaryGetValue(dict, k2), CFSTR("seven"));

    const void *value = nullptr;
    EXPECT_TRUE(CFDictionaryGetValueIfPresent(dict, otherKey, &value));
    EXPECT_EQ(Text(value), "Song");
    EXPECT_FALSE(CFDictionaryGetValueIfPresent(dict, CFSTR("none"), &value));
}

TEST(CFDictionary, SetAddRemoveKeepInsertionOrder) {
    auto dict = NewDictionary();
    for (const char *k : {"a", "b", "c", "d"})
        CFDictionarySetValue(dict, Str(k), Str(k));
    EXPECT_EQ(Keys(dict), (std::vector<std::string>{"a", "b", "c", "d"}));

    CFDictionarySetValue(dict, Str("b"), Str("B")); // replacing keeps the place
    // Add leaves an existing key alone, where Set replaces its value; a new key goes to the end in
    // both.
    CFDictionaryAddValue(dict, Str("c"), Str("ignored"));
    CFDictionaryAddValue(dict, Str("e"), Str("e"));
    EXPECT_EQ(Keys(dict), (std::vector<std::string>{"a", "b", "c", "d", "e"}));
    EXPECT_EQ(Text(CFDictionaryGetValue(dict, CFSTR("b"))), "B");
    EXPECT_EQ(Text(CFDictionaryGetValue(dict, CFSTR("c"))), "c");

    CFDictionaryRemoveValue(dict, CFSTR("b"));
    CFDictionaryRemoveValue(dict, CFSTR("zz"));
    EXPECT_EQ(Keys(dict), (std::vector<std::string>{"a", "c", "d", "e"}));
    CFDictionarySetValue(dict, Str("b"), Str("again")); // a removed key comes back at the end
    EXPECT_EQ(Keys(dict), (std::vector<std::string>{"a", "c", "d", "e", "b"}));

    std::vector<const void *> values(CFDictionaryGetCount(dict));
    // Values come in the same order as the keys, so index 4 is the re-added b.
    CFDictionaryGetKeysAndValues(dict, nullptr, values.data());
    EXPECT_EQ(Text(values[4]), "again");

    CFDictionarySetValue(dict, CFSTR("null value"), nullptr); // refused, nothing stored
    EXPECT_FALSE(CFDictionaryContainsKey(dict, CFSTR("null value")));
    CFDictionaryRemoveAllValues(dict);
    EXPECT_EQ(CFDictionaryGetCount(dict), 0);
}

TEST(CFDictionary, RetainsKeysAndValuesAndReleasesReplacedOnes) {
    auto key = Str("k");
    auto v1 = Str("v1");
    auto v2 = Str("v2");
    {
        auto dict = NewDictionary();
        CFDictionarySetValue(dict, key, v1);
        EXPECT_EQ(CFGetRetainCount(key), 2);
        EXPECT_EQ(CFGetRetainCount(v1), 2);
        CFDictionarySetValue(dict, key, v2);
        // Replacing releases the old value, taking v1 back to the test's single reference.
        EXPECT_EQ(CFGetRetainCount(v1), 1);
        EXPECT_EQ(CFGetRetainCount(v2), 2);
        // Storing the value already there must leave the count balanced at 2.
        CFDictionarySetValue(dict, key, v2); // the same value again
        EXPECT_EQ(CFGetRetainCount(v2), 2);

        CFRef<CFDictionaryRef> copy(CFDictionaryCreateCopy(nullptr, dict)); // shallow
        EXPECT_EQ(CFDictionaryGetValue(copy, key), v2.get());
        EXPECT_EQ(CFGetRetainCount(v2), 3);
        EXPECT_TRUE(CFEqual(copy, dict));
        // Removes from dict alone; the copy has its own entry and keeps it.
        CFDictionaryRemoveValue(dict, key);
        EXPECT_EQ(CFDictionaryGetCount(copy), 1);
        EXPECT_FALSE(CFEqual(copy, dict));
    }
    EXPECT_EQ(CFGetRetainCount(key), 1);
    EXPECT_EQ(CFGetRetainCount(v2), 1);
}

TEST(CFDictionary, MutableKeyIsCopied) {
    auto dict = NewDictionary();
    CFRef<CFMutableStringRef> key(CFStringCreateMutable(nullptr, 0));
    CFStringAppend(key, CFSTR("Genre"));
    CFDictionarySetValue(dict, key, CFSTR("Jazz"));
    CFStringAppend(key, CFSTR("X")); // changing the caller's string does not move the entry
    EXPECT_EQ(CFDictionaryGetValue(dict, CFSTR("Genre")), CFSTR("Jazz"));
    // key now reads GenreX, which was not stored, while the entry is still under Genre.
    EXPECT_EQ(CFDictionaryGetValue(dict, key), nullptr);
}

TEST(CFDictionary, CreateFromArrays) {
    // The key one appears twice: the later value uno wins, the entry keeps its first place, and
    // the count is 2, not 3.
    const void *keys[] = {CFSTR("one"), CFSTR("two"), CFSTR("one")};
    const void *values[] = {CFSTR("1"), CFSTR("2"), CFSTR("uno")};
    CFRef<CFDictionaryRef> dict(CFDictionaryCreate(nullptr, keys, values, 3, &kCFTypeDictionaryKeyCallBacks,
                                                   &kCFTypeDictionaryValueCallBacks));
    EXPECT_EQ(CFDictionaryGetCount(dict), 2);
    EXPECT_EQ(CFDictionaryGetValue(dict, CFSTR("one")), CFSTR("uno"));
    EXPECT_EQ(Keys(dict), (std::vector<std::string>{"one", "two"}));
}

TEST(CFDictionary, ManyKeysWithCollidingPrefixes) {
    auto dict = NewDictionary();
    for (int i = 0; i < 500; ++i) {
        CFRef<CFStringRef> k(CFStringCreateWithFormat(nullptr, nullptr, CFSTR("key %d"), i));
        CFRef<CFNumberRef> v(CFNumberCreate(nullptr, kCFNumberIntType, &i));
        CFDictionarySetValue(dict, k, v);
    }
    // Removes the even numbers, leaving 250 odd ones. Lookups of the rest must survive the removal
    // of keys stored among them.
    for (int i = 0; i < 500; i += 2) {
        CFRef<CFStringRef> k(CFStringCreateWithFormat(nullptr, nullptr, CFSTR("key %d"), i));
        CFDictionaryRemoveValue(dict, k);
    }
    ASSERT_EQ(CFDictionaryGetCount(dict), 250);
    for (int i = 0; i < 500; ++i) {
        CFRef<CFStringRef> k(CFStringCreateWithFormat(nullptr, nullptr, CFSTR("key %d"), i));
        auto v = static_cast<CFNumberRef>(CFDictionaryGetValue(dict, k));
        if (i % 2 == 0) {
            EXPECT_EQ(v, nullptr);
        } else {
            // Starts at a value no key has, so a read that stored nothing would not pass.
            int got = -1;
            ASSERT_TRUE(CFNumberGetValue(v, kCFNumberIntType, &got));
            EXPECT_EQ(got, i);
        }
    }
    auto keys = Keys(dict);
    // key 0 was removed, so the order starts at key 1 and ends at key 499.
    EXPECT_EQ(keys.front(), "key 1");
    EXPECT_EQ(keys.back(), "key 499");
}

TEST(CFDictionary, NestedCollectionsCompareDeeply) {
    // Each call builds new containers, so a and b share no dictionary or array and can be equal
    // only by comparing contents at every depth. The array and outer dictionary retain what they
    // store, which keeps inner alive after its local reference ends.
    auto make = [] {
        auto inner = NewDictionary();
        CFDictionarySetValue(inner, CFSTR("x"), CFSTR("y"));
        const void *items[] = {inner.get(), CFSTR("z")};
        CFRef<CFArrayRef> array(CFArrayCreate(nullptr, items, 2, &kCFTypeArrayCallBacks));
        auto outer = NewDictionary();
        CFDictionarySetValue(outer, CFSTR("list"), array);
        return outer;
    };
    auto a = make();
    auto b = make();
    EXPECT_TRUE(CFEqual(a, b));
    CFDictionarySetValue(b, CFSTR("extra"), kCFBooleanFalse);
    EXPECT_FALSE(CFEqual(a, b));
}

} // namespace
