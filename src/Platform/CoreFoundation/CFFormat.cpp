// CFStringCreateWithFormat: printf conversions plus "%@" for an object's description.

#include <cstdio>
#include <cstring>
#include <cwchar>

#include "Platform/CoreFoundation/CFInternal.h"

using namespace vm::cf;

namespace {

// Expands a UTF-16 format string and an argument list into a new string object. Format walks the
// text once, copies plain characters through, and splits each conversion into flags, width,
// precision, length and type. Numbers, plain characters and pointers get a narrow printf format
// rebuilt piece by piece, which AppendPrintf hands to snprintf; objects and strings are built as
// UTF-16 here and padded by AppendPadded. Arguments are taken strictly in order, a star width
// first, then a star precision, then the value, so a conversion that reads the wrong type upsets
// the ones after it.
enum class Length { None, hh, h, l, ll, z, j, t, L };

// T must be exactly the type that printfFormat names after default promotion, since the compiler
// cannot check a format built at run time. The text is tried in a stack buffer first and formatted
// again on the heap only when it does not fit.
template <typename T> void AppendPrintf(std::u16string &out, const std::string &printfFormat, T value) {
    char small[128];
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    int n = snprintf(small, sizeof small, printfFormat.c_str(), value);
    // An encoding or formatting error adds nothing to the output, and the conversion simply
    // vanishes.
    if (n < 0) return;
    // snprintf returns the length without the terminator, so 127 characters fit in small and 128
    // do not.
    if (static_cast<size_t>(n) < sizeof small) {
        // The view takes its length from n, not from a terminator, so a zero character printed by
        // %c is kept.
        out += DecodeUTF8Lenient(std::string_view(small, n));
        return;
    }
    // One byte more than the text, for the terminator snprintf writes; the resize below drops it
    // again.
    std::string big(static_cast<size_t>(n) + 1, '\0');
    snprintf(big.data(), big.size(), printfFormat.c_str(), value);
#pragma GCC diagnostic pop
    big.resize(n);
    out += DecodeUTF8Lenient(big);
}

// Pads text to the field width ('-' pads on the right).
void AppendPadded(std::u16string &out, std::u16string_view text, int width, bool left) {
    // Width counts UTF-16 units: width 5 with "abc" gives a pad of 2. A width of 0, or one no
    // larger than the text, gives none, which also keeps the unsigned subtraction from wrapping.
    size_t pad = width > 0 && static_cast<size_t>(width) > text.size() ? width - text.size() : 0;
    if (!left) out.append(pad, u' ');
    out.append(text);
    if (left) out.append(pad, u' ');
}

std::u16string Format(std::u16string_view fmt, va_list args) {
    // Held for the whole walk, so that the decimal point of %f does not follow the host's locale.
    CLocaleScope cLocale;
    std::u16string out;
    out.reserve(fmt.size() + 16);
    size_t i = 0;
    while (i < fmt.size()) {
        char16_t c = fmt[i];
        if (c != u'%') {
            out.push_back(c);
            ++i;
            continue;
        }
        // Marks the '%' so that an incomplete or unknown conversion can be copied out as it was
        // written.
        size_t start = i++;
        if (i >= fmt.size()) {
            out.push_back(u'%');
            break;
        }
        // Collects the conversion in narrow characters for snprintf. The length letters are left
        // out while parsing and added later, next to the argument read that they must agree with.
        std::string printfFormat = "%";
        bool left = false;
        // flags
        while (i < fmt.size() && std::strchr("-+ #0'", static_cast<char>(fmt[i])) && fmt[i] < 0x80 &&
               fmt[i]) {
            // Flags go to printfFormat for snprintf, while left serves the text that AppendPadded
            // lays out. The test for values below 0x80 matters because the cast keeps only the low
            // byte: U+012D would otherwise pass for '-'. The test for zero is needed because
            // strchr also finds the terminator.
            if (fmt[i] == u'-') left = true;
            if (fmt[i] != u'\'') printfFormat.push_back(static_cast<char>(fmt[i]));
            ++i;
        }
        // width
        int width = 0;
        if (i < fmt.size() && fmt[i] == u'*') {
            width = va_arg(args, int);
            // A negative star width means left alignment in the positive width, as in printf: -8
            // acts like "%-8".
            if (width < 0) {
                left = true;
                printfFormat.push_back('-');
                width = -width;
            }
            printfFormat += std::to_string(width);
            ++i;
        } else {
            while (i < fmt.size() && fmt[i] >= u'0' && fmt[i] <= u'9') {
                width = width * 10 + (fmt[i] - u'0');
                // Clamping after every digit keeps the next multiplication well inside int, at
                // most 100000 * 10 + 9.
                if (width > 100000) width = 100000;
                printfFormat.push_back(static_cast<char>(fmt[i++]));
            }
        }
        // precision
        int precision = -1;
        if (i < fmt.size() && fmt[i] == u'.') {
            printfFormat.push_back('.');
            ++i;
            if (i < fmt.size() && fmt[i] == u'*') {
                // A negative star precision counts as none, so the '.' already pushed is taken
                // back and precision stays below zero for the text conversions too.
                precision = va_arg(args, int);
                if (precision >= 0)
                    printfFormat += std::to_string(precision);
                else
                    printfFormat.pop_back();
                ++i;
            } else {
                // A '.' without digits means precision 0, so "%.@" yields empty text before
                // padding.
                precision = 0;
                while (i < fmt.size() && fmt[i] >= u'0' && fmt[i] <= u'9') {
                    precision = precision * 10 + (fmt[i] - u'0');
                    if (precision > 100000) precision = 100000;
                    printfFormat.push_back(static_cast<char>(fmt[i++]));
                }
            }
        }
        // length
        Length len = Length::None;
        if (i < fmt.size()) {
            switch (fmt[i]) {
            case u'h':
                len = Length::h;
                if (i + 1 < fmt.size() && fmt[i + 1] == u'h') {
                    len = Length::hh;
                    ++i;
                }
                ++i;
                break;
            case u'l':
                len = Length::l;
                if (i + 1 < fmt.size() && fmt[i + 1] == u'l') {
                    len = Length::ll;
                    ++i;
                }
                ++i;
                break;
            // An older spelling of ll, read as a 64-bit integer.
            case u'q':
                len = Length::ll;
                ++i;
                break;
            case u'z':
                len = Length::z;
                ++i;
                break;
            case u'j':
                len = Length::j;
                ++i;
                break;
            case u't':
                len = Length::t;
                ++i;
                break;
            case u'L':
                len = Length::L;
                ++i;
                break;
            default:
                break;
            }
        }
        // Text ending in "%-5" therefore comes out with "%-5" at its end.
        if (i >= fmt.size()) {
            out.append(fmt.substr(start)); // an incomplete conversion stays as written
            break;
        }
        char16_t conv = fmt[i++];
        switch (conv) {
        case u'%':
            out.push_back(u'%');
            break;
        case u'@': {
            CFTypeRef obj = va_arg(args, CFTypeRef);
            std::u16string text = Describe(obj);
            // Precision cuts the description in UTF-16 units before padding: "%5.2@" on "hello"
            // gives three spaces and "he".
            if (precision >= 0 && static_cast<size_t>(precision) < text.size()) text.resize(precision);
            AppendPadded(out, text, width, left);
            break;
        }
        case u'd':
        case u'i':
        case u'u':
        case u'x':
        case u'X':
        case u'o': {
            bool isSigned = conv == u'd' || conv == u'i';
            switch (len) {
            // Types narrower than int arrive promoted, so int or unsigned is read and then cast
            // back. An argument of 300 under %hhd is narrowed to 44.
            case Length::hh:
                printfFormat += "hh";
                printfFormat.push_back(static_cast<char>(conv));
                if (isSigned)
                    AppendPrintf(out, printfFormat, static_cast<signed char>(va_arg(args, int)));
                else
                    AppendPrintf(out, printfFormat, static_cast<unsigned char>(va_arg(args, unsigned)));
                break;
            case Length::h:
                printfFormat += "h";
                printfFormat.push_back(static_cast<char>(conv));
                if (isSigned)
                    AppendPrintf(out, printfFormat, static_cast<short>(va_arg(args, int)));
                else
                    AppendPrintf(out, printfFormat, static_cast<unsigned short>(va_arg(args, unsigned)));
                break;
            case Length::l:
                printfFormat += "l";
                printfFormat.push_back(static_cast<char>(conv));
                if (isSigned)
                    AppendPrintf(out, printfFormat, va_arg(args, long));
                else
                    AppendPrintf(out, printfFormat, va_arg(args, unsigned long));
                break;
            case Length::ll:
            // On an integer conversion L is taken as ll; only the floating-point conversions read
            // a long double for it.
            case Length::L:
                printfFormat += "ll";
                printfFormat.push_back(static_cast<char>(conv));
                if (isSigned)
                    AppendPrintf(out, printfFormat, va_arg(args, long long));
                else
                    AppendPrintf(out, printfFormat, va_arg(args, unsigned long long));
                break;
            case Length::z:
            case Length::j:
            case Length::t:
                // size_t, intmax_t and ptrdiff_t are all 64-bit here
                printfFormat += "ll";
                printfFormat.push_back(static_cast<char>(conv));
                if (isSigned)
                    AppendPrintf(out, printfFormat, static_cast<long long>(va_arg(args, long)));
                else
                    AppendPrintf(out, printfFormat,
                                 static_cast<unsigned long long>(va_arg(args, unsigned long)));
                break;
            case Length::None:
                printfFormat.push_back(static_cast<char>(conv));
                if (isSigned)
                    AppendPrintf(out, printfFormat, va_arg(args, int));
                else
                    AppendPrintf(out, printfFormat, va_arg(args, unsigned));
                break;
            }
            break;
        }
        case u'f':
        case u'F':
        case u'e':
        case u'E':
        case u'g':
        case u'G':
        case u'a':
        case u'A':
            if (len == Length::L) {
                printfFormat += "L";
                printfFormat.push_back(static_cast<char>(conv));
                AppendPrintf(out, printfFormat, va_arg(args, long double));
            } else {
                // A float argument arrives promoted to double, so no length is needed here and the
                // l of "%lf" is dropped.
                printfFormat.push_back(static_cast<char>(conv));
                AppendPrintf(out, printfFormat, va_arg(args, double));
            }
            break;
        case u'c':
            if (len == Length::l) {
                // a wide character, taken as a code point
                char32_t cp = static_cast<char32_t>(va_arg(args, wint_t));
                std::u16string one;
                if (cp < 0x10000)
                    one.push_back(static_cast<char16_t>(cp));
                else if (cp <= 0x10FFFF) {
                    // Splits a code point above U+FFFF into a surrogate pair. For 0x1F600 the
                    // offset is 0xF600; its upper bits give 0xD83D and its low ten bits 0xDE00. A
                    // value above 0x10FFFF adds no character, only padding.
                    one.push_back(static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10)));
                    one.push_back(static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
                }
                AppendPadded(out, one, width, left);
            } else {
                printfFormat.push_back('c');
                AppendPrintf(out, printfFormat, va_arg(args, int));
            }
            break;
        case u'C': {
            // One UTF-16 unit, passed promoted to int and written unchanged, even when it is half
            // of a surrogate pair.
            char16_t unit = static_cast<char16_t>(va_arg(args, int));
            AppendPadded(out, std::u16string_view(&unit, 1), width, left);
            break;
        }
        case u's': {
            if (len == Length::l) { // a wide string, code points
                const wchar_t *w = va_arg(args, const wchar_t *);
                std::u16string text;
                if (!w) text = u"(null)";
                for (size_t k = 0;
                     w && w[k] && (precision < 0 || text.size() < static_cast<size_t>(precision)); ++k) {
                    // The limit in the loop is tested before a whole code point is added, so a
                    // surrogate pair is not split and may end one unit past the precision. Values
                    // above 0x10FFFF are skipped.
                    auto cp = static_cast<char32_t>(w[k]);
                    if (cp < 0x10000) {
                        text.push_back(static_cast<char16_t>(cp));
                    } else if (cp <= 0x10FFFF) {
                        text.push_back(static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10)));
                        text.push_back(static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
                    }
                }
                AppendPadded(out, text, width, left);
                break;
            }
            const char *s = va_arg(args, const char *);
            if (!s) s = "(null)";
            std::string_view sv(s);
            // Precision counts UTF-8 bytes here but width counts UTF-16 units afterwards. A cut
            // inside a sequence leaves malformed bytes, which the lenient decoding turns into
            // U+FFFD.
            if (precision >= 0 && static_cast<size_t>(precision) < sv.size()) sv = sv.substr(0, precision);
            AppendPadded(out, DecodeUTF8Lenient(sv), width, left);
            break;
        }
        case u'S': {
            auto *s = va_arg(args, const UniChar *);
            std::u16string text;
            if (!s)
                text = u"(null)";
            else
                for (size_t k = 0; s[k] && (precision < 0 || k < static_cast<size_t>(precision)); ++k)
                    text.push_back(s[k]);
            AppendPadded(out, text, width, left);
            break;
        }
        case u'p':
            printfFormat.push_back('p');
            AppendPrintf(out, printfFormat, va_arg(args, void *));
            break;
        // The pointer is still consumed, so that the conversions after it read their own
        // arguments.
        case u'n':
            (void)va_arg(args, void *); // never written through
            break;
        default:
            // unknown conversion: keep the text as written, consume nothing
            out.append(fmt.substr(start, i - start));
            break;
        }
    }
    return out;
}

} // namespace

CFStringRef CFStringCreateWithFormatAndArguments(CFAllocatorRef, CFDictionaryRef, CFStringRef format,
                                                 va_list arguments) {
    auto *f = AsString(format);
    if (!f) return nullptr;
    va_list copy;
    // Format advances the list it is given; working on a copy leaves the caller's list where it
    // was, and the copy needs its own va_end.
    va_copy(copy, arguments);
    std::u16string text = Format(f->units(), copy);
    va_end(copy);
    return MakeString(std::move(text));
}

// The variadic form only wraps its arguments in a va_list; a format that is not a string gives
// null here too.
CFStringRef CFStringCreateWithFormat(CFAllocatorRef alloc, CFDictionaryRef formatOptions, CFStringRef format,
                                     ...) {
    va_list args;
    va_start(args, format);
    CFStringRef result = CFStringCreateWithFormatAndArguments(alloc, formatOptions, format, args);
    va_end(args);
    return result;
}
