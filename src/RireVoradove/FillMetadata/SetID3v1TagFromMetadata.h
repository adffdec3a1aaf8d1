#pragma once

// Writing an object's changed generic values into an ID3v1 tag.

#include "Platform/Export.h"

class AudioMetadata;
namespace TagLib {
namespace ID3v1 {
class Tag;
}
} // namespace TagLib

// The same as SetTagFromMetadata on an ID3v1 tag: keeps an existing ID3v1
// tag in step with the changed generic values.
VM_EXPORT bool SetID3v1TagFromMetadata(const AudioMetadata &metadata, TagLib::ID3v1::Tag *tag,
                                       bool *changed = nullptr);
