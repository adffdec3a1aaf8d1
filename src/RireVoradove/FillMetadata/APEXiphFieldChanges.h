#pragma once

// The change rule that the APE and Vorbis comment writers share: a field is
// touched only when the object holds a change for its key, and a changed value
// goes to the field (of the names the reader takes for that key) that the tag
// already uses.

#include <vector>

#include <taglib/tbytevector.h>
#include <taglib/tstring.h>

#include "Platform/CoreFoundation/CoreFoundation.h"

class AudioMetadata;
class AttachedPicture;
namespace TagLib {
class Tag;
} // namespace TagLib

namespace vm::tagchanges {

// The text fields of one tag, by name (names compare ignoring case).
class FieldAccess {
public:
    virtual ~FieldAccess() = default;
    virtual bool Has(const TagLib::String &name) const = 0;
    // The first text of the field; empty when it has none.
    virtual TagLib::String First(const TagLib::String &name) const = 0;
    // Replaces every value of the field by text, keeping the spelling of its
    // name when the field exists.
    virtual void Set(const TagLib::String &name, const TagLib::String &text) = 0;
    virtual void Remove(const TagLib::String &name) = 0;
    // The names of the text fields that no row of the shared field table reads
    // (what the reader puts into "Additional Metadata").
    virtual std::vector<TagLib::String> OtherTextFields() const = 0;
};

// Writes the object's changed values (AudioMetadata::IsValueChanged) into the
// tag and leaves every other field as it is.
void ApplyChangedValues(const AudioMetadata &metadata, FieldAccess &fields);

// True when the object holds a value change of a key that the format classes
// know.
bool HasValueChanges(const AudioMetadata &metadata);
// The same, or a picture change.
bool HasChanges(const AudioMetadata &metadata);

// Keeps a tag beside the format's own (an ID3v1 tag, a FLAC file's ID3v2 tag)
// in step with the changed values of the fields every TagLib tag has (title,
// artist, album, comment, genre, year, track number), so that a cleared value
// does not come back from it.
void UpdateGenericFields(const AudioMetadata &metadata, TagLib::Tag *tag);

// The text of the first changed key whose value a fresh read of the tags
// (fresh, filled by the format's readers) would not give back; null when every
// change lands. The caller owns the result.
CFStringRef CopyFirstUnstoredKey(const AudioMetadata &metadata, CFDictionaryRef fresh);

// The reason text of a save refused because a change would not land: names
// the key.
CFStringRef CreateUnstoredReason(CFStringRef key);

// The object's current pictures, taken one by one as the pictures of the file
// are matched to them: what is left at the end was added.
class PicturePool {
public:
    explicit PicturePool(const AudioMetadata &metadata);
    // Takes the first picture with this type, description (a missing one equals
    // an empty one) and data; false when none is left.
    bool Take(int type, const TagLib::String &description, const TagLib::ByteVector &data);
    const std::vector<AttachedPicture *> &Remaining() const { return mRemaining; }

private:
    std::vector<AttachedPicture *> mRemaining;
};

} // namespace vm::tagchanges
