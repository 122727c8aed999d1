// drawframe_bench - DrawFrame against a Tcl loop that makes the same items.
//
//   drawframe_bench ?ROUNDS? ?NODES?   (needs an X display: DISPLAY)
//
// A NODES x NODES field (default 100; a vortex lying in the plane) is loaded
// into the frame and sampled at every node, so DrawFrame draws 10,000
// arrows (250,000 for NODES 500) and the four outline segments on a canvas.  The items it made are
// then read back from the canvas, and a Tcl procedure that deletes everything and creates the same
// items from a prepared list (the fastest way a script can do it: one byte-compiled loop, arguments
// already split into words) is timed against DrawFrame on the same canvas.  Both sides run in
// alternation for ROUNDS rounds (default 15); the best round of each is reported, per item, with
// the ratio DrawFrame / script.  The report and cursor procedures are empty
// stand-ins, so only drawing is measured.

#include <tcl.h>
#include <tk.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "../benchtable.h"
#include "tkbench.h"
#include <tamrin/display.h>
#include <tamrin/kvxwrite.h>
#include <tamrin/tkcmds.h>
#include <tamrin/vecfile.h>

using namespace tamrin;

namespace {

// Nodes along each side of the field (NODES x NODES arrows); the second
// argument sets it.
int NODES = 100;

// The cursor procedures the library calls do nothing here (the others are
// LIBRARY_STAND_INS).
constexpr const char *STAND_INS = R"tcl(
proc KVX_PushCursor {} {}
proc KVX_SoftUpdate {} {}
proc KVX_PopCursor {} {}
)tcl";

// Reads the items on canvas c back into a list of "create" argument lists
// and defines the procedure that makes them again.
constexpr const char *SCRIPT_SIDE = R"tcl(
proc CollectItems {c} {
    set items {}
    foreach id [$c find all] {
        set type [$c type $id]
        set words [list $type {*}[$c coords $id]]
        switch -- $type {
            line {
                if {[$c itemcget $id -arrow] ne "none"} {
                    lappend words -arrow [$c itemcget $id -arrow] \
                        -arrowshape [$c itemcget $id -arrowshape]
                }
                lappend words -width [$c itemcget $id -width] -fill [$c itemcget $id -fill]
            }
            polygon - rectangle {
                lappend words -fill [$c itemcget $id -fill] \
                    -outline [$c itemcget $id -outline] -width [$c itemcget $id -width]
            }
        }
        lappend items $words
    }
    return $items
}
proc ReplayItems {c items} {
    $c delete all
    foreach words $items {
        $c create {*}$words
    }
}

# The drawing done in Tcl: the same display list (position and value of
# every arrow, in pixels) and the same rules, item by item.
proc ScriptDraw {c arrowLength items colors} {
    $c delete all
    set a $arrowLength
    set detail [lindex $colors 128]
    foreach {px py vx vy vz} $items {
        set dx [expr {$a * $vx}]
        set dy [expr {$vy * $a}]
        set mag [expr {sqrt($vx*$vx + $vy*$vy + $vz*$vz)}]
        if {$mag < 1.49012e-8} continue
        set full [expr {$a * $mag}]
        set ip [expr {hypot($dx, $dy)}]
        set neck [expr {round(0.3 * $ip)}]
        set trail [expr {round(0.4 * $ip)}]
        set k [expr {round(0.15 * $full)}]
        set head [expr {$k >= 5 ? $neck : $trail}]
        set w [expr {max(1, round(0.6 * $k))}]
        set i [expr {min(255, max(0, round(($vz / $mag + 1) / 2 * 256)))}]
        set color [lindex $colors $i]
        if {0.15 * $full > $ip} {
            set x [expr {round($px)}]
            set y [expr {round($py)}]
            if {$vz >= 0} {
                set h [expr {round($k * 0.7071067811865476)}]
                $c create poly [expr {$x-$h}] $y $x [expr {$y+$h}] [expr {$x+$h}] $y \
                    $x [expr {$y-$h}] -fill $color -outline $color -width [expr {$w / 3}]
            } else {
                set h [expr {round($k / 2.0)}]
                $c create rect [expr {$x-$h}] [expr {$y-$h}] [expr {$x+$h}] [expr {$y+$h}] \
                    -fill $color -outline $color
            }
        } else {
            set x0 [expr {$px - $dx / 2}]
            set y0 [expr {$py - $dy / 2}]
            $c create line [expr {round($x0)}] [expr {round($y0)}] \
                [expr {round($x0 + $dx)}] [expr {round($y0 + $dy)}] -arrow last \
                -arrowshape [list $head $trail $k] -width $w -fill $color
        }
    }
    foreach {x0 y0 x1 y1} $::outline {
        $c create line [format "%6.2f" $x0] [format "%6.2f" $y0] \
            [format "%6.2f" $x1] [format "%6.2f" $y1]
    }
}
)tcl";

