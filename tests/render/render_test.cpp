// render_test.cpp - pictures written by the renderer, read back by their
// consumers: Cairo's PNG reader, xmllint for SVG, pdfinfo and pdftoppm for
// PDF; and Cairo's loader.  The frame compared against a real Tk canvas is
// in canvas_compare_test.cpp.

#include <gtest/gtest.h>

#include <cairo.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "cairoload.h"
#include "testutil.h"
#include <tamrin/analysis.h>
#include <tamrin/drawing.h>
#include <tamrin/legend.h>
#include <tamrin/render.h>

using namespace tamrin;

namespace {

// RenderMesh's outcome as the cases below compare it: 0 after a success, 1
// after a failure, with its report in error.
int Render(Mesh &mesh, const char *path, PictureFormat format, const PictureOptions &options,
           std::string &error) {
    const Outcome rendered = RenderMesh(mesh, path, format, options);
    error = rendered.report;
    return rendered ? 0 : 1;
}

// A scratch folder, removed with everything in it.
class ScratchDir {
  public:
    ScratchDir() {
        char name[] = "/tmp/tamrin_render_XXXXXX";
        path_ = mkdtemp(name);
    }
    ~ScratchDir() { std::system(("rm -rf '" + path_ + "'").c_str()); }
    std::string File(const std::string &name) const { return path_ + "/" + name; }
    // The names in the folder, "." and ".." left out.
    std::vector<std::string> Names() const {
        std::vector<std::string> names;
        if (DIR *dir = opendir(path_.c_str())) {
            while (dirent *e = readdir(dir)) {
                const std::string n = e->d_name;
                if (n != "." && n != "..") names.push_back(n);
            }
            closedir(dir);
        }
        return names;
    }
    const std::string &path() const { return path_; }

  private:
    std::string path_;
};

// Runs a shell command; its standard output, and its exit status in status.
std::string RunCommand(const std::string &command, int &status) {
    std::string out;
    FILE *pipe = popen(command.c_str(), "r");
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0) out.append(buf, n);
    const int raw = pclose(pipe);
    status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return out;
}

