#pragma once

// File-system queries in the shape the handle layer asks them: existence,
// size and dates of an item, folder creation.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include <sys/types.h>

#include "Platform/Export.h"

namespace vm {

struct FileAttributes {
    bool isRegularFile = false;
    bool isDirectory = false;
    uint64_t size = 0;
    // Birth time where the file system records one, else the earlier of the
    // last status change and the last modification.
    std::chrono::system_clock::time_point creationDate;
    std::chrono::system_clock::time_point modificationDate;
};

// True when something exists at the path (symbolic links followed).
VM_EXPORT bool FileExistsAtPath(const std::string &path);
// True when the path names a directory (symbolic links followed).
VM_EXPORT bool DirectoryExistsAtPath(const std::string &path);
// Attributes of the item at the path (symbolic links followed); nullopt when
// there is none or it cannot be examined.
VM_EXPORT std::optional<FileAttributes> AttributesOfItemAtPath(const std::string &path);
// Creates a folder (and, with intermediates, its missing parents) with the
// given permissions; true when a folder exists at the path afterwards.
VM_EXPORT bool CreateDirectoryAtPath(const std::string &path, bool withIntermediates, mode_t permissions);

} // namespace vm
