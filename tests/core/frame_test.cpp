// Display frame geometry: fitting, sampling, scale, size and rotations.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <tamrin/display.h>
#include <tamrin/legend.h>
#include "frame/display_access.h"
#include "scopedthreads.h"
#include "testutil.h"

using namespace tamrin;

namespace {

using Access = DisplayFrameAccess;

// Single precision, relative to the size of the figures involved.
constexpr float TOL = 2e-3f;

// The grid mesh a VIO file of nx x ny x 1 nodes gives: range box half a
// node beyond the outer nodes, closed boundary at z = 0.  Node (i, j, 0)
// holds (1, 0, 0).
std::unique_ptr<GridVec3f> MakeVioGrid(int nx, int ny) {
    auto grid = MakeNodeBoxGrid("field.vio", nx, ny, 1);
    for (int j = 0; j < ny; ++j)
        for (int i = 0; i < nx; ++i) (*grid)(i, j, 0) = Vec3f(1, 0, 0);
    return grid;
}

void ExpectPoint(const Vec3f &p, float x, float y, float z) {
    EXPECT_NEAR(p.x, x, TOL);
    EXPECT_NEAR(p.y, y, TOL);
    EXPECT_NEAR(p.z, z, TOL);
}

void ExpectBox(const BoundingBox &box, float x, float y, float z) {
    ExpectPoint(box.min, 0, 0, 0);
    ExpectPoint(box.max, x, y, z);
}

std::vector<Vec3f> Positions(const DisplayFrame &frame) {
    std::vector<Vec3f> out;
    for (int n = 0; n < frame.GetDisplayList().GetSize(); ++n)
        out.push_back(frame.GetDisplayList()[n].position);
    return out;
}

std::vector<Vec3f> Boundary(const DisplayFrame &frame) {
    std::vector<Vec3f> out;
    for (int n = 0; n < frame.GetBoundaryList().GetSize(); ++n)
        out.push_back(frame.GetBoundaryList()[n]);
    return out;
}

BoundingBox DisplayBox(const DisplayFrame &frame) {
    BoundingBox box;
    return frame.GetDisplayBox(box);
}

class FrameTest : public ::testing::Test {
  protected:
    FrameTest() : grid(MakeVioGrid(100, 50)) { frame.SetMesh(grid.get()); }
    std::unique_ptr<GridVec3f> grid;
    DisplayFrame frame;
};

TEST(AngleDiffTest, Table) {
    struct Case {
        int a, b;
        int result;
        double angle;
    };
    const Case cases[] = {
        {2, 1, 0, 90}, {1, 2, 0, 270}, {4, 4, 0, 0},  {4, 2, 0, 180}, {1, 4, 0, 90},
        {0, 1, 1, 0},  {1, 5, 2, 0},   {-1, 0, 1, 0}, {3, 0, 2, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.a << ", " << c.b);
        double angle = 123.0;
        EXPECT_EQ(GetAngleDiff(c.a, c.b, angle), c.result);
        EXPECT_EQ(angle, c.angle);
    }
}

TEST(ColorMapTest, RedThroughBlackToBlue) {
    DisplayColorMapClass map;
    struct Case {
        int index;
        const char *color;
    };
    const Case cases[] = {{0, "#FE0000"},   {1, "#FC0000"},   {64, "#7E0000"}, {127, "#000000"},
                          {128, "#000000"}, {129, "#000002"}, {255, "#0000FE"}};
    for (const Case &c : cases) EXPECT_STREQ(map.GetColor(c.index), c.color) << c.index;
    for (int i = 0; i < COLORMAPSIZE; ++i) EXPECT_EQ(std::string(map.GetColor(i)).size(), 7u);
}

// The map's texts are the texts of its components.
TEST(ColorMapTest, TextsAreTheComponents) {
    DisplayColorMapClass map;
    for (int i = 0; i < COLORMAPSIZE; ++i) {
        EXPECT_STREQ(ColorText(map.GetRgb(i)).c_str(), map.GetColor(i)) << i;
    }
    EXPECT_STREQ(ColorText(DisplayColor{0xAB, 0x0C, 0xFF}).c_str(), "#AB0CFF");
}

TEST(ColouringTest, NamesRoundTripAndUnknownNamesAreRefused) {
    for (DisplayColouring c : {DisplayColouring::OUT_OF_PLANE, DisplayColouring::ANGLE}) {
        DisplayColouring back =
            c == DisplayColouring::ANGLE ? DisplayColouring::OUT_OF_PLANE : DisplayColouring::ANGLE;
        EXPECT_TRUE(ColouringFromName(ColouringName(c), back));
        EXPECT_EQ(back, c);
    }
    EXPECT_STREQ(ColouringName(DisplayColouring::OUT_OF_PLANE), "outofplane");
    EXPECT_STREQ(ColouringName(DisplayColouring::ANGLE), "angle");
    DisplayColouring c = DisplayColouring::ANGLE;
    for (const char *bad : {"", "Angle", "angle ", "out-of-plane", "outofplanex"}) {
        EXPECT_FALSE(ColouringFromName(bad, c)) << bad;
        EXPECT_EQ(c, DisplayColouring::ANGLE);
    }
}

// Values in a display system: y grows down the picture, so the screen's
// upward direction is -y, and counter-clockwise from +x runs through it.
TEST(ColouringTest, AngleHueAndLightness) {
    struct Case {
        const char *what;
        Vec3f value;
        const char *color;
    } cases[] = {
        {"+x: red", Vec3f(1, 0, 0), "#FF0000"},
        {"up the screen: hue 90", Vec3f(0, -1, 0), "#80FF00"},
        {"-x: cyan", Vec3f(-1, 0, 0), "#00FFFF"},
        {"down the screen: hue 270", Vec3f(0, 1, 0), "#8000FF"},
        {"up-left: hue 135", Vec3f(-2, -2, 0), "#00FF40"},
        {"length does not count", Vec3f(0, 0.001f, 0), "#8000FF"},
        {"+z: white", Vec3f(0, 0, 1), "#FFFFFF"},
        {"-z: black", Vec3f(0, 0, -2), "#000000"},
        {"half out towards +z: lighter red", Vec3f(1, 0, 1), "#FFB4B4"},
        {"half out towards -z: darker cyan", Vec3f(-1, 0, -1), "#004B4B"},
        {"zero: the plane's colour of +x", Vec3f(0, 0, 0), "#FF0000"},
    };
    for (const Case &c : cases) {
        EXPECT_STREQ(ColorText(AngleColor(c.value)).c_str(), c.color) << c.what;
        DisplayColorMapClass map;
        EXPECT_EQ(ValueColor(c.value, DisplayColouring::ANGLE, map), AngleColor(c.value));
    }
}

// The colour of a value and the colour of an item holding it are one
// decision, under both colourings, whatever the shape.
TEST(ColouringTest, ItemColourIsTheValueColour) {
    DisplayColorMapClass map;
    for (DisplayColouring colouring : {DisplayColouring::OUT_OF_PLANE, DisplayColouring::ANGLE}) {
        for (int n = 0; n < 64; ++n) {
            const double t = n * 0.37;
            DisplayListItem item;
            item.position = Vec3f(50, 50, 0);
            item.value = Vec3f(static_cast<float>(std::cos(t)), static_cast<float>(std::sin(t)),
                               static_cast<float>(std::cos(3 * t) * 2));
            const DisplayItemShape shape = ShapeOfDisplayItem(item, 40, colouring, map);
            ASSERT_NE(shape.kind, DisplayItemShape::NOTHING);
            EXPECT_EQ(shape.color, ValueColor(item.value, colouring, map)) << n;
            if (colouring == DisplayColouring::OUT_OF_PLANE) {
                EXPECT_EQ(shape.color, map.GetRgb(shape.color_index));
                EXPECT_EQ(shape.detail_color, map.GetRgb(DETAIL_COLOR_INDEX));
                EXPECT_EQ(shape.outline_color, shape.color) << n;
            } else {
                EXPECT_EQ(shape.color_index, -1);
                // Arrows all (an in-plane part of at least 0.45), light
                // ones (up to lightness 0.95) outlined in the dark detail
                // colour, the others in their own.
                EXPECT_EQ(shape.kind, DisplayItemShape::ARROW) << n;
                EXPECT_EQ(shape.outline_color,
                          IsLightColor(shape.color) ? shape.detail_color : shape.color)
                    << n;
            }
        }
    }
    DisplayListItem tiny;
    tiny.value = Vec3f(1e-9f, 0, 0);
    EXPECT_EQ(ShapeOfDisplayItem(tiny, 40, DisplayColouring::ANGLE, map).kind,
              DisplayItemShape::NOTHING);
}

// A colour is light from HSL lightness 0.75 up, (max + min) / 2 of its
// components, whatever its hue.
TEST(ColouringTest, LightColoursAreThePaleOnes) {
    struct Case {
        DisplayColor color;
        bool light;
    } cases[] = {
        {{255, 255, 255}, true},  {{255, 128, 128}, true},  {{128, 255, 128}, true},
        {{255, 127, 127}, false}, {{255, 255, 0}, false},   {{0, 0, 0}, false},
        {{200, 200, 200}, true},  {{190, 190, 190}, false}, {{255, 250, 250}, true},
    };
    for (const Case &c : cases)
        EXPECT_EQ(IsLightColor(c.color), c.light) << ColorText(c.color).c_str();
}

// Under ANGLE colouring the dark markers (towards -z) get a light detail,
// the nearly white ones (towards +z) a dark detail and a dark outline,
// small or large; the dark ones keep their own outline.
TEST(ColouringTest, AngleMarkersKeepTheirDetailVisible) {
    DisplayColorMapClass map;
    DisplayListItem up, down;
    up.position = down.position = Vec3f(100, 100, 0);
    up.value = Vec3f(0, 0, 1);
    down.value = Vec3f(0, 0, -1);
    const DisplayItemShape diamond = ShapeOfDisplayItem(up, 60, DisplayColouring::ANGLE, map);
    const DisplayItemShape square = ShapeOfDisplayItem(down, 60, DisplayColouring::ANGLE, map);
    EXPECT_EQ(diamond.kind, DisplayItemShape::DIAMOND);
    EXPECT_EQ(square.kind, DisplayItemShape::SQUARE);
    EXPECT_TRUE(diamond.detail && square.detail);
    EXPECT_STREQ(ColorText(diamond.detail_color).c_str(), "#000000");
    EXPECT_STREQ(ColorText(square.detail_color).c_str(), "#FFFFFF");
    EXPECT_STREQ(ColorText(diamond.outline_color).c_str(), "#000000");
    EXPECT_STREQ(ColorText(square.outline_color).c_str(), "#000000");
    EXPECT_EQ(square.outline_color, square.color);
    const DisplayItemShape small = ShapeOfDisplayItem(up, 20, DisplayColouring::ANGLE, map);
    EXPECT_FALSE(small.detail);
    EXPECT_STREQ(ColorText(small.color).c_str(), "#FFFFFF");
    EXPECT_STREQ(ColorText(small.outline_color).c_str(), "#000000");
    // Out of plane the +z marker is blue, outlined in its own colour.
    const DisplayItemShape blue = ShapeOfDisplayItem(up, 60, DisplayColouring::OUT_OF_PLANE, map);
    EXPECT_EQ(blue.outline_color, blue.color);
}

TEST(FrameStateTest, NewFrame) {
    DisplayFrame frame;
    EXPECT_EQ(frame.GetCoords(), CS_DISPLAY_STANDARD);
    EXPECT_EQ(Access::ArrowSpacing(frame), 0.0f);
    EXPECT_EQ(Access::FrameMargin(frame), 0.0f);
    EXPECT_EQ(frame.GetArrowLength(), 0.0f);
    EXPECT_EQ(Access::MeshPerPixel(frame), 0.0f);
    EXPECT_EQ(Access::SampleStep(frame), 0.0f);
    EXPECT_EQ(frame.GetDisplayList().GetSize(), 0);
    EXPECT_EQ(frame.GetBoundaryList().GetSize(), 0);
    ExpectBox(DisplayBox(frame), 0, 0, 0);
    // Without a mesh a rotation only turns the empty lists and the zero box.
    ReportCapture reports;
    EXPECT_EQ(frame.ChangeCoords(CS_DISPLAY_ROT_90), 0);
    EXPECT_EQ(frame.GetCoords(), CS_DISPLAY_ROT_90);
    EXPECT_TRUE(reports.reports().empty());
}

TEST_F(FrameTest, HundredByFiftyInSixFortyByFourEighty) {
    ReportCapture reports;
    EXPECT_EQ(frame.SetupFrame(640, 480, CS_DISPLAY_STANDARD), 0);
    EXPECT_TRUE(reports.reports().empty());
    EXPECT_EQ(frame.GetCoords(), CS_DISPLAY_STANDARD);
    EXPECT_EQ(Access::SampleStep(frame), 3.0f);
    EXPECT_FLOAT_EQ(Access::MeshPerPixel(frame), 103.0f / 640.0f);
    EXPECT_NEAR(Access::ArrowSpacing(frame), 18.64, 0.01);
    EXPECT_NEAR(Access::FrameMargin(frame), 9.32, 0.01);
    EXPECT_NEAR(frame.GetArrowLength(), 13.98, 0.01);
    EXPECT_FLOAT_EQ(Access::ArrowSpacing(frame), 3.0f / (103.0f / 640.0f));
    ExpectBox(DisplayBox(frame), 640, 329.3204f, 6.2136f);
    EXPECT_FLOAT_EQ(frame.GetSampleStepSize(), 3.0f);
    EXPECT_NEAR(frame.GetScale(), 640.0 / 103.0, 1e-5);

    // 100 nodes at step 3: 99 mod 3 = 0, x from 0; 50 nodes: 49 mod 3 = 1,
    // y from 0.  34 x 17 arrows.
    ASSERT_EQ(frame.GetDisplayList().GetSize(), 34 * 17);
    const float k = 640.0f / 103.0f;
    const float m = Access::FrameMargin(frame);
    const float top = DisplayBox(frame).max.y;
    const DisplayListItem &first = frame.GetDisplayList()[0];
    ExpectPoint(first.position, 0.5f * k + m, top - m - 0.5f * k, 6.2136f - 0.5f * k);
    const DisplayListItem &second = frame.GetDisplayList()[1];
    ExpectPoint(second.position, 3.5f * k + m, top - m - 0.5f * k, 6.2136f - 0.5f * k);
    const DisplayListItem &next_row = frame.GetDisplayList()[34];
    ExpectPoint(next_row.position, 0.5f * k + m, top - m - 3.5f * k, 6.2136f - 0.5f * k);

    // Boundary points land on whole pixels before the margin is added.
    std::vector<Vec3f> b = Boundary(frame);
    ASSERT_EQ(b.size(), 5u);
    ExpectPoint(b[0], 9.32f, 320.0f, 3);
    ExpectPoint(b[1], 630.32f, 320.0f, 3);
    ExpectPoint(b[2], 630.32f, 9.0f, 3);
    ExpectPoint(b[3], 9.32f, 9.0f, 3);
    ExpectPoint(b[4], 9.32f, 320.0f, 3);
    EXPECT_FLOAT_EQ(b[1].x - b[0].x, 621.0f);
}

TEST_F(FrameTest, HundredByFiftyAtNinetyDegrees) {
    EXPECT_EQ(frame.SetupFrame(640, 480, CS_DISPLAY_ROT_90), 0);
    EXPECT_EQ(frame.GetCoords(), CS_DISPLAY_ROT_90);
    EXPECT_EQ(Access::SampleStep(frame), 4.0f);
    EXPECT_FLOAT_EQ(Access::MeshPerPixel(frame), 104.0f / 480.0f);
    ExpectBox(DisplayBox(frame), 249.2308f, 480.0f, 4.6154f);

    // The same sampling, standard then a quarter turn, gives the same
    // picture: the mesh's x direction now runs up the screen.
    DisplayFrame reference;
    reference.SetMesh(grid.get());
    reference.SetupFrame(640, 480, CS_DISPLAY_ROT_90);
    reference.ChangeCoords(CS_DISPLAY_STANDARD);
    BoundingBox standard_box = DisplayBox(reference);
    ExpectBox(standard_box, 480.0f, 249.2308f, 4.6154f);
    std::vector<Vec3f> before = Positions(reference);
    reference.ChangeCoords(CS_DISPLAY_ROT_90);
    std::vector<Vec3f> after = Positions(frame);
    ASSERT_EQ(before.size(), after.size());
    for (std::size_t n = 0; n < before.size(); ++n)
        ExpectPoint(after[n], before[n].y, standard_box.max.x - before[n].x, before[n].z);
}

// The smallest frames: up to 21 pixels along the limiting direction the
// proposed step is the whole extent (one arrow); from 22 pixels on it is
// 20 x E / (P - 20), which the grid then limits to its node count.
TEST_F(FrameTest, SmallestFrames) {
    struct Case {
        float size;
        float step, mpp, spacing;
        Vec3f box;
        Vec3f item;                // the one arrow's position
        float b0x, b0y, b2x, b2y;  // boundary corners 0 and 2
    };
    const Case cases[] = {
        {21, 100, 200.0f / 21, 10.5f, Vec3f(21, 15.75f, 0.105f), Vec3f(10.4475f, 7.9275f, 0.0525f),
         5.25f, 10.5f, 16.25f, 5.5f},
        {22, 100, 1100.0f / 22, 2, Vec3f(4, 3, 0.02f), Vec3f(1.99f, 1.51f, 0.01f), 1, 2, 3, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.size << " x " << c.size);
        ReportCapture reports;
        ASSERT_EQ(frame.SetupFrame(c.size, c.size, CS_DISPLAY_STANDARD), 0);
        EXPECT_TRUE(reports.reports().empty());
        EXPECT_EQ(Access::SampleStep(frame), c.step);
        EXPECT_FLOAT_EQ(Access::MeshPerPixel(frame), c.mpp);
        EXPECT_FLOAT_EQ(Access::ArrowSpacing(frame), c.spacing);
        EXPECT_FLOAT_EQ(Access::FrameMargin(frame), c.spacing / 2);
        EXPECT_FLOAT_EQ(frame.GetArrowLength(), c.spacing * 0.75f);
        EXPECT_FLOAT_EQ(frame.GetSampleStepSize(), c.step);
        ExpectBox(DisplayBox(frame), c.box.x, c.box.y, c.box.z);
        ASSERT_EQ(frame.GetDisplayList().GetSize(), 1);
        ExpectPoint(frame.GetDisplayList()[0].position, c.item.x, c.item.y, c.item.z);
        std::vector<Vec3f> b = Boundary(frame);
        ASSERT_EQ(b.size(), 5u);
        ExpectPoint(b[0], c.b0x, c.b0y, 0);
        ExpectPoint(b[2], c.b2x, c.b2y, 0);
    }
}

TEST_F(FrameTest, SetupAtHalfTurnEqualsStandardTurned) {
    DisplayFrame standard;
    standard.SetMesh(grid.get());
    standard.SetupFrame(640, 480, CS_DISPLAY_STANDARD);

    ReportCapture reports;
    frame.SetupFrame(640, 480, CS_DISPLAY_ROT_180);
    EXPECT_TRUE(reports.reports().empty());  // no two-step notice at verbosity 10
    EXPECT_EQ(frame.GetCoords(), CS_DISPLAY_ROT_180);

    BoundingBox box = DisplayBox(standard);
    ExpectBox(DisplayBox(frame), box.max.x, box.max.y, box.max.z);
    std::vector<Vec3f> s = Positions(standard), r = Positions(frame);
    ASSERT_EQ(s.size(), r.size());
    for (std::size_t n = 0; n < s.size(); ++n) {
        ExpectPoint(r[n], box.max.x - s[n].x, box.max.y - s[n].y, s[n].z);
        EXPECT_FLOAT_EQ(frame.GetDisplayList()[n].value.x, -1.0f);
    }
    std::vector<Vec3f> sb = Boundary(standard), rb = Boundary(frame);
    ASSERT_EQ(sb.size(), rb.size());
    for (std::size_t n = 0; n < sb.size(); ++n)
        ExpectPoint(rb[n], box.max.x - sb[n].x, box.max.y - sb[n].y, sb[n].z);
}

TEST_F(FrameTest, TwoStepNoticeOnlyWhenVerbose) {
    ScopedVerbosity verbose(100);
    ReportCapture reports;
    frame.SetupFrame(640, 480, CS_DISPLAY_ROT_270);
    ASSERT_EQ(reports.reports().size(), 1u);
    EXPECT_EQ(reports.reports()[0].type, MSG_WARNING);
    EXPECT_NE(reports.reports()[0].message.find(
                  "DisplayFrame::ChangeDisplayListCoords (File display, line 370)\n"
                  "Class revision/date: 1.0.0/14-Dec-1996\n"),
              std::string::npos);
    EXPECT_NE(reports.reports()[0].message.find(
                  "WARNING: Requested coordinate transformation (0->4) not yet coded.\n"
                  "  Using 2-step transform (through CS_DISPLAY_STANDARD) instead."),
              std::string::npos);
}

TEST(FrameRotationTest, QuarterTurnOfBoxItemAndBoundaryPoint) {
    DisplayFrame frame;
    Access::Place(frame, CS_DISPLAY_STANDARD, BoundingBox(Vec3f(0, 0, 0), Vec3f(640, 330, 7)),
                  {DisplayListItem(Vec3f(10, 20, 3), Vec3f(1, 0, 0.5f))}, {Vec3f(10, 20, 2)});
    EXPECT_EQ(frame.ChangeCoords(CS_DISPLAY_ROT_90), 0);
    EXPECT_EQ(frame.GetCoords(), CS_DISPLAY_ROT_90);
    ExpectBox(DisplayBox(frame), 330, 640, 7);
    const DisplayListItem &item = frame.GetDisplayList()[0];
    ExpectPoint(item.position, 20, 630, 3);
    ExpectPoint(item.value, 0, -1, 0.5f);
    ExpectPoint(frame.GetBoundaryList()[0], 20, 630, 2);
}

TEST(FrameRotationTest, HalfTurnFromNinetyToTwoSeventy) {
    DisplayFrame frame;
    Access::Place(frame, CS_DISPLAY_ROT_90, BoundingBox(Vec3f(0, 0, 0), Vec3f(330, 640, 7)),
                  {DisplayListItem(Vec3f(20, 630, 3), Vec3f(0, -1, 0.5f))}, {Vec3f(20, 630, 2)});
    frame.ChangeCoords(CS_DISPLAY_ROT_270);
    ExpectBox(DisplayBox(frame), 330, 640, 7);
    ExpectPoint(frame.GetDisplayList()[0].position, 310, 10, 3);
    ExpectPoint(frame.GetDisplayList()[0].value, 0, 1, 0.5f);
    ExpectPoint(frame.GetBoundaryList()[0], 310, 10, 2);
}

// Every turn between display systems agrees with turning in quarter
// steps, and a full round trip gives the picture back.
TEST(FrameRotationTest, TurnsCompose) {
    const BoundingBox box(Vec3f(0, 0, 0), Vec3f(640, 330, 7));
    const std::vector<DisplayListItem> items = {
        DisplayListItem(Vec3f(10, 20, 3), Vec3f(1, 2, 0.5f)),
        DisplayListItem(Vec3f(600, 300, 1), Vec3f(-0.25f, 0.75f, -1))};
    const std::vector<Vec3f> points = {Vec3f(10, 20, 2), Vec3f(630, 9, 2)};

    for (int from = CS_DISPLAY_STANDARD; from <= CS_DISPLAY_ROT_270; ++from) {
        for (int to = CS_DISPLAY_STANDARD; to <= CS_DISPLAY_ROT_270; ++to) {
            SCOPED_TRACE(testing::Message() << from << "->" << to);
            DisplayFrame direct, stepwise;
            for (DisplayFrame *f : {&direct, &stepwise}) {
                Access::Place(*f, CS_DISPLAY_STANDARD, box, items, points);
                f->ChangeCoords(from);
            }
            direct.ChangeCoords(to);
            for (int c = from; c != to; c = c % 4 + 1) stepwise.ChangeCoords(c % 4 + 1);
            ExpectPoint(DisplayBox(direct).max, DisplayBox(stepwise).max.x,
                        DisplayBox(stepwise).max.y, 7);
            for (int n = 0; n < 2; ++n) {
                const DisplayListItem &a = direct.GetDisplayList()[n];
                const DisplayListItem &b = stepwise.GetDisplayList()[n];
                ExpectPoint(a.position, b.position.x, b.position.y, b.position.z);
                ExpectPoint(a.value, b.value.x, b.value.y, b.value.z);
                const Vec3f &p = direct.GetBoundaryList()[n];
                const Vec3f &q = stepwise.GetBoundaryList()[n];
                ExpectPoint(p, q.x, q.y, q.z);
            }
            direct.ChangeCoords(CS_DISPLAY_STANDARD);
            ExpectBox(DisplayBox(direct), 640, 330, 7);
            for (int n = 0; n < 2; ++n) {
                ExpectPoint(direct.GetDisplayList()[n].position, items[n].position.x,
                            items[n].position.y, items[n].position.z);
                ExpectPoint(direct.GetDisplayList()[n].value, items[n].value.x, items[n].value.y,
                            items[n].value.z);
                ExpectPoint(direct.GetBoundaryList()[n], points[n].x, points[n].y, points[n].z);
            }
        }
    }
}

TEST_F(FrameTest, ChangeCoordsToCurrentChangesNothing) {
    frame.SetupFrame(640, 480, CS_DISPLAY_ROT_90);
    std::vector<Vec3f> before = Positions(frame);
    ReportCapture reports;
    EXPECT_EQ(frame.ChangeCoords(CS_DISPLAY_ROT_90), 0);
    std::vector<Vec3f> after = Positions(frame);
    for (std::size_t n = 0; n < before.size(); ++n)
        ExpectPoint(after[n], before[n].x, before[n].y, before[n].z);
    EXPECT_TRUE(reports.reports().empty());
}

TEST_F(FrameTest, ScaleRefusalsAndChange) {
    frame.SetupFrame(640, 480, CS_DISPLAY_STANDARD);
    const float mpp = Access::MeshPerPixel(frame);
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        float scale;
        int result;
    };
    // Outside the factor limits (1), or beyond the canvas's coordinate
    // range at the mesh's extent of about 100 units (2).
    for (Case bad :
         {Case{0.0f, 1}, Case{-1.0f, 1}, Case{1e-17f, 1}, Case{1e16f, 1}, Case{inf, 1},
          Case{std::numeric_limits<float>::quiet_NaN(), 1}, Case{1e15f, 2}, Case{3e7f, 2}}) {
        SCOPED_TRACE(bad.scale);
        EXPECT_EQ(frame.SetScale(bad.scale), bad.result);
        EXPECT_EQ(Access::MeshPerPixel(frame), mpp);
        ExpectBox(DisplayBox(frame), 640, 329.3204f, 6.2136f);
    }
    EXPECT_EQ(frame.SetScale(2), 0);
    EXPECT_EQ(Access::MeshPerPixel(frame), 0.5f);
    EXPECT_EQ(frame.GetScale(), 2.0);
    EXPECT_EQ(Access::SampleStep(frame), 3.0f);
    EXPECT_FLOAT_EQ(Access::ArrowSpacing(frame), 6.0f);
    EXPECT_EQ(frame.GetCoords(), CS_DISPLAY_STANDARD);
    ExpectBox(DisplayBox(frame), 206, 106, 2);
}

