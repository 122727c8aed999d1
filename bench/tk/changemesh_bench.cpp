// changemesh_bench - the viewer's ChangeMesh against the read phase of the
// same file, in one process.
//
//   changemesh_bench ?--repeats R? ?N?        (needs an X display: DISPLAY)
//   changemesh_bench --read-phase FILE ?R?
//
// Writes an N x N vortex field (default 2000) as a VIO file (the build's
// make_vio) and as a KVX file (the build's tolvane), then, for each file,
// times R rounds (default 9, a share of them under bench/run_all.sh --runs)
// of, in alternation:
//   - the read phase: opening the file and the reader's NewMesh (the VIO
//     reader's NewGridMesh, the KVX reader's NewMesh), which is all a read
//     must do; the mesh is freed outside the timing;
//   - ChangeMesh of the file after ChangeMesh of a 2 x 2 field (what
//     opening a file costs), and ChangeMesh of the file while the same
//     field is shown (a step through a series: the field shown before is
//     freed within the command).
// The Tcl side is a Tk interpreter with the application procedures that
// ChangeMesh evaluates doing what the viewer's do (the cursor and "update
// idletasks").  Both sides run on the CPUs the process may use (run it
// under taskset for a given CPU count); the figures are wall times, so they
// are only fair on quiet CPUs.  Prints the medians and a table row for
// each ChangeMesh figure against the read phase (goal: at most 1.5 times).
//
// With --read-phase it prints only the median read phase of FILE in
// milliseconds (what bench/run_open_bench.sh needs as its anchor).

#include <tcl.h>
#include <tk.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "../benchtable.h"
#include "tkbench.h"
#include <tamrin/cpus.h>
#include <tamrin/tkcmds.h>
#include <tamrin/vecfile.h>

using namespace tamrin;

namespace {

// The cursor procedures ChangeMesh evaluates, as the viewer has them (the
// busy cursor and "update idletasks"; the others are LIBRARY_STAND_INS).
constexpr const char *STAND_INS = R"tcl(
set kvx_cursorDepth 0
proc KVX_PushCursor {} {
    global kvx_cursorDepth kvx_savedCursor
    if {$kvx_cursorDepth == 0} {
        set kvx_savedCursor [. cget -cursor]
        . configure -cursor watch
    }
    incr kvx_cursorDepth
}
proc KVX_PopCursor {} {
    global kvx_cursorDepth kvx_savedCursor
    if {[incr kvx_cursorDepth -1] == 0} {
        . configure -cursor $kvx_savedCursor
    }
}
proc KVX_SoftUpdate {} { update idletasks }
)tcl";

void Check(Tcl_Interp *interp, int code, const char *what) {
    CheckTcl("changemesh_bench", interp, code, what);
}

bool IsKvx(const std::string &path) {
    return path.size() > 4 && path.compare(path.size() - 4, 4, ".kvx") == 0;
}

// The read phase of the file: its seconds.
double ReadPhase(const std::string &path) {
    const auto start = std::chrono::steady_clock::now();
    FILE *f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) {
        std::fprintf(stderr, "changemesh_bench: cannot open %s\n", path.c_str());
        std::exit(1);
    }
    std::unique_ptr<VectorFieldFileInput> reader;
    if (IsKvx(path))
        reader = std::make_unique<KvxFileInput>(path.c_str(), f);
    else
        reader = std::make_unique<VioFileInput>(path.c_str(), f);
    std::unique_ptr<Mesh> mesh(reader->NewMesh());
    reader.reset();
    const double seconds = SecondsSince(start);
    if (dynamic_cast<GridVec3f *>(mesh.get()) == nullptr) {
        std::fprintf(stderr, "changemesh_bench: %s gave no field\n", path.c_str());
        std::exit(1);
    }
    return seconds;
}

// A ChangeMesh command for the file, made once.
Tcl_Obj *ChangeMeshCommand(const std::string &path) {
    Tcl_Obj *command = Tcl_NewListObj(0, nullptr);
    for (const char *word : {"ChangeMesh", path.c_str(), "720", "540", "0"})
        Tcl_ListObjAppendElement(nullptr, command, Tcl_NewStringObj(word, -1));
    Tcl_IncrRefCount(command);
    return command;
}

double TimeCommand(Tcl_Interp *interp, Tcl_Obj *command) {
    const auto start = std::chrono::steady_clock::now();
    Check(interp, Tcl_EvalObjEx(interp, command, 0), "ChangeMesh");
    return SecondsSince(start);
}

void Run(const std::string &make) {
    if (std::system(make.c_str()) != 0) {
        std::fprintf(stderr, "changemesh_bench: %s failed\n", make.c_str());
        std::exit(1);
    }
}

}  // namespace