std::size_t Count(const std::string &text, const std::string &part) {
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

// A 12 x 9 field whose rows hold +z vectors, in-plane vectors turning
// round, -z vectors and zero vectors, so that every kind of drawing item
// appears.
std::unique_ptr<GridVec3f> MixedField(int nz = 1) {
    auto grid = MakeNodeBoxGrid("mixed", 12, 9, nz);
    for (int k = 0; k < nz; ++k) {
        for (int j = 0; j < 9; ++j) {
            for (int i = 0; i < 12; ++i) {
                Vec3f v;
                switch (j % 4) {
                    case 0:
                        v = Vec3f(0.1f, 0, 1);
                        break;
                    case 1:
                        v = Vec3f(std::cos(0.5f * i), std::sin(0.5f * i), 0);
                        break;
                    case 2:
                        v = Vec3f(0, 0, -1);
                        break;
                    default:
                        v = i % 2 ? Vec3f(0.6f, 0.8f, 0.2f) : Vec3f();
                }
                (*grid)(i, j, k) = v;
            }
        }
    }
    return grid;
}

// The number of drawing items (canvas items) of the frame RenderMesh makes
// for the mesh and options: set up, sampled and fitted the same way.
int CanvasItemCount(Mesh &mesh, const PictureOptions &options) {
    DisplayFrame frame;
    frame.SetMesh(&mesh);
    frame.SetupFrame(static_cast<float>(options.width), static_cast<float>(options.height),
                     CS_DISPLAY_STANDARD);
    BoundingBox box;
    frame.GetDisplayBox(box);
    BoundingBox request(
        box.min, Vec3f(box.min.x + options.width, box.min.y + options.height, box.min.z - 1.0f));
    frame.ResizeFrame(request);
    int count = 0;
    DrawFrameItems(frame, [&](const DrawItem &) { return ++count, 0; });
    return count;
}

struct PngImage {
    int width = 0, height = 0, stride = 0;
    std::vector<unsigned char> data;
    // Red, green and blue of pixel (x, y).
    void Rgb(int x, int y, int &r, int &g, int &b) const {
        const unsigned char *p = &data[static_cast<std::size_t>(y) * stride + 4 * x];
        b = p[0], g = p[1], r = p[2];
    }
};

bool ReadPng(const std::string &path, PngImage &image) {
    cairo_surface_t *s = cairo_image_surface_create_from_png(path.c_str());
    const bool ok = cairo_surface_status(s) == CAIRO_STATUS_SUCCESS;
    if (ok) {
        cairo_surface_flush(s);
        image.width = cairo_image_surface_get_width(s);
        image.height = cairo_image_surface_get_height(s);
        image.stride = cairo_image_surface_get_stride(s);
        const unsigned char *d = cairo_image_surface_get_data(s);
        image.data.assign(d, d + static_cast<std::size_t>(image.stride) * image.height);
    }
    cairo_surface_destroy(s);
    return ok;
}

TEST(RenderTest, PngHasTheAskedSizeAWhiteBackgroundAndTheArrows) {
    ScratchDir dir;
    auto grid = MixedField();
    struct Case {
        int width, height;
        bool legend;
    } cases[] = {{800, 600, false}, {333, 1000, true}, {1, 1, false}, {640, 27, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        PictureOptions options;
        options.width = c.width;
        options.height = c.height;
        options.legend = c.legend;
        const std::string path = dir.File("field.png");
        std::string error;
        ASSERT_EQ(Render(*grid, path.c_str(), PictureFormat::PNG, options, error), 0) << error;
        PngImage image;
        ASSERT_TRUE(ReadPng(path, image));
        EXPECT_EQ(image.width, c.width);
        EXPECT_EQ(image.height, c.height);
        int r, g, b;
        if (c.width >= 300) {
            image.Rgb(0, 0, r, g, b);
            EXPECT_EQ(r + g + b, 3 * 255) << "the corner is white";
            // Red squares, blue diamonds and black arrows are all there.
            int red = 0, blue = 0, black = 0;
            for (int y = 0; y < image.height; ++y) {
                for (int x = 0; x < image.width; ++x) {
                    image.Rgb(x, y, r, g, b);
                    red += r > 200 && g < 40 && b < 40;
                    blue += b > 200 && r < 40 && g < 40;
                    black += r < 40 && g < 40 && b < 40;
                }
            }
            EXPECT_GT(red, 100);
            EXPECT_GT(blue, 100);
            EXPECT_GT(black, 100);
        }
    }
    EXPECT_EQ(dir.Names(), std::vector<std::string>{"field.png"}) << "no temporary file left";
}

// The legend strip of a picture is the description of LegendItems (the one
// the viewer's legend draws), at the strip's place in the right bottom
// corner, for both colourings: each bar's top pixel has the bar's colour
// (within the smoothing of the label "in plane" that reaches it), and the
// wheel's colours run where its slices say (every sixth slice, sampled
// three quarters out; the smoothed seams between slices let some of the
// background through).
TEST(RenderTest, PngLegendIsTheLegendDescription) {
    ScratchDir dir;
    auto grid = MixedField();
    const auto near = [](const PngImage &image, double x, double y, DisplayColor c, int within) {
        int r, g, b;
        image.Rgb(static_cast<int>(x), static_cast<int>(y), r, g, b);
        return std::abs(r - c.red) <= within && std::abs(g - c.green) <= within &&
               std::abs(b - c.blue) <= within;
    };
    for (DisplayColouring colouring : {DisplayColouring::OUT_OF_PLANE, DisplayColouring::ANGLE}) {
        SCOPED_TRACE(colouring == DisplayColouring::ANGLE ? "angle" : "outofplane");
        PictureOptions options;
        options.width = 400;
        options.height = 300;
        options.legend = true;
        options.colouring = colouring;
        const std::string path = dir.File("legend.png");
        std::string error;
        ASSERT_EQ(Render(*grid, path.c_str(), PictureFormat::PNG, options, error), 0) << error;
        PngImage image;
        ASSERT_TRUE(ReadPng(path, image));
        DisplayFrame frame;
        frame.SetColouring(colouring);
        const double left = options.width - LEGEND_STRIP_WIDTH - 2;
        const double top = options.height - LEGEND_HEIGHT + 2;
        int bars = 0, slices = 0;
        for (const LegendItem &item : LegendItems(frame)) {
            if (item.kind == LegendItem::BAR) {
                EXPECT_TRUE(near(image, left + item.x0, top + item.y0, item.colour, 4))
                    << "bar at " << item.x0;
                ++bars;
            } else if (item.kind == LegendItem::SLICE && slices++ % 6 == 0) {
                const double a = (item.start + item.extent / 2) * 3.14159265358979323846 / 180;
                const double x = item.x0 + 0.75 * item.x1 * std::cos(a);
                const double y = item.y0 - 0.75 * item.x1 * std::sin(a);
                EXPECT_TRUE(near(image, left + x, top + y, item.colour, 64))
                    << "slice at " << item.start << " degrees";
            }
        }
        EXPECT_EQ(bars, 129);
        EXPECT_EQ(slices, colouring == DisplayColouring::ANGLE ? 72 : 0);
        if (colouring == DisplayColouring::OUT_OF_PLANE) {
            // "in plane" in white, centred on the ramp's middle (x 104 of
            // the strip), within a pixel.
            int lo = image.width, hi = -1;
            for (int y = static_cast<int>(top); y < static_cast<int>(top) + LEGEND_STRIP_HEIGHT;
                 ++y)
                for (int x = static_cast<int>(left) + 40; x < static_cast<int>(left) + 168; ++x) {
                    int r, g, b;
                    image.Rgb(x, y, r, g, b);
                    if (r > 200 && g > 200 && b > 200) lo = std::min(lo, x), hi = std::max(hi, x);
                }
            ASSERT_GE(hi, lo) << "no white label on the ramp";
            EXPECT_NEAR((lo + hi + 1) / 2.0 - left, 104, 1.5) << lo << " to " << hi;
        }
    }
}

// A PNG drawn and compressed in bands on several threads is the picture
// drawn on one, byte for byte, whatever the bands' boundaries cut: the
// thread count given, or the CPUs the process may use (TAMRIN_THREADS)
// when none is given.  Until the bands stopped following the thread
// count, the outline's corners came out a shade apart and the compressed
// bytes differed.
TEST(RenderTest, PngOnSeveralThreadsIsThePictureOfOne) {
    ScratchDir dir;
    auto grid = MixedField();
    struct Case {
        int width, height;
        bool legend;
    } cases[] = {{421, 433, true}, {300, 1500, false}, {800, 70, false}};
    for (const Case &c : cases) {
        std::string one;
        PngImage a;
        for (int threads : {1, 3, 7, 13, 64, 0}) {
            for (const char *cpus : {"1", "6"}) {
                if (threads != 0 && cpus[0] != '1') continue;
                SCOPED_TRACE(std::to_string(c.height) + " rows, threads " +
                             std::to_string(threads) + ", TAMRIN_THREADS " + cpus);
                ScopedThreadCount count(cpus);
                PictureOptions options;
                options.width = c.width;
                options.height = c.height;
                options.legend = c.legend;
                options.threads = threads;
                const std::string path = dir.File("t.png");
                std::string error;
                ASSERT_EQ(Render(*grid, path.c_str(), PictureFormat::PNG, options, error), 0)
                    << error;
                const std::string bytes = ReadFile(path);
                if (one.empty()) {
                    one = bytes;
                    ASSERT_TRUE(ReadPng(path, a));
                    continue;
                }
                PngImage b;
                ASSERT_TRUE(ReadPng(path, b));
                int differing = 0;
                for (int y = 0; y < a.height; ++y) {
                    for (int x = 0; x < a.width; ++x) {
                        int r1, g1, b1, r2, g2, b2;
                        a.Rgb(x, y, r1, g1, b1);
                        b.Rgb(x, y, r2, g2, b2);
                        differing += r1 != r2 || g1 != g2 || b1 != b2;
                    }
                }
                EXPECT_EQ(differing, 0) << "pixels differ";
                EXPECT_TRUE(bytes == one) << "the files differ";
            }
        }
    }
}

// An SVG or PDF is the same bytes whenever it is drawn: Cairo numbers its
// surfaces from one count for the whole process (an SVG's "surface7"
// depended on how many pictures were drawn before, and on the threads
// drawing others at once), and a PDF carried the time it was made.
TEST(RenderTest, SvgAndPdfAreTheSameBytesWhateverWasDrawnBefore) {
    ScratchDir dir;
    auto grid = MixedField();
    for (PictureFormat format : {PictureFormat::SVG, PictureFormat::PDF}) {
        std::string first;
        for (int round = 0; round < 3; ++round) {
            PictureOptions options;
            options.width = 500;
            options.height = 400;
            options.legend = true;
            const std::string path = dir.File(format == PictureFormat::SVG ? "a.svg" : "a.pdf");
            std::string error;
            ASSERT_EQ(Render(*grid, path.c_str(), format, options, error), 0) << error;
            const std::string bytes = ReadFile(path);
            if (round == 0) first = bytes;
            EXPECT_TRUE(bytes == first) << "round " << round;
            EXPECT_EQ(bytes.find("CreationDate"), std::string::npos);
            // Other pictures in between, on other threads too.
            options.width = 300;
            ASSERT_EQ(Render(*grid, dir.File("b.svg").c_str(), PictureFormat::SVG, options, error),
                      0);
            std::thread other([&] {
                std::string e;
                Render(*grid, dir.File("c.pdf").c_str(), PictureFormat::PDF, options, e);
            });
            other.join();
        }
    }
}

TEST(RenderTest, SvgIsWellFormedWithOneElementPerCanvasItem) {
    ScratchDir dir;
    auto grid = MixedField();
    PictureOptions options;
    options.width = 900;
    options.height = 700;
    const std::string path = dir.File("field.svg");
    std::string error;
    ASSERT_EQ(Render(*grid, path.c_str(), PictureFormat::SVG, options, error), 0) << error;
    int status;
    RunCommand("xmllint --noout '" + path + "' 2>&1", status);
    EXPECT_EQ(status, 0) << "xmllint rejects the SVG";
    const std::string svg = ReadFile(path);
    const int items = CanvasItemCount(*grid, options);
    // 12 x 9 nodes, every node sampled: 96 non-zero ones, two cross lines
    // for each of the 36 diamonds, a dot for each of the 24 squares, 4
    // outline segments.
    EXPECT_EQ(items, 96 + 72 + 24 + 4);
    EXPECT_EQ(Count(svg, "<path"), static_cast<std::size_t>(items));
    EXPECT_EQ(Count(svg, "<image"), 0u) << "vectors, not a bitmap";
    EXPECT_NE(svg.find("width=\"900pt\" height=\"700pt\""), std::string::npos)
        << svg.substr(0, 300);
}

TEST(RenderTest, PdfIsOnePageThatRenders) {
    ScratchDir dir;
    auto grid = MixedField();
    PictureOptions options;
    options.legend = true;
    const std::string path = dir.File("field.pdf");
    std::string error;
    ASSERT_EQ(Render(*grid, path.c_str(), PictureFormat::PDF, options, error), 0) << error;
    int status;
    const std::string info = RunCommand("pdfinfo '" + path + "' 2>&1", status);
    EXPECT_EQ(status, 0) << info;
    // "Pages:" and "Page size:" are padded to one column.
    const auto field = [&](const char *name) {
        const std::size_t at = info.find(name);
        if (at == std::string::npos) return std::string();
        const std::size_t start = info.find_first_not_of(' ', at + std::strlen(name));
        return info.substr(start, info.find('\n', start) - start);
    };
    EXPECT_EQ(field("Pages:"), "1") << info;
    EXPECT_EQ(field("Page size:"), "800 x 600 pts") << info;
    RunCommand("pdftoppm -png -r 72 '" + path + "' '" + dir.File("page") + "' 2>&1", status);
    EXPECT_EQ(status, 0);
    PngImage page;
    ASSERT_TRUE(ReadPng(dir.File("page-1.png"), page));
    EXPECT_EQ(page.width, 800);
    EXPECT_EQ(page.height, 600);
}

TEST(RenderTest, ThreeDimensionalFieldIsDrawnOneLayer) {
    // Layer 0 holds +z vectors (blue), layer 1 in-plane ones (black), layer
    // 2 -z ones (red): the middle layer is drawn by default.
    auto grid = MakeNodeBoxGrid("layers", 6, 5, 3);
    const Vec3f layer_value[3] = {Vec3f(0, 0, 1), Vec3f(1, 0, 0), Vec3f(0, 0, -1)};
    for (int k = 0; k < 3; ++k)
        for (int j = 0; j < 5; ++j)
            for (int i = 0; i < 6; ++i) (*grid)(i, j, k) = layer_value[k];
    ScratchDir dir;
    const std::string path = dir.File("layer.png");
    struct Case {
        int layer;
        bool red, blue;  // pixels of these colours expected
    } cases[] = {{-1, false, false}, {0, false, true}, {2, true, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.layer);
        PictureOptions options;
        options.width = 300;
        options.height = 250;
        options.layer = c.layer;
        std::string error;
        ASSERT_EQ(Render(*grid, path.c_str(), PictureFormat::PNG, options, error), 0) << error;
        PngImage image;
        ASSERT_TRUE(ReadPng(path, image));
        int red = 0, blue = 0, r, g, b;
        for (int y = 0; y < image.height; ++y) {
            for (int x = 0; x < image.width; ++x) {
                image.Rgb(x, y, r, g, b);
                red += r > 200 && g < 40 && b < 40;
                blue += b > 200 && r < 40 && g < 40;
            }
        }
        EXPECT_EQ(red > 0, c.red);
        EXPECT_EQ(blue > 0, c.blue);
    }
    PictureOptions outside;
    outside.layer = 3;
    std::string error;
    EXPECT_EQ(Render(*grid, path.c_str(), PictureFormat::PNG, outside, error), 1);
    EXPECT_EQ(error, "layer 3 is outside the field (3 layers)");
}

TEST(RenderTest, BadOptionsAreRefusedWithoutOutput) {
    auto grid = MixedField();
    struct Case {
        const char *what;
        PictureOptions options;
        const char *message;
    } cases[] = {
        {"zero width", {.width = 0}, "picture size 0x600: each side must be 1 to 16384 pixels"},
        {"huge height",
         {.height = 1000000000},
         "picture size 800x1000000000: each side must be 1 to 16384 pixels"},
        {"rotation 45", {.rotation = 45}, "rotation 45: must be 0, 90, 180 or 270"},
        {"negative subsampling", {.subsample = -1}, "subsampling must be a positive number"},
        {"legend in a small picture",
         {.width = 100, .legend = true},
         "picture size 100x600: too small for the legend"},
        // The legend's strip and nothing above it: no room for the field.
        {"legend filling the picture",
         {.width = LEGEND_MIN_WIDTH, .height = LEGEND_HEIGHT, .legend = true},
         "picture size 204x26: too small for the legend"},
        {"legend one pixel too narrow",
         {.width = LEGEND_MIN_WIDTH - 1, .height = 100, .legend = true},
         "picture size 203x100: too small for the legend"},
    };
    ScratchDir dir;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::string error;
        EXPECT_EQ(Render(*grid, dir.File("bad.png").c_str(), PictureFormat::PNG, c.options, error),
                  1);
        EXPECT_EQ(error.rfind(c.message, 0), 0u) << error;
    }
    EXPECT_TRUE(dir.Names().empty());
    // The smallest picture with a legend: its strip and one row of field.
    PictureOptions smallest;
    smallest.width = LEGEND_MIN_WIDTH;
    smallest.height = LEGEND_HEIGHT + 1;
    smallest.legend = true;
    std::string error;
    EXPECT_EQ(Render(*grid, dir.File("small.png").c_str(), PictureFormat::PNG, smallest, error), 0)
        << error;

    PictureFormat format;
    EXPECT_FALSE(PictureFormatFromName("jpeg", format));
    EXPECT_TRUE(PictureFormatOfPath("run/m01.SVG", format));
    EXPECT_EQ(format, PictureFormat::SVG);
    EXPECT_FALSE(PictureFormatOfPath(".png.ps", format));
    EXPECT_FALSE(PictureFormatOfPath(".pdf", format)) << "a name that is only an extension";
}

TEST(RenderTest, FailedWriteLeavesNoFileAndKeepsAnOlderPicture) {
    auto grid = MixedField();
    ScratchDir dir;
    std::string error;
    EXPECT_EQ(Render(*grid, dir.File("no/such/folder.png").c_str(), PictureFormat::PNG, {}, error),
              1);
    EXPECT_NE(error.find("no/such/folder.png: No such file or directory"), std::string::npos)
        << error;

    // A folder where no new file can be made (the temporary): the older
    // picture stays as it was.  (Permissions do not bind root.)
    const std::string old_picture = dir.File("kept.png");
    {
        FILE *f = std::fopen(old_picture.c_str(), "wb");
        std::fputs("old", f);
        std::fclose(f);
    }
    if (geteuid() != 0) {
        chmod(dir.path().c_str(), 0500);
        EXPECT_EQ(Render(*grid, old_picture.c_str(), PictureFormat::PNG, {}, error), 1);
        EXPECT_NE(error.find("Permission denied"), std::string::npos) << error;
        chmod(dir.path().c_str(), 0700);
        EXPECT_EQ(ReadFile(old_picture), "old");
    }
    // The last step failing (a folder in the picture's place): the
    // temporary is removed again.
    mkdir(dir.File("folder.png").c_str(), 0700);
    EXPECT_EQ(Render(*grid, dir.File("folder.png").c_str(), PictureFormat::PNG, {}, error), 1);
    EXPECT_NE(error.find("folder.png: Is a directory"), std::string::npos) << error;
    std::vector<std::string> names = dir.Names();
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"folder.png", "kept.png"}));
}

