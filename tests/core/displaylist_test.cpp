// Sampling a grid mesh into a display list: steps, centring, range boxes.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include "testutil.h"
#include <tamrin/vector.h>

using namespace tamrin;

namespace {

constexpr float INF = std::numeric_limits<float>::infinity();
constexpr float NaN = std::numeric_limits<float>::quiet_NaN();

// A grid mesh with the range box and closed boundary a VIO file of these
// node counts gives; node (i, j, k) holds (i + 0.5, j + 0.25, -k).
std::unique_ptr<GridVec3f> MakeGrid(int nx, int ny, int nz) {
    // The dimensions are read back from the grid instead of taken from the arguments, so a grid
    // with no nodes along an axis, such as 5 x 0 x 1, runs no inner loop and stores nothing.
    auto grid = MakeNodeBoxGrid("grid", nx, ny, nz);
    int dx, dy, dz;
    grid->GetDimensions(dx, dy, dz);
    // The fractions 0.5 and 0.25 keep a node's value apart from its position, so an item that
    // carried its position as its value would fail the comparison in Indices.
    for (int k = 0; k < dz; ++k)
        for (int j = 0; j < dy; ++j)
            for (int i = 0; i < dx; ++i) (*grid)(i, j, k) = Vec3f(i + 0.5f, j + 0.25f, -k);
    return grid;
}

// GetRange fills a box passed by reference; returning it by value lets the tests pass the full
// range inside a call.
BoundingBox WholeRange(GridVec3f &grid) {
    BoundingBox box;
    grid.GetRange(box);
    return box;
}

// The defaulted comparison is what lets EXPECT_EQ compare whole vectors of indices, order
// included.
struct Index {
    int i, j, k;
    bool operator==(const Index &) const = default;
};

// The node indices of the listed items, in list order; each item's value
// must be its node's value.
std::vector<Index> Indices(const GridVec3f &grid, const List<DisplayListItem> &list) {
    // This relies on nodes lying one unit apart from the origin, so that a position is also an
    // index. The casts truncate, and comparing the result with the coordinate catches a fraction:
    // 2.5 becomes 2 and fails. The index is then used to read the grid, so the list must come from
    // that same grid.
    std::vector<Index> out;
    for (int n = 0; n < list.GetSize(); ++n) {
        const Vec3f &p = list[n].position;
        Index idx{static_cast<int>(p.x), static_cast<int>(p.y), static_cast<int>(p.z)};
        EXPECT_EQ(p.x, static_cast<float>(idx.i));
        EXPECT_EQ(p.y, static_cast<float>(idx.j));
        EXPECT_EQ(p.z, static_cast<float>(idx.k));
        const Vec3f &want = grid(idx.i, idx.j, idx.k);
        EXPECT_EQ(list[n].value.x, want.x);
        EXPECT_EQ(list[n].value.y, want.y);
        EXPECT_EQ(list[n].value.z, want.z);
        out.push_back(idx);
    }
    return out;
}

// Looks at x alone, which identifies the node on the single-row grids it is used with; unlike
// Indices it checks neither values nor fractions.
std::vector<int> XIndices(const List<DisplayListItem> &list) {
    std::vector<int> out;
    for (int n = 0; n < list.GetSize(); ++n) out.push_back(static_cast<int>(list[n].position.x));
    return out;
}

TEST(DisplayListTest, EveryNodeOfFourByThreeInOrder) {
    auto grid = MakeGrid(4, 3, 1);
    ReportCapture reports;
    List<DisplayListItem> list;
    float xs = 1, ys = 1, zs = 0;
    EXPECT_EQ(grid->GetDisplayList(xs, ys, zs, WholeRange(*grid), list), 12);
    std::vector<Index> want;
    // Here i runs fastest, so the vector comparison pins the order of the items as well as their
    // set.
    for (int j = 0; j < 3; ++j)
        for (int i = 0; i < 4; ++i) want.push_back({i, j, 0});
    EXPECT_EQ(Indices(*grid, list), want);
    EXPECT_EQ(xs, 1.0f);
    EXPECT_EQ(ys, 1.0f);
    EXPECT_EQ(zs, 0.0f);
    EXPECT_TRUE(reports.reports().empty());
    // Capacity grows by 170 items at a time, so 12 items take a single step.
    EXPECT_EQ(list.GetCapacity(), 170);
}

TEST(DisplayListTest, StepTwoOnFourByThree) {
    auto grid = MakeGrid(4, 3, 1);
    List<DisplayListItem> list;
    float xs = 2, ys = 2, zs = 0;
    EXPECT_EQ(grid->GetDisplayList(xs, ys, zs, WholeRange(*grid), list), 4);
    // Along x, step 2 takes nodes 0 and 2 of 0 to 3; the one node left over is too few to shift
    // the start. Along y, nodes 0 and 2 fit exactly.
    std::vector<Index> want = {{0, 0, 0}, {2, 0, 0}, {0, 2, 0}, {2, 2, 0}};
    EXPECT_EQ(Indices(*grid, list), want);
}

TEST(DisplayListTest, CentringOffsetsOnTenNodes) {
    struct Case {
        float step;
        std::vector<int> x;
    };
    // The expected starts equal half the leftover, rounded down, where the leftover is the last
    // index modulo the step. For ten nodes, step 5 leaves 9 % 5 = 4 and starts at 2, step 4 leaves
    // 1 and starts at 0, and step 10 leaves 9 and starts at 4.
    const Case cases[] = {
        {3, {0, 3, 6, 9}},
        {4, {0, 4, 8}},
        {5, {2, 7}},
        {10, {4}},
        {1, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
    };
    auto grid = MakeGrid(10, 1, 1);
    List<DisplayListItem> list;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.step);
        float xs = c.step, ys = 1, zs = 0;
        grid->GetDisplayList(xs, ys, zs, WholeRange(*grid), list);
        EXPECT_EQ(XIndices(list), c.x);
        EXPECT_EQ(xs, c.step);
    }
}

