#pragma once

// Helpers of the handle save tests: the files to save, what independent
// readers make of a saved file, and tag dumps with one field left out.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "TestSupport.h"

namespace hs {

namespace fs = std::filesystem;

// The project's media fixtures and every file of the sample corpus (when it is there).
std::vector<fs::path> FilesToSave();
// A name usable as a test name.
std::string TestName(const fs::path &path);

// mutagen's dump of the file, parsed.
nlohmann::json Dump(const fs::path &path);
// The dump without the given field's entries in any tag kind, and without
// the ID3v1 bytes (whose title part changes with the title); the kinds of
// tags the file has stay in it.
nlohmann::json DumpWithout(nlohmann::json dump, const std::string &field);

// The MD5 of the audio ffmpeg decodes ("" when it cannot decode).
std::string DecodedAudioMD5(const fs::path &path);
using vmtest::StreamBetweenTags;
// What a save must leave as it was of the audio: the stream bytes between
// the tags where tags and frames share the file, else ffmpeg's MD5 of the
// decoded samples ("" when it cannot decode).
std::string AudioOf(const fs::path &path);

// TagLib opens the file as a valid file of its format.
bool TagLibOpens(const fs::path &path);

} // namespace hs