// Cairo as the renderer loads it: once, with every function found; and a
// library that is missing, or is not Cairo, refused with a text that names
// it and gives the loader's reason, no function taken from it.
TEST(RenderTest, CairoIsLoadedWithEveryFunctionOrRefusedWithTheReason) {
    const CairoLibrary &cairo = CairoApi();
    ASSERT_EQ(cairo.error, "");
    EXPECT_EQ(&CairoApi(), &cairo);
    // A function named twice in the loader's table would leave another
    // one's slot empty.
    std::array<void *, sizeof(CairoFunctions) / sizeof(void *)> slots;
    std::memcpy(slots.data(), &cairo.call, sizeof slots);
    for (std::size_t k = 0; k < slots.size(); ++k) EXPECT_NE(slots[k], nullptr) << "slot " << k;

    const struct {
        const char *library;
        const char *reason;
    } cases[] = {
        {"libtamrin-no-such-library.so.1", "cannot open shared object file"},
        {"libz.so.1", "it has no function cairo_"},  // loads, but holds no Cairo
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.library);
        const CairoLibrary failed = LoadCairoLibrary(c.library);
        EXPECT_EQ(failed.error.rfind(std::string("cannot load ") + c.library + ": ", 0), 0u)
            << failed.error;
        EXPECT_NE(failed.error.find(c.reason), std::string::npos) << failed.error;
        std::memcpy(slots.data(), &failed.call, sizeof slots);
        for (void *slot : slots) EXPECT_EQ(slot, nullptr);
    }
}

}  // namespace

