/*
 * Moves values between an audio object and the APE and ID3v1 tags of its file. Reading lays APE
 * values over ID3v1 values; writing changes the tags in memory and then reads them back into a
 * scratch dictionary to see whether each change would survive.
 */
#include "RireVoradove/CoreMetadata/APEFamilySupport.h"

#include <taglib/apefooter.h>

#include "RireVoradove/CoreMetadata/XiphFormatWriting.h"
#include "RireVoradove/FillMetadata/AddAPETagToDictionary.h"
#include "RireVoradove/FillMetadata/AddID3v1TagToDictionary.h"
#include "RireVoradove/FillMetadata/SetAPETagFromMetadata.h"

namespace vm::formats {

void AddAPEFileTags(AudioMetadata &object, CFMutableDictionaryRef metadata, const TagLib::ID3v1::Tag *id3v1,
                    const TagLib::APE::Tag *ape) {
    if (id3v1) AddID3v1TagToDictionary(metadata, id3v1);
    if (ape) {
        PictureListGuard found;
        AddAPETagToDictionary(metadata, found.pictures, ape);
        AddSavedPictures(object, found);
    }
}

bool APETagReadWhole(const TagLib::APE::Tag &tag) {
    const TagLib::APE::Footer *footer = tag.footer();
    // A tag without a footer has no count to compare and passes. A footer counting 5 items against
    // 4 in the map fails.
    return !footer || footer->itemCount() == tag.itemListMap().size();
}

// Saves nothing itself. On a refusal the tags in memory may already be changed, so the caller must
// not save them.
WriteOutcome PutChangesIntoAPETag(AudioMetadata &object, TagLib::APE::Tag &tag, TagLib::ID3v1::Tag *id3v1,
                                  CFRef<CFStringRef> &reason) {
    CFStringRef failure = nullptr;
    if (!SetAPETagFromMetadata(object, &tag, true, &failure)) return {WriteStep::Refuse, failure};
    tagchanges::UpdateGenericFields(object, id3v1);

    // What a fresh read would give: ID3v1 first, the APE values over it.
    CFRef<CFMutableDictionaryRef> fresh(CFDictionaryCreateMutable(
        kCFAllocatorDefault, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks));
    if (id3v1) AddID3v1TagToDictionary(fresh.get(), id3v1);
    {
        // These pictures serve only the comparison and are not handed to object.
        PictureListGuard found;
        AddAPETagToDictionary(fresh.get(), found.pictures, &tag);
    }
    return RefuseUnlessChangesLand(object, fresh.get(), reason);
}

} // namespace vm::formats
