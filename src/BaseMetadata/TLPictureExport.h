#pragma once

// What every picture class does with the bytes of one picture: write them as
// a JPEG file in the temporary picture folder and list the path. An ordinary
// JPEG (vm::image::IsPlainJPEG) is written as it is; any other picture is
// decoded and encoded as JPEG.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vm {

// Bytes that do not decode are skipped; so is a picture whose file could not be written.
void ExportPictureBytes(const uint8_t *data, size_t size, std::vector<std::string> &imagePaths);

} // namespace vm