TEST_F(FrameTest, ResizeFrame) {
    struct Case {
        const char *what;
        Vec3f request;
        int result;
        float zoom;  // the factor mesh_per_pixel is divided by
        Vec3f box;   // the box handed back
    };
    // From the 640 x 330 box below; resampling then gives the mesh's own
    // picture at the new zoom (640 x 329.32 x 6.21 at zoom 1).
    const Case cases[] = {
        {"half width", Vec3f(320, 330, 0), 0, 0.5f, Vec3f(320, 164.6602f, 3.1068f)},
        {"half height, depth -1", Vec3f(640, 165, -1), 0, 0.5f, Vec3f(320, 164.6602f, 3.1068f)},
        {"the same extents", Vec3f(640, 330, -1), 0, 1, Vec3f(640, 329.3204f, 6.2136f)},
        {"rounds to nothing", Vec3f(0.4f, 0.3f, -1), 1, 1, Vec3f(640, 330, 0)},
        {"negative", Vec3f(-640, -480, -1), 1, 1, Vec3f(640, 330, 0)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        frame.SetupFrame(640, 480, CS_DISPLAY_STANDARD);
        const float mpp = Access::MeshPerPixel(frame);
        Access::Place(frame, CS_DISPLAY_STANDARD, BoundingBox(Vec3f(0, 0, 0), Vec3f(640, 330, 0)),
                      {}, {});
        BoundingBox request(Vec3f(0, 0, 0), c.request);
        EXPECT_EQ(frame.ResizeFrame(request), c.result);
        EXPECT_FLOAT_EQ(Access::MeshPerPixel(frame), mpp / c.zoom);
        ExpectBox(request, c.box.x, c.box.y, c.box.z);
        ExpectBox(DisplayBox(frame), c.box.x, c.box.y, c.box.z);
        EXPECT_EQ(Access::SampleStep(frame), 3.0f);
    }
}

// A zoom that would take mesh_per_pixel below the smallest factor, or past
// the float range, is refused and changes nothing, like one without a ratio.
TEST_F(FrameTest, ResizeBeyondTheFactorLimitsIsRefused) {
    struct Case {
        const char *what;
        float mpp;
        Vec3f box;
        Vec3f request;
    };
    const Case cases[] = {
        {"below the smallest factor", 4e-16f, Vec3f(2, 1, 0), Vec3f(2000, 1000, -1)},
        {"past the float range", 3e38f, Vec3f(1000, 500, 0), Vec3f(1, 1, -1)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        frame.SetupFrame(640, 480, CS_DISPLAY_STANDARD);
        Access::Place(frame, CS_DISPLAY_STANDARD, BoundingBox(Vec3f(0, 0, 0), c.box), {}, {});
        Access::SetMeshPerPixel(frame, c.mpp);
        ReportCapture reports;
        BoundingBox request(Vec3f(0, 0, 0), c.request);
        EXPECT_EQ(frame.ResizeFrame(request), 1);
        EXPECT_EQ(Access::MeshPerPixel(frame), c.mpp);
        ExpectBox(request, c.box.x, c.box.y, c.box.z);
        ExpectBox(DisplayBox(frame), c.box.x, c.box.y, c.box.z);
        EXPECT_TRUE(reports.reports().empty());
    }
}

// Arrows are drawn relative to the longest vector when it is longer than
// 1, times the arrow factor; a field of vectors up to 1 long (unit vectors
// rounded up in single precision included) keeps the length exactly.  The factor survives
// resampling and takes 0.25 to 4.
TEST_F(FrameTest, ArrowLengthFollowsTheLongestVectorAndTheFactor) {
    struct Case {
        float longest;  // node (7, 3) holds (longest, 0, 0)
        float factor;
        float length;  // relative to 0.75 of the arrow spacing
    } cases[] = {{1.0f, 1.0f, 1.0f},
                 {0.5f, 1.0f, 1.0f},
                 // A unit vector rounded up in single precision is a unit
                 // vector: the sample fields' longest come out so.
                 {1.00000012f, 1.0f, 1.0f},
                 {1.00001f, 1.0f, 1.0f / 1.00001f},
                 {8e5f, 1.0f, 1.0f / 8e5f},
                 {48.0f, 2.0f, 2.0f / 48.0f},
                 {1.0f, 0.25f, 0.25f},
                 {1.0f, 4.0f, 4.0f}};
    for (const Case &c : cases) {
        (*grid)(7, 3, 0) = Vec3f(c.longest, 0, 0);
        ASSERT_EQ(frame.SetArrowFactor(c.factor), 0);
        frame.SetupFrame(640, 480, CS_DISPLAY_STANDARD);
        EXPECT_EQ(frame.GetMaxMagnitude(), c.longest < 1.0f ? 1.0 : c.longest);
        const float base = Access::ArrowSpacing(frame) * 0.75f;
        EXPECT_FLOAT_EQ(frame.GetArrowLength(), base * c.length) << c.longest << " " << c.factor;
        if (c.length == 1.0f) {
            EXPECT_EQ(frame.GetArrowLength(), base);
        }
        frame.SetSampleStepSize(2);
        EXPECT_FLOAT_EQ(frame.GetArrowLength(), Access::ArrowSpacing(frame) * 0.75f * c.length);
    }
    for (float refused : {0.2f, 4.5f, 0.0f, -1.0f, std::numeric_limits<float>::quiet_NaN()}) {
        EXPECT_EQ(frame.SetArrowFactor(refused), 1) << refused;
        EXPECT_EQ(frame.GetArrowFactor(), 4.0f);
    }
}

// The same field at 8e5 times the length draws the same arrows.
TEST(FrameMagnitudeTest, LargeValuesDrawAsTheirUnitCopy) {
    auto unit = MakeVioGrid(30, 20);
    auto large = MakeVioGrid(30, 20);
    for (int j = 0; j < 20; ++j) {
        for (int i = 0; i < 30; ++i) {
            const float a = 0.3f * i + 0.2f * j;
            (*unit)(i, j, 0) = Vec3f(std::cos(a) * 0.8f, std::sin(a) * 0.8f, 0.6f);
            (*large)(i, j, 0) = 8e5f * (*unit)(i, j, 0);
        }
    }
    DisplayFrame a, b;
    a.SetMesh(unit.get());
    b.SetMesh(large.get());
    a.SetupFrame(640, 480, CS_DISPLAY_STANDARD);
    b.SetupFrame(640, 480, CS_DISPLAY_STANDARD);
    ASSERT_EQ(a.GetDisplayList().GetSize(), b.GetDisplayList().GetSize());
    for (int n = 0; n < a.GetDisplayList().GetSize(); ++n) {
        const DisplayItemShape sa = a.GetItemShape(a.GetDisplayList()[n]);
        const DisplayItemShape sb = b.GetItemShape(b.GetDisplayList()[n]);
        EXPECT_EQ(sa.kind, sb.kind) << n;
        EXPECT_EQ(sa.x0, sb.x0) << n;
        EXPECT_EQ(sa.y1, sb.y1) << n;
        EXPECT_EQ(sa.breadth, sb.breadth) << n;
    }
}

// The longest finite vector is found wherever it lies, whatever the number
// of threads that walk the nodes: at either end, on both sides of a place
// where the walk is split, among NaN and infinite vectors (which never
// count) that lie in other parts.
TEST(FrameMagnitudeTest, LongestFiniteVectorOnAnyThreadCount) {
    constexpr int NX = 1200, NY = 1000;  // 14.4 MB of nodes: several parts
    constexpr long long COUNT = static_cast<long long>(NX) * NY;
    auto grid = MakeVioGrid(NX, NY);
    Vec3f *nodes = grid->GetNodeBlock();
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    nodes[17] = Vec3f(nan, 0, 0);
    nodes[COUNT / 2 + 3] = Vec3f(0, inf, 0);
    nodes[COUNT - 5] = Vec3f(0, 0, -inf);
    // Every split of 2 to 8 parts cuts at COUNT * t / parts; nodes beside
    // the cuts of 3 parts and of 8.
    const long long places[] = {0,         COUNT - 1,     COUNT / 3 - 1,
                                COUNT / 3, 2 * COUNT / 3, COUNT * 7 / 8 - 1};
    for (const long long place : places) {
        const Vec3f saved = nodes[place];
        nodes[place] = Vec3f(-3.0f, 4.0f, 12.0f);  // 13 long, the largest
        for (const char *threads : {"1", "2", "3", "8", static_cast<const char *>(nullptr)}) {
            ScopedThreadCount count(threads);
            EXPECT_EQ(grid->GetMaxMagnitude(), 13.0) << place << " " << (threads ? threads : "-");
        }
        nodes[place] = saved;
    }
    // Nothing finite but zero vectors: 0.
    auto odd = MakeVioGrid(NX, NY);
    Vec3f *zero = odd->GetNodeBlock();
    for (long long n = 0; n < COUNT; ++n) zero[n] = n % 1000 == 7 ? Vec3f(inf, nan, 0) : Vec3f();
    for (const char *threads : {"1", "5"}) {
        ScopedThreadCount count(threads);
        EXPECT_EQ(odd->GetMaxMagnitude(), 0.0) << threads;
    }
}

TEST_F(FrameTest, SubsamplingSteps) {
    frame.SetupFrame(640, 480, CS_DISPLAY_STANDARD);
    EXPECT_EQ(frame.SetSampleStepSize(2), 0);
    EXPECT_EQ(Access::SampleStep(frame), 2.0f);
    EXPECT_FLOAT_EQ(frame.GetSampleStepSize(), 2.0f);
    EXPECT_EQ(frame.GetDisplayList().GetSize(), 50 * 25);

    // 0.2 comes back from the mesh as 0: every node, spaced one node apart.
    EXPECT_EQ(frame.SetSampleStepSize(0.2f), 0);
    EXPECT_EQ(Access::SampleStep(frame), 0.0f);
    EXPECT_EQ(frame.GetDisplayList().GetSize(), 100 * 50);
    EXPECT_FLOAT_EQ(Access::ArrowSpacing(frame), 1.0f / Access::MeshPerPixel(frame));
    EXPECT_FLOAT_EQ(frame.GetSampleStepSize(), 1.0f);
    EXPECT_EQ(frame.GetCoords(), CS_DISPLAY_STANDARD);
}

TEST(FrameEmptyMeshTest, ZeroMargin) {
    EmptyMesh empty;
    DisplayFrame frame;
    frame.SetMesh(&empty);
    ReportCapture reports;
    EXPECT_EQ(frame.SetupFrame(640, 480, CS_DISPLAY_STANDARD), 0);
    EXPECT_TRUE(reports.reports().empty());
    EXPECT_EQ(Access::FrameMargin(frame), 0.0f);
    EXPECT_EQ(frame.GetDisplayList().GetSize(), 0);
    EXPECT_EQ(Access::MeshPerPixel(frame), 1.0f);
    ExpectBox(DisplayBox(frame), 0, 0, 0);
    EXPECT_EQ(frame.ChangeCoords(CS_DISPLAY_ROT_270), 0);
}

// Extreme sizes and scales stay within defined arithmetic: every pixel
// figure that is rounded to an int saturates instead.
TEST_F(FrameTest, ExtremeSizesAndScales) {
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        float width, height;
    };
    const Case cases[] = {{1e30f, 1e30f}, {inf, 480}, {nan, nan}, {0, 0}, {-5, 480}, {21, 21}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << " x " << c.height);
        for (int code = CS_DISPLAY_STANDARD; code <= CS_DISPLAY_ROT_270; ++code) {
            EXPECT_EQ(frame.SetupFrame(c.width, c.height, code), 0);
            EXPECT_GE(Access::MeshPerPixel(frame), 2.22045e-16f);
            EXPECT_EQ(frame.GetCoords(), code);
        }
    }
    // A scale or a size that would take the picture beyond the canvas's
    // coordinate range is refused and changes nothing.
    frame.SetupFrame(640, 480, CS_DISPLAY_STANDARD);
    const float mpp = Access::MeshPerPixel(frame);
    EXPECT_EQ(frame.SetScale(4e15f), 2);
    BoundingBox request(Vec3f(0, 0, 0), Vec3f(1e30f, 1e30f, -1));
    EXPECT_EQ(frame.ResizeFrame(request), 2);
    EXPECT_EQ(Access::MeshPerPixel(frame), mpp);
    ExpectBox(request, 640, 329.3204f, 6.2136f);
    EXPECT_EQ(frame.GetCoords(), CS_DISPLAY_STANDARD);
}

