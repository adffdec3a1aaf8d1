// The picture is drawn with libavcodec and libswscale on the one libavformat
// input of the file: the attached picture's packet, or the first frame of the
// video stream that decodes. Every step is bounded (time, packets read,
// pixels), so a damaged file ends in "no thumbnail", never in a crash or hang.

#include "Platform/Media/Thumbnail.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string_view>

#include "Platform/Media/AudioDuration.h"
#include "Platform/Media/LibAV.h"

namespace vm {
namespace {

// Every call below works on an input that OpenMediaInput opened, which it
// does only once the libraries are loaded.
const libav::Api &AV() {
    return *libav::Get();
}

constexpr std::chrono::milliseconds kDrawTimeLimit{3000};
// Packets of the file read while looking for the first frame of a video.
constexpr int kMaxPackets = 1000;
// Packets handed to the decoder before it must have given a frame.
constexpr int kMaxVideoPackets = 300;
// Reads in a row that give no packet before the file counts as ended.
constexpr int kMaxFailedReads = 8;

// Containers whose demuxers read only the file itself. Playlists, manifests
// and session descriptions (hls, dash, concat, sdp, ...) are left out: they
// would make the decoder open further resources.
constexpr std::string_view kAllowedDemuxers[] = {
    "mov",          "matroska", "avi",  "asf", "flv",   "mpeg", "mpegts", "mpegvideo", "m4v", "h264",
    "hevc",         "ogg",      "flac", "mp3", "wav",   "w64",  "aiff",   "ape",       "wv",  "tta",
    "mpc",          "mpc8",     "dv",   "mxf", "rm",    "nsv",  "ivf",    "caf",       "wtv", "mjpeg",
    "yuv4mpegpipe", "obu",      "av1",  "vc1", "dirac", "dsf",  "aac"};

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

// The stream to draw: an attached picture first, else a video stream.
int PictureStreamIndex(const AVFormatContext *context) {
    int video = -1;
    for (unsigned i = 0; i < context->nb_streams; ++i) {
        const AVStream *s = context->streams[i];
        if (s->codecpar->codec_type != AVMEDIA_TYPE_VIDEO) continue;
        if (s->disposition & AV_DISPOSITION_ATTACHED_PIC) {
            if (s->attached_pic.data && s->attached_pic.size > 0) return static_cast<int>(i);
            continue;
        }
        if (video < 0) video = static_cast<int>(i);
    }
    return video;
}

bool SizeAllowed(int width, int height) {
    return width > 0 && height > 0 && uint64_t(width) * uint64_t(height) <= image::kMaxPixels;
}

struct CodecContextDeleter {
    void operator()(AVCodecContext *c) const { AV().avcodec_free_context(&c); }
};
struct FrameDeleter {
    void operator()(AVFrame *f) const { AV().av_frame_free(&f); }
};
struct PacketDeleter {
    void operator()(AVPacket *p) const { AV().av_packet_free(&p); }
};
struct ScalerDeleter {
    void operator()(SwsContext *s) const { AV().sws_freeContext(s); }
};
using CodecContext = std::unique_ptr<AVCodecContext, CodecContextDeleter>;
using Frame = std::unique_ptr<AVFrame, FrameDeleter>;
using Packet = std::unique_ptr<AVPacket, PacketDeleter>;

CodecContext OpenDecoder(const AVStream *stream) {
    const AVCodec *codec = AV().avcodec_find_decoder(stream->codecpar->codec_id);
    if (!codec) return nullptr;
    CodecContext context(AV().avcodec_alloc_context3(codec));
    if (!context || AV().avcodec_parameters_to_context(context.get(), stream->codecpar) < 0) return nullptr;
    // One thread: a frame comes out for the first packets, and no worker
    // threads hold frames of their own.
    context->thread_count = 1;
    context->max_pixels = static_cast<int64_t>(image::kMaxPixels);
    context->pkt_timebase = stream->time_base;
    if (AV().avcodec_open2(context.get(), codec, nullptr) < 0) return nullptr;
    return context;
}

// The first frame the decoder gives for the packet; none when it needs more.
bool ReceiveFrame(AVCodecContext *decoder, AVFrame *frame) {
    const int received = AV().avcodec_receive_frame(decoder, frame);
    return received >= 0 && SizeAllowed(frame->width, frame->height);
}

bool DecodeAttachedPicture(const AVStream *stream, AVFrame *frame) {
    CodecContext decoder = OpenDecoder(stream);
    if (!decoder) return false;
    Packet packet(AV().av_packet_clone(&stream->attached_pic));
    if (!packet) return false;
    if (AV().avcodec_send_packet(decoder.get(), packet.get()) < 0) return false;
    if (ReceiveFrame(decoder.get(), frame)) return true;
    AV().avcodec_send_packet(decoder.get(), nullptr);
    return ReceiveFrame(decoder.get(), frame);
}

bool DecodeFirstVideoFrame(AVFormatContext *context, int index, AVFrame *frame) {
    CodecContext decoder = OpenDecoder(context->streams[index]);
    if (!decoder) return false;
    Packet packet(AV().av_packet_alloc());
    if (!packet) return false;
    int videoPackets = 0, failedReads = 0;
    for (int read = 0; read < kMaxPackets && videoPackets < kMaxVideoPackets; ++read) {
        // A packet that cannot be read (a damaged offset answers "end of
        // file") is passed over; at the true end every read fails. The counts
        // and the input's deadline bound the search.
        const int got = AV().av_read_frame(context, packet.get());
        if (got == AVERROR_EXIT) break;
        if (got < 0) {
            if (++failedReads >= kMaxFailedReads) break;
            continue;
        }
        failedReads = 0;
        const bool ours = packet->stream_index == index;
        const int sent = ours ? AV().avcodec_send_packet(decoder.get(), packet.get()) : 0;
        AV().av_packet_unref(packet.get());
        if (!ours) continue;
        ++videoPackets;
        if (sent < 0 && sent != AVERROR(EAGAIN) && sent != AVERROR_INVALIDDATA) return false;
        if (ReceiveFrame(decoder.get(), frame)) return true;
    }
    if (AV().avcodec_send_packet(decoder.get(), nullptr) < 0) return false;
    return ReceiveFrame(decoder.get(), frame);
}

std::optional<image::Bitmap> ScaleToBitmap(const AVFrame *frame, int maxWidth, int maxHeight) {
    const int w = frame->width, h = frame->height;
    const auto format = static_cast<AVPixelFormat>(frame->format);
    if (!SizeAllowed(w, h) || format == AV_PIX_FMT_NONE) return std::nullopt;
    const double scale = std::min({1.0, double(maxWidth) / w, double(maxHeight) / h});
    const int targetW = std::max(1, static_cast<int>(w * scale + 0.5));
    const int targetH = std::max(1, static_cast<int>(h * scale + 0.5));
    std::unique_ptr<SwsContext, ScalerDeleter> scaler(AV().sws_getContext(
        w, h, format, targetW, targetH, AV_PIX_FMT_RGBA, SWS_BILINEAR, nullptr, nullptr, nullptr));
    if (!scaler) return std::nullopt;
    image::Bitmap bitmap;
    bitmap.width = targetW;
    bitmap.height = targetH;
    bitmap.rgba.resize(size_t(targetW) * size_t(targetH) * 4);
    uint8_t *planes[4] = {bitmap.rgba.data(), nullptr, nullptr, nullptr};
    int strides[4] = {targetW * 4, 0, 0, 0};
    if (AV().sws_scale(scaler.get(), frame->data, frame->linesize, 0, h, planes, strides) != targetH)
        return std::nullopt;
    // Keep the alpha of pictures that carry one; video frames are opaque.
    const AVPixFmtDescriptor *descriptor = AV().av_pix_fmt_desc_get(format);
    bitmap.hasAlpha = descriptor && (descriptor->flags & AV_PIX_FMT_FLAG_ALPHA);
    return bitmap;
}

} // namespace

bool MayHavePicture(const MediaInput &input) {
    const AVFormatContext *context = input.get();
    if (!context || !DemuxerAllowed(context->iformat)) return false;
    for (unsigned i = 0; i < context->nb_streams; ++i)
        if (context->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) return true;
    return false;
}

std::optional<image::Bitmap> CreateThumbnail(MediaInput &input, int maxWidth, int maxHeight) {
    try {
        if (maxWidth <= 0 || maxHeight <= 0 || !MayHavePicture(input)) return std::nullopt;
        AVFormatContext *context = input.get();
        input.setTimeLimit(kDrawTimeLimit);
        int index = PictureStreamIndex(context);
        if (index < 0) return std::nullopt;
        const AVStream *stream = context->streams[index];
        Frame frame(AV().av_frame_alloc());
        if (!frame) return std::nullopt;
        bool decoded = false;
        if (stream->disposition & AV_DISPOSITION_ATTACHED_PIC) {
            decoded = DecodeAttachedPicture(stream, frame.get());
        } else {
            // Headers that leave the codec unknown need the streams probed.
            if (stream->codecpar->codec_id == AV_CODEC_ID_NONE) {
                if (!ReadStreamInfo(input)) return std::nullopt;
                index = PictureStreamIndex(context);
                if (index < 0) return std::nullopt;
            }
            decoded = DecodeFirstVideoFrame(context, index, frame.get());
        }
        if (!decoded) return std::nullopt;
        return ScaleToBitmap(frame.get(), maxWidth, maxHeight);
    } catch (...) {
        return std::nullopt;
    }
}

std::optional<image::Bitmap> CreateThumbnailFromPicture(const uint8_t *data, size_t size, int maxWidth,
                                                        int maxHeight) {
    try {
        if (maxWidth <= 0 || maxHeight <= 0) return std::nullopt;
        auto bitmap = image::DecodeImage(data, size);
        if (!bitmap) return std::nullopt;
        return image::ScaleToFit(*bitmap, maxWidth, maxHeight);
    } catch (...) {
        return std::nullopt;
    }
}

std::optional<image::Bitmap> CreateThumbnail(const std::string &path, int maxWidth, int maxHeight) {
    try {
        if (maxWidth <= 0 || maxHeight <= 0) return std::nullopt;
        MediaInput input = OpenMediaInput(path, false);
        return CreateThumbnail(input, maxWidth, maxHeight);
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
