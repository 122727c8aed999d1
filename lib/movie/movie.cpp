// movie.cpp - snapshots drawn on several threads and encoded in order.
//
// The writer runs in up to three steps.  When a background's colour limits
// come from the fields, every snapshot is read once (on all CPUs) for its
// limits, which are joined.  Then worker threads take the snapshots in
// order, read and draw each into an image of its own (DrawMeshImage), and
// the calling thread encodes the images in the order of the inputs as they
// come; the workers stay at most a few images ahead of the encoder, so the
// memory held is a few images whatever the length of the run.

#include <tamrin/movie.h>

#include <algorithm>
#include <bit>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

#include <tamrin/convert.h>
#include <tamrin/cpus.h>
#include <tamrin/figure.h>
#include <tamrin/outputfile.h>
#include <tamrin/vecfile.h>

#include "avload.h"

namespace tamrin {

namespace {

// FFmpeg's text for an error code.
std::string AvError(int code) {
    char text[256];
    if (Av().strerror(code, text, sizeof text) != 0)
        std::snprintf(text, sizeof text, "error %d", code);
    return text;
}

// Where the muxer writes: the movie's temporary file, and the system's
// error number of the first write or seek that failed.
struct FileSink {
    FILE *out;
    int error = 0;
};

int WritePacket(void *opaque, uint8_t *data, int size) {
    auto *sink = static_cast<FileSink *>(opaque);
    if (std::fwrite(data, 1, static_cast<std::size_t>(size), sink->out) ==
        static_cast<std::size_t>(size))
        return size;
    if (sink->error == 0) sink->error = errno != 0 ? errno : EIO;
    return AVERROR(EIO);
}

int64_t SeekFile(void *opaque, int64_t offset, int whence) {
    auto *sink = static_cast<FileSink *>(opaque);
    if (whence & AVSEEK_SIZE) {
        const long here = std::ftell(sink->out);
        if (std::fseek(sink->out, 0, SEEK_END) != 0) return -1;
        const long size = std::ftell(sink->out);
        std::fseek(sink->out, here, SEEK_SET);
        return size;
    }
    if (std::fseek(sink->out, static_cast<long>(offset), whence & ~AVSEEK_FORCE) != 0) {
        if (sink->error == 0) sink->error = errno;
        return -1;
    }
    return std::ftell(sink->out);
}

// One encoder and muxer on a stream: Open, Add for every frame, Finish.
// Each returns the empty text, or what went wrong.
class Encoder {
  public:
    ~Encoder() {
        if (packet_ != nullptr) Av().packet_free(&packet_);
        if (codec_ != nullptr) Av().codec_free_context(&codec_);
        if (io_ != nullptr) {
            Av().free(io_->buffer);
            Av().io_context_free(&io_);
        }
        if (format_ != nullptr) Av().format_free_context(format_);
    }

    std::string Open(FILE *out, MovieFormat kind, int width, int height, int fps) {
        sink_.out = out;
        const bool gif = kind == MovieFormat::GIF;
        int rc = Av().format_alloc_output_context2(&format_, nullptr, gif ? "gif" : "mp4", nullptr);
        if (rc < 0 || format_ == nullptr)
            return "no " + std::string(gif ? "GIF" : "MP4") +
                   " muxer in libavformat: " + AvError(rc);
        const AVCodec *codec = gif ? Av().codec_find_encoder(AV_CODEC_ID_GIF)
                                   : Av().codec_find_encoder_by_name("libx264");
        if (codec == nullptr)
            return gif ? "no GIF encoder in libavcodec"
                       : "no H.264 encoder (libx264) in libavcodec";
        stream_ = Av().format_new_stream(format_, nullptr);
        codec_ = Av().codec_alloc_context3(codec);
        if (stream_ == nullptr || codec_ == nullptr) return ErrMessage[ERR_NO_MEMORY];
        codec_->width = width;
        codec_->height = height;
        codec_->time_base = AVRational{1, fps};
        codec_->framerate = AVRational{fps, 1};
        codec_->pix_fmt = gif ? AV_PIX_FMT_RGB8 : AV_PIX_FMT_YUV420P;
        if (!gif) {
            // The pictures are turned into YUV by BT.601 in limited range,
            // and say so.
            codec_->colorspace = AVCOL_SPC_SMPTE170M;
            codec_->color_range = AVCOL_RANGE_MPEG;
            // x264's veryfast preset: a third of the time of its default
            // for files a few per cent larger at the same quality (CRF 23).
            Av().opt_set(codec_->priv_data, "preset", "veryfast", 0);
        }
        // The encoder's own threads, as many as it finds useful (libavcodec's
        // default is one).
        codec_->thread_count = 0;
        // The encoder's notices (x264's statistics) are not the host's to
        // print; its errors still are.  The offset moves the level of this
        // context's messages only: the process's log level, which belongs to
        // the host, is left as it is.
        codec_->log_level_offset = AV_LOG_INFO - AV_LOG_ERROR;
        if (format_->oformat->flags & AVFMT_GLOBALHEADER)
            codec_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        rc = Av().codec_open2(codec_, codec, nullptr);
        if (rc < 0) return "cannot open the encoder: " + AvError(rc);
        rc = Av().codec_parameters_from_context(stream_->codecpar, codec_);
        if (rc < 0) return AvError(rc);
        stream_->time_base = codec_->time_base;
        stream_->avg_frame_rate = AVRational{fps, 1};

        constexpr int IO_BUFFER = 1 << 16;
        auto *buffer = static_cast<unsigned char *>(Av().malloc(IO_BUFFER));
        if (buffer == nullptr) return ErrMessage[ERR_NO_MEMORY];
        io_ = Av().io_alloc_context(buffer, IO_BUFFER, 1, &sink_, nullptr, WritePacket, SeekFile);
        if (io_ == nullptr) {
            Av().free(buffer);
            return ErrMessage[ERR_NO_MEMORY];
        }
        format_->pb = io_;
        rc = Av().format_write_header(format_, nullptr);
        if (rc < 0) return Failure("cannot write the movie's header", rc);

        packet_ = Av().packet_alloc();
        if (packet_ == nullptr) return ErrMessage[ERR_NO_MEMORY];
        return std::string();
    }

