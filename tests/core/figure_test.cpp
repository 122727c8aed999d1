// figure_test.cpp - averaged arrows, the frame's map of the cells, the
// colour limits, tick values, scale bar lengths, prefixes and labels.

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "testutil.h"
#include <tamrin/display.h>
#include <tamrin/figure.h>

using namespace tamrin;

namespace {

// A field whose node (i, j) holds (i, j, 1 + i * j), except the nodes of
// holes, which hold (0, 0, 0).
std::unique_ptr<GridVec3f> IndexField(int nx, int ny,
                                      const std::vector<std::pair<int, int>> &holes) {
    auto grid = MakeNodeBoxGrid("field", nx, ny, 1);
    // The 1 in z keeps node (0, 0) at (0, 0, 1), so no node is all zero until the holes are
    // written.
    for (int j = 0; j < ny; ++j)
        for (int i = 0; i < nx; ++i)
            (*grid)(i, j, 0) =
                Vec3f(static_cast<float>(i), static_cast<float>(j), static_cast<float>(1 + i * j));
    // Written after the fill, which would otherwise overwrite the holes.
    for (auto [i, j] : holes) (*grid)(i, j, 0) = Vec3f();
    return grid;
}

// A frame on the mesh at 640 x 480 in the display system, sampling every
// step-th node.
void SetUpFrame(DisplayFrame &frame, GridVec3f &grid, int coords, ArrowSampling sampling, bool keep_zero,
           float step) {
    // The order matters: SetupFrame stops with a fatal report when no mesh is set, and setting the
    // step needs the scale that SetupFrame works out. SetupFrame also chooses a step of its own,
    // so the wanted one has to come last.
    frame.SetMesh(&grid);
    frame.SetArrowSampling(sampling, keep_zero);
    frame.SetupFrame(640, 480, coords);
    frame.SetSampleStepSize(step);
}

// The mean of the nodes [i0, i1) x [j0, j1) of IndexField, empty cells
// left out unless keep_zero.
Vec3f BlockMean(const GridVec3f &grid, int i0, int i1, int j0, int j1, bool keep_zero) {
    // Summed in double and rounded to float once per component at the end, so the expected value
    // gathers no single precision error from node to node.
    double s[3] = {0, 0, 0};
    int n = 0;
    for (int j = j0; j < j1; ++j)
        for (int i = i0; i < i1; ++i) {
            const Vec3f v = grid(i, j, 0);
            // With keep_zero a hole adds nothing to the sums but still counts in n, which shortens
            // the mean.
            if (!keep_zero && IsEmptyCell(v)) continue;
            s[0] += v.x, s[1] += v.y, s[2] += v.z;
            ++n;
        }
    // Reached when each node of the block was skipped; returning here avoids 0 / 0, and the zero
    // vector is what such a block is expected to hold.
    if (n == 0) return Vec3f();
    return Vec3f(static_cast<float>(s[0] / n), static_cast<float>(s[1] / n),
                 static_cast<float>(s[2] / n));
}

}  // namespace

