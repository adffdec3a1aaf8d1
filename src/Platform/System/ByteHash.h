#pragma once

// A fast 64-bit hash of a byte range (XXH3), for noticing that bytes read
// earlier have changed. Not for security.

#include <cstddef>
#include <cstdint>

namespace vm {

uint64_t HashBytes(const void *bytes, size_t count);

} // namespace vm
