// Numbers that keep their storage type and report whether a read converts exactly.

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

#include "Platform/CoreFoundation/CFInternal.h"

using namespace vm::cf;

namespace {

// Stores numbers as either an int64 or a double, next to the type they were created with, and
// converts them on reading. KindOf reduces the public type codes to six storage kinds, which
// choose both how CFNumberCreate reads the caller's memory and which Store function
// CFNumberGetValue uses. The Store functions write the nearest value they can and return whether
// it is exact. Comparison, equality and hashing work on the numeric value and not the type, so an
// integer 3 and a double 3.0 are equal and share a hash.
enum class Kind { Invalid, I8, I16, I32, I64, F32, F64 };

// Several type codes share a kind: long and CFIndex count as 64 bits and char as a signed byte. A
// code not listed gives Invalid, which the callers turn into null or false.
Kind KindOf(CFNumberType type) {
    switch (type) {
    case kCFNumberSInt8Type:
    case kCFNumberCharType:
        return Kind::I8;
    case kCFNumberSInt16Type:
    case kCFNumberShortType:
        return Kind::I16;
    case kCFNumberSInt32Type:
    case kCFNumberIntType:
        return Kind::I32;
    case kCFNumberSInt64Type:
    case kCFNumberLongType:
    case kCFNumberLongLongType:
    case kCFNumberCFIndexType:
        return Kind::I64;
    case kCFNumberFloat32Type:
    case kCFNumberFloatType:
        return Kind::F32;
    case kCFNumberFloat64Type:
    case kCFNumberDoubleType:
        return Kind::F64;
    default:
        return Kind::Invalid;
    }
}

// 2^63 is exact as a double, whereas the largest int64 would round up to it. Upper bounds are
// therefore tested with a strict "less than" against this value.
constexpr double kTwo63 = 9223372036854775808.0;

// A double that is a whole number inside the int64 range.
bool DoubleAsInt(double d, int64_t &out) {
    // Written as a negated range test so that NaN, which fails every comparison, is rejected
    // before the cast.
    if (!(d >= -kTwo63 && d < kTwo63)) return false;
    double t = std::trunc(d);
    if (t != d) return false;
    out = static_cast<int64_t>(t);
    return true;
}

template <typename T> bool StoreInt(const CFNumberObject *n, void *valuePtr) {
    constexpr auto lo = std::numeric_limits<T>::min();
    constexpr auto hi = std::numeric_limits<T>::max();
    T out;
    bool exact;
    if (!n->isFloat) {
        // An integer 300 read as int8 is reported inexact and stored as 44.
        exact = n->i >= lo && n->i <= hi;
        out = static_cast<T>(n->i); // out of range: the low bits, as a C cast gives
    } else {
        double d = n->d;
        if (std::isnan(d)) {
            out = 0;
            exact = false;
        } else {
            // Truncating first lets -128.9 into int8 as -128, though inexact. The upper bound is
            // taken from the negated minimum, because the largest int64 has no exact double: for
            // int8 that is 128, so 127.5 gives 127 and 128 is clamped to 127.
            double t = std::trunc(d);
            if (t < static_cast<double>(lo)) {
                out = lo;
                exact = false;
            } else if (t >= -static_cast<double>(lo)) { // 2^(bits-1): above the largest value
                out = hi;
                exact = false;
            } else {
                out = static_cast<T>(t);
                exact = t == d;
            }
        }
    }
    // The value is written even when it is inexact. Copying bytes lets the caller's pointer have
    // any alignment.
    std::memcpy(valuePtr, &out, sizeof out);
    return exact;
}

bool StoreFloat(const CFNumberObject *n, void *valuePtr) {
    float out;
    bool exact;
    if (!n->isFloat) {
        out = static_cast<float>(n->i);
        double back = static_cast<double>(out);
        // Exact means the float converts back to the same integer: 16777217 becomes 16777216 and
        // fails. The bound comes first because the largest int64 rounds up to 2^63, which cannot
        // be cast back.
        exact = back < kTwo63 && static_cast<int64_t>(back) == n->i;
    } else {
        double d = n->d;
        if (std::isnan(d)) {
            out = std::numeric_limits<float>::quiet_NaN();
            // NaN has no equal to compare with, so it is declared exact by rule.
            exact = true;
        } else if (std::isinf(d)) {
            out = static_cast<float>(d);
            exact = true;
        } else if (std::fabs(d) > FLT_MAX) {
            // a finite value stays finite: the nearest float, reported inexact
            out = d > 0 ? FLT_MAX : -FLT_MAX;
            exact = false;
        } else {
            out = static_cast<float>(d);
            // 0.5 survives the trip through float; 0.1 does not and is reported inexact.
            exact = static_cast<double>(out) == d;
        }
    }
    std::memcpy(valuePtr, &out, sizeof out);
    return exact;
}

bool StoreDouble(const CFNumberObject *n, void *valuePtr) {
    double out;
    bool exact = true;
    if (!n->isFloat) {
        out = static_cast<double>(n->i);
        // Above 2^53 not every integer has a double: 9007199254740993 rounds to 9007199254740992
        // and is inexact.
        exact = out < kTwo63 && static_cast<int64_t>(out) == n->i;
    } else {
        out = n->d;
    }
    std::memcpy(valuePtr, &out, sizeof out);
    return exact;
}

// The shortest text that reads back as the same value.
std::string ShortestText(double d, bool single) {
    if (std::isnan(d)) return "nan";
    if (std::isinf(d)) return d > 0 ? "inf" : "-inf";
    CLocaleScope cLocale;
    char buf[64];
    // Tries more digits until the text reads back unchanged; 17 are enough for any double. A float
    // 0.1 held as a double stops at 6 digits with "0.1", because only its float value has to
    // match.
    for (int precision = single ? 6 : 15; precision <= 17; ++precision) {
        snprintf(buf, sizeof buf, "%.*g", precision, d);
        double back = strtod(buf, nullptr);
        if (single ? static_cast<float>(back) == static_cast<float>(d) : back == d) break;
    }
    return buf;
}

} // namespace

