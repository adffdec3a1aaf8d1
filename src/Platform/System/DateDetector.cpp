/*
 * Scans text from left to right and reports each date it can read, with the byte range it covers.
 * At each position that starts a word, the first character selects the readers: a digit tries the
 * year-first form, then the two numeric orders, then a day with a month name, while a letter tries
 * the month name form. A reader works on copies of the cursor and moves the caller's only once it
 * has a whole date, so the next reader starts from the same place, and the moved cursor gives the
 * length of the match. Make turns the parts into a date in UTC, and an empty result from it sends
 * the reader to a shorter form or makes it fail.
 */
#include "Platform/System/DateDetector.h"

#include <array>
#include <optional>

namespace vm {
namespace {

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}
bool IsAlpha(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
// Every byte of a multi-byte UTF-8 character is 0x80 or more and counts as part of a word, so
// digits right beside one are no candidate. The cast is needed because char may be signed.
bool IsWordChar(char c) {
    return IsDigit(c) || IsAlpha(c) || static_cast<unsigned char>(c) >= 0x80;
}
char Lower(char c) {
    return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
}

// A cursor over the text; a reader that fails may have moved it, so callers
// try forms on copies.
struct Cursor {
    std::string_view text;
    size_t pos;

    bool atEnd() const { return pos >= text.size(); }
    // Past the end this gives '\0', so readers can look ahead without checking the length. The
    // text may hold a real '\0' as well, which is why eat also asks atEnd.
    char peek(size_t ahead = 0) const { return pos + ahead < text.size() ? text[pos + ahead] : '\0'; }
    bool eat(char c) {
        if (peek() != c || atEnd()) return false;
        ++pos;
        return true;
    }
    // minDigits..maxDigits digits, not followed by another digit.
    bool number(size_t minDigits, size_t maxDigits, int &out) {
        size_t n = 0;
        int value = 0;
        while (n < maxDigits && IsDigit(peek(n))) {
            value = value * 10 + (peek(n) - '0');
            ++n;
        }
        // A longer run of digits fails as a whole instead of being cut: number(1, 2) on "2012" is
        // false, not 20. On failure neither pos nor out changes.
        if (n < minDigits || IsDigit(peek(n))) return false;
        pos += n;
        out = value;
        return true;
    }
    // Exactly count digits, whatever follows.
    bool digits(size_t count, int &out) {
        int value = 0;
        for (size_t n = 0; n < count; ++n) {
            if (!IsDigit(peek(n))) return false;
            value = value * 10 + (peek(n) - '0');
        }
        pos += count;
        out = value;
        return true;
    }
    void skipSpaces() {
        while (peek() == ' ' || peek() == '\t')
            ++pos;
    }
};

bool EndsToken(const Cursor &c) {
    return c.atEnd() || !IsWordChar(c.peek());
}

const std::array<const char *, 12> kMonths = {"january",   "february", "march",    "april",
                                              "may",       "june",     "july",     "august",
                                              "september", "october",  "november", "december"};

// An English month name, full or of three letters (with an optional "."; "Sept" too).
bool MonthName(Cursor &c, int &month) {
    size_t n = 0;
    // The whole run of letters is compared, so "Mayor" is not read as "May".
    while (IsAlpha(c.peek(n)))
        ++n;
    if (n < 3) return false;
    std::string word;
    for (size_t i = 0; i < n; ++i)
        word += Lower(c.peek(i));
    for (size_t m = 0; m < kMonths.size(); ++m) {
        const std::string_view full = kMonths[m];
        if (word == full || word == full.substr(0, 3) || (m == 8 && word == "sept")) {
            c.pos += n;
            // The dot is taken only after a shortened name. "may" equals its full name, so a dot
            // after it stays unread.
            if (word != full) c.eat('.');
            month = int(m) + 1;
            return true;
        }
    }
    return false;
}

// "[T| ]HH:MM[:SS[.fraction]][Z|+HH[:MM]|-HH[:MM]]"; seconds east of UTC in zoneOffset.
bool TimeOfDay(Cursor &c, int &hour, int &minute, int &second, int &zoneOffset) {
    Cursor t = c;
    if (!t.eat('T') && !t.eat(' ')) return false;
    // Only the count of digits is checked here; the values go to DateFromParts through Make.
    if (!t.number(2, 2, hour) || !t.eat(':') || !t.number(2, 2, minute)) return false;
    second = 0;
    // Seconds are tried on a copy, so in "10:00:5" the time ends after "10:00" with second still
    // 0.
    Cursor s = t;
    if (s.eat(':') && s.number(2, 2, second)) {
        t = s;
        // A fraction is read over so that it belongs to the match, but its value is dropped.
        if (t.peek() == '.' && IsDigit(t.peek(1))) {
            ++t.pos;
            while (IsDigit(t.peek()))
                ++t.pos;
        }
    }
    zoneOffset = 0;
    if (!t.eat('Z') && (t.peek() == '+' || t.peek() == '-')) {
        Cursor z = t;
        const bool west = z.peek() == '-';
        ++z.pos;
        int zh = 0, zm = 0;
        // Hours use digits, not number, because minutes may follow without a colon: "-0530" gives
        // 05, then 30, and so -(5 * 3600 + 30 * 60) = -19800. With hours alone zm is 0.
        if (z.digits(2, zh)) {
            Cursor colon = z;
            if (colon.eat(':') && colon.digits(2, zm))
                z = colon;
            else if (!z.digits(2, zm))
                zm = 0;
            // A zone out of range is left unread: t stays before the sign and the offset stays 0.
            if (zh <= 14 && zm <= 59 && !IsDigit(z.peek())) {
                zoneOffset = (zh * 3600 + zm * 60) * (west ? -1 : 1);
                t = z;
            }
        }
    }
    c = t;
    return true;
}

std::optional<Date> Make(int year, int month, int day, int hour = 0, int minute = 0, int second = 0,
                         int zoneOffset = 0) {
    auto date = DateFromParts(year, month, day, hour, minute, second);
    if (!date) return std::nullopt;
    // Local time minus its offset gives UTC: 10:00 at +02:00 has offset 7200 and becomes 08:00.
    return *date - std::chrono::seconds(zoneOffset);
}

// Forms that start with a four-digit year.
std::optional<Date> YearFirst(Cursor &c) {
    // The longest form is tried first: date with time, date, year and month, then the bare year.
    // Each is taken only if it ends its token and Make accepts it, otherwise the next shorter one
    // gets its turn.
    Cursor t = c;
    int year = 0, month = 0, day = 0;
    if (!t.number(4, 4, year)) return std::nullopt;
    const char sep = t.peek();
    if (sep == '-' || sep == '/') {
        Cursor d = t;
        ++d.pos;
        if (d.number(1, 2, month)) {
            Cursor full = d;
            if (full.eat(sep) && full.number(1, 2, day)) {
                int hour = 0, minute = 0, second = 0, zone = 0;
                Cursor withTime = full;
                // A time is read only after a dashed date; after "2012/05/01 10:00" the match is
                // the date alone.
                if (sep == '-' && TimeOfDay(withTime, hour, minute, second, zone) && EndsToken(withTime)) {
                    if (auto date = Make(year, month, day, hour, minute, second, zone)) {
                        c = withTime;
                        return date;
                    }
                }
                if (EndsToken(full)) {
                    if (auto date = Make(year, month, day)) {
                        c = full;
                        return date;
                    }
                }
            }
            if (sep == '-' && EndsToken(d)) {
                if (auto date = Make(year, month, 1)) {
                    c = d;
                    return date;
                }
            }
        }
    }
    // A bare year, not part of a date that failed ("2012-13-01", "31.02.2012").
    auto isJoint = [](char ch) { return ch == '-' || ch == '/' || ch == '.' || ch == ':'; };
    // c has not moved yet, so its pos is still the start of the year and the two bytes before it
    // can be examined. A separator counts as a joint only with a digit on its far side, so "in
    // 2012." still gives a year.
    const size_t at = c.pos;
    const bool joined = (isJoint(t.peek()) && IsDigit(t.peek(1))) ||
                        (at >= 2 && isJoint(c.text[at - 1]) && IsDigit(c.text[at - 2]));
    if (EndsToken(t) && !joined && year >= 1000 && year <= 2999) {
        if (auto date = Make(year, 1, 1)) {
            c = t;
            return date;
        }
    }
    return std::nullopt;
}

// "05/01/2012" (month first) and "01.05.2012" (day first).
std::optional<Date> DayOrMonthFirst(Cursor &c) {
    Cursor t = c;
    int a = 0, b = 0, year = 0;
    if (!t.number(1, 2, a)) return std::nullopt;
    const char sep = t.peek();
    if (sep != '/' && sep != '.') return std::nullopt;
    ++t.pos;
    if (!t.number(1, 2, b) || !t.eat(sep) || !t.number(4, 4, year) || !EndsToken(t)) return std::nullopt;
    // The separator alone decides the order; if Make refuses the result, the other order is not
    // tried.
    auto date = sep == '/' ? Make(year, a, b) : Make(year, b, a);
    if (date) c = t;
    return date;
}

// "May 1, 2012", "May 1 2012", "May 2012".
std::optional<Date> MonthFirst(Cursor &c) {
    Cursor t = c;
    int month = 0, day = 1, year = 0;
    if (!MonthName(t, month)) return std::nullopt;
    t.skipSpaces();
    Cursor withDay = t;
    int d = 0;
    // In "May 2012" this fails because four digits follow, and the year is then read from t, which
    // still stands before them, with day left at 1.
    if (withDay.number(1, 2, d)) {
        withDay.eat(',');
        withDay.skipSpaces();
        if (withDay.number(4, 4, year) && EndsToken(withDay)) {
            auto date = Make(year, month, d);
            if (date) c = withDay;
            return date;
        }
    }
    if (t.number(4, 4, year) && EndsToken(t)) {
        auto date = Make(year, month, day);
        if (date) c = t;
        return date;
    }
    return std::nullopt;
}

// "1 May 2012", "1. May 2012".
std::optional<Date> DayMonthYear(Cursor &c) {
    Cursor t = c;
    int day = 0, month = 0, year = 0;
    if (!t.number(1, 2, day)) return std::nullopt;
    t.eat('.');
    t.skipSpaces();
    if (!MonthName(t, month)) return std::nullopt;
    t.eat(',');
    t.skipSpaces();
    if (!t.number(4, 4, year) || !EndsToken(t)) return std::nullopt;
    auto date = Make(year, month, day);
    if (date) c = t;
    return date;
}

} // namespace

std::vector<DetectedDate> DetectDates(std::string_view text) {
    std::vector<DetectedDate> found;
    size_t pos = 0;
    while (pos < text.size()) {
        // A candidate starts only where a word starts. After a failed number this also skips the
        // rest of its digits, so a long number is never read from its middle.
        if (pos > 0 && IsWordChar(text[pos - 1])) {
            ++pos;
            continue;
        }
        Cursor c{text, pos};
        std::optional<Date> date;
        if (IsDigit(text[pos])) {
            // A failed reader leaves c unmoved, so all three can share it.
            if (!(date = YearFirst(c)) && !(date = DayOrMonthFirst(c))) date = DayMonthYear(c);
        } else if (IsAlpha(text[pos])) {
            date = MonthFirst(c);
        }
        if (date) {
            found.push_back(DetectedDate{pos, c.pos - pos, *date});
            pos = c.pos;
        } else {
            ++pos;
        }
    }
    return found;
}

} // namespace vm
