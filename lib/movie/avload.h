// avload.h - FFmpeg's libraries opened when the first movie is made.
// Internal to the movie writer; not installed.
//
// As the renderer does with Cairo, the movie writer does not link FFmpeg's
// libraries: they load some fifty libraries (the codecs') at every start of
// a program that links them, and most runs make no movie.  AvApi() opens
// libavutil, libavcodec, libswscale and libavformat (the major versions
// the build was compiled against) at run time the first time it is called,
// on any thread, and resolves every function the writer calls into a
// table of pointers typed as the headers declare them.  A library or a
// function missing gives every call the same failure, naming the library
// and the loader's reason.  The libraries stay open until the process ends.

#ifndef TAMRIN_MOVIE_AVLOAD_H
#define TAMRIN_MOVIE_AVLOAD_H

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/log.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include <string>

#include "support/dynload.h"

namespace tamrin {

// The FFmpeg functions the movie writer calls, named without their
// library's prefix (av_, avcodec_ as codec_, avformat_ as format_, avio_ as
// io_; swscale's as scale_context, scale, scale_free).
struct AvFunctions {
    // libavutil
    decltype(&::av_frame_alloc) frame_alloc = nullptr;
    decltype(&::av_frame_free) frame_free = nullptr;
    decltype(&::av_frame_get_buffer) frame_get_buffer = nullptr;
    decltype(&::av_frame_make_writable) frame_make_writable = nullptr;
    decltype(&::av_malloc) malloc = nullptr;
    decltype(&::av_free) free = nullptr;
    decltype(&::av_opt_set) opt_set = nullptr;
    decltype(&::av_strerror) strerror = nullptr;
    // libavcodec
    decltype(&::avcodec_find_encoder) codec_find_encoder = nullptr;
    decltype(&::avcodec_find_encoder_by_name) codec_find_encoder_by_name = nullptr;
    decltype(&::avcodec_alloc_context3) codec_alloc_context3 = nullptr;
    decltype(&::avcodec_free_context) codec_free_context = nullptr;
    decltype(&::avcodec_open2) codec_open2 = nullptr;
    decltype(&::avcodec_parameters_from_context) codec_parameters_from_context = nullptr;
    decltype(&::avcodec_send_frame) codec_send_frame = nullptr;
    decltype(&::avcodec_receive_packet) codec_receive_packet = nullptr;
    decltype(&::av_packet_alloc) packet_alloc = nullptr;
    decltype(&::av_packet_free) packet_free = nullptr;
    decltype(&::av_packet_rescale_ts) packet_rescale_ts = nullptr;
    // libswscale
    decltype(&::sws_getContext) scale_context = nullptr;
    decltype(&::sws_scale) scale = nullptr;
    decltype(&::sws_freeContext) scale_free = nullptr;
    // libavformat
    decltype(&::avformat_alloc_output_context2) format_alloc_output_context2 = nullptr;
    decltype(&::avformat_new_stream) format_new_stream = nullptr;
    decltype(&::avformat_free_context) format_free_context = nullptr;
    decltype(&::avformat_write_header) format_write_header = nullptr;
    decltype(&::av_interleaved_write_frame) interleaved_write_frame = nullptr;
    decltype(&::av_write_trailer) write_trailer = nullptr;
    decltype(&::avio_alloc_context) io_alloc_context = nullptr;
    decltype(&::avio_context_free) io_context_free = nullptr;
    decltype(&::avio_flush) io_flush = nullptr;
};

// The libraries loaded, or why they could not be (error: "cannot load
// libavcodec.so.59: <the loader's reason>").
using AvLibrary = FunctionTable<AvFunctions>;

// The libraries loaded by the first call, from any thread; every call gives
// that load's result.
const AvLibrary &AvApi();

// The functions of AvApi(), for use once its error was found empty.
inline const AvFunctions &Av() {
    return AvApi().call;
}

}  // namespace tamrin

#endif  // TAMRIN_MOVIE_AVLOAD_H
