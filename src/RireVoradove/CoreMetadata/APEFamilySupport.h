#pragma once

// The steps shared by the classes of the APE family: Monkey's Audio, Musepack
// and WavPack, whose files carry an APE tag (and maybe an ID3v1 tag), and True
// Audio, whose technical values are read the same way. Internal to the
// library.

#include <memory>

#include <taglib/apetag.h>
#include <taglib/audioproperties.h>
#include <taglib/id3v1tag.h>

#include "RireVoradove/CoreMetadata/AudioMetadata.h"
#include "RireVoradove/CoreMetadata/TagLibFormatSupport.h"
#include "RireVoradove/FillMetadata/APEXiphFieldChanges.h"
#include "RireVoradove/FillMetadata/AddAudioPropertiesToDictionary.h"
#include "RireVoradove/FillMetadata/CFDictionaryUtilities.h"

namespace vm::formats {

// The TagLib file object of the format on stream, with its audio properties
// read (Average).
template <typename File> std::unique_ptr<File> OpenFamilyFile(TagLib::IOStream *stream) {
    return std::make_unique<File>(stream, true, TagLib::AudioProperties::Average);
}

// Stores the technical values: the common audio properties, the bits per
// channel where the format has them (above 0) and the frame count. Nothing
// for null properties.
template <typename Properties>
void AddFamilyAudioProperties(CFMutableDictionaryRef metadata, const Properties *properties, CFURLRef url) {
    if (!properties) return;
    AddAudioPropertiesToDictionary(metadata, properties, url);
    if constexpr (requires { properties->bitsPerSample(); }) {
        if (properties->bitsPerSample())
            AddIntToDictionary(metadata, kPropertiesBitsPerChannelKey, properties->bitsPerSample());
    }
    AddFrameCount(metadata, properties->sampleFrames());
}

// Stores the values of the tags, the APE values over the ID3v1 values, and
// hands the APE tag's pictures to object as saved pictures. Either tag may be
// null.
void AddAPEFileTags(AudioMetadata &object, CFMutableDictionaryRef metadata, const TagLib::ID3v1::Tag *id3v1,
                    const TagLib::APE::Tag *ape);

// The fill step of a read: the technical values and the tags of the file.
template <typename File>
void AddAPEFileToDictionary(AudioMetadata &object, CFMutableDictionaryRef metadata, File &file,
                            CFURLRef url) {
    AddFamilyAudioProperties(metadata, file.audioProperties(), url);
    AddAPEFileTags(object, metadata, file.ID3v1Tag(false), file.APETag(false));
}

// True when TagLib parsed as many items as the tag's footer counts. TagLib
// skips items it cannot parse and keeps one of two items of one name; a
// rewrite would drop the others.
bool APETagReadWhole(const TagLib::APE::Tag &tag);

// Puts the object's changes into tag and keeps id3v1 (when not null) in step.
// Save, or Refuse with the reason in reason when a picture cannot be stored or
// a change would not come back from a fresh read of the tags.
WriteOutcome PutChangesIntoAPETag(AudioMetadata &object, TagLib::APE::Tag &tag, TagLib::ID3v1::Tag *id3v1,
                                  CFRef<CFStringRef> &reason);

// Puts the object's changes into the file's APE tag (a file without one gets
// one) and keeps an ID3v1 tag in step; never adds an ID3v1 tag. A save with no
// change writes nothing. Refused, with the reason in reason, when the APE tag
// was not read whole, a picture cannot be stored, or a change would not come
// back from a fresh read of the tags.
template <typename File>
WriteOutcome WriteAPEFileTags(AudioMetadata &object, File &file, CFRef<CFStringRef> &reason) {
    if (!tagchanges::HasChanges(object)) return WriteStep::Saved;

    TagLib::APE::Tag *tag = file.APETag(false);
    if (tag && !APETagReadWhole(*tag))
        return {WriteStep::Refuse, CFSTR("The file's APE tag could not be read whole")};
    if (!tag) tag = file.APETag(true);
    if (!tag) return WriteStep::Refuse;
    return PutChangesIntoAPETag(object, *tag, file.ID3v1Tag(false), reason);
}

// The writing steps of a class whose files carry an APE tag, through
// WriteTagLibFile.
template <typename File>
bool WriteAPEFile(AudioMetadata &object, CFErrorRef *error, const FormatTexts &texts) {
    CFRef<CFStringRef> reason;
    return WriteTagLibFile(object, error, texts, OpenFamilyFile<File>,
                           [&object, &reason](File &file, TagLib::IOStream *) {
                               return WriteAPEFileTags(object, file, reason);
                           });
}

} // namespace vm::formats