    // The pixels the encoder takes.
    AVPixelFormat PixelFormat() const { return codec_->pix_fmt; }

    // Encodes the frame (in PixelFormat, of the movie's size) as the next.
    std::string Add(AVFrame *frame) {
        frame->pts = next_pts_++;
        return Send(frame);
    }

    std::string Finish() {
        std::string why = Send(nullptr);
        if (!why.empty()) return why;
        const int rc = Av().write_trailer(format_);
        if (rc < 0) return Failure("cannot finish the movie", rc);
        Av().io_flush(io_);
        if (sink_.error != 0) return SystemErrorText(sink_.error);
        return std::string();
    }

  private:
    // Sends a frame (nullptr: the end) and writes the packets that come out.
    std::string Send(AVFrame *frame) {
        int rc = Av().codec_send_frame(codec_, frame);
        if (rc < 0) return "cannot encode a frame: " + AvError(rc);
        for (;;) {
            rc = Av().codec_receive_packet(codec_, packet_);
            if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return std::string();
            if (rc < 0) return "cannot encode a frame: " + AvError(rc);
            Av().packet_rescale_ts(packet_, codec_->time_base, stream_->time_base);
            packet_->stream_index = stream_->index;
            rc = Av().interleaved_write_frame(format_, packet_);
            if (rc < 0) return Failure("cannot write a frame", rc);
        }
    }

    // A failed write says the system's reason when there is one.
    std::string Failure(const char *what, int rc) const {
        if (sink_.error != 0) return SystemErrorText(sink_.error);
        return std::string(what) + ": " + AvError(rc);
    }

    FileSink sink_{nullptr};
    AVFormatContext *format_ = nullptr;
    AVStream *stream_ = nullptr;
    AVCodecContext *codec_ = nullptr;
    AVIOContext *io_ = nullptr;
    AVPacket *packet_ = nullptr;
    int64_t next_pts_ = 0;
};

struct FrameDeleter {
    void operator()(AVFrame *frame) const { Av().frame_free(&frame); }
};
using FramePtr = std::unique_ptr<AVFrame, FrameDeleter>;

// Turns pictures into the encoder's frames, on the thread that drew them
// (each worker has one): the encoder's thread only encodes.
class FrameConverter {
  public:
    ~FrameConverter() {
        if (scale_ != nullptr) Av().scale_free(scale_);
    }
    // The width x height picture (Cairo's RGB24 words) as a new frame in
    // format; the empty text, or what went wrong.
    std::string Convert(const std::vector<uint32_t> &pixels, int width, int height,
                        AVPixelFormat format, FramePtr &out) {
        if (scale_ == nullptr) {
            // Cairo's RGB24 pixels are 32-bit words 0x00RRGGBB: in memory on
            // a little-endian machine blue, green, red and a byte unused.
            const AVPixelFormat source =
                std::endian::native == std::endian::little ? AV_PIX_FMT_BGR0 : AV_PIX_FMT_0RGB;
            scale_ = Av().scale_context(width, height, source, width, height, format, SWS_POINT,
                                        nullptr, nullptr, nullptr);
            if (scale_ == nullptr) return "cannot convert the pictures into the movie's pixels";
        }
        FramePtr frame(Av().frame_alloc());
        if (!frame) return ErrMessage[ERR_NO_MEMORY];
        frame->format = format;
        frame->width = width;
        frame->height = height;
        const int rc = Av().frame_get_buffer(frame.get(), 0);
        if (rc < 0) return AvError(rc);
        const uint8_t *src[1] = {reinterpret_cast<const uint8_t *>(pixels.data())};
        const int stride[1] = {4 * width};
        Av().scale(scale_, src, stride, 0, height, frame->data, frame->linesize);
        out = std::move(frame);
        return std::string();
    }