TEST(DisplayListTest, StepsAreRoundedAndLimited) {
    struct Case {
        float in[3];
        float out[3];
        int items;  // on a 10 x 4 x 3 grid
    };
    // Halves round up, so 1.5 gives 2 and 2.5 gives 3. The upper limit is not the axis's own node
    // count: an infinite y step comes back as 10 although y has 4 nodes. In the last row, z step 3
    // on three nodes still yields one sample.
    const Case cases[] = {
        // 0.4 rounds to 0 and is written back as 0, yet samples every node.
        {{1.4f, 1.5f, 0.4f}, {1, 2, 0}, 10 * 2 * 3},
        {{2.5f, 2.49f, 1}, {3, 2, 1}, 4 * 2 * 3},
        {{100, 0.2f, 0}, {10, 0, 0}, 1 * 4 * 3},
        {{1e30f, INF, 3}, {10, 10, 3}, 1 * 1 * 1},
    };
    auto grid = MakeGrid(10, 4, 3);
    List<DisplayListItem> list;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.in[0]);
        // The steps are passed by reference and written back, so the call needs fresh variables,
        // which are then compared with the expected output.
        float xs = c.in[0], ys = c.in[1], zs = c.in[2];
        EXPECT_EQ(grid->GetDisplayList(xs, ys, zs, WholeRange(*grid), list), c.items);
        EXPECT_EQ(xs, c.out[0]);
        EXPECT_EQ(ys, c.out[1]);
        EXPECT_EQ(zs, c.out[2]);
    }
}

TEST(DisplayListTest, NodesOnTheBoxFacesOnly) {
    auto grid = MakeGrid(4, 1, 1);
    ReportCapture reports;
    List<DisplayListItem> list;
    float xs = 1, ys = 1, zs = 0;
    // The lower x face at 0.5 excludes node 0, while the upper face at 2 includes node 2. The box
    // has no thickness in y and z, yet the nodes lying in that plane still count.
    BoundingBox box(Vec3f(0.5f, 0, 0), Vec3f(2, 0, 0));
    grid->GetDisplayList(xs, ys, zs, box, list);
    EXPECT_EQ(XIndices(list), (std::vector<int>{1, 2}));
    EXPECT_TRUE(reports.reports().empty());
}

