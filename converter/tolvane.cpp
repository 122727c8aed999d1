// tolvane - converts a VIO binary vector field to a KVX rectangular-mesh text.
//
//   tolvane [input.vio | <input.vio] >output.kvx
//   tolvane [OPTIONS] FILE...
//
// The first form: the whole field is read into a grid mesh before the
// first output line is written, so standard output is either empty or
// carries the complete file.  Messages go to standard error.  Exit status
// 0 after a complete conversion, 1 after any failure, a failed write
// included.  The second form, chosen when the first argument is an option
// word (options.h), converts many files at once (batch.h).

#include <sys/stat.h>

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "batch.h"
#include "kvxinplace.h"
#include "options.h"
#include "reserve.h"
#include "runend.h"
#include "table.h"
#ifdef TAMRIN_HAVE_RENDER
#include <tamrin/render.h>
#endif
#include <tamrin/convert.h>
#include <tamrin/kvxformat.h>
#include <tamrin/kvxwrite.h>
#include <tamrin/vecfile.h>
#include <tamrin/vector.h>
#include <tamrin/version.h>

using namespace tamrin;

namespace {

// The input stream's buffer.  The C library ignores the size it is given
// with a null buffer and keeps its default one (a few KiB, the size of a
// pipe's or a file system's block), so the buffer is given too.  It is
// static: it outlives the stream, which exit() may still flush and close.
constexpr std::size_t INPUT_BUFFER_SIZE = 256 * 1024;
char input_buffer[INPUT_BUFFER_SIZE];

// The room of the output's data lines, reserved while the input is read
// (and followed by the filling in place where that is how it is written)
// when the input is a regular file (whose size the reader has checked
// against the header, so the room is what will be written; a pipe's
// header could promise any amount) and standard output a fresh one.
// Static, so that it is stopped (and what it holds beyond the file's end
// released) on every way out, exit() after a failed read or write
// included.
OutputReservation output_room;

const char USAGE[] = "Usage: tolvane [input.vio |<input.vio] >output.kvx\n";

[[noreturn]] void UsageExit() {
    std::fputs(USAGE, stderr);
    std::exit(1);
}

[[noreturn]] void WriteFailureExit() {
    std::fputs("ERROR: Unable to write output (Premature End-Of-File on output)\n", stderr);
    std::exit(1);
}

[[noreturn]] void NoMemoryExit() {
    PlainFatalError(-1, "ERROR: %s", ErrMessage[ERR_NO_MEMORY]);
}

// The option command line: parse, then convert or show the help.
int BatchMain(int argc, char **argv) {
    OutputFormatTable formats;
#ifdef TAMRIN_HAVE_RENDER
    AddPictureOutputFormats(formats);
#endif
    BatchOptions options;
    std::string error;
    if (!ParseOptions(argc, argv, formats, options, error)) {
        std::fprintf(stderr, "tolvane: %s\nTry 'tolvane --help'.\n", EscapedText(error).c_str());
        return 2;
    }
    if (options.help || options.version) {
        const std::string text =
            options.help ? OptionUsage(formats) : std::string("tolvane ") + tamrin::VERSION + "\n";
        std::fputs(text.c_str(), stdout);
        return std::fflush(stdout) == 0 ? 0 : 1;
    }
    const std::string refused = RefusedOptions(options);
    if (!refused.empty()) {
        // A wrong command line, as the words the parser refuses: status 2.
        std::fprintf(stderr, "tolvane: %s\n", EscapedText(refused).c_str());
        return 2;
    }
    if (options.table) return RunTable(options);
    if (options.diff) return RunDiff(options);
    return options.movie ? RunMovie(options) : RunBatch(options);
}

// The single-file conversion, or BatchMain for the option command line.
int Run(int argc, char **argv) {
    // A closed pipe, or output beyond the file size limit (ulimit -f), must
    // show up as a failed write (reported, status 1), not as a silent death
    // by signal.
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);
    if (argc >= 2 && IsOptionWord(argv[1])) return BatchMain(argc, argv);
    if (argc > 2 || (argc == 2 && std::strcmp(argv[1], "-h") == 0)) UsageExit();
    // A run ended by SIGINT, SIGTERM or SIGHUP gives back the room it
    // reserved for its output.
    RemoveOutputsOnSignals(nullptr);

    const char *input_name;
    FILE *input;
    std::string title;
    if (argc == 2) {
        input_name = argv[1];
        title = TitleOfInput(input_name);
        input = std::fopen(input_name, "rb");
        if (input == nullptr) {
            std::fprintf(stderr, "ERROR: Unable to open %s for input\n",
                         EscapedText(input_name).c_str());
            UsageExit();
        }
    } else {
        input_name = "stdin";
        input = stdin;
        title = TitleOfInput("unknown.kvx");
    }

    // Records of thin fields are small; reading them through a large
    // buffer saves most of the system calls that the default one would
    // take for them.  Reads larger than the buffer bypass it.
    std::setvbuf(input, input_buffer, _IOFBF, INPUT_BUFFER_SIZE);

    std::unique_ptr<VioFileInput> reader(new (std::nothrow) VioFileInput(input_name, input));
    if (!reader) NoMemoryExit();
    struct stat input_stat;
    const bool sized_input = fstat(fileno(input), &input_stat) == 0 && S_ISREG(input_stat.st_mode);
    std::unique_ptr<GridVec3f> mesh(reader->NewGridMesh([sized_input](int nx, int ny, int nz) {
        // Only a field that will be written: one layer.
        if (sized_input && nz == 1)
            output_room.Start(fileno(stdout),
                              std::int64_t{nx} * ny * std::int64_t{KVX_DATA_LINE_LENGTH});
    }));
    if (!mesh) return 1;  // the reader has reported why

    int nx, ny, nz;
    mesh->GetDimensions(nx, ny, nz);
    if (nz != 1) {
        std::fprintf(stderr, "Illegal z dimension in input file: %d (should be 1)\n", nz);
        std::exit(1);
    }

    FieldWriteOptions options;
    options.title = title;
    // A fresh output of a memory file system is filled in place on several
    // threads (the room reserved meanwhile is its room); any other is
    // written in order.  A failure either way leaves a prefix of the text.
    const InPlaceFill in_place = WriteKvxInPlace(fileno(stdout), *mesh, options, &output_room);
    if (in_place.state == InPlaceFill::FAILED) WriteFailureExit();
    if (in_place.state == InPlaceFill::NOT_FILLED && WriteKvx(stdout, *mesh, options) != 0)
        WriteFailureExit();
    output_room.Stop();

    mesh.reset();
    title.clear();
    reader.reset();
    return 0;
}

}  // namespace

int main(int argc, char **argv) {
    // The texts of the run (the title, the options) live in standard
    // strings: memory that runs out for them is the usual report.
    try {
        return Run(argc, argv);
    } catch (const std::bad_alloc &) {
        NoMemoryExit();
    }
}
