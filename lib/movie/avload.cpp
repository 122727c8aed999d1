// avload.cpp - FFmpeg's functions looked up in its shared libraries at run
// time.

#include "avload.h"

#include <libavutil/avutil.h>
#include <libswscale/version.h>

#include <memory>
#include <span>
#include <type_traits>
#include <vector>

#include "support/dynload.h"

namespace tamrin {

namespace {

// The run-time name of a library of the major version compiled against.
std::string LibraryName(const char *lib, int major) {
    // ("avcodec", 59) gives "libavcodec.so.59". The major version has to match the headers,
    // because the movie writer reads and sets fields of FFmpeg's structs directly, and their
    // layout may change between major versions.
    return std::string("lib") + lib + ".so." + std::to_string(major);
}

// Fills the function table from the four libraries in turn. The result holds either a complete
// table or an error with an empty table, never a partly filled one.
AvLibrary Load() {
    AvLibrary lib;
    // The tables below hold addresses of members of this very object, so it must stay in place
    // until the last library is resolved.
    AvFunctions &f = lib.call;
    const LibrarySymbol avutil[] = {
        {"av_frame_alloc", &f.frame_alloc},
        {"av_frame_free", &f.frame_free},
        {"av_frame_get_buffer", &f.frame_get_buffer},
        {"av_frame_make_writable", &f.frame_make_writable},
        {"av_malloc", &f.malloc},
        {"av_free", &f.free},
        {"av_opt_set", &f.opt_set},
        {"av_strerror", &f.strerror},
    };
    // Symbols are grouped by the library that exports them, not by prefix: the av_packet functions
    // belong to libavcodec.
    const LibrarySymbol avcodec[] = {
        {"avcodec_find_encoder", &f.codec_find_encoder},
        {"avcodec_find_encoder_by_name", &f.codec_find_encoder_by_name},
        {"avcodec_alloc_context3", &f.codec_alloc_context3},
        {"avcodec_free_context", &f.codec_free_context},
        {"avcodec_open2", &f.codec_open2},
        {"avcodec_parameters_from_context", &f.codec_parameters_from_context},
        {"avcodec_send_frame", &f.codec_send_frame},
        {"avcodec_receive_packet", &f.codec_receive_packet},
        {"av_packet_alloc", &f.packet_alloc},
        {"av_packet_free", &f.packet_free},
        {"av_packet_rescale_ts", &f.packet_rescale_ts},
    };
    const LibrarySymbol swscale[] = {
        {"sws_getContext", &f.scale_context},
        {"sws_scale", &f.scale},
        {"sws_freeContext", &f.scale_free},
    };
    const LibrarySymbol avformat[] = {
        {"avformat_alloc_output_context2", &f.format_alloc_output_context2},
        {"avformat_new_stream", &f.format_new_stream},
        {"avformat_free_context", &f.format_free_context},
        {"avformat_write_header", &f.format_write_header},
        {"av_interleaved_write_frame", &f.interleaved_write_frame},
        {"av_write_trailer", &f.write_trailer},
        {"avio_alloc_context", &f.io_alloc_context},
        {"avio_context_free", &f.io_context_free},
        {"avio_flush", &f.io_flush},
    };
    // Here 8 + 11 + 3 + 9 = 31 entries. A member added to AvFunctions without an entry stops the
    // build instead of leaving a null pointer to be called. Only the number is compared, so an
    // entry listed twice in place of another would pass.
    static_assert(std::extent_v<decltype(avutil)> + std::extent_v<decltype(avcodec)> +
                          std::extent_v<decltype(swscale)> + std::extent_v<decltype(avformat)> ==
                      FunctionSlots<AvFunctions>(),
                  "every member of AvFunctions has its slot");
    const std::string names[] = {
        LibraryName("avutil", LIBAVUTIL_VERSION_MAJOR),
        LibraryName("avcodec", LIBAVCODEC_VERSION_MAJOR),
        LibraryName("swscale", LIBSWSCALE_VERSION_MAJOR),
        LibraryName("avformat", LIBAVFORMAT_VERSION_MAJOR),
    };
    // Same order as names: index i pairs a library with its symbols, and the assertion below
    // compares only the lengths.
    const std::span<const LibrarySymbol> symbols[] = {avutil, avcodec, swscale, avformat};
    static_assert(std::extent_v<decltype(symbols)> == std::extent_v<decltype(names)>);
    // Every library opened and resolved, or none kept.
    std::vector<std::unique_ptr<SharedLibrary>> libraries;
    for (std::size_t i = 0; i < std::size(names); ++i) {
        const char *name = names[i].c_str();
        libraries.push_back(std::make_unique<SharedLibrary>(std::span(&name, 1)));
        if (!libraries.back()->Resolve(symbols[i])) {
            // Earlier libraries may have filled their members already, and those libraries are
            // dropped on return without Keep, so their pointers must not get out.
            lib.call = AvFunctions();
            lib.error = libraries.back()->error();
            return lib;
        }
    }
    // Keep waits until every library has resolved; called inside the loop, it would hold the first
    // ones open after a later one failed.
    for (auto &library : libraries) library->Keep();
    return lib;
}

}  // namespace

const AvLibrary &AvApi() {
    // C++ runs this initialisation once, with other threads waiting for it. A failed load is
    // remembered too and not tried again.
    static const AvLibrary library = Load();
    return library;
}

}  // namespace tamrin