// A field whose file gives a range of 1e30, an infinite or a NaN range:
// every step and index range the frame and the mesh derive from it
// saturates before it becomes an int, and the frame goes on.
TEST(FrameHugeRangeTest, SamplingAndTurningStayDefined) {
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char *what;
        BoundingBox range;
        int items;  // after SetupFrame, on the 10 x 10 grid
    };
    const Case cases[] = {
        // The proposed step saturates, is limited to the 10 nodes and
        // centred: one arrow at node (4, 4).
        {"1e30", BoundingBox(Vec3f(-1e30f, -1e30f, -1e30f), Vec3f(1e30f, 1e30f, 1e30f)), 1},
        {"infinite", BoundingBox(Vec3f(-inf, -inf, -inf), Vec3f(inf, inf, inf)), 1},
        {"NaN", BoundingBox(Vec3f(nan, nan, nan), Vec3f(nan, nan, nan)), 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        List<Vec3f> boundary;
        boundary.Append(c.range.min);
        boundary.Append(c.range.max);
        GridVec3f grid("huge", 10, 10, 1, c.range, boundary);
        DisplayFrame frame;
        frame.SetMesh(&grid);
        ReportCapture reports;
        for (int code = CS_DISPLAY_STANDARD; code <= CS_DISPLAY_ROT_270; ++code) {
            EXPECT_EQ(frame.SetupFrame(640, 480, code), 0);
            EXPECT_EQ(frame.GetCoords(), code);
            EXPECT_EQ(frame.GetDisplayList().GetSize(), c.items);
        }
        EXPECT_EQ(frame.SetSampleStepSize(1e30f), 0);
        EXPECT_EQ(frame.SetSampleStepSize(inf), 0);
        EXPECT_EQ(Access::SampleStep(frame), 10.0f);  // limited to the node count
        frame.SetScale(2);
        BoundingBox request(Vec3f(0, 0, 0), Vec3f(320, 240, -1));
        frame.ResizeFrame(request);
        frame.ChangeCoords(CS_DISPLAY_ROT_90);
        EXPECT_EQ(frame.GetCoords(), CS_DISPLAY_ROT_90);
        // Only the out-of-bounds notices of the extractions.
        for (const CapturedReport &r : reports.reports()) {
            EXPECT_EQ(r.type, MSG_WARNING);
            EXPECT_NE(r.message.find("Range box out-of-bounds"), std::string::npos);
        }
        if (c.items > 0) {
            EXPECT_FALSE(reports.reports().empty());
        }
    }
}