// Compares each item of an averaging frame with a mean worked out node by node, in all four
// rotations. A node midway between two samples belongs to the later one: node 3 lies 2 from both x
// 1 and x 5 and counts in [3, 7). The middle block has 16 nodes, 2 of them holes, and its y values
// sum to 48, so the mean y is 48 / 14 = 3.43 without the holes and 48 / 16 = 3 with them.
TEST(AveragedArrowsTest, EachArrowIsTheMeanOfItsBlockEdgesIncluded) {
    // 11 x 9 nodes in steps of 4: the samples stand at x 1, 5, 9 (blocks
    // [0, 3), [3, 7), [7, 11)) and y 0, 4, 8 (blocks [0, 2), [2, 6), [6, 9)):
    // uneven blocks at both edges.  Two holes in the middle block, and a
    // corner block of holes only.
    const std::vector<std::pair<int, int>> holes = {{4, 3}, {5, 5}, {0, 0}, {1, 0},
                                                    {2, 0}, {0, 1}, {1, 1}, {2, 1}};
    auto grid = IndexField(11, 9, holes);
    // Keyed by the sample's node index; the values are half-open node ranges, as BlockMean takes
    // them.
    const std::map<int, std::pair<int, int>> xblocks = {{1, {0, 3}}, {5, {3, 7}}, {9, {7, 11}}};
    const std::map<int, std::pair<int, int>> yblocks = {{0, {0, 2}}, {4, {2, 6}}, {8, {6, 9}}};
    for (bool keep_zero : {false, true}) {
        for (int coords :
             {CS_DISPLAY_STANDARD, CS_DISPLAY_ROT_90, CS_DISPLAY_ROT_180, CS_DISPLAY_ROT_270}) {
            SCOPED_TRACE("keep_zero " + std::to_string(keep_zero) + ", coords " +
                         std::to_string(coords));
            DisplayFrame frame;
            SetUpFrame(frame, *grid, coords, ArrowSampling::AVERAGE, keep_zero, 4);
            const List<DisplayListItem> &items = frame.GetDisplayList();
            // 3 x 3 samples: the block of holes keeps its item in the list even when empty cells
            // are left out.
            ASSERT_EQ(items.GetSize(), 9);
            for (int n = 0; n < items.GetSize(); ++n) {
                int i = -1, j = -1, k = -1;
                // The node is found from the drawn position, so the check needs no knowledge of
                // the order in which a rotated frame lists its items.
                ASSERT_TRUE(frame.GetNodeAt(items[n].position.x, items[n].position.y, i, j, k));
                // Asserted before the lookups below, since at() throws on a missing key.
                ASSERT_EQ(xblocks.count(i), 1u) << i;
                ASSERT_EQ(yblocks.count(j), 1u) << j;
                const auto [i0, i1] = xblocks.at(i);
                const auto [j0, j1] = yblocks.at(j);
                // The mean is taken in the mesh's axes and only then turned, to match item values
                // that are already in display axes.
                const Vec3f want = frame.DisplayValue(BlockMean(*grid, i0, i1, j0, j1, keep_zero));
                EXPECT_FLOAT_EQ(items[n].value.x, want.x) << i << "," << j;
                EXPECT_FLOAT_EQ(items[n].value.y, want.y) << i << "," << j;
                EXPECT_FLOAT_EQ(items[n].value.z, want.z) << i << "," << j;
            }
        }
    }
    // The corner block of holes draws nothing; sampling draws the node.
    DisplayFrame frame;
    SetUpFrame(frame, *grid, CS_DISPLAY_STANDARD, ArrowSampling::AVERAGE, false, 4);
    int nothing = 0;
    for (int n = 0; n < frame.GetDisplayList().GetSize(); ++n)
        nothing += frame.GetItemShape(frame.GetDisplayList()[n]).kind == DisplayItemShape::NOTHING;
    EXPECT_EQ(nothing, 1);
}

// Ties the two sampling modes together: SAMPLE must show the very node under the item, and at a
// step of one node AVERAGE must agree with it.
TEST(AveragedArrowsTest, SamplingIsTheNodeAndEveryNodeAveragesToItself) {
    auto grid = IndexField(8, 6, {});
    DisplayFrame sampled, averaged;
    SetUpFrame(sampled, *grid, CS_DISPLAY_STANDARD, ArrowSampling::SAMPLE, false, 3);
    for (int n = 0; n < sampled.GetDisplayList().GetSize(); ++n) {
        const DisplayListItem &item = sampled.GetDisplayList()[n];
        int i, j, k;
        ASSERT_TRUE(sampled.GetNodeAt(item.position.x, item.position.y, i, j, k));
        // Only z is compared, because turning the picture in its plane changes x and y but leaves
        // z alone.
        EXPECT_FLOAT_EQ(item.value.z, (*grid)(i, j, 0).z);
    }
    // A step of one node: each block is its node.
    SetUpFrame(sampled, *grid, CS_DISPLAY_ROT_90, ArrowSampling::SAMPLE, false, 1);
    SetUpFrame(averaged, *grid, CS_DISPLAY_ROT_90, ArrowSampling::AVERAGE, false, 1);
    ASSERT_EQ(sampled.GetDisplayList().GetSize(), averaged.GetDisplayList().GetSize());
    for (int n = 0; n < sampled.GetDisplayList().GetSize(); ++n) {
        // Exact equality rather than a tolerance: the mean of a single node is that node's value
        // divided by 1.
        EXPECT_EQ(sampled.GetDisplayList()[n].value.x, averaged.GetDisplayList()[n].value.x);
        EXPECT_EQ(sampled.GetDisplayList()[n].value.y, averaged.GetDisplayList()[n].value.y);
    }
}

