/*
 * Copies TagLib's generic tag fields into the metadata dictionary, storing the year as text and
 * the track as a number, and separately tests whether a key holds usable text.
 */
#include "RireVoradove/FillMetadata/AddTagToDictionary.h"

#include <taglib/tag.h>

#include "RireVoradove/CoreMetadata/AudioMetadata.h"
#include "RireVoradove/FillMetadata/CFDictionaryUtilities.h"
#include "RireVoradove/FillMetadata/TagLibStringUtilities.h"

bool AddTagToDictionary(CFMutableDictionaryRef dictionary, const TagLib::Tag *tag) {
    if (nullptr == dictionary || nullptr == tag) return false;

    TagLib::AddStringToCFDictionary(dictionary, kMetadataTitleKey, tag->title());
    TagLib::AddStringToCFDictionary(dictionary, kMetadataAlbumTitleKey, tag->album());
    TagLib::AddStringToCFDictionary(dictionary, kMetadataArtistKey, tag->artist());
    TagLib::AddStringToCFDictionary(dictionary, kMetadataGenreKey, tag->genre());

    // Zero is how TagLib reports an unset year or track, so it is skipped; 1999 is stored as the
    // string "1999".
    if (tag->year()) AddIntToDictionaryAsString(dictionary, kMetadataYearKey, static_cast<int>(tag->year()));

    if (tag->track()) AddIntToDictionary(dictionary, kMetadataTrackNumberKey, static_cast<int>(tag->track()));

    TagLib::AddStringToCFDictionary(dictionary, kMetadataCommentKey, tag->comment());

    return true;
}

bool TagValueIsValid(CFDictionaryRef dictionary, CFStringRef key) {
    if (nullptr == dictionary || nullptr == key) return false;

    CFTypeRef value = CFDictionaryGetValue(dictionary, key);
    // The type is checked before the length is asked, because a CFNumber, such as a stored track
    // number, is no valid argument for CFStringGetLength and gives false here.
    if (nullptr == value || CFGetTypeID(value) != CFStringGetTypeID()) return false;

    return CFStringGetLength(static_cast<CFStringRef>(value)) > 0;
}