// The fatal reports, each in its own process.
struct FatalCase {
    const char *what;
    void (*run)();
    const char *pattern;
};

void RunChangeCoordsFive() {
    DisplayFrame frame;
    frame.ChangeCoords(5);
}
void RunChangeCoordsFiveFromMesh() {
    DisplayFrame frame;
    Access::SetCoords(frame, CS_MESH);
    Access::SetMeshPerPixel(frame, 1);
    frame.ChangeCoords(5);
}
void RunChangeCoordsToMesh() {
    DisplayFrame frame;
    frame.ChangeCoords(CS_MESH);
}
void RunSetupWithoutMesh() {
    DisplayFrame frame;
    frame.SetupFrame(640, 480, CS_DISPLAY_STANDARD);
}
void RunSampleSizeNegative() {
    DisplayFrame frame;
    frame.SetMeshSampleSize(-1);
}
void RunSampleSizeWithoutMesh() {
    DisplayFrame frame;
    frame.SetMeshSampleSize(1);
}
void RunStepSizeNegative() {
    DisplayFrame frame;
    frame.SetSampleStepSize(-2);
}
void RunStepSizeWithoutMesh() {
    DisplayFrame frame;
    frame.SetSampleStepSize(1);
}
void RunGetStepSizeWithoutMesh() {
    DisplayFrame frame;
    frame.GetSampleStepSize();
}
void RunSamplingBeforeSetup() {
    auto grid = MakeVioGrid(4, 3);
    DisplayFrame frame;
    frame.SetMesh(grid.get());
    frame.SetSampleStepSize(1);
}

