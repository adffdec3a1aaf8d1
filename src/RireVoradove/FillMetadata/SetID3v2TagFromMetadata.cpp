/*
 * Turns an object's changed keys and pictures into ID3v2 frames on a TagLib tag in memory. A key
 * table drives the run: a changed key is checked against the tag version and the type its frame
 * takes, then goes to the writer for its kind of frame, where a null value means removal. Writers
 * edit an existing frame where they can, so that its other settings survive. A refused value is
 * reported through the caller's options, and a flag shared by the writers records whether frames
 * were touched. Pictures come last and are matched by content with the frames already there.
 */
#include "RireVoradove/FillMetadata/SetID3v2TagFromMetadata.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>
#include <string>

#include <taglib/attachedpictureframe.h>
#include <taglib/commentsframe.h>
#include <taglib/id3v2framefactory.h>
#include <taglib/id3v2tag.h>
#include <taglib/popularimeterframe.h>
#include <taglib/relativevolumeframe.h>
#include <taglib/textidentificationframe.h>
#include <taglib/uniquefileidentifierframe.h>
#include <taglib/unsynchronizedlyricsframe.h>

#include "Platform/Media/ImageIO.h"
#include "RireVoradove/CoreMetadata/AttachedPicture.h"
#include "RireVoradove/CoreMetadata/AudioMetadata.h"
#include "RireVoradove/FillMetadata/ID3v2KeyFrames.h"
#include "RireVoradove/FillMetadata/TagLibStringUtilities.h"

