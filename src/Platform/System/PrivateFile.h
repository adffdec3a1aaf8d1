#pragma once

// Files of our own in a shared folder such as the temporary folder: created
// new (never an existing file or a symbolic link), readable and writable by
// this user only, and read back only when they are still ours.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Export.h"

namespace vm {

// Creates a new empty file with the permissions 0600; false when something
// (a file or a link) is already at the path or it cannot be created.
VM_EXPORT bool CreatePrivateFile(const std::string &path);
// Creates a new file with the permissions 0600 and writes the bytes; false on
// any failure, in which case no file of ours is left at the path.
VM_EXPORT bool WritePrivateFile(const std::string &path, const uint8_t *bytes, size_t size);
// Reads a regular file owned by this user, not through a symbolic link, of at
// most maxSize bytes; nullopt otherwise.
VM_EXPORT std::optional<std::vector<uint8_t>> ReadPrivateFile(const std::string &path, size_t maxSize);

} // namespace vm
