/*
 * Opens local media files through libavformat and estimates their playing time in seconds.
 * ApproximateDuration opens the file without probing, takes a duration from the headers if there
 * is one, and only otherwise pays for reading stream information and asks again. OpenMediaInput
 * silences libav's logging before its first libav call and returns an owning handle that closes
 * the context when dropped.
 */
#include "Platform/AudioDuration.h"

#include <mutex>

#include <sys/stat.h>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/log.h>
}

namespace vm {

void QuietMediaLogging() {
    static std::once_flag once;
    std::call_once(once, [] { av_log_set_level(AV_LOG_QUIET); });
}

void AVFormatContextCloser::operator()(AVFormatContext *context) const {
    if (context) avformat_close_input(&context);
}

MediaInput OpenMediaInput(const std::string &path, bool readStreamInfo) {
    QuietMediaLogging();
    struct stat st;
    // Directories, pipes and devices are refused before libavformat sees the path.
    if (path.empty() || ::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return nullptr;
    // The "file:" prefix keeps a name like "x:y.mp3" from being read as another protocol.
    const std::string url = "file:" + path;
    AVDictionary *options = nullptr;
    av_dict_set(&options, "protocol_whitelist", "file", 0);
    AVFormatContext *context = nullptr;
    const int opened = avformat_open_input(&context, url.c_str(), nullptr, &options);
    // avformat_open_input leaves unused options in the dictionary, so it is freed on success and
    // failure alike.
    av_dict_free(&options);
    if (opened < 0) return nullptr;
    // Ownership is taken before probing, so a failed probe still closes the context.
    MediaInput input(context);
    if (readStreamInfo && avformat_find_stream_info(context, nullptr) < 0) return nullptr;
    return input;
}

namespace {

std::optional<double> DurationOf(const AVFormatContext *context) {
    // The container's value counts in AV_TIME_BASE units: 2500000 gives 2.5 seconds.
    if (context->duration != AV_NOPTS_VALUE && context->duration > 0)
        return static_cast<double>(context->duration) / AV_TIME_BASE;
    double longest = 0;
    for (unsigned i = 0; i < context->nb_streams; ++i) {
        const AVStream *stream = context->streams[i];
        if (stream->duration == AV_NOPTS_VALUE || stream->duration <= 0 || stream->time_base.den == 0)
            continue;
        // Stream durations count in the stream's own time base: 441000 ticks of 1/44100 give 10
        // seconds. The longest stream wins.
        const double seconds = static_cast<double>(stream->duration) * av_q2d(stream->time_base);
        if (seconds > longest) longest = seconds;
    }
    if (longest > 0) return longest;
    return std::nullopt;
}

} // namespace

std::optional<double> ApproximateDuration(const std::string &path) {
    try {
        MediaInput input = OpenMediaInput(path, false);
        if (!input) return std::nullopt;
        if (auto seconds = DurationOf(input.get())) return seconds;
        if (avformat_find_stream_info(input.get(), nullptr) < 0) return std::nullopt;
        return DurationOf(input.get());
    } catch (...) {
        return std::nullopt;
    }
}

} // namespace vm
