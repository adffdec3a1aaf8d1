/*
 * Makes a thumbnail bitmap from a media file's cover picture or video, and can encode it as an
 * image file. The file is opened twice: the first context gives the demuxer and the picture's
 * dimensions, the second is handed to libffmpegthumbnailer. The RGB pixels it returns are checked
 * for size and then copied into an RGBA bitmap.
 */
#include "Platform/Thumbnail.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string_view>

#include <libffmpegthumbnailer/videothumbnailerc.h>

extern "C" {
#include <libavformat/avformat.h>
}

#include "Platform/AudioDuration.h"

namespace vm {
namespace {

// Containers whose demuxers read only the file itself. Playlists, manifests
// and session descriptions (hls, dash, concat, sdp, ...) are left out: they
// would make the decoder open further resources.
constexpr std::string_view kAllowedDemuxers[] = {
    "mov",          "matroska", "avi",  "asf", "flv",   "mpeg", "mpegts", "mpegvideo", "m4v", "h264",
    "hevc",         "ogg",      "flac", "mp3", "wav",   "w64",  "aiff",   "ape",       "wv",  "tta",
    "mpc",          "mpc8",     "dv",   "mxf", "rm",    "nsv",  "ivf",    "caf",       "wtv", "mjpeg",
    "yuv4mpegpipe", "obu",      "av1",  "vc1", "dirac", "mpc",  "dsf",    "aac"};

// FFmpeg may give one demuxer several names separated by commas, such as "matroska,webm"; one
// listed name is enough. Names are compared whole, so a longer name that merely contains a listed
// one does not pass.
bool DemuxerAllowed(const AVInputFormat *format) {
    if (!format || !format->name) return false;
    std::string_view names(format->name);
    for (size_t start = 0; start <= names.size();) {
        size_t end = names.find(',', start);
        if (end == std::string_view::npos) end = names.size();
        const auto name = names.substr(start, end - start);
        if (std::find(std::begin(kAllowedDemuxers), std::end(kAllowedDemuxers), name) !=
            std::end(kAllowedDemuxers))
            return true;
        start = end + 1;
    }
    return false;
}

// The picture stream the thumbnailer will use: an attached cover first, else a video stream.
const AVStream *PictureStream(const AVFormatContext *context) {
    // The first video stream is only remembered, because an attached cover may come later in the
    // list. The pointer belongs to context and must not outlive it.
    const AVStream *video = nullptr;
    for (unsigned i = 0; i < context->nb_streams; ++i) {
        const AVStream *s = context->streams[i];
        if (s->codecpar->codec_type != AVMEDIA_TYPE_VIDEO) continue;
        if (s->disposition & AV_DISPOSITION_ATTACHED_PIC) return s;
        if (!video) video = s;
    }
    return video;
}

// Lets the early returns and exceptions in CreateThumbnail release the C library's objects.
struct ThumbnailerDeleter {
    void operator()(video_thumbnailer *t) const { video_thumbnailer_destroy(t); }
};
struct ImageDataDeleter {
    void operator()(image_data *d) const { video_thumbnailer_destroy_image_data(d); }
};

} // namespace

std::optional<image::Bitmap> CreateThumbnail(const std::string &path, int maxWidth, int maxHeight) {
    try {
        if (maxWidth <= 0 || maxHeight <= 0) return std::nullopt;
        MediaInput input = OpenMediaInput(path, true);
        if (!input || !DemuxerAllowed(input->iformat)) return std::nullopt;
        const AVStream *stream = PictureStream(input.get());
        if (!stream) return std::nullopt;
        const int w = stream->codecpar->width, h = stream->codecpar->height;
        if (w <= 0 || h <= 0) return std::nullopt;
        // The 1.0 keeps small pictures from being enlarged. 1920x1080 into 256x256 takes the
        // smaller ratio, 256/1920, and gives 256x144.
        const double scale = std::min({1.0, double(maxWidth) / w, double(maxHeight) / h});
        // Adding 0.5 rounds to the nearest pixel, and at least 1 remains: 10000x10 into 100x100
        // scales by 0.01, where the height would otherwise become 0.
        const int targetW = std::max(1, static_cast<int>(w * scale + 0.5));
        const int targetH = std::max(1, static_cast<int>(h * scale + 0.5));

        // The thumbnailer probes the streams itself: it gets a context of its
        // own, opened the same guarded way (a probed one crashes it).
        MediaInput own = OpenMediaInput(path, false);
        if (!own) return std::nullopt;
        std::unique_ptr<video_thumbnailer, ThumbnailerDeleter> thumbnailer(video_thumbnailer_create());
        std::unique_ptr<image_data, ImageDataDeleter> data(video_thumbnailer_create_image_data());
        if (!thumbnailer || !data) return std::nullopt;
        // The size check and the copy below count on three bytes per pixel, so they must change
        // together with this type.
        thumbnailer->thumbnail_image_type = Rgb;
        // Matches PictureStream, which also puts an attached cover before the video; the target
        // size was computed from that stream.
        thumbnailer->prefer_embedded_metadata = 1;
        thumbnailer->maintain_aspect_ratio = 1;
        // A borrowed pointer: own is declared before thumbnailer and so is destroyed after it.
        thumbnailer->av_format_context = own.get();
        video_thumbnailer_set_size(thumbnailer.get(), targetW, targetH);
        if (video_thumbnailer_generate_thumbnail_to_buffer(thumbnailer.get(), path.c_str(), data.get()) != 0)
            return std::nullopt;
        const int outW = data->image_data_width, outH = data->image_data_height;
        // Uses the size the library reports, not the requested one. The product is taken in 64
        // bits so it does not overflow int; 256x144 needs 110592 bytes.
        if (!data->image_data_ptr || outW <= 0 || outH <= 0 ||
            static_cast<int64_t>(data->image_data_size) < int64_t(outW) * outH * 3)
            return std::nullopt;
        image::Bitmap bitmap;
        bitmap.width = outW;
        bitmap.height = outH;
        bitmap.rgba.resize(size_t(outW) * size_t(outH) * 4);
        const uint8_t *src = data->image_data_ptr;
        // i steps through four-byte target pixels and j through three-byte source pixels: the
        // second pixel goes from bytes 3-5 to bytes 4-6, and byte 7 becomes an opaque alpha.
        for (size_t i = 0, j = 0; i < bitmap.rgba.size(); i += 4, j += 3) {
            std::memcpy(&bitmap.rgba[i], src + j, 3);
            bitmap.rgba[i + 3] = 0xFF;
        }
        return bitmap;
    } catch (...) {
        return std::nullopt;
    }
}

std::optional<std::vector<uint8_t>> CreateThumbnailData(const std::string &path, NSBitmapImageFileType type,
                                                        int maxWidth, int maxHeight) {
    auto bitmap = CreateThumbnail(path, maxWidth, maxHeight);
    if (!bitmap) return std::nullopt;
    return image::Encode(*bitmap, type);
}

} // namespace vm