TEST(DisplayListTest, RangeBoxesOutsideTheGrid) {
    struct Case {
        const char *what;
        BoundingBox box;
        int items;
        bool reported;
    };
    const float big = 1e30f;
    // Counts are for a 10 x 10 x 1 grid. A box wholly outside is still reported though it yields
    // nothing. The upper huge box keeps x from 3 to 9 in row 0, hence 7 items.
    const Case cases[] = {
        {"overlapping", BoundingBox(Vec3f(-2, -2, 0), Vec3f(20, 20, 0)), 100, true},
        {"wholly outside", BoundingBox(Vec3f(20, 20, 0), Vec3f(30, 30, 0)), 0, true},
        {"wholly below", BoundingBox(Vec3f(-30, -30, 0), Vec3f(-20, -20, 0)), 0, true},
        // Beyond the int range: the ends saturate, then clamp to the grid.
        {"huge", BoundingBox(Vec3f(-big, -big, -big), Vec3f(big, big, big)), 100, true},
        {"infinite", BoundingBox(Vec3f(-INF, -INF, -INF), Vec3f(INF, INF, INF)), 100, true},
        {"upper huge only", BoundingBox(Vec3f(3, 0, 0), Vec3f(big, 0, 0)), 7, true},
        // Empty ranges that reach past no end of the grid: no report.
        {"huge and reversed", BoundingBox(Vec3f(big, big, 0), Vec3f(-big, -big, 0)), 0, false},
        {"NaN corners", BoundingBox(Vec3f(NaN, 0, 0), Vec3f(9, NaN, 0)), 0, false},
    };
    auto grid = MakeGrid(10, 10, 1);
    // One list serves all the cases, so the size check also shows that items from an earlier case
    // do not survive an empty result.
    List<DisplayListItem> list;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Created anew for each case, so a report from one case is not counted in the next.
        ReportCapture reports;
        float xs = 1, ys = 1, zs = 0;
        EXPECT_EQ(grid->GetDisplayList(xs, ys, zs, c.box, list), c.items);
        EXPECT_EQ(list.GetSize(), c.items);
        if (!c.reported) {
            EXPECT_TRUE(reports.reports().empty());
            continue;
        }
        // One report is expected however many axes are out of range. This has to be an ASSERT,
        // because the next line reads element 0.
        ASSERT_EQ(reports.reports().size(), 1u);
        const CapturedReport &r = reports.reports()[0];
        EXPECT_EQ(r.type, MSG_WARNING);
        // The whole text is compared, including the line number and revision inside it, so
        // changing any part of that report means changing this string.
        EXPECT_EQ(r.message,
                  "Nonfatal error occurred in GridVec3f::GetDisplayList (File vector, line 88)\n"
                  "Class revision/date: 1.0.0/11-Dec-1996\n"
                  "Class maintainer: " +
                      std::string(TAMRIN_MAINTAINER) + "\nWARNING: Range box out-of-bounds");
    }
}

TEST(DisplayListTest, EmptyGridLeavesStepsAlone) {
    auto grid = MakeGrid(5, 0, 1);
    List<DisplayListItem> list;
    // The list starts with one item so that the size check below proves it was emptied.
    list.Append(DisplayListItem());
    // These steps would change if they were rounded, 1.4 to 1 for example, so finding them
    // unchanged shows that an empty grid skips the write-back.
    float xs = 1.4f, ys = 7.6f, zs = 0.3f;
    EXPECT_EQ(grid->GetDisplayList(xs, ys, zs, BoundingBox(), list), 0);
    EXPECT_EQ(list.GetSize(), 0);
    EXPECT_EQ(xs, 1.4f);
    EXPECT_EQ(ys, 7.6f);
    EXPECT_EQ(zs, 0.3f);
}

TEST(DisplayListTest, ItemsAreCopies) {
    auto grid = MakeGrid(2, 2, 1);
    List<DisplayListItem> list;
    float xs = 1, ys = 1, zs = 0;
    grid->GetDisplayList(xs, ys, zs, WholeRange(*grid), list);
    (*grid)(0, 0, 0) = Vec3f(9, 9, 9);
    // The grid's node 0 now holds 9, so reading the old 0.5 shows that the item does not refer to
    // the grid's storage.
    EXPECT_EQ(list[0].value.x, 0.5f);
}

