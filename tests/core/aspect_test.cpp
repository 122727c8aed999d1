// Cells at their physical shape: a grid whose file gives step sizes is
// drawn with each node ystep / xstep times as high as wide, in every
// rotation; without step sizes, or with equal ones, the frame is exactly
// the one it always was.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include <tamrin/display.h>
#include "testutil.h"

using namespace tamrin;

namespace {

// A grid of nx x ny nodes whose node (i, j) holds (0.5, 0.25, 100 j + i + 1)
// (the z component names the node), with step sizes dx, dy when has_step.
std::unique_ptr<GridVec3f> MakeGrid(int nx, int ny, bool has_step, double dx = 1, double dy = 1) {
    auto grid = MakeNodeBoxGrid("cells.kvx", nx, ny, 1);
    for (int j = 0; j < ny; ++j)
        for (int i = 0; i < nx; ++i)
            (*grid)(i, j, 0) = Vec3f(0.5f, 0.25f, static_cast<float>(100 * j + i + 1));
    FieldInfo info;
    info.has_step = has_step;
    info.step[0] = dx;
    info.step[1] = dy;
    info.step[2] = 1e-9;
    grid->SetInfo(info);
    return grid;
}

// The outline's extent in pixels: {width, height}.
std::pair<float, float> OutlineSize(const DisplayFrame &frame) {
    const List<Vec3f> &b = frame.GetBoundaryList();
    float x0 = b[0].x, x1 = b[0].x, y0 = b[0].y, y1 = b[0].y;
    for (int n = 1; n < b.GetSize(); ++n) {
        x0 = std::min(x0, b[n].x), x1 = std::max(x1, b[n].x);
        y0 = std::min(y0, b[n].y), y1 = std::max(y1, b[n].y);
    }
    return {x1 - x0, y1 - y0};
}

// The position of the item that names node (i, j).
Vec3f PositionOf(const DisplayFrame &frame, int i, int j) {
    const List<DisplayListItem> &list = frame.GetDisplayList();
    for (int n = 0; n < list.GetSize(); ++n)
        if (static_cast<int>(list[n].value.z) == 100 * j + i + 1) return list[n].position;
    ADD_FAILURE() << "no item for node (" << i << ", " << j << ")";
    return Vec3f();
}

constexpr int ROTATIONS[] = {CS_DISPLAY_STANDARD, CS_DISPLAY_ROT_90, CS_DISPLAY_ROT_180,
                             CS_DISPLAY_ROT_270};

bool Quarter(int coords) {
    return coords == CS_DISPLAY_ROT_90 || coords == CS_DISPLAY_ROT_270;
}

TEST(NodeAspectTest, FromTheFilesStepSizes) {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char *what;
        bool has_step;
        double dx, dy;
        float aspect;
    } cases[] = {
        {"no step sizes", false, 5e-9, 4e-9, 1.0f},
        {"equal steps", true, 5e-9, 5e-9, 1.0f},
        {"5 nm x 4 nm", true, 5e-9, 4e-9, 0.8f},
        {"4 nm x 5 nm", true, 4e-9, 5e-9, 1.25f},
        {"a y axis running down", true, 5e-9, -4e-9, 0.8f},
        {"both negative", true, -2, -4, 2.0f},
        {"a zero step", true, 0, 4e-9, 1.0f},
        {"an infinite step", true, inf, 1, 1.0f},
        {"a NaN step", true, 1, nan, 1.0f},
        {"far flatter than any picture", true, 1, 1e-9, MIN_NODE_ASPECT},
        {"far taller", true, 1e-9, 1, MAX_NODE_ASPECT},
    };
    for (const Case &c : cases) {
        auto grid = MakeGrid(3, 2, c.has_step, c.dx, c.dy);
        EXPECT_FLOAT_EQ(NodeAspect(*grid), c.aspect) << c.what;
        DisplayFrame frame;
        frame.SetMesh(grid.get());
        EXPECT_FLOAT_EQ(frame.GetNodeAspect(), c.aspect) << c.what;
    }
    EmptyMesh empty;
    EXPECT_EQ(NodeAspect(empty), 1.0f);
}

// 64 x 64 cells of 5 nm x 4 nm: the picture is 1.25 times as wide as high
// (turned a quarter, as high as wide), each node 0.8 times as high as wide,
// at the fitted size and after a zoom; the fit still fills the limiting
// direction of the frame.
TEST(NodeAspectTest, CellsOfFiveByFourNanometres) {
    auto grid = MakeGrid(64, 64, true, 5e-9, 4e-9);
    DisplayFrame frame;
    frame.SetMesh(grid.get());
    for (int coords : ROTATIONS) {
        for (int zoom = 0; zoom < 2; ++zoom) {
            frame.SetupFrame(640, 480, coords);
            if (zoom == 1) {
                ASSERT_EQ(frame.SetScale(13), 0);
            }
            ASSERT_EQ(frame.SetSampleStepSize(1), 0);
            auto [w, h] = OutlineSize(frame);
            if (Quarter(coords)) std::swap(w, h);
            // The outline's corners are whole pixels.
            EXPECT_NEAR(w / h, 1.25, 2.0 / h) << coords << " zoom " << zoom;
            const Vec3f a = PositionOf(frame, 10, 10), right = PositionOf(frame, 11, 10),
                        up = PositionOf(frame, 10, 11);
            const double across = std::hypot(right.x - a.x, right.y - a.y);
            const double along = std::hypot(up.x - a.x, up.y - a.y);
            EXPECT_NEAR(along / across, 0.8, 1e-4) << coords << " zoom " << zoom;
            // Mesh x and y stay along the picture's axes.
            EXPECT_NEAR(Quarter(coords) ? right.x - a.x : right.y - a.y, 0.0, 1e-3);
            BoundingBox box;
            frame.GetDisplayBox(box);
            if (zoom == 0) {
                EXPECT_LE(box.GetWidth(), (Quarter(coords) ? 480.0f : 640.0f) + 0.5f);
                EXPECT_LE(box.GetHeight(), (Quarter(coords) ? 640.0f : 480.0f) + 0.5f);
            }
        }
    }
}