const FatalCase fatal_cases[] = {
    {"ChangeCoords(5)", RunChangeCoordsFive,
     "DisplayFrame::ChangeDisplayListCoords \\(File display, line 307\\).*"
     "ERROR: Non-comparable coordinate systems \\(1 & 5\\)"},
    {"ChangeCoords(5) from CS_MESH", RunChangeCoordsFiveFromMesh,
     "line 307\\).*ERROR: Non-comparable coordinate systems \\(1 & 5\\)"},
    {"ChangeCoords(CS_MESH)", RunChangeCoordsToMesh,
     "DisplayFrame::ChangeCoords \\(File display, line 254\\).*ERROR: Programming error: "
     "Can't convert from coordinate system 1 back to CS_MESH"},
    {"SetupFrame without mesh", RunSetupWithoutMesh,
     "DisplayFrame::SetupFrame \\(File display, line 178\\).*ERROR: Mesh pointer not set\\."},
    {"SetMeshSampleSize(-1)", RunSampleSizeNegative,
     "DisplayFrame::SetMeshSampleSize \\(File display, line 113\\).*"
     "ERROR: Bad parameter: step_request=-1\\.000000"},
    {"SetMeshSampleSize without mesh", RunSampleSizeWithoutMesh,
     "DisplayFrame::SetMeshSampleSize \\(File display, line 114\\).*"
     "ERROR: Mesh pointer not set\\."},
    {"SetSampleStepSize(-2)", RunStepSizeNegative,
     "DisplayFrame::SetSampleStepSize \\(File display, line 159\\).*"
     "ERROR: Bad parameter: step_request=-2\\.000000"},
    {"SetSampleStepSize without mesh", RunStepSizeWithoutMesh,
     "DisplayFrame::SetSampleStepSize \\(File display, line 160\\).*"
     "ERROR: Mesh pointer not set\\."},
    {"GetSampleStepSize without mesh", RunGetStepSizeWithoutMesh,
     "DisplayFrame::GetSampleStepSize \\(File display, line 168\\).*"
     "ERROR: Programming error: Mesh pointer not set\\."},
    {"sampling before SetupFrame", RunSamplingBeforeSetup,
     "DisplayFrame::ChangeDisplayListCoords \\(File display, line 291\\).*"
     "ERROR: mesh_per_pixel \\(=0\\) not initialized\\."},
};

