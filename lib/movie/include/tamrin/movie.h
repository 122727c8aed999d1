// movie.h - one movie of a run of snapshots: MP4 (H.264) or GIF.
//
// WriteMovie draws every snapshot as the picture renderer draws it
// (render.h: the same frame, background, arrows and annotations) and
// encodes the pictures in the order of the inputs into one file through
// FFmpeg's libraries, which are opened when the first movie is made
// (Debian's libavcodec, libavformat, libswscale and libavutil; the H.264
// encoder is libavcodec's libx264).  An MP4 is H.264 in yuv420p at even
// sizes, what players and slide programs take.  Snapshots are read and
// drawn on all CPUs at once and encoded in order.  The colour limits of a
// background are the same in every frame: the joined limits of all the
// snapshots unless the style fixes them.  A snapshot that cannot be read
// or drawn is named and skipped, or with strict ends the run with no movie.
// The movie is written under a temporary name beside it and renamed into
// place once complete.  Nothing here reports or ends the process.

#ifndef TAMRIN_MOVIE_H
#define TAMRIN_MOVIE_H

#include <string>
#include <string_view>
#include <vector>

#include <tamrin/outputfile.h>
#include <tamrin/render.h>

namespace tamrin {

enum class MovieFormat { MP4, GIF };

// The format named by a word ("mp4", "gif"), or of a file name's
// extension; false for any other.
bool MovieFormatFromName(std::string_view name, MovieFormat &format);
bool MovieFormatOfPath(std::string_view path, MovieFormat &format);

// Frames a second: 1 to this many.
constexpr int MAX_MOVIE_FPS = 240;

struct MovieOptions {
    // The picture of every frame (its size made even for an MP4; its
    // threads and index are the movie's own).
    PictureOptions picture;
    int fps = 10;
    // A snapshot that cannot be drawn ends the run, and no movie is written.
    bool strict = false;
    // Snapshots drawn at once; 0: every usable CPU.
    int threads = 0;
    // Where the movie's temporary file is noted for a program's signal
    // handler (outputfile.h), or nullptr.
    PendingOutputs *pending_outputs = nullptr;
};

// Whether the options can make a movie; a failure says what is wrong with
// them (one line, naming the option).
Outcome CheckMovieOptions(const MovieOptions &options);

// A snapshot that could not be read or drawn, and why (one line).
struct SkippedSnapshot {
    std::string path, reason;
};

struct MovieResult {
    bool written = false;  // the movie is in place
    int frames = 0;        // frames in it
    // Each snapshot skipped (or, with strict, the one that ended the run).
    std::vector<SkippedSnapshot> skipped;
    // Why no movie was written (empty when one was).
    std::string error;
};

// Writes the movie of the snapshots at the paths, in their order, to path.
MovieResult WriteMovie(const std::vector<std::string> &inputs, const std::string &path,
                       MovieFormat format, const MovieOptions &options);

}  // namespace tamrin

#endif  // TAMRIN_MOVIE_H
