/*
 * Opens local files with libavformat under a deadline and derives a playing time and a sound
 * format from what the demuxer reports; tracker modules are measured from memory by libxmp
 * instead. OpenMediaInput hands back a MediaInput that owns one State: the format context, the
 * deadline libavformat polls, and the remembered answer of the stream probe. Durations come from
 * the headers first, and the costlier ReadStreamInfo runs when they give none. When libav::Get
 * returns null, opening gives an empty input.
 */
#include "Platform/Media/AudioDuration.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>
#include <string_view>

#include <sys/stat.h>

#include <xmp.h>

#include "Platform/Media/LibAV.h"

namespace vm {

namespace {

// Bounds of one open: how long it may read, and how much the stream probe may look at.
constexpr std::chrono::milliseconds kOpenTimeLimit{3000};
constexpr int64_t kProbeBytes = 2 * 1024 * 1024;
// AV_TIME_BASE is one second in microseconds, so this is three seconds of media time, not of
// waiting.
constexpr int64_t kAnalyzeMicroseconds = 3 * AV_TIME_BASE;

} // namespace

// Stays at one heap address because libavformat holds a pointer to it for the interrupt callback;
// moving a MediaInput moves only the owning pointer.
struct MediaInput::State {
    AVFormatContext *context = nullptr;
    std::chrono::steady_clock::time_point deadline;
    std::optional<bool> streamInfoRead; // the probe's answer, once it ran

