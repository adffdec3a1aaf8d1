#pragma once

// Helpers of the MPEG-4 layer tests: what mutagen, ffprobe and ffmpeg say
// about a file.

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "TestSupport.h"
#include "TestValues.h"

namespace mp4test {

namespace fs = std::filesystem;
using vmtest::Hex;

// mutagen's view of the tags: key -> list of values; covers and free-form
// values as {"hex": ..., "format": n}, pairs as [a, b], booleans as 0/1.
nlohmann::json MutagenTags(const fs::path &file);
// ffprobe's "streams" array.
nlohmann::json ProbeStreams(const fs::path &file);
// Checksums of every audio packet (ffmpeg framemd5 with stream copy), one
// line per packet; empty when ffmpeg failed.
std::string AudioPacketChecksums(const fs::path &file);
// MD5 of the decoded audio; empty when ffmpeg failed.
std::string DecodedAudioMd5(const fs::path &file);
// The mutagen key of an item code ("\251nam" -> "©nam" in UTF-8).
std::string MutagenKey(const std::string &code);
// A fixture of tests/fixtures/mp4/.
fs::path LayoutFixture(const std::string &name);

} // namespace mp4test