bool CFNumberObject::equals(const CFObject *other) const {
    // The comparison calls two NaNs equal so that sorting is consistent; equality excludes them,
    // so a NaN is not even equal to itself.
    return CFNumberCompare(this, static_cast<const CFNumberObject *>(other), nullptr) == kCFCompareEqualTo &&
           !(isFloat && std::isnan(d));
}

CFHashCode CFNumberObject::hash() const {
    int64_t whole;
    if (!isFloat) return static_cast<CFHashCode>(i);
    // Whole doubles hash like the integer they equal; otherwise equal keys of different types
    // would be missed in a dictionary.
    if (DoubleAsInt(d, whole)) return static_cast<CFHashCode>(whole);
    uint64_t bits;
    std::memcpy(&bits, &d, sizeof bits);
    return static_cast<CFHashCode>(bits ^ (bits >> 29));
}

std::u16string CFNumberObject::describe() const {
    if (!isFloat) return DecodeUTF8Lenient(std::to_string(i));
    return DecodeUTF8Lenient(ShortestText(d, KindOf(type) == Kind::F32));
}

// The caller's memory must hold as many bytes as the kind is wide. The value is widened, but
// theType is kept as given for CFNumberGetType and for the choice of digits in describe.
CFNumberRef CFNumberCreate(CFAllocatorRef, CFNumberType theType, const void *valuePtr) {
    if (!valuePtr) return nullptr;
    switch (KindOf(theType)) {
    case Kind::I8: {
        int8_t v;
        std::memcpy(&v, valuePtr, sizeof v);
        return new CFNumberObject(theType, int64_t{v});
    }
    case Kind::I16: {
        int16_t v;
        std::memcpy(&v, valuePtr, sizeof v);
        return new CFNumberObject(theType, int64_t{v});
    }
    case Kind::I32: {
        int32_t v;
        std::memcpy(&v, valuePtr, sizeof v);
        return new CFNumberObject(theType, int64_t{v});
    }
    case Kind::I64: {
        int64_t v;
        std::memcpy(&v, valuePtr, sizeof v);
        return new CFNumberObject(theType, v);
    }
    case Kind::F32: {
        float v;
        std::memcpy(&v, valuePtr, sizeof v);
        return new CFNumberObject(theType, static_cast<double>(v));
    }
    case Kind::F64: {
        double v;
        std::memcpy(&v, valuePtr, sizeof v);
        return new CFNumberObject(theType, v);
    }
    case Kind::Invalid:
        break;
    }
    return nullptr;
}

