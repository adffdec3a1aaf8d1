#pragma once

// Checks the quick save makes before it lets TagLib rewrite a file, and a
// streamed byte search over a whole file.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vm::quicksave {

enum class ChunkLayout { RIFF, IFF };

// True when a RIFF (WAVE) or IFF (AIFF) file is laid out so that TagLib can
// add or replace a chunk without changing what readers take as the audio: a
// plain 32-bit container ("RIFF"/"FORM", not RF64 or BW64) with a known size
// that matches its chunks, every chunk complete with a printable name, and no
// sound chunk of size 0 ("to the end of the file"). False when the file
// cannot be read.
bool ChunkLayoutIsRewritable(const std::string &path, ChunkLayout layout);

// True when a container of the given length can grow by extra bytes without
// passing the 32-bit size limit of RIFF and IFF.
bool FitsChunkContainer(long long length, unsigned long long extra);

// True when one of the needles occurs anywhere in the file. The file is read
// in blocks that overlap by a needle's length less one, so a needle across
// two blocks is found too and memory stays small whatever the file's size.
// False when the file cannot be opened or read; empty needles never match.
bool FileContainsAny(const std::string &path, const std::vector<std::string_view> &needles);

} // namespace vm::quicksave
