/*
 * Copies the changed ones among seven common values of a metadata object into a TagLib tag,
 * leaving the other fields untouched. Each value is first checked with IsValueChanged; texts then
 * pass through StringFromCFString, while year and track number become unsigned integers with 0 for
 * no value. The changed flag is only ever raised to true, so a caller must start it at false.
 */
#include "RireVoradove/FillMetadata/SetTagFromMetadata.h"

#include <taglib/tag.h>

#include "RireVoradove/CoreMetadata/AudioMetadata.h"
#include "RireVoradove/FillMetadata/TagLibStringUtilities.h"

namespace {

// This list and the fields written by SetTagFromMetadata have to cover the same keys, or
// IsGenericTagKey would answer wrongly for a key.
const CFStringRef kGenericKeys[] = {kMetadataTitleKey,      kMetadataArtistKey, kMetadataAlbumTitleKey,
                                    kMetadataCommentKey,    kMetadataGenreKey,  kMetadataYearKey,
                                    kMetadataTrackNumberKey};

} // namespace

bool IsGenericTagKey(CFStringRef key) {
    if (!key) return false;
    for (CFStringRef generic : kGenericKeys)
        if (CFEqual(generic, key)) return true;
    return false;
}

bool SetTagFromMetadata(const AudioMetadata &metadata, TagLib::Tag *tag, bool *changed) {
    if (nullptr == tag) return false;

    // A removed value arrives as null and becomes TagLib's null string, which clears the field
    // through the same setter call.
    auto text = [&](CFStringRef key, CFStringRef value, void (TagLib::Tag::*setter)(const TagLib::String &)) {
        if (!metadata.IsValueChanged(key)) return;
        (tag->*setter)(TagLib::StringFromCFString(value));
        if (changed) *changed = true;
    };
    text(kMetadataTitleKey, metadata.GetTitle(), &TagLib::Tag::setTitle);
    text(kMetadataArtistKey, metadata.GetArtist(), &TagLib::Tag::setArtist);
    text(kMetadataAlbumTitleKey, metadata.GetAlbumTitle(), &TagLib::Tag::setAlbum);
    text(kMetadataCommentKey, metadata.GetComment(), &TagLib::Tag::setComment);
    text(kMetadataGenreKey, metadata.GetGenre(), &TagLib::Tag::setGenre);

    // The year comes from the "Date" text, which is what the generic reader
    // fills and what every save sets; its leading integer is the year (so
    // "2004-05-01" gives 2004). No text, no leading number or a negative
    // number clear the year.
    if (metadata.IsValueChanged(kMetadataYearKey)) {
        unsigned int year = 0;
        if (CFStringRef date = metadata.GetYear()) {
            SInt32 value = CFStringGetIntValue(date);
            if (value > 0) year = static_cast<unsigned int>(value);
        }
        tag->setYear(year);
        if (changed) *changed = true;
    }

    if (metadata.IsValueChanged(kMetadataTrackNumberKey)) {
        unsigned int track = 0;
        if (CFNumberRef trackNumber = metadata.GetTrackNumber()) {
            int value = 0;
            CFNumberGetValue(trackNumber, kCFNumberIntType, &value);
            // The test keeps a negative number from wrapping in the cast: -1 would become
            // 4294967295, whereas here track stays 0.
            if (value > 0) track = static_cast<unsigned int>(value);
        }
        tag->setTrack(track);
        if (changed) *changed = true;
    }

    return true;
}
