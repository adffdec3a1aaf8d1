// Strings: encodings in and out, UTF-16 lengths, the measuring and converting
// passes, comparison, search, leading numbers and formats.

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "Platform/CoreFoundation/CoreFoundation.h"
#include "TestSupport.h"
#include "TestValues.h"

using vmtest::Str;
using vmtest::Text;

namespace {

using Bytes = std::vector<UInt8>;

// Builds a string from raw UTF-16 units, so a test can hold text that UTF-8 cannot express, such
// as an unpaired surrogate. The returned CFRef takes over the created reference. An empty vector
// gives a count of 0.
CFRef<CFStringRef> FromUnits(std::vector<UniChar> units) {
    return CFRef<CFStringRef>(
        CFStringCreateWithCharacters(nullptr, units.data(), static_cast<CFIndex>(units.size())));
}

// Each row fixes either the exact UTF-16 units decoded or a refusal. Malformed input is refused as
// a whole: 'a' followed by a stray 0x80 gives null, not the string "a".
TEST(CFStringCreate, FromBytesInEachEncoding) {
    struct Case {
        const char *name;
        Bytes bytes;
        CFStringEncoding encoding;
        // Decides what happens to a leading byte order mark. With false, EF BB BF stays as the
        // unit 0xFEFF, so 'a' after it makes length 2; with true it is dropped and the length is
        // 1.
        bool external;
        std::vector<UniChar> expected; // empty with ok=false: null expected
        // Needed beside expected because an empty unit list alone is ambiguous: the "empty" row
        // must yield a real string of length 0, while the malformed rows must yield null.
        bool ok;
    } cases[] = {
        {"utf8 ascii", {'a', 'b'}, kCFStringEncodingUTF8, false, {'a', 'b'}, true},
        {"utf8 e-acute", {0xC3, 0xA9}, kCFStringEncodingUTF8, false, {0xE9}, true},
        {"utf8 emoji", {0xF0, 0x9F, 0x98, 0x80}, kCFStringEncodingUTF8, false, {0xD83D, 0xDE00}, true},
        {"utf8 bom kept", {0xEF, 0xBB, 0xBF, 'a'}, kCFStringEncodingUTF8, false, {0xFEFF, 'a'}, true},
        {"utf8 bom external", {0xEF, 0xBB, 0xBF, 'a'}, kCFStringEncodingUTF8, true, {'a'}, true},
        {"utf8 truncated", {0xC3}, kCFStringEncodingUTF8, false, {}, false},
        {"utf8 lone continuation", {'a', 0x80}, kCFStringEncodingUTF8, false, {}, false},
        {"utf8 overlong", {0xC0, 0xAF}, kCFStringEncodingUTF8, false, {}, false},
        {"utf8 surrogate", {0xED, 0xA0, 0x80}, kCFStringEncodingUTF8, false, {}, false},
        {"utf8 above U+10FFFF", {0xF4, 0x90, 0x80, 0x80}, kCFStringEncodingUTF8, false, {}, false},
        {"ascii", {'o', 'k'}, kCFStringEncodingASCII, false, {'o', 'k'}, true},
        {"ascii high byte", {'o', 0xE9}, kCFStringEncodingASCII, false, {}, false},
        {"latin1 is not offered", {'o', 'k'}, 0x0201, false, {}, false},
        {"utf16 is not offered", {0, 'h'}, 0x10000100, false, {}, false},
        {"empty", {}, kCFStringEncodingUTF8, false, {}, true},
    };
    for (auto &c : cases) {
        CFRef<CFStringRef> s(CFStringCreateWithBytes(
            nullptr, c.bytes.data(), static_cast<CFIndex>(c.bytes.size()), c.encoding, c.external));
        // Rows that must fail end here, since the length and equality checks below need a string
        // object.
        if (!c.ok) {
            EXPECT_EQ(s.get(), nullptr) << c.name;
            continue;
        }
        ASSERT_NE(s.get(), nullptr) << c.name;
        EXPECT_EQ(CFStringGetLength(s), static_cast<CFIndex>(c.expected.size())) << c.name;
        // Comparing with a string built from units checks the decoded content without passing
        // through UTF-8 again, so an encoder error cannot hide a decoder error.
        EXPECT_TRUE(CFEqual(s, FromUnits(c.expected))) << c.name;
    }
}

// 0xC3 opens a two-byte UTF-8 sequence that the terminator cuts off, 0xE9 lies outside 7-bit
// ASCII, and 0xFF can never occur in UTF-8. The results need no owner because each is expected to
// be null.
TEST(CFStringCreate, FromCStringRejectsMalformedText) {
    EXPECT_EQ(CFStringCreateWithCString(nullptr, "caf\xC3", kCFStringEncodingUTF8), nullptr);
    EXPECT_EQ(CFStringCreateWithCString(nullptr, "caf\xE9", kCFStringEncodingASCII), nullptr);
    EXPECT_EQ(vm::CFStringCreateFromUTF8("\xFF"), nullptr);
    // The explicit length 3 carries the embedded NUL through. A string_view made from the bare
    // literal would stop at the NUL and hold only "a".
    CFRef<CFStringRef> withNul(vm::CFStringCreateFromUTF8(std::string_view("a\0b", 3)));
    EXPECT_EQ(CFStringGetLength(withNul), 3);
}

// Length counts UTF-16 units, not bytes or visible characters. The emoji is a surrogate pair and
// counts 2, so "a😀b" is 4. The last row, 'e' plus a combining accent, also counts 2 because
// nothing composes it into a single é.
TEST(CFStringLength, CountsUTF16Units) {
    struct Case {
        const char *utf8;
        CFIndex length;
    } cases[] = {{"", 0}, {"abc", 3}, {"é", 1}, {"日本", 2}, {"😀", 2}, {"a😀b", 4}, {"e\xCC\x81", 2}};
    for (auto &c : cases)
        EXPECT_EQ(CFStringGetLength(Str(c.utf8)), c.length) << c.utf8;
}

// Shows the two-call protocol: a null buffer of size 0 only reports the bytes needed, then a
// second call with the same range fills a buffer of that size. The range and the return value are
// in UTF-16 units, while the size and the used count are in bytes.
TEST(CFStringBytes, MeasuringPassThenConvertingPass) {
    auto s = Str("aé日😀");
    CFIndex len = CFStringGetLength(s);
    // One unit each for a, é and 日, and two for the emoji. The checks below depend on this 5.
    ASSERT_EQ(len, 5);
    CFIndex needed = 0;
    EXPECT_EQ(CFStringGetBytes(s, CFRangeMake(0, len), kCFStringEncodingUTF8, 0, false, nullptr, 0, &needed),
              len);
    // UTF-8 bytes for a, é, 日 and the emoji in turn, 10 in all, against the 5 units that the call
    // returns.
    EXPECT_EQ(needed, 1 + 2 + 3 + 4);
    std::vector<UInt8> buf(needed);
    CFIndex used = 0;
    EXPECT_EQ(
        CFStringGetBytes(s, CFRangeMake(0, len), kCFStringEncodingUTF8, 0, false, buf.data(), needed, &used),
        len);
    EXPECT_EQ(used, needed);
    EXPECT_EQ(std::string(buf.begin(), buf.end()), "aé日😀");
    // The maximum is an upper bound worked out from the length alone: 5 units at 3 bytes each give
    // 15, which covers the 10 really used.
    EXPECT_LE(needed, CFStringGetMaximumSizeForEncoding(len, kCFStringEncodingUTF8));
}

// Conversion stops before the first character it cannot write whole, whether the encoding has no
// form for it or the buffer has no room. The return value tells the caller where to resume, and
// the used count covers only complete characters.
TEST(CFStringBytes, StopsAtUnpairedSurrogateOrFullBuffer) {
    struct Case {
        const char *name;
        std::vector<UniChar> units;
        CFStringEncoding encoding;
        // 0 means stop at a character that cannot be converted. Any other value is written in its
        // place and conversion goes on, so 'a', 0xD800, 'c' with '?' converts all 3 units to
        // "a?c".
        UInt8 lossByte;
        CFIndex bufferSize; // -1: measuring pass
        // Counted in UTF-16 units of the source, so it can differ from the byte count. A surrogate
        // pair replaced by one '?' consumes 2 units and writes 1 byte: the "a?b" row from four
        // units converts 4 and uses 3.
        CFIndex converted;
        std::string bytes;
    } cases[] = {
        {"lone high surrogate", {'a', 'b', 0xD800, 'c'}, kCFStringEncodingUTF8, 0, -1, 2, "ab"},
        {"lone low surrogate", {'a', 0xDC00}, kCFStringEncodingUTF8, 0, -1, 1, "a"},
        {"reversed pair", {0xDE00, 0xD83D}, kCFStringEncodingUTF8, 0, -1, 0, ""},
        {"high at the end", {'x', 0xD83D}, kCFStringEncodingUTF8, 0, -1, 1, "x"},
        {"loss byte replaces", {'a', 0xD800, 'c'}, kCFStringEncodingUTF8, '?', -1, 3, "a?c"},
        {"ascii stops at e-acute", {'a', 0xE9, 'b'}, kCFStringEncodingASCII, 0, -1, 1, "a"},
        {"ascii with loss byte", {'a', 0xE9, 'b'}, kCFStringEncodingASCII, '?', -1, 3, "a?b"},
        {"ascii: one loss byte per pair",
         {'a', 0xD83D, 0xDE00, 'b'},
         kCFStringEncodingASCII,
         '?',
         -1,
         4,
         "a?b"},
        {"buffer holds 2 of 3", {'a', 'b', 'c'}, kCFStringEncodingUTF8, 0, 2, 2, "ab"},
        {"no half character", {'a', 0xE9}, kCFStringEncodingUTF8, 0, 2, 1, "a"},
        {"no half pair", {0xD83D, 0xDE00}, kCFStringEncodingUTF8, 0, 3, 0, ""},
    };
    for (auto &c : cases) {
        auto s = FromUnits(c.units);
        CFIndex len = CFStringGetLength(s);
        // Starts at a value no row expects, so a row with 0 bytes passes only if the call itself
        // stored the 0.
        CFIndex used = -1;
        CFIndex n;
        // 16 bytes exceed what any row produces, so in the measuring rows the size of the buffer
        // is never what stops the conversion.
        std::vector<UInt8> buf(16);
        // For measuring rows the same conversion runs twice, first without a buffer and then with
        // one. The byte count must match the expected text both times, or a caller who allocates
        // from the first pass would get a wrong size.
        if (c.bufferSize < 0) {
            n = CFStringGetBytes(s, CFRangeMake(0, len), c.encoding, c.lossByte, false, nullptr, 0, &used);
            EXPECT_EQ(used, static_cast<CFIndex>(c.bytes.size())) << c.name;
            n = CFStringGetBytes(s, CFRangeMake(0, len), c.encoding, c.lossByte, false, buf.data(), 16,
                                 &used);
        } else {
            // The size passed is the row's smaller limit, not the real 16 bytes. For 'a', 0xE9
            // with a limit of 2, 'a' takes one byte and é needs two more, so only 1 unit is
            // converted.
            n = CFStringGetBytes(s, CFRangeMake(0, len), c.encoding, c.lossByte, false, buf.data(),
                                 c.bufferSize, &used);
        }
        EXPECT_EQ(n, c.converted) << c.name;
        // This has to stop the test on failure, because the next line uses the count as an
        // iterator offset and a wrong one would leave the buffer.
        ASSERT_EQ(used, static_cast<CFIndex>(c.bytes.size())) << c.name;
        EXPECT_EQ(std::string(buf.begin(), buf.begin() + used), c.bytes) << c.name;
    }
}

TEST(CFStringBytes, SubrangeAndOtherEncodings) {
    auto s = Str("héllo");
    UInt8 buf[16];
    CFIndex used = 0;
    // The range starts at é and takes two units, so the call returns 2 although é and l fill 3
    // bytes.
    EXPECT_EQ(CFStringGetBytes(s, CFRangeMake(1, 2), kCFStringEncodingUTF8, 0, false, buf, sizeof buf, &used),
              2);
    EXPECT_EQ(std::string(buf, buf + used), "él");
    // The range ends at 4 + 5 = 9, past the length of 5. It is refused entirely, not clipped to
    // the final 'o'.
    EXPECT_EQ(CFStringGetBytes(s, CFRangeMake(4, 5), kCFStringEncodingUTF8, 0, false, buf, sizeof buf, &used),
              0);

    // encodings other than UTF-8 and ASCII (Latin-1, UTF-16) convert nothing
    for (CFStringEncoding other : {CFStringEncoding(0x0201), CFStringEncoding(0x0100)}) {
        // Reset for each encoding so that the 0 checked below must come from the call and not from
        // the round before.
        used = -1;
        EXPECT_EQ(CFStringGetBytes(s, CFRangeMake(0, 2), other, 0, false, buf, sizeof buf, &used), 0)
            << other;
        EXPECT_EQ(used, 0) << other;
    }
}

// Three bytes per unit are enough for UTF-8: a single unit needs at most 3, and a surrogate pair
// needs 4 for its two units. The zero row shows that no terminator is included, so a caller who
// wants a C string must add one byte.
TEST(CFStringBytes, MaximumSizes) {
    EXPECT_EQ(CFStringGetMaximumSizeForEncoding(10, kCFStringEncodingUTF8), 30);
    EXPECT_EQ(CFStringGetMaximumSizeForEncoding(10, kCFStringEncodingASCII), 10);
    EXPECT_EQ(CFStringGetMaximumSizeForEncoding(0, kCFStringEncodingUTF8), 0);
}

// The buffer size has to cover the text and its terminating NUL. "abc" fits in 4 bytes but not in
// 3, and é, two bytes in UTF-8, needs 3. An unconvertible character fails however large the buffer
// is.
TEST(CFStringCString, FitsOrFails) {
    struct Case {
        const char *utf8;
        CFStringEncoding encoding;
        CFIndex bufferSize;
        bool ok;
    } cases[] = {
        {"abc", kCFStringEncodingUTF8, 4, true},    {"abc", kCFStringEncodingUTF8, 3, false},
        {"é", kCFStringEncodingUTF8, 3, true},      {"é", kCFStringEncodingUTF8, 2, false},
        {"é", kCFStringEncodingASCII, 8, false},    {"", kCFStringEncodingASCII, 1, true},
        {"Title", kCFStringEncodingASCII, 6, true},
    };
    for (auto &c : cases) {
        char buf[16];
        // Filling with a non-zero byte means a successful call has to write its own terminator for
        // the comparison below to match.
        std::memset(buf, 'x', sizeof buf);
        EXPECT_EQ(CFStringGetCString(Str(c.utf8), buf, c.bufferSize, c.encoding), c.ok) << c.utf8;
        // The buffer is compared only after success. What a failed call leaves in it is not fixed
        // by this test.
        if (c.ok) {
            EXPECT_STREQ(buf, c.utf8);
        }
    }
    // An unpaired surrogate has no UTF-8 form, so the conversion fails even though 16 bytes are
    // plenty.
    auto lone = FromUnits({'a', 0xD800});
    char buf[16];
    EXPECT_FALSE(CFStringGetCString(lone, buf, sizeof buf, kCFStringEncodingUTF8));
    // The preset text shows that a failed conversion leaves the caller's string alone instead of
    // clearing it or leaving the "a" that precedes the surrogate.
    std::string out = "kept";
    EXPECT_FALSE(vm::CFStringToUTF8(lone, out));
    EXPECT_EQ(out, "kept");
}

// A direct pointer is available only in some cases: here for UTF-8 on the immutable string, but
// not for ASCII, which cannot hold its Ü and ï, nor for the mutable copy. Callers must check for
// null and fall back to copying. The pointer is borrowed, so it is not freed here.
TEST(CFStringCString, PointerOfImmutableStrings) {
    auto s = Str("Ünïcode");
    const char *p = CFStringGetCStringPtr(s, kCFStringEncodingUTF8);
    ASSERT_NE(p, nullptr);
    EXPECT_STREQ(p, "Ünïcode");
    EXPECT_EQ(CFStringGetCStringPtr(s, kCFStringEncodingASCII), nullptr);
    CFRef<CFMutableStringRef> m(CFStringCreateMutableCopy(nullptr, 0, s));
    EXPECT_EQ(CFStringGetCStringPtr(m, kCFStringEncodingUTF8), nullptr);
}

TEST(CFStringMutable, AppendCopyAndSubstring) {
    // A maximum length of 0 means no limit, not an empty capacity.
    CFRef<CFMutableStringRef> m(CFStringCreateMutable(nullptr, 0));
    CFStringAppend(m, CFSTR("ab"));
    CFStringAppend(m, Str("cé"));
    // Source and destination are one object here, so the append must take the original four units
    // even while that object grows.
    CFStringAppend(m, m); // appending itself doubles it
    EXPECT_EQ(Text(m), "abcéabcé");
    CFStringAppend(m, Str("-7"));
    EXPECT_EQ(Text(m), "abcéabcé-7");

    // The copy is a snapshot: the "!" appended next must reach only m.
    CFRef<CFStringRef> copy(CFStringCreateCopy(nullptr, m));
    CFStringAppend(m, CFSTR("!"));
    EXPECT_EQ(Text(copy), "abcéabcé-7");
    EXPECT_TRUE(CFEqual(copy, Str("abcéabcé-7")));

    // Location 2 and length 3 in "abcéabcé-7" cover c, é and the second a. Positions are UTF-16
    // units, so é counts once.
    CFRef<CFStringRef> sub(CFStringCreateWithSubstring(nullptr, copy, CFRangeMake(2, 3)));
    EXPECT_EQ(Text(sub), "céa");
    // The copy has 10 units and the range would end at 13. The result is null rather than the
    // shorter text that remains.
    EXPECT_EQ(CFStringCreateWithSubstring(nullptr, copy, CFRangeMake(8, 5)), nullptr);

    // appending to an immutable string (a constant) changes nothing
    CFStringAppend(reinterpret_cast<CFMutableStringRef>(const_cast<CFStringObject *>(CFSTR("Fixed"))),
                   CFSTR("x"));
    // The constant is fetched again through CFSTR, so this also checks that later uses of the same
    // literal still read the original text.
    EXPECT_EQ(Text(CFSTR("Fixed")), "Fixed");
}

// Without options, 'A' (65) sorts before 'a' (97), and a string sorts after its own prefix. Case
// folding reaches beyond ASCII, as the É row shows.
TEST(CFStringCompare, OrdersAndFoldsCase) {
    struct Case {
        const char *a, *b;
        CFOptionFlags options;
        CFComparisonResult result;
    } cases[] = {
        {"abc", "abc", 0, kCFCompareEqualTo},
        {"abc", "abd", 0, kCFCompareLessThan},
        {"abc", "ab", 0, kCFCompareGreaterThan},
        {"ABC", "abc", 0, kCFCompareLessThan},
        {"ABC", "abc", kCFCompareCaseInsensitive, kCFCompareEqualTo},
        {"TITLE", "title", kCFCompareCaseInsensitive, kCFCompareEqualTo},
        {"ÉTÉ", "été", kCFCompareCaseInsensitive, kCFCompareEqualTo},
        {"b", "A", kCFCompareCaseInsensitive, kCFCompareGreaterThan},
    };
    for (auto &c : cases)
        EXPECT_EQ(CFStringCompare(Str(c.a), Str(c.b), c.options), c.result) << c.a << " " << c.b;
}

TEST(CFStringCompare, EqualityAndHashAcrossDistinctObjects) {
    auto a = Str("Album Artist");
    CFRef<CFMutableStringRef> b(CFStringCreateMutable(nullptr, 0));
    CFStringAppend(b, CFSTR("Album "));
    CFStringAppend(b, CFSTR("Artist"));
    // Casting to CFTypeRef compares the object addresses. It shows that the equality checked next
    // comes from content and not from both names meaning one object.
    EXPECT_NE(static_cast<CFTypeRef>(a.get()), static_cast<CFTypeRef>(b.get()));
    EXPECT_TRUE(CFEqual(a, b));
    EXPECT_TRUE(CFEqual(a, CFSTR("Album Artist")));
    // Equal objects must hash equally, even when one is immutable and the other was built by
    // appending, or a lookup in a hashed collection would miss its key.
    EXPECT_EQ(CFHash(a), CFHash(b));
    EXPECT_FALSE(CFEqual(a, CFSTR("album artist")));
}

// Locations are UTF-16 indexes from the start of the text, also when searching backwards: in
// "a.tar.gz" the last dot is found at 5, not at a distance from the end. An empty search string is
// never found, unlike std::string::find, which would answer 0.
TEST(CFStringFind, ForwardBackwardAndCaseInsensitive) {
    struct Case {
        const char *text, *find;
        CFOptionFlags options;
        CFIndex location;
    } cases[] = {
        {"a.tar.gz", ".", 0, 1},
        {"a.tar.gz", ".", kCFCompareBackwards, 5},
        {"song.MP3", ".mp3", kCFCompareCaseInsensitive, 4},
        {"song.MP3", ".mp3", 0, kCFNotFound},
        {"abcabc", "abc", kCFCompareBackwards, 3},
        {"abc", "abcd", 0, kCFNotFound},
        {"abc", "", 0, kCFNotFound},
        {"日本語", "語", 0, 2},
    };
    for (auto &c : cases) {
        CFRange r = CFStringFind(Str(c.text), Str(c.find), c.options);
        EXPECT_EQ(r.location, c.location) << c.text << " / " << c.find;
        if (r.location != kCFNotFound) {
            // A match has the length of the searched text. It is checked only on a hit, since a
            // miss has no range to compare.
            EXPECT_EQ(r.length, CFStringGetLength(Str(c.find)));
        }
    }
    EXPECT_TRUE(CFStringHasPrefix(Str("Corvelle.Audio"), CFSTR("Corvelle")));
    // A text shorter than the prefix is simply not a match, even though all of its characters
    // agree.
    EXPECT_FALSE(CFStringHasPrefix(Str("Cor"), CFSTR("Corvelle")));
}

// Both readers skip leading white space, accept a sign and stop at the first character that does
// not continue the number. Text without a number gives 0, so a caller cannot tell "x" from "0" by
// the result.
TEST(CFStringNumbers, LeadingIntegerAndDecimal) {
    struct IntCase {
        const char *text;
        // Values beyond 32 bits are clamped to the nearest limit instead of wrapping, as the two
        // rows of eleven nines show.
        SInt32 value;
    } ints[] = {
        {"2004-05-01", 2004},
        {"x", 0},
        {"7/12", 7},
        {"  -42abc", -42},
        {"+5", 5},
        {"", 0},
        {"-", 0},
        {"3.9", 3},
        {"\t12", 12},
        {"99999999999", INT32_MAX},
        {"-99999999999", INT32_MIN},
    };
    for (auto &c : ints)
        EXPECT_EQ(CFStringGetIntValue(Str(c.text)), c.value) << c.text;

    // An exponent counts only when digits follow it: "1e3x" reads as 1000, while "1e" falls back
    // to 1. A point may come first, but a sign and a point without digits give 0.
    struct DoubleCase {
        const char *text;
        double value;
    } doubles[] = {
        {"-6.50 dB", -6.5},   {"89", 89.0},     {"  +0.98765432", 0.98765432},
        {".5", 0.5},          {"1e3x", 1000.0}, {"1e", 1.0},
        {"abc", 0.0},         {"", 0.0},        {"-.", 0.0},
        {"2.5e-2 dB", 0.025},
    };
    for (auto &c : doubles)
        EXPECT_DOUBLE_EQ(CFStringGetDoubleValue(Str(c.text)), c.value) << c.text;
}

// Switches LC_NUMERIC to a locale with a decimal comma, built in a private folder.
class CommaLocale {
public:
    // Any early return leaves active_ false, so the test can skip on a host without localedef or
    // its source data. The folder must carry the locale's own name, because setlocale looks for
    // that name below LOCPATH.
    CommaLocale() {
        if (!vmtest::HaveProgram("localedef")) return;
        auto target = dir_.path() / "de_DE.UTF-8";
        vmtest::RunCommand({"localedef", "-i", "de_DE", "-f", "UTF-8", target.string()});
        // Success is judged by whether the compiled locale exists, not by the result of the
        // command.
        if (!std::filesystem::exists(target)) return;
        const char *old = getenv("LOCPATH");
        // Copied into a string before setenv, which may invalidate the pointer that getenv
        // returned. An empty optional records that the variable was not set at all, which differs
        // from an empty value.
        oldLocPath_ = old ? std::optional<std::string>(old) : std::nullopt;
        setenv("LOCPATH", dir_.path().c_str(), 1);
        // A null locale argument only asks for the current setting. The answer is copied because a
        // later setlocale call may overwrite it.
        saved_ = setlocale(LC_NUMERIC, nullptr);
        active_ = setlocale(LC_NUMERIC, "de_DE.UTF-8") != nullptr;
    }
    ~CommaLocale() {
        // Empty when the constructor returned early, in which case LC_NUMERIC was never changed.
        // The destructor body runs before the members go, so dir_ still exists while the locale is
        // switched back.
        if (!saved_.empty()) setlocale(LC_NUMERIC, saved_.c_str());
        if (oldLocPath_)
            setenv("LOCPATH", oldLocPath_->c_str(), 1);
        else
            unsetenv("LOCPATH");
    }
    bool active() const { return active_; }

private:
    vmtest::TempDir dir_;
    std::string saved_;
    std::optional<std::string> oldLocPath_;
    bool active_ = false;
};

TEST(CFStringNumbers, DecimalPointIgnoresTheHostLocale) {
    // Must live to the end of the test, because its destructor switches the locale back.
    CommaLocale comma;
    if (!comma.active()) GTEST_SKIP() << "no locale with a decimal comma";
    char probe[16];
    // Proves that the comma is really in effect. Without this check, the tests below would pass on
    // a plain locale and show nothing.
    snprintf(probe, sizeof probe, "%.1f", 1.5);
    ASSERT_STREQ(probe, "1,5"); // the host's own printf now writes a comma
    // A reader that followed the locale would stop at the point and give -6.
    EXPECT_DOUBLE_EQ(CFStringGetDoubleValue(Str("-6.50 dB")), -6.5);
    CFRef<CFStringRef> f(CFStringCreateWithFormat(nullptr, nullptr, CFSTR("%+2.2f dB|%g"), -6.5, 0.25));
    EXPECT_EQ(Text(f), "-6.50 dB|0.25");
    double half = 1.5;
    CFRef<CFNumberRef> n(CFNumberCreate(nullptr, kCFNumberDoubleType, &half));
    // A number's description is a separate route to text, so it gets its own check.
    CFRef<CFStringRef> d(CFCopyDescription(n));
    EXPECT_EQ(Text(d), "1.5");
}

// Turns a variable argument list into the va_list form of the call and returns the result as
// UTF-8. Objects for %@ have to be passed as plain pointers, hence the .get() calls below.
std::string Format(CFStringRef format, ...) {
    va_list args;
    va_start(args, format);
    CFRef<CFStringRef> s(CFStringCreateWithFormatAndArguments(nullptr, nullptr, format, args));
    va_end(args);
    return Text(s);
}

TEST(CFStringFormat, PrintfConversions) {
    EXPECT_EQ(Format(CFSTR("%d|%i|%u"), -3, 4, 5u), "-3|4|5");
    EXPECT_EQ(Format(CFSTR("%ld|%lld|%lu|%llu"), -1L, -2LL, 3UL, 18446744073709551615ULL),
              "-1|-2|3|18446744073709551615");
    EXPECT_EQ(Format(CFSTR("%x|%X|%o|%#x"), 255, 255, 8, 255), "ff|FF|10|0xff");
    // The length modifiers cut the promoted int back to its narrow type: 70000 - 65536 = 4464, 300
    // - 256 = 44 and 65537 - 65536 = 1.
    EXPECT_EQ(Format(CFSTR("%hd|%hhd|%hu"), 70000, 300, 65537), "4464|44|1");
    EXPECT_EQ(Format(CFSTR("%zu|%zd"), size_t{12}, ssize_t{-12}), "12|-12");
    // 2.345 is stored slightly above its decimal value, so two places round up to 2.35. %g keeps
    // 0.0001 in plain form but switches to an exponent for 1e20.
    EXPECT_EQ(Format(CFSTR("%f|%.2f|%e|%g|%g"), 1.5, 2.345, 1000.0, 0.0001, 1e20),
              "1.500000|2.35|1.000000e+03|0.0001|1e+20");
    EXPECT_EQ(Format(CFSTR("%2.1f dB|%+2.2f dB|%1.8f"), 89.0, -6.5, 0.98765432),
              "89.0 dB|-6.50 dB|0.98765432");
    EXPECT_EQ(Format(CFSTR("[%5d][%-5d][%05d][%+d][% d]"), 42, 42, 42, 42, 42),
              "[   42][42   ][00042][+42][ 42]");
    // Each star takes an int from the arguments before the value itself, so 4, 7 prints 7 in width
    // 4. 2.25 is exact in binary, and the tie rounds to the even digit, giving 2.2.
    EXPECT_EQ(Format(CFSTR("[%*d][%-*d][%.*f]"), 4, 7, 3, 7, 1, 2.25), "[   7][7  ][2.2]");
    EXPECT_EQ(Format(CFSTR("%s|%.2s|%5s|%c|%%"), "text", "text", "ab", 'Z'), "text|te|   ab|Z|%");
    EXPECT_EQ(Format(CFSTR("%s"), "日本"), "日本");
    EXPECT_EQ(Format(CFSTR("%ls|%lc"), L"日本😀", static_cast<wint_t>(L'é')), "日本😀|é");
    // %S reads UTF-16 units up to a zero unit, so the array must end with one.
    const UniChar units[] = {'h', 0xE9, 0};
    EXPECT_EQ(Format(CFSTR("%S|%C"), units, 0x65E5), "hé|日");
    EXPECT_EQ(Format(CFSTR("%s"), static_cast<const char *>(nullptr)), "(null)");
    // The text for a null pointer is up to the platform, so only its presence is checked.
    EXPECT_NE(Format(CFSTR("%p"), static_cast<void *>(nullptr)), "");
    // A percent sign at the very end has no conversion to start and is kept as text.
    EXPECT_EQ(Format(CFSTR("100%")), "100%");
}

TEST(CFStringFormat, ObjectConversion) {
    int eightyNine = 89;
    // A double is written with as many digits as it needs: 1/3 takes sixteen, and 89.0 loses its
    // fraction and reads like the integer.
    double half = 1.5, third = 1.0 / 3.0, whole = 89.0;
    // 0.1f widened to double is about 0.10000000149. The expected "0.1" therefore requires the
    // description to respect the number's float type.
    float quarter = 0.25f, tenth = 0.1f;
    long long big = 1234567890123LL;
    CFRef<CFNumberRef> i(CFNumberCreate(nullptr, kCFNumberIntType, &eightyNine));
    CFRef<CFNumberRef> d(CFNumberCreate(nullptr, kCFNumberDoubleType, &half));
    CFRef<CFNumberRef> t(CFNumberCreate(nullptr, kCFNumberDoubleType, &third));
    CFRef<CFNumberRef> w(CFNumberCreate(nullptr, kCFNumberDoubleType, &whole));
    CFRef<CFNumberRef> q(CFNumberCreate(nullptr, kCFNumberFloatType, &quarter));
    CFRef<CFNumberRef> f(CFNumberCreate(nullptr, kCFNumberFloatType, &tenth));
    CFRef<CFNumberRef> ll(CFNumberCreate(nullptr, kCFNumberLongLongType, &big));
    struct Case {
        // Borrowed from the CFRefs above, which must outlive the table.
        CFTypeRef obj;
        const char *text;
    } cases[] = {
        {CFSTR("The file"), "The file"},
        {i.get(), "89"},
        {d.get(), "1.5"},
        {t.get(), "0.3333333333333333"},
        {w.get(), "89"},
        {q.get(), "0.25"},
        {f.get(), "0.1"},
        {ll.get(), "1234567890123"},
        {kCFBooleanTrue, "true"},
        {nullptr, "(null)"},
    };
    // The brackets around %@ would expose stray spaces or quotes added to the object's text.
    for (auto &c : cases)
        EXPECT_EQ(Format(CFSTR("<%@>"), c.obj), std::string("<") + c.text + ">") << c.text;

    // the format's own text is UTF-16: non-ASCII and emoji pass unchanged
    EXPECT_EQ(Format(CFSTR("The file \u201c%@\u201d is not a valid FLAC file. 😀"), CFSTR("日本.flac")),
              "The file \u201c日本.flac\u201d is not a valid FLAC file. 😀");
    // an object's text keeps even an unpaired surrogate
    auto lone = FromUnits({'a', 0xD800});
    // Calls the API directly instead of Format, whose result goes through UTF-8, where an unpaired
    // surrogate has no form.
    CFRef<CFStringRef> s(CFStringCreateWithFormat(nullptr, nullptr, CFSTR("[%@]"), lone.get()));
    EXPECT_TRUE(CFEqual(s, FromUnits({'[', 'a', 0xD800, ']'})));
}

// Only the presence of the items is required, so the layout of a collection's description can
// change without breaking this test.
TEST(CFStringFormat, CollectionsDescribeTheirItems) {
    const void *values[] = {CFSTR("a"), CFSTR("b")};
    CFRef<CFArrayRef> array(CFArrayCreate(nullptr, values, 2, &kCFTypeArrayCallBacks));
    std::string text = Format(CFSTR("%@"), array.get());
    EXPECT_NE(text.find('a'), std::string::npos);
    EXPECT_NE(text.find('b'), std::string::npos);
}

} // namespace
