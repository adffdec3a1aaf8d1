/*
 * Turns calendar text into a UTC time point and back. DateWithCalendarFormat walks the format and
 * the text together, gathers numbers through ReadNumber and leaves their ranges to DateFromParts,
 * which refuses what the calendar does not have. DateDescription goes the other way and cuts a
 * date down to whole seconds. Nothing is kept between calls.
 */
#include "Platform/System/CalendarDate.h"

#include <cstdio>

namespace vm {
namespace {

// Reads minDigits..maxDigits decimal digits at text[pos].
bool ReadNumber(std::string_view text, size_t &pos, size_t minDigits, size_t maxDigits, int &out) {
    size_t n = 0;
    int value = 0;
    while (pos + n < text.size() && n < maxDigits && text[pos + n] >= '0' && text[pos + n] <= '9') {
        value = value * 10 + (text[pos + n] - '0');
        ++n;
    }
    // With too few digits pos and out stay as they were. Digits past maxDigits are left in the
    // text: %H on "123" takes 12 and leaves the 3 for the next format character.
    if (n < minDigits) return false;
    pos += n;
    out = value;
    return true;
}

} // namespace

std::optional<Date> DateFromParts(int year, int month, int day, int hour, int minute, int second) {
    using namespace std::chrono;
    if (year < -32767 || year > 32767 || month < 1 || month > 12 || day < 1 || day > 31) return std::nullopt;
    if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 60) return std::nullopt;
    const year_month_day ymd{std::chrono::year(year), std::chrono::month(unsigned(month)),
                             std::chrono::day(unsigned(day))};
    // The range test above lets 31 April or 29 February 2023 through; the calendar refuses them
    // here.
    if (!ymd.ok()) return std::nullopt;
    // Second 60 simply carries: 23:59:60 becomes 00:00:00 of the next day.
    const sys_seconds at = sys_days(ymd) + hours(hour) + minutes(minute) + seconds(second);
    return time_point_cast<system_clock::duration>(at);
}

std::optional<Date> DateWithCalendarFormat(std::string_view text, std::string_view format) {
    // Parts the format does not name keep these values, so "12:30" with %H:%M is 12:30 on 1
    // January 2000.
    int year = 2000, month = 1, day = 1, hour = 0, minute = 0, second = 0;
    size_t pos = 0;
    for (size_t f = 0; f < format.size(); ++f) {
        if (format[f] != '%') {
            if (pos >= text.size() || text[pos] != format[f]) return std::nullopt;
            ++pos;
            continue;
        }
        if (++f >= format.size()) return std::nullopt;
        bool ok = false;
        switch (format[f]) {
        case 'Y':
            ok = ReadNumber(text, pos, 4, 4, year);
            break;
        case 'm':
            ok = ReadNumber(text, pos, 1, 2, month);
            break;
        case 'd':
            ok = ReadNumber(text, pos, 1, 2, day);
            break;
        case 'H':
            ok = ReadNumber(text, pos, 1, 2, hour);
            break;
        case 'M':
            ok = ReadNumber(text, pos, 1, 2, minute);
            break;
        case 'S':
            ok = ReadNumber(text, pos, 1, 2, second);
            break;
        case '%':
            ok = pos < text.size() && text[pos] == '%';
            if (ok) ++pos;
            break;
        default:
            return std::nullopt;
        }
        if (!ok) return std::nullopt;
    }
    if (pos != text.size()) return std::nullopt;
    return DateFromParts(year, month, day, hour, minute, second);
}

std::string DateDescription(const Date &date) {
    using namespace std::chrono;
    // Rounding down, not toward zero, keeps times before 1970 right: half a second before the
    // epoch gives 1969-12-31T23:59:59Z.
    const sys_seconds at = floor<seconds>(date);
    const sys_days days = floor<std::chrono::days>(at);
    const year_month_day ymd{days};
    const hh_mm_ss<seconds> time{at - days};
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%04d-%02u-%02uT%02ld:%02ld:%02ldZ", int(ymd.year()),
                  unsigned(ymd.month()), unsigned(ymd.day()), long(time.hours().count()),
                  long(time.minutes().count()), long(time.seconds().count()));
    return buffer;
}

} // namespace vm
