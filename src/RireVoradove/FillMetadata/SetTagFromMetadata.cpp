#include "RireVoradove/FillMetadata/SetTagFromMetadata.h"

#include <tag.h>

#include "RireVoradove/CoreMetadata/AudioMetadata.h"
#include "RireVoradove/FillMetadata/TagLibStringUtilities.h"

bool SetTagFromMetadata(const AudioMetadata &metadata, TagLib::Tag *tag) {
    if (nullptr == tag) return false;

    tag->setTitle(TagLib::StringFromCFString(metadata.GetTitle()));
    tag->setArtist(TagLib::StringFromCFString(metadata.GetArtist()));
    tag->setAlbum(TagLib::StringFromCFString(metadata.GetAlbumTitle()));
    tag->setComment(TagLib::StringFromCFString(metadata.GetComment()));
    tag->setGenre(TagLib::StringFromCFString(metadata.GetGenre()));

    // The year comes from the "Date" text, which is what the generic reader
    // fills and what every save sets; its leading integer is the year (so
    // "2004-05-01" gives 2004). No text, no leading number or a negative
    // number clear the year.
    unsigned int year = 0;
    if (CFStringRef date = metadata.GetYear()) {
        SInt32 value = CFStringGetIntValue(date);
        if (value > 0) year = static_cast<unsigned int>(value);
    }
    tag->setYear(year);

    unsigned int track = 0;
    if (CFNumberRef trackNumber = metadata.GetTrackNumber()) {
        int value = 0;
        CFNumberGetValue(trackNumber, kCFNumberIntType, &value);
        if (value > 0) track = static_cast<unsigned int>(value);
    }
    tag->setTrack(track);

    return true;
}