// The six numbers are two rows of an affine map from node indices to pixels: x = m[0] i + m[1] j +
// m[2], and y likewise from m[3] to m[5]. In a quarter turn x depends on j and y on i, so all four
// rotations are tried.
TEST(MeshToDisplayTest, PlacesEveryNodeWhereTheDisplayListDoes) {
    auto grid = IndexField(13, 7, {});
    for (int coords :
         {CS_DISPLAY_STANDARD, CS_DISPLAY_ROT_90, CS_DISPLAY_ROT_180, CS_DISPLAY_ROT_270}) {
        SCOPED_TRACE(coords);
        DisplayFrame frame;
        // A step of 1 makes each of the 13 x 7 nodes an item, so the map is checked at every node.
        SetUpFrame(frame, *grid, coords, ArrowSampling::SAMPLE, false, 1);
        double m[6];
        ASSERT_TRUE(frame.GetMeshToDisplay(m));
        const List<DisplayListItem> &items = frame.GetDisplayList();
        ASSERT_EQ(items.GetSize(), 13 * 7);
        for (int n = 0; n < items.GetSize(); ++n) {
            int i, j, k;
            ASSERT_TRUE(frame.GetNodeAt(items[n].position.x, items[n].position.y, i, j, k));
            EXPECT_NEAR(m[0] * i + m[1] * j + m[2], items[n].position.x, 1e-3);
            EXPECT_NEAR(m[3] * i + m[4] * j + m[5], items[n].position.y, 1e-3);
            // The value turned as the items' values are.
            const Vec3f shown = frame.DisplayValue((*grid)(i, j, 0));
            EXPECT_FLOAT_EQ(shown.x, items[n].value.x);
            EXPECT_FLOAT_EQ(shown.y, items[n].value.y);
        }
    }
}

// The limits come from the largest absolute value, times the factor: x reaches -4, giving -4 to 4,
// and y reaches -3, which a factor of 2 makes -6 to 6.
TEST(ColourRangeTest, FromTheFieldSymmetricAboutZeroEmptyCellsLeftOut) {
    auto grid = MakeNodeBoxGrid("f", 3, 2, 1);
    (*grid)(0, 0, 0) = Vec3f(2, -3, 0.5f);
    (*grid)(1, 0, 0) = Vec3f(-4, 1, 0);
    (*grid)(2, 1, 0) = Vec3f(0, 0, 0);  // empty
    const auto range = [&](Background b, double factor = 1.0) {
        const ColourRange r = FieldColourRange(*grid, 0, b, factor, false);
        return std::make_pair(r.lo, r.hi);
    };
    EXPECT_EQ(range(Background::X), std::make_pair(-4.0, 4.0));
    EXPECT_EQ(range(Background::Y, 2.0), std::make_pair(-6.0, 6.0));
    EXPECT_EQ(range(Background::Z), std::make_pair(-0.5, 0.5));
    // Node (1, 0) is the longest: 16 + 1 = 17 under the root, against 4 + 9 + 0.25 = 13.25 for
    // node (0, 0). A length has no sign, so this range starts at 0.
    EXPECT_NEAR(range(Background::MAGNITUDE).second, std::sqrt(17.0), 1e-6);
    EXPECT_EQ(range(Background::MAGNITUDE).first, 0.0);
    // A share of the vector's length, not a field value, so its limits are -1 and 1 whatever the
    // field holds.
    EXPECT_EQ(range(Background::OUT_OF_PLANE), std::make_pair(-1.0, 1.0));
    // All zero: limits that are never equal.
    auto zero = MakeNodeBoxGrid("z", 2, 2, 1);
    const ColourRange r = FieldColourRange(*zero, 0, Background::X, 1.0, true);
    EXPECT_LT(r.lo, r.hi);
    // The lower of the two lows and the higher of the two highs; the result need not be symmetric
    // about zero.
    const ColourRange joined = JoinColourRanges({-1, 2}, {-3, 1});
    EXPECT_EQ(joined.lo, -3);
    EXPECT_EQ(joined.hi, 2);
}

