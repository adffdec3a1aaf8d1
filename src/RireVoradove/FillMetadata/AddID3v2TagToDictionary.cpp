/*
 * Reads an ID3v2 tag in steps that write to one dictionary, where a later step replaces what an
 * earlier one stored. The generic tag reader goes first, and its comment is undone when it came
 * from a technical frame. A shared table of frame kinds then drives the remaining keys, ReplayGain
 * comes from user text frames or, when they give no gain, from relative volume frames, and the
 * pictures come last. The steps find their frames by ID through one helper that answers null for a
 * missing or empty list, so they can take the front frame without a further check.
 */
#include "RireVoradove/FillMetadata/AddID3v2TagToDictionary.h"

#include <optional>

#include <taglib/attachedpictureframe.h>
#include <taglib/commentsframe.h>
#include <taglib/id3v2frame.h>
#include <taglib/id3v2tag.h>
#include <taglib/podcastframe.h>
#include <taglib/popularimeterframe.h>
#include <taglib/relativevolumeframe.h>
#include <taglib/textidentificationframe.h>
#include <taglib/uniquefileidentifierframe.h>
#include <taglib/unknownframe.h>

#include "RireVoradove/CoreMetadata/AttachedPicture.h"
#include "RireVoradove/CoreMetadata/AudioMetadata.h"
#include "RireVoradove/FillMetadata/AddTagToDictionary.h"
#include "RireVoradove/FillMetadata/CFDictionaryUtilities.h"
#include "RireVoradove/FillMetadata/ID3v2KeyFrames.h"
#include "RireVoradove/FillMetadata/TagLibStringUtilities.h"

