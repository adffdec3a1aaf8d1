// Property lists: XML round trips of nested values, binary lists never read,
// agreement with Python's plistlib, and bad or truncated data.

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "Platform/CoreFoundation/CoreFoundation.h"
#include "TestSupport.h"
#include "TestValues.h"

using vmtest::NewDictionary;
using vmtest::Text;

namespace {

// Passes the length along, so NUL bytes inside the string are kept. Callers often hand in a
// temporary string that is gone before the data is used, so this relies on CFDataCreate copying
// the bytes.
CFRef<CFDataRef> DataOf(const std::string &bytes) {
    return CFRef<CFDataRef>(CFDataCreate(nullptr, reinterpret_cast<const UInt8 *>(bytes.data()),
                                         static_cast<CFIndex>(bytes.size())));
}
// Uses the data's length and not a terminator, so binary content with zero bytes comes through
// whole.
std::string BytesOf(CFDataRef data) {
    return std::string(reinterpret_cast<const char *>(CFDataGetBytePtr(data)), CFDataGetLength(data));
}

// A nested value with every kind a property list holds.
CFRef<CFDictionaryRef> Sample() {
    auto root = NewDictionary();
    // Too large for 32 bits, so a path that narrows integers to int would change it.
    long long big = -1234567890123LL;
    int small = 89;
    double gain = -6.5;
    CFRef<CFNumberRef> n1(CFNumberCreate(nullptr, kCFNumberLongLongType, &big));
    CFRef<CFNumberRef> n2(CFNumberCreate(nullptr, kCFNumberIntType, &small));
    CFRef<CFNumberRef> n3(CFNumberCreate(nullptr, kCFNumberDoubleType, &gain));
    // Includes a zero byte and 0xFF, which text handling would cut short or reject.
    const UInt8 raw[] = {0, 1, 2, 0xFF};
    CFRef<CFDataRef> data(CFDataCreate(nullptr, raw, sizeof raw));
    // Mixes two-, three- and four-byte UTF-8 sequences. The emoji also takes a surrogate pair in
    // UTF-16.
    CFRef<CFStringRef> unicode(vm::CFStringCreateFromUTF8("Café 日本 😀"));

    auto inner = NewDictionary();
    CFDictionarySetValue(inner, CFSTR("kMDItemTitle"), unicode);
    CFDictionarySetValue(inner, CFSTR("empty"), CFSTR(""));
    const void *deep[] = {CFSTR("x"), n2.get()};
    CFRef<CFArrayRef> deepArray(CFArrayCreate(nullptr, deep, 2, &kCFTypeArrayCallBacks));
    // The pointers are borrowed. The array's callbacks retain the items, so they outlive the local
    // holders. The order matters to the Python script below, which checks list[0], list[1] and
    // list[3] by index.
    const void *items[] = {inner.get(), deepArray.get(), CFSTR("plain"), kCFBooleanFalse};
    CFRef<CFArrayRef> list(CFArrayCreate(nullptr, items, 4, &kCFTypeArrayCallBacks));
    CFRef<CFArrayRef> emptyList(CFArrayCreate(nullptr, nullptr, 0, &kCFTypeArrayCallBacks));

    CFDictionarySetValue(root, CFSTR("integer"), n1);
    CFDictionarySetValue(root, CFSTR("int"), n2);
    CFDictionarySetValue(root, CFSTR("real"), n3);
    CFDictionarySetValue(root, CFSTR("bool"), kCFBooleanTrue);
    CFDictionarySetValue(root, CFSTR("data"), data);
    CFDictionarySetValue(root, CFSTR("list"), list);
    CFDictionarySetValue(root, CFSTR("emptyList"), emptyList);
    // The temporary lives until the call ends, and by then root has retained the dictionary.
    CFDictionarySetValue(root, CFSTR("emptyDict"), NewDictionary().get());
    // Moves root's reference into a holder of the immutable type without a retain or a copy. The
    // object underneath is still the mutable dictionary.
    return CFRef<CFDictionaryRef>(root.release());
}

TEST(CFPropertyList, RoundTripsNestedValuesInXML) {
    auto sample = Sample();
    for (CFPropertyListFormat format : {kCFPropertyListXMLFormat_v1_0}) {
        CFRef<CFErrorRef> error;
        CFRef<CFDataRef> data(CFPropertyListCreateData(nullptr, sample, format, 0, error.out()));
        ASSERT_TRUE(data) << format;
        EXPECT_FALSE(error);
        // Starts at 0, which is not the XML format's value, so the check below shows that the
        // reader filled it in.
        CFPropertyListFormat seen = 0;
        CFRef<CFPropertyListRef> back(CFPropertyListCreateWithData(nullptr, data, 0, &seen, error.out()));
        ASSERT_TRUE(back) << format;
        EXPECT_FALSE(error);
        EXPECT_EQ(seen, format);
        // Holds although the numbers change storage type: the int 89 returns as a long long, and
        // CFEqual compares numbers by value.
        EXPECT_TRUE(CFEqual(back, sample)) << format;

        // integers come back as long long, reals as double, whatever they were made with
        auto dict = static_cast<CFDictionaryRef>(back.get());
        EXPECT_EQ(CFNumberGetType(static_cast<CFNumberRef>(CFDictionaryGetValue(dict, CFSTR("int")))),
                  kCFNumberLongLongType);
        EXPECT_EQ(CFNumberGetType(static_cast<CFNumberRef>(CFDictionaryGetValue(dict, CFSTR("real")))),
                  kCFNumberDoubleType);
        // Booleans are shared constants, so comparing pointers is enough.
        EXPECT_EQ(CFDictionaryGetValue(dict, CFSTR("bool")), kCFBooleanTrue);
    }
}

TEST(CFPropertyList, TopLevelNeedNotBeADictionary) {
    const char *xml = R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0"><array><string>Sound</string><string>Audio</string></array></plist>)";
    CFRef<CFPropertyListRef> value(CFPropertyListCreateWithData(nullptr, DataOf(xml), 0, nullptr, nullptr));
    ASSERT_TRUE(value);
    // Must come before the cast below, which would otherwise treat any other type as an array.
    ASSERT_EQ(CFGetTypeID(value), CFArrayGetTypeID());
    EXPECT_EQ(Text(CFArrayGetValueAtIndex(static_cast<CFArrayRef>(value.get()), 1)), "Audio");

    // This text has neither an XML declaration nor a DOCTYPE, so the reader must accept a bare
    // plist element, here with a lone number in it.
    CFRef<CFPropertyListRef> single(CFPropertyListCreateWithData(
        nullptr, DataOf("<plist version=\"1.0\"><integer>-42</integer></plist>"), 0, nullptr, nullptr));
    ASSERT_TRUE(single);
    long long v = 0;
    EXPECT_TRUE(CFNumberGetValue(static_cast<CFNumberRef>(single.get()), kCFNumberLongLongType, &v));
    EXPECT_EQ(v, -42);
}

TEST(CFPropertyList, DatesBecomeSecondsSince2001) {
    const char *xml = "<plist version=\"1.0\"><dict><key>kMDItemContentCreationDate</key>"
                      "<date>2001-01-02T00:00:00Z</date></dict></plist>";
    CFRef<CFPropertyListRef> value(CFPropertyListCreateWithData(nullptr, DataOf(xml), 0, nullptr, nullptr));
    ASSERT_TRUE(value);
    // A date element comes back as a CFNumber, so code that reads dates from a list casts to
    // CFNumberRef.
    auto date = static_cast<CFNumberRef>(
        CFDictionaryGetValue(static_cast<CFDictionaryRef>(value.get()), CFSTR("kMDItemContentCreationDate")));
    double seconds = 0;
    ASSERT_TRUE(CFNumberGetValue(date, kCFNumberDoubleType, &seconds));
    // The date is one day after 2001-01-01T00:00:00Z, and 24 * 60 * 60 = 86400.
    EXPECT_DOUBLE_EQ(seconds, 86400.0);
}

// The 32-byte trailer of a binary list.
std::string Trailer(int offsetSize, int refSize, uint64_t count, uint64_t top, uint64_t table) {
    // Six zero bytes, two one-byte sizes and three eight-byte numbers make 6 + 2 + 24 = 32 bytes.
    std::string t(6, '\0');
    t.push_back(static_cast<char>(offsetSize));
    t.push_back(static_cast<char>(refSize));
    // Each number is written with its highest byte first: the shift runs from 56 down to 0, so a
    // count of 1 becomes seven zero bytes and then 01.
    for (uint64_t v : {count, top, table})
        for (int shift = 56; shift >= 0; shift -= 8)
            t.push_back(static_cast<char>((v >> shift) & 0xFF));
    return t;
}

// Object 0 is an array whose one item is object 0.
std::string SelfHoldingArray() {
    // The header fills bytes 0 to 7. At 8, A1 starts an array of one item, and the 00 after it
    // refers to object 0, the array itself. Byte 10 is the offset table, whose single entry 08
    // points back to the array. The explicit length 11 is needed because the literal contains a
    // NUL.
    return std::string("bplist00\xA1\x00\x08", 11) + Trailer(1, 1, 1, 0, 10);
}

// Objects 0 to levels-1 are arrays holding object i+1 twice; the last is true.
std::string FanOutList(int levels) {
    // With 3 levels the arrays start at 8, 11 and 14 and the final true at 17. The table then
    // starts at 18 with four one-byte offsets, and the trailer brings the whole to 54 bytes.
    std::string body = "bplist00";
    std::string offsets;
    for (int i = 0; i <= levels; ++i) {
        // Recorded before the object is appended, so it is the object's start. One byte must hold
        // it: the last object lies at 8 + 3 * levels, which is 188 for 60 levels and would pass
        // 255 above 82 levels.
        offsets.push_back(static_cast<char>(body.size()));
        if (i < levels) {
            body += "\xA2";
            body.push_back(static_cast<char>(i + 1));
            body.push_back(static_cast<char>(i + 1));
        } else {
            body += "\x09";
        }
    }
    // The body ends here, so its size is the position at which the offset table begins.
    uint64_t table = body.size();
    return body + offsets + Trailer(1, 1, static_cast<uint64_t>(levels) + 1, 0, table);
}

TEST(CFPropertyList, BinaryListsAreRefusedWithTheirOwnError) {
    // a small well-formed list, and 2^60 paths to the last object: refused at once
    auto small = DataOf(FanOutList(3));
    auto fanOut = DataOf(FanOutList(60));
    // Following this list's references would never end, so the refusal has to come before any walk
    // through the objects.
    auto selfHolding = DataOf(SelfHoldingArray());
    for (CFDataRef data : {small.get(), fanOut.get(), selfHolding.get()}) {
        CFRef<CFErrorRef> error;
        EXPECT_EQ(CFPropertyListCreateWithData(nullptr, data, kCFPropertyListImmutable, nullptr, error.out()),
                  nullptr);
        ASSERT_TRUE(error);
        CFRef<CFStringRef> description(CFErrorCopyDescription(error));
        // Looks for the specific message, so a general parse failure would not pass for the
        // intended refusal.
        EXPECT_NE(vm::CFStringToStdString(description).find("Binary property lists"), std::string::npos);
    }
}

// An array that holds the same array twice, levels deep: 2^levels leaves.
CFRef<CFArrayRef> SharedTree(int levels) {
    // The innermost node is an empty array. For 10 levels the written tree has 1 + 2 + 4 + ... +
    // 1024 = 2047 nodes, while memory holds just 11 arrays.
    CFRef<CFArrayRef> node(CFArrayCreate(nullptr, nullptr, 0, &kCFTypeArrayCallBacks));
    for (int i = 0; i < levels; ++i) {
        const void *twice[] = {node.get(), node.get()};
        // The new array retains the old node twice before the assignment lets go of it, so the raw
        // pointers in twice stay valid for as long as they are used.
        node = CFRef<CFArrayRef>(CFArrayCreate(nullptr, twice, 2, &kCFTypeArrayCallBacks));
    }
    return node;
}

TEST(CFPropertyList, WritingAValueThatSharesContainersIsBounded) {
    // 2^11 - 1 nodes: written out in full
    CFRef<CFDataRef> small(
        CFPropertyListCreateData(nullptr, SharedTree(10), kCFPropertyListXMLFormat_v1_0, 0, nullptr));
    ASSERT_TRUE(small);
    CFRef<CFPropertyListRef> back(CFPropertyListCreateWithData(nullptr, small, 0, nullptr, nullptr));
    ASSERT_TRUE(back);
    // What was read back no longer shares its containers, but CFEqual compares contents, so it
    // matches a freshly built tree.
    EXPECT_TRUE(CFEqual(back, SharedTree(10)));
    // 2^41 - 1 nodes: refused after the budget, with its own error
    CFRef<CFErrorRef> error;
    // Just 41 arrays exist in memory, so the cost shows up only while writing. The writer has to
    // count nodes as it visits them, not distinct objects.
    EXPECT_EQ(
        CFPropertyListCreateData(nullptr, SharedTree(40), kCFPropertyListXMLFormat_v1_0, 0, error.out()),
        nullptr);
    ASSERT_TRUE(error);
    CFRef<CFStringRef> description(CFErrorCopyDescription(error));
    // Separates the size refusal from other write errors.
    EXPECT_NE(vm::CFStringToStdString(description).find("too large"), std::string::npos);
}

TEST(CFPropertyList, DeepNestingIsRefused) {
    // Wraps a single true in depth arrays. At 15 bytes of tags a level, a depth of 2000000 makes
    // about 30 MB of XML.
    auto nested = [](int depth) {
        std::string xml = "<plist version=\"1.0\">";
        for (int i = 0; i < depth; ++i)
            xml += "<array>";
        xml += "<true/>";
        for (int i = 0; i < depth; ++i)
            xml += "</array>";
        return xml + "</plist>";
    };
    // 100 levels must be accepted and 1000 refused, so a change to the reader's limit has to stay
    // between the two.
    CFRef<CFPropertyListRef> ok(
        CFPropertyListCreateWithData(nullptr, DataOf(nested(100)), 0, nullptr, nullptr));
    EXPECT_TRUE(ok);
    // The larger depth checks that the limit applies during parsing. A reader that recursed
    // through all the levels before checking would run out of stack.
    for (int depth : {1000, 2000000}) {
        CFRef<CFErrorRef> error;
        EXPECT_EQ(CFPropertyListCreateWithData(nullptr, DataOf(nested(depth)), 0, nullptr, error.out()),
                  nullptr);
        EXPECT_TRUE(error);
    }
}

TEST(CFPropertyList, BadDataAnswersNullAndAnError) {
    auto sample = Sample();
    CFRef<CFDataRef> xml(
        CFPropertyListCreateData(nullptr, sample, kCFPropertyListXMLFormat_v1_0, 0, nullptr));
    // The binary rows are cut from a well-formed list of 54 bytes: half leaves 27, and dropping 10
    // leaves 44. The XML row is cut from a real document written by the library.
    std::string bin = FanOutList(3), text = BytesOf(xml);
    struct Case {
        const char *name;
        // A std::string, since some rows contain NUL bytes that a C string would end at. Those
        // rows are built with an explicit length.
        std::string bytes;
    } cases[] = {
        {"empty", ""},
        {"not a plist", "hello world"},
        {"binary header only", "bplist00"},
        {"binary truncated", bin.substr(0, bin.size() / 2)},
        {"binary without trailer", bin.substr(0, bin.size() - 10)},
        {"xml truncated", text.substr(0, text.size() / 2)},
        {"xml unclosed", "<plist version=\"1.0\"><dict><key>a</key>"},
        {"xml NUL entity", "<plist version=\"1.0\"><dict><key>a&#x0;</key><string>b</string></dict></plist>"},
        {"xml lone surrogate entity", "<plist version=\"1.0\"><string>&#xD800;</string></plist>"},
        {"binary array holding itself", SelfHoldingArray()},
        {"binary offset table out of range", std::string("bplist00\x09", 9) + Trailer(1, 1, 1, 0, 200)},
        {"binary object offset past the table", std::string("bplist00\x09\x40", 10) + Trailer(1, 1, 1, 0, 9)},
        {"invalid utf8 text", "<plist version=\"1.0\"><string>\xC3</string></plist>"},
    };
    for (auto &c : cases) {
        // A fresh holder for each row, so an error left by an earlier row cannot satisfy the
        // check.
        CFRef<CFErrorRef> error;
        CFRef<CFPropertyListRef> value(
            CFPropertyListCreateWithData(nullptr, DataOf(c.bytes), 0, nullptr, error.out()));
        EXPECT_FALSE(value) << c.name;
        ASSERT_TRUE(error) << c.name;
        // The error must also carry a text that can be shown, not merely exist.
        EXPECT_GT(CFStringGetLength(CFRef<CFStringRef>(CFErrorCopyDescription(error))), 0);
        // without an error pointer: the same answer, nothing to release
        EXPECT_EQ(CFPropertyListCreateWithData(nullptr, DataOf(c.bytes), 0, nullptr, nullptr), nullptr)
            << c.name;
    }
}

TEST(CFPropertyList, EveryTruncationAndRandomDamageIsSurvived) {
    auto sample = Sample();
    CFRef<CFDataRef> xml(
        CFPropertyListCreateData(nullptr, sample, kCFPropertyListXMLFormat_v1_0, 0, nullptr));
    // The fixed seed makes the damage the same on each run, so a failure can be reproduced.
    std::mt19937 rng(1234);
    for (const std::string &whole : {FanOutList(3), BytesOf(xml)}) {
        // Covers each proper prefix, from the empty string up to the whole text less its last
        // byte.
        for (size_t n = 0; n < whole.size(); ++n) {
            CFRef<CFPropertyListRef> value(
                CFPropertyListCreateWithData(nullptr, DataOf(whole.substr(0, n)), 0, nullptr, nullptr));
            (void)value; // a prefix may or may not parse; it must never crash or leak
        }
        // Each round damages a fresh copy in up to three places; the same position can be drawn
        // twice. The result is not checked, since some damage, such as a changed letter inside a
        // string, still leaves a valid list.
        for (int round = 0; round < 300; ++round) {
            std::string damaged = whole;
            for (int k = 0; k < 3; ++k)
                damaged[rng() % damaged.size()] = static_cast<char>(rng());
            CFRef<CFPropertyListRef> value(
                CFPropertyListCreateWithData(nullptr, DataOf(damaged), 0, nullptr, nullptr));
            (void)value;
        }
    }
}

TEST(CFPropertyList, ValuesThatAreNoPropertyListCannotBeWritten) {
    CFRef<CFURLRef> url(CFURLCreateWithString(nullptr, CFSTR("file:///a"), nullptr));
    auto withNull = NewDictionary();
    // The null sits inside a dictionary that is otherwise fine, so the writer must check nested
    // values and not just the top one.
    CFDictionarySetValue(withNull, CFSTR("removed"), kCFNull);
    auto numberKey = NewDictionary();
    int one = 1;
    CFRef<CFNumberRef> n(CFNumberCreate(nullptr, kCFNumberIntType, &one));
    // A dictionary can hold a number as a key, but a property list allows strings alone, so keys
    // need a type check of their own.
    CFDictionarySetValue(numberKey, n, CFSTR("v"));
    // A high surrogate with no partner has no valid UTF-8 form. The writer must fail here and not
    // emit broken text.
    const UniChar lone[] = {'a', 0xD800};
    CFRef<CFStringRef> badText(CFStringCreateWithCharacters(nullptr, lone, 2));
    // Borrowed pointers; the holders above own the objects and stay alive through the loop.
    CFTypeRef cases[] = {url.get(), kCFNull, withNull.get(), numberKey.get(), badText.get()};
    for (CFTypeRef value : cases) {
        CFRef<CFErrorRef> error;
        EXPECT_EQ(CFPropertyListCreateData(nullptr, value, kCFPropertyListXMLFormat_v1_0, 0, error.out()),
                  nullptr);
        EXPECT_TRUE(error);
    }
    // only XML is written: the OpenStep and binary (200) formats are refused with an error
    for (CFPropertyListFormat other :
         {CFPropertyListFormat(kCFPropertyListOpenStepFormat), CFPropertyListFormat(200)}) {
        // The string "x" can be written as XML without trouble, so the format alone causes the
        // refusal.
        CFRef<CFErrorRef> error;
        EXPECT_EQ(CFPropertyListCreateData(nullptr, CFSTR("x"), other, 0, error.out()), nullptr) << other;
        EXPECT_TRUE(error) << other;
    }
}

// A round trip through one library can hide a mistake made alike in its writer and its reader.
// Checking each direction against plistlib exposes it.
TEST(CFPropertyList, AgreesWithPythonPlistlib) {
    vmtest::TempDir dir;
    auto sample = Sample();
    // ours → Python
    for (auto [format, name] : {std::pair{kCFPropertyListXMLFormat_v1_0, "ours.xml"}}) {
        CFRef<CFDataRef> data(CFPropertyListCreateData(nullptr, sample, format, 0, nullptr));
        ASSERT_TRUE(data);
        std::string bytes = BytesOf(data);
        vmtest::WriteFileBytes(dir.path() / name, std::vector<unsigned char>(bytes.begin(), bytes.end()));
        // A failed assert ends the script with a nonzero status and its message in r.err, which
        // the check below prints. The final "ok" shows that the script ran to its end.
        auto r = vmtest::RunPython(R"(
import plistlib, sys
d = plistlib.load(open(sys.argv[1], 'rb'))
assert d['integer'] == -1234567890123, d['integer']
assert d['int'] == 89 and d['real'] == -6.5 and d['bool'] is True
assert d['data'] == bytes([0, 1, 2, 255])
assert d['list'][0]['kMDItemTitle'] == 'Café 日本 😀'
assert d['list'][1] == ['x', 89] and d['list'][3] is False
assert d['emptyList'] == [] and d['emptyDict'] == {}
print('ok')
)",
                                   {(dir.path() / name).string()});
        EXPECT_EQ(r.exitStatus, 0) << name << ": " << r.err;
        EXPECT_EQ(r.out, "ok\n") << name;
    }
    // Python → ours, both formats
    auto r = vmtest::RunPython(R"(
import plistlib, sys, datetime
value = {'kMDItemTitle': 'Ünïcode ✓', 'kMDItemDurationSeconds': 12.25, 'kMDItemAudioBitRate': 320000,
         'negative': -7, 'kMDItemMediaTypes': ['Sound'], 'nested': {'deep': [True, b'\x00\x01']}}
open(sys.argv[1], 'wb').write(plistlib.dumps(value, fmt=plistlib.FMT_XML))
value['é\0key'] = 'x'  # only the binary form can hold U+0000
open(sys.argv[2], 'wb').write(plistlib.dumps(value, fmt=plistlib.FMT_BINARY))
)",
                               {(dir.path() / "py.xml").string(), (dir.path() / "py.bin").string()});
    // Stops the test here if the script failed, because the blocks below read the two files it
    // writes.
    ASSERT_EQ(r.exitStatus, 0) << r.err;
    {
        auto bytes = vmtest::ReadFileBytes(dir.path() / "py.bin");
        CFRef<CFDataRef> data(CFDataCreate(nullptr, bytes.data(), static_cast<CFIndex>(bytes.size())));
        // plistlib wrote this file, so it is a valid binary list and is still refused. The test
        // thus does not depend on the hand-built binary samples alone.
        EXPECT_EQ(CFPropertyListCreateWithData(nullptr, data, 0, nullptr, nullptr), nullptr);
    }
    for (const char *name : {"py.xml"}) {
        auto bytes = vmtest::ReadFileBytes(dir.path() / name);
        CFRef<CFDataRef> data(CFDataCreate(nullptr, bytes.data(), static_cast<CFIndex>(bytes.size())));
        CFRef<CFPropertyListRef> value(CFPropertyListCreateWithData(nullptr, data, 0, nullptr, nullptr));
        ASSERT_TRUE(value) << name;
        auto dict = static_cast<CFDictionaryRef>(value.get());
        EXPECT_EQ(Text(CFDictionaryGetValue(dict, CFSTR("kMDItemTitle"))), "Ünïcode ✓") << name;
        double duration = 0;
        EXPECT_TRUE(CFNumberGetValue(
            static_cast<CFNumberRef>(CFDictionaryGetValue(dict, CFSTR("kMDItemDurationSeconds"))),
            kCFNumberDoubleType, &duration));
        // 12.25 is an exact binary fraction, so no tolerance is needed.
        EXPECT_EQ(duration, 12.25) << name;
        int bitrate = 0, negative = 0;
        // The reader stores integers as long long. Reading one as int returns true because 320000
        // fits without loss.
        EXPECT_TRUE(CFNumberGetValue(
            static_cast<CFNumberRef>(CFDictionaryGetValue(dict, CFSTR("kMDItemAudioBitRate"))),
            kCFNumberIntType, &bitrate));
        EXPECT_EQ(bitrate, 320000) << name;
        EXPECT_TRUE(CFNumberGetValue(static_cast<CFNumberRef>(CFDictionaryGetValue(dict, CFSTR("negative"))),
                                     kCFNumberIntType, &negative));
        EXPECT_EQ(negative, -7) << name;
        auto types = static_cast<CFArrayRef>(CFDictionaryGetValue(dict, CFSTR("kMDItemMediaTypes")));
        // Stops before the lookup below if the array is empty, since index 0 would be out of
        // range.
        ASSERT_EQ(CFArrayGetCount(types), 1);
        EXPECT_EQ(Text(CFArrayGetValueAtIndex(types, 0)), "Sound");
        auto nested = static_cast<CFDictionaryRef>(CFDictionaryGetValue(dict, CFSTR("nested")));
        auto deep = static_cast<CFArrayRef>(CFDictionaryGetValue(nested, CFSTR("deep")));
        ASSERT_EQ(CFArrayGetCount(deep), 2);
        EXPECT_EQ(CFArrayGetValueAtIndex(deep, 0), kCFBooleanTrue);
        // The bytes are 00 01, so a length of 2 shows that the leading zero did not end the data
        // early.
        EXPECT_EQ(CFDataGetLength(static_cast<CFDataRef>(CFArrayGetValueAtIndex(deep, 1))), 2);
    }
}

TEST(CFPropertyList, OptionsOtherThanImmutableAreRefused) {
    // The same valid document is used with each option, so a refusal below can come only from the
    // options.
    auto data = DataOf("<plist version=\"1.0\"><string>abc</string></plist>");
    CFRef<CFPropertyListRef> value(
        CFPropertyListCreateWithData(nullptr, data, kCFPropertyListImmutable, nullptr, nullptr));
    ASSERT_TRUE(value);
    EXPECT_EQ(Text(value), "abc");
    for (CFOptionFlags options : {CFOptionFlags{1}, CFOptionFlags{2}}) {
        CFRef<CFErrorRef> error;
        EXPECT_EQ(CFPropertyListCreateWithData(nullptr, data, options, nullptr, error.out()), nullptr)
            << options;
        EXPECT_TRUE(error) << options;
    }
}

} // namespace
