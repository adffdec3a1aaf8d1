#include "RireVoradove/FillMetadata/SetXiphCommentFromMetadata.h"

#include <cassert>
#include <vector>

#include <flacpicture.h>
#include <xiphcomment.h>

#include "Common/Logger.h"
#include "Platform/ImageIO.h"
#include "RireVoradove/CoreMetadata/AttachedPicture.h"
#include "RireVoradove/CoreMetadata/AudioMetadata.h"
#include "RireVoradove/FillMetadata/Base64Utilities.h"
#include "RireVoradove/FillMetadata/TagFieldText.h"
#include "RireVoradove/FillMetadata/TagLibStringUtilities.h"

namespace {

bool SetXiphComment(TagLib::Ogg::XiphComment *tag, const char *key, CFStringRef value) {
    assert(0 != tag);
    assert(0 != key);

    TagLib::String name(key, TagLib::String::Latin1);
    tag->removeFields(name);
    if (value) tag->addField(name, TagLib::StringFromCFString(value), true);
    return true;
}

bool SetXiphCommentNumber(TagLib::Ogg::XiphComment *tag, const char *key, CFNumberRef value) {
    return SetXiphComment(tag, key, vm::tagtext::CreateNumberText(value).get());
}

bool SetXiphCommentBoolean(TagLib::Ogg::XiphComment *tag, const char *key, CFBooleanRef value) {
    return SetXiphComment(tag, key, vm::tagtext::BooleanText(value));
}

bool SetXiphCommentDouble(TagLib::Ogg::XiphComment *tag, const char *key, CFNumberRef value,
                          CFStringRef format = nullptr) {
    return SetXiphComment(tag, key, vm::tagtext::CreateDoubleText(value, format, __PRETTY_FUNCTION__).get());
}

void SetAdditionalMetadata(TagLib::Ogg::XiphComment *tag, CFDictionaryRef additionalMetadata) {
    vm::tagtext::ForEachAdditionalText(
        additionalMetadata, __PRETTY_FUNCTION__,
        [tag](const char *name, CFStringRef value) { SetXiphComment(tag, name, value); });
}

// A 32-bit integer property of an image; false when it is missing.
bool GetIntProperty(CFDictionaryRef properties, CFStringRef key, int &value) {
    auto number = static_cast<CFNumberRef>(CFDictionaryGetValue(properties, key));
    if (!number || CFNumberGetTypeID() != CFGetTypeID(number)) return false;
    int result = 0;
    CFNumberGetValue(number, kCFNumberSInt32Type, &result);
    value = result;
    return true;
}

// Adds the picture as one more METADATA_BLOCK_PICTURE text; false when its
// bytes do not open as an image.
bool AddPictureBlock(TagLib::Ogg::XiphComment *tag, const AttachedPicture &picture) {
    CFDataRef data = picture.GetData();
    if (!data) return false;
    CFRef<CGImageSourceRef> source(CGImageSourceCreateWithData(data, nullptr));
    if (!source) return false;

    TagLib::FLAC::Picture block;
    block.setData(TagLib::ByteVector(reinterpret_cast<const char *>(CFDataGetBytePtr(data)),
                                     static_cast<unsigned int>(CFDataGetLength(data))));
    int type = static_cast<int>(picture.GetType());
    if (type < TagLib::FLAC::Picture::Other || type > TagLib::FLAC::Picture::PublisherLogo)
        type = TagLib::FLAC::Picture::Other;
    block.setType(static_cast<TagLib::FLAC::Picture::Type>(type));
    if (CFStringRef description = picture.GetDescription())
        block.setDescription(TagLib::StringFromCFString(description));

    if (CFStringRef typeIdentifier = CGImageSourceGetType(source.get())) {
        CFRef<CFStringRef> mimeType(UTTypeCopyPreferredTagWithClass(typeIdentifier, kUTTagClassMIMEType));
        if (mimeType) block.setMimeType(TagLib::StringFromCFString(mimeType.get()));
    }

    // A property the image does not report leaves that field of the block unset.
    CFRef<CFDictionaryRef> properties(CGImageSourceCopyPropertiesAtIndex(source.get(), 0, nullptr));
    if (properties) {
        int value = 0;
        if (GetIntProperty(properties.get(), kCGImagePropertyPixelHeight, value)) block.setHeight(value);
        if (GetIntProperty(properties.get(), kCGImagePropertyPixelWidth, value)) block.setWidth(value);
        if (GetIntProperty(properties.get(), kCGImagePropertyDepth, value)) block.setColorDepth(value);
    }

    TagLib::ByteVector encoded = TagLib::EncodeBase64(block.render());
    tag->addField("METADATA_BLOCK_PICTURE", TagLib::String(encoded, TagLib::String::UTF8), false);
    return true;
}

bool SetPictureBlocks(const AudioMetadata &metadata, TagLib::Ogg::XiphComment *tag) {
    tag->removeFields("METADATA_BLOCK_PICTURE");
    // TagLib keeps the picture blocks it parsed from the file apart from the
    // fields and writes them back on save; they are replaced as well.
    tag->removeAllPictures();

    bool allWritten = true;
    for (const AttachedPicture *picture : metadata.GetAttachedPictures())
        if (!AddPictureBlock(tag, *picture)) allWritten = false;
    return allWritten;
}

} // namespace

