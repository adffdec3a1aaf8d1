/*
 * Copies length, channel count, sample rate and bit rate into the dictionary, leaving out values
 * that are not above zero, and estimates the length from the file when the measured one is
 * negative.
 */
#include "RireVoradove/FillMetadata/AddAudioPropertiesToDictionary.h"

#include <cmath>

#include <taglib/audioproperties.h>

#include "Platform/Media/AudioDuration.h"
#include "RireVoradove/CoreMetadata/AudioMetadata.h"
#include "RireVoradove/FillMetadata/CFDictionaryUtilities.h"

namespace {

// libavformat's estimate of the file's length, to the nearest whole second.
int EstimatedLength(CFURLRef url) {
    if (!url) return 0;
    char path[4096];
    if (!CFURLGetFileSystemRepresentation(url, true, reinterpret_cast<UInt8 *>(path), sizeof path)) return 0;
    const auto seconds = vm::ApproximateDuration(path);
    // Infinity, NaN and anything from 2147483647 up count as unknown, so the rounded value fits an
    // int.
    if (!seconds || !std::isfinite(*seconds) || *seconds <= 0 || *seconds >= 2147483647.0) return 0;
    return static_cast<int>(std::lround(*seconds));
}

} // namespace

bool AddAudioPropertiesToDictionary(CFMutableDictionaryRef dictionary,
                                    const TagLib::AudioProperties *properties, CFURLRef url) {
    if (nullptr == dictionary || nullptr == properties) return false;

    int length = properties->length();
    // The millisecond count can overflow to a negative number while the whole seconds still look
    // plausible, so either one starts the estimate. A length of exactly 0 does not.
    if (length < 0 || properties->lengthInMilliseconds() < 0) length = EstimatedLength(url);
    if (length > 0) AddIntToDictionary(dictionary, kPropertiesDurationKey, length);

    if (int channels = properties->channels(); channels > 0)
        AddIntToDictionary(dictionary, kPropertiesChannelsPerFrameKey, channels);

    if (int sampleRate = properties->sampleRate(); sampleRate > 0)
        AddIntToDictionary(dictionary, kPropertiesSampleRateKey, sampleRate);

    if (int bitrate = properties->bitrate(); bitrate > 0)
        AddIntToDictionary(dictionary, kPropertiesBitrateKey, bitrate);

    return true;
}
