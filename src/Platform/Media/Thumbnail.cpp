// The picture is drawn with libavcodec and libswscale on the one libavformat
// input of the file: the attached picture's packet, or the first frame of the
// video stream that decodes. Every step is bounded (time, packets read,
// pixels), so a damaged file ends in "no thumbnail", never in a crash or hang.

#include "Platform/Media/Thumbnail.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string_view>

#include "Platform/MP4/MP4FileModel.h"
#include "Platform/Media/AudioDuration.h"
#include "Platform/Media/LibAV.h"

namespace vm {
namespace {

// Every call below works on an input that OpenMediaInput opened, which it
// does only once the libraries are loaded, or on a decoder the MPEG-4 path
// made after loading the codec libraries.
const libav::Api &AV() {
    return *libav::GetCodec();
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
    const auto [targetW, targetH] = image::FitSize(w, h, maxWidth, maxHeight);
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

// ---- MPEG-4 video without libavformat ----------------------------------------------------

using mp4::Box;
using mp4::FindChild;
using mp4::FourCC;
using mp4::ReadU32;
using mp4::ReadU64;

// Bytes of one sample no decoder needs more of for a first frame.
constexpr uint32_t kMaxSampleBytes = 16u << 20;

struct VideoSample {
    AVCodecID codec = AV_CODEC_ID_NONE;
    std::vector<uint8_t> config; // the decoder configuration box's payload
    int width = 0, height = 0;
    uint64_t offset = 0;
    uint32_t size = 0;
};

// The codec of a visual sample entry and the child box that holds its
// configuration (0: none needed); none for entries not drawn this way.
std::optional<std::pair<AVCodecID, uint32_t>> EntryCodec(uint32_t type) {
    if (type == FourCC("avc1") || type == FourCC("avc3"))
        return std::make_pair(AV_CODEC_ID_H264, FourCC("avcC"));
    if (type == FourCC("hvc1") || type == FourCC("hev1"))
        return std::make_pair(AV_CODEC_ID_HEVC, FourCC("hvcC"));
    if (type == FourCC("av01")) return std::make_pair(AV_CODEC_ID_AV1, FourCC("av1C"));
    if (type == FourCC("jpeg") || type == FourCC("mjpa")) return std::make_pair(AV_CODEC_ID_MJPEG, 0u);
    return std::nullopt;
}

// A full box's payload after version and flags, and its entry count.
std::optional<std::pair<uint64_t, uint32_t>> Table(const uint8_t *d, const Box &box, uint32_t entryBytes,
                                                   uint32_t headerBytes = 8) {
    if (box.payloadSize() < headerBytes) return std::nullopt;
    const uint32_t count = ReadU32(d + box.payload() + headerBytes - 4);
    if (entryBytes && uint64_t(count) * entryBytes > box.payloadSize() - headerBytes) return std::nullopt;
    return std::make_pair(box.payload() + headerBytes, count);
}

// Where the first key frame of the first video track lies; none when the
// track or its tables are not the plain kind (fragments, an unknown codec,
// tables that do not add up).
std::optional<VideoSample> FirstKeyFrame(const mp4::File &file) {
    const uint8_t *d = file.moov().data();
    for (const mp4::Track &track : file.tracks()) {
        if (track.handler != FourCC("vide")) continue;
        // Only the first video track, as the service takes the first video stream.
        if (!track.entry || track.entry->payloadSize() < 78) return std::nullopt;
        const Box &entry = *track.entry;
        const auto codec = EntryCodec(entry.type);
        if (!codec) return std::nullopt;
        VideoSample sample;
        sample.codec = codec->first;
        sample.width = mp4::ReadU16(d + entry.payload() + 24);
        sample.height = mp4::ReadU16(d + entry.payload() + 26);
        if (codec->second) {
            auto config = mp4::FindBox(d, track.entryChildStart, entry.end(), codec->second);
            if (!config || config->payloadSize() == 0 || config->payloadSize() > (1u << 20))
                return std::nullopt;
            sample.config.assign(d + config->payload(), d + config->end());
        }
        auto mdia = FindChild(d, track.trak, FourCC("mdia"));
        auto minf = mdia ? FindChild(d, *mdia, FourCC("minf")) : std::nullopt;
        auto stbl = minf ? FindChild(d, *minf, FourCC("stbl")) : std::nullopt;
        if (!stbl) return std::nullopt;
        auto stsz = FindChild(d, *stbl, FourCC("stsz"));
        auto stsc = FindChild(d, *stbl, FourCC("stsc"));
        auto stco = FindChild(d, *stbl, FourCC("stco"));
        auto co64 = stco ? std::nullopt : FindChild(d, *stbl, FourCC("co64"));
        auto stss = FindChild(d, *stbl, FourCC("stss"));
        if (!stsz || !stsc || (!stco && !co64)) return std::nullopt;

        // The first key frame: the first sync sample, or sample 1 when every sample is one.
        uint32_t number = 1;
        if (stss) {
            auto table = Table(d, *stss, 4);
            if (!table || table->second == 0) return std::nullopt;
            number = ReadU32(d + table->first);
            if (number == 0) return std::nullopt;
        }
        // stsz: a fixed size, or one size a sample.
        if (stsz->payloadSize() < 12) return std::nullopt;
        const uint32_t fixedSize = ReadU32(d + stsz->payload() + 4);
        const uint32_t samples = ReadU32(d + stsz->payload() + 8);
        if (number > samples || (!fixedSize && uint64_t(samples) * 4 > stsz->payloadSize() - 12))
            return std::nullopt;
        auto sizeOf = [&](uint32_t n) {
            return fixedSize ? fixedSize : ReadU32(d + stsz->payload() + 12 + 4 * uint64_t(n - 1));
        };
        // stsc: runs of chunks with as many samples each; find the chunk of the sample.
        auto runs = Table(d, *stsc, 12);
        auto chunks = stco ? Table(d, *stco, 4) : Table(d, *co64, 8);
        if (!runs || !chunks || runs->second == 0) return std::nullopt;
        uint32_t first = 1;            // the sample that starts the current chunk
        std::optional<uint32_t> chunk; // the chunk holding the sample, from 1
        for (uint32_t r = 0; r < runs->second && !chunk; ++r) {
            const uint8_t *run = d + runs->first + 12 * uint64_t(r);
            const uint32_t firstChunk = ReadU32(run), perChunk = ReadU32(run + 4);
            const uint32_t nextChunk = r + 1 < runs->second ? ReadU32(run + 12) : chunks->second + 1;
            if (firstChunk == 0 || nextChunk <= firstChunk || perChunk == 0) return std::nullopt;
            const uint64_t inRun = uint64_t(nextChunk - firstChunk) * perChunk;
            if (number < uint64_t(first) + inRun) {
                chunk = firstChunk + (number - first) / perChunk;
                first += ((number - first) / perChunk) * perChunk;
            } else {
                if (uint64_t(first) + inRun > samples + uint64_t(1)) return std::nullopt;
                first += uint32_t(inRun);
            }
        }
        if (!chunk || *chunk > chunks->second) return std::nullopt;
        uint64_t offset = stco ? ReadU32(d + chunks->first + 4 * uint64_t(*chunk - 1))
                               : ReadU64(d + chunks->first + 8 * uint64_t(*chunk - 1));
        for (uint32_t n = first; n < number; ++n)
            offset += sizeOf(n);
        sample.offset = offset;
        sample.size = sizeOf(number);
        if (sample.size == 0 || sample.size > kMaxSampleBytes) return std::nullopt;
        return sample;
    }
    return std::nullopt;
}

bool DecodeSample(const VideoSample &sample, const std::vector<uint8_t> &bytes, AVFrame *frame) {
    const AVCodec *codec = AV().avcodec_find_decoder(sample.codec);
    if (!codec) return false;
    CodecContext decoder(AV().avcodec_alloc_context3(codec));
    if (!decoder) return false;
    decoder->width = sample.width;
    decoder->height = sample.height;
    if (!sample.config.empty()) {
        // The decoder frees it with the context.
        auto *extra =
            static_cast<uint8_t *>(AV().av_mallocz(sample.config.size() + AV_INPUT_BUFFER_PADDING_SIZE));
        if (!extra) return false;
        std::memcpy(extra, sample.config.data(), sample.config.size());
        decoder->extradata = extra;
        decoder->extradata_size = static_cast<int>(sample.config.size());
    }
    decoder->thread_count = 1;
    decoder->max_pixels = static_cast<int64_t>(image::kMaxPixels);
    if (AV().avcodec_open2(decoder.get(), codec, nullptr) < 0) return false;
    Packet packet(AV().av_packet_alloc());
    if (!packet || AV().av_new_packet(packet.get(), static_cast<int>(bytes.size())) < 0) return false;
    std::memcpy(packet->data, bytes.data(), bytes.size());
    packet->flags |= AV_PKT_FLAG_KEY;
    if (AV().avcodec_send_packet(decoder.get(), packet.get()) < 0) return false;
    if (ReceiveFrame(decoder.get(), frame)) return true;
    AV().avcodec_send_packet(decoder.get(), nullptr);
    return ReceiveFrame(decoder.get(), frame);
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

std::optional<image::Bitmap> CreateMP4VideoThumbnail(const std::string &path, int maxWidth, int maxHeight) {
    try {
        if (maxWidth <= 0 || maxHeight <= 0) return std::nullopt;
        const auto file = mp4::File::Open(path, false);
        if (!file) return std::nullopt;
        const auto sample = FirstKeyFrame(*file);
        if (!sample) return std::nullopt;
        const auto bytes = file->ReadBytes(sample->offset, sample->size);
        if (!bytes || !libav::GetCodec()) return std::nullopt;
        Frame frame(AV().av_frame_alloc());
        if (!frame || !DecodeSample(*sample, *bytes, frame.get())) return std::nullopt;
        return ScaleToBitmap(frame.get(), maxWidth, maxHeight);
    } catch (...) {
        return std::nullopt;
    }
}

std::optional<image::Bitmap> CreateThumbnailFromPicture(const uint8_t *data, size_t size, int maxWidth,
                                                        int maxHeight) {
    try {
        if (maxWidth <= 0 || maxHeight <= 0) return std::nullopt;
        return image::DecodeImageToFit(data, size, maxWidth, maxHeight);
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