namespace {

// A 7 x 5 field of vectors mostly out of the plane (drawn as small markers
// at the nodes), whose parts differ in sign from cell to cell, with one
// empty cell (3, 2); its cells twice as wide as high.
std::unique_ptr<GridVec3f> SignedField() {
    auto grid = MakeNodeBoxGrid("signed", 7, 5, 1);
    for (int j = 0; j < 5; ++j) {
        for (int i = 0; i < 7; ++i) {
            const float z = ((i + j) % 2 ? 1.0f : -1.0f) * (0.3f + 0.1f * i);
            const float a = std::fabs(z);
            (*grid)(i, j, 0) =
                Vec3f(0.1f * a * ((3 * i + j) % 3 - 1), 0.1f * a * ((i + 2 * j) % 3 - 1), z);
        }
    }
    (*grid)(3, 2, 0) = Vec3f();
    FieldInfo info;
    info.has_step = true;
    info.step[0] = 2e-9;
    info.step[1] = 1e-9;
    grid->SetInfo(info);
    return grid;
}

// Pixel (x, y) of a PNG read by Cairo as premultiplied ARGB: its alpha.
int Alpha(const PngImage &image, int x, int y) {
    return image.data[static_cast<std::size_t>(y) * image.stride + 4 * x + 3];
}

}  // namespace

