// vioread_bench.cpp - the VIO read phase against the floor of reading the
// same bytes.
//
//   vioread_bench [--repeats R] [N ...]
//
// For each N (default 2000 and 4000) it writes an N x N vortex field with
// the project's make_vio (found beside this program's build folder), then
// times, alternately and R times (default 5), the floor and the reader:
//   - the floor: the file's bytes read with read() in 1 MiB chunks into one
//     buffer, as `dd bs=1M of=/dev/null` reads them;
//   - the reader: opening the file and VioFileInput::NewGridMesh, the whole
//     read phase of tolvane and of the viewer's open (the mesh is freed
//     outside the timing), on all CPUs and on one thread (TAMRIN_THREADS=1).
// The file is in the page cache for both (it was just written, and each
// pass reads it all).  Prints the medians and two table rows per size; the
// goal is a ratio of at most 2.  The files go to the temporary directory
// and are removed.

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "benchtable.h"
#include <tamrin/vecfile.h>

using namespace tamrin;

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point since) {
    return std::chrono::duration<double>(Clock::now() - since).count();
}

// The read phase; returns the seconds taken.
double ReadPhase(const std::string &path) {
    const auto start = Clock::now();
    FILE *f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) std::exit(1);
    VioFileInput reader(path.c_str(), f);
    std::unique_ptr<GridVec3f> mesh(reader.NewGridMesh());
    const double t = Seconds(start);
    if (!mesh) std::exit(1);
    return t;
}

}  // namespace

int main(int argc, char **argv) {
    int repeats = BenchRepetitions(5);
    std::vector<int> sizes;
    for (int a = 1; a < argc; ++a) {
        if (std::string(argv[a]) == "--repeats" && a + 1 < argc)
            repeats = std::atoi(argv[++a]);
        else
            sizes.push_back(std::atoi(argv[a]));
    }
    if (sizes.empty()) sizes = {2000, 4000};
    const std::filesystem::path self = std::filesystem::canonical("/proc/self/exe");
    const std::string make_vio = (self.parent_path().parent_path() / "bin/make_vio").string();
    const std::string path = (std::filesystem::temp_directory_path() /
                              ("vioread_bench." + std::to_string(getpid()) + ".vio"))
                                 .string();
    for (int n : sizes) {
        const std::string cmd = make_vio + " --pattern vortex " + std::to_string(n) + " " +
                                std::to_string(n) + " 1 " + path;
        if (std::system(cmd.c_str()) != 0) {
            std::fprintf(stderr, "vioread_bench: %s failed\n", cmd.c_str());
            return 1;
        }
        ReadFloorSeconds(path);
        std::vector<double> floor, phase, single;
        for (int r = 0; r < repeats; ++r) {
            floor.push_back(ReadFloorSeconds(path));
            phase.push_back(ReadPhase(path));
            ScopedThreadCount one("1");
            single.push_back(ReadPhase(path));
        }
        const double f = Median(floor), p = Median(phase), s = Median(single);
        const double mb = std::filesystem::file_size(path) / 1e6;
        std::printf(
            "VIO %d x %d (%.0f MB), median of %d: read phase %.1f ms (%.1f ms on one"
            " thread), read() floor %.1f ms (%.0f MB/s)\n",
            n, n, mb, repeats, p * 1e3, s * 1e3, f * 1e3, mb / f);
        const std::string size = std::to_string(n) + " x " + std::to_string(n);
        PrintTableRow("VIO read phase " + size + ", all CPUs", "dd of the same bytes", p / f, 2.0);
        // The goal is for all CPUs; one thread is a figure beside it.
        std::printf("  %s on one thread: %.2f times dd\n", size.c_str(), s / f);
        std::remove(path.c_str());
    }
    return 0;
}
