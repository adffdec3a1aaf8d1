#pragma once

// The write step of the classes whose files carry a Vorbis comment (Ogg
// Vorbis, Ogg FLAC, Ogg Speex; FLAC adds its own picture blocks).

#include <taglib/tbytevector.h>
#include <taglib/xiphcomment.h>

#include "RireVoradove/CoreMetadata/AudioMetadata.h"
#include "RireVoradove/CoreMetadata/TagLibFormatSupport.h"

namespace vm::formats {

// Whether TagLib read a comment whole is a shared save rule.
using vm::saverules::XiphCommentReadWhole;

// Refuses the save, with the key named in reason, when a changed value would
// not come back from fresh (what a fresh read of the changed tags gives);
// otherwise answers Save.
WriteOutcome RefuseUnlessChangesLand(const AudioMetadata &object, CFDictionaryRef fresh,
                                     CFRef<CFStringRef> &reason);

// The write step of an Ogg class: puts the object's changes, pictures
// included, into the comment parsed from raw. A save with no change writes
// nothing. Refused when the comment was not read whole, an added picture is
// not an image, or a change would not land.
WriteOutcome WriteOggComment(AudioMetadata &object, TagLib::Ogg::XiphComment *comment,
                             const TagLib::ByteVector &raw, CFRef<CFStringRef> &reason);

} // namespace vm::formats
