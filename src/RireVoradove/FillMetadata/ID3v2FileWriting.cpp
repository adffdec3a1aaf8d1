/*
 * Works out which changed metadata values a file's tags cannot hold and words the reason for
 * refusing the save. ChangedKeys gives the candidates, UnstoredKeys narrows them with the caller's
 * holds test and CarriesInformation, and CreateUnstoredReason lists the rest. The keys are passed
 * along unretained, so the pending dictionary must keep them alive throughout.
 */
#include "RireVoradove/FillMetadata/ID3v2FileWriting.h"

#include <algorithm>

#include "RireVoradove/CoreMetadata/AudioMetadata.h"

namespace vm::id3 {

std::vector<CFStringRef> ChangedKeys(const AudioMetadata &object, CFDictionaryRef pending) {
    std::vector<CFStringRef> keys;
    const CFIndex count = pending ? CFDictionaryGetCount(pending) : 0;
    if (count <= 0) return keys;
    // CFDictionaryGetKeysAndValues fills the array without a bound, so it needs room for the full
    // count.
    std::vector<const void *> all(static_cast<size_t>(count));
    CFDictionaryGetKeysAndValues(pending, all.data(), nullptr);
    for (const void *key : all) {
        auto name = static_cast<CFStringRef>(key);
        if (name && CFGetTypeID(name) == CFStringGetTypeID() && object.IsValueChanged(name))
            keys.push_back(name);
    }
    // A CFDictionary has no defined key order; sorting makes the result repeatable.
    std::sort(keys.begin(), keys.end(),
              [](CFStringRef a, CFStringRef b) { return CFStringCompare(a, b, 0) == kCFCompareLessThan; });
    return keys;
}

bool CarriesInformation(CFTypeRef value) {
    if (!value) return true; // a removal
    const CFTypeID type = CFGetTypeID(value);
    if (type == CFNumberGetTypeID()) {
        double number = 0;
        CFNumberGetValue(static_cast<CFNumberRef>(value), kCFNumberDoubleType, &number);
        return number != 0;
    }
    if (type == CFStringGetTypeID()) return CFStringGetLength(static_cast<CFStringRef>(value)) > 0;
    if (type == CFArrayGetTypeID()) return CFArrayGetCount(static_cast<CFArrayRef>(value)) > 0;
    if (type == CFDictionaryGetTypeID()) return CFDictionaryGetCount(static_cast<CFDictionaryRef>(value)) > 0;
    // Other types count as information, even a CFBoolean false, which is not a CFNumber.
    return true;
}

std::vector<CFStringRef> UnstoredKeys(const AudioMetadata &object, const std::vector<CFStringRef> &keys,
                                      bool (*holds)(CFStringRef key, int version), int version) {
    std::vector<CFStringRef> unstored;
    // For a key the tags cannot hold, a new value of 0 is let through, while 5 or a removal puts
    // the key in the list.
    for (CFStringRef key : keys)
        if (!holds(key, version) && CarriesInformation(object.GetValue(key))) unstored.push_back(key);
    return unstored;
}

// Keeps the order of keys and separates them with commas; an empty list would leave the sentence
// ending after its colon.
CFRef<CFStringRef> CreateUnstoredReason(const std::vector<CFStringRef> &keys) {
    CFRef<CFMutableStringRef> text(CFStringCreateMutable(kCFAllocatorDefault, 0));
    CFStringAppend(text.get(), CFSTR("The file's tags cannot hold these values: "));
    bool first = true;
    for (CFStringRef key : keys) {
        if (!first) CFStringAppend(text.get(), CFSTR(", "));
        CFStringAppend(text.get(), key);
        first = false;
    }
    return CFRef<CFStringRef>(CFStringCreateCopy(kCFAllocatorDefault, text.get()));
}

} // namespace vm::id3
