#pragma once

// Checks the quick save makes before it lets TagLib rewrite a file, and a
// streamed byte search over a whole file.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace TagLib {
class File;
}

namespace vm::quicksave {

enum class ChunkLayout { RIFF, IFF };

// True when a RIFF (WAVE) or IFF (AIFF) file is laid out so that TagLib can
// add or replace a chunk without changing what readers take as the audio: a
// plain 32-bit container ("RIFF"/"FORM", not RF64 or BW64) with a known size
// that matches its chunks, every chunk complete with a printable name, and no
// sound chunk of size 0 ("to the end of the file"). The bytes are read
// through the TagLib file itself, which may hold writes not yet on disk; its
// position is left at 0. False when the file cannot be read.
bool ChunkLayoutIsRewritable(TagLib::File *file, ChunkLayout layout);

// False when the file ends (before an ID3v1 tag) in an APE tag footer that
// TagLib cannot place soundly: a version other than 1000 or 2000, or a tag
// size smaller than the footer or larger than the file. TagLib would write
// the new tag over bytes that are not the old tag's. True without a footer.
// The file's position is left at 0.
bool APEFooterIsSound(TagLib::File *file);

// True when a container of the given length can grow by extra bytes without
// passing the 32-bit size limit of RIFF and IFF.
bool FitsChunkContainer(long long length, unsigned long long extra);

// True when one of the needles occurs anywhere in the file. The file is read
// in blocks that overlap by a needle's length less one, so a needle across
// two blocks is found too and memory stays small whatever the file's size.
// False when the file cannot be opened or read; empty needles never match.
bool FileContainsAny(const std::string &path, const std::vector<std::string_view> &needles);

} // namespace vm::quicksave