// Both numbers must be present and finite, the first strictly below the second, with nothing left
// over after them.
TEST(ColourRangeTest, ParsedFromLoHi) {
    ColourRange r;
    EXPECT_TRUE(ParseColourRange("-8e5:8e5", r));
    EXPECT_EQ(r.lo, -8e5);
    EXPECT_EQ(r.hi, 8e5);
    EXPECT_TRUE(ParseColourRange("0:1", r));
    for (const char *bad : {"", "1", "1:", ":1", "2:1", "1:1", "a:b", "0:inf", "0:nan", "0:1:2"})
        EXPECT_FALSE(ParseColourRange(bad, r)) << bad;
}

TEST(CellColourTest, MapsAreSymmetricSequentialAndTheWheel) {
    const ColourRange r{-2, 2};
    // The diverging map: blue low, red high, the same grey at 0 both ways.
    const DisplayColor low = DivergingColour(-2, r), high = DivergingColour(2, r);
    EXPECT_GT(low.blue, low.red);
    EXPECT_GT(high.red, high.blue);
    const DisplayColor mid = DivergingColour(0, r);
    EXPECT_EQ(mid.red, mid.green);
    EXPECT_EQ(mid.green, mid.blue);
    EXPECT_EQ(DivergingColour(-5, r), low);  // limited to the ends
    // The sequential map grows lighter.
    const auto light = [](DisplayColor c) { return c.red + c.green + c.blue; };
    EXPECT_LT(light(SequentialColour(0, {0, 1})), light(SequentialColour(0.5, {0, 1})));
    EXPECT_LT(light(SequentialColour(0.5, {0, 1})), light(SequentialColour(1, {0, 1})));
    // The components and the share take the value; angle the shown vector.
    const Vec3f v(1, -2, 0), shown(1, 2, 0);
    // v and shown differ in the sign of y, so taking the wrong one would give the colour of 2
    // instead of -2 for Background::Y.
    EXPECT_EQ(CellColour(v, shown, Background::X, r, 1.0), DivergingColour(1, r));
    EXPECT_EQ(CellColour(v, shown, Background::Y, r, 1.0), DivergingColour(-2, r));
    // The factor applies before the colour is looked up: 1 x 2 = 2, the top of the range.
    EXPECT_EQ(CellColour(v, shown, Background::X, r, 2.0), DivergingColour(2, r));
    EXPECT_EQ(CellColour(v, shown, Background::ANGLE, r, 1.0), AngleColor(shown));
    // The share is z over the length, -3 / 3 = -1, so the length of 3 itself does not matter.
    EXPECT_EQ(CellColour(Vec3f(0, 0, -3), shown, Background::OUT_OF_PLANE, {-1, 1}, 1.0),
              DivergingColour(-1, {-1, 1}));
}

