#pragma once

// What every picture class does with the bytes of one picture: decode them,
// write them as a JPEG file in the temporary picture folder, list the path.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vm {

// Bytes that do not decode are skipped; so is a picture whose file could not be written.
void ExportPictureBytes(const uint8_t *data, size_t size, std::vector<std::string> &imagePaths);

} // namespace vm
