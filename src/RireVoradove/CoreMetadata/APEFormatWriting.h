#pragma once

// The write step of the classes whose files carry an APE tag (WavPack,
// Musepack, Monkey's Audio).

#include <taglib/apefooter.h>
#include <taglib/apetag.h>
#include <taglib/id3v1tag.h>

#include "RireVoradove/CoreMetadata/AudioMetadata.h"
#include "RireVoradove/CoreMetadata/TagLibFormatSupport.h"
#include "RireVoradove/FillMetadata/APEXiphFieldChanges.h"
#include "RireVoradove/FillMetadata/AddAPETagToDictionary.h"
#include "RireVoradove/FillMetadata/AddID3v1TagToDictionary.h"
#include "RireVoradove/FillMetadata/SetAPETagFromMetadata.h"

namespace vm::formats {

// Puts the object's changes into the file's APE tag (a file without one gets
// one) and keeps an ID3v1 tag in step; never adds an ID3v1 tag. A save with no
// change writes nothing. Refused, with the reason in reason, when the APE tag
// was not read whole, a picture cannot be stored, or a change would not come
// back from a fresh read of the tags.
template <typename File>
WriteOutcome WriteAPEFileTags(AudioMetadata &object, File &file, CFRef<CFStringRef> &reason) {
    if (!tagchanges::HasChanges(object)) return WriteStep::Saved;

    TagLib::APE::Tag *tag = file.APETag(false);
    // TagLib skips items it cannot parse and keeps one of two items of one
    // name; a rewrite would drop the others.
    if (tag && tag->footer() && tag->footer()->itemCount() != tag->itemListMap().size())
        return {WriteStep::Refuse, CFSTR("The file's APE tag could not be read whole")};
    if (!tag) tag = file.APETag(true);
    if (!tag) return WriteStep::Refuse;

    CFStringRef failure = nullptr;
    if (!SetAPETagFromMetadata(object, tag, true, &failure)) return {WriteStep::Refuse, failure};
    TagLib::ID3v1::Tag *id3v1 = file.ID3v1Tag(false);
    tagchanges::UpdateGenericFields(object, id3v1);

    // What a fresh read would give: ID3v1 first, the APE values over it.
    CFRef<CFMutableDictionaryRef> fresh(CFDictionaryCreateMutable(
        kCFAllocatorDefault, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks));
    if (id3v1) AddID3v1TagToDictionary(fresh.get(), id3v1);
    {
        PictureListGuard found;
        AddAPETagToDictionary(fresh.get(), found.pictures, tag);
    }
    CFRef<CFStringRef> key(tagchanges::CopyFirstUnstoredKey(object, fresh.get()));
    if (key) {
        reason.reset(tagchanges::CreateUnstoredReason(key.get()));
        return {WriteStep::Refuse, reason.get()};
    }
    return WriteStep::Save;
}

} // namespace vm::formats