// Writes the field as a KVX text file; false when the file cannot be made.
bool WriteField(const std::string &path) {
    FILE *out = std::fopen(path.c_str(), "w");
    if (out == nullptr) return false;
    FieldSlice slice;
    slice.nx = slice.ny = NODES;
    slice.nz = 1;
    FieldWriteOptions options;
    options.title = "bench vortex";
    options.desc = "drawframe_bench";
    std::fputs(KvxHeader(slice, options).c_str(), out);
    const double centre = (NODES - 1) / 2.0;
    for (int j = 0; j < NODES; ++j) {
        for (int i = 0; i < NODES; ++i) {
            const double dx = i - centre, dy = j - centre;
            const double r = std::sqrt(dx * dx + dy * dy);
            std::fprintf(out, "%.8g %.8g 0\n", -dy / r, dx / r);
        }
    }
    std::fputs(KVX_TRAILER, out);
    return std::fclose(out) == 0;
}

void Check(Tcl_Interp *interp, int code, const char *what) {
    CheckTcl("drawframe_bench", interp, code, what);
}

void DrainIdle() {
    while (Tcl_DoOneEvent(TCL_ALL_EVENTS | TCL_DONT_WAIT)) {
    }
}

// Seconds taken by one evaluation of script.
double TimeScript(Tcl_Interp *interp, Tcl_Obj *script, const char *what) {
    DrainIdle();
    const auto start = std::chrono::steady_clock::now();
    Check(interp, Tcl_EvalObjEx(interp, script, 0), what);
    return SecondsSince(start);
}

struct Figures {
    double best, median, per_item;
};

Figures Summarise(std::vector<double> times, int items) {
    std::sort(times.begin(), times.end());
    return {times.front(), times[times.size() / 2], times.front() * 1e6 / items};
}

void Print(const char *what, const Figures &f) {
    std::printf("%-40s %9.2f %10.2f %13.3f\n", what, f.best * 1e3, f.median * 1e3, f.per_item);
}

}  // namespace

