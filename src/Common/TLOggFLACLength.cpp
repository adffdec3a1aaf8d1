/*
 * Divides the last page's granule position by the sample rate, but only when TagLib reports a
 * length of zero.
 */
#include "Common/TLOggFLACLength.h"

#include <cmath>

#include <taglib/oggpageheader.h>

std::optional<int> OggFLACGranuleLength(TagLib::Ogg::FLAC::File &file) {
    const TagLib::FLAC::Properties *properties = file.audioProperties();
    if (!properties || properties->sampleRate() <= 0 || properties->lengthInMilliseconds() != 0)
        return std::nullopt;
    const TagLib::Ogg::PageHeader *last = file.lastPageHeader();
    if (!last || !last->isValid() || last->absoluteGranularPosition() <= 0) return std::nullopt;
    const double seconds = double(last->absoluteGranularPosition()) / properties->sampleRate();
    // The bound keeps the rounded value within int: 2147483646.6 becomes 2147483647, the largest
    // one.
    if (!std::isfinite(seconds) || seconds >= 2147483647.0) return std::nullopt;
    return static_cast<int>(std::lround(seconds));
}
