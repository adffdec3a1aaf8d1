#include "RireVoradove/FillMetadata/SetID3v2TagFromMetadata.h"

#include <cassert>

#include <attachedpictureframe.h>
#include <id3v2framefactory.h>
#include <id3v2tag.h>
#include <popularimeterframe.h>
#include <relativevolumeframe.h>
#include <textidentificationframe.h>
#include <unsynchronizedlyricsframe.h>

#include "Platform/ImageIO.h"
#include "RireVoradove/CoreMetadata/AttachedPicture.h"
#include "RireVoradove/CoreMetadata/AudioMetadata.h"
#include "RireVoradove/FillMetadata/TagLibStringUtilities.h"

namespace {

// A new string with the number's text: a double through the format ("%f" when
// none is given), any other type as the number describes itself.
CFStringRef CreateStringFromNumberWithFormat(CFNumberRef value, CFNumberType type, CFStringRef format) {
    assert(0 != value);
    if (nullptr == value) return CFStringCreateWithCString(kCFAllocatorDefault, "", kCFStringEncodingUTF8);

    if (kCFNumberDoubleType == type) {
        double number = 0.0;
        CFNumberGetValue(value, kCFNumberDoubleType, &number);
        return CFStringCreateWithFormat(kCFAllocatorDefault, nullptr, format ? format : CFSTR("%f"), number);
    }

    return CFStringCreateWithFormat(kCFAllocatorDefault, nullptr, CFSTR("%@"), value);
}

void AddTextFrame(TagLib::ID3v2::Tag *tag, const char *frameID, TagLib::String::Type encoding,
                  const TagLib::String &text) {
    auto frame = new TagLib::ID3v2::TextIdentificationFrame(frameID, encoding);
    frame->setText(text);
    tag->addFrame(frame);
}

// Removes every frame of the identifier, then adds one holding the value when there is one.
void ReplaceTextFrame(TagLib::ID3v2::Tag *tag, const char *frameID, TagLib::String::Type encoding,
                      CFStringRef value) {
    tag->removeFrames(frameID);
    if (value) AddTextFrame(tag, frameID, encoding, TagLib::StringFromCFString(value));
}

void ReplaceNumberFrame(TagLib::ID3v2::Tag *tag, const char *frameID, CFNumberRef value) {
    tag->removeFrames(frameID);
    if (value) {
        CFRef<CFStringRef> text(CFStringCreateWithFormat(kCFAllocatorDefault, nullptr, CFSTR("%@"), value));
        AddTextFrame(tag, frameID, TagLib::String::Latin1, TagLib::StringFromCFString(text.get()));
    }
}

// "number/total", "number" or "/total".
void ReplaceNumberAndTotalFrame(TagLib::ID3v2::Tag *tag, const char *frameID, CFNumberRef number,
                                CFNumberRef total) {
    tag->removeFrames(frameID);

    CFRef<CFStringRef> text;
    if (number && total)
        text.reset(CFStringCreateWithFormat(kCFAllocatorDefault, nullptr, CFSTR("%@/%@"), number, total));
    else if (number)
        text.reset(CFStringCreateWithFormat(kCFAllocatorDefault, nullptr, CFSTR("%@"), number));
    else if (total)
        text.reset(CFStringCreateWithFormat(kCFAllocatorDefault, nullptr, CFSTR("/%@"), total));

    if (text) AddTextFrame(tag, frameID, TagLib::String::Latin1, TagLib::StringFromCFString(text.get()));
}

void WriteRating(TagLib::ID3v2::Tag *tag, CFNumberRef rating) {
    tag->removeFrames("POPM");
    if (nullptr == rating) return;

    // A popularimeter holds one byte: a rating that is not a whole number
    // from 0 to 255 cannot be stored.
    int value = 0;
    if (!CFNumberGetValue(rating, kCFNumberIntType, &value) || value < 0 || value > 255) return;

    auto frame = new TagLib::ID3v2::PopularimeterFrame();
    frame->setRating(value);
    tag->addFrame(frame);
}

void WriteReplayGain(const AudioMetadata &metadata, TagLib::ID3v2::Tag *tag) {
    CFNumberRef trackGain = metadata.GetReplayGainTrackGain();
    CFNumberRef trackPeak = metadata.GetReplayGainTrackPeak();
    CFNumberRef albumGain = metadata.GetReplayGainAlbumGain();
    CFNumberRef albumPeak = metadata.GetReplayGainAlbumPeak();

    struct ReplayGainField {
        const char *description;
        CFNumberRef value;
        CFStringRef format;
    };
    const ReplayGainField fields[] = {
        {"replaygain_track_gain", trackGain, CFSTR("%+2.2f dB")},
        {"replaygain_track_peak", trackPeak, CFSTR("%1.8f dB")},
        {"replaygain_album_gain", albumGain, CFSTR("%+2.2f dB")},
        {"replaygain_album_peak", albumPeak, CFSTR("%1.8f dB")},
    };

    // Only the first lower-case frame of each name is ours to replace; the
    // upper-case ones stay as found.
    TagLib::ID3v2::UserTextIdentificationFrame *existing[4];
    for (size_t i = 0; i < 4; ++i)
        existing[i] = TagLib::ID3v2::UserTextIdentificationFrame::find(tag, fields[i].description);
    for (auto frame : existing) {
        if (frame) tag->removeFrame(frame, true);
    }

    for (const ReplayGainField &field : fields) {
        if (nullptr == field.value) continue;
        CFRef<CFStringRef> text(
            CreateStringFromNumberWithFormat(field.value, kCFNumberDoubleType, field.format));
        auto frame = new TagLib::ID3v2::UserTextIdentificationFrame(TagLib::String::Latin1);
        frame->setDescription(field.description);
        frame->setText(TagLib::StringFromCFString(text.get()));
        tag->addFrame(frame);
    }

    tag->removeFrames("RVA2");
    const std::pair<const char *, CFNumberRef> gains[] = {{"track", trackGain}, {"album", albumGain}};
    for (const auto &[identification, gain] : gains) {
        if (nullptr == gain) continue;
        float adjustment = 0.0f;
        CFNumberGetValue(gain, kCFNumberFloatType, &adjustment);
        auto frame = new TagLib::ID3v2::RelativeVolumeFrame();
        frame->setIdentification(identification);
        frame->setVolumeAdjustment(adjustment, TagLib::ID3v2::RelativeVolumeFrame::MasterVolume);
        tag->addFrame(frame);
    }
}

void WritePictures(const AudioMetadata &metadata, TagLib::ID3v2::Tag *tag) {
    TagLib::ID3v2::FrameList pictureFrames = tag->frameList("APIC");
    for (TagLib::ID3v2::Frame *frame : pictureFrames)
        tag->removeFrame(frame, true);

    for (AttachedPicture *picture : metadata.GetAttachedPictures()) {
        CFDataRef data = picture->GetData();
        if (nullptr == data) continue;

        CFRef<CGImageSourceRef> imageSource(CGImageSourceCreateWithData(data, nullptr));
        if (!imageSource) continue;

        auto frame = new TagLib::ID3v2::AttachedPictureFrame();

        if (CFStringRef type = CGImageSourceGetType(imageSource.get())) {
            CFRef<CFStringRef> mimeType(UTTypeCopyPreferredTagWithClass(type, kUTTagClassMIMEType));
            if (mimeType) frame->setMimeType(TagLib::StringFromCFString(mimeType.get()));
        }

        frame->setPicture(TagLib::ByteVector(reinterpret_cast<const char *>(CFDataGetBytePtr(data)),
                                             static_cast<unsigned int>(CFDataGetLength(data))));

        // The frame holds one byte of type; numbers the format does not
        // define are written as "other".
        int pictureType = static_cast<int>(picture->GetType());
        if (pictureType < TagLib::ID3v2::AttachedPictureFrame::Other ||
            pictureType > TagLib::ID3v2::AttachedPictureFrame::PublisherLogo)
            pictureType = TagLib::ID3v2::AttachedPictureFrame::Other;
        frame->setType(static_cast<TagLib::ID3v2::AttachedPictureFrame::Type>(pictureType));

        if (CFStringRef description = picture->GetDescription())
            frame->setDescription(TagLib::StringFromCFString(description));

        tag->addFrame(frame);
    }
}

} // namespace

