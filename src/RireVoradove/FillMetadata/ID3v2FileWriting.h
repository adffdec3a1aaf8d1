#pragma once

// Pieces the format classes with ID3 tags share when they save. Internal to
// the library.

#include <vector>

#include "Platform/CoreFoundation.h"

class AudioMetadata;

namespace vm::id3 {

// The keys of the pending dictionary whose value changed
// (AudioMetadata::IsValueChanged), sorted; borrowed from the dictionary.
std::vector<CFStringRef> ChangedKeys(const AudioMetadata &object, CFDictionaryRef pending);

// A new text for a refused save that names the values the file's tags cannot
// hold.
CFRef<CFStringRef> CreateUnstoredReason(const std::vector<CFStringRef> &keys);

} // namespace vm::id3