// Every cell shows its colour at four points around its node (clear of
// the node's marker), at every rotation and for every background; the
// empty cell is transparent unless kept.
TEST(RenderFigureTest, BackgroundColoursEveryCellAtEveryRotation) {
    ScratchDir dir;
    auto grid = SignedField();
    const std::string path = dir.File("cells.png");
    for (Background background :
         {Background::X, Background::Y, Background::Z, Background::MAGNITUDE,
          Background::OUT_OF_PLANE, Background::ANGLE}) {
        for (int rotation : {0, 90, 180, 270}) {
            for (bool keep_zero : {false, true}) {
                SCOPED_TRACE(std::string(BackgroundName(background)) + " at " +
                             std::to_string(rotation) + (keep_zero ? ", zero kept" : ""));
                PictureOptions options;
                options.rotation = rotation;
                options.subsample = 1;
                options.style.background = background;
                options.style.keep_zero = keep_zero;
                std::string error;
                ASSERT_EQ(Render(*grid, path.c_str(), PictureFormat::PNG, options, error), 0)
                    << error;
                DisplayFrame frame;
                int ox = 0, oy = 0;
                ASSERT_TRUE(SetUpPictureFrame(*grid, options, frame, ox, oy));
                double m[6];
                ASSERT_TRUE(frame.GetMeshToDisplay(m));
                const ColourRange range = FieldColourRange(*grid, 0, background, 1.0, keep_zero);
                PngImage image;
                ASSERT_TRUE(ReadPng(path, image));
                int wrong = 0;
                for (int j = 0; j < 5; ++j) {
                    for (int i = 0; i < 7; ++i) {
                        const Vec3f v = (*grid)(i, j, 0);
                        const DisplayColor want =
                            CellColour(v, frame.DisplayValue(v), background, range, 1.0);
                        const bool empty = i == 3 && j == 2 && !keep_zero;
                        for (double di : {-0.3, 0.3}) {
                            for (double dj : {-0.3, 0.3}) {
                                const double mx = i + di, my = j + dj;
                                const int x = static_cast<int>(
                                    std::floor(m[0] * mx + m[1] * my + m[2] + ox + 0.5));
                                const int y = static_cast<int>(
                                    std::floor(m[3] * mx + m[4] * my + m[5] + oy + 0.5));
                                int r, g, b;
                                image.Rgb(x, y, r, g, b);
                                const int a = Alpha(image, x, y);
                                if (empty ? a != 0
                                          : (a != 255 || r != want.red || g != want.green ||
                                             b != want.blue)) {
                                    ++wrong;
                                    ADD_FAILURE()
                                        << "cell " << i << "," << j << " at " << x << "," << y
                                        << ": " << r << " " << g << " " << b << " " << a;
                                }
                            }
                        }
                    }
                }
                ASSERT_EQ(wrong, 0);
            }
        }
    }
}