// The node under a point is the node drawn there, with the cells'
// aspect, in every rotation, and the map from mesh coordinates to pixels
// places every item where the frame put it.
TEST(NodeAspectTest, NodesUnderPointsAndTheMeshToDisplayMap) {
    for (double dy : {4e-9, 13e-9}) {
        auto grid = MakeGrid(9, 6, true, 5e-9, dy);
        DisplayFrame frame;
        frame.SetMesh(grid.get());
        for (int coords : ROTATIONS) {
            frame.SetupFrame(500, 400, coords);
            const List<DisplayListItem> &list = frame.GetDisplayList();
            ASSERT_EQ(list.GetSize(), 54);
            double m[6];
            ASSERT_TRUE(frame.GetMeshToDisplay(m));
            for (int n = 0; n < list.GetSize(); ++n) {
                const int name = static_cast<int>(list[n].value.z) - 1;
                const int i0 = name % 100, j0 = name / 100;
                const Vec3f p = list[n].position;
                int i = -1, j = -1, k = -1;
                ASSERT_TRUE(frame.GetNodeAt(p.x, p.y, i, j, k)) << coords;
                EXPECT_EQ(i, i0) << coords << " dy " << dy;
                EXPECT_EQ(j, j0) << coords << " dy " << dy;
                EXPECT_NEAR(m[0] * i0 + m[1] * j0 + m[2], p.x, 1e-2);
                EXPECT_NEAR(m[3] * i0 + m[4] * j0 + m[5], p.y, 1e-2);
            }
        }
    }
}

// Without step sizes and with equal ones the frame is the frame of the
// same grid read before cells had a shape, number for number: every
// position, value, outline point and box, in every rotation, fitted,
// zoomed, resized and subsampled.
TEST(NodeAspectTest, EqualAndAbsentStepsChangeNothing) {
    auto plain = MakeGrid(37, 23, false);
    auto equal = MakeGrid(37, 23, true, 5e-9, -5e-9);
    struct Setup {
        const char *what;
        void (*apply)(DisplayFrame &);
    } setups[] = {
        {"fitted", [](DisplayFrame &) {}},
        {"scaled", [](DisplayFrame &f) { f.SetScale(7.3f); }},
        {"subsampled", [](DisplayFrame &f) { f.SetSampleStepSize(3); }},
        {"resized",
         [](DisplayFrame &f) {
             BoundingBox r(Vec3f(0, 0, 0), Vec3f(333, 211, -1));
             f.ResizeFrame(r);
         }},
    };
    for (int coords : ROTATIONS) {
        for (const Setup &s : setups) {
            DisplayFrame a, b;
            a.SetMesh(plain.get());
            b.SetMesh(equal.get());
            a.SetupFrame(640, 480, coords);
            b.SetupFrame(640, 480, coords);
            s.apply(a);
            s.apply(b);
            BoundingBox ba, bb;
            a.GetDisplayBox(ba);
            b.GetDisplayBox(bb);
            EXPECT_EQ(ba.max.x, bb.max.x) << s.what << " " << coords;
            EXPECT_EQ(ba.max.y, bb.max.y) << s.what << " " << coords;
            EXPECT_EQ(a.GetArrowLength(), b.GetArrowLength()) << s.what;
            ASSERT_EQ(a.GetDisplayList().GetSize(), b.GetDisplayList().GetSize());
            for (int n = 0; n < a.GetDisplayList().GetSize(); ++n) {
                const DisplayListItem &p = a.GetDisplayList()[n], &q = b.GetDisplayList()[n];
                EXPECT_EQ(p.position.x, q.position.x);
                EXPECT_EQ(p.position.y, q.position.y);
                EXPECT_EQ(p.value.x, q.value.x);
                EXPECT_EQ(p.value.y, q.value.y);
            }
            ASSERT_EQ(a.GetBoundaryList().GetSize(), b.GetBoundaryList().GetSize());
            for (int n = 0; n < a.GetBoundaryList().GetSize(); ++n) {
                EXPECT_EQ(a.GetBoundaryList()[n].x, b.GetBoundaryList()[n].x);
                EXPECT_EQ(a.GetBoundaryList()[n].y, b.GetBoundaryList()[n].y);
            }
        }
    }
}

}  // namespace
