/*
 * Puts an object's changes into an Ogg Vorbis comment and decides whether the result may be saved.
 * WriteOggComment edits the comment in memory, reads it back into a fresh dictionary and compares
 * that with the changed values, so the comment may already be altered when the answer is Refuse.
 * The raw bytes are needed beside the parsed comment, to check the parse and to find cover fields
 * in their original form.
 */
#include "RireVoradove/CoreMetadata/XiphFormatWriting.h"

#include <vector>

#include <taglib/flacpicture.h>

#include "RireVoradove/FillMetadata/APEXiphFieldChanges.h"
#include "RireVoradove/FillMetadata/AddXiphCommentToDictionary.h"
#include "RireVoradove/FillMetadata/Base64Utilities.h"
#include "RireVoradove/FillMetadata/SetXiphCommentFromMetadata.h"

namespace vm::formats {

namespace {

// The texts of the comment's fields named name (ignoring case), in order.
std::vector<TagLib::String> FieldTexts(const TagLib::ByteVector &raw, const char *name) {
    std::vector<TagLib::String> texts;
    const TagLib::String wanted = TagLib::String(name).upper() + "=";
    for (const TagLib::ByteVector &bytes : vm::saverules::SplitXiphComment(raw).fields) {
        const TagLib::String field(bytes, TagLib::String::UTF8);
        // The equals sign is part of the prefix, so COVERARTMIME does not match COVERART. A field
        // with an empty value is skipped, since its size equals the prefix.
        if (field.size() > wanted.size() && field.substr(0, wanted.size()).upper() == wanted)
            texts.push_back(field.substr(wanted.size()));
    }
    return texts;
}

// TagLib reads a legacy COVERART field (Base64 image bytes) as a picture
// block of MIME type "image/" and would write it back as a
// METADATA_BLOCK_PICTURE field: a cover the save keeps goes back as the field
// it was.
void KeepLegacyCoverFields(const TagLib::ByteVector &raw, TagLib::Ogg::XiphComment &comment) {
    for (const TagLib::String &text : FieldTexts(raw, "COVERART")) {
        const TagLib::ByteVector bytes = TagLib::DecodeBase64(text.data(TagLib::String::UTF8));
        for (TagLib::FLAC::Picture *picture : comment.pictureList()) {
            if (picture->mimeType() != "image/" || picture->type() != TagLib::FLAC::Picture::Other ||
                !picture->description().isEmpty() || picture->data() != bytes)
                continue;
            // The second argument deletes the picture, so it must not be used again and the search
            // stops. Each field thus takes back one picture at most, and two equal covers need two
            // fields. The false below appends instead of replacing, which keeps a COVERART field
            // restored earlier.
            comment.removePicture(picture, true);
            comment.addField("COVERART", text, false);
            break;
        }
    }
}

} // namespace

WriteOutcome RefuseUnlessChangesLand(const AudioMetadata &object, CFDictionaryRef fresh,
                                     CFRef<CFStringRef> &reason) {
    CFRef<CFStringRef> key(tagchanges::CopyFirstUnstoredKey(object, fresh));
    if (!key) return WriteStep::Save;
    // The outcome carries just the bare pointer, so the caller's reason must outlive it.
    reason.reset(tagchanges::CreateUnstoredReason(key.get()));
    return {WriteStep::Refuse, reason.get()};
}

WriteOutcome WriteOggComment(AudioMetadata &object, TagLib::Ogg::XiphComment *comment,
                             const TagLib::ByteVector &raw, CFRef<CFStringRef> &reason) {
    // Tested before the null check: an object without changes counts as saved even when there is
    // no comment.
    if (!tagchanges::HasChanges(object)) return WriteStep::Saved;
    if (!comment) return WriteStep::Refuse;
    if (!XiphCommentReadWhole(raw, *comment))
        return {WriteStep::Refuse, CFSTR("The file's Vorbis comment could not be read whole")};

    CFStringRef failure = nullptr;
    if (!SetXiphCommentFromMetadata(object, comment, true, &failure)) return {WriteStep::Refuse, failure};

    CFRef<CFMutableDictionaryRef> fresh(CFDictionaryCreateMutable(
        kCFAllocatorDefault, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks));
    {
        PictureListGuard found;
        AddXiphCommentToDictionary(fresh.get(), found.pictures, comment);
    }
    const WriteOutcome outcome = RefuseUnlessChangesLand(object, fresh.get(), reason);
    // Done last, so that covers are changed back only in a comment whose values have already
    // passed the check.
    if (outcome.step == WriteStep::Save) KeepLegacyCoverFields(raw, *comment);
    return outcome;
}

} // namespace vm::formats
