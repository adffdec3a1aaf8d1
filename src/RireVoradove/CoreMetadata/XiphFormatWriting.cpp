#include "RireVoradove/CoreMetadata/XiphFormatWriting.h"

#include "RireVoradove/FillMetadata/APEXiphFieldChanges.h"
#include "RireVoradove/FillMetadata/AddXiphCommentToDictionary.h"
#include "RireVoradove/FillMetadata/SetXiphCommentFromMetadata.h"

namespace vm::formats {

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
