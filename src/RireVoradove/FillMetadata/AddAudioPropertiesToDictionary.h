#pragma once

#include "Platform/CoreFoundation.h"
#include "Platform/Export.h"

namespace TagLib {
class AudioProperties;
}

// Stores length (whole seconds), channels, sample rate and bit rate (kbit/s)
// as int numbers, each only when it is not 0. False only when the dictionary
// or the properties are null.
VM_EXPORT bool AddAudioPropertiesToDictionary(CFMutableDictionaryRef dictionary,
                                              const TagLib::AudioProperties *properties);