TEST(DisplayListTest, ExtractingAgainKeepsTheStorage) {
    auto grid = MakeGrid(20, 10, 1);  // 200 items: two steps of 170
    List<DisplayListItem> list;
    float xs = 1, ys = 1, zs = 0;
    EXPECT_EQ(grid->GetDisplayList(xs, ys, zs, WholeRange(*grid), list), 200);
    EXPECT_EQ(list.GetCapacity(), 340);
    // The address of the first item reveals a reallocation that an unchanged capacity would hide.
    const DisplayListItem *first = &list[0];
    EXPECT_EQ(grid->GetDisplayList(xs, ys, zs, WholeRange(*grid), list), 200);
    EXPECT_EQ(list.GetCapacity(), 340);
    EXPECT_EQ(&list[0], first);
    // A smaller list afterwards keeps the capacity too.
    auto small = MakeGrid(4, 3, 1);
    EXPECT_EQ(small->GetDisplayList(xs, ys, zs, WholeRange(*small), list), 12);
    EXPECT_EQ(list.GetCapacity(), 340);
    EXPECT_EQ(&list[0], first);
}

// The first extraction leaves the capacity that appending the items one at
// a time gives: whole steps of 170, from the capacity the list had.
TEST(DisplayListTest, CapacityGrowsInStepsOf170) {
    struct Case {
        int nx, ny;
        int before;  // items appended to the new list beforehand
        int capacity;
    };
    // In the fourth row, 171 earlier items have already forced a capacity of 340, and 500 items
    // need one more step, to 510. In the last row, 400 items gave 510, which the 25 new ones do
    // not shrink.
    const Case cases[] = {
        {17, 10, 0, 170},    // exactly one step
        {19, 9, 0, 340},     // one item past it
        {50, 10, 0, 510},    // 500 items
        {50, 10, 171, 510},  // from a capacity of 340
        {5, 5, 400, 510},    // already large enough: kept
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.nx << " x " << c.ny << " after " << c.before);
        auto grid = MakeGrid(c.nx, c.ny, 1);
        List<DisplayListItem> list, appended;
        for (int n = 0; n < c.before; ++n) list.Append(DisplayListItem());
        float xs = 1, ys = 1, zs = 0;
        const int items = grid->GetDisplayList(xs, ys, zs, WholeRange(*grid), list);
        EXPECT_EQ(items, c.nx * c.ny);
        // The reference list goes through the same history: the same earlier items, then a Clear
        // that must keep the capacity, then single appends.
        for (int n = 0; n < c.before; ++n) appended.Append(DisplayListItem());
        appended.Clear();
        for (int n = 0; n < items; ++n) appended.Append(list[n]);
        EXPECT_EQ(list.GetCapacity(), appended.GetCapacity());
        // The fixed number is needed as well, since a changed growth step would alter both lists
        // alike and still pass the comparison above.
        EXPECT_EQ(list.GetCapacity(), c.capacity);
    }
}

// EXPECT_EXIT runs this in a child process, so the grid and list are built there. The by-value
// parameters give GetDisplayList variables it can write to.
void ExtractWithSteps(float xs, float ys, float zs) {
    auto grid = MakeGrid(4, 3, 1);
    List<DisplayListItem> list;
    grid->GetDisplayList(xs, ys, zs, WholeRange(*grid), list);
}

// GoogleTest runs suites whose names end in DeathTest before the others, so the suffix matters.
TEST(DisplayListDeathTest, BadStepIsFatal) {
    struct Case {
        float xs, ys, zs;
        const char *text;
    };
    // One bad step is enough, on any axis. The message shows the steps as passed in: -0.5 is
    // rejected and printed unrounded. The text is a regular expression, and the optional minus
    // covers platforms that print a sign before nan.
    const Case cases[] = {
        {-1, 1, 0, "Bad parameter: xstep=-1.000000, ystep=1.000000, zstep=0.000000"},
        {1, 2, -0.5f, "Bad parameter: xstep=1.000000, ystep=2.000000, zstep=-0.500000"},
        {1, NaN, 0, "Bad parameter: xstep=1.000000, ystep=-?nan, zstep=0.000000"},
    };
    for (const Case &c : cases) {
        EXPECT_EXIT(
            ExtractWithSteps(c.xs, c.ys, c.zs), ::testing::ExitedWithCode(1),
            std::string("GridVec3f::GetDisplayList \\(File vector, line 70\\).*ERROR: ") + c.text);
    }
}

}  // namespace
