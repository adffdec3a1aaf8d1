#include "RireVoradove/FillMetadata/ID3v2FileWriting.h"

#include <algorithm>

#include "RireVoradove/CoreMetadata/AudioMetadata.h"

namespace vm::id3 {

std::vector<CFStringRef> ChangedKeys(const AudioMetadata &object, CFDictionaryRef pending) {
    std::vector<CFStringRef> keys;
    const CFIndex count = pending ? CFDictionaryGetCount(pending) : 0;
    if (count <= 0) return keys;
    std::vector<const void *> all(static_cast<size_t>(count));
    CFDictionaryGetKeysAndValues(pending, all.data(), nullptr);
    for (const void *key : all) {
        auto name = static_cast<CFStringRef>(key);
        if (name && CFGetTypeID(name) == CFStringGetTypeID() && object.IsValueChanged(name))
            keys.push_back(name);
    }
    std::sort(keys.begin(), keys.end(),
              [](CFStringRef a, CFStringRef b) { return CFStringCompare(a, b, 0) == kCFCompareLessThan; });
    return keys;
}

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
