#pragma once

// Checks made on an ID3v2 tag's own bytes before the tag is rewritten from
// what TagLib parsed of it. Internal to the library.

#include "Platform/CoreFoundation/CoreFoundation.h"

namespace TagLib {
class IOStream;
namespace ID3v2 {
class Tag;
}
} // namespace TagLib

namespace vm::id3 {

// The offset of the first chunk named "ID3 " or "id3 " (its data, where the
// tag starts) in a RIFF (little-endian sizes) or IFF (big-endian) container;
// -1 when there is none. The stream is left at offset 0.
long long FindID3v2Chunk(TagLib::IOStream *stream, bool bigEndian);

// Null when the tag that starts at offset can be rewritten from what TagLib
// read of it; otherwise why not (a constant text). It cannot when the bytes
// after the last frame TagLib parses are not all padding (an extended header
// TagLib misreads, a footer, a damaged or cut-short frame), or when its
// version cannot hold every frame TagLib read, or it holds frames TagLib
// drops whenever it renders a tag (ID3v2.3 frames ID3v2.4 left out: RVAD,
// EQUA, ...). No bytes at offset, or no tag there, is no objection.
// The stream is left at offset 0.
CFStringRef ID3v2TagRewriteObjection(TagLib::IOStream *stream, long long offset,
                                     const TagLib::ID3v2::Tag *tag, int saveVersion);

// Puts the day of an ID3v2.2 date (a "TDA" frame, which TagLib leaves
// unread) into the TDRC text, so that the date is whole when the tag is
// saved as ID3v2.3. Other tags are left alone.
void ConvertID3v22Frames(TagLib::ID3v2::Tag *tag);

// The version a tag is saved with: its own (2.3 for a 2.2 tag, which TagLib
// cannot write), 2.4 for a new tag (null, or a tag without a version).
int ID3v2SaveVersion(const TagLib::ID3v2::Tag *tag);

} // namespace vm::id3
