// canvas_compare_test.cpp - the renderer's PNG against Show on a real Tk
// canvas, for the same frame.
//
// The canvas is drawn by DrawFrame's drawing (DisplayFrame::Show) and read
// back from the X server; the renderer writes the same frame to a PNG.  The
// two pictures are cut into shapes (groups of touching pixels that are not
// white), and every shape of the canvas must have a shape in the PNG with
// the same centre (within a pixel and a quarter), the same ink (summed
// darkness, within a quarter) and the same colour (within 16 of 255 per channel, anti-aliasing
// undone: 8 colour-map entries) - and no shape more.
// Needs an X display (DISPLAY); the test command starts a headless one.

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <cairo.h>
#include <tcl.h>
#include <tk.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "testutil.h"
#include <tamrin/display.h>
#include <tamrin/render.h>

using namespace tamrin;

namespace {

// The window sits in the upper right corner of the screen, away from where
// the viewer's suites put theirs; every test that maps a window takes the
// CTest resource lock x_display, so none runs at the same time.
constexpr int WIDTH = 520, HEIGHT = 390;

// An RGB picture.
struct Picture {
    int width = 0, height = 0;
    std::vector<unsigned char> rgb;  // three bytes a pixel, rows top down
    const unsigned char *At(int x, int y) const {
        return &rgb[3 * (static_cast<std::size_t>(y) * width + x)];
    }
};

// How far a pixel is from white: 0 (white) to 1 (black).
double Darkness(const unsigned char *p) {
    return (765.0 - p[0] - p[1] - p[2]) / 765.0;
}

struct Shape {
    double cx = 0, cy = 0;       // centre, weighted by darkness
    double ink = 0;              // summed darkness
    double r = 0, g = 0, b = 0;  // colour, anti-aliasing undone
    int left = 0, top = 0;       // first pixel found, for messages
};

// Pixels at least this dark belong to shapes.
constexpr double MIN_DARKNESS = 0.05;

// The shapes of a picture: 8-connected pixels at least MIN_DARKNESS dark.
std::vector<Shape> ShapesOf(const Picture &pic) {
    std::vector<Shape> shapes;
    std::vector<char> seen(static_cast<std::size_t>(pic.width) * pic.height, 0);
    std::vector<std::pair<int, int>> stack, members;
    for (int y0 = 0; y0 < pic.height; ++y0) {
        for (int x0 = 0; x0 < pic.width; ++x0) {
            const std::size_t i0 = static_cast<std::size_t>(y0) * pic.width + x0;
            if (seen[i0] || Darkness(pic.At(x0, y0)) < MIN_DARKNESS) continue;
            seen[i0] = 1;
            stack.assign(1, {x0, y0});
            members.clear();
            Shape s;
            s.left = x0;
            s.top = y0;
            while (!stack.empty()) {
                const auto [x, y] = stack.back();
                stack.pop_back();
                members.push_back({x, y});
                const double d = Darkness(pic.At(x, y));
                s.ink += d;
                s.cx += d * x;
                s.cy += d * y;
                for (int dy = -1; dy <= 1; ++dy) {
                    for (int dx = -1; dx <= 1; ++dx) {
                        const int nx = x + dx, ny = y + dy;
                        if (nx < 0 || ny < 0 || nx >= pic.width || ny >= pic.height) continue;
                        const std::size_t n = static_cast<std::size_t>(ny) * pic.width + nx;
                        if (seen[n] || Darkness(pic.At(nx, ny)) < MIN_DARKNESS) continue;
                        seen[n] = 1;
                        stack.push_back({nx, ny});
                    }
                }
            }
            s.cx /= s.ink;
            s.cy /= s.ink;
            // The colour, undoing anti-aliasing: a pixel that a shape of
            // colour c covers by a share a over white is 255 - a (255 - c),
            // so the shape's summed absorption per channel, 255 - value,
            // keeps the proportions of 255 - c whatever the shares.  Every
            // colour of the map has a channel at zero, which absorbs fully.
            double absorbed[3] = {0, 0, 0};
            for (const auto &[x, y] : members) {
                const unsigned char *p = pic.At(x, y);
                for (int c = 0; c < 3; ++c) absorbed[c] += 255.0 - p[c];
            }
            const double most = std::max({absorbed[0], absorbed[1], absorbed[2]});
            s.r = 255.0 * (1.0 - absorbed[0] / most);
            s.g = 255.0 * (1.0 - absorbed[1] / most);
            s.b = 255.0 * (1.0 - absorbed[2] / most);
            shapes.push_back(s);
        }
    }
    return shapes;
}

std::string Describe(const Shape &s) {
    char text[160];
    std::snprintf(text, sizeof text, "shape at (%.1f, %.1f), ink %.1f, colour (%.0f, %.0f, %.0f)",
                  s.cx, s.cy, s.ink, s.r, s.g, s.b);
    return text;
}

// The canvas's pixels, read from the X server.
Picture CanvasPixels(Tcl_Interp *interp, const char *path) {
    Picture pic;
    Tk_Window win = Tk_NameToWindow(interp, path, Tk_MainWindow(interp));
    if (win == nullptr) return pic;
    XImage *image =
        XGetImage(Tk_Display(win), Tk_WindowId(win), 0, 0, WIDTH, HEIGHT, AllPlanes, ZPixmap);
    if (image == nullptr) return pic;
    pic.width = WIDTH;
    pic.height = HEIGHT;
    pic.rgb.resize(3u * WIDTH * HEIGHT);
    const auto channel = [](unsigned long pixel, unsigned long mask) {
        int shift = 0;
        while (mask != 0 && (mask & 1) == 0) mask >>= 1, ++shift;
        return static_cast<unsigned char>(((pixel >> shift) & mask) * 255 / (mask ? mask : 1));
    };
    for (int y = 0; y < HEIGHT; ++y) {
        for (int x = 0; x < WIDTH; ++x) {
            const unsigned long p = XGetPixel(image, x, y);
            unsigned char *out = &pic.rgb[3 * (static_cast<std::size_t>(y) * WIDTH + x)];
            out[0] = channel(p, image->red_mask);
            out[1] = channel(p, image->green_mask);
            out[2] = channel(p, image->blue_mask);
        }
    }
    XDestroyImage(image);
    return pic;
}

Picture ReadPng(const std::string &path) {
    Picture pic;
    cairo_surface_t *s = cairo_image_surface_create_from_png(path.c_str());
    if (cairo_surface_status(s) == CAIRO_STATUS_SUCCESS) {
        cairo_surface_flush(s);
        pic.width = cairo_image_surface_get_width(s);
        pic.height = cairo_image_surface_get_height(s);
        const int stride = cairo_image_surface_get_stride(s);
        const unsigned char *d = cairo_image_surface_get_data(s);
        pic.rgb.resize(3u * pic.width * pic.height);
        for (int y = 0; y < pic.height; ++y) {
            for (int x = 0; x < pic.width; ++x) {
                const unsigned char *p = d + static_cast<std::size_t>(y) * stride + 4 * x;
                unsigned char *out = &pic.rgb[3 * (static_cast<std::size_t>(y) * pic.width + x)];
                out[0] = p[2], out[1] = p[1], out[2] = p[0];
            }
        }
    }
    cairo_surface_destroy(s);
    return pic;
}

// A 6 x 4 field: rows of +z vectors leaning a little (diamonds with their
// crosses, then short arrows, nearly white by angle), in-plane vectors turning round (arrows in
// every direction), -z vectors (squares with their dots), and vectors with a share of +z (blue
// arrows) beside zero ones.  At 520 x 390 the markers are large enough for details that are a tenth
// of their ink.
std::unique_ptr<GridVec3f> MixedField() {
    auto grid = MakeNodeBoxGrid("compare", 6, 4, 1);
    for (int j = 0; j < 4; ++j) {
        for (int i = 0; i < 6; ++i) {
            Vec3f v;
            switch (j % 4) {
                case 0:
                    v = Vec3f(0.1f, 0.05f * i, 1);
                    break;
                case 1:
                    v = Vec3f(std::cos(1.1f * i), std::sin(1.1f * i), 0);
                    break;
                case 2:
                    v = Vec3f(0, 0.05f * i, -1);
                    break;
                default:
                    v = i % 2 ? Vec3f(0.6f, -0.8f, 0.4f) : Vec3f();
            }
            (*grid)(i, j, 0) = v;
        }
    }
    return grid;
}

// A 24 x 16 field of +z vectors: small diamonds without crosses, white by
// angle, so that only their outline shows them on the white canvas.
std::unique_ptr<GridVec3f> PlusZField() {
    auto grid = MakeNodeBoxGrid("plusz", 24, 16, 1);
    for (int j = 0; j < 16; ++j) {
        for (int i = 0; i < 24; ++i) (*grid)(i, j, 0) = Vec3f(0, 0, 1);
    }
    return grid;
}

enum class Field { MIXED, PLUS_Z };

class CanvasCompareTest
    : public ::testing::TestWithParam<std::tuple<int, DisplayColouring, Field>> {
  protected:
    void SetUp() override {
        interp_ = Tcl_CreateInterp();
        ASSERT_EQ(Tcl_Init(interp_), TCL_OK) << Tcl_GetStringResult(interp_);
        ASSERT_EQ(Tk_Init(interp_), TCL_OK)
            << "needs an X display: " << Tcl_GetStringResult(interp_);
        const std::string script =
            "wm geometry . -0+0; wm overrideredirect . 1; canvas .c -width " +
            std::to_string(WIDTH) + " -height " + std::to_string(HEIGHT) +
            " -background white -borderwidth 0 -highlightthickness 0; pack .c; update";
        ASSERT_EQ(Tcl_EvalEx(interp_, script.c_str(), -1, TCL_EVAL_GLOBAL), TCL_OK)
            << Tcl_GetStringResult(interp_);
    }
    void TearDown() override {
        if (interp_ != nullptr) Tcl_DeleteInterp(interp_);
    }
    Tcl_Interp *interp_ = nullptr;
};

TEST_P(CanvasCompareTest, PngMatchesTheCanvasShapeForShape) {
    const auto [coords, colouring, field] = GetParam();
    auto grid = field == Field::MIXED ? MixedField() : PlusZField();
    DisplayFrame frame;
    frame.SetMesh(grid.get());
    frame.SetColouring(colouring);
    frame.SetTclInterp(interp_);
    frame.SetupFrame(WIDTH, HEIGHT, coords);
    ASSERT_EQ(frame.Show(".c"), 0) << Tcl_GetStringResult(interp_);
    ASSERT_EQ(Tcl_EvalEx(interp_, "raise .; update; after 50; update", -1, TCL_EVAL_GLOBAL),
              TCL_OK);
    const Picture canvas = CanvasPixels(interp_, ".c");
    ASSERT_EQ(canvas.width, WIDTH);

    char name[] = "/tmp/tamrin_compare_XXXXXX.png";
    const int fd = mkstemps(name, 4);
    ASSERT_GE(fd, 0);
    close(fd);
    const Outcome written = RenderFrame(frame, WIDTH, HEIGHT, false, name, PictureFormat::PNG);
    ASSERT_TRUE(written) << written.report;
    const Picture png = ReadPng(name);
    std::remove(name);
    ASSERT_EQ(png.width, WIDTH);
    ASSERT_EQ(png.height, HEIGHT);

    const std::vector<Shape> want = ShapesOf(canvas);
    const std::vector<Shape> got = ShapesOf(png);
    // Markers with details, arrows of all kinds and the outline: 6 x 4
    // nodes less the 3 zero ones, and the outline's one shape; or every +z
    // marker and the outline.  By angle the nearly white items close to +z
    // are seen through their dark outline or rim.
    EXPECT_EQ(want.size(), field == Field::PLUS_Z ? 24u * 16u + 1u : 6u * 4u - 3u + 1u);
    std::vector<char> used(got.size(), 0);
    for (const Shape &w : want) {
        const Shape *match = nullptr;
        double best = 1e9;
        std::size_t at = 0;
        for (std::size_t k = 0; k < got.size(); ++k) {
            const double d = std::hypot(got[k].cx - w.cx, got[k].cy - w.cy);
            if (d < best) best = d, match = &got[k], at = k;
        }
        ASSERT_NE(match, nullptr);
        SCOPED_TRACE("canvas " + Describe(w) + "; png " + Describe(*match));
        EXPECT_LT(best, 1.25);
        EXPECT_FALSE(used[at]) << "two canvas shapes on one picture shape";
        used[at] = 1;
        EXPECT_NEAR(match->ink, w.ink, 0.25 * w.ink + 3.0);
        EXPECT_NEAR(match->r, w.r, 16);
        EXPECT_NEAR(match->g, w.g, 16);
        EXPECT_NEAR(match->b, w.b, 16);
    }
    EXPECT_EQ(got.size(), want.size()) << "shapes in the picture that the canvas does not have";
}

INSTANTIATE_TEST_SUITE_P(
    AllRotationsBothColourings, CanvasCompareTest,
    ::testing::Combine(::testing::Values(CS_DISPLAY_STANDARD, CS_DISPLAY_ROT_90, CS_DISPLAY_ROT_180,
                                         CS_DISPLAY_ROT_270),
                       ::testing::Values(DisplayColouring::OUT_OF_PLANE, DisplayColouring::ANGLE),
                       ::testing::Values(Field::MIXED, Field::PLUS_Z)));

}  // namespace
