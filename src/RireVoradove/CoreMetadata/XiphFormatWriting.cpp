#include "RireVoradove/CoreMetadata/XiphFormatWriting.h"

#include "RireVoradove/FillMetadata/APEXiphFieldChanges.h"
#include "RireVoradove/FillMetadata/AddXiphCommentToDictionary.h"
#include "RireVoradove/FillMetadata/SetXiphCommentFromMetadata.h"

namespace vm::formats {

bool XiphCommentReadWhole(const TagLib::ByteVector &raw, const TagLib::Ogg::XiphComment &comment) {
    const unsigned long long size = raw.size();
    unsigned long long offset = 0;
    auto next = [&](unsigned long long &value) {
        if (offset + 4 > size) return false;
        value = raw.toUInt(static_cast<unsigned int>(offset), false);
        offset += 4;
        return true;
    };
    unsigned long long length = 0;
    if (!next(length) || offset + length > size) return false;
    offset += length;
    unsigned long long count = 0;
    if (!next(count)) return false;
    for (unsigned long long i = 0; i < count; ++i) {
        if (!next(length) || offset + length > size) return false;
        // TagLib drops a field without a name.
        const TagLib::ByteVector field =
            raw.mid(static_cast<unsigned int>(offset), static_cast<unsigned int>(length));
        if (field.find(TagLib::ByteVector(1, '=')) <= 0) return false;
        offset += length;
    }
    // TagLib counts the picture blocks it parsed among the fields.
    return static_cast<unsigned long long>(comment.fieldCount()) == count;
}

WriteOutcome RefuseUnlessChangesLand(const AudioMetadata &object, CFDictionaryRef fresh,
                                     CFRef<CFStringRef> &reason) {
    CFRef<CFStringRef> key(tagchanges::CopyFirstUnstoredKey(object, fresh));
    if (!key) return WriteStep::Save;
    reason.reset(tagchanges::CreateUnstoredReason(key.get()));
    return {WriteStep::Refuse, reason.get()};
}

WriteOutcome WriteOggComment(AudioMetadata &object, TagLib::Ogg::XiphComment *comment,
                             const TagLib::ByteVector &raw, CFRef<CFStringRef> &reason) {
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
    return RefuseUnlessChangesLand(object, fresh.get(), reason);
}

} // namespace vm::formats