int main(int argc, char **argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : BenchRepetitions(15);
    if (argc > 2) NODES = std::max(2, std::atoi(argv[2]));

    Tcl_Interp *interp = StartTk("drawframe_bench", argv[0]);
    Check(interp, Tcl_EvalEx(interp, LIBRARY_STAND_INS, -1, TCL_EVAL_GLOBAL), "stand-ins");
    Check(interp, Tcl_EvalEx(interp, STAND_INS, -1, TCL_EVAL_GLOBAL), "stand-ins");
    Check(interp, Tcl_EvalEx(interp, SCRIPT_SIDE, -1, TCL_EVAL_GLOBAL), "script side");

    char name[] = "/tmp/drawframe_benchXXXXXX";
    const int fd = mkstemp(name);
    if (fd < 0 || close(fd) != 0 || !WriteField(name)) {
        std::fprintf(stderr, "drawframe_bench: cannot write the field file\n");
        return 1;
    }

    InitFrameData("drawframe_bench", nullptr);
    Check(interp, BindInterpreter(interp), "BindInterpreter");
    Tcl_Obj *load = Tcl_NewListObj(0, nullptr);
    for (const char *word : {"ChangeMesh", static_cast<const char *>(name), "2000", "2000", "0"}) {
        Tcl_ListObjAppendElement(nullptr, load, Tcl_NewStringObj(word, -1));
    }
    Tcl_IncrRefCount(load);
    Check(interp, Tcl_EvalObjEx(interp, load, 0), "ChangeMesh");
    Check(interp, Tcl_EvalEx(interp, "SetFrameSubsampling 1; canvas .c", -1, 0), "setup");

    Tcl_Obj *draw_frame = Tcl_NewStringObj("DrawFrame .c", -1);
    Tcl_IncrRefCount(draw_frame);
    Check(interp, Tcl_EvalObjEx(interp, draw_frame, 0), "DrawFrame");
    Check(interp, Tcl_EvalEx(interp, "set items [CollectItems .c]; llength $items", -1, 0),
          "collect");
    const int items = std::atoi(Tcl_GetStringResult(interp));
    Check(interp, Tcl_EvalEx(interp, "llength [.c find withtag all]", -1, 0), "count");
    Tcl_Obj *replay = Tcl_NewStringObj("ReplayItems .c $items", -1);
    Tcl_IncrRefCount(replay);

    // The script side draws from the display list of a second frame set up
    // the same way on the same file, which holds the very same arrows.
    std::unique_ptr<VectorFieldFileInput> reader(VectorFieldFileInput::NewReader(name));
    if (!reader) return 1;
    std::unique_ptr<Mesh> mesh(reader->NewMesh());
    reader.reset();
    std::remove(name);
    DisplayFrame twin;
    twin.SetMesh(mesh.get());
    twin.SetupFrame(2000, 2000, CS_DISPLAY_STANDARD);
    twin.SetSampleStepSize(1);
    Tcl_Obj *list = Tcl_NewListObj(0, nullptr);
    for (int i = 0; i < twin.GetDisplayList().GetSize(); ++i) {
        const DisplayListItem &item = twin.GetDisplayList()[i];
        for (float v :
             {item.position.x, item.position.y, item.value.x, item.value.y, item.value.z}) {
            Tcl_ListObjAppendElement(nullptr, list, Tcl_NewDoubleObj(v));
        }
    }
    Tcl_SetVar2Ex(interp, "arrows", nullptr, list, TCL_GLOBAL_ONLY);
    Tcl_Obj *outline = Tcl_NewListObj(0, nullptr);
    const List<Vec3f> &boundary = twin.GetBoundaryList();
    for (int i = 1; i < boundary.GetSize(); ++i) {
        for (float v : {boundary[i - 1].x, boundary[i - 1].y, boundary[i].x, boundary[i].y}) {
            Tcl_ListObjAppendElement(nullptr, outline, Tcl_NewDoubleObj(v));
        }
    }
    Tcl_SetVar2Ex(interp, "outline", nullptr, outline, TCL_GLOBAL_ONLY);
    Tcl_Obj *colors = Tcl_NewListObj(0, nullptr);
    for (int i = 0; i < COLORMAPSIZE; ++i) {
        Tcl_ListObjAppendElement(nullptr, colors,
                                 Tcl_NewStringObj(twin.GetColorMap().GetColor(i), -1));
    }
    Tcl_SetVar2Ex(interp, "colors", nullptr, colors, TCL_GLOBAL_ONLY);
    Tcl_SetVar2Ex(interp, "arrowLength", nullptr, Tcl_NewDoubleObj(twin.GetArrowLength()),
                  TCL_GLOBAL_ONLY);
    Tcl_Obj *script_draw = Tcl_NewStringObj("ScriptDraw .c $arrowLength $arrows $colors", -1);
    Tcl_IncrRefCount(script_draw);
    Check(interp, Tcl_EvalObjEx(interp, script_draw, 0), "ScriptDraw (warm-up)");
    Check(interp, Tcl_EvalEx(interp, "llength [.c find all]", -1, 0), "count");
    if (std::atoi(Tcl_GetStringResult(interp)) != items) {
        std::fprintf(stderr, "drawframe_bench: the script drew %s items, DrawFrame %d\n",
                     Tcl_GetStringResult(interp), items);
        return 1;
    }
    Check(interp, Tcl_EvalObjEx(interp, replay, 0), "ReplayItems (warm-up)");

    std::vector<double> frame_times, script_times, replay_times;
    for (int round = 0; round < rounds; ++round) {
        frame_times.push_back(TimeScript(interp, draw_frame, "DrawFrame"));
        script_times.push_back(TimeScript(interp, script_draw, "ScriptDraw"));
        replay_times.push_back(TimeScript(interp, replay, "ReplayItems"));
    }
    const Figures frame = Summarise(frame_times, items);
    const Figures script = Summarise(script_times, items);
    const Figures floor = Summarise(replay_times, items);
    std::printf("canvas items per drawing: %d (%d arrows + 4 outline segments), rounds: %d\n",
                items, NODES * NODES, rounds);
    std::printf("%-40s %9s %10s %13s\n", "", "best ms", "median ms", "best us/item");
    Print("DrawFrame", frame);
    Print("Tcl loop drawing the same items", script);
    Print("Tcl loop replaying prepared words", floor);
    std::printf("ratio DrawFrame / Tcl drawing loop: best %.3f, median %.3f (goal: at most 1.0)\n",
                frame.best / script.best, frame.median / script.median);
    std::printf("ratio DrawFrame / replay of prepared words: best %.3f, median %.3f\n",
                frame.best / floor.best, frame.median / floor.median);
    const std::string drawing = "DrawFrame per item, " + std::to_string(items) + " items";
    PrintTableRow(drawing, "Tcl loop drawing the same items", frame.median / script.median, 1.0);
    PrintTableRow(drawing, "replay of prepared words", frame.median / floor.median, 1.1);
    Tcl_DecrRefCount(load);
    Tcl_DecrRefCount(draw_frame);
    Tcl_DecrRefCount(script_draw);
    Tcl_DecrRefCount(replay);
    return 0;
}
