/*
 * Checks the helpers that move text and numbers between TagLib or C++ values and CoreFoundation
 * dictionaries. The string tests convert a CFString to a TagLib::String, store it again and
 * compare the ends, while a LogCapture in scope shows whether the conversion logged anything. The
 * number tests write through the Add functions and read back through NumberValue, which also
 * checks the stored type. Both groups pin the same edge rules: a later value replaces an earlier
 * one, and a null dictionary or key changes nothing.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Common/Logger.h"
#include "LogCapture.h"
#include "RireVoradove/FillMetadata/CFDictionaryUtilities.h"
#include "RireVoradove/FillMetadata/TagLibStringUtilities.h"
#include "TestValues.h"

#pragma GCC diagnostic ignored "-Wdeprecated-declarations" // TagLib::String::isNull

using vmtest::NewDictionary;
using vmtest::Str;

namespace {

// ---- Strings ------------------------------------------------------------------

struct Utf8Case {
    // Becomes the suffix of the generated test name, so it must be unique and use only characters
    // GoogleTest accepts there.
    const char *name;
    std::string text;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the same namespace as
// Utf8Case. Without it a failing case would be printed as raw bytes.
void PrintTo(const Utf8Case &c, std::ostream *os) {
    *os << c.name << " " << ::testing::PrintToString(c.text);
}

class Utf8RoundTrip : public ::testing::TestWithParam<Utf8Case> {};

TEST_P(Utf8RoundTrip, ThroughTagLibAndBack) {
    // The debug threshold lets even minor messages through, so the empty record list at the end
    // means the conversion was silent.
    LogCapture capture(logger::debug);
    const std::string &text = GetParam().text;
    CFRef<CFStringRef> original = Str(text);
    ASSERT_TRUE(original);

    TagLib::String converted = TagLib::StringFromCFString(original);
    // Passing true asks for UTF-8; the default would give Latin-1 and lose the Japanese and emoji
    // cases.
    EXPECT_EQ(converted.to8Bit(true), text);

    auto d = NewDictionary();
    TagLib::AddStringToCFDictionary(d, CFSTR("Title"), converted);
    // The dictionary keeps ownership of what CFDictionaryGetValue returns, so the pointer is not
    // released here.
    const void *stored = CFDictionaryGetValue(d, CFSTR("Title"));
    ASSERT_NE(stored, nullptr);
    EXPECT_TRUE(CFEqual(stored, original));
    EXPECT_TRUE(capture.records.empty());
}

INSTANTIATE_TEST_SUITE_P(TagLibStringUtilities, Utf8RoundTrip,
                         ::testing::Values(Utf8Case{"PlainASCII", "plain ASCII"},
                                           Utf8Case{"Accents", "Caf\u00e9 cr\u00e8me"},
                                           Utf8Case{"Japanese", "\u65e5\u672c\u8a9e\u306e\u6b4c"},
                                           Utf8Case{"Emoji", "\U0001F3B5 music \U0001F600"},
                                           Utf8Case{"Mixed", "mixed \u00e9\u65e5\U0001F3B5 end"}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(TagLibStringUtilities, NullAndEmptyStrings) {
    LogCapture capture(logger::debug);
    // A null CFString must give a null TagLib string, while the empty one below is only required
    // to be empty.
    EXPECT_TRUE(TagLib::StringFromCFString(nullptr).isNull());

    CFRef<CFStringRef> empty = Str("");
    TagLib::String converted = TagLib::StringFromCFString(empty);
    EXPECT_TRUE(converted.isEmpty());
    EXPECT_TRUE(capture.records.empty());
}

TEST(TagLibStringUtilities, UnpairedSurrogateStopsTheConversion) {
    // 0xD800 is a high surrogate that needs a low surrogate after it, but 'c' follows. Conversion
    // keeps "ab" and drops everything from the bad unit on, including the valid 'c'.
    const UniChar chars[] = {'a', 'b', 0xD800, 'c'};
    CFRef<CFStringRef> s(CFStringCreateWithCharacters(kCFAllocatorDefault, chars, 4));
    ASSERT_TRUE(s);

    {
        // The text result is the same at both thresholds; only the logging differs. Each capture
        // has its own block so that the first ends before the second begins.
        LogCapture capture(logger::err); // the default threshold
        EXPECT_EQ(TagLib::StringFromCFString(s).to8Bit(true), "ab");
        EXPECT_TRUE(capture.records.empty());
    }
    {
        LogCapture capture(logger::warning);
        EXPECT_EQ(TagLib::StringFromCFString(s).to8Bit(true), "ab");
        ASSERT_EQ(capture.records.size(), 1u);
        const logger::LogRecord &r = capture.records[0];
        EXPECT_EQ(r.level, logger::warning);
        // The counts are UTF-16 units: two converted out of the four passed in.
        EXPECT_EQ(r.message, "CFStringGetBytes failed: converted 2 of 4 characters");
        EXPECT_EQ(r.facility, "Corvelle");
        // This compares the full signature text, so changing the function's return type, namespace
        // or parameter breaks the test even if its behaviour stays the same.
        EXPECT_EQ(r.function, "TagLib::String TagLib::StringFromCFString(CFStringRef)");
        // Fatal, because the next line dereferences the value.
        ASSERT_TRUE(r.file);
        EXPECT_NE(r.file->find("TagLibStringUtilities"), std::string::npos);
        EXPECT_TRUE(r.line);
    }
}

TEST(TagLibStringUtilities, LeadingUnpairedSurrogateGivesEmptyText) {
    // 0xDC00 is a low surrogate with nothing before it, so conversion stops at once: 0 of 2 units,
    // and the 'x' is lost too.
    const UniChar chars[] = {0xDC00, 'x'};
    CFRef<CFStringRef> s(CFStringCreateWithCharacters(kCFAllocatorDefault, chars, 2));
    ASSERT_TRUE(s);
    LogCapture capture(logger::warning);
    TagLib::String converted = TagLib::StringFromCFString(s);
    EXPECT_TRUE(converted.isEmpty());
    ASSERT_EQ(capture.records.size(), 1u);
    EXPECT_EQ(capture.records[0].message, "CFStringGetBytes failed: converted 0 of 2 characters");
}

TEST(TagLibStringUtilities, EmptyOrNullValueIsNeverStored) {
    auto d = NewDictionary();
    TagLib::AddStringToCFDictionary(d, CFSTR("Title"), TagLib::String("first"));
    // An empty or null string neither overwrites nor removes the entry already there, so "first"
    // must survive all three calls.
    TagLib::AddStringToCFDictionary(d, CFSTR("Title"), TagLib::String(""));
    TagLib::AddStringToCFDictionary(d, CFSTR("Title"), TagLib::String());
    TagLib::AddStringToCFDictionary(d, CFSTR("Title"), TagLib::String::null);
    EXPECT_EQ(CFDictionaryGetCount(d), 1);
    EXPECT_TRUE(CFEqual(CFDictionaryGetValue(d, CFSTR("Title")), Str("first")));

    TagLib::AddStringToCFDictionary(nullptr, CFSTR("Title"), TagLib::String("x"));
    TagLib::AddStringToCFDictionary(d, nullptr, TagLib::String("x"));
    EXPECT_EQ(CFDictionaryGetCount(d), 1);

    // A non-empty value does replace the old one, which shows that the earlier calls were ignored
    // for being empty and not because the key was taken.
    TagLib::AddStringToCFDictionary(d, CFSTR("Title"), TagLib::String("second"));
    EXPECT_TRUE(CFEqual(CFDictionaryGetValue(d, CFSTR("Title")), Str("second")));
}

// ---- Numbers --------------------------------------------------------------------

template <typename T> T NumberValue(const void *value, CFNumberType type) {
    T out{};
    EXPECT_NE(value, nullptr);
    if (!value) return out;
    EXPECT_EQ(CFGetTypeID(value), CFNumberGetTypeID());
    EXPECT_EQ(CFNumberGetType(static_cast<CFNumberRef>(value)), type);
    EXPECT_TRUE(CFNumberGetValue(static_cast<CFNumberRef>(value), type, &out));
    return out;
}

TEST(CFDictionaryUtilities, StoresEachFormIncludingZero) {
    auto d = NewDictionary();
    AddIntToDictionary(d, CFSTR("int"), 0);
    AddIntToDictionaryAsString(d, CFSTR("text"), -5);
    // 1LL << 40 does not fit in 32 bits, so a helper that narrowed the value would be caught.
    AddLongLongToDictionary(d, CFSTR("long"), 1LL << 40);
    // 0.5 and -6.25 are exact in binary, which is why plain equality works below.
    AddFloatToDictionary(d, CFSTR("float"), 0.5f);
    AddDoubleToDictionary(d, CFSTR("double"), -6.25);

    // A missing entry would also come back as 0, so here it is the null check inside NumberValue
    // that tells a stored zero from none.
    EXPECT_EQ(NumberValue<int>(CFDictionaryGetValue(d, CFSTR("int")), kCFNumberIntType), 0);
    EXPECT_EQ(NumberValue<long long>(CFDictionaryGetValue(d, CFSTR("long")), kCFNumberLongLongType),
              1LL << 40);
    EXPECT_EQ(NumberValue<float>(CFDictionaryGetValue(d, CFSTR("float")), kCFNumberFloatType), 0.5f);
    EXPECT_EQ(NumberValue<double>(CFDictionaryGetValue(d, CFSTR("double")), kCFNumberDoubleType), -6.25);

    const void *text = CFDictionaryGetValue(d, CFSTR("text"));
    ASSERT_NE(text, nullptr);
    ASSERT_EQ(CFGetTypeID(text), CFStringGetTypeID());
    EXPECT_EQ(CFStringGetLength(static_cast<CFStringRef>(text)), 2);
    EXPECT_EQ(vm::CFStringToStdString(static_cast<CFStringRef>(text)), "-5");
}

TEST(CFDictionaryUtilities, SecondValueReplacesFirst) {
    auto d = NewDictionary();
    AddIntToDictionary(d, CFSTR("n"), 1);
    AddIntToDictionary(d, CFSTR("n"), 2);
    AddIntToDictionaryAsString(d, CFSTR("s"), 1);
    // The largest 32-bit int, ten digits long, checks that the text form is not cut short.
    AddIntToDictionaryAsString(d, CFSTR("s"), 2147483647);
    // Four calls on two keys leave two entries.
    EXPECT_EQ(CFDictionaryGetCount(d), 2);
    EXPECT_EQ(NumberValue<int>(CFDictionaryGetValue(d, CFSTR("n")), kCFNumberIntType), 2);
    EXPECT_EQ(vm::CFStringToStdString(static_cast<CFStringRef>(CFDictionaryGetValue(d, CFSTR("s")))),
              "2147483647");
}

TEST(CFDictionaryUtilities, NullDictionaryOrKeyDoesNothing) {
    auto d = NewDictionary();
    // The calls with a null dictionary pass simply by returning; those with a null key are checked
    // by the count at the end.
    AddIntToDictionary(nullptr, CFSTR("k"), 1);
    AddIntToDictionaryAsString(nullptr, CFSTR("k"), 1);
    AddLongLongToDictionary(nullptr, CFSTR("k"), 1);
    AddFloatToDictionary(nullptr, CFSTR("k"), 1);
    AddDoubleToDictionary(nullptr, CFSTR("k"), 1);
    AddIntToDictionary(d, nullptr, 1);
    AddIntToDictionaryAsString(d, nullptr, 1);
    AddLongLongToDictionary(d, nullptr, 1);
    AddFloatToDictionary(d, nullptr, 1);
    AddDoubleToDictionary(d, nullptr, 1);
    EXPECT_EQ(CFDictionaryGetCount(d), 0);
}

} // namespace
