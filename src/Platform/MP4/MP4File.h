#pragma once

// Access from a public handle to the layer's file object.

#include "Platform/MP4/MP4.h"
#include "Platform/MP4/MP4FileModel.h"

namespace vm::mp4 {

// The file object behind a handle, or null for MP4_INVALID_FILE_HANDLE.
File *FromHandle(MP4FileHandle hFile);

} // namespace vm::mp4
