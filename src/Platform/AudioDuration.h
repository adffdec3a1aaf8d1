#pragma once

// Approximate playing time of a media file, as libavformat estimates it; and
// the guarded way this library opens a local file with libavformat.

#include <memory>
#include <optional>
#include <string>

#include "Platform/Export.h"

struct AVFormatContext;

namespace vm {

// Seconds; nullopt when the file cannot be opened or tells no duration.
VM_EXPORT std::optional<double> ApproximateDuration(const std::string &path);

// Switches libav's own logging off (once per process).
void QuietMediaLogging();

struct AVFormatContextCloser {
    void operator()(AVFormatContext *context) const;
};
using MediaInput = std::unique_ptr<AVFormatContext, AVFormatContextCloser>;

// Opens a regular local file for demuxing: only the "file" protocol is
// allowed, so no demuxer can reach further than local files; with
// readStreamInfo the streams are probed too. Null on failure.
MediaInput OpenMediaInput(const std::string &path, bool readStreamInfo);

} // namespace vm
