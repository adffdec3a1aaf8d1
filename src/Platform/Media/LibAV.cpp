/*
 * Opens the libav libraries at run time and fills one process-wide table of function pointers in
 * two stages. GetCodec binds the utility, codec and scaling calls; Get runs that stage first, then
 * adds the container calls to the same table. Each stage keeps its result, so a failed load is not
 * tried again.
 */
#include "Platform/Media/LibAV.h"

#include <dlfcn.h>

#include <mutex>

extern "C" {
#include <libavcodec/version_major.h>
#include <libavformat/version_major.h>
#include <libavutil/version.h>
#include <libswscale/version_major.h>
}

namespace vm::libav {

namespace {

// The libraries this build was compiled against, by their file names.
constexpr const char *kAvutil = "libavutil.so." AV_STRINGIFY(LIBAVUTIL_VERSION_MAJOR);
// The major version is part of the name because struct layouts may change between majors: a major
// of 60 gives "libavcodec.so.60".
constexpr const char *kAvcodec = "libavcodec.so." AV_STRINGIFY(LIBAVCODEC_VERSION_MAJOR);
constexpr const char *kAvformat = "libavformat.so." AV_STRINGIFY(LIBAVFORMAT_VERSION_MAJOR);
constexpr const char *kSwscale = "libswscale.so." AV_STRINGIFY(LIBSWSCALE_VERSION_MAJOR);

// Fn is deduced from the slot, and dlsym checks no signature, so the field's declared type must
// match the real function.
template <typename Fn> bool Bind(void *library, const char *name, Fn &slot) {
    slot = reinterpret_cast<Fn>(::dlsym(library, name));
    return slot != nullptr;
}

bool LoadCodec(Api &api) {
    // The handles stay open for the life of the process.
    void *avutil = ::dlopen(kAvutil, RTLD_NOW | RTLD_LOCAL);
    void *avcodec = avutil ? ::dlopen(kAvcodec, RTLD_NOW | RTLD_LOCAL) : nullptr;
    void *swscale = avcodec ? ::dlopen(kSwscale, RTLD_NOW | RTLD_LOCAL) : nullptr;
    // Each open needs the one before it, so this one test covers all three.
    if (!swscale) return false;
// The name serves as both symbol and field, so an Api field must be spelled exactly like its
// function.
#define VM_BIND(library, name) Bind(library, #name, api.name)
    return VM_BIND(avutil, av_log_set_level) && VM_BIND(avutil, av_dict_set) &&
           VM_BIND(avutil, av_dict_free) && VM_BIND(avutil, av_frame_alloc) &&
           VM_BIND(avutil, av_frame_free) && VM_BIND(avutil, av_pix_fmt_desc_get) &&
           VM_BIND(avutil, av_mallocz) && VM_BIND(avcodec, av_packet_alloc) &&
           VM_BIND(avcodec, av_packet_clone) && VM_BIND(avcodec, av_packet_free) &&
           VM_BIND(avcodec, av_packet_unref) && VM_BIND(avcodec, av_new_packet) &&
           VM_BIND(avcodec, avcodec_find_decoder) && VM_BIND(avcodec, avcodec_alloc_context3) &&
           VM_BIND(avcodec, avcodec_free_context) && VM_BIND(avcodec, avcodec_parameters_to_context) &&
           VM_BIND(avcodec, avcodec_open2) && VM_BIND(avcodec, avcodec_send_packet) &&
           VM_BIND(avcodec, avcodec_receive_frame) && VM_BIND(swscale, sws_getContext) &&
           VM_BIND(swscale, sws_freeContext) && VM_BIND(swscale, sws_scale);
}

// Writes only the libavformat fields, as other threads may already be using the codec ones.
bool LoadFormat(Api &api) {
    void *avformat = ::dlopen(kAvformat, RTLD_NOW | RTLD_LOCAL);
    if (!avformat) return false;
    return VM_BIND(avformat, avformat_alloc_context) && VM_BIND(avformat, avformat_open_input) &&
           VM_BIND(avformat, avformat_find_stream_info) && VM_BIND(avformat, avformat_close_input) &&
           VM_BIND(avformat, av_read_frame) && VM_BIND(avformat, av_find_input_format);
#undef VM_BIND
}

Api &TheApi() {
    static Api api{};
    return api;
}

} // namespace

const Api *GetCodec() {
    static bool loaded = false;
    static std::once_flag once;
    std::call_once(once, [] {
        loaded = LoadCodec(TheApi());
        // A library must not write to the host's standard error.
        if (loaded) TheApi().av_log_set_level(AV_LOG_QUIET);
    });
    return loaded ? &TheApi() : nullptr;
}

const Api *Get() {
    static bool loaded = false;
    static std::once_flag once;
    // GetCodec has its own once_flag, so the nested call cannot deadlock. If only libavformat
    // fails, GetCodec still answers.
    std::call_once(once, [] { loaded = GetCodec() && LoadFormat(TheApi()); });
    return loaded ? &TheApi() : nullptr;
}

} // namespace vm::libav
