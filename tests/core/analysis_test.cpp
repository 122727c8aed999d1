// Tests of the analysis module against fields whose numbers are known.

#include <tamrin/analysis.h>

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <functional>
#include <memory>
#include <numbers>
#include <random>
#include <string>

#include <tamrin/cpus.h>

#include "analysis/layerpass.h"

using namespace tamrin;

namespace {

// The statistics of layer (or every layer), which must succeed.
FieldStats ComputeStats(const GridVec3f &grid, int layer = EVERY_LAYER) {
    FieldStats s;
    const Outcome measured = tamrin::ComputeStats(grid, layer, s);
    EXPECT_TRUE(measured) << measured.report;
    return s;
}

DifferenceStats Difference(const GridVec3f &a, const GridVec3f &b, GridVec3f *out) {
    DifferenceStats d;
    const Outcome taken = tamrin::Difference(a, b, d, out);
    EXPECT_TRUE(taken) << taken.report;
    return d;
}

constexpr double PI = std::numbers::pi;

// A grid of nx x ny x nz nodes with value(x, y, z) at each node's place
// (base + step * index).
std::unique_ptr<GridVec3f> MakeField(int nx, int ny, int nz,
                                     const std::function<Vec3f(double, double, double)> &value,
                                     const double step[3] = nullptr,
                                     const double base[3] = nullptr) {
    auto g = std::make_unique<GridVec3f>("test", nx, ny, nz, BoundingBox(), List<Vec3f>());
    FieldInfo info;
    for (int a = 0; a < 3; ++a) {
        if (step != nullptr) info.step[a] = step[a];
        if (base != nullptr) info.base[a] = base[a];
    }
    info.has_step = step != nullptr;
    info.has_base = base != nullptr;
    g->SetInfo(info);
    for (int k = 0; k < nz; ++k)
        for (int j = 0; j < ny; ++j)
            for (int i = 0; i < nx; ++i)
                (*g)(i, j, k) =
                    value(info.base[0] + info.step[0] * i, info.base[1] + info.step[1] * j,
                          info.base[2] + info.step[2] * k);
    return g;
}

// The Belavin-Polyakov skyrmion of order n (negative: the mirror image)
// and size lambda centred at (cx, cy): the stereographic image of
// w = ((x + i y) / lambda)^n, up at the centre, down far away.
Vec3f BelavinPolyakov(double x, double y, int n, double lambda, double cx = 0, double cy = 0) {
    std::complex<double> z((x - cx) / lambda, (y - cy) / lambda);
    if (n < 0) z = std::conj(z);
    const std::complex<double> w = std::pow(z, std::abs(n));
    const double w2 = std::norm(w);
    return Vec3f(float(2 * w.real() / (1 + w2)), float(2 * w.imag() / (1 + w2)),
                 float((1 - w2) / (1 + w2)));
}

// A vortex of circulation c (+1 anticlockwise) and polarity p centred at
// (cx, cy): in plane around the centre, out of the plane within about rc.
Vec3f Vortex(double x, double y, int c, int p, double cx, double cy, double rc) {
    const double dx = x - cx, dy = y - cy, r = std::hypot(dx, dy);
    const double mz = p * std::exp(-(r * r) / (rc * rc));
    const double inplane = std::sqrt(1 - mz * mz);
    if (r == 0) return Vec3f(0, 0, float(p));
    return Vec3f(float(-c * dy / r * inplane), float(c * dx / r * inplane), float(mz));
}

const double CENTRED_200[3] = {-99.5, -99.5, 0};  // a base that centres 200 nodes of step 1
const double CENTRED_40[3] = {-19.5, -19.5, 0};
const double UNIT[3] = {1, 1, 1};

TEST(Charge, SkyrmionsOfKnownOrderOn200By200) {
    // The lattice charge differs from the order only by the cap of the
    // sphere that the field beyond the grid's edge would cover.
    struct Case {
        int n;
        double lambda;
    } cases[] = {{1, 2.0}, {-1, 2.0}, {2, 8.0}, {-2, 8.0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.n);
        auto g = MakeField(
            200, 200, 1,
            [&](double x, double y, double) { return BelavinPolyakov(x, y, c.n, c.lambda); }, UNIT,
            CENTRED_200);
        // The charge is the degree of the map w: m . (dm/dx x dm/dy) over
        // 4 pi, with x, y and m in right-handed axes.
        EXPECT_NEAR(ChargeOfLayer(*g, 0), c.n, 1e-3);
        const FieldStats s = ComputeStats(*g);
        EXPECT_NEAR(s.charge, c.n, 1e-3);
        ASSERT_TRUE(s.has_core);
        EXPECT_NEAR(s.core[0], 0.0, 1e-6);
        EXPECT_NEAR(s.core[1], 0.0, 1e-6);
        // The density adds up to the charge.
        std::vector<double> density;
        const double q = ChargeOfLayer(*g, 0, &density);
        ASSERT_EQ(density.size(), 200u * 200u);
        double sum = 0;
        for (double d : density) sum += d;
        EXPECT_NEAR(sum, q, 1e-9);
    }
}

// The code for processors without AVX2 gives the AVX2 code's numbers bit
// for bit: random fields with holes, at widths that leave each count of
// columns after the last full group of four and of eight.
TEST(Charge, TheCodeWithoutAvx2GivesTheSameNumbers) {
    if (!CpuHasAvx2()) GTEST_SKIP() << "no AVX2: one code only";
    std::mt19937 rng(11);
    std::normal_distribution<float> normal;
    std::uniform_real_distribution<float> uniform(0, 1);
    for (int nx : {1, 2, 3, 4, 5, 7, 8, 9, 12, 15, 17, 64}) {
        for (int ny : {1, 2, 7}) {
            SCOPED_TRACE(std::to_string(nx) + " x " + std::to_string(ny));
            auto g = MakeField(nx, ny, 1, [&](double, double, double) {
                return uniform(rng) < 0.1 ? Vec3f() : Vec3f(normal(rng), normal(rng), normal(rng));
            });
            std::vector<double> with, without;
            const double q = ChargeOfLayer(*g, 0, &with);
            EXPECT_EQ(analysis_internal::ChargeOfLayerWithoutAvx2(*g, 0, &without), q);
            EXPECT_EQ(without, with);
            ASSERT_EQ(with.size(), static_cast<std::size_t>(nx) * ny);
        }
    }
}

TEST(Charge, UniformFieldsHaveNone) {
    for (const Vec3f v : {Vec3f(0, 0, 1), Vec3f(1, 0, 0), Vec3f(0.3f, -0.4f, 0.5f)}) {
        auto g = MakeField(37, 23, 2, [&](double, double, double) { return v; });
        const FieldStats s = ComputeStats(*g);
        EXPECT_EQ(s.charge, 0.0);
        EXPECT_EQ(ChargeOfLayer(*g, 1), 0.0);
        EXPECT_EQ(s.cells, 37 * 23 * 2);
        EXPECT_EQ(s.nonzero, 37 * 23 * 2);
        EXPECT_NEAR(s.mean[0], v.x, 1e-7);
        EXPECT_NEAR(s.mean[1], v.y, 1e-7);
        EXPECT_NEAR(s.mean[2], v.z, 1e-7);
        EXPECT_FALSE(s.has_core);  // the same everywhere: nothing stands out
    }
}

TEST(Charge, VorticesHaveHalfTheProductOfPolarityAndWinding) {
    // Centred off the nodes, so that the core is found between them.
    const double cx = 0.3, cy = -0.4;
    for (int c : {1, -1}) {
        for (int p : {1, -1}) {
            SCOPED_TRACE(std::to_string(c) + " " + std::to_string(p));
            auto g = MakeField(
                200, 200, 1,
                [&](double x, double y, double) { return Vortex(x, y, c, p, cx, cy, 6); }, UNIT,
                CENTRED_200);
            const FieldStats s = ComputeStats(*g);
            EXPECT_NEAR(s.charge, 0.5 * p, 1e-3);  // the winding of a curl is +1 either way
            ASSERT_TRUE(s.has_core);
            EXPECT_NEAR(s.core[0], cx, 0.05);
            EXPECT_NEAR(s.core[1], cy, 0.05);
            const CorePlace core = OutOfPlaneCore(*g, 0);
            EXPECT_EQ(core.kind, CoreKind::OUT_OF_PLANE);
            EXPECT_NEAR(core.x, cx, 0.05);
        }
    }
}

TEST(Charge, ZeroCellsInsideAndOutsideADisc) {
    // A skyrmion in a disc of radius 60 with a hole of radius 3 off its
    // centre; the cells outside the disc and in the hole are empty.
    const auto in_body = [](double x, double y) {
        return std::hypot(x, y) < 60 && std::hypot(x - 20, y) > 3;
    };
    auto g = MakeField(
        200, 200, 1,
        [&](double x, double y, double) {
            return in_body(x, y) ? BelavinPolyakov(x, y, 1, 2.0) : Vec3f(0, 0, 0);
        },
        UNIT, CENTRED_200);
    const FieldStats s = ComputeStats(*g);
    std::int64_t live = 0;
    double sum_z = 0;
    for (int j = 0; j < 200; ++j)
        for (int i = 0; i < 200; ++i)
            if (in_body(-99.5 + i, -99.5 + j)) {
                ++live;
                sum_z += (*g)(i, j, 0).z;
            }
    EXPECT_EQ(s.cells, 40000);
    EXPECT_EQ(s.nonzero, live);
    EXPECT_NEAR(s.mean[2], sum_z / live, 1e-9);
    EXPECT_GT(s.min_magnitude, 0.99);  // the empty cells are not the smallest
    // The hole takes the little charge of its cells' triangles with it;
    // the edge of the disc the cap beyond it.
    EXPECT_NEAR(s.charge, 1.0, 5e-3);
    // The density is 0 on every empty cell.
    std::vector<double> density;
    ChargeOfLayer(*g, 0, &density);
    for (int j = 0; j < 200; ++j)
        for (int i = 0; i < 200; ++i)
            if (!in_body(-99.5 + i, -99.5 + j)) {
                ASSERT_EQ(density[j * 200 + i], 0.0) << i << " " << j;
            }

    // A uniform field with the same holes has no charge, and its mean is
    // the vector of its cells, not diluted by the empty ones.
    auto u = MakeField(
        200, 200, 1,
        [&](double x, double y, double) { return in_body(x, y) ? Vec3f(0, 0.6f, 0.8f) : Vec3f(); },
        UNIT, CENTRED_200);
    const FieldStats su = ComputeStats(*u);
    EXPECT_EQ(su.charge, 0.0);
    EXPECT_NEAR(su.mean[1], 0.6, 1e-7);
    EXPECT_NEAR(su.mean[2], 0.8, 1e-7);
}

TEST(Stats, MagnitudesPlacesAndTheValueUnit) {
    auto g = MakeField(5, 4, 3, [](double, double, double) { return Vec3f(1, 0, 0); });
    (*g)(3, 2, 1) = Vec3f(0, 4, 3);    // the largest
    (*g)(1, 1, 2) = Vec3f(0, 0, 0.5);  // the smallest
    (*g)(0, 0, 0) = Vec3f(0, 0, 0);    // empty
    FieldInfo info = g->GetInfo();
    info.value_factor = 2.0;
    g->SetInfo(info);
    const FieldStats s = ComputeStats(*g);
    EXPECT_EQ(s.cells, 60);
    EXPECT_EQ(s.nonzero, 59);
    EXPECT_DOUBLE_EQ(s.max_magnitude, 10.0);
    EXPECT_DOUBLE_EQ(s.min_magnitude, 1.0);
    EXPECT_EQ(s.max_at[0], 3);
    EXPECT_EQ(s.max_at[1], 2);
    EXPECT_EQ(s.max_at[2], 1);
    EXPECT_DOUBLE_EQ(s.mean[0], 2.0 * 57 / 59);
    EXPECT_DOUBLE_EQ(s.mean[1], 2.0 * 4 / 59);
    EXPECT_DOUBLE_EQ(s.mean[2], 2.0 * 3.5 / 59);

    const FieldStats one = ComputeStats(*g, 2);
    EXPECT_EQ(one.layer, 2);
    EXPECT_EQ(one.cells, 20);
    EXPECT_EQ(one.nonzero, 20);
    EXPECT_DOUBLE_EQ(one.max_magnitude, 2.0);
    EXPECT_EQ(one.max_at[2], 2);
    // The small vector is the layer's only out-of-plane part: its core.
    ASSERT_TRUE(one.has_core);
    EXPECT_DOUBLE_EQ(one.core[0], 1.0);
    EXPECT_DOUBLE_EQ(one.core[1], 1.0);
    const FieldStats flat = ComputeStats(*g, 0);
    EXPECT_FALSE(flat.has_core);  // no charge, no out-of-plane part
    EXPECT_TRUE(std::isnan(flat.core[0]));

    // An empty field.
    auto empty = MakeField(3, 3, 1, [](double, double, double) { return Vec3f(); });
    const FieldStats e = ComputeStats(*empty);
    EXPECT_EQ(e.nonzero, 0);
    EXPECT_EQ(e.min_magnitude, 0.0);
    EXPECT_EQ(e.max_magnitude, 0.0);
    EXPECT_EQ(e.max_at[0], -1);
    EXPECT_FALSE(e.has_core);

    FieldStats none;
    const Outcome measured = tamrin::ComputeStats(*g, 3, none);
    EXPECT_FALSE(measured);
    EXPECT_EQ(measured.report, "No z layer 3 in the field (layers 0 to 2)");
    EXPECT_FALSE(LayerProblem(*g, 3));
    EXPECT_EQ(LayerProblem(*g, 3).report, measured.report);
    EXPECT_TRUE(LayerProblem(*g, EVERY_LAYER));
    EXPECT_EQ(LayerProblem(*g, EVERY_LAYER).report, "");
    std::vector<double> density(5, 1.0);
    EXPECT_TRUE(std::isnan(ChargeOfLayer(*g, -1, &density)));
    EXPECT_TRUE(density.empty());
    EXPECT_EQ(FindCore(*g, 3).kind, CoreKind::NONE);
}

TEST(Derivatives, RadialAndRotatingFieldsWithPhysicalSteps) {
    // Linear fields: central and one-sided differences are both exact, so
    // every node, the edges included, has the known value.
    const double step[3] = {0.5, 2.0, 0.25};
    const double base[3] = {-3.7, -1.1, 0.3};
    struct Case {
        const char *name;
        std::function<Vec3f(double, double, double)> value;
        double factor;
        double div;
        double curl[3];
    } cases[] = {
        {"radial 2-D",
         [](double x, double y, double) { return Vec3f(float(x), float(y), 0); },
         1,
         2,
         {0, 0, 0}},
        {"radial 3-D",
         [](double x, double y, double z) { return Vec3f(float(x), float(y), float(z)); },
         1,
         3,
         {0, 0, 0}},
        {"rotating",
         [](double x, double y, double) { return Vec3f(float(-y), float(x), 1); },
         1,
         0,
         {0, 0, 2}},
        {"rotating, value factor 3",
         [](double x, double y, double) { return Vec3f(float(-y), float(x), 1); },
         3,
         0,
         {0, 0, 6}},
        {"rotating about x",
         [](double, double y, double z) { return Vec3f(1, float(-z), float(y)); },
         1,
         0,
         {2, 0, 0}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        auto g = MakeField(9, 7, 4, c.value, step, base);
        FieldInfo info = g->GetInfo();
        info.value_factor = c.factor;
        g->SetInfo(info);
        const std::vector<double> div = Divergence(*g), curl = Curl(*g);
        ASSERT_EQ(div.size(), 9u * 7 * 4);
        ASSERT_EQ(curl.size(), 3 * div.size());
        for (std::size_t n = 0; n < div.size(); ++n) {
            if ((*g).GetNodeBlock()[n].MagSq() == 0) continue;  // a node on the origin
            ASSERT_NEAR(div[n], c.div, 1e-5) << n;
            for (int a = 0; a < 3; ++a) ASSERT_NEAR(curl[3 * n + a], c.curl[a], 1e-5) << n;
        }
    }
}

TEST(Derivatives, ZeroCellsAreEdges) {
    // A radial field in a disc: the cells at the disc's edge take one-sided
    // differences and still give the divergence; the empty cells give 0.
    auto g = MakeField(
        40, 40, 1,
        [](double x, double y, double) {
            return std::hypot(x, y) < 15 ? Vec3f(float(x), float(y), 0) : Vec3f();
        },
        UNIT, CENTRED_40);
    const std::vector<double> div = Divergence(*g);
    for (int j = 0; j < 40; ++j)
        for (int i = 0; i < 40; ++i) {
            const bool inside = std::hypot(-19.5 + i, -19.5 + j) < 15;
            ASSERT_NEAR(div[j * 40 + i], inside ? 2.0 : 0.0, 1e-5) << i << " " << j;
        }
    // One node along an axis: no derivative there.
    auto line =
        MakeField(1, 5, 1, [](double x, double y, double) { return Vec3f(1, float(y), 0); });
    for (double d : Divergence(*line)) EXPECT_NEAR(d, 1.0, 1e-6);
}

TEST(Difference, NumbersAndFieldInTheValueUnits) {
    auto a = MakeField(
        4, 3, 2, [](double x, double y, double z) { return Vec3f(float(x), float(y), float(z)); });
    auto b = MakeField(
        4, 3, 2, [](double x, double y, double z) { return Vec3f(float(x), float(y), float(z)); });
    (*b)(2, 1, 1).x += 1.5f;  // the only difference, in b's stored units
    FieldInfo info = b->GetInfo();
    info.value_factor = 2.0;  // b's values are twice what they hold
    b->SetInfo(info);
    GridVec3f out("", 0, 0, 0, BoundingBox(), List<Vec3f>());
    const DifferenceStats d = Difference(*a, *b, &out);
    // a - 2 b = -(x, y, z) except at the changed node.
    double sum = 0, sum_sq = 0, largest = 0;
    for (int k = 0; k < 2; ++k)
        for (int j = 0; j < 3; ++j)
            for (int i = 0; i < 4; ++i) {
                const double dx = (i == 2 && j == 1 && k == 1) ? -i - 3.0 : -i;
                const double m = std::sqrt(dx * dx + j * j + k * k);
                sum += m;
                sum_sq += m * m;
                largest = std::max(largest, m);
                EXPECT_FLOAT_EQ(out(i, j, k).x, float(dx));
                EXPECT_FLOAT_EQ(out(i, j, k).y, float(-j));
            }
    EXPECT_EQ(d.cells, 24);
    EXPECT_DOUBLE_EQ(d.max, largest);
    EXPECT_EQ(d.max_at[0], 2);
    EXPECT_EQ(d.max_at[1], 1);
    EXPECT_EQ(d.max_at[2], 1);
    EXPECT_NEAR(d.mean, sum / 24, 1e-12);
    EXPECT_NEAR(d.rms, std::sqrt(sum_sq / 24), 1e-12);
    EXPECT_EQ(out.GetInfo().value_factor, 1.0);

    auto c = MakeField(4, 3, 1, [](double, double, double) { return Vec3f(1, 0, 0); });
    DifferenceStats none;
    const Outcome taken = tamrin::Difference(*a, *c, none);
    EXPECT_FALSE(taken);
    EXPECT_EQ(taken.report, "The fields differ in shape (4 x 3 x 2 against 4 x 3 x 1)");
}

}  // namespace
