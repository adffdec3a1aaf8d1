#pragma once

// Helpers of the engine save tests: engine objects for a file, what mutagen
// reads as flat lines, the example host's engine save.

#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "Platform/CoreFoundation/CoreFoundation.h"
#include "RireVoradove/CoreMetadata/AudioMetadata.h"
#include "SaveTestSupport.h"
#include "TestSupport.h"

namespace es {

namespace fs = std::filesystem;

CFRef<CFURLRef> FileURL(const fs::path &path);
using vmtest::Str;

// The engine object the factory makes for the file (null when none), with
// the engine's own progress lines kept off standard output.
std::unique_ptr<AudioMetadata> Open(const fs::path &path, CFRef<CFErrorRef> *error = nullptr);
// WriteMetadata with its error; the error's description in why.
bool Write(AudioMetadata &metadata, std::string &why);
// Whether the engine writes files of this object's class at all.
bool FormatIsWritable(const AudioMetadata &metadata);

// Everything mutagen reads from each file, one "tag:key=value" line per value
// (tests/EngineSave/values.py); one set per file, in order.
std::vector<std::set<std::string>> MutagenValues(const std::vector<fs::path> &files);
// Lines of a that b lacks.
std::vector<std::string> Missing(const std::set<std::string> &a, const std::set<std::string> &b);

// Runs vellumark-info with the arguments.
vmtest::CommandResult RunInfo(std::vector<std::string> args);

// A short printable text of an engine value.
std::string Describe(CFTypeRef value);

} // namespace es