TEST(FrameDeathTest, FatalReports) {
    for (const FatalCase &c : fatal_cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EXIT(c.run(), ::testing::ExitedWithCode(1), c.pattern);
    }
}

// ---------------------------------------------------------------------------
// Layers and the node under a point

// A grid whose node (i, j, k) holds (0, 0, 1000 k + 100 j + i + 1): the z
// component names the node whatever the rotation does to x and y.
std::unique_ptr<GridVec3f> MakeNamedGrid(int nx, int ny, int nz) {
    auto grid = MakeNodeBoxGrid("named.kvx", nx, ny, nz);
    for (int k = 0; k < nz; ++k)
        for (int j = 0; j < ny; ++j)
            for (int i = 0; i < nx; ++i)
                (*grid)(i, j, k) =
                    Vec3f(0.5f, 0.25f, static_cast<float>(1000 * k + 100 * j + i + 1));
    return grid;
}

TEST(FrameLayerTest, SeveralLayersAreSampledOneAtATime) {
    auto grid = MakeNamedGrid(4, 3, 5);
    DisplayFrame frame;
    frame.SetMesh(grid.get());
    EXPECT_EQ(frame.GetLayer(), 2);  // the middle layer, nz / 2
    frame.SetupFrame(640, 480, CS_DISPLAY_STANDARD);
    auto layers = [&frame]() {
        std::vector<int> out;
        for (int n = 0; n < frame.GetDisplayList().GetSize(); ++n)
            out.push_back(static_cast<int>(frame.GetDisplayList()[n].value.z) / 1000);
        return out;
    };
    EXPECT_EQ(layers(), std::vector<int>(12, 2));
    EXPECT_EQ(frame.SetLayer(4), 0);
    EXPECT_EQ(layers(), std::vector<int>(12, 4));
    EXPECT_EQ(frame.SetLayer(0), 0);
    EXPECT_EQ(layers(), std::vector<int>(12, 0));
    const std::vector<Vec3f> before = Positions(frame);
    for (int bad : {-1, 5, 1 << 30}) {
        EXPECT_EQ(frame.SetLayer(bad), 1) << bad;
        EXPECT_EQ(frame.GetLayer(), 0);
    }
    EXPECT_EQ(layers(), std::vector<int>(12, 0));
    // A new mesh starts in its own middle layer; one layer is layer 0.
    auto flat = MakeNamedGrid(4, 3, 1);
    frame.SetMesh(flat.get());
    EXPECT_EQ(frame.GetLayer(), 0);
    EXPECT_EQ(frame.SetLayer(1), 1);
    frame.SetMesh(nullptr);
    EXPECT_EQ(frame.SetLayer(0), 1);
}

