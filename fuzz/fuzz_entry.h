// fuzz_entry.h - one file through the library's readers, as the viewer
// reads it: by name, through a pipe, or as the converter reads it.
//
// Shared by the libFuzzer targets and by the test that replays the corpus.
// A fatal report would end the process; here the message sink turns it
// into an exception, so that a fuzz run can tell a clean refusal from a
// crash and go on.  Every other report is dropped.

#ifndef TAMRIN_FUZZ_ENTRY_H
#define TAMRIN_FUZZ_ENTRY_H

#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <tamrin/misc.h>
#include <tamrin/series.h>
#include <tamrin/vecfile.h>
#include <tamrin/vector.h>

#include "read/arrayread.h"
#include "read/otherformats.h"

using namespace tamrin;

namespace fuzzentry {

// Which entry a file goes through: NewReader picks the type by the
// file's start (REGISTRY), the same on a pipe that a thread of this
// process feeds with the file, opened by its /proc/self/fd name as a
// process substitution would be (STREAM), or the VIO reader taken directly
// (as the converter does), or one of the readers of other programs' files
// taken directly: VTK XML (image data and rectilinear grids), NumPy (.npy
// and .npz, each file through both), legacy VTK and HDF5, or the reader of
// time series files (SERIES).
enum class Entry { REGISTRY, STREAM, VIO, VTKXML, NUMPY, LEGACY, HDF5, SERIES };

// Thrown by the sink in place of ending the process.
struct FatalReport {};

inline int ThrowOnFatal(MessageType type, const char *, int) {
    if (type == MSG_ERROR) throw FatalReport{};
    return 0;
}

// Looks at everything a mesh gives out, so that the sanitizers see any
// value that lies outside its block.
inline double Touch(Mesh &mesh) {
    double sum = 0;
    BoundingBox range;
    mesh.GetRange(range);
    List<Vec3f> boundary;
    mesh.GetBoundaryList(boundary);
    for (int i = 0; i < boundary.GetSize(); ++i) sum += boundary[i].x;
    if (auto *grid = dynamic_cast<GridVec3f *>(&mesh)) {
        int nx, ny, nz;
        long long n = grid->GetDimensions(nx, ny, nz);
        const Vec3f *block = grid->GetNodeBlock();
        const Vec3f *file = grid->GetFileValueBlock();
        for (long long i = 0; i < n; ++i)
            sum += block[i].x + block[i].y + block[i].z + file[i].x + file[i].y + file[i].z;
    }
    return sum;
}

// The bytes of the file at path (none when it cannot be read).
inline std::string FileBytes(const char *path) {
    std::string bytes;
    if (FILE *f = std::fopen(path, "rb")) {
        char buf[65536];
        for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) bytes.append(buf, n);
        std::fclose(f);
    }
    return bytes;
}

// The KVX text of input made large enough for the threaded range reader of
// a regular file (which takes a data section of a MiB or more, on a thread
// for every MiB): the data section's bytes (after the first "# Begin: data
// text" line, up to the next "# End: data" or the end) repeated until they
// are at least `bytes`, and the header's "ynodes:" count multiplied by the
// repetitions, so that a section that fits its header still does (the
// repeats stack more rows) and every fault of the section (a bad word, a
// short end, a word too long) comes again at every repeat.  Input without
// such a line comes back as it is.
inline std::string ExpandedKvx(const std::string &input, std::size_t bytes = std::size_t{3} << 20) {
    const std::string begin_mark = "# Begin: data text\n";
    const std::size_t data = input.find(begin_mark);
    if (data == std::string::npos) return input;
    const std::size_t body = data + begin_mark.size();
    std::size_t end = input.find("# End: data", body);
    if (end == std::string::npos) end = input.size();
    const std::string section = input.substr(body, end - body);
    if (section.empty()) return input;
    const std::size_t repeats = (bytes + section.size() - 1) / section.size();
    std::string head = input.substr(0, body);
    const std::string count_key = "ynodes:";
    if (const std::size_t key = head.find(count_key); key != std::string::npos) {
        std::size_t at = key + count_key.size();
        while (at < head.size() && head[at] == ' ') ++at;
        std::size_t digits = at;
        while (digits < head.size() && digits - at < 9 && head[digits] >= '0' &&
               head[digits] <= '9')
            ++digits;
        if (digits > at) {
            const long long rows =
                std::stoll(head.substr(at, digits - at)) * static_cast<long long>(repeats);
            head.replace(at, digits - at, std::to_string(rows));
        }
    }
    std::string out = head;
    out.reserve(head.size() + repeats * section.size() + (input.size() - end));
    for (std::size_t r = 0; r < repeats; ++r) out += section;
    out.append(input, end, std::string::npos);
    return out;
}

