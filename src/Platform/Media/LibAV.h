#pragma once

// The libavformat, libavcodec, libavutil and libswscale calls of the
// thumbnail and duration services, loaded on first use.
//
// Linking these libraries directly costs every process that loads this
// library some 50 ms at start (they pull in over a hundred codec and network
// libraries whose symbols the dynamic loader resolves), although most reads
// never call them. They are opened with dlopen the first time a service needs
// them instead; when they cannot be opened the services answer "no thumbnail"
// and "no duration".

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

namespace vm::libav {

struct Api {
    // libavutil
    void (*av_log_set_level)(int);
    int (*av_dict_set)(AVDictionary **, const char *, const char *, int);
    void (*av_dict_free)(AVDictionary **);
    AVFrame *(*av_frame_alloc)();
    void (*av_frame_free)(AVFrame **);
    const AVPixFmtDescriptor *(*av_pix_fmt_desc_get)(AVPixelFormat);
    void *(*av_mallocz)(size_t);
    // libavcodec
    AVPacket *(*av_packet_alloc)();
    AVPacket *(*av_packet_clone)(const AVPacket *);
    void (*av_packet_free)(AVPacket **);
    void (*av_packet_unref)(AVPacket *);
    int (*av_new_packet)(AVPacket *, int);
    const AVCodec *(*avcodec_find_decoder)(AVCodecID);
    AVCodecContext *(*avcodec_alloc_context3)(const AVCodec *);
    void (*avcodec_free_context)(AVCodecContext **);
    int (*avcodec_parameters_to_context)(AVCodecContext *, const AVCodecParameters *);
    int (*avcodec_open2)(AVCodecContext *, const AVCodec *, AVDictionary **);
    int (*avcodec_send_packet)(AVCodecContext *, const AVPacket *);
    int (*avcodec_receive_frame)(AVCodecContext *, AVFrame *);
    // libavformat
    AVFormatContext *(*avformat_alloc_context)();
    int (*avformat_open_input)(AVFormatContext **, const char *, const AVInputFormat *, AVDictionary **);
    int (*avformat_find_stream_info)(AVFormatContext *, AVDictionary **);
    void (*avformat_close_input)(AVFormatContext **);
    int (*av_read_frame)(AVFormatContext *, AVPacket *);
    const AVInputFormat *(*av_find_input_format)(const char *);
    // libswscale
    SwsContext *(*sws_getContext)(int, int, AVPixelFormat, int, int, AVPixelFormat, int, SwsFilter *,
                                  SwsFilter *, const double *);
    void (*sws_freeContext)(SwsContext *);
    int (*sws_scale)(SwsContext *, const uint8_t *const[], const int[], int, int, uint8_t *const[],
                     const int[]);
};

// The loaded calls (libav's logging already quieted), or null when a library
// or one of the calls is missing. Loaded once per process; thread-safe.
const Api *Get();
// The same with only libavutil, libavcodec and libswscale loaded, for
// decoding what was read without libavformat: its calls are set only once
// Get() has answered. libavformat alone pulls in some forty libraries more.
const Api *GetCodec();

} // namespace vm::libav