namespace {

using TagLib::ID3v2::Frame;
using TagLib::ID3v2::FrameList;
using TagLib::ID3v2::Tag;

using vm::id3::FindKeyFrame;
using vm::id3::KeyFrame;
using vm::id3::KeyFrames;
using vm::id3::kMusicBrainzOwner;
using Kind = vm::id3::FrameKind;

// An ID3v2.4 timestamp: yyyy, then optionally -MM, -dd, THH, :mm, :ss.
bool IsTimestamp(const TagLib::String &text) {
    // As UTF-8, a character outside ASCII becomes bytes that fail both the digit and the separator
    // test.
    const std::string s = text.to8Bit(true);
    static const char *const kShape = "dddd-dd-ddTdd:dd:dd";
    // The lengths at which a whole part ends: "2004-05" has 7 characters and passes, "2004-5" has
    // 6 and fails.
    static const size_t kEnds[] = {4, 7, 10, 13, 16, 19};
    if (std::find(std::begin(kEnds), std::end(kEnds), s.size()) == std::end(kEnds)) return false;
    for (size_t i = 0; i < s.size(); ++i) {
        const bool digit = s[i] >= '0' && s[i] <= '9';
        // Only the shape is compared; the digits are not checked against month or hour ranges.
        if (kShape[i] == 'd' ? !digit : s[i] != kShape[i]) return false;
    }
    return true;
}

// True for one or more ASCII digits: "17" passes, "80s" and an empty text do not. WriteKey uses it
// to refuse genres.
bool IsNumberText(const TagLib::String &text) {
    const std::string s = text.to8Bit(true);
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The state of one run over one tag. It keeps references to the metadata and the options, so both
// must outlive it, and it is filled by position: metadata, tag, options.
struct Writer {
    const AudioMetadata &metadata;
    Tag *tag;
    const ID3v2WriteOptions &options;
    // Goes from false to true and is never cleared, so one touched frame marks the whole run.
    bool changed = false;

    void Unstored(CFStringRef key) const {
        if (options.unstored) options.unstored->push_back(key);
    }

    // A text a new frame can hold in Latin-1, else in the version's Unicode
    // encoding.
    TagLib::String::Type EncodingFor(const TagLib::String &text) const {
        if (text.isLatin1()) return TagLib::String::Latin1;
        // UTF-8 became a frame encoding with ID3v2.4; an older version gets UTF-16.
        return options.version >= 4 ? TagLib::String::UTF8 : TagLib::String::UTF16;
    }
    // A Unicode frame keeps its encoding even for plain text. A Latin-1 frame is widened only for
    // text it cannot hold, whose characters would otherwise be lost.
    TagLib::String::Type KeepOrWiden(TagLib::String::Type current, const TagLib::String &text) const {
        if (current == TagLib::String::Latin1 && !text.isLatin1()) return EncodingFor(text);
        return current;
    }

    void RemoveFrames(const char *frameID) {
        // Without this test, removing a key the tag never had would count as a change.
        if (!tag->frameList(frameID).isEmpty()) {
            tag->removeFrames(frameID);
            changed = true;
        }
    }

    // Sets the first frame of the identifier to the text, or adds a frame.
    // The other frames of the identifier stay.
    void SetText(const char *frameID, const TagLib::String &text) {
        const FrameList frames = tag->frameList(frameID);
        auto *first = frames.isEmpty()
                          ? nullptr
                          : dynamic_cast<TagLib::ID3v2::TextIdentificationFrame *>(frames.front());
        // The user text class derives from the plain one and so passes the cast above. Its fields
        // start with a description, so it is not edited as plain text but replaced below.
        if (first && dynamic_cast<TagLib::ID3v2::UserTextIdentificationFrame *>(first)) first = nullptr;
        if (first) {
            first->setTextEncoding(KeepOrWiden(first->textEncoding(), text));
            first->setText(text);
        } else {
            // A frame TagLib reads as another class (PCST, ITNU, WFED) is
            // replaced by a text frame.
            if (!frames.isEmpty()) tag->removeFrame(frames.front(), true);
            // A podcast feed link keeps the UTF-8 marker of the text frame
            // iTunes writes.
            const TagLib::String::Type encoding =
                strcmp(frameID, "WFED") == 0 ? TagLib::String::UTF8 : EncodingFor(text);
            // From addFrame on the tag owns the frame and deletes it. The same holds for the other
            // frames added by these writers.
            auto *frame = new TagLib::ID3v2::TextIdentificationFrame(frameID, encoding);
            frame->setText(text);
            tag->addFrame(frame);
        }
        // Counts as a change even when the new text equals the old one.
        changed = true;
    }

    // The two cases reach differently far: a null value removes all frames of the identifier, a
    // text touches only the first.
    void WriteText(const char *frameID, CFStringRef value) {
        if (!value) return RemoveFrames(frameID);
        SetText(frameID, TagLib::StringFromCFString(value));
    }

    void WriteNumber(const KeyFrame &entry, CFNumberRef value) {
        if (!value) return RemoveFrames(entry.frameID);
        // The number prints as it stands, so an integer 120 gives "120" without decimals.
        CFRef<CFStringRef> text(CFStringCreateWithFormat(kCFAllocatorDefault, nullptr, CFSTR("%@"), value));
        SetText(entry.frameID, TagLib::StringFromCFString(text.get()));
    }

    // "number/total": the part whose key did not change keeps its text as
    // the file has it ("02/10" with a new number 3 gives "3/10").
    void WriteNumberAndTotal(const char *frameID, CFStringRef numberKey, CFStringRef totalKey) {
        const bool numberChanged = metadata.IsValueChanged(numberKey);
        const bool totalChanged = metadata.IsValueChanged(totalKey);
        if (!numberChanged && !totalChanged) return;

        TagLib::String numberText, totalText;
        const FrameList frames = tag->frameList(frameID);
        if (!frames.isEmpty()) {
            const TagLib::String current = frames.front()->toString();
            // For "02/10" the slash is at 2: the number text is "02" and the total text "10".
            // Without a slash the whole text is the number.
            const int slash = current.find("/");
            if (slash < 0) {
                numberText = current;
            } else {
                numberText = current.substr(0, static_cast<unsigned int>(slash));
                totalText = current.substr(static_cast<unsigned int>(slash) + 1);
            }
        }
        // A null number gives an empty text, which drops that part of the frame.
        auto numberTextOf = [](CFNumberRef number) {
            int value = 0;
            if (!number || !CFNumberGetValue(number, kCFNumberIntType, &value)) return TagLib::String();
            return TagLib::String::number(value);
        };
        // Only changed parts are replaced, so the other one keeps its leading zeros.
        if (numberChanged) numberText = numberTextOf(static_cast<CFNumberRef>(Current(numberKey)));
        if (totalChanged) totalText = numberTextOf(static_cast<CFNumberRef>(Current(totalKey)));

        if (numberText.isEmpty() && totalText.isEmpty()) return RemoveFrames(frameID);
        // Removing the number from "2/10" leaves "/10". Split again, that gives an empty number
        // and the total "10", so the total survives.
        SetText(frameID, totalText.isEmpty() ? numberText : numberText + "/" + totalText);
    }

    CFTypeRef Current(CFStringRef key) const { return metadata.GetValue(key); }

    void WriteDate(CFStringRef value) {
        // TagLib renders TDRC as TYER and TDAT for ID3v2.3; date frames kept
        // from such a tag would repeat the old date.
        for (const char *old : {"TYER", "TDAT", "TIME"})
            RemoveFrames(old);
        // On removal the older frames have gone as well; otherwise they would still carry the
        // date.
        WriteText("TDRC", value);
    }

    void WriteRating(CFNumberRef rating) {
        // The generic read takes the first POPM: removing the rating removes
        // them all.
        if (!rating) return RemoveFrames("POPM");
        double number = 0;
        CFNumberGetValue(rating, kCFNumberDoubleType, &number);
        // POPM stores the rating in one byte: 196 is written, while 300 or 3.5 is reported as
        // unstored and the old frame stays.
        if (number < 0 || number > 255 || number != std::floor(number)) return Unstored(kMetadataRatingKey);

        const FrameList frames = tag->frameList("POPM");
        auto *first =
            frames.isEmpty() ? nullptr : dynamic_cast<TagLib::ID3v2::PopularimeterFrame *>(frames.front());
        if (!first) {
            first = new TagLib::ID3v2::PopularimeterFrame();
            tag->addFrame(first);
        }
        // Only the rating is set, so an existing frame keeps its email and play counter.
        first->setRating(static_cast<int>(number));
        changed = true;
    }

    // A text goes into the first USLT frame, which keeps its language and description, and further
    // USLT frames stay. A null value removes them all.
    void WriteLyrics(CFStringRef lyrics) {
        if (!lyrics) return RemoveFrames("USLT");
        const TagLib::String text = TagLib::StringFromCFString(lyrics);
        const FrameList frames = tag->frameList("USLT");
        auto *first = frames.isEmpty()
                          ? nullptr
                          : dynamic_cast<TagLib::ID3v2::UnsynchronizedLyricsFrame *>(frames.front());
        if (first) {
            first->setTextEncoding(KeepOrWiden(first->textEncoding(), text));
        } else {
            first = new TagLib::ID3v2::UnsynchronizedLyricsFrame(EncodingFor(text));
            tag->addFrame(first);
        }
        first->setText(text);
        changed = true;
    }

    // The frame TagLib's generic comment is: the first without description,
    // else the first.
    TagLib::ID3v2::CommentsFrame *GenericComment() const {
        const FrameList frames = tag->frameList("COMM");
        for (Frame *frame : frames) {
            auto *comment = dynamic_cast<TagLib::ID3v2::CommentsFrame *>(frame);
            if (comment && comment->description().isEmpty()) return comment;
        }
        // Reached when every comment has a description, or there is none at all; the result is
        // null without COMM frames.
        return frames.isEmpty() ? nullptr : dynamic_cast<TagLib::ID3v2::CommentsFrame *>(frames.front());
    }

    void WriteComment(CFStringRef value) {
        if (!value) {
            // Every comment without description goes; described ones (an
            // encoder's notes) stay unless one of them was the comment read.
            bool removed = false;
            // A copy of the list, because removeFrame alters the tag's own list during the loop.
            const FrameList frames = tag->frameList("COMM");
            for (Frame *frame : frames) {
                auto *comment = dynamic_cast<TagLib::ID3v2::CommentsFrame *>(frame);
                if (comment && comment->description().isEmpty()) {
                    tag->removeFrame(frame, true);
                    removed = true;
                }
            }
            // No comment lacked a description, so the one read was the first described frame, and
            // that one goes. Without it the old comment would still be read after the removal.
            // With no comment at all the tag counts as unchanged.
            if (!removed) {
                if (TagLib::ID3v2::CommentsFrame *comment = GenericComment())
                    tag->removeFrame(comment, true);
                else
                    return;
            }
            changed = true;
            return;
        }
        const TagLib::String text = TagLib::StringFromCFString(value);
        TagLib::ID3v2::CommentsFrame *comment = GenericComment();
        // A described comment is never overwritten. The new text gets a frame of its own without
        // description, which GenericComment then prefers.
        if (comment && comment->description().isEmpty()) {
            comment->setTextEncoding(KeepOrWiden(comment->textEncoding(), text));
        } else {
            comment = new TagLib::ID3v2::CommentsFrame(EncodingFor(text));
            tag->addFrame(comment);
        }
        comment->setText(text);
        changed = true;
    }

    // The pointers are still owned by the tag, but the vector is separate, so callers can remove
    // the frames while walking it.
    std::vector<TagLib::ID3v2::UserTextIdentificationFrame *> UserTexts(const TagLib::String &description,
                                                                        bool ignoreCase) const {
        std::vector<TagLib::ID3v2::UserTextIdentificationFrame *> found;
        const TagLib::String wanted = ignoreCase ? description.upper() : description;
        for (Frame *frame : tag->frameList("TXXX")) {
            auto *userText = dynamic_cast<TagLib::ID3v2::UserTextIdentificationFrame *>(frame);
            if (!userText) continue;
            const TagLib::String have =
                ignoreCase ? userText->description().upper() : userText->description();
            if (have == wanted) found.push_back(userText);
        }
        return found;
    }

    // Sets every TXXX frame of the description (upper- or lower-case for
    // ReplayGain, as the file has them); adds one, with newDescription, when
    // there is none.
    void WriteUserText(const std::vector<TagLib::ID3v2::UserTextIdentificationFrame *> &frames,
                       const TagLib::String &newDescription, const TagLib::String *text) {
        // A null text means removal; an empty string is written as a text.
        if (!text) {
            for (auto *frame : frames)
                tag->removeFrame(frame, true);
            if (!frames.empty()) changed = true;
            return;
        }
        if (frames.empty()) {
            auto *frame = new TagLib::ID3v2::UserTextIdentificationFrame(EncodingFor(*text));
            frame->setDescription(newDescription);
            frame->setText(*text);
            tag->addFrame(frame);
        }
        // After an addition the vector is still empty, so this loop only runs for frames that were
        // there before.
        for (auto *frame : frames) {
            frame->setTextEncoding(KeepOrWiden(frame->textEncoding(), *text));
            frame->setText(*text);
        }
        changed = true;
    }

    // Only the spellings the reader takes: upper and lower case.
    std::vector<TagLib::ID3v2::UserTextIdentificationFrame *> ReplayGainFrames(const char *upper) const {
        std::vector<TagLib::ID3v2::UserTextIdentificationFrame *> frames;
        const TagLib::String upperCase(upper);
        const TagLib::String lowerCase = LowerCase(upper);
        // The search ignores case and the test below narrows it: "Replaygain_Track_Gain" is found
        // but dropped, so a mixed-case frame is neither changed nor removed.
        for (auto *frame : UserTexts(upperCase, true)) {
            const TagLib::String description = frame->description();
            if (description == upperCase || description == lowerCase) frames.push_back(frame);
        }
        return frames;
    }

    static TagLib::String LowerCase(const char *text) {
        std::string lower(text);
        // Changes ASCII letters only, whatever the locale; underscores pass through.
        for (char &c : lower)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        return TagLib::String(lower);
    }

    // The relative volume frames the reader takes for a gain: "track" for
    // the track gain, any other identification for the album gain.
    std::vector<TagLib::ID3v2::RelativeVolumeFrame *> RelativeVolumes(bool track) const {
        std::vector<TagLib::ID3v2::RelativeVolumeFrame *> found;
        for (Frame *frame : tag->frameList("RVA2")) {
            auto *volume = dynamic_cast<TagLib::ID3v2::RelativeVolumeFrame *>(frame);
            // Comparing the two truth values serves both cases: with track false, "album" matches,
            // and so does every other identification that is not "track".
            if (volume && (volume->identification() == "track") == track) found.push_back(volume);
        }
        return found;
    }

    void WriteReplayGain(const KeyFrame &entry, CFNumberRef value) {
        // A gain can live in a TXXX frame and in RVA2 frames, a peak is written to TXXX only. The
        // two flags pick the RVA2 frames that must follow.
        const bool isGain =
            CFEqual(entry.key, kReplayGainTrackGainKey) || CFEqual(entry.key, kReplayGainAlbumGainKey);
        const bool isTrack =
            CFEqual(entry.key, kReplayGainTrackGainKey) || CFEqual(entry.key, kReplayGainTrackPeakKey);
        const auto frames = ReplayGainFrames(entry.frameID);

        if (!value) {
            WriteUserText(frames, TagLib::String(), nullptr);
            if (isGain) {
                // Left in place, these frames would still give the reader a gain after the text
                // frames are gone. The whole frame goes, its peak included.
                for (auto *volume : RelativeVolumes(isTrack)) {
                    tag->removeFrame(volume, true);
                    changed = true;
                }
            }
            return;
        }

        double number = 0;
        CFNumberGetValue(value, kCFNumberDoubleType, &number);
        // The gain carries its sign and two decimals: 3 gives "+3.00 dB" and -6.5 gives "-6.50
        // dB".
        CFRef<CFStringRef> text(CFStringCreateWithFormat(
            kCFAllocatorDefault, nullptr, isGain ? CFSTR("%+2.2f dB") : CFSTR("%1.8f dB"), number));
        const TagLib::String frameText = TagLib::StringFromCFString(text.get());
        // The lower-case name is used for a new frame only; existing frames keep their spelling,
        // and the reader takes both.
        WriteUserText(frames, LowerCase(entry.frameID), &frameText);

        if (isGain) {
            // The gain of an existing relative volume frame follows; its
            // peak stays.
            for (auto *volume : RelativeVolumes(isTrack)) {
                auto channels = volume->channels();
                // A frame without channels has no adjustment to set, and front() below needs a
                // non-empty list.
                if (channels.isEmpty()) continue;
                // The master volume is preferred; a frame without it has its first listed channel
                // changed, and the other channels stay.
                auto channel = channels.contains(TagLib::ID3v2::RelativeVolumeFrame::MasterVolume)
                                   ? TagLib::ID3v2::RelativeVolumeFrame::MasterVolume
                                   : channels.front();
                volume->setVolumeAdjustment(static_cast<float>(number), channel);
                changed = true;
            }
        }
    }

    // Only the frame of the MusicBrainz owner is touched. RemoveFrames would also take the
    // identifiers that other owners keep under the same frame name.
    void WriteRecordingID(CFStringRef value) {
        TagLib::ID3v2::UniqueFileIdentifierFrame *frame =
            TagLib::ID3v2::UniqueFileIdentifierFrame::findByOwner(tag, kMusicBrainzOwner);
        if (!value) {
            if (frame) {
                tag->removeFrame(frame, true);
                changed = true;
            }
            return;
        }
        // An identifier frame holds raw bytes with no encoding marker, so the text is stored as
        // UTF-8 directly.
        const TagLib::ByteVector identifier = TagLib::StringFromCFString(value).data(TagLib::String::UTF8);
        if (frame)
            frame->setIdentifier(identifier);
        else
            tag->addFrame(new TagLib::ID3v2::UniqueFileIdentifierFrame(kMusicBrainzOwner, identifier));
        changed = true;
    }

    // The checks here run before a writer is called, so a key refused by them leaves its frames as
    // they were. A null value passes the type checks and reaches the writer as a removal.
    void WriteKey(const KeyFrame &entry) {
        // Applies to removals too: an entry that needs version 4 is reported as unstored when the
        // options ask for version 3.
        if (entry.minVersion > options.version) return Unstored(entry.key);

        CFTypeRef value = Current(entry.key);
        // Null stands both for a missing value and for one of another type, so the switch below
        // tests the value itself to tell them apart.
        auto stringValue = [&]() -> CFStringRef {
            return value && CFGetTypeID(value) == CFStringGetTypeID() ? static_cast<CFStringRef>(value)
                                                                      : nullptr;
        };
        auto numberValue = [&]() -> CFNumberRef {
            return value && CFGetTypeID(value) == CFNumberGetTypeID() ? static_cast<CFNumberRef>(value)
                                                                      : nullptr;
        };

        // A value the frame cannot take is not taken for a removal.
        switch (entry.kind) {
        case Kind::CoreText:
        case Kind::Text:
        case Kind::Date:
        case Kind::Lyrics:
        case Kind::Comment:
        case Kind::UserText:
        case Kind::RecordingID:
            if (value && !stringValue()) return Unstored(entry.key);
            break;
        case Kind::Number:
        case Kind::Marker:
        case Kind::Track:
        case Kind::Disc:
        case Kind::Rating:
        case Kind::ReplayGain:
            if (value && !numberValue()) return Unstored(entry.key);
            break;
        case Kind::Flag:
            if (value && CFGetTypeID(value) != CFBooleanGetTypeID()) return Unstored(entry.key);
            break;
        }

        // A date frame holds a timestamp ("2004", "2004-05-01", ...), and a
        // genre of digits would be read back as the ID3v1 genre of that
        // number.
        if (stringValue() && (entry.kind == Kind::Date || std::strcmp(entry.frameID, "TDRL") == 0) &&
            !IsTimestamp(TagLib::StringFromCFString(stringValue())))
            return Unstored(entry.key);
        // A genre "17" is refused and the old frame stays; "Rock" and "80s" pass.
        if (stringValue() && std::strcmp(entry.frameID, "TCON") == 0 &&
            IsNumberText(TagLib::StringFromCFString(stringValue())))
            return Unstored(entry.key);

        switch (entry.kind) {
        case Kind::CoreText:
        case Kind::Text:
            return WriteText(entry.frameID, stringValue());
        case Kind::Date:
            return WriteDate(stringValue());
        case Kind::Number:
        case Kind::Marker:
            return WriteNumber(entry, numberValue());
        case Kind::Flag:
            if (!value) return RemoveFrames(entry.frameID);
            return SetText(entry.frameID, CFBooleanGetValue(static_cast<CFBooleanRef>(value)) ? "1" : "0");
        case Kind::Track:
            return WriteNumberAndTotal("TRCK", kMetadataTrackNumberKey, kMetadataTrackTotalKey);
        case Kind::Disc:
            return WriteNumberAndTotal("TPOS", kMetadataDiscNumberKey, kMetadataDiscTotalKey);
        case Kind::Rating:
            return WriteRating(numberValue());
        case Kind::Lyrics:
            return WriteLyrics(stringValue());
        case Kind::Comment:
            return WriteComment(stringValue());
        // For this kind the table's frameID is the TXXX description itself, matched with its exact
        // case and also given to a new frame.
        case Kind::UserText: {
            const TagLib::String text = TagLib::StringFromCFString(stringValue());
            return WriteUserText(UserTexts(entry.frameID, false), entry.frameID,
                                 stringValue() ? &text : nullptr);
        }
        case Kind::RecordingID:
            return WriteRecordingID(stringValue());
        case Kind::ReplayGain:
            return WriteReplayGain(entry, numberValue());
        }
    }

    void WriteKeys() {
        bool trackDone = false, discDone = false;
        for (const KeyFrame &entry : KeyFrames()) {
            if (!metadata.IsValueChanged(entry.key)) continue;
            // Number and total share their frame: written once.
            if (entry.kind == Kind::Track) {
                // Skipping the second entry loses nothing, since WriteNumberAndTotal looks at both
                // keys: with a number of 3 and a total of 12 changed, the first entry writes
                // "3/12".
                if (trackDone) continue;
                trackDone = true;
            }
            if (entry.kind == Kind::Disc) {
                if (discDone) continue;
                discDone = true;
            }
            WriteKey(entry);
        }
    }

    // Pictures ------------------------------------------------------------

    static bool SameDescription(CFStringRef description, const TagLib::String &text) {
        // A missing and an empty description are the same, because a frame cannot tell them apart.
        if (!description || CFStringGetLength(description) == 0) return text.isEmpty();
        return TagLib::StringFromCFString(description) == text;
    }

    static bool SameBytes(CFDataRef data, const TagLib::ByteVector &bytes) {
        if (!data) return bytes.isEmpty();
        // The sizes are compared first so that memcmp stays within both buffers, and empty data
        // never reaches it.
        return static_cast<unsigned int>(CFDataGetLength(data)) == bytes.size() &&
               (bytes.isEmpty() || 0 == memcmp(CFDataGetBytePtr(data), bytes.data(), bytes.size()));
    }

    // The MIME type and the text encoding are not compared. A changed description makes it another
    // picture: the old frame goes and a new one is added.
    static bool Holds(const TagLib::ID3v2::AttachedPictureFrame *frame, const AttachedPicture *picture) {
        return static_cast<int>(frame->type()) == static_cast<int>(picture->GetType()) &&
               SameDescription(picture->GetDescription(), frame->description()) &&
               SameBytes(picture->GetData(), frame->picture());
    }

    // The MIME type of the picture's image type, empty when the image
    // services cannot open the bytes.
    static TagLib::String ProbedMimeType(CFDataRef data) {
        CFRef<CGImageSourceRef> source(CGImageSourceCreateWithData(data, nullptr));
        if (!source) return TagLib::String();
        // The type is borrowed from the source and not released, while the MIME string below is a
        // copy that CFRef releases.
        CFStringRef type = CGImageSourceGetType(source.get());
        if (!type) return TagLib::String();
        CFRef<CFStringRef> mimeType(UTTypeCopyPreferredTagWithClass(type, kUTTagClassMIMEType));
        return mimeType ? TagLib::StringFromCFString(mimeType.get()) : TagLib::String();
    }

    void WritePictures() {
        if (!metadata.ArePicturesChanged()) return;
        // A list in the options takes the place of the object's own, but the changed flag above
        // still decides whether pictures are written at all.
        const std::vector<AttachedPicture *> pictures =
            options.pictures ? *options.pictures : metadata.GetAttachedPictures();

        std::vector<TagLib::ID3v2::AttachedPictureFrame *> frames;
        for (Frame *frame : tag->frameList("APIC"))
            if (auto *picture = dynamic_cast<TagLib::ID3v2::AttachedPictureFrame *>(frame))
                frames.push_back(picture);

        // A picture that remains keeps its frame as it is.
        std::vector<bool> frameKept(frames.size(), false);
        std::vector<AttachedPicture *> added;
        for (AttachedPicture *picture : pictures) {
            bool kept = false;
            for (size_t i = 0; i < frames.size() && !kept; ++i) {
                // A frame serves one picture only. With two equal pictures and one matching frame,
                // the first keeps the frame and the second is added.
                if (!frameKept[i] && Holds(frames[i], picture)) frameKept[i] = kept = true;
            }
            if (!kept) added.push_back(picture);
        }

        // New frames take the MIME type of a frame that held the same bytes,
        // else the probe's.
        std::vector<TagLib::ID3v2::AttachedPictureFrame *> newFrames;
        // All new frames are built before the tag is altered: the old frames are still needed for
        // their MIME types, and a refusal must leave the tag alone.
        for (AttachedPicture *picture : added) {
            CFDataRef data = picture->GetData();
            if (!data) continue;
            TagLib::String mimeType;
            for (auto *frame : frames)
                if (SameBytes(data, frame->picture())) {
                    mimeType = frame->mimeType();
                    break;
                }
            if (mimeType.isEmpty()) mimeType = ProbedMimeType(data);
            // Bytes that are not an image are not stored, as in the other
            // formats; the tag is left as it was.
            if (mimeType.isEmpty()) {
                // These frames have not been handed to the tag, so they must be deleted here.
                for (auto *made : newFrames)
                    delete made;
                return Unstored(CFSTR("Pictures"));
            }

            auto *frame = new TagLib::ID3v2::AttachedPictureFrame();
            // The encoding only concerns the description, and is chosen again below when there is
            // one.
            frame->setTextEncoding(TagLib::String::Latin1);
            frame->setMimeType(mimeType);
            frame->setPicture(TagLib::ByteVector(reinterpret_cast<const char *>(CFDataGetBytePtr(data)),
                                                 static_cast<unsigned int>(CFDataGetLength(data))));
            // The frame holds one byte of type; numbers the format does not
            // define are written as "other".
            int pictureType = static_cast<int>(picture->GetType());
            // A front cover, 3, passes, while 40 lies beyond the last defined type and becomes
            // "other", which is 0.
            if (pictureType < TagLib::ID3v2::AttachedPictureFrame::Other ||
                pictureType > TagLib::ID3v2::AttachedPictureFrame::PublisherLogo)
                pictureType = TagLib::ID3v2::AttachedPictureFrame::Other;
            frame->setType(static_cast<TagLib::ID3v2::AttachedPictureFrame::Type>(pictureType));
            if (CFStringRef description = picture->GetDescription()) {
                const TagLib::String text = TagLib::StringFromCFString(description);
                frame->setTextEncoding(EncodingFor(text));
                frame->setDescription(text);
            }
            newFrames.push_back(frame);
        }

        for (size_t i = 0; i < frames.size(); ++i) {
            if (!frameKept[i]) {
                // The old frame is deleted here, which is possible only because its MIME type has
                // already been copied.
                tag->removeFrame(frames[i], true);
                changed = true;
            }
        }
        // Ownership passes to the tag. When all pictures matched their frames, neither loop sets
        // the flag and the tag counts as unchanged.
        for (auto *frame : newFrames) {
            tag->addFrame(frame);
            changed = true;
        }
    }
};

} // namespace

// Uses the version rule of WriteKey, so a caller can ask beforehand. True does not promise that a
// value will be stored, since its type and form are checked on writing. A key outside the table
// gives false.
bool ID3v2TagHoldsKey(CFStringRef key, int version) {
    const KeyFrame *entry = FindKeyFrame(key);
    return entry && entry->minVersion <= version;
}

bool SetID3v2TagFromMetadata(const AudioMetadata &metadata, TagLib::ID3v2::Tag *tag, bool writePictures,
                             const ID3v2WriteOptions &options) {
    if (nullptr == tag) return false;

    // The factory is shared by the whole process, so this outlasts the call and reaches other
    // tags. The frames built above do not come from it.
    TagLib::ID3v2::FrameFactory::instance()->setDefaultTextEncoding(TagLib::String::UTF8);

    Writer writer{metadata, tag, options};
    writer.WriteKeys();
    if (writePictures) writer.WritePictures();
    // Set to true but never to false: the caller starts it at false and can use one flag over
    // several calls.
    if (options.changed && writer.changed) *options.changed = true;
    // True means the tag was processed, even if values were refused; those show up only in the
    // options' unstored list.
    return true;
}