// A pipe fed with bytes by a thread of this process (also used by the
// tests of readers on pipes).  The thread ends when it has written
// everything or when the reading side is closed (the write then fails;
// SIGPIPE is ignored).
class FedPipe {
  public:
    explicit FedPipe(std::string bytes) {
        std::signal(SIGPIPE, SIG_IGN);
        int fds[2];
        if (pipe(fds) != 0) return;
        read_end_ = fds[0];
        feeder_ = std::thread([fd = fds[1], bytes = std::move(bytes)] {
            std::size_t done = 0;
            while (done < bytes.size()) {
                const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
                if (n <= 0) break;
                done += static_cast<std::size_t>(n);
            }
            close(fd);
        });
    }
    FedPipe(const FedPipe &) = delete;
    FedPipe &operator=(const FedPipe &) = delete;
    // Call once every reader of the pipe is gone.
    ~FedPipe() {
        if (read_end_ >= 0) close(read_end_);
        if (feeder_.joinable()) feeder_.join();
    }
    // The pipe's name (/proc/self/fd/N), or empty when no pipe could be
    // made; opening it gives a reading end of one's own.
    std::string Name() const {
        return read_end_ >= 0 ? "/proc/self/fd/" + std::to_string(read_end_) : std::string();
    }

  private:
    int read_end_ = -1;
    std::thread feeder_;
};

// Reads the file at path through the given entry.  Returns 1 when a fatal
// report stopped the read, else 0.
inline int ReadOneFile(Entry entry, const char *path) {
    MessageSink sink = ThrowOnFatal;
    SetMessageSink(sink);
    int fatal = 0;
    // Made before the reader, so that the reader is gone (its end of the
    // pipe closed) before the feeding thread is waited for.
    std::unique_ptr<FedPipe> pipe;
    if (entry == Entry::STREAM) pipe = std::make_unique<FedPipe>(FileBytes(path));
    try {
        std::unique_ptr<VectorFieldFileInput> reader;
        if (entry == Entry::REGISTRY) {
            reader.reset(VectorFieldFileInput::NewReader(path));
        } else if (entry == Entry::STREAM) {
            const std::string name = pipe->Name();
            if (!name.empty()) reader.reset(VectorFieldFileInput::NewReader(name.c_str()));
        } else if (entry == Entry::SERIES) {
            // A time series file (.pvd or .series), as the viewer reads one:
            // told by content, then read whatever the telling said.
            std::vector<SeriesEntry> entries;
            (void)IsSeriesFile(path);
            (void)ReadSeriesFile(path, entries);
        } else if (entry == Entry::NUMPY) {
            // The same bytes as an array file and as an archive.
            for (VectorFieldCreator make : {MakeNpyInput, MakeNpzInput}) {
                if (FILE *stream = std::fopen(path, "rb")) {
                    std::unique_ptr<VectorFieldFileInput> r(make(path, stream));
                    std::unique_ptr<Mesh> mesh(r->NewMesh());
                    if (mesh) Touch(*mesh);
                }
            }
        } else if (FILE *stream = std::fopen(path, "rb")) {
            if (entry == Entry::VTKXML) {
                reader.reset(MakeVtkImageInput(path, stream));
            } else if (entry == Entry::LEGACY) {
                reader.reset(MakeLegacyVtkInput(path, stream));
            } else if (entry == Entry::HDF5) {
                reader.reset(MakeHdf5Input(path, stream));
            } else {
                reader.reset(new VioFileInput(path, stream));
            }
        }
        // A second NewMesh looks for a further segment (KVX) or finds the
        // stream gone (VIO).
        for (int pass = 0; reader && pass < 2; ++pass) {
            std::unique_ptr<Mesh> mesh(reader->NewMesh());
            if (mesh) Touch(*mesh);
        }
    } catch (const FatalReport &) {
        fatal = 1;
    }
    SetMessageSink(nullptr);
    return fatal;
}

}  // namespace fuzzentry

#endif  // TAMRIN_FUZZ_ENTRY_H