// A field of one layer is sampled whole: whatever its z range, the frame
// asks for the mesh's own range box, as before layers existed.
TEST(FrameLayerTest, OneLayerKeepsItsRangeBox) {
    struct Recording : EmptyMesh {
        int GetDimensions(int &nx, int &ny, int &nz) const override {
            nx = ny = nz = 1;
            return 1;
        }
        int GetRange(BoundingBox &r) const override {
            r = BoundingBox(Vec3f(0, 0, -7), Vec3f(1, 1, 9));
            return 0;
        }
        int GetDisplayList(float &, float &, float &, const BoundingBox &range,
                           List<DisplayListItem> &list) override {
            asked.push_back(range);
            list.Clear();
            return 0;
        }
        std::vector<BoundingBox> asked;
    } mesh;
    DisplayFrame frame;
    frame.SetMesh(&mesh);
    frame.SetupFrame(100, 100, CS_DISPLAY_STANDARD);
    ASSERT_FALSE(mesh.asked.empty());
    for (const BoundingBox &box : mesh.asked) {
        EXPECT_EQ(box.min.z, -7.0f);
        EXPECT_EQ(box.max.z, 9.0f);
    }
}

// At every drawn position, in every rotation and at several scales, the
// node under the point is the node drawn there; beyond the range box there
// is none.
TEST(FrameNodeAtTest, DrawnPositionsGiveTheirNodes) {
    auto grid = MakeNamedGrid(7, 4, 3);
    DisplayFrame frame;
    frame.SetMesh(grid.get());
    for (int coords :
         {CS_DISPLAY_STANDARD, CS_DISPLAY_ROT_90, CS_DISPLAY_ROT_180, CS_DISPLAY_ROT_270}) {
        for (float width : {640.0f, 97.0f}) {
            frame.SetupFrame(width, 480, coords);
            frame.SetLayer(1);
            const List<DisplayListItem> &list = frame.GetDisplayList();
            ASSERT_GT(list.GetSize(), 0);
            for (int n = 0; n < list.GetSize(); ++n) {
                const DisplayListItem &item = list[n];
                int i = -1, j = -1, k = -1;
                ASSERT_TRUE(frame.GetNodeAt(item.position.x, item.position.y, i, j, k));
                EXPECT_EQ(1000 * k + 100 * j + i + 1, static_cast<int>(item.value.z))
                    << coords << " " << width << " " << n;
                // A third of a node spacing away, the same node.
                const double third = 1.0 / (3.0 * Access::MeshPerPixel(frame));
                ASSERT_TRUE(
                    frame.GetNodeAt(item.position.x + third, item.position.y - third, i, j, k));
                EXPECT_EQ(1000 * k + 100 * j + i + 1, static_cast<int>(item.value.z));
            }
            BoundingBox box;
            frame.GetDisplayBox(box);
            int i = 0, j = 0, k = 0;
            EXPECT_FALSE(frame.GetNodeAt(-5, -5, i, j, k));
            EXPECT_FALSE(frame.GetNodeAt(box.max.x + 5, box.max.y / 2, i, j, k));
            EXPECT_FALSE(frame.GetNodeAt(box.max.x / 2, box.max.y + 5, i, j, k));
            EXPECT_TRUE(frame.GetNodeAt(box.max.x / 2, box.max.y / 2, i, j, k));
        }
    }
    DisplayFrame empty;
    int i = 0, j = 0, k = 0;
    EXPECT_FALSE(empty.GetNodeAt(0, 0, i, j, k));
}