bool SetID3v2TagFromMetadata(const AudioMetadata &metadata, TagLib::ID3v2::Tag *tag, bool writePictures) {
    if (nullptr == tag) return false;

    // The generic setters below create their frames with this encoding.
    TagLib::ID3v2::FrameFactory::instance()->setDefaultTextEncoding(TagLib::String::UTF8);

    tag->setAlbum(TagLib::StringFromCFString(metadata.GetAlbumTitle()));
    tag->setArtist(TagLib::StringFromCFString(metadata.GetArtist()));
    ReplaceTextFrame(tag, "TCOM", TagLib::String::Latin1, metadata.GetComposer());
    tag->setGenre(TagLib::StringFromCFString(metadata.GetGenre()));

    // The year is the integer at the start of the "Date" text.
    unsigned int year = 0;
    if (CFStringRef date = metadata.GetYear()) {
        SInt32 value = CFStringGetIntValue(date);
        if (value > 0) year = static_cast<unsigned int>(value);
    }
    tag->setYear(year);

    ReplaceTextFrame(tag, "TDRL", TagLib::String::Latin1, metadata.GetReleaseDate());
    tag->setComment(TagLib::StringFromCFString(metadata.GetComment()));
    ReplaceTextFrame(tag, "TPE2", TagLib::String::Latin1, metadata.GetAlbumArtist());
    tag->setTitle(TagLib::StringFromCFString(metadata.GetTitle()));
    ReplaceNumberFrame(tag, "TBPM", metadata.GetBPM());
    WriteRating(tag, metadata.GetRating());
    ReplaceNumberAndTotalFrame(tag, "TRCK", metadata.GetTrackNumber(), metadata.GetTrackTotal());

    tag->removeFrames("TCMP");
    if (CFBooleanRef compilation = metadata.GetCompilation())
        AddTextFrame(tag, "TCMP", TagLib::String::Latin1, CFBooleanGetValue(compilation) ? "1" : "0");

    ReplaceNumberAndTotalFrame(tag, "TPOS", metadata.GetDiscNumber(), metadata.GetDiscTotal());

    tag->removeFrames("USLT");
    if (CFStringRef lyrics = metadata.GetLyrics()) {
        auto frame = new TagLib::ID3v2::UnsynchronizedLyricsFrame(TagLib::String::UTF16);
        frame->setText(TagLib::StringFromCFString(lyrics));
        tag->addFrame(frame);
    }

    ReplaceTextFrame(tag, "TSRC", TagLib::String::Latin1, metadata.GetISRC());
    ReplaceTextFrame(tag, "TSOT", TagLib::String::UTF8, metadata.GetTitleSortOrder());
    ReplaceTextFrame(tag, "TSOA", TagLib::String::UTF8, metadata.GetAlbumTitleSortOrder());
    ReplaceTextFrame(tag, "TSOP", TagLib::String::UTF8, metadata.GetArtistSortOrder());
    ReplaceTextFrame(tag, "TSO2", TagLib::String::UTF8, metadata.GetAlbumArtistSortOrder());
    ReplaceTextFrame(tag, "TSOC", TagLib::String::UTF8, metadata.GetComposerSortOrder());
    ReplaceTextFrame(tag, "TIT1", TagLib::String::UTF8, metadata.GetGrouping());
    ReplaceTextFrame(tag, "TDES", TagLib::String::UTF8, metadata.GetDescription());
    ReplaceTextFrame(tag, "WFED", TagLib::String::UTF8, metadata.GetPodcastURL());
    ReplaceTextFrame(tag, "TGID", TagLib::String::UTF8, metadata.GetPodcastIdentifier());
    ReplaceNumberFrame(tag, "PCST", metadata.GetIsPodcast());
    ReplaceNumberFrame(tag, "ITNU", metadata.GetIsiTunesU());

    WriteReplayGain(metadata, tag);

    if (!writePictures) return true;

    WritePictures(metadata, tag);
    return true;
}
