#pragma once

// Keeps the room of a tag at the head of a file that shrinks: the new head
// (an ID3v2 tag, FLAC's "fLaC" and metadata blocks, or an ID3v2 tag followed
// by those) is padded to the size the old head had, so that the audio after
// it stays where it is and the head can be written in place.

#include <cstddef>
#include <cstdint>
#include <string>

namespace vm {

// The largest body of a FLAC metadata block (a 24-bit length).
inline constexpr uint32_t kMaxFLACBlockSize = 0xFFFFFF;

// Pads head to room bytes with its format's own padding (the ID3v2 tag's
// size grows over zero bytes; FLAC's padding block grows, or one is added).
// False, head unchanged, when head is not a whole tag of those formats or
// the room cannot be filled that way.
bool PadHeadToRoom(std::string &head, size_t room);

} // namespace vm