// The outer edges of the field are half a node beyond the outer nodes:
// a point exactly on one is a tie that rounds away from the grid, and it
// gives no node rather than one past the last.  At 2 pixels a node the
// edges fall on exact pixel positions.
TEST(FrameNodeAtTest, TheFieldsOuterEdgesGiveNoNodeBeyondTheGrid) {
    auto grid = MakeNamedGrid(7, 4, 1);
    DisplayFrame frame;
    frame.SetMesh(grid.get());
    frame.SetupFrame(640, 480, CS_DISPLAY_STANDARD);
    ASSERT_EQ(frame.SetScale(2), 0);
    const float m = Access::FrameMargin(frame);
    BoundingBox box;
    frame.GetDisplayBox(box);
    struct Case {
        const char *what;
        float x, y;
    } cases[] = {
        {"right edge", m + 14, box.max.y / 2},
        {"top edge", box.max.x / 2, box.max.y - m - 8},
        {"top right corner", m + 14, box.max.y - m - 8},
    };
    for (const Case &c : cases) {
        int i = -1, j = -1, k = -1;
        const bool found = frame.GetNodeAt(c.x, c.y, i, j, k);
        EXPECT_TRUE(!found || (i >= 0 && i < 7 && j >= 0 && j < 4))
            << c.what << ": node (" << i << ", " << j << ")";
    }
    // Half a pixel inside, the outer nodes.
    int i = -1, j = -1, k = -1;
    ASSERT_TRUE(frame.GetNodeAt(m + 13.5f, box.max.y - m - 7.5f, i, j, k));
    EXPECT_EQ(i, 6);
    EXPECT_EQ(j, 3);
}

// The legend's labels sit beside the ramp they name: "-z" 4 pixels left of
// its first bar, "+z" 4 pixels right of its last, "in plane" on its middle;
// the ramp lies within the strip, the wheel (angle) left of it.
TEST(Legend, LabelsBesideTheRampTheyName) {
    for (DisplayColouring colouring : {DisplayColouring::OUT_OF_PLANE, DisplayColouring::ANGLE}) {
        SCOPED_TRACE(colouring == DisplayColouring::ANGLE ? "angle" : "outofplane");
        DisplayFrame frame;
        frame.SetColouring(colouring);
        double first = 1e9, last = -1e9, wheel_right = -1e9;
        std::map<std::string, const LegendItem *> labels;
        const std::vector<LegendItem> items = LegendItems(frame);
        for (const LegendItem &item : items) {
            if (item.kind == LegendItem::BAR) {
                first = std::min(first, item.x0);
                last = std::max(last, item.x1);
                EXPECT_GE(item.y0, 0);
                EXPECT_LE(item.y1, LEGEND_STRIP_HEIGHT);
            } else if (item.kind == LegendItem::SLICE) {
                wheel_right = std::max(wheel_right, item.x0 + item.x1);
            } else if (!item.rim) {
                labels[item.text] = &item;
            }
        }
        ASSERT_TRUE(labels.count("-z") && labels.count("+z"));
        EXPECT_EQ(labels["-z"]->anchor, 1.0);
        EXPECT_EQ(first - labels["-z"]->x0, 4);
        EXPECT_EQ(labels["+z"]->anchor, 0.0);
        EXPECT_EQ(labels["+z"]->x0 - last, 4);
        EXPECT_LE(last + 4 + 16, LEGEND_STRIP_WIDTH) << "room for \"+z\"";
        if (colouring == DisplayColouring::OUT_OF_PLANE) {
            ASSERT_TRUE(labels.count("in plane"));
            EXPECT_EQ(labels["in plane"]->anchor, 0.5);
            EXPECT_EQ(labels["in plane"]->x0, (first + last) / 2);
        } else {
            EXPECT_LT(wheel_right, labels["-z"]->x0 - 12) << "the wheel clear of \"-z\"";
        }
    }
}

}  // namespace