// Ticks stand at multiples of the step, not at the ends of the range: -8e5 to 8e5 with a step of
// 5e5 gives -5e5, 0 and 5e5, while 3 to 7 with a step of 1 includes both ends.
TEST(AnnotationTest, TicksAreRoundAndInside) {
    const struct {
        ColourRange range;
        std::vector<double> ticks;
    } cases[] = {
        {{-1, 1}, {-1, -0.5, 0, 0.5, 1}}, {{-8e5, 8e5}, {-5e5, 0, 5e5}},
        {{0, 1.7}, {0, 0.5, 1, 1.5}},     {{-0.93, 0.93}, {-0.5, 0, 0.5}},
        {{3, 7}, {3, 4, 5, 6, 7}},
    };
    for (const auto &c : cases) {
        const std::vector<double> ticks = ColourBarTicks(c.range);
        // The sizes must agree first, as the loop below indexes both vectors together.
        ASSERT_EQ(ticks.size(), c.ticks.size()) << c.range.lo << ":" << c.range.hi;
        for (std::size_t n = 0; n < ticks.size(); ++n) EXPECT_NEAR(ticks[n], c.ticks[n], 1e-9);
    }
}

TEST(AnnotationTest, PrefixesScaleBarsAndLabels) {
    EXPECT_EQ(FormatWithUnit(8e5, "A/m"), "800 kA/m");
    EXPECT_EQ(FormatWithUnit(1e-7, "m"), "100 nm");
    EXPECT_EQ(FormatWithUnit(2e-6, "m"), "2 \u00b5m");
    EXPECT_EQ(FormatWithUnit(0.5, "mT"), "0.5 mT");  // prefixed already
    EXPECT_EQ(FormatWithUnit(50, "nm"), "50 nm");
    EXPECT_EQ(FormatWithUnit(1.5, "T"), "1.5 T");
    EXPECT_EQ(FormatWithUnit(20, ""), "20");
    // The exponent is chosen once and then handed to TickText and PrefixedUnit, so that numbers
    // and unit agree: -4e5 / 10^3 = -400, labelled kA/m.
    EXPECT_EQ(PrefixExponent(8e5, "A/m"), 3);
    EXPECT_EQ(TickText(-4e5, 3), "-400");
    EXPECT_EQ(PrefixedUnit("A/m", 3), "kA/m");

    // The result is the largest 1, 2 or 5 times a power of ten that does not exceed the argument:
    // 137 gives 100, 9.99 gives 5, and 5 gives itself. Zero and NaN have no such length and give
    // 0.
    EXPECT_EQ(ScaleBarLength(137), 100);
    EXPECT_EQ(ScaleBarLength(2.5e-7), 2e-7);
    EXPECT_EQ(ScaleBarLength(5), 5);
    EXPECT_EQ(ScaleBarLength(9.99), 5);
    EXPECT_EQ(ScaleBarLength(0), 0);
    EXPECT_EQ(ScaleBarLength(NAN), 0);

    // desc stays unset, so that the second label below shows a known but empty field.
    LabelFields f;
    f.name = "run\n001.vio";
    f.index = 7;
    f.layer = 2;
    f.title = "T";
    // The line break in the name becomes a space, which keeps the label on one line.
    EXPECT_EQ(ExpandLabel("{name}  t = {index}", f), "run 001.vio  t = 7");
    // {desc} is known and expands to nothing, whereas the unknown {other} and the unclosed brace
    // stay as they were typed.
    EXPECT_EQ(ExpandLabel("{title} z{layer} {desc}{other} {", f), "T z2 {other} {");
}

TEST(BackgroundNamesTest, RoundTrip) {
    for (const char *name : {"none", "outofplane", "angle", "x", "y", "z", "magnitude", "charge"}) {
        Background b = Background::NONE;
        ASSERT_TRUE(BackgroundFromName(name, b)) << name;
        EXPECT_STREQ(BackgroundName(b), name);
    }
    Background b = Background::X;
    // Names are matched by case, and a refused name leaves the caller's value as it was.
    EXPECT_FALSE(BackgroundFromName("X", b));
    EXPECT_EQ(b, Background::X);
    ArrowSampling s = ArrowSampling::SAMPLE;
    // s starts as SAMPLE, so the check after this passes only if the call really stored the new
    // value.
    EXPECT_TRUE(ArrowSamplingFromName("average", s));
    EXPECT_EQ(s, ArrowSampling::AVERAGE);
    EXPECT_FALSE(ArrowSamplingFromName("mean", s));
}