namespace {

// Reference loudness that ReplayGain values in user text frames assume.
constexpr double kReplayGainReferenceLoudness = 89.0;

// The answer points into the tag's own frame map, so it holds only as long as the tag and its
// frames are left alone.
const TagLib::ID3v2::FrameList *FramesWithID(const TagLib::ID3v2::Tag *tag, const char *frameID) {
    const TagLib::ID3v2::FrameListMap &frames = tag->frameListMap();
    auto it = frames.find(frameID);
    if (it == frames.end() || it->second.isEmpty()) return nullptr;
    return &it->second;
}

// The text of a frame. TagLib reads PCST (as its podcast marker) and ITNU (as
// an unknown frame) into classes that have no text of their own, although
// they are written as text frames; their fields are read as a text frame's.
TagLib::String FrameText(const TagLib::ID3v2::Frame *frame) {
    TagLib::String text = frame->toString();
    if (!text.isEmpty() || !(dynamic_cast<const TagLib::ID3v2::PodcastFrame *>(frame) ||
                             dynamic_cast<const TagLib::ID3v2::UnknownFrame *>(frame)))
        return text;

    // These classes offer no text, so the frame is rendered back to bytes and its text field is
    // decoded by hand.
    TagLib::ByteVector rendered = frame->render();
    unsigned int fieldSize = frame->size();
    // A usable field has the encoding byte and at least one more. The upper bound keeps the
    // unsigned subtraction below from wrapping around.
    if (fieldSize < 2 || fieldSize > rendered.size()) return text;

    // Taking the tail avoids any need to know the header's length: 15 rendered bytes with a field
    // size of 5 start at 10.
    TagLib::ByteVector fields = rendered.mid(rendered.size() - fieldSize);
    auto encoding = static_cast<unsigned char>(fields[0]);
    TagLib::String::Type type;
    switch (encoding) {
    case 0:
        type = TagLib::String::Latin1;
        break;
    case 1:
        type = TagLib::String::UTF16;
        break;
    case 2:
        type = TagLib::String::UTF16BE;
        break;
    case 3:
        type = TagLib::String::UTF8;
        break;
    default:
        // An unknown encoding byte leaves the text empty, as toString gave it.
        return text;
    }

    // The text starts after the encoding byte. In the two-byte encodings the terminator is
    // searched for in steps of two, because a pair of zeros can straddle two characters: 01 00 00
    // 41 holds U+0100 and U+0041 and no terminator.
    TagLib::ByteVector data = fields.mid(1);
    // Drop the terminator and anything after it.
    int terminator = (type == TagLib::String::Latin1 || type == TagLib::String::UTF8)
                         ? data.find(TagLib::ByteVector(1, '\0'))
                         : data.find(TagLib::ByteVector(2, '\0'), 0, 2);
    if (terminator >= 0) data.resize(static_cast<unsigned int>(terminator));
    return TagLib::String(data, type);
}

void AddNumberAndTotal(CFMutableDictionaryRef dictionary, const TagLib::String &text, CFStringRef numberKey,
                       CFStringRef totalKey) {
    bool ok = false;
    int pos = text.find("/");
    // "02/03" stores 2 and 3. Each side is stored only when toInt accepts all of it, so "3/x"
    // stores the number 3 and leaves the total as it was.
    if (-1 != pos) {
        int number = text.substr(0, static_cast<unsigned int>(pos)).toInt(&ok);
        if (ok) AddIntToDictionary(dictionary, numberKey, number);

        int total = text.substr(static_cast<unsigned int>(pos) + 1).toInt(&ok);
        if (ok) AddIntToDictionary(dictionary, totalKey, total);
    } else if (!text.isEmpty()) {
        int number = text.toInt(&ok);
        if (ok) AddIntToDictionary(dictionary, numberKey, number);
    }
}

// The first user text frame with exactly this description, as
// UserTextIdentificationFrame::find answers it.
const TagLib::ID3v2::UserTextIdentificationFrame *FindUserText(const TagLib::ID3v2::Tag *tag,
                                                               const char *description) {
    const TagLib::ID3v2::FrameList *frames = FramesWithID(tag, "TXXX");
    if (nullptr == frames) return nullptr;
    TagLib::String wanted(description);
    for (const TagLib::ID3v2::Frame *frame : *frames) {
        auto userText = dynamic_cast<const TagLib::ID3v2::UserTextIdentificationFrame *>(frame);
        if (userText && userText->description() == wanted) return userText;
    }
    return nullptr;
}

// The number at the start of the frame's value (its last field).
double ReplayGainValue(const TagLib::ID3v2::UserTextIdentificationFrame *frame) {
    // For a user text frame the list starts with the description, and the values follow it.
    TagLib::StringList fields = frame->fieldList();
    if (fields.isEmpty()) return 0.0;
    CFRef<CFStringRef> text(
        CFStringCreateWithCString(kCFAllocatorDefault, fields.back().toCString(true), kCFStringEncodingUTF8));
    if (!text) return 0.0;
    // Reads up to the first character that is not part of the number, so "-7.89 dB" gives -7.89.
    return CFStringGetDoubleValue(text.get());
}

// Answers whether a track or album gain was stored.
bool AddReplayGainFromUserText(CFMutableDictionaryRef dictionary, const TagLib::ID3v2::Tag *tag) {
    struct ReplayGainField {
        const char *upperCase;
        const char *lowerCase;
        CFStringRef key;
        bool isGain;
    };
    const ReplayGainField fields[] = {
        {"REPLAYGAIN_TRACK_GAIN", "replaygain_track_gain", kReplayGainTrackGainKey, true},
        {"REPLAYGAIN_TRACK_PEAK", "replaygain_track_peak", kReplayGainTrackPeakKey, false},
        {"REPLAYGAIN_ALBUM_GAIN", "replaygain_album_gain", kReplayGainAlbumGainKey, true},
        {"REPLAYGAIN_ALBUM_PEAK", "replaygain_album_peak", kReplayGainAlbumPeakKey, false},
    };

    const TagLib::ID3v2::UserTextIdentificationFrame *found[4];
    for (size_t i = 0; i < 4; ++i)
        found[i] = FindUserText(tag, fields[i].upperCase);

    bool foundGain = false;
    for (size_t i = 0; i < 4; ++i) {
        const TagLib::ID3v2::UserTextIdentificationFrame *frame = found[i];
        // The comparison is exact, so only the all-upper-case and all-lower-case spellings are
        // found; when a tag has both, the upper-case frame wins.
        if (nullptr == frame) frame = FindUserText(tag, fields[i].lowerCase);
        if (nullptr == frame) continue;

        AddDoubleToDictionary(dictionary, fields[i].key, ReplayGainValue(frame));
        // Only a gain brings the reference loudness with it and counts as found. A tag with
        // nothing but peaks answers false, so its peaks are stored and the relative volume frames
        // are still asked for a gain.
        if (fields[i].isGain) {
            AddDoubleToDictionary(dictionary, kReplayGainReferenceLoudnessKey, kReplayGainReferenceLoudness);
            foundGain = true;
        }
    }
    return foundGain;
}

// The adjustment of the master volume channel of an RVA2 frame, else of the
// channel of the lowest type; none when the frame lists no channel. Read from
// the frame's bytes (as TagLib renders them, one entry per channel type in
// ascending order): a type byte of 16 or more is no value of TagLib's
// channel enumeration and must not be loaded as one.
std::optional<float> ChosenChannelAdjustment(const TagLib::ID3v2::RelativeVolumeFrame &frame) {
    const TagLib::ByteVector data = frame.render();
    unsigned pos = 10; // TagLib renders every frame with a ten-byte header
    while (pos < data.size() && data[pos] != '\0')
        ++pos;
    // If the identification has no terminating zero, this puts the position past the end and the
    // loop below does not run.
    ++pos; // the identification's terminating zero
    std::optional<float> chosen;
    // An entry has four fixed bytes, namely the type, two for the adjustment and the number of
    // peak bits, followed by the peak itself. A tail shorter than four bytes is ignored.
    while (pos + 4 <= data.size()) {
        const auto type = static_cast<unsigned char>(data[pos]);
        // The adjustment is a signed big-endian 16-bit number in steps of 1/512 dB: FE 00 is -512,
        // which gives -1.0.
        const float adjustment = float(data.toShort(pos + 1, true)) / 512.0f;
        // The first entry is kept as a fallback and only the master volume replaces it: with types
        // 0 and 1 the second wins, with types 2 and 3 the first stays.
        if (!chosen || type == 1) chosen = adjustment; // 1: master volume
        if (type == 1) break;
        const unsigned bits = static_cast<unsigned char>(data[pos + 3]);
        // The peak's bits are rounded up to whole bytes: 9 bits take (9 + 7) / 8 = 2 bytes, so the
        // next entry is 6 bytes further on.
        pos += 4 + (bits + 7) / 8;
    }
    return chosen;
}

void AddReplayGainFromRelativeVolume(CFMutableDictionaryRef dictionary, const TagLib::ID3v2::Tag *tag) {
    const TagLib::ID3v2::FrameList *frames = FramesWithID(tag, "RVA2");
    if (nullptr == frames) return;

    for (const TagLib::ID3v2::Frame *frame : *frames) {
        auto relativeVolume = dynamic_cast<const TagLib::ID3v2::RelativeVolumeFrame *>(frame);
        if (nullptr == relativeVolume) continue;

        // A frame that lists no channel carries no adjustment.
        const std::optional<float> adjustmentOrNone = ChosenChannelAdjustment(*relativeVolume);
        if (!adjustmentOrNone) continue;
        const float adjustment = *adjustmentOrNone;
        // A zero adjustment is treated as none, so it does not replace a gain that an earlier
        // frame has stored.
        if (0.0f == adjustment) continue;

        // Only the exact identification "track" means the track gain; any other, an empty one
        // included, goes to the album gain. With several frames of one sort the last non-zero one
        // stays.
        if (relativeVolume->identification() == "track")
            AddFloatToDictionary(dictionary, kReplayGainTrackGainKey, adjustment);
        else
            AddFloatToDictionary(dictionary, kReplayGainAlbumGainKey, adjustment);
    }
}

void AddPictures(std::vector<AttachedPicture *> &attachedPictures, const TagLib::ID3v2::Tag *tag) {
    const TagLib::ID3v2::FrameList *frames = FramesWithID(tag, "APIC");
    if (nullptr == frames) return;

    for (const TagLib::ID3v2::Frame *frame : *frames) {
        auto pictureFrame = dynamic_cast<const TagLib::ID3v2::AttachedPictureFrame *>(frame);
        if (nullptr == pictureFrame) continue;

        TagLib::ByteVector bytes = pictureFrame->picture();
        // CFDataCreate copies the bytes, so the picture does not depend on the frame's buffer.
        CFRef<CFDataRef> data(
            CFDataCreate(kCFAllocatorDefault, reinterpret_cast<const UInt8 *>(bytes.data()), bytes.size()));

        CFRef<CFStringRef> description;
        TagLib::String text = pictureFrame->description();
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
        // Tells a missing description from an empty one: a null text leaves the description null,
        // while an empty text becomes an empty string.
        bool descriptionIsNull = text.isNull();
#pragma GCC diagnostic pop
        if (!descriptionIsNull)
            description.reset(
                CFStringCreateWithCString(kCFAllocatorDefault, text.toCString(true), kCFStringEncodingUTF8));

        // The type's number is carried over unchanged, so both enumerations have to use the same
        // numbers.
        auto type = static_cast<AttachedPicture::Type>(static_cast<int>(pictureFrame->type()));
        attachedPictures.push_back(new AttachedPicture(data.get(), type, description.get()));
    }
}

// The keys of the frames the generic tag reader does not take, and the track
// and disc numbers and totals again (the generic reader drops the totals).
void AddKeyFrames(CFMutableDictionaryRef dictionary, const TagLib::ID3v2::Tag *tag) {
    using vm::id3::FrameKind;
    // Looks at the first frame with the ID only. When there is none it answers false and leaves
    // text as it was, so the text may be used only after a true answer.
    auto firstText = [tag](const char *frameID, TagLib::String &text) {
        const TagLib::ID3v2::FrameList *frames = FramesWithID(tag, frameID);
        if (nullptr == frames) return false;
        text = FrameText(frames->front());
        return true;
    };

    // Each flag is set at the first row of its kind, whether or not a frame was found, so further
    // rows of that kind do not parse the number and total again.
    bool trackDone = false, discDone = false;
    TagLib::String text;
    for (const vm::id3::KeyFrame &entry : vm::id3::KeyFrames()) {
        switch (entry.kind) {
        case FrameKind::CoreText:
        case FrameKind::Date:
        case FrameKind::Comment:
        case FrameKind::ReplayGain: // read with the RVA2 fallback below
            // Nothing is stored for these kinds, so whatever earlier steps put under their keys
            // stays.
            break;
        case FrameKind::Text:
        case FrameKind::Lyrics:
            if (firstText(entry.frameID, text)) TagLib::AddStringToCFDictionary(dictionary, entry.key, text);
            break;
        case FrameKind::Number:
            if (firstText(entry.frameID, text)) {
                bool ok = false;
                int value = text.toInt(&ok);
                // toInt accepts the text only as a whole: "128" is stored, while "128 bpm" leaves
                // the key untouched.
                if (ok) AddIntToDictionary(dictionary, entry.key, value);
            }
            break;
        case FrameKind::Marker:
            if (firstText(entry.frameID, text)) {
                bool ok = false;
                int value = text.toInt(&ok);
                // Unlike a number, a marker is stored whenever its frame exists: "1" gives 1, and
                // "0", a negative number or an empty text gives 0.
                AddIntToDictionary(dictionary, entry.key, value > 0 ? 1 : 0);
            }
            break;
        case FrameKind::Flag:
            // A TCMP frame marks a compilation, unless its text is the
            // number 0, which is how a cleared flag is written.
            if (firstText(entry.frameID, text)) {
                bool ok = false;
                int value = text.toInt(&ok);
                CFDictionarySetValue(dictionary, entry.key,
                                     (ok && 0 == value) ? kCFBooleanFalse : kCFBooleanTrue);
            }
            break;
        case FrameKind::Track:
            if (!trackDone && firstText(entry.frameID, text))
                AddNumberAndTotal(dictionary, text, kMetadataTrackNumberKey, kMetadataTrackTotalKey);
            trackDone = true;
            break;
        case FrameKind::Disc:
            if (!discDone && firstText(entry.frameID, text))
                AddNumberAndTotal(dictionary, text, kMetadataDiscNumberKey, kMetadataDiscTotalKey);
            discDone = true;
            break;
        case FrameKind::Rating:
            if (const TagLib::ID3v2::FrameList *frames = FramesWithID(tag, entry.frameID)) {
                // The cast is checked because TagLib may have read the frame into another class.
                // Only the first frame counts, and its rating is passed on without scaling.
                if (auto popularimeter =
                        dynamic_cast<const TagLib::ID3v2::PopularimeterFrame *>(frames->front()))
                    AddIntToDictionary(dictionary, entry.key, popularimeter->rating());
            }
            break;
        case FrameKind::UserText:
            // For this kind the row's frameID holds the description to look for among the TXXX
            // frames, not a frame ID.
            if (const auto *userText = FindUserText(tag, entry.frameID)) {
                const TagLib::StringList fields = userText->fieldList();
                // The first field is the description, so a value exists only from two fields on;
                // of several values the last is taken.
                if (fields.size() > 1) TagLib::AddStringToCFDictionary(dictionary, entry.key, fields.back());
            }
            break;
        case FrameKind::RecordingID:
            if (const TagLib::ID3v2::FrameList *frames = FramesWithID(tag, entry.frameID)) {
                for (const TagLib::ID3v2::Frame *frame : *frames) {
                    auto identifier = dynamic_cast<const TagLib::ID3v2::UniqueFileIdentifierFrame *>(frame);
                    // A tag can hold identifiers of several owners, so the frames are searched for
                    // the matching one and the first hit ends the search. The identifier is raw
                    // bytes, decoded here as UTF-8.
                    if (identifier && identifier->owner() == vm::id3::kMusicBrainzOwner) {
                        TagLib::AddStringToCFDictionary(
                            dictionary, entry.key,
                            TagLib::String(identifier->identifier(), TagLib::String::UTF8));
                        break;
                    }
                }
            }
            break;
        }
    }
}

} // namespace

