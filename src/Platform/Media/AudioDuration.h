#pragma once

// Approximate playing time of a media file, as libavformat estimates it (of a
// tracker module, as libxmp plays it); and the guarded way this library opens
// a local file with libavformat.

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include "Platform/Export.h"

struct AVFormatContext;

namespace vm {

// A local file open for demuxing. Every read through it (headers, stream
// information, packets) stops once its deadline has passed.
class MediaInput {
public:
    MediaInput() = default;
    explicit operator bool() const { return _state != nullptr; }
    AVFormatContext *get() const;
    AVFormatContext *operator->() const { return get(); }
    // Reads from now on fail after the given time.
    void setTimeLimit(std::chrono::milliseconds limit);

    struct State;
    struct StateCloser {
        void operator()(State *state) const;
    };

private:
    friend MediaInput OpenMediaInput(const std::string &, bool, const char *);
    friend bool ReadStreamInfo(MediaInput &);
    std::unique_ptr<State, StateCloser> _state;
};

// Opens a regular local file for demuxing: only the "file" protocol is
// allowed, so no demuxer can reach further than local files. Only the headers
// are read unless readStreamInfo asks for the streams to be probed as well.
// formatName names the demuxer ("mp3", "mov", ...) so that the content need
// not be probed; when that demuxer cannot read the file, the content decides.
// The open itself may take at most a few seconds. Null on failure.
MediaInput OpenMediaInput(const std::string &path, bool readStreamInfo, const char *formatName = nullptr);
// Probes the streams of an open input (decoding some packets), within
// bounded probe sizes; false when that fails.
bool ReadStreamInfo(MediaInput &input);

// Seconds; nullopt when the file cannot be opened or tells no duration.
VM_EXPORT std::optional<double> ApproximateDuration(const std::string &path);
// The same from an input already open: the headers first, the probed
// streams only when the headers tell no duration.
std::optional<double> ApproximateDuration(MediaInput &input);

// Playing time of a tracker module (MOD, S3M, XM, IT, ...) from its bytes, as
// libxmp computes it from the patterns, without libavformat; nullopt when
// the bytes are no module it reads or tell no time.
VM_EXPORT std::optional<double> ModuleDuration(const void *data, size_t size);
// Modules hold their samples; none in use comes near this.
inline constexpr size_t kMaxModuleBytes = size_t(64) << 20;

struct SoundFormat {
    int sampleRate = 0;
    int channels = 0;
};
// Sample rate and channels of the first audio stream, as the headers tell
// them; none when there is no audio stream or the headers leave both unknown.
std::optional<SoundFormat> FirstAudioStreamFormat(const MediaInput &input);

// One header-only open of a file, made the first time it is asked for and
// shared by the steps of a read that need libavformat.
class LazyMediaInput {
public:
    LazyMediaInput(std::string path, const char *formatName = nullptr)
        : _path(std::move(path)), _formatName(formatName) {}
    // The open input, or null when the file cannot be opened.
    MediaInput *get();

private:
    std::string _path;
    const char *_formatName;
    bool _tried = false;
    MediaInput _input;
};

} // namespace vm
