#pragma once

// Helpers shared by the save tests.

#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "Platform/CoreFoundation/CoreFoundation.h"
#include "TestValues.h" // Str and Text, which the save tests use throughout

namespace vmtest {

// TagDump of several files from one run of the dump script, in order. When
// the run fails, every dump has a "dump failed" member.
std::vector<std::string> TagDumps(const std::vector<std::filesystem::path> &files);

// TagDump of a file, parsed; a failed dump throws.
nlohmann::json TagDumpJson(const std::filesystem::path &file);

} // namespace vmtest