int main(int argc, char **argv) {
    if (argc >= 3 && std::string(argv[1]) == "--read-phase") {
        const int repeats = argc > 3 ? std::max(1, std::atoi(argv[3])) : 9;
        ReadPhase(argv[2]);
        std::vector<double> times;
        for (int r = 0; r < repeats; ++r) times.push_back(ReadPhase(argv[2]));
        std::printf("%.3f\n", Median(times) * 1e3);
        return 0;
    }
    int repeats = BenchRepetitions(9), n = 2000;
    for (int a = 1; a < argc; ++a) {
        if (std::string(argv[a]) == "--repeats" && a + 1 < argc)
            repeats = std::max(1, std::atoi(argv[++a]));
        else
            n = std::max(2, std::atoi(argv[a]));
    }

    Tcl_Interp *interp = StartTk("changemesh_bench", argv[0]);
    Check(interp, Tcl_EvalEx(interp, LIBRARY_STAND_INS, -1, TCL_EVAL_GLOBAL), "stand-ins");
    Check(interp, Tcl_EvalEx(interp, STAND_INS, -1, TCL_EVAL_GLOBAL), "stand-ins");
    InitFrameData("changemesh_bench", nullptr);
    Check(interp, BindInterpreter(interp), "BindInterpreter");
    Check(interp, Tcl_EvalEx(interp, "update", -1, 0), "update");

    const std::filesystem::path self = std::filesystem::canonical("/proc/self/exe");
    const std::filesystem::path bin = self.parent_path().parent_path() / "bin";
    const std::string base =
        (std::filesystem::temp_directory_path() / ("changemesh_bench." + std::to_string(getpid())))
            .string();
    const std::string vio = base + ".vio", kvx = base + ".kvx", tiny = base + ".tiny.vio";
    const std::string size = std::to_string(n) + " " + std::to_string(n);
    Run((bin / "make_vio").string() + " --pattern vortex " + size + " 1 " + vio + " > /dev/null");
    Run((bin / "make_vio").string() + " --pattern vortex 2 2 1 " + tiny + " > /dev/null");
    Run((bin / "tolvane").string() + " " + vio + " > " + kvx);

    std::string load = "?";
    if (FILE *f = std::fopen("/proc/loadavg", "r")) {
        char line[128] = "";
        if (std::fgets(line, sizeof line, f) != nullptr) {
            // The first three fields: the averages over 1, 5 and 15 minutes.
            load = line;
            std::size_t end = 0;
            for (int field = 0; field < 3 && end != std::string::npos; ++field)
                end = load.find(' ', end + (field > 0));
            load = load.substr(0, end);
        }
        std::fclose(f);
    }
    std::printf(
        "ChangeMesh of a %d x %d field against its read phase, %d CPUs usable, "
        "median of %d rounds, load average %s\n",
        n, n, UsableCpuCount(), repeats, load.c_str());
    Tcl_Obj *small = ChangeMeshCommand(tiny);
    for (const std::string &path : {vio, kvx}) {
        const char *kind = IsKvx(path) ? "KVX" : "VIO";
        Tcl_Obj *change = ChangeMeshCommand(path);
        // Warm-up: the file in the page cache, the threads' stacks made.
        ReadPhase(path);
        TimeCommand(interp, change);
        std::vector<double> phase, fresh, step;
        for (int r = 0; r < repeats; ++r) {
            TimeCommand(interp, small);
            phase.push_back(ReadPhase(path));
            fresh.push_back(TimeCommand(interp, change));
            step.push_back(TimeCommand(interp, change));
        }
        Tcl_DecrRefCount(change);
        const double p = Median(phase), f = Median(fresh), s = Median(step);
        std::printf(
            "%s (%.0f MB): read phase %.1f ms; ChangeMesh %.1f ms after a small field, "
            "%.1f ms replacing the same field\n",
            kind, std::filesystem::file_size(path) / 1e6, p * 1e3, f * 1e3, s * 1e3);
        const std::string cpus = std::to_string(UsableCpuCount()) + " CPUs";
        const std::string what = std::string("ChangeMesh ") + kind + " " + std::to_string(n) +
                                 " x " + std::to_string(n) + ", " + cpus;
        const std::string anchor = std::string(kind) + " read phase of the same file";
        PrintTableRow(what + ", after a small field", anchor, f / p, 1.5);
        PrintTableRow(what + ", replacing the same field", anchor, s / p, 1.5);
    }
    Tcl_DecrRefCount(small);
    for (const std::string &path : {vio, kvx, tiny}) std::remove(path.c_str());
    return 0;
}
