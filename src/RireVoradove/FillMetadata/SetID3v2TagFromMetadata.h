#pragma once

// Writing an object's changed values and pictures into an ID3v2 tag.

#include <vector>

#include "Platform/CoreFoundation/CoreFoundation.h"
#include "Platform/Export.h"

class AudioMetadata;
class AttachedPicture;
namespace TagLib {
namespace ID3v2 {
class Tag;
}
} // namespace TagLib

// How SetID3v2TagFromMetadata writes, and what it answers besides its result.
struct ID3v2WriteOptions {
    // The ID3v2 version the tag is saved as (3 or 4): a key whose frame the
    // version lacks is not written but listed in unstored.
    int version = 4;
    // The pictures the tag holds when the object's pictures changed; null
    // means every picture of the object (AudioMetadata::GetAttachedPictures).
    const std::vector<AttachedPicture *> *pictures = nullptr;
    // Set to true when a frame was changed, added or removed.
    bool *changed = nullptr;
    // Receives (borrowed) the changed keys that could not be written: a value
    // of the wrong type or out of the frame's range, a key the version lacks.
    std::vector<CFStringRef> *unstored = nullptr;
};

// True when the writer has a frame for the key in that ID3v2 version.
VM_EXPORT bool ID3v2TagHoldsKey(CFStringRef key, int version = 4);

// Puts the object's changed values (AudioMetadata::IsValueChanged) into the
// tag and, with writePictures, its pictures when they changed
// (AudioMetadata::ArePicturesChanged). Every other frame stays as it is; a
// changed value changes the least it can (the first frame of its identifier
// keeps its encoding, language, description, e-mail, counter or peak).
// Picture frames whose picture remains are kept as they are, also when the
// image services cannot decode the picture; an added picture they cannot
// decode (whose bytes no frame of the tag holds) is not written, and
// "Pictures" goes into options.unstored. Sets TagLib's default ID3v2 text
// encoding to UTF-8 (process-wide). False only when the tag is null. The
// caller saves the file.
VM_EXPORT bool SetID3v2TagFromMetadata(const AudioMetadata &metadata, TagLib::ID3v2::Tag *tag,
                                       bool writePictures = true, const ID3v2WriteOptions &options = {});
