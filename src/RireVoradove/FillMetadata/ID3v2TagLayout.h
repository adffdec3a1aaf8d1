#pragma once

// Checks made on an ID3v2 tag's own bytes before the tag is rewritten from
// what TagLib parsed of it: the shared save rules. Internal to the library.

#include "Common/TLSaveRules.h"

namespace vm::id3 {

using vm::saverules::ConvertID3v22Frames;
using vm::saverules::FindID3v2Chunk;
using vm::saverules::ID3v2SaveVersion;
using vm::saverules::ID3v2TagRewriteObjection;
using vm::saverules::KeepFramesAsRead;

} // namespace vm::id3
