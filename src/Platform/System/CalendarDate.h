#pragma once

// Calendar dates: parsing a text with a calendar format, and the fixed text
// form of a date. Texts without a zone are taken as UTC.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "Platform/Export.h"

namespace vm {

using Date = std::chrono::system_clock::time_point;

// Parses the whole text with a calendar format: %Y (four-digit year), %m, %d,
// %H, %M, %S (one or two digits each), %% (a percent sign); any other
// character must appear as it is. Nullopt when the text does not match or
// names no real date or time.
VM_EXPORT std::optional<Date> DateWithCalendarFormat(std::string_view text, std::string_view format);

// The date as "YYYY-MM-DDTHH:MM:SSZ" (UTC, whole seconds), the form that
// DateWithCalendarFormat reads back with "%Y-%m-%dT%H:%M:%SZ".
VM_EXPORT std::string DateDescription(const Date &date);

// A date from its calendar parts (UTC); nullopt when the parts name no real
// date or time. Seconds may be 60 (a leap second counts as the next minute's start).
VM_EXPORT std::optional<Date> DateFromParts(int year, int month, int day, int hour = 0, int minute = 0,
                                            int second = 0);

} // namespace vm
