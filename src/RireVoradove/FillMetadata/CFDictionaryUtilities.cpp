/*
 * Wraps C numbers as CFNumber or decimal CFString objects and sets them in a dictionary, replacing
 * what the key held; if the object cannot be created, the dictionary stays as it was.
 */
#include "RireVoradove/FillMetadata/CFDictionaryUtilities.h"

#include <cmath>

namespace {

// The type must match what value points to, since CFNumberCreate reads that many bytes from it.
void StoreNumber(CFMutableDictionaryRef d, CFStringRef key, CFNumberType type, const void *value) {
    if (!d || !key) return;
    CFRef<CFNumberRef> number(CFNumberCreate(kCFAllocatorDefault, type, value));
    if (number) CFDictionarySetValue(d, key, number.get());
}

} // namespace

void AddIntToDictionary(CFMutableDictionaryRef d, CFStringRef key, int value) {
    StoreNumber(d, key, kCFNumberIntType, &value);
}

// Formats the number without padding or grouping, so 1999 gives "1999" and 0 gives "0".
void AddIntToDictionaryAsString(CFMutableDictionaryRef d, CFStringRef key, int value) {
    if (!d || !key) return;
    CFRef<CFStringRef> text(CFStringCreateWithFormat(kCFAllocatorDefault, nullptr, CFSTR("%d"), value));
    if (text) CFDictionarySetValue(d, key, text.get());
}

void AddLongLongToDictionary(CFMutableDictionaryRef d, CFStringRef key, long long value) {
    StoreNumber(d, key, kCFNumberLongLongType, &value);
}

// Infinity and NaN are no values a tag can hold: they are not stored.
void AddFloatToDictionary(CFMutableDictionaryRef d, CFStringRef key, float value) {
    if (!std::isfinite(value)) return;
    StoreNumber(d, key, kCFNumberFloatType, &value);
}

void AddDoubleToDictionary(CFMutableDictionaryRef d, CFStringRef key, double value) {
    // Returning here leaves a value already under the key untouched.
    if (!std::isfinite(value)) return;
    StoreNumber(d, key, kCFNumberDoubleType, &value);
}
