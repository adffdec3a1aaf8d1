#include "RireVoradove/FillMetadata/SetAPETagFromMetadata.h"

#include <cassert>
#include <sstream>
#include <vector>

#include <apetag.h>

#include "Common/Logger.h"
#include "RireVoradove/CoreMetadata/AttachedPicture.h"
#include "RireVoradove/CoreMetadata/AudioMetadata.h"
#include "RireVoradove/FillMetadata/TagFieldText.h"
#include "RireVoradove/FillMetadata/TagLibStringUtilities.h"

namespace {

bool SetAPETag(TagLib::APE::Tag *tag, const char *key, CFStringRef value) {
    assert(0 != tag);
    assert(0 != key);

    TagLib::String name(key, TagLib::String::Latin1);
    tag->removeItem(name);
    if (value) tag->addValue(name, TagLib::StringFromCFString(value), true);
    return true;
}

bool SetAPETagNumber(TagLib::APE::Tag *tag, const char *key, CFNumberRef value) {
    return SetAPETag(tag, key, vm::tagtext::CreateNumberText(value).get());
}

bool SetAPETagBoolean(TagLib::APE::Tag *tag, const char *key, CFBooleanRef value) {
    return SetAPETag(tag, key, vm::tagtext::BooleanText(value));
}

bool SetAPETagDouble(TagLib::APE::Tag *tag, const char *key, CFNumberRef value,
                     CFStringRef format = nullptr) {
    return SetAPETag(tag, key, vm::tagtext::CreateDoubleText(value, format, __PRETTY_FUNCTION__).get());
}

void SetAdditionalMetadata(TagLib::APE::Tag *tag, CFDictionaryRef additionalMetadata) {
    vm::tagtext::ForEachAdditionalText(
        additionalMetadata, __PRETTY_FUNCTION__,
        [tag](const char *name, CFStringRef value) { SetAPETag(tag, name, value); });
}

// The cover value: the description as UTF-8, one zero byte, the image bytes.
TagLib::ByteVector CoverValue(const AttachedPicture &picture) {
    TagLib::ByteVector value;
    if (CFStringRef description = picture.GetDescription())
        value.append(TagLib::StringFromCFString(description).data(TagLib::String::UTF8));
    value.append('\0');
    CFDataRef data = picture.GetData();
    value.append(TagLib::ByteVector(reinterpret_cast<const char *>(CFDataGetBytePtr(data)),
                                    static_cast<unsigned int>(CFDataGetLength(data))));
    return value;
}

void SetCoverItems(const AudioMetadata &metadata, TagLib::APE::Tag *tag) {
    tag->removeItem("Cover Art (Front)");
    tag->removeItem("Cover Art (Back)");

    for (AttachedPicture *picture : metadata.GetAttachedPictures()) {
        AttachedPicture::Type type = picture->GetType();
        if (AttachedPicture::kFrontCover != type && AttachedPicture::kBackCover != type) continue;
        // A picture without bytes has nothing to show; it is not written.
        CFDataRef data = picture->GetData();
        if (!data || CFDataGetLength(data) <= 0) continue;

        // Setting replaces the item: of several covers of one kind the last is kept.
        tag->setData(AttachedPicture::kFrontCover == type ? "Cover Art (Front)" : "Cover Art (Back)",
                     CoverValue(*picture));
    }
}

} // namespace

bool SetAPETagFromMetadata(const AudioMetadata &metadata, TagLib::APE::Tag *tag, bool writePictures) {
    if (!tag) return false;

    try {
        SetAPETag(tag, "ALBUM", metadata.GetAlbumTitle());
        SetAPETag(tag, "ARTIST", metadata.GetArtist());
        SetAPETag(tag, "ALBUMARTIST", metadata.GetAlbumArtist());
        SetAPETag(tag, "COMPOSER", metadata.GetComposer());
        SetAPETag(tag, "GENRE", metadata.GetGenre());
        SetAPETag(tag, "DATE", metadata.GetReleaseDate());
        SetAPETag(tag, "DESCRIPTION", metadata.GetComment());
        SetAPETag(tag, "TITLE", metadata.GetTitle());
        SetAPETagNumber(tag, "TRACKNUMBER", metadata.GetTrackNumber());
        SetAPETagNumber(tag, "TRACKTOTAL", metadata.GetTrackTotal());
        SetAPETagBoolean(tag, "COMPILATION", metadata.GetCompilation());
        SetAPETagNumber(tag, "DISCNUMBER", metadata.GetDiscNumber());
        SetAPETagNumber(tag, "DISCTOTAL", metadata.GetDiscTotal());
        SetAPETagNumber(tag, "BPM", metadata.GetBPM());
        SetAPETagNumber(tag, "RATING", metadata.GetRating());
        SetAPETag(tag, "ISRC", metadata.GetISRC());
        SetAPETag(tag, "MCN", metadata.GetMCN());
        SetAPETag(tag, "TITLESORT", metadata.GetTitleSortOrder());
        SetAPETag(tag, "ALBUMTITLESORT", metadata.GetAlbumTitleSortOrder());
        SetAPETag(tag, "ARTISTSORT", metadata.GetArtistSortOrder());
        SetAPETag(tag, "ALBUMARTISTSORT", metadata.GetAlbumArtistSortOrder());
        SetAPETag(tag, "COMPOSERSORT", metadata.GetComposerSortOrder());
        SetAPETag(tag, "GROUPING", metadata.GetGrouping());

        if (CFDictionaryRef additionalMetadata = metadata.GetAdditionalMetadata())
            SetAdditionalMetadata(tag, additionalMetadata);

        SetAPETagDouble(tag, "REPLAYGAIN_REFERENCE_LOUDNESS", metadata.GetReplayGainReferenceLoudness(),
                        CFSTR("%2.1f dB"));
        SetAPETagDouble(tag, "REPLAYGAIN_TRACK_GAIN", metadata.GetReplayGainTrackGain(), CFSTR("%+2.2f dB"));
        SetAPETagDouble(tag, "REPLAYGAIN_TRACK_PEAK", metadata.GetReplayGainTrackPeak(), CFSTR("%1.8f"));
        SetAPETagDouble(tag, "REPLAYGAIN_ALBUM_GAIN", metadata.GetReplayGainAlbumGain(), CFSTR("%+2.2f dB"));
        SetAPETagDouble(tag, "REPLAYGAIN_ALBUM_PEAK", metadata.GetReplayGainAlbumPeak(), CFSTR("%1.8f"));

        if (!writePictures) return true;
        SetCoverItems(metadata, tag);
        return true;
    } catch (...) {
        // Only allocation fails here; the tag holds what was written so far.
        return false;
    }
}
