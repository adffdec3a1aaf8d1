#include "RireVoradove/FillMetadata/AddAudioPropertiesToDictionary.h"

#include <audioproperties.h>

#include "RireVoradove/CoreMetadata/AudioMetadata.h"
#include "RireVoradove/FillMetadata/CFDictionaryUtilities.h"

bool AddAudioPropertiesToDictionary(CFMutableDictionaryRef dictionary,
                                    const TagLib::AudioProperties *properties) {
    if (nullptr == dictionary || nullptr == properties) return false;

    if (int length = properties->length()) AddIntToDictionary(dictionary, kPropertiesDurationKey, length);

    if (int channels = properties->channels())
        AddIntToDictionary(dictionary, kPropertiesChannelsPerFrameKey, channels);

    if (int sampleRate = properties->sampleRate())
        AddIntToDictionary(dictionary, kPropertiesSampleRateKey, sampleRate);

    if (int bitrate = properties->bitrate()) AddIntToDictionary(dictionary, kPropertiesBitrateKey, bitrate);

    return true;
}