// Tells whether the generic reader's comment would come from a technical frame. A comment frame
// without a description is the one that reader prefers, so finding one anywhere answers false.
// Otherwise the first frame decides: "iTunNORM" before "note" gives true, "note" before "iTunNORM"
// gives false.
bool IsTechnicalComment(const TagLib::ID3v2::Tag *tag) {
    const TagLib::ID3v2::FrameList *frames = FramesWithID(tag, "COMM");
    if (nullptr == frames) return false;
    for (const TagLib::ID3v2::Frame *frame : *frames) {
        auto comment = dynamic_cast<const TagLib::ID3v2::CommentsFrame *>(frame);
        if (comment && comment->description().isEmpty()) return false;
    }
    auto first = dynamic_cast<const TagLib::ID3v2::CommentsFrame *>(frames->front());
    return first && first->description().startsWith("iTun");
}

bool AddID3v2TagToDictionary(CFMutableDictionaryRef dictionary,
                             std::vector<AttachedPicture *> &attachedPictures,
                             const TagLib::ID3v2::Tag *tag) {
    if (nullptr == dictionary || nullptr == tag) return false;

    // Emptied only after the null checks, so a refused call leaves the list as it was. Clearing
    // drops the pointers without deleting the pictures.
    attachedPictures.clear();

    // TagLib's generic comment falls back to the first described comment
    // frame; iTunes' technical frames ("iTunNORM", "iTunSMPB", ...) are no
    // comment of the user's.
    CFRef<CFTypeRef> earlierComment =
        CFRef<CFTypeRef>::retain(CFDictionaryGetValue(dictionary, kMetadataCommentKey));
    // The earlier comment has to be saved before this call, which may replace it.
    AddTagToDictionary(dictionary, tag);
    // Puts back the comment that was in the dictionary before this tag was read, or removes the
    // key when there was none.
    if (IsTechnicalComment(tag)) {
        if (earlierComment)
            CFDictionarySetValue(dictionary, kMetadataCommentKey, earlierComment.get());
        else
            CFDictionaryRemoveValue(dictionary, kMetadataCommentKey);
    }

    // Runs after the generic reader so that the track number parsed together with its total is the
    // one that stays.
    AddKeyFrames(dictionary, tag);

    // The relative volume frames are read only when the user text gave neither a track nor an
    // album gain, so the two sources are never mixed for gains.
    if (!AddReplayGainFromUserText(dictionary, tag)) AddReplayGainFromRelativeVolume(dictionary, tag);

    AddPictures(attachedPictures, tag);

    return true;
}
