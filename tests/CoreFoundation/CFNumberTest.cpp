// Numbers: storage types, exactness of conversions, equality and hashing by value.

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>

#include "Platform/CoreFoundation/CoreFoundation.h"

namespace {

// T must have the size and kind that type names, because CFNumberCreate reads the value through an
// untyped pointer. Each caller therefore spells out T beside the constant.
template <typename T> CFRef<CFNumberRef> Num(CFNumberType type, T value) {
    return CFRef<CFNumberRef>(CFNumberCreate(nullptr, type, &value));
}

// The type that comes back must be the constant passed in, not another one of the same width. An
// int made with kCFNumberIntType may not report kCFNumberSInt32Type, although both hold the same
// 7.
TEST(CFNumberCreate, KeepsItsStorageType) {
    struct Case {
        CFRef<CFNumberRef> n;
        CFNumberType type;
        bool isFloat;
    } cases[] = {
        {Num<int8_t>(kCFNumberSInt8Type, -5), kCFNumberSInt8Type, false},
        {Num<int16_t>(kCFNumberSInt16Type, 300), kCFNumberSInt16Type, false},
        {Num<int32_t>(kCFNumberSInt32Type, 7), kCFNumberSInt32Type, false},
        {Num<int>(kCFNumberIntType, 7), kCFNumberIntType, false},
        {Num<long long>(kCFNumberLongLongType, 7), kCFNumberLongLongType, false},
        {Num<long>(kCFNumberLongType, 7), kCFNumberLongType, false},
        {Num<float>(kCFNumberFloatType, 1.5f), kCFNumberFloatType, true},
        {Num<double>(kCFNumberDoubleType, 1.5), kCFNumberDoubleType, true},
    };
    for (auto &c : cases) {
        ASSERT_TRUE(c.n);
        EXPECT_EQ(CFNumberGetType(c.n), c.type);
        EXPECT_EQ(CFNumberIsFloatType(c.n), c.isFloat);
    }
    // 99 names no number type, so creation answers null instead of reading v with a guessed size.
    int v = 1;
    EXPECT_EQ(CFNumberCreate(nullptr, 99, &v), nullptr);
}

// Reads a number as each C type; stores the value read and whether it was exact.
struct Read {
    // The result of CFNumberGetValue. False means that the value changed on the way, not that
    // nothing was stored.
    bool exact;
    double value; // the stored value, widened
};

// Handles the types listed in the switch, and anything else is read as a double. A new integer
// type in the table needs its own case here, or its bytes would be taken for a double.
Read ReadAs(CFNumberRef n, CFNumberType type) {
    union {
        int8_t i8;
        int16_t i16;
        int32_t i32;
        int64_t i64;
        float f;
        double d;
    } out;
    // Clears all eight bytes, so a call that stored nothing would read as 0 and not as leftover
    // stack contents.
    std::memset(&out, 0, sizeof out);
    bool exact = CFNumberGetValue(n, type, &out);
    switch (type) {
    case kCFNumberSInt8Type:
        return {exact, double(out.i8)};
    case kCFNumberSInt16Type:
        return {exact, double(out.i16)};
    case kCFNumberIntType:
        return {exact, double(out.i32)};
    case kCFNumberLongLongType:
        return {exact, double(out.i64)};
    case kCFNumberFloatType:
        return {exact, double(out.f)};
    default:
        return {exact, out.d};
    }
}

// Inexact reads still store something, by different rules. An integer that is too wide keeps its
// low bits: 300 as SInt8 gives 300 - 256 = 44, and 70000 as SInt16 gives 70000 - 65536 = 4464. A
// double loses its fraction toward zero, so -1.5 gives -1, and clamps at the range's end, so 1e40
// as int gives INT32_MAX. Rounding counts as inexact too: 16777217 is 2^24 + 1, and a float stores
// 2^24.
TEST(CFNumberGetValue, ReportsWhetherTheConversionIsExact) {
    struct Case {
        const char *name;
        CFRef<CFNumberRef> n;
        CFNumberType as;
        bool exact;
        // Checked on inexact rows as well, so it holds the wrapped, clamped or rounded result and
        // not the original number.
        double stored;
    } cases[] = {
        {"int 7 as double", Num<int>(kCFNumberIntType, 7), kCFNumberDoubleType, true, 7.0},
        {"int 7 as long long", Num<int>(kCFNumberIntType, 7), kCFNumberLongLongType, true, 7.0},
        {"double 1.5 as int", Num<double>(kCFNumberDoubleType, 1.5), kCFNumberIntType, false, 1.0},
        {"double -1.5 as int", Num<double>(kCFNumberDoubleType, -1.5), kCFNumberIntType, false, -1.0},
        {"double 89.0 as float", Num<double>(kCFNumberDoubleType, 89.0), kCFNumberFloatType, true, 89.0},
        {"double 89.0 as int", Num<double>(kCFNumberDoubleType, 89.0), kCFNumberIntType, true, 89.0},
        {"double 0.1 as float", Num<double>(kCFNumberDoubleType, 0.1), kCFNumberFloatType, false,
         double(0.1f)},
        {"double 1e40 as float: the largest float", Num<double>(kCFNumberDoubleType, 1e40),
         kCFNumberFloatType, false, double(FLT_MAX)},
        {"double 1e40 as int", Num<double>(kCFNumberDoubleType, 1e40), kCFNumberIntType, false,
         double(INT32_MAX)},
        {"double -1e40 as long long", Num<double>(kCFNumberDoubleType, -1e40), kCFNumberLongLongType, false,
         double(INT64_MIN)},
        {"float 1.5 as double", Num<float>(kCFNumberFloatType, 1.5f), kCFNumberDoubleType, true, 1.5},
        {"float 0.1 as double", Num<float>(kCFNumberFloatType, 0.1f), kCFNumberDoubleType, true,
         double(0.1f)},
        {"long long 2^40 as int", Num<long long>(kCFNumberLongLongType, 1LL << 40), kCFNumberIntType, false,
         0.0},
        {"int 300 as SInt8", Num<int>(kCFNumberIntType, 300), kCFNumberSInt8Type, false, 44.0},
        {"int -128 as SInt8", Num<int>(kCFNumberIntType, -128), kCFNumberSInt8Type, true, -128.0},
        {"int 70000 as SInt16", Num<int>(kCFNumberIntType, 70000), kCFNumberSInt16Type, false, 4464.0},
        {"int 16777217 as float", Num<int>(kCFNumberIntType, 16777217), kCFNumberFloatType, false,
         16777216.0},
        {"long long 2^53+1 as double", Num<long long>(kCFNumberLongLongType, (1LL << 53) + 1),
         kCFNumberDoubleType, false, 9007199254740992.0},
        {"SInt8 -5 as int", Num<int8_t>(kCFNumberSInt8Type, -5), kCFNumberIntType, true, -5.0},
    };
    for (auto &c : cases) {
        Read r = ReadAs(c.n, c.as);
        EXPECT_EQ(r.exact, c.exact) << c.name;
        // Exact comparison is intended. Where rounding is expected, the table already holds the
        // rounded value, such as double(0.1f).
        EXPECT_EQ(r.value, c.stored) << c.name;
    }
}

TEST(CFNumberGetValue, NaNAndInfinity) {
    auto nan = Num<double>(kCFNumberDoubleType, std::numeric_limits<double>::quiet_NaN());
    // Starts at 5 so that the 0 checked below must have been written by the call.
    int i = 5;
    EXPECT_FALSE(CFNumberGetValue(nan, kCFNumberIntType, &i));
    EXPECT_EQ(i, 0);
    float f = 0;
    // NaN kept as NaN counts as exact. An implementation that compares the result with the source
    // has to treat it separately, since NaN never equals itself.
    EXPECT_TRUE(CFNumberGetValue(nan, kCFNumberFloatType, &f));
    EXPECT_TRUE(std::isnan(f));
    auto inf = Num<double>(kCFNumberDoubleType, HUGE_VAL);
    // Infinity stays infinite and exact as a float, whereas the finite 1e40 in the table above
    // clamps to FLT_MAX.
    EXPECT_TRUE(CFNumberGetValue(inf, kCFNumberFloatType, &f));
    EXPECT_TRUE(std::isinf(f));
    EXPECT_FALSE(CFNumberGetValue(inf, kCFNumberIntType, &i));
}

// The rows rule out shortcuts. Truncating 1.5 would make it equal to 1, and converting 2^53 + 1 to
// double would round it to 2^53 and make the last pair equal. Zero and -0.0 have different bits
// but must be equal and hash alike.
TEST(CFNumberEqual, ByValueAcrossStorageTypes) {
    struct Case {
        CFRef<CFNumberRef> a, b;
        bool equal;
    } cases[] = {
        {Num<int>(kCFNumberIntType, 7), Num<double>(kCFNumberDoubleType, 7.0), true},
        {Num<int8_t>(kCFNumberSInt8Type, 7), Num<long long>(kCFNumberLongLongType, 7), true},
        {Num<float>(kCFNumberFloatType, 1.5f), Num<double>(kCFNumberDoubleType, 1.5), true},
        {Num<int>(kCFNumberIntType, 1), Num<double>(kCFNumberDoubleType, 1.5), false},
        {Num<int>(kCFNumberIntType, 0), Num<double>(kCFNumberDoubleType, -0.0), true},
        {Num<long long>(kCFNumberLongLongType, (1LL << 53) + 1),
         Num<double>(kCFNumberDoubleType, 9007199254740992.0), false},
    };
    for (auto &c : cases) {
        EXPECT_EQ(CFEqual(c.a, c.b), c.equal);
        // Equal numbers must hash alike to work as dictionary keys. Unequal ones may collide, so
        // their hashes are not compared.
        if (c.equal) {
            EXPECT_EQ(CFHash(c.a), CFHash(c.b));
        }
    }
    auto nan = Num<double>(kCFNumberDoubleType, std::numeric_limits<double>::quiet_NaN());
    EXPECT_TRUE(CFEqual(nan, nan)); // the same object
    auto nan2 = Num<double>(kCFNumberDoubleType, std::numeric_limits<double>::quiet_NaN());
    // Two separate NaN objects go by value and differ, while the check above passes on identity.
    EXPECT_FALSE(CFEqual(nan, nan2));
}

TEST(CFNumberCompare, OrdersMixedTypes) {
    auto i = Num<int>(kCFNumberIntType, 2);
    auto d = Num<double>(kCFNumberDoubleType, 2.5);
    // Converting 2.5 to an integer first would make this pair a tie.
    EXPECT_EQ(CFNumberCompare(i, d, nullptr), kCFCompareLessThan);
    EXPECT_EQ(CFNumberCompare(d, i, nullptr), kCFCompareGreaterThan);
    auto neg = Num<double>(kCFNumberDoubleType, -2.5);
    auto m3 = Num<int>(kCFNumberIntType, -3);
    EXPECT_EQ(CFNumberCompare(m3, neg, nullptr), kCFCompareLessThan);
    // INT64_MAX is about 9.22e18, so 1e19 has no long long form. Clamping it to one would wrongly
    // report the two as equal.
    auto big = Num<long long>(kCFNumberLongLongType, INT64_MAX);
    auto huge = Num<double>(kCFNumberDoubleType, 1e19);
    EXPECT_EQ(CFNumberCompare(big, huge, nullptr), kCFCompareLessThan);
}

// A whole double prints without a fraction, so 89.0 gives "89". A float prints with its own
// precision: 0.1f gives "0.1", not the longer digits it shows once widened to double. INT64_MIN
// has no positive counterpart in 64 bits, so printing it by negating first would overflow.
TEST(CFNumberDescribe, AsThePlatformPrints) {
    struct Case {
        CFRef<CFNumberRef> n;
        const char *text;
    } cases[] = {
        {Num<int>(kCFNumberIntType, 89), "89"},
        {Num<int>(kCFNumberIntType, -4), "-4"},
        {Num<long long>(kCFNumberLongLongType, INT64_MIN), "-9223372036854775808"},
        {Num<double>(kCFNumberDoubleType, 1.5), "1.5"},
        {Num<double>(kCFNumberDoubleType, 89.0), "89"},
        {Num<double>(kCFNumberDoubleType, 0.1), "0.1"},
        {Num<double>(kCFNumberDoubleType, -6.5), "-6.5"},
        {Num<float>(kCFNumberFloatType, 0.1f), "0.1"},
        {Num<double>(kCFNumberDoubleType, 1e20), "1e+20"},
    };
    for (auto &c : cases) {
        CFRef<CFStringRef> s(CFCopyDescription(c.n));
        EXPECT_EQ(vm::CFStringToStdString(s), c.text);
    }
}

} // namespace
