// avload.cpp - FFmpeg's functions looked up in its shared libraries at run
// time.

#include "avload.h"

#include <dlfcn.h>

#include <libavutil/avutil.h>
#include <libswscale/version.h>

namespace tamrin {

namespace {

// The run-time name of a library of the major version compiled against.
std::string LibraryName(const char *lib, int major) {
    return std::string("lib") + lib + ".so." + std::to_string(major);
}

struct Slot {
    int library;  // index into LIBRARIES
    const char *name;
    void *pointer;  // an AvFunctions member, a function pointer
};

static_assert(sizeof(void *) == sizeof(AvFunctions::malloc));

AvLibrary Load() {
    AvLibrary lib;
    const std::string LIBRARIES[] = {
        LibraryName("avutil", LIBAVUTIL_VERSION_MAJOR),
        LibraryName("avcodec", LIBAVCODEC_VERSION_MAJOR),
        LibraryName("swscale", LIBSWSCALE_VERSION_MAJOR),
        LibraryName("avformat", LIBAVFORMAT_VERSION_MAJOR),
    };
    void *handles[4] = {};
    for (int i = 0; i < 4; ++i) {
        handles[i] = dlopen(LIBRARIES[i].c_str(), RTLD_NOW | RTLD_LOCAL);
        if (handles[i] == nullptr) {
            const char *why = dlerror();
            lib.error = std::string("cannot load ") + LIBRARIES[i] + ": " +
                        (why != nullptr ? why : "the loader gave no reason");
            for (int k = 0; k < i; ++k) dlclose(handles[k]);
            return lib;
        }
    }
    AvFunctions &f = lib.call;
    const Slot slots[] = {
        {0, "av_frame_alloc", &f.frame_alloc},
        {0, "av_frame_free", &f.frame_free},
        {0, "av_frame_get_buffer", &f.frame_get_buffer},
        {0, "av_frame_make_writable", &f.frame_make_writable},
        {0, "av_malloc", &f.malloc},
        {0, "av_free", &f.free},
        {0, "av_opt_set", &f.opt_set},
        {0, "av_strerror", &f.strerror},
        {0, "av_log_set_level", &f.log_set_level},
        {1, "avcodec_find_encoder", &f.codec_find_encoder},
        {1, "avcodec_find_encoder_by_name", &f.codec_find_encoder_by_name},
        {1, "avcodec_alloc_context3", &f.codec_alloc_context3},
        {1, "avcodec_free_context", &f.codec_free_context},
        {1, "avcodec_open2", &f.codec_open2},
        {1, "avcodec_parameters_from_context", &f.codec_parameters_from_context},
        {1, "avcodec_send_frame", &f.codec_send_frame},
        {1, "avcodec_receive_packet", &f.codec_receive_packet},
        {1, "av_packet_alloc", &f.packet_alloc},
        {1, "av_packet_free", &f.packet_free},
        {1, "av_packet_rescale_ts", &f.packet_rescale_ts},
        {2, "sws_getContext", &f.scale_context},
        {2, "sws_scale", &f.scale},
        {2, "sws_freeContext", &f.scale_free},
        {3, "avformat_alloc_output_context2", &f.format_alloc_output_context2},
        {3, "avformat_new_stream", &f.format_new_stream},
        {3, "avformat_free_context", &f.format_free_context},
        {3, "avformat_write_header", &f.format_write_header},
        {3, "av_interleaved_write_frame", &f.interleaved_write_frame},
        {3, "av_write_trailer", &f.write_trailer},
        {3, "avio_alloc_context", &f.io_alloc_context},
        {3, "avio_context_free", &f.io_context_free},
        {3, "avio_flush", &f.io_flush},
    };
    for (const Slot &s : slots) {
        void *p = dlsym(handles[s.library], s.name);
        if (p == nullptr) {
            lib.call = AvFunctions();
            lib.error =
                std::string("cannot load ") + LIBRARIES[s.library] + ": no function " + s.name;
            for (void *h : handles) dlclose(h);
            return lib;
        }
        *static_cast<void **>(s.pointer) = p;
    }
    // The encoders' notices (x264's statistics) are not the program's to
    // print; errors still are.
    f.log_set_level(AV_LOG_ERROR);
    return lib;
}

}  // namespace

const AvLibrary &AvApi() {
    static const AvLibrary library = Load();
    return library;
}

}  // namespace tamrin