  private:
    SwsContext *scale_ = nullptr;
};

// Runs job(t) for t = 0 .. count - 1 on threads of their own, the last on
// the calling thread (fewer threads when no more can be started).
template <class Job>
void OnThreads(int count, Job &&job) {
    std::vector<std::thread> threads;
    for (int t = 0; t + 1 < count; ++t) {
        try {
            threads.emplace_back(job, t);
        } catch (const std::system_error &) {
            break;
        }
    }
    job(count - 1);
    for (std::thread &t : threads) t.join();
}

// The background's colour limits of the layer the picture shows.
ColourRange SnapshotRange(const GridVec3f &grid, const PictureOptions &picture) {
    int nx = 0, ny = 0, nz = 0;
    grid.GetDimensions(nx, ny, nz);
    const int layer = picture.layer < 0 ? nz / 2 : picture.layer;
    return FieldColourRange(grid, layer, picture.style.background, grid.GetInfo().value_factor,
                            picture.style.keep_zero);
}

bool RangeFromFields(const FigureStyle &style) {
    return !style.range_fixed &&
           (style.background == Background::X || style.background == Background::Y ||
            style.background == Background::Z || style.background == Background::MAGNITUDE ||
            style.background == Background::CHARGE);
}

// One snapshot on its way from a worker to the encoder.
struct Slot {
    bool done = false;
    std::string error;
    FramePtr frame;
};

}  // namespace

bool MovieFormatFromName(std::string_view name, MovieFormat &format) {
    if (name == "mp4") return format = MovieFormat::MP4, true;
    if (name == "gif") return format = MovieFormat::GIF, true;
    return false;
}

bool MovieFormatOfPath(std::string_view path, MovieFormat &format) {
    if (HasExtension(path, ".mp4")) return format = MovieFormat::MP4, true;
    if (HasExtension(path, ".gif")) return format = MovieFormat::GIF, true;
    return false;
}

Outcome CheckMovieOptions(const MovieOptions &options) {
    if (options.fps < 1 || options.fps > MAX_MOVIE_FPS)
        return Outcome::Failure("frame rate " + std::to_string(options.fps) + ": must be 1 to " +
                                std::to_string(MAX_MOVIE_FPS) + " frames a second");
    return CheckPictureOptions(options.picture);
}

MovieResult WriteMovie(const std::vector<std::string> &inputs, const std::string &path,
                       MovieFormat format, const MovieOptions &options) {
    MovieResult result;
    if (Outcome checked = CheckMovieOptions(options); !checked) {
        result.error = std::move(checked.report);
        return result;
    }
    if (inputs.empty()) {
        result.error = "no snapshots";
        return result;
    }
    // The movie never replaces one of its snapshots (by any name, a hard
    // or a symbolic link), nor the file of an array a snapshot names.
    for (const std::string &input : inputs) {
        std::string file, array;
        SplitArrayPath(input, file, array);
        if (Outcome kept = ReplacesInput(path, file); !kept) {
            result.error = std::move(kept.report);
            return result;
        }
    }
    if (!AvApi().error.empty()) {
        result.error = AvApi().error;
        return result;
    }
    PictureOptions picture = options.picture;
    picture.threads = 1;
    if (format == MovieFormat::MP4) {
        // yuv420p halves both sides.
        picture.width += picture.width % 2;
        picture.height += picture.height % 2;
    }
    const int n = static_cast<int>(inputs.size());
    const int cpus = options.threads > 0 ? options.threads : UsableCpuCount();
    const int workers = std::max(1, std::min(cpus, n));

    // The snapshots that failed, by index: "" for none.
    std::vector<std::string> failed(inputs.size());
    if (RangeFromFields(picture.style)) {
        std::vector<ColourRange> ranges(inputs.size());
        std::vector<char> have(inputs.size(), 0);
        std::atomic<int> next{0};
        OnThreads(workers, [&](int) {
            ThreadShare share(1);
            for (int i; (i = next++) < n;) {
                try {
                    GridFileRead read = ReadGridFile(inputs[i]);
                    failed[i] = std::move(read.report);
                    const std::unique_ptr<GridVec3f> grid = std::move(read.grid);
                    if (grid == nullptr) continue;
                    ranges[i] = SnapshotRange(*grid, picture);
                    have[i] = 1;
                } catch (const std::bad_alloc &) {
                    failed[i] = ErrMessage[ERR_NO_MEMORY];
                }
            }
        });
        bool any = false;
        for (int i = 0; i < n; ++i) {
            if (!have[i]) continue;
            picture.style.range =
                any ? JoinColourRanges(picture.style.range, ranges[i]) : ranges[i];
            any = true;
        }
        picture.style.range_fixed = any;
        for (int i = 0; i < n && options.strict; ++i) {
            if (!failed[i].empty()) {
                result.skipped.push_back({inputs[i], failed[i]});
                result.error = "no movie written: " + inputs[i] + " could not be read";
                return result;
            }
        }
    }

    OutputFile out(path, options.pending_outputs);
    if (out.Stream() == nullptr) {
        result.error = "cannot write " + path + ": " + out.Error();
        return result;
    }
    Encoder encoder;
    std::string why =
        encoder.Open(out.Stream(), format, picture.width, picture.height, options.fps);
    if (!why.empty()) {
        result.error = "cannot write " + path + ": " + why;
        return result;
    }

    // Workers draw up to `window` snapshots ahead of the one being encoded.
    const int window = 2 * workers;
    std::vector<Slot> slots(inputs.size());
    std::mutex mutex;
    std::condition_variable drawn, taken;
    int encoded = 0;     // snapshots the encoder is done with
    bool stop = false;   // the encoder gave up: workers leave
    int next_input = 0;  // the next snapshot a worker takes
    const AVPixelFormat pixel_format = encoder.PixelFormat();
    const auto worker = [&](int) {
        ThreadShare share(std::max(1, cpus / workers));
        FrameConverter converter;
        std::vector<uint32_t> pixels;
        for (;;) {
            int i;
            {
                std::unique_lock<std::mutex> lock(mutex);
                taken.wait(lock, [&] { return stop || next_input < encoded + window; });
                if (stop || next_input >= n) return;
                i = next_input++;
            }
            Slot slot;
            slot.error = failed[i];
            if (slot.error.empty()) {
                try {
                    GridFileRead read = ReadGridFile(inputs[i]);
                    slot.error = std::move(read.report);
                    const std::unique_ptr<GridVec3f> grid = std::move(read.grid);
                    if (grid != nullptr) {
                        PictureOptions own = picture;
                        own.index = i;
                        slot.error = DrawMeshImage(*grid, own, pixels).report;
                        if (slot.error.empty())
                            slot.error = converter.Convert(pixels, picture.width, picture.height,
                                                           pixel_format, slot.frame);
                    }
                } catch (const std::bad_alloc &) {
                    slot.error = ErrMessage[ERR_NO_MEMORY];
                }
            }
            slot.done = true;
            {
                std::lock_guard<std::mutex> lock(mutex);
                slots[i] = std::move(slot);
            }
            drawn.notify_all();
        }
    };

    std::vector<std::thread> threads;
    for (int t = 0; t < workers; ++t) {
        try {
            threads.emplace_back(worker, t);
        } catch (const std::system_error &) {
            break;
        }
    }
    if (threads.empty()) {
        result.error = "cannot start a thread to draw the snapshots";
        return result;
    }
    for (int i = 0; i < n && why.empty(); ++i) {
        Slot slot;
        {
            std::unique_lock<std::mutex> lock(mutex);
            drawn.wait(lock, [&] { return slots[i].done; });
            slot = std::move(slots[i]);
        }
        if (!slot.error.empty()) {
            result.skipped.push_back({inputs[i], slot.error});
            if (options.strict) why = "no movie written: " + inputs[i] + " could not be drawn";
        } else {
            why = encoder.Add(slot.frame.get());
            if (!why.empty()) why = "cannot write " + path + ": " + why;
            ++result.frames;
        }
        {
            std::lock_guard<std::mutex> lock(mutex);
            encoded = i + 1;
            if (!why.empty()) stop = true;
        }
        taken.notify_all();
    }
    {
        std::lock_guard<std::mutex> lock(mutex);
        stop = true;
    }
    taken.notify_all();
    for (std::thread &t : threads) t.join();

    if (why.empty() && result.frames == 0) why = "no movie written: no snapshot could be drawn";
    if (why.empty()) {
        why = encoder.Finish();
        if (!why.empty()) why = "cannot write " + path + ": " + why;
    }
    if (why.empty() && !out.Commit()) why = "cannot write " + path + ": " + out.Error();
    if (!why.empty()) {
        result.error = why;
        result.frames = 0;
        return result;
    }
    result.written = true;
    return result;
}

}  // namespace tamrin
