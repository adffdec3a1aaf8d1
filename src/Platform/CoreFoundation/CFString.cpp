// Strings of UTF-16 code units: creation from encoded bytes, conversion back,
// comparison, search and number parsing.

#include <algorithm>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "Platform/CoreFoundation/CFInternal.h"

using namespace vm::cf;

// ---- UTF-8 ----------------------------------------------------------------------

namespace {

inline bool IsHigh(char16_t u) {
    return u >= 0xD800 && u <= 0xDBFF;
}
inline bool IsLow(char16_t u) {
    return u >= 0xDC00 && u <= 0xDFFF;
}

// Expects a scalar value as DecodeOne yields it: at most 0x10FFFF and no surrogate. Above 0xFFFF
// the remaining 20 bits are split in halves: U+1F600 becomes 0xF600, giving 0xD83D and 0xDE00.
void AppendCodePoint(std::u16string &out, char32_t cp) {
    if (cp < 0x10000) {
        out.push_back(static_cast<char16_t>(cp));
    } else {
        cp -= 0x10000;
        out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
        out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    }
}

// Decodes one sequence at s[i]; answers its length, 0 when malformed.
size_t DecodeOne(std::string_view s, size_t i, char32_t &cp) {
    auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char c = b(i);
    if (c < 0x80) {
        cp = c;
        return 1;
    }
    size_t len;
    char32_t min;
    // The lead bytes 0xC0 and 0xC1 could only start overlong forms and 0x80 to 0xBF are
    // continuation bytes, so these fall through to the final branch and count as malformed, as
    // does anything above 0xF4.
    if (c >= 0xC2 && c <= 0xDF) {
        len = 2;
        cp = c & 0x1F;
        min = 0x80;
    } else if (c >= 0xE0 && c <= 0xEF) {
        len = 3;
        cp = c & 0x0F;
        min = 0x800;
    } else if (c >= 0xF0 && c <= 0xF4) {
        len = 4;
        cp = c & 0x07;
        min = 0x10000;
    } else {
        return 0;
    }
    // b() does no bounds check, so a sequence cut off by the end of the text has to be refused
    // before the loop reads on.
    if (i + len > s.size()) return 0;
    for (size_t k = 1; k < len; ++k) {
        unsigned char cc = b(i + k);
        if ((cc & 0xC0) != 0x80) return 0;
        // Each continuation byte adds six bits: E2 82 AC runs through 0x2 and 0x82 to 0x20AC.
        cp = (cp << 6) | (cc & 0x3F);
    }
    // The bit patterns alone still admit bad values: E0 80 80 gives 0, below the three-byte
    // minimum of 0x800, ED A0 80 gives the surrogate 0xD800, and F4 90 80 80 gives 0x110000. cp
    // has been written by now, so callers must test the length before using it.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return len;
}

// Does not check for surrogates or for values above 0x10FFFF; callers have to join pairs and deal
// with lone units first.
void EncodeCodePoint(std::string &out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

} // namespace

// Strict form: one malformed sequence fails the whole text. The result is built aside and moved
// into out at the end, so out keeps its old value on failure.
bool vm::cf::DecodeUTF8(std::string_view utf8, std::u16string &out) {
    std::u16string result;
    // The byte count is enough room, since no sequence yields more units than it has bytes; four
    // bytes make two units.
    result.reserve(utf8.size());
    for (size_t i = 0; i < utf8.size();) {
        char32_t cp;
        size_t n = DecodeOne(utf8, i, cp);
        if (n == 0) return false;
        AppendCodePoint(result, cp);
        i += n;
    }
    out = std::move(result);
    return true;
}

std::u16string vm::cf::DecodeUTF8Lenient(std::string_view utf8) {
    std::u16string result;
    result.reserve(utf8.size());
    for (size_t i = 0; i < utf8.size();) {
        char32_t cp;
        size_t n = DecodeOne(utf8, i, cp);
        if (n == 0) {
            result.push_back(u'\uFFFD');
            // Only one byte is skipped, so that a valid character right after a broken sequence
            // survives: E2 82 41 gives two U+FFFD and then "A".
            ++i;
        } else {
            AppendCodePoint(result, cp);
            i += n;
        }
    }
    return result;
}

// Fails on a surrogate without its partner, which UTF-8 cannot express, and leaves out unchanged
// in that case.
bool vm::cf::EncodeUTF8(std::u16string_view units, std::string &out) {
    std::string result;
    result.reserve(units.size());
    for (size_t i = 0; i < units.size(); ++i) {
        char16_t u = units[i];
        if (IsHigh(u) && i + 1 < units.size() && IsLow(units[i + 1])) {
            // Undoes the split in AppendCodePoint: 0xD83D and 0xDE00 give 0x10000 + 0xF400 + 0x200
            // = 0x1F600.
            EncodeCodePoint(result,
                            0x10000 + ((char32_t(u) - 0xD800) << 10) + (char32_t(units[i + 1]) - 0xDC00));
            ++i;
        } else if (IsHigh(u) || IsLow(u)) {
            return false;
        } else {
            EncodeCodePoint(result, u);
        }
    }
    out = std::move(result);
    return true;
}

// ---- The object ---------------------------------------------------------------

CFStringObject::~CFStringObject() {
    // The object owns the cached C string, so a pointer from CFStringGetCStringPtr is valid only
    // as long as the string itself.
    delete[] cstrCache_.load(std::memory_order_acquire);
}

void CFStringObject::append(std::u16string_view more) {
    storage_->append(more);
    // Growing may move the buffer, and the old view would also keep the old length, so view_ must
    // be set again after every change to storage_. The C string cache needs no reset here, because
    // CFStringGetCStringPtr fills it for immutable strings only.
    view_ = *storage_;
}

bool CFStringObject::equals(const CFObject *other) const {
    // The cast is unchecked: the caller must already know that other is a string.
    return view_ == static_cast<const CFStringObject *>(other)->view_;
}

// Xors and multiplies unit by unit over the whole text, in the manner of FNV-1a, so strings that
// equals() calls equal hash alike. The hash of a mutable string changes when text is appended.
CFHashCode CFStringObject::hash() const {
    uint64_t h = 1469598103934665603ull;
    for (char16_t u : view_) {
        h ^= u;
        h *= 1099511628211ull;
    }
    return static_cast<CFHashCode>(h);
}

CFStringRef vm::cf::MakeString(std::u16string text) {
    return new CFStringObject(std::move(text), false);
}

// ---- Constants ------------------------------------------------------------------

CFStringRef VMCFStringMakeConstant(const char *utf8) {
    struct TextHash {
        using is_transparent = void;
        size_t operator()(std::string_view text) const noexcept {
            return std::hash<std::string_view>{}(text);
        }
    };
    struct Table {
        std::mutex mutex;
        std::unordered_map<std::string, CFStringObject *, TextHash, std::equal_to<>> strings;
    };
    static Table *table = new Table; // never destroyed: constants outlive every static
    if (!utf8) utf8 = "";
    std::string_view text(utf8);
    // The lock spans both the lookup and the insertion; otherwise two threads could each create an
    // object for the same text, and callers would get different pointers for one constant.
    std::lock_guard lock(table->mutex);
    auto it = table->strings.find(text);
    if (it != table->strings.end()) return it->second;
    // The table is keyed by the raw bytes, not the decoded text, and malformed bytes still give a
    // string, with U+FFFD in their place.
    auto *s = new CFStringObject(DecodeUTF8Lenient(text), false, true);
    table->strings.emplace(text, s);
    return s;
}

// ---- Creation -----------------------------------------------------------------

namespace {

// The external flag matters for UTF-8 only, where it drops one leading byte-order mark; without it
// the mark stays in the text as U+FEFF. After a failure out may hold the part decoded so far, as
// the ASCII branch fills it directly, so callers must discard it.
bool DecodeBytes(const UInt8 *bytes, size_t n, CFStringEncoding encoding, bool external,
                 std::u16string &out) {
    out.clear();
    switch (encoding) {
    case kCFStringEncodingUTF8: {
        std::string_view sv(reinterpret_cast<const char *>(bytes), n);
        if (external && sv.size() >= 3 && sv.substr(0, 3) == "\xEF\xBB\xBF") sv.remove_prefix(3);
        return DecodeUTF8(sv, out);
    }
    case kCFStringEncodingASCII:
        out.reserve(n);
        for (size_t i = 0; i < n; ++i) {
            if (bytes[i] >= 0x80) return false;
            out.push_back(bytes[i]);
        }
        return true;
    default:
        return false;
    }
}

} // namespace

CFStringRef CFStringCreateWithCString(CFAllocatorRef, const char *cStr, CFStringEncoding encoding) {
    if (!cStr) return nullptr;
    std::u16string text;
    if (!DecodeBytes(reinterpret_cast<const UInt8 *>(cStr), strlen(cStr), encoding, false, text))
        return nullptr;
    return MakeString(std::move(text));
}

CFStringRef CFStringCreateWithBytes(CFAllocatorRef, const UInt8 *bytes, CFIndex numBytes,
                                    CFStringEncoding encoding, Boolean isExternalRepresentation) {
    // A null pointer is accepted with a count of zero and then stands for empty text.
    if (numBytes < 0 || (!bytes && numBytes > 0)) return nullptr;
    std::u16string text;
    if (!DecodeBytes(bytes, static_cast<size_t>(numBytes), encoding, isExternalRepresentation, text))
        return nullptr;
    return MakeString(std::move(text));
}

CFStringRef CFStringCreateWithCharacters(CFAllocatorRef, const UniChar *chars, CFIndex numChars) {
    if (numChars < 0 || (!chars && numChars > 0)) return nullptr;
    // The branch keeps a null chars pointer, allowed for a count of zero, away from the string
    // constructor.
    return MakeString(numChars ? std::u16string(reinterpret_cast<const char16_t *>(chars), numChars)
                               : std::u16string());
}

CFStringRef CFStringCreateCopy(CFAllocatorRef, CFStringRef str) {
    auto *s = AsString(str);
    if (!s) return nullptr;
    // An immutable string can be shared, so the "copy" is the same object with one more reference;
    // a mutable one is copied, so later appends do not show in the result. The caller owes one
    // release in both cases.
    if (!s->isMutable) return static_cast<CFStringRef>(CFRetain(s));
    return MakeString(std::u16string(s->units()));
}

CFStringRef CFStringCreateWithSubstring(CFAllocatorRef, CFStringRef str, CFRange range) {
    auto *s = AsString(str);
    if (!s) return nullptr;
    auto u = s->units();
    // The location is checked first so that the subtraction cannot wrap, and the length is
    // compared with what is left rather than added, which could overflow. With 5 units, location 3
    // and length 3 fail because 3 > 2, while location 5 and length 0 give an empty string.
    if (range.location < 0 || range.length < 0 || static_cast<size_t>(range.location) > u.size() ||
        static_cast<size_t>(range.length) > u.size() - range.location)
        return nullptr;
    return MakeString(std::u16string(u.substr(range.location, range.length)));
}

CFMutableStringRef CFStringCreateMutable(CFAllocatorRef, CFIndex) {
    return new CFStringObject(u"", true);
}

CFMutableStringRef CFStringCreateMutableCopy(CFAllocatorRef, CFIndex, CFStringRef str) {
    auto *s = AsString(str);
    // Here a missing source gives an empty mutable string, whereas CFStringCreateCopy answers
    // null.
    return new CFStringObject(s ? std::u16string(s->units()) : std::u16string(), true);
}

void CFStringAppend(CFMutableStringRef str, CFStringRef appended) {
    auto *m = AsMutableString(str);
    auto *a = AsString(appended);
    if (!m || !a) return;
    // Appending a string to itself goes through a copy, since units() points into the very buffer
    // that append() may move.
    if (m == a) {
        std::u16string copy(a->units());
        m->append(copy);
    } else {
        m->append(a->units());
    }
}

// ---- Access ---------------------------------------------------------------------

CFIndex CFStringGetLength(CFStringRef str) {
    auto *s = AsString(str);
    // Counts UTF-16 units, not characters: U+1F600 counts as 2.
    return s ? static_cast<CFIndex>(s->units().size()) : 0;
}

CFIndex CFStringGetMaximumSizeForEncoding(CFIndex length, CFStringEncoding encoding) {
    if (length < 0) return kCFNotFound;
    switch (encoding) {
    case kCFStringEncodingUTF8:
        // Three bytes per unit is the worst case: a surrogate pair needs four bytes for its two
        // units, less than the six allowed. The limit test keeps the product from overflowing. No
        // room for a terminating NUL is included.
        return length > LONG_MAX / 3 ? kCFNotFound : length * 3;
    default:
        return length;
    }
}

// UTF-8 and ASCII carry no byte-order mark: the external representation is the plain form.
CFIndex CFStringGetBytes(CFStringRef str, CFRange range, CFStringEncoding encoding, UInt8 lossByte,
                         Boolean /*isExternalRepresentation*/, UInt8 *buffer, CFIndex maxBufLen,
                         CFIndex *usedBufLen) {
    // Cleared before the first exit, so the caller reads 0 after any failure.
    if (usedBufLen) *usedBufLen = 0;
    auto *s = AsString(str);
    if (!s) return 0;
    auto all = s->units();
    if (range.location < 0 || range.length < 0 || static_cast<size_t>(range.location) > all.size() ||
        static_cast<size_t>(range.length) > all.size() - range.location)
        return 0;
    auto u = all.substr(range.location, range.length);
    if (maxBufLen < 0) maxBufLen = 0;

    if (encoding != kCFStringEncodingUTF8 && encoding != kCFStringEncodingASCII) return 0;

    CFIndex used = 0;
    UInt8 tmp[4];
    // Writes n bytes when they fit; false when the buffer is full.
    auto put = [&](const UInt8 *bytes, CFIndex n) {
        // Without a buffer nothing is written and maxBufLen is ignored; used then ends up as the
        // number of bytes the conversion would take.
        if (buffer) {
            if (maxBufLen - used < n) return false;
            std::memcpy(buffer + used, bytes, n);
        }
        used += n;
        return true;
    };

    size_t i = 0;
    while (i < u.size()) {
        char16_t c = u[i];
        size_t consumed = 1;
        CFIndex n = 0;
        if (encoding == kCFStringEncodingUTF8) {
            // The test looks within the range only, so a range that ends between the two halves of
            // a pair leaves a lone surrogate, handled in the next branch.
            if (IsHigh(c) && i + 1 < u.size() && IsLow(u[i + 1])) {
                std::string e;
                EncodeCodePoint(e, 0x10000 + ((char32_t(c) - 0xD800) << 10) + (char32_t(u[i + 1]) - 0xDC00));
                std::memcpy(tmp, e.data(), e.size());
                n = static_cast<CFIndex>(e.size());
                consumed = 2;
            } else if (IsHigh(c) || IsLow(c)) {
                // A loss byte of 0 means no substitution: conversion stops in front of the unit,
                // and the returned count tells the caller how far it got.
                if (!lossByte) break;
                tmp[0] = lossByte;
                n = 1;
            } else {
                std::string e;
                EncodeCodePoint(e, c);
                std::memcpy(tmp, e.data(), e.size());
                n = static_cast<CFIndex>(e.size());
            }
        } else {
            if (c < 0x80) {
                tmp[0] = static_cast<UInt8>(c);
            } else {
                if (!lossByte) break;
                tmp[0] = lossByte;
                // a surrogate pair is one character: one loss byte for both units
                if (IsHigh(c) && i + 1 < u.size() && IsLow(u[i + 1])) consumed = 2;
            }
            n = 1;
        }
        // put() takes all bytes of a character or none, so a full buffer never ends in half a
        // sequence, and i stays in front of the character that did not fit.
        if (!put(tmp, n)) break;
        i += consumed;
    }
    if (usedBufLen) *usedBufLen = used;
    // The result counts units consumed, while usedBufLen counts bytes. For U+00E9 followed by
    // U+1F600 as UTF-8 into 5 bytes, the result is 1 with 2 bytes used, since the four-byte
    // character no longer fits.
    return static_cast<CFIndex>(i);
}

Boolean CFStringGetCString(CFStringRef str, char *buffer, CFIndex bufferSize, CFStringEncoding encoding) {
    if (!buffer || bufferSize <= 0) return false;
    buffer[0] = '\0';
    auto *s = AsString(str);
    if (!s) return false;
    CFIndex len = static_cast<CFIndex>(s->units().size());
    CFIndex used = 0;
    // One byte is held back for the terminating NUL, so "hello" needs a bufferSize of 6. With a
    // loss byte of 0, a unit the encoding cannot express ends the conversion early.
    CFIndex converted = CFStringGetBytes(str, CFRangeMake(0, len), encoding, 0, false,
                                         reinterpret_cast<UInt8 *>(buffer), bufferSize - 1, &used);
    // All or nothing: a partial conversion is turned back into an empty C string instead of being
    // handed out truncated.
    if (converted != len) {
        buffer[0] = '\0';
        return false;
    }
    buffer[used] = '\0';
    return true;
}

const char *CFStringGetCStringPtr(CFStringRef str, CFStringEncoding encoding) {
    auto *s = AsString(str);
    // A mutable string gets no pointer, as the cached bytes would go stale with the next append.
    if (!s || s->isMutable) return nullptr;
    if (encoding != kCFStringEncodingUTF8 && encoding != kCFStringEncodingASCII) return nullptr;
    // The acquire pairs with the release in the exchange below, so a thread that sees the pointer
    // also sees the bytes behind it.
    char *cached = s->cstrCache_.load(std::memory_order_acquire);
    if (!cached) {
        std::string utf8;
        // A NUL inside the text would make C callers see a shorter string, so such text is
        // refused, as is text with lone surrogates.
        if (!EncodeUTF8(s->units(), utf8) || utf8.find('\0') != std::string::npos) return nullptr;
        char *made = new char[utf8.size() + 1];
        std::memcpy(made, utf8.c_str(), utf8.size() + 1);
        // Publishes the copy only if the slot is still null. On failure the exchange loads the
        // winner's pointer into cached, so all threads return the same buffer.
        if (s->cstrCache_.compare_exchange_strong(cached, made, std::memory_order_acq_rel)) {
            cached = made;
        } else {
            delete[] made; // another thread was first; cached holds its copy
        }
    }
    // One UTF-8 cache serves both encodings, because pure ASCII text has the same bytes in each;
    // an ASCII request is refused when a byte of 0x80 or above turns up.
    if (encoding == kCFStringEncodingASCII)
        for (const char *p = cached; *p; ++p)
            if (static_cast<unsigned char>(*p) >= 0x80) return nullptr;
    return cached;
}

// ---- Comparison and search ------------------------------------------------------

namespace {

inline char16_t Fold(char16_t c) {
    if (c >= u'A' && c <= u'Z') return c + 32;
    // Covers the Latin-1 capitals, for example 0xC9 to 0xE9. 0xD7 is the multiplication sign,
    // which would otherwise be folded onto the division sign 0xF7. Letters beyond Latin-1 stay as
    // they are and so compare by case.
    if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return c + 32;
    return c;
}

bool UnitsEqual(std::u16string_view a, std::u16string_view b, bool fold) {
    // Folding maps one unit to one unit, so texts of different length can never match.
    if (a.size() != b.size()) return false;
    if (!fold) return a == b;
    for (size_t i = 0; i < a.size(); ++i)
        if (Fold(a[i]) != Fold(b[i])) return false;
    return true;
}

} // namespace

CFComparisonResult CFStringCompare(CFStringRef a, CFStringRef b, CFOptionFlags options) {
    auto *x = AsString(a);
    auto *y = AsString(b);
    // A missing string sorts before any present one, and two missing ones are equal.
    if (!x || !y) return x ? kCFCompareGreaterThan : y ? kCFCompareLessThan : kCFCompareEqualTo;
    auto u = x->units();
    auto v = y->units();
    bool fold = options & kCFCompareCaseInsensitive;
    size_t n = std::min(u.size(), v.size());
    for (size_t i = 0; i < n; ++i) {
        char16_t c = fold ? Fold(u[i]) : u[i];
        char16_t d = fold ? Fold(v[i]) : v[i];
        // Orders by unit value, not by code point: U+1F600 starts with 0xD83D and so sorts before
        // U+FF5E.
        if (c != d) return c < d ? kCFCompareLessThan : kCFCompareGreaterThan;
    }
    // With the common part equal, the shorter string comes first, so "ab" sorts before "abc".
    if (u.size() == v.size()) return kCFCompareEqualTo;
    return u.size() < v.size() ? kCFCompareLessThan : kCFCompareGreaterThan;
}

Boolean CFStringHasPrefix(CFStringRef str, CFStringRef prefix) {
    auto *s = AsString(str);
    auto *p = AsString(prefix);
    // An empty prefix counts as no match, in line with CFStringFind, which does not find empty
    // text either.
    if (!s || !p || p->units().empty()) return false;
    return s->units().starts_with(p->units());
}

CFRange CFStringFind(CFStringRef str, CFStringRef find, CFOptionFlags options) {
    const CFRange none{kCFNotFound, 0};
    auto *s = AsString(str);
    auto *f = AsString(find);
    if (!s || !f) return none;
    auto u = s->units();
    auto v = f->units();
    // Besides settling the trivial cases, the length test keeps the unsigned subtraction for last
    // from wrapping.
    if (v.empty() || v.size() > u.size()) return none;
    bool fold = options & kCFCompareCaseInsensitive;
    size_t last = u.size() - v.size();
    auto at = [&](size_t pos) { return UnitsEqual(u.substr(pos, v.size()), v, fold); };
    if (options & kCFCompareBackwards) {
        // The decrement sits in the condition so that position 0 is still tested without an
        // unsigned index dropping below zero. Searching "abab" for "ab" tries 2 first and returns
        // it.
        for (size_t pos = last + 1; pos-- > 0;)
            if (at(pos)) return CFRange{static_cast<CFIndex>(pos), static_cast<CFIndex>(v.size())};
    } else {
        for (size_t pos = 0; pos <= last; ++pos)
            if (at(pos)) return CFRange{static_cast<CFIndex>(pos), static_cast<CFIndex>(v.size())};
    }
    return none;
}

// ---- Numbers in text -------------------------------------------------------------

namespace {

inline bool IsSpace(char16_t c) {
    return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r' || c == u'\v' || c == u'\f' || c == 0xA0 ||
           c == 0x3000 || (c >= 0x2000 && c <= 0x200B);
}
inline bool IsDigit(char16_t c) {
    return c >= u'0' && c <= u'9';
}

size_t SkipSpace(std::u16string_view u) {
    size_t i = 0;
    while (i < u.size() && IsSpace(u[i]))
        ++i;
    return i;
}

} // namespace

SInt32 CFStringGetIntValue(CFStringRef str) {
    auto *s = AsString(str);
    if (!s) return 0;
    auto u = s->units();
    size_t i = SkipSpace(u);
    bool negative = false;
    // Takes at most one sign; a second one, as in "--5", leaves no digit to read and the result is
    // 0.
    if (i < u.size() && (u[i] == u'+' || u[i] == u'-')) negative = u[i++] == u'-';
    int64_t value = 0;
    bool any = false;
    for (; i < u.size() && IsDigit(u[i]); ++i) {
        any = true;
        // Stops accumulating once value exceeds 2^40, far outside the 32-bit range, so that long
        // digit runs cannot overflow while the clamp below still applies. The loop goes on over
        // the remaining digits.
        if (value <= INT64_C(1) << 40) value = value * 10 + (u[i] - u'0');
    }
    if (!any) return 0;
    if (negative) value = -value;
    // Out-of-range numbers are clamped: "99999999999" gives 2147483647. The sign was applied in 64
    // bits first, so -2147483648 is reached exactly.
    if (value > INT32_MAX) return INT32_MAX;
    if (value < INT32_MIN) return INT32_MIN;
    return static_cast<SInt32>(value);
}

double CFStringGetDoubleValue(CFStringRef str) {
    auto *s = AsString(str);
    if (!s) return 0.0;
    auto u = s->units();
    size_t i = SkipSpace(u);
    // Only the characters of a plain decimal number are copied here, so strtod never gets to see
    // forms it would also accept, such as "inf", "nan" or hexadecimal; "0x10" gives 0.
    std::string text;
    if (i < u.size() && (u[i] == u'+' || u[i] == u'-')) {
        if (u[i] == u'-') text.push_back('-');
        ++i;
    }
    bool digits = false;
    for (; i < u.size() && IsDigit(u[i]); ++i, digits = true)
        text.push_back(static_cast<char>(u[i]));
    // Digits may stand on either side of the point, so ".5" and "5." both count, while a lone "."
    // leaves digits false and gives 0.
    if (i < u.size() && u[i] == u'.') {
        text.push_back('.');
        for (++i; i < u.size() && IsDigit(u[i]); ++i, digits = true)
            text.push_back(static_cast<char>(u[i]));
    }
    if (!digits) return 0.0;
    if (i < u.size() && (u[i] == u'e' || u[i] == u'E')) {
        // The exponent is collected aside and joined only once it has a digit, so "2e" and "2e+"
        // both read as 2.
        size_t j = i + 1;
        std::string exp = "e";
        if (j < u.size() && (u[j] == u'+' || u[j] == u'-')) exp.push_back(static_cast<char>(u[j++]));
        if (j < u.size() && IsDigit(u[j])) {
            for (; j < u.size() && IsDigit(u[j]); ++j)
                exp.push_back(static_cast<char>(u[j]));
            text += exp;
        }
    }
    // strtod rounds to the nearest double, subnormals included: a value below
    // the range gives (signed) zero, one above it infinity
    CLocaleScope cLocale;
    // strtod takes its decimal point from the current locale, while text is built with ".", so the
    // scope object above must live until the call is done.
    return std::strtod(text.c_str(), nullptr);
}

// ---- Helpers of this library ----------------------------------------------------------

CFStringRef vm::CFStringCreateFromUTF8(std::string_view utf8) {
    std::u16string text;
    // Malformed UTF-8 gives null here rather than replacement characters; DecodeUTF8Lenient is the
    // choice for text that must always come through.
    if (!DecodeUTF8(utf8, text)) return nullptr;
    return MakeString(std::move(text));
}

bool vm::CFStringToUTF8(CFStringRef str, std::string &out) {
    auto *s = AsString(str);
    if (!s) return false;
    return EncodeUTF8(s->units(), out);
}

std::string vm::CFStringToStdString(CFStringRef str) {
    std::string out;
    // Failure and an empty string look the same to the caller; CFStringToUTF8 tells them apart.
    if (!CFStringToUTF8(str, out)) return {};
    return out;
}
