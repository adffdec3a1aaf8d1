#pragma once

// Helpers of the handle save tests: the files to save, what independent
// readers make of a saved file, and tag dumps with one field left out.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "EasyTagHandle.h"
#include "FullTagHandle.h"
#include "TestSupport.h"

namespace hs {

namespace fs = std::filesystem;

// The project's media fixtures and every file of the sample corpus (when it is there).
std::vector<fs::path> FilesToSave();
// A name usable as a test name.
std::string TestName(const fs::path &path);

// The two save paths: the quick handle, and the full handle over the engine.
enum class Road { Quick, Full };

// One open handle of either path, with its record.
struct Opened {
    std::shared_ptr<EasyTagHandle> quick;
    std::shared_ptr<FullTagHandle> full;
    std::shared_ptr<BaseMetadata> record;
    bool save() { return quick ? quick->saveID3() : full->saveID3(); }
};

// The file opened on the road; no record when the full handle has no engine
// object for it (a record from the Spotlight fill alone).
Opened Open(const fs::path &path, Road road);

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