// The charge background: a skyrmion off the middle of a small field (of
// either polarity, so of either charge) shows each cell's share of the
// charge, its core at the end of the ramp of the charge's sign and the
// field far from it near the middle of the ramp, at any rotation.
TEST(RenderFigureTest, ChargeBackgroundShowsTheDensityAtTheCore) {
    ScratchDir dir;
    const std::string path = dir.File("charge.png");
    constexpr int NX = 17, NY = 13, CX = 5, CY = 8;
    for (float polarity : {1.0f, -1.0f}) {
        auto grid = MakeNodeBoxGrid("skyrmion", NX, NY, 1);
        const double lambda = 2.0;
        for (int j = 0; j < NY; ++j) {
            for (int i = 0; i < NX; ++i) {
                const double x = i - CX, y = j - CY, r2 = x * x + y * y, d = lambda * lambda + r2;
                (*grid)(i, j, 0) = Vec3f(static_cast<float>(2 * lambda * x / d),
                                         static_cast<float>(2 * lambda * y / d),
                                         polarity * static_cast<float>((lambda * lambda - r2) / d));
            }
        }
        std::vector<double> density;
        const double charge = ChargeOfLayer(*grid, 0, &density);
        ASSERT_GT(std::fabs(charge), 0.5);
        const ColourRange range = FieldColourRange(*grid, 0, Background::CHARGE, 1.0, false);
        const std::size_t core = static_cast<std::size_t>(CY) * NX + CX;
        EXPECT_DOUBLE_EQ(std::fabs(density[core]), range.hi);  // the core holds the most
        EXPECT_DOUBLE_EQ(range.lo, -range.hi);
        const DisplayColor core_colour = DivergingColour(charge > 0 ? range.hi : range.lo, range);
        for (int rotation : {0, 90}) {
            SCOPED_TRACE("polarity " + std::to_string(polarity) + " at " +
                         std::to_string(rotation));
            // The same picture without the background tells where the
            // arrows are: the points it leaves white show the cells.
            PictureOptions options;
            options.rotation = rotation;
            options.subsample = 1;
            options.width = 340;
            options.height = 340;
            std::string error;
            const std::string plain_path = dir.File("plain.png");
            ASSERT_EQ(Render(*grid, plain_path.c_str(), PictureFormat::PNG, options, error), 0)
                << error;
            options.style.background = Background::CHARGE;
            ASSERT_EQ(Render(*grid, path.c_str(), PictureFormat::PNG, options, error), 0) << error;
            DisplayFrame frame;
            int ox = 0, oy = 0;
            ASSERT_TRUE(SetUpPictureFrame(*grid, options, frame, ox, oy));
            double m[6];
            ASSERT_TRUE(frame.GetMeshToDisplay(m));
            PngImage image, plain;
            ASSERT_TRUE(ReadPng(path, image));
            ASSERT_TRUE(ReadPng(plain_path, plain));
            // The colour at mesh point (mx, my), false where an arrow is.
            const auto cell_colour = [&](double mx, double my, DisplayColor &c) {
                const int x = static_cast<int>(std::floor(m[0] * mx + m[1] * my + m[2] + ox + 0.5));
                const int y = static_cast<int>(std::floor(m[3] * mx + m[4] * my + m[5] + oy + 0.5));
                int r, g, b;
                plain.Rgb(x, y, r, g, b);
                if (r != 255 || g != 255 || b != 255) return false;
                image.Rgb(x, y, r, g, b);
                c = DisplayColor{static_cast<unsigned char>(r), static_cast<unsigned char>(g),
                                 static_cast<unsigned char>(b)};
                return true;
            };
            int wrong = 0, unseen = 0;
            for (int j = 0; j < NY; ++j) {
                for (int i = 0; i < NX; ++i) {
                    const DisplayColor want = ValueColour(
                        density[static_cast<std::size_t>(j) * NX + i], Background::CHARGE, range);
                    int seen = 0;
                    for (double di : {-0.3, 0.3}) {
                        for (double dj : {-0.3, 0.3}) {
                            DisplayColor got;
                            if (!cell_colour(i + di, j + dj, got)) continue;
                            ++seen;
                            if (!(got == want)) ++wrong;
                        }
                    }
                    if (seen == 0) ++unseen;
                    if (i == CX && j == CY) {
                        EXPECT_GT(seen, 0) << "the core is hidden";
                        EXPECT_EQ(want, core_colour);
                    }
                }
            }
            EXPECT_EQ(wrong, 0);
            EXPECT_EQ(unseen, 0);
            // A far corner is within a few steps of the ramp's middle.
            const DisplayColor middle = DivergingColour(0.0, range);
            DisplayColor far;
            ASSERT_TRUE(cell_colour(NX - 1 + 0.3, NY - 1 - 0.3, far) ||
                        cell_colour(NX - 1 - 0.3, NY - 1 + 0.3, far));
            EXPECT_NEAR(far.red, middle.red, 8);
            EXPECT_NEAR(far.green, middle.green, 8);
            EXPECT_NEAR(far.blue, middle.blue, 8);
            EXPECT_FALSE(far == core_colour);
        }
    }
}