    // libavformat polls this while it blocks and gives up on nonzero. The deadline is read at each
    // poll, so setTimeLimit also acts on an input already open.
    static int Interrupted(void *opaque) {
        const auto *state = static_cast<const State *>(opaque);
        return std::chrono::steady_clock::now() > state->deadline ? 1 : 0;
    }
};

void MediaInput::StateCloser::operator()(State *state) const {
    if (!state) return;
    // Closed before the State is deleted, since closing may still poll Interrupted through the
    // opaque pointer.
    if (state->context) libav::Get()->avformat_close_input(&state->context);
    delete state;
}

AVFormatContext *MediaInput::get() const {
    return _state ? _state->context : nullptr;
}

void MediaInput::setTimeLimit(std::chrono::milliseconds limit) {
    if (_state) _state->deadline = std::chrono::steady_clock::now() + limit;
}

namespace {

// The caller owns the returned pointer. The context is stored only after a successful open, so the
// closer never closes one that libavformat has already freed.
MediaInput::State *OpenWith(const libav::Api &av, const std::string &url, const AVInputFormat *format) {
    std::unique_ptr<MediaInput::State, MediaInput::StateCloser> state(new MediaInput::State);
    state->deadline = std::chrono::steady_clock::now() + kOpenTimeLimit;
    AVFormatContext *context = av.avformat_alloc_context();
    if (!context) return nullptr;
    context->interrupt_callback.callback = &MediaInput::State::Interrupted;
    context->interrupt_callback.opaque = state.get();
    AVDictionary *options = nullptr;
    av.av_dict_set(&options, "protocol_whitelist", "file", 0);
    // On failure avformat_open_input frees the context itself.
    const int opened = av.avformat_open_input(&context, url.c_str(), format, &options);
    av.av_dict_free(&options);
    if (opened < 0) return nullptr;
    state->context = context;
    return state.release();
}

// av_find_input_format walks every demuxer's names; the answers are kept.
const AVInputFormat *FindInputFormat(const libav::Api &av, const char *name) {
    static std::mutex mutex;
    static std::map<std::string, const AVInputFormat *, std::less<>> found;
    std::lock_guard lock(mutex);
    if (auto it = found.find(std::string_view(name)); it != found.end()) return it->second;
    const AVInputFormat *format = av.av_find_input_format(name);
    // A null answer is kept too, so an unknown name is searched for once.
    found.emplace(name, format);
    return format;
}

} // namespace

MediaInput OpenMediaInput(const std::string &path, bool readStreamInfo, const char *formatName) {
    const libav::Api *av = libav::Get();
    if (!av) return {};
    struct stat st;
    if (path.empty() || ::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
    // The "file:" prefix keeps a name like "x:y.mp3" from being read as another protocol.
    const std::string url = "file:" + path;
    MediaInput input;
    // An unknown name leaves format null and goes straight to probing the content. Each OpenWith
    // starts its own deadline, so a failed first try takes no time from the second.
    if (const AVInputFormat *format = formatName ? FindInputFormat(*av, formatName) : nullptr)
        input._state.reset(OpenWith(*av, url, format));
    if (!input) input._state.reset(OpenWith(*av, url, nullptr));
    if (!input) return {};
    if (readStreamInfo && !ReadStreamInfo(input)) return {};
    return input;
}

bool ReadStreamInfo(MediaInput &input) {
    AVFormatContext *context = input.get();
    if (!context) return false;
    MediaInput::State &state = *input._state;
    if (!state.streamInfoRead) {
        // Set here and not at the open, so these limits bound the stream probe alone.
        context->probesize = kProbeBytes;
        context->max_analyze_duration = kAnalyzeMicroseconds;
        state.streamInfoRead = libav::Get()->avformat_find_stream_info(context, nullptr) >= 0;
    }
    return *state.streamInfoRead;
}

namespace {

// The container's duration wins; otherwise the longest stream counts. A stream of 441000 ticks
// with a time base of 1/44100 gives 10 seconds.
std::optional<double> DurationOf(const AVFormatContext *context) {
    if (context->duration != AV_NOPTS_VALUE && context->duration > 0)
        return static_cast<double>(context->duration) / AV_TIME_BASE;
    double longest = 0;
    for (unsigned i = 0; i < context->nb_streams; ++i) {
        const AVStream *stream = context->streams[i];
        if (stream->duration == AV_NOPTS_VALUE || stream->duration <= 0 || stream->time_base.den == 0)
            continue;
        const double seconds = static_cast<double>(stream->duration) * av_q2d(stream->time_base);
        if (seconds > longest) longest = seconds;
    }
    if (longest > 0) return longest;
    return std::nullopt;
}

} // namespace

std::optional<double> ApproximateDuration(MediaInput &input) {
    try {
        if (!input) return std::nullopt;
        if (auto seconds = DurationOf(input.get())) return seconds;
        // The input may have been open for a while, with its deadline already past; the probe gets
        // a fresh one.
        input.setTimeLimit(kOpenTimeLimit);
        if (!ReadStreamInfo(input)) return std::nullopt;
        return DurationOf(input.get());
    } catch (...) {
        return std::nullopt;
    }
}

std::optional<double> ApproximateDuration(const std::string &path) {
    try {
        MediaInput input = OpenMediaInput(path, false);
        return ApproximateDuration(input);
    } catch (...) {
        return std::nullopt;
    }
}

namespace {

struct ModuleContext {
    xmp_context context = xmp_create_context();
    bool loaded = false;
    // The module must be released before the context that holds it, and only if the load
    // succeeded.
    ~ModuleContext() {
        if (loaded) xmp_release_module(context);
        if (context) xmp_free_context(context);
    }
};

} // namespace

std::optional<double> ModuleDuration(const void *data, size_t size) {
    try {
        if (!data || size == 0 || size > kMaxModuleBytes) return std::nullopt;
        // Loaded from memory: libxmp's depackers, which work on files, stay out of it.
        ModuleContext module;
        if (!module.context) return std::nullopt;
        module.loaded = xmp_load_module_from_memory(module.context, data, long(size)) == 0;
        if (!module.loaded) return std::nullopt;
        xmp_frame_info info{};
        xmp_get_frame_info(module.context, &info);
        if (info.total_time <= 0) return std::nullopt;
        // libxmp counts in milliseconds: 185000 becomes 185.0 seconds.
        return info.total_time / 1000.0;
    } catch (...) {
        return std::nullopt;
    }
}

std::optional<SoundFormat> FirstAudioStreamFormat(const MediaInput &input) {
    const AVFormatContext *context = input.get();
    if (!context) return std::nullopt;
    for (unsigned i = 0; i < context->nb_streams; ++i) {
        const AVCodecParameters *codec = context->streams[i]->codecpar;
        if (codec->codec_type != AVMEDIA_TYPE_AUDIO) continue;
        SoundFormat format{std::max(0, codec->sample_rate), std::max(0, codec->ch_layout.nb_channels)};
        // Negative values were clamped to 0, meaning unknown. One known value is enough, and a
        // later audio stream is not consulted.
        if (format.sampleRate == 0 && format.channels == 0) return std::nullopt;
        return format;
    }
    return std::nullopt;
}

MediaInput *LazyMediaInput::get() {
    if (!_tried) {
        // Set before the attempt, so a failed or throwing open is not repeated on the next call.
        _tried = true;
        try {
            _input = OpenMediaInput(_path, false, _formatName);
        } catch (...) {
            _input = MediaInput();
        }
    }
    return _input ? &_input : nullptr;
}

} // namespace vm
