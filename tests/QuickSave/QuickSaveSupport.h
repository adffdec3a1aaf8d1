#pragma once

// Helpers of the quick-save tests: handles over copies of fixtures, the
// platform log, what other programs read from a saved file.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "Common/TLPublicFun.h"
#include "EasyTagHandle.h"
#include "ID3Metadata.h"
#include "Platform/System/PlatformLog.h"
#include "TestSupport.h"

namespace qs {

namespace fs = std::filesystem;

// The handle of a file and its record (which must exist).
struct Opened {
    std::shared_ptr<EasyTagHandle> handle;
    std::shared_ptr<BaseMetadata> record;
};

inline Opened Open(const fs::path &path) {
    Opened out;
    out.handle = EasyTagHandle::create(path.string());
    if (out.handle) out.record = out.handle->audioMetadata();
    return out;
}

// The record a fresh handle reads from the file; null when there is none.
inline std::shared_ptr<BaseMetadata> ReadBack(const fs::path &path) {
    auto handle = EasyTagHandle::create(path.string());
    return handle ? handle->audioMetadata() : nullptr;
}

// Collects the platform log while it lives.
class LogCapture {
public:
    LogCapture() {
        previous_ = vm::SetPlatformLogSink([this](const std::string &line) { lines_.push_back(line); });
    }
    ~LogCapture() { vm::SetPlatformLogSink(previous_); }
    LogCapture(const LogCapture &) = delete;
    LogCapture &operator=(const LogCapture &) = delete;
    const std::vector<std::string> &lines() const { return lines_; }

private:
    vm::PlatformLogSink previous_;
    std::vector<std::string> lines_;
};

// The MD5 of the decoded audio as ffmpeg gives it ("" when it cannot decode).
inline std::string DecodedAudioMD5(const fs::path &path) {
    auto result =
        vmtest::RunCommand({"ffmpeg", "-v", "error", "-i", path.string(), "-map", "0:a", "-f", "md5", "-"});
    if (result.exitStatus != 0) return "";
    return result.out;
}

using vmtest::StreamBetweenTags;

// The top-level box types of an MPEG-4 file, in file order.
std::vector<std::string> TopLevelBoxes(const fs::path &path);
// Whether its movie box stands before the media data (or it has none); a
// failure when it has no movie box.
bool MovieFirst(const fs::path &path);

// What mutagen reads from a file.
struct MutagenView {
    // "key=value" lines for album, artist, date, genre, title and tracknumber
    // (its easy keys), in that order.
    std::string text;
    // "mime:size" per picture in file order (ID3 "APIC", MPEG-4 "covr",
    // FLAC picture blocks).
    std::vector<std::string> pictures;
};
MutagenView Mutagen(const fs::path &path);

// The text lines a saved record should give (trackTotal 0: none).
std::string ExpectedText(const BaseMetadata &record, int trackTotal);

} // namespace qs
