#pragma once

// Finds dates in free text, as a date detector of the platform does for the
// common written forms: ISO dates with an optional time and zone
// ("2012-05-01", "2012-05-01T10:00:00+02:00", "2012-05-01 10:00"), year and
// month ("2012-05"), slashed dates ("2012/05/01", US "05/01/2012"), dotted
// dates ("01.05.2012"), English month names ("May 1, 2012", "1 May 2012",
// "May 2012") and a bare year from 1000 to 2999 ("2012"). A form without a
// day stands for the first day, one without a time for midnight, one without
// a zone for UTC.

#include <cstddef>
#include <string_view>
#include <vector>

#include "Platform/Export.h"
#include "Platform/System/CalendarDate.h"

namespace vm {

struct DetectedDate {
    size_t location = 0; // byte offset of the match in the text
    size_t length = 0;   // bytes matched
    Date date;
};

// Every date found, in text order; matches do not overlap. A candidate must
// stand alone: no letter or digit right before or after it.
VM_EXPORT std::vector<DetectedDate> DetectDates(std::string_view text);

} // namespace vm