// Without a background a picture is the one it always was: white, opaque.
TEST(RenderFigureTest, NoBackgroundKeepsTheWhitePage) {
    ScratchDir dir;
    auto grid = SignedField();
    const std::string plain = dir.File("plain.png"), styled = dir.File("styled.png");
    PictureOptions options;
    std::string error;
    ASSERT_EQ(Render(*grid, plain.c_str(), PictureFormat::PNG, options, error), 0) << error;
    options.style.background = Background::NONE;
    options.style.arrows = ArrowSampling::SAMPLE;
    ASSERT_EQ(Render(*grid, styled.c_str(), PictureFormat::PNG, options, error), 0) << error;
    int status = 0;
    RunCommand("cmp -s '" + plain + "' '" + styled + "'", status);
    EXPECT_EQ(status, 0);
    PngImage image;
    ASSERT_TRUE(ReadPng(plain, image));
    EXPECT_EQ(Alpha(image, 0, 0), 255);
}

// The colour bar's ticks and unit, the scale bar's text and the label are
// text elements of the SVG; the scale bar in the PNG is as long as its
// text says.
TEST(RenderFigureTest, AnnotationsMatchTheField) {
    ScratchDir dir;
    auto grid = MakeNodeBoxGrid("/some/where/run-07.ovf", 40, 30, 1);
    for (int j = 0; j < 30; ++j)
        for (int i = 0; i < 40; ++i)
            (*grid)(i, j, 0) = Vec3f(8e5f * std::cos(0.2f * i), 8e5f * std::sin(0.2f * i), 0);
    FieldInfo info;
    info.has_step = info.has_meshunit = info.has_valueunit = info.has_title = true;
    info.step[0] = info.step[1] = 5e-9;
    info.meshunit = String("m");
    info.valueunit = String("A/m");
    info.title = String("disc & <ring>");
    grid->SetInfo(info);
    PictureOptions options;
    options.style.background = Background::X;
    options.style.colour_bar = options.style.scale_bar = true;
    options.style.label = "{name}  t = {index} {title}";
    options.index = 12;
    const std::string svg = dir.File("notes.svg"), png = dir.File("notes.png");
    std::string error;
    ASSERT_EQ(Render(*grid, svg.c_str(), PictureFormat::SVG, options, error), 0) << error;
    ASSERT_EQ(Render(*grid, png.c_str(), PictureFormat::PNG, options, error), 0) << error;
    int status = 0;
    const std::string texts = RunCommand(
        "xmllint --xpath '//*[local-name()=\"text\"]/text()' '" + svg + "' | tr '\\n' '|'", status);
    ASSERT_EQ(status, 0);

    // The scale bar: a round length at most 0.3 of the field's width.
    DisplayFrame frame;
    int ox = 0, oy = 0;
    ASSERT_TRUE(SetUpPictureFrame(*grid, options, frame, ox, oy));
    double m[6];
    ASSERT_TRUE(frame.GetMeshToDisplay(m));
    const double metres_per_pixel = 5e-9 / m[0];
    const double length = ScaleBarLength(0.3 * 40 * m[0] * metres_per_pixel);
    ASSERT_GT(length, 0);
    const std::string scale_text = FormatWithUnit(length, "m");
    EXPECT_EQ(scale_text, "50 nm");  // 40 cells of 5 nm: 0.3 of 200 nm
    EXPECT_EQ(texts,
              "run-07.ovf  t = 12 disc &amp; &lt;ring&gt;|-500|0|500|kA/m|" + scale_text + "|");

    PngImage image;
    ASSERT_TRUE(ReadPng(png, image));
    const int row = LABEL_HEIGHT + (600 - LABEL_HEIGHT - ANNOTATION_HEIGHT) + 14;
    // The black run from the bar's left end.
    int black = 0;
    for (int x = 16; x < image.width; ++x, ++black) {
        int r, g, b;
        image.Rgb(x, row, r, g, b);
        if (Alpha(image, x, row) != 255 || r + g + b >= 60) break;
    }
    EXPECT_NEAR(black, length / metres_per_pixel, 1.0);
}

