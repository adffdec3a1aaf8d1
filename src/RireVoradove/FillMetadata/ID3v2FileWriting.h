#pragma once

// Pieces the format classes with ID3 tags share when they save. Internal to
// the library.

#include <vector>

#include "Platform/CoreFoundation/CoreFoundation.h"

class AudioMetadata;

namespace vm::id3 {

// The keys of the pending dictionary whose value changed
// (AudioMetadata::IsValueChanged), sorted; borrowed from the dictionary.
std::vector<CFStringRef> ChangedKeys(const AudioMetadata &object, CFDictionaryRef pending);

// False for a value that says nothing: 0, an empty text, list or dictionary.
// A format that has no place for a key stores such a value by having none;
// a removal (null) carries the information that a value is gone.
bool CarriesInformation(CFTypeRef value);

// The keys that the tags cannot hold (holds(key, version) is false) and whose
// new value carries information.
std::vector<CFStringRef> UnstoredKeys(const AudioMetadata &object, const std::vector<CFStringRef> &keys,
                                      bool (*holds)(CFStringRef key, int version), int version);

// A new text for a refused save that names the values the file's tags cannot
// hold.
CFRef<CFStringRef> CreateUnstoredReason(const std::vector<CFStringRef> &keys);

} // namespace vm::id3
