#pragma once

// Checks made before TagLib parses a file, against inputs that would cost far
// more to parse than their size: MPEG-4 boxes nested deeper than TagLib's
// recursive box reader can take on a thread's stack, and ID3v2 tags with a
// huge number of frames (TagLib keeps an object of several hundred bytes for
// each frame, however small). Both walks read headers only.

#include <cstddef>
#include <cstdint>
#include <string>

namespace vm::readbounds {

// Deepest nesting of the boxes TagLib descends into.
constexpr size_t kMaxBoxDepth = 64;
// Frames (embedded ones included) a tag may hold: this many, or one for every
// kBytesPerFrame bytes of the tag, whichever is more.
constexpr uint64_t kFrameFloor = 4096;
constexpr uint64_t kBytesPerFrame = 256;
// Chapter frames inside chapter frames.
constexpr size_t kMaxChapterDepth = 4;

// Null when the file may be handed to TagLib (also when it cannot be read:
// TagLib then finds that itself); otherwise the reason it may not, which is
// also logged. ID3v2 tags are looked for at the start of every file, before
// the first MPEG frame of a file with an MPEG extension, and in the chunks of
// RIFF and IFF files.
const char *ReadBoundExceeded(const std::string &path);

} // namespace vm::readbounds
