// render_bench - a picture file against DrawFrame of the same arrows.
//
//   render_bench ?ROUNDS?        (needs an X display: DISPLAY)
//
// A 1000 x 1000 field (a vortex, partly out of the plane) is drawn at
// subsampling 10 - 10,000 arrows and markers and the four outline
// segments - by the renderer into a 1000 x 1000 PNG file in /dev/shm (or
// the temporary folder), set up, drawn, encoded and written, against
// DrawFrame's drawing of the same frame on a Tk canvas (Show, the canvas
// items made), and against the same with the canvas brought on the screen
// ("update idletasks").  Both run in alternation for ROUNDS rounds (default
// 15); the best and median rounds are printed with the ratio renderer /
// DrawFrame, and the table row of the goal (medians, at most 0.5).  The
// renderer draws and compresses on every usable CPU (TAMRIN_THREADS).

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

#include <tamrin/display.h>
#include <tamrin/drawing.h>
#include <tamrin/render.h>
#include <tamrin/vector.h>

#include "../benchtable.h"
#include "../tk/tkbench.h"

using namespace tamrin;

namespace {

constexpr int NODES = 1000;
constexpr int SIDE = 1000;
constexpr double SUBSAMPLE = 10;

void Check(Tcl_Interp *interp, int code, const char *what) {
    CheckTcl("render_bench", interp, code, what);
}

// A vortex of NODES x NODES nodes: in the plane far from the core, turning
// out of it towards the middle.
std::unique_ptr<GridVec3f> Vortex() {
    BoundingBox range(Vec3f(-0.5f, -0.5f, -0.5f), Vec3f(NODES - 0.5f, NODES - 0.5f, 0.5f));
    List<Vec3f> boundary;
    for (auto [x, y] : {std::pair{-0.5f, -0.5f},
                        {NODES - 0.5f, -0.5f},
                        {NODES - 0.5f, NODES - 0.5f},
                        {-0.5f, NODES - 0.5f},
                        {-0.5f, -0.5f}}) {
        boundary.Append(Vec3f(x, y, 0));
    }
    auto grid = std::make_unique<GridVec3f>("vortex", NODES, NODES, 1, range, boundary);
    const double c = (NODES - 1) / 2.0;
    for (int j = 0; j < NODES; ++j) {
        for (int i = 0; i < NODES; ++i) {
            const double dx = i - c, dy = j - c, r = std::hypot(dx, dy) + 1e-9;
            const double z = std::exp(-r / 60.0);
            const double s = std::sqrt(1.0 - z * z);
            (*grid)(i, j, 0) = Vec3f(static_cast<float>(-dy / r * s),
                                     static_cast<float>(dx / r * s), static_cast<float>(z));
        }
    }
    return grid;
}

// The frame RenderMesh makes for the options: set up, subsampled, fitted.
void SetUpAsRenderMesh(DisplayFrame &frame, Mesh &mesh) {
    frame.SetMesh(&mesh);
    frame.SetupFrame(SIDE, SIDE, CS_DISPLAY_STANDARD);
    frame.SetSampleStepSize(static_cast<float>(SUBSAMPLE));
    BoundingBox box;
    frame.GetDisplayBox(box);
    BoundingBox request(box.min, Vec3f(box.min.x + SIDE, box.min.y + SIDE, box.min.z - 1.0f));
    frame.ResizeFrame(request);
}

template <class F>
double Seconds(F f) {
    const auto start = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

struct Figures {
    double best, median;
};

Figures Summarise(const std::vector<double> &t) {
    return {*std::min_element(t.begin(), t.end()), Median(t)};
}

void Print(const char *what, const Figures &f) {
    std::printf("%-46s %9.2f %10.2f\n", what, f.best * 1e3, f.median * 1e3);
}

}  // namespace

int main(int argc, char **argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : BenchRepetitions(15);

    Tcl_Interp *interp = StartTk("render_bench", argv[0]);
    const std::string canvas_setup = "canvas .c -width " + std::to_string(SIDE) + " -height " +
                                     std::to_string(SIDE) +
                                     " -background white -highlightthickness 0; pack .c; update";
    Check(interp, Tcl_EvalEx(interp, canvas_setup.c_str(), -1, 0), "canvas");

    auto mesh = Vortex();
    DisplayFrame frame;
    SetUpAsRenderMesh(frame, *mesh);
    frame.SetTclInterp(interp);
    int items = 0;
    DrawFrameItems(frame, [&](const DrawItem &) { return ++items, 0; });

    const char *dir = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    const std::string path =
        std::string(dir) + "/render_bench_" + std::to_string(getpid()) + ".png";
    PictureOptions options;
    options.width = SIDE;
    options.height = SIDE;
    options.subsample = SUBSAMPLE;

    Tcl_Obj *clear = Tcl_NewStringObj(".c delete all", -1);
    Tcl_Obj *show = Tcl_NewStringObj("update idletasks", -1);
    Tcl_IncrRefCount(clear);
    Tcl_IncrRefCount(show);
    std::vector<double> picture, draw, draw_shown;
    for (int round = 0; round <= rounds; ++round) {  // round 0 warms up
        const double p = Seconds([&] {
            if (const Outcome written =
                    RenderMesh(*mesh, path.c_str(), PictureFormat::PNG, options);
                !written) {
                std::fprintf(stderr, "render_bench: %s\n", written.report.c_str());
                std::exit(1);
            }
        });
        Check(interp, Tcl_EvalObjEx(interp, clear, 0), "clear");
        Check(interp, Tcl_EvalObjEx(interp, show, 0), "update");
        const double d = Seconds([&] {
            if (frame.Show(".c") != 0) Check(interp, TCL_ERROR, "Show");
        });
        const double u = Seconds([&] { Check(interp, Tcl_EvalObjEx(interp, show, 0), "update"); });
        if (round == 0) continue;
        picture.push_back(p);
        draw.push_back(d);
        draw_shown.push_back(d + u);
    }
    std::remove(path.c_str());
    Check(interp, Tcl_EvalEx(interp, "llength [.c find all]", -1, 0), "count");
    const int canvas_items = std::atoi(Tcl_GetStringResult(interp));

    const Figures p = Summarise(picture), d = Summarise(draw), u = Summarise(draw_shown);
    std::printf(
        "field %d x %d at subsampling %g: %d canvas items (%d on the canvas), "
        "%d x %d picture, rounds: %d\n",
        NODES, NODES, SUBSAMPLE, items, canvas_items, SIDE, SIDE, rounds);
    std::printf("%-46s %9s %10s\n", "", "best ms", "median ms");
    Print("renderer: set up, draw, PNG file", p);
    Print("DrawFrame's drawing (Show) on a Tk canvas", d);
    Print("the same, and the canvas on the screen", u);
    std::printf("ratio renderer / DrawFrame: best %.3f, median %.3f (goal: at most 0.5)\n",
                p.best / d.best, p.median / d.median);
    std::printf("ratio renderer / DrawFrame on the screen: best %.3f, median %.3f\n",
                p.best / u.best, p.median / u.median);
    const std::string figure = "PNG " + std::to_string(SIDE) + " x " + std::to_string(SIDE) +
                               " of " + std::to_string(items) + " canvas items, set up and written";
    PrintTableRow(figure, "DrawFrame of the same items", p.median / d.median, 0.5);
    Tcl_DecrRefCount(clear);
    Tcl_DecrRefCount(show);
    return canvas_items == items ? 0 : 1;
}