bool SetXiphCommentFromMetadata(const AudioMetadata &metadata, TagLib::Ogg::XiphComment *tag,
                                bool writePictures) {
    if (!tag) return false;

    try {
        SetXiphComment(tag, "ALBUM", metadata.GetAlbumTitle());
        SetXiphComment(tag, "ARTIST", metadata.GetArtist());
        SetXiphComment(tag, "COMMENT", metadata.GetComment());
        // DESCRIPTION is read back as the comment. It is written with the
        // comment here, and replaced by the long description after DATE: when
        // the object has a long description, that is what DESCRIPTION holds.
        SetXiphComment(tag, "DESCRIPTION", metadata.GetComment());
        SetXiphComment(tag, "YEAR", metadata.GetYear());
        SetXiphComment(tag, "ALBUMARTIST", metadata.GetAlbumArtist());
        SetXiphComment(tag, "COMPOSER", metadata.GetComposer());
        SetXiphComment(tag, "GENRE", metadata.GetGenre());
        SetXiphComment(tag, "DATE", metadata.GetReleaseDate());
        SetXiphComment(tag, "DESCRIPTION", metadata.GetDescription());
        SetXiphComment(tag, "TITLE", metadata.GetTitle());
        SetXiphCommentNumber(tag, "TRACKNUMBER", metadata.GetTrackNumber());
        SetXiphCommentNumber(tag, "TRACKTOTAL", metadata.GetTrackTotal());
        SetXiphCommentBoolean(tag, "COMPILATION", metadata.GetCompilation());
        SetXiphCommentNumber(tag, "DISCNUMBER", metadata.GetDiscNumber());
        SetXiphCommentNumber(tag, "DISCTOTAL", metadata.GetDiscTotal());
        SetXiphComment(tag, "LYRICS", metadata.GetLyrics());
        SetXiphCommentNumber(tag, "BPM", metadata.GetBPM());
        SetXiphCommentNumber(tag, "RATING", metadata.GetRating());
        SetXiphComment(tag, "ISRC", metadata.GetISRC());
        SetXiphComment(tag, "MCN", metadata.GetMCN());
        SetXiphComment(tag, "TITLESORT", metadata.GetTitleSortOrder());
        SetXiphComment(tag, "ALBUMTITLESORT", metadata.GetAlbumTitleSortOrder());
        SetXiphComment(tag, "ARTISTSORT", metadata.GetArtistSortOrder());
        SetXiphComment(tag, "ALBUMARTISTSORT", metadata.GetAlbumArtistSortOrder());
        SetXiphComment(tag, "COMPOSERSORT", metadata.GetComposerSortOrder());
        SetXiphComment(tag, "GROUPING", metadata.GetGrouping());

        if (CFDictionaryRef additionalMetadata = metadata.GetAdditionalMetadata())
            SetAdditionalMetadata(tag, additionalMetadata);

        SetXiphCommentDouble(tag, "REPLAYGAIN_REFERENCE_LOUDNESS", metadata.GetReplayGainReferenceLoudness(),
                             CFSTR("%2.1f dB"));
        SetXiphCommentDouble(tag, "REPLAYGAIN_TRACK_GAIN", metadata.GetReplayGainTrackGain(),
                             CFSTR("%+2.2f dB"));
        SetXiphCommentDouble(tag, "REPLAYGAIN_TRACK_PEAK", metadata.GetReplayGainTrackPeak(), CFSTR("%1.8f"));
        SetXiphCommentDouble(tag, "REPLAYGAIN_ALBUM_GAIN", metadata.GetReplayGainAlbumGain(),
                             CFSTR("%+2.2f dB"));
        SetXiphCommentDouble(tag, "REPLAYGAIN_ALBUM_PEAK", metadata.GetReplayGainAlbumPeak(), CFSTR("%1.8f"));

        if (!writePictures) return true;
        return SetPictureBlocks(metadata, tag);
    } catch (...) {
        // Only allocation fails here; the comment holds what was written so far.
        return false;
    }
}
