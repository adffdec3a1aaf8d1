#pragma once

// Reading TagLib's audio properties into a metadata dictionary.

#include "Platform/CoreFoundation/CoreFoundation.h"
#include "Platform/Export.h"

namespace TagLib {
class AudioProperties;
}

// Stores length (whole seconds), channels, sample rate and bit rate (kbit/s)
// as int numbers, each only when it is above 0. A length TagLib cannot have
// measured (negative, or overflowed in its arithmetic) counts as unknown:
// with the file's URL it is taken from libavformat's estimate instead. False
// only when the dictionary or the properties are null.
VM_EXPORT bool AddAudioPropertiesToDictionary(CFMutableDictionaryRef dictionary,
                                              const TagLib::AudioProperties *properties,
                                              CFURLRef url = nullptr);