CFNumberType CFNumberGetType(CFNumberRef number) {
    auto *n = AsNumber(number);
    return n ? n->type : 0;
}

Boolean CFNumberIsFloatType(CFNumberRef number) {
    auto *n = AsNumber(number);
    return n && n->isFloat;
}

Boolean CFNumberGetValue(CFNumberRef number, CFNumberType theType, void *valuePtr) {
    auto *n = AsNumber(number);
    if (!n || !valuePtr) return false;
    switch (KindOf(theType)) {
    case Kind::I8:
        return StoreInt<int8_t>(n, valuePtr);
    case Kind::I16:
        return StoreInt<int16_t>(n, valuePtr);
    case Kind::I32:
        return StoreInt<int32_t>(n, valuePtr);
    case Kind::I64:
        return StoreInt<int64_t>(n, valuePtr);
    case Kind::F32:
        return StoreFloat(n, valuePtr);
    case Kind::F64:
        return StoreDouble(n, valuePtr);
    case Kind::Invalid:
        break;
    }
    // An unknown type leaves the caller's memory untouched.
    return false;
}

CFComparisonResult CFNumberCompare(CFNumberRef a, CFNumberRef b, void *) {
    auto *x = AsNumber(a);
    auto *y = AsNumber(b);
    // A reference that is not a number sorts below any number, and two such references are equal.
    if (!x || !y) return x ? kCFCompareGreaterThan : y ? kCFCompareLessThan : kCFCompareEqualTo;
    auto cmp = [](auto p, auto q) {
        return p < q ? kCFCompareLessThan : q < p ? kCFCompareGreaterThan : kCFCompareEqualTo;
    };
    if (!x->isFloat && !y->isFloat) return cmp(x->i, y->i);
    if (x->isFloat && y->isFloat) {
        // NaN sorts below every other value
        if (std::isnan(x->d) || std::isnan(y->d))
            return std::isnan(x->d) ? (std::isnan(y->d) ? kCFCompareEqualTo : kCFCompareLessThan)
                                    : kCFCompareGreaterThan;
        return cmp(x->d, y->d);
    }
    // integer against floating point, without losing the integer's precision
    bool swapped = x->isFloat;
    int64_t iv = swapped ? y->i : x->i;
    double dv = swapped ? x->d : y->d;
    CFComparisonResult r;
    if (std::isnan(dv)) {
        r = kCFCompareGreaterThan;
    } else if (dv >= kTwo63) {
        r = kCFCompareLessThan;
    } else if (dv < -kTwo63) {
        r = kCFCompareGreaterThan;
    } else {
        // Compares with the floor first, then lets the fraction decide. For 3 against 3.5 the
        // floor is 3, so the fraction makes 3 less; for -3 against -3.5 the floor is -4, so -3 is
        // greater.
        double t = std::floor(dv);
        int64_t whole = static_cast<int64_t>(t);
        if (iv != whole)
            r = cmp(iv, whole);
        else
            r = t == dv ? kCFCompareEqualTo : kCFCompareLessThan;
    }
    // The result was worked out as integer against double, so it is negated when the double came
    // first.
    return swapped ? -r : r;
}