// Cells at their physical shape in a picture: 64 x 64 cells of 5 nm x
// 4 nm give an outline 1.25 times as wide as high (turned a quarter, 1.25
// times as high as wide); the same cells without step sizes are square.
// The field's values are zero, so only the outline is drawn.
TEST(RenderTest, CellsAreDrawnAtTheirPhysicalShape) {
    ScratchDir dir;
    struct Case {
        bool has_step;
        int rotation;
        double ratio;  // width over height of the outline
    } cases[] = {{true, 0, 1.25}, {true, 90, 0.8}, {true, 180, 1.25}, {false, 0, 1.0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.has_step) + " " + std::to_string(c.rotation));
        auto grid = MakeNodeBoxGrid("cells.kvx", 64, 64, 1);
        FieldInfo info;
        info.has_step = c.has_step;
        info.step[0] = 5e-9;
        info.step[1] = 4e-9;
        grid->SetInfo(info);
        PictureOptions options;
        options.width = 600;
        options.height = 600;
        options.rotation = c.rotation;
        const std::string path = dir.File("cells.png");
        std::string error;
        ASSERT_EQ(Render(*grid, path.c_str(), PictureFormat::PNG, options, error), 0) << error;
        PngImage image;
        ASSERT_TRUE(ReadPng(path, image));
        int x0 = image.width, x1 = -1, y0 = image.height, y1 = -1;
        for (int y = 0; y < image.height; ++y) {
            for (int x = 0; x < image.width; ++x) {
                int r, g, b;
                image.Rgb(x, y, r, g, b);
                if (r + g + b < 3 * 128) {
                    x0 = std::min(x0, x), x1 = std::max(x1, x);
                    y0 = std::min(y0, y), y1 = std::max(y1, y);
                }
            }
        }
        ASSERT_GT(x1, x0);
        ASSERT_GT(y1, y0);
        EXPECT_NEAR(static_cast<double>(x1 - x0) / (y1 - y0), c.ratio, 0.01);
        // The fit fills the picture's limiting direction.
        EXPECT_GT(std::max(x1 - x0, y1 - y0), 500);
    }
}

// The picture's legend labels both ends of its ramp under either
// colouring: "-z" sits left of the ramp, right of the angle colouring's
// wheel, in dark letters on the legend's grey.
TEST(RenderTest, LegendLabelsBothEndsOfTheRamp) {
    ScratchDir dir;
    for (DisplayColouring colouring : {DisplayColouring::OUT_OF_PLANE, DisplayColouring::ANGLE}) {
        SCOPED_TRACE(ColouringName(colouring));
        auto grid = MakeNodeBoxGrid("zero.kvx", 8, 6, 1);
        PictureOptions options;
        options.width = 400;
        options.height = 300;
        options.legend = true;
        options.colouring = colouring;
        const std::string path = dir.File("legend.png");
        std::string error;
        ASSERT_EQ(Render(*grid, path.c_str(), PictureFormat::PNG, options, error), 0) << error;
        PngImage image;
        ASSERT_TRUE(ReadPng(path, image));
        // The legend's left top corner, and its "-z" between x 22 and 37
        // of it, on the ramp's rows.
        const int x0 = 400 - 200 - 2, y0 = 300 - 26 + 2;
        int dark = 0;
        for (int y = y0 + 4; y < y0 + 18; ++y) {
            for (int x = x0 + 22; x < x0 + 38; ++x) {
                int r, g, b;
                image.Rgb(x, y, r, g, b);
                dark += r + g + b < 200;
            }
        }
        EXPECT_GT(dark, 5);
    }
}
