// analysis.cpp - statistics, topological charge, cores, derivatives and
// differences of fields.
//
// A layer's numbers come from one pass over its rows (LayerPass): each row
// is summed and turned into unit vectors, and the squares between it and
// the row before are cut into triangles whose solid angles are summed.
// The solid angle of the unit vectors a, b, c is 2 atan2(a . (b x c),
// 1 + a . b + b . c + c . a); a zero cell's unit vector is (0, 0, 0), which
// makes the angle of every triangle it belongs to 0, so zero cells leave
// the charge without a test in the loop.  The loops are written without
// branches so that the compiler turns them into vector code; the atan2 is
// a polynomial (FastAtan2, within 2e-13 of the true one) for the same
// reason.

#include <tamrin/analysis.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>
#include <type_traits>

#include <tamrin/cpus.h>

namespace tamrin {

namespace {

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

// The node counts of grid.
struct Dims {
    int nx, ny, nz;
    explicit Dims(const GridVec3f &grid) { grid.GetDimensions(nx, ny, nz); }
};

bool HasLayer(const GridVec3f &grid, int k) {
    const Dims d(grid);
    return k >= 0 && k < d.nz;
}

// The step along axis a in the mesh unit: the file's when it is finite and
// not 0, else 1.
double StepOf(const GridVec3f &grid, int a) {
    const FieldInfo &info = grid.GetInfo();
    const double s = info.step[a];
    return info.has_step && std::isfinite(s) && s != 0 ? s : 1.0;
}

double BaseOf(const GridVec3f &grid, int a) {
    const FieldInfo &info = grid.GetInfo();
    const double b = info.base[a];
    return info.has_base && std::isfinite(b) ? b : 0.0;
}

// The factor that takes a stored vector into the file's value unit.
double ValueFactor(const GridVec3f &grid) {
    const double f = grid.GetInfo().value_factor;
    return std::isfinite(f) && f != 0 ? f : 1.0;
}

// Four doubles in one value (GCC's vector extension): the squares' loop
// computes four squares at once, in AVX2 registers where the processor has
// them and in pairs of SSE2 registers otherwise.
using V4 = double __attribute__((vector_size(32)));
// The helpers that take and return V4 are inlined into their callers and
// never cross a call: the warning that their ABI differs between the
// default and the AVX2 code does not concern them.
#pragma GCC diagnostic ignored "-Wpsabi"

// Lane-wise selects and absolute values for double and V4 alike.
template <class T, class C>
[[gnu::always_inline]] inline T Pick(C condition, T yes, T no) {
    return condition ? yes : no;
}
template <class T>
[[gnu::always_inline]] inline T Abs(T x) {
    return Pick(x < 0, -x, x);
}

// atan(small / big) for 0 <= small <= big, 0 for (0, 0), in one division:
// a ratio above tan(pi/8) is reduced by atan(t) = pi/4 + atan((t - 1) / (t
// + 1)), whose argument is (small - big) / (small + big); then a polynomial
// in u^2 fitted to atan(u) / u for |u| <= tan(pi/8) (within 2e-13).
template <class T>
[[gnu::always_inline]] inline T AtanOfRatio(T small, T big) {
    const T zero = small - small;
    const auto high = small > 0.41421356237309503 * big;
    const T num = Pick(high, small - big, small);
    const T den = Pick(high, small + big, Pick(big > 0, big, zero + 1.0));
    const T u = num / den;
    // The polynomial by Estrin's scheme: four independent pairs, then
    // pairs of pairs, for a short chain of dependent operations.
    const T s = u * u, s2 = s * s, s4 = s2 * s2;
    const T c01 = (zero + 0.9999999999939957) - 0.3333333316356741 * s;
    const T c23 = (zero + 0.19999985961483047) - 0.1428519066720031 * s;
    const T c45 = (zero + 0.11100677027778687) - 0.08971411780970366 * s;
    const T c67 = (zero + 0.06892277480151675) - 0.03638486078092193 * s;
    const T p = (c01 + c23 * s2) + (c45 + c67 * s2) * s4;
    return Pick(high, zero + std::numbers::pi / 4, zero) + u * p;
}

// atan2(y, x), 0 for (0, 0).
template <class T>
[[gnu::always_inline]] inline T FastAtan2(T y, T x) {
    const T ax = Abs(x), ay = Abs(y);
    const auto steep = ay > ax;
    T r = AtanOfRatio(Pick(steep, ax, ay), Pick(steep, ay, ax));
    r = Pick(steep, std::numbers::pi / 2 - r, r);
    r = Pick(x < 0, std::numbers::pi - r, r);
    return Pick(y < 0, -r, r);
}

// The solid angles of the triangles (a, b, c) and (a, c, d) of the unit
// vectors a, b, c, d (each given by its three components), signed by their
// order.  The two share the diagonal a, c: with e = a x c their triple
// products are a . (b x c) = -(b . e) and a . (c x d) = d . e, and a . c
// is in both denominators.
template <class T>
[[gnu::always_inline]] inline void SquareAngles(T ax, T ay, T az, T bx, T by, T bz, T cx, T cy,
                                                T cz, T dx, T dy, T dz, T &w1, T &w2) {
    const T ex = ay * cz - az * cy, ey = az * cx - ax * cz, ez = ax * cy - ay * cx;
    const T ac = ax * cx + ay * cy + az * cz;
    const T triple1 = -(bx * ex + by * ey + bz * ez);
    const T triple2 = dx * ex + dy * ey + dz * ez;
    const T dots1 = 1.0 + (ax * bx + ay * by + az * bz) + (bx * cx + by * cy + bz * cz) + ac;
    const T dots2 = 1.0 + ac + (cx * dx + cy * dy + cz * dz) + (dx * ax + dy * ay + dz * az);
    w1 = 2.0 * FastAtan2(triple1, dots1);
    w2 = 2.0 * FastAtan2(triple2, dots2);
}

// One row of unit vectors, components apart.
struct UnitRow {
    std::vector<double> x, y, z;
    explicit UnitRow(int n) : x(n), y(n), z(n) {}
};

// What one pass over a layer gives, in stored units and node indices.
struct LayerNumbers {
    std::int64_t nonzero = 0;
    double sum[3] = {0.0, 0.0, 0.0};
    double min_mag = std::numeric_limits<double>::infinity(), max_mag = 0.0;
    int max_i = -1, max_j = -1;
    // The largest |z| and its node.
    double max_z = 0.0;
    int z_i = -1, z_j = -1;
    // The sum of the solid angles, and of those of each sign with their
    // triangles' centroids (node indices) as weights.
    double angle = 0.0;
    double pos[3] = {0.0, 0.0, 0.0}, neg[3] = {0.0, 0.0, 0.0};  // sum, sum * x, sum * y
};

// The pass keeps one sum of each kind per column (x index) and adds the
// columns up at the end, so that its loops run along a row without a sum
// carried from one node to the next: they become vector code.  The
// largest values keep the row they were found in.
struct Columns {
    std::vector<double> sx, sy, sz, count, min_mag, max_mag, max_row, max_z, z_row;
    std::vector<double> angle, pos, pos_x, pos_y, neg, neg_x, neg_y;
    explicit Columns(int n)
        : sx(n),
          sy(n),
          sz(n),
          count(n),
          min_mag(n, std::numeric_limits<double>::infinity()),
          max_mag(n),
          max_row(n, -1),
          max_z(n),
          z_row(n, -1),
          angle(n),
          pos(n),
          pos_x(n),
          pos_y(n),
          neg(n),
          neg_x(n),
          neg_y(n) {}
};

// Loads and stores of four doubles from any address.
template <class T>
[[gnu::always_inline]] inline T Load(const double *p) {
    if constexpr (std::is_same_v<T, double>) {
        return *p;
    } else {
        T v;
        std::memcpy(&v, p, sizeof v);
        return v;
    }
}
template <class T>
[[gnu::always_inline]] inline void Add(double *p, T v) {
    if constexpr (std::is_same_v<T, double>) {
        *p += v;
    } else {
        T w;
        std::memcpy(&w, p, sizeof w);
        w += v;
        std::memcpy(p, &w, sizeof w);
    }
}

template <class T>
[[gnu::always_inline]] inline void Store(double *p, T v) {
    if constexpr (std::is_same_v<T, double>)
        *p = v;
    else
        std::memcpy(p, &v, sizeof v);
}

// The square root of each lane (vector code without errno).
template <class T>
[[gnu::always_inline]] inline T Sqrt(T v) {
    if constexpr (std::is_same_v<T, double>) {
        return std::sqrt(v);
    } else {
        T r;
        for (int l = 0; l < 4; ++l) r[l] = std::sqrt(v[l]);
        return r;
    }
}

// Node i (to i + 3 for V4) of row j: its vector, whose components are in
// u, added into the columns and replaced in u by its unit vector (0 for a
// zero cell).  A NaN magnitude is not live and counts as 0, so that the
// largest values never meet one.
template <class T>
[[gnu::always_inline]] inline void TakeNodesAt(int i, double jj, UnitRow &u, Columns &c) {
    constexpr double inf = std::numeric_limits<double>::infinity();
    const T x = Load<T>(u.x.data() + i), y = Load<T>(u.y.data() + i), z = Load<T>(u.z.data() + i);
    const T zero = x - x;
    Add(c.sx.data() + i, x);
    Add(c.sy.data() + i, y);
    Add(c.sz.data() + i, z);
    const T length = Sqrt(x * x + y * y + z * z);
    const auto live = length > 0;
    const T m = Pick(live, length, zero);
    const T one = Pick(live, zero + 1.0, zero);
    Add(c.count.data() + i, one);
    const T inv = one / Pick(live, m, zero + 1.0);
    Store(u.x.data() + i, x * inv);
    Store(u.y.data() + i, y * inv);
    Store(u.z.data() + i, z * inv);
    const T least = Pick(live, m, zero + inf), old_min = Load<T>(c.min_mag.data() + i);
    Store(c.min_mag.data() + i, Pick(least < old_min, least, old_min));
    const T old_max = Load<T>(c.max_mag.data() + i), old_row = Load<T>(c.max_row.data() + i);
    const auto higher = m > old_max;
    Store(c.max_mag.data() + i, Pick(higher, m, old_max));
    Store(c.max_row.data() + i, Pick(higher, zero + jj, old_row));
    const T az = Pick(live, Abs(z), zero);
    const T old_z = Load<T>(c.max_z.data() + i), old_z_row = Load<T>(c.z_row.data() + i);
    const auto outer = az > old_z;
    Store(c.max_z.data() + i, Pick(outer, az, old_z));
    Store(c.z_row.data() + i, Pick(outer, zero + jj, old_z_row));
}

// Adds row j (nx nodes) into the columns and writes its unit vectors into u.
[[gnu::always_inline]] inline void TakeRow(const Vec3f *__restrict row, int nx, int j, UnitRow &u,
                                           Columns &c) {
    double *__restrict ux = u.x.data(), *__restrict uy = u.y.data(), *__restrict uz = u.z.data();
    // The components apart first: the loop after it, over plain arrays of
    // doubles, is vector code.
    for (int i = 0; i < nx; ++i) {
        ux[i] = row[i].x;
        uy[i] = row[i].y;
        uz[i] = row[i].z;
    }
    int i = 0;
    for (; i + 4 <= nx; i += 4) TakeNodesAt<V4>(i, j, u, c);
    for (; i < nx; ++i) TakeNodesAt<double>(i, j, u, c);
}

// The lane offsets 0, 1, 2, 3 (0 for a double).
template <class T>
[[gnu::always_inline]] inline T Lanes() {
    if constexpr (std::is_same_v<T, double>)
        return 0.0;
    else
        return T{0.0, 1.0, 2.0, 3.0};
}

// The squares of columns i (to i + 3 for V4) between the rows lo (j) and
// hi (j + 1): the triangles (i, j) (i+1, j) (i+1, j+1) and (i, j) (i+1,
// j+1) (i, j+1), their angles added into the columns and, with density
// (the layer's, rows of nx), each triangle's charge shared by its corners.
template <class T, bool WITH_DENSITY>
[[gnu::always_inline]] inline void TakeSquaresAt(const UnitRow &lo, const UnitRow &hi, int nx,
                                                 int j, int i, Columns &c, double *density) {
    const double *lx = lo.x.data(), *ly = lo.y.data(), *lz = lo.z.data();
    const double *hx = hi.x.data(), *hy = hi.y.data(), *hz = hi.z.data();
    const T ax = Load<T>(lx + i), ay = Load<T>(ly + i), az = Load<T>(lz + i);
    const T bx = Load<T>(lx + i + 1), by = Load<T>(ly + i + 1), bz = Load<T>(lz + i + 1);
    const T cx = Load<T>(hx + i + 1), cy = Load<T>(hy + i + 1), cz = Load<T>(hz + i + 1);
    const T dx = Load<T>(hx + i), dy = Load<T>(hy + i), dz = Load<T>(hz + i);
    T w1, w2;
    SquareAngles(ax, ay, az, bx, by, bz, cx, cy, cz, dx, dy, dz, w1, w2);
    const T zero = w1 - w1;
    // Centroids, in node indices: (i + 2/3, j + 1/3) and (i + 1/3, j + 2/3).
    const T x1 = Lanes<T>() + (i + 2.0 / 3.0), x2 = Lanes<T>() + (i + 1.0 / 3.0);
    const double y1 = j + 1.0 / 3.0, y2 = j + 2.0 / 3.0;
    const T p1 = Pick(w1 > 0, w1, zero), q1 = Pick(w1 < 0, w1, zero);
    const T p2 = Pick(w2 > 0, w2, zero), q2 = Pick(w2 < 0, w2, zero);
    Add(c.angle.data() + i, w1 + w2);
    Add(c.pos.data() + i, p1 + p2);
    Add(c.pos_x.data() + i, p1 * x1 + p2 * x2);
    Add(c.pos_y.data() + i, p1 * y1 + p2 * y2);
    Add(c.neg.data() + i, q1 + q2);
    Add(c.neg_x.data() + i, q1 * x1 + q2 * x2);
    Add(c.neg_y.data() + i, q1 * y1 + q2 * y2);
    if constexpr (WITH_DENSITY) {
        constexpr double share = 1.0 / (3.0 * 4.0 * std::numbers::pi);
        double *d_lo = density + static_cast<std::size_t>(j) * nx;
        double *d_hi = d_lo + nx;
        Add(d_lo + i, (w1 + w2) * share);
        Add(d_lo + i + 1, w1 * share);
        Add(d_hi + i + 1, (w1 + w2) * share);
        Add(d_hi + i, w2 * share);
    }
}

// The squares between row j (lo) and row j + 1 (hi), four at a time.
template <bool WITH_DENSITY>
[[gnu::always_inline]] inline void TakeSquares(const UnitRow &lo, const UnitRow &hi, int nx, int j,
                                               Columns &c, double *density) {
    int i = 0;
    // The last V4 reads up to column i + 4, which must be below nx.
    for (; i + 4 < nx; i += 4) TakeSquaresAt<V4, WITH_DENSITY>(lo, hi, nx, j, i, c, density);
    for (; i + 1 < nx; ++i) TakeSquaresAt<double, WITH_DENSITY>(lo, hi, nx, j, i, c, density);
}

// The rows of layer k into the columns.
template <bool WITH_DENSITY>
[[gnu::always_inline]] inline void TakeRows(const GridVec3f &grid, int k, int nx, int ny,
                                            Columns &c, double *density) {
    UnitRow a(nx), b(nx);
    UnitRow *lo = &a, *hi = &b;
    for (int j = 0; j < ny; ++j) {
        TakeRow(&grid(0, j, k), nx, j, *hi, c);
        if (j > 0) TakeSquares<WITH_DENSITY>(*lo, *hi, nx, j - 1, c, density);
        std::swap(lo, hi);
    }
}

void TakeRowsPlain(const GridVec3f &grid, int k, int nx, int ny, Columns &c, double *density) {
    if (density != nullptr)
        TakeRows<true>(grid, k, nx, ny, c, density);
    else
        TakeRows<false>(grid, k, nx, ny, c, nullptr);
}

#if defined(__x86_64__)
// The same loops in AVX2 code, four doubles at a time.
[[gnu::target("avx2")]] void TakeRowsAvx2(const GridVec3f &grid, int k, int nx, int ny, Columns &c,
                                          double *density) {
    if (density != nullptr)
        TakeRows<true>(grid, k, nx, ny, c, density);
    else
        TakeRows<false>(grid, k, nx, ny, c, nullptr);
}
#endif

// The pass over layer k (checked).
LayerNumbers LayerPass(const GridVec3f &grid, int k, double *density) {
    const Dims d(grid);
    LayerNumbers n;
    if (d.nx <= 0 || d.ny <= 0) return n;
    Columns c(d.nx);
#if defined(__x86_64__)
    if (CpuHasAvx2())
        TakeRowsAvx2(grid, k, d.nx, d.ny, c, density);
    else
#endif
        TakeRowsPlain(grid, k, d.nx, d.ny, c, density);
    for (int i = 0; i < d.nx; ++i) {
        n.sum[0] += c.sx[i];
        n.sum[1] += c.sy[i];
        n.sum[2] += c.sz[i];
        n.nonzero += static_cast<std::int64_t>(c.count[i]);
        n.min_mag = std::min(n.min_mag, c.min_mag[i]);
        // The first of equal extremes in reading order (row, then column).
        const int row = static_cast<int>(c.max_row[i]);
        if (row >= 0 &&
            (c.max_mag[i] > n.max_mag || (c.max_mag[i] == n.max_mag && row < n.max_j))) {
            n.max_mag = c.max_mag[i];
            n.max_i = i;
            n.max_j = row;
        }
        const int zrow = static_cast<int>(c.z_row[i]);
        if (zrow >= 0 && (c.max_z[i] > n.max_z || (c.max_z[i] == n.max_z && zrow < n.z_j))) {
            n.max_z = c.max_z[i];
            n.z_i = i;
            n.z_j = zrow;
        }
        n.angle += c.angle[i];
        n.pos[0] += c.pos[i];
        n.pos[1] += c.pos_x[i];
        n.pos[2] += c.pos_y[i];
        n.neg[0] += c.neg[i];
        n.neg[1] += c.neg_x[i];
        n.neg[2] += c.neg_y[i];
    }
    return n;
}

double ChargeOf(const LayerNumbers &n) {
    return n.angle / (4.0 * std::numbers::pi);
}

CorePlace NoCore() {
    CorePlace c;
    c.x = c.y = NaN;
    return c;
}

CorePlace CentreOf(const GridVec3f &grid, const LayerNumbers &n) {
    if (!(std::fabs(ChargeOf(n)) >= 1e-3)) return NoCore();
    const double *w = n.angle > 0 ? n.pos : n.neg;
    CorePlace c;
    c.kind = CoreKind::CHARGE;
    c.x = NodePlace(grid, 0, w[1] / w[0]);
    c.y = NodePlace(grid, 1, w[2] / w[0]);
    return c;
}

// The offset from the middle of three samples to the top of the parabola
// through them, within half a cell; 0 when they make no top.
double ParabolaTop(double left, double mid, double right) {
    const double curve = left - 2.0 * mid + right;
    if (!(curve < 0)) return 0.0;
    return std::clamp(0.5 * (left - right) / curve, -0.5, 0.5);
}

CorePlace ExtremumOf(const GridVec3f &grid, int k, const LayerNumbers &n) {
    if (n.z_i < 0) return NoCore();
    const Dims d(grid);
    const int i = n.z_i, j = n.z_j;
    // The samples are |z| signed by the extremum's sign: a neighbour that
    // is a zero cell or beyond the edge leaves that axis at the node.
    const double sign = grid(i, j, k).z < 0 ? -1.0 : 1.0;
    const auto sample = [&](int ii, int jj, double &v) {
        if (ii < 0 || jj < 0 || ii >= d.nx || jj >= d.ny) return false;
        const Vec3f &p = grid(ii, jj, k);
        if (p.MagSq() == 0) return false;
        v = sign * p.z;
        return true;
    };
    const double mid = sign * grid(i, j, k).z;
    // A core stands out: some neighbour is lower.  A layer whose
    // out-of-plane part is the same everywhere (a uniform field) has none.
    bool peak = false;
    const int around[4][2] = {{i - 1, j}, {i + 1, j}, {i, j - 1}, {i, j + 1}};
    for (const auto &at : around) {
        double v;
        if (sample(at[0], at[1], v) && v < mid) peak = true;
    }
    if (!peak) return NoCore();
    double l, r, dx = 0, dy = 0;
    if (sample(i - 1, j, l) && sample(i + 1, j, r)) dx = ParabolaTop(l, mid, r);
    if (sample(i, j - 1, l) && sample(i, j + 1, r)) dy = ParabolaTop(l, mid, r);
    CorePlace c;
    c.kind = CoreKind::OUT_OF_PLANE;
    c.x = NodePlace(grid, 0, i + dx);
    c.y = NodePlace(grid, 1, j + dy);
    return c;
}

CorePlace CoreOf(const GridVec3f &grid, int k, const LayerNumbers &n) {
    if (std::fabs(ChargeOf(n)) >= 0.75) return CentreOf(grid, n);
    return ExtremumOf(grid, k, n);
}

// The derivatives of the three components of the field at (i, j, k) along
// axis (in stored units per mesh unit): central between two live
// neighbours, one-sided with one, 0 with none.
struct Deriv {
    double x, y, z;
};

Deriv DerivativeAt(const GridVec3f &grid, const Dims &d, int i, int j, int k, int axis,
                   double step) {
    const int n = axis == 0 ? d.nx : axis == 1 ? d.ny : d.nz;
    const int at = axis == 0 ? i : axis == 1 ? j : k;
    const auto node = [&](int off) -> const Vec3f & {
        return grid(i + (axis == 0) * off, j + (axis == 1) * off, k + (axis == 2) * off);
    };
    const bool has_lo = at > 0 && node(-1).MagSq() > 0;
    const bool has_hi = at + 1 < n && node(1).MagSq() > 0;
    if (!has_lo && !has_hi) return {0, 0, 0};
    const Vec3f &lo = has_lo ? node(-1) : node(0);
    const Vec3f &hi = has_hi ? node(1) : node(0);
    const double span = (has_lo && has_hi ? 2.0 : 1.0) * step;
    return {(double(hi.x) - lo.x) / span, (double(hi.y) - lo.y) / span,
            (double(hi.z) - lo.z) / span};
}

// Calls take(index, dx, dy, dz) for every live node with the derivatives
// along x, y and z in the value unit per mesh unit.
template <class Take>
void EachDerivative(const GridVec3f &grid, Take take) {
    const Dims d(grid);
    const double f = ValueFactor(grid);
    const double h[3] = {StepOf(grid, 0), StepOf(grid, 1), StepOf(grid, 2)};
    std::size_t index = 0;
    for (int k = 0; k < d.nz; ++k)
        for (int j = 0; j < d.ny; ++j)
            for (int i = 0; i < d.nx; ++i, ++index) {
                if (grid(i, j, k).MagSq() == 0) continue;
                Deriv dd[3];
                for (int a = 0; a < 3; ++a) {
                    dd[a] = DerivativeAt(grid, d, i, j, k, a, h[a]);
                    dd[a].x *= f;
                    dd[a].y *= f;
                    dd[a].z *= f;
                }
                take(index, dd[0], dd[1], dd[2]);
            }
}

std::size_t NodeCount(const Dims &d) {
    return static_cast<std::size_t>(d.nx) * d.ny * d.nz;
}

}  // namespace

double NodePlace(const GridVec3f &grid, int axis, double index) {
    return BaseOf(grid, axis) + StepOf(grid, axis) * index;
}

namespace {

FieldStats StatsOf(const GridVec3f &grid, int layer) {
    const Dims d(grid);
    const int first = layer == EVERY_LAYER ? 0 : layer;
    const int last = layer == EVERY_LAYER ? d.nz - 1 : layer;
    FieldStats s;
    s.layer = layer;
    s.core[0] = s.core[1] = NaN;
    double sum[3] = {0, 0, 0}, charge = 0, min_mag = std::numeric_limits<double>::infinity();
    double core_x = 0, core_y = 0;
    int cores = 0;
    for (int k = first; k <= last; ++k) {
        const LayerNumbers n = LayerPass(grid, k, nullptr);
        s.cells += static_cast<std::int64_t>(d.nx) * d.ny;
        s.nonzero += n.nonzero;
        for (int a = 0; a < 3; ++a) sum[a] += n.sum[a];
        min_mag = std::min(min_mag, n.min_mag);
        if (n.max_i >= 0 && n.max_mag > s.max_magnitude) {
            s.max_magnitude = n.max_mag;
            s.max_at[0] = n.max_i;
            s.max_at[1] = n.max_j;
            s.max_at[2] = k;
        }
        charge += ChargeOf(n);
        const CorePlace c = CoreOf(grid, k, n);
        if (c.kind != CoreKind::NONE) {
            core_x += c.x;
            core_y += c.y;
            ++cores;
        }
    }
    const double f = ValueFactor(grid);
    if (s.nonzero > 0) {
        for (int a = 0; a < 3; ++a) s.mean[a] = sum[a] / static_cast<double>(s.nonzero) * f;
        s.min_magnitude = min_mag * std::fabs(f);
        s.max_magnitude *= std::fabs(f);
    }
    const int layers = last - first + 1;
    s.charge = layers > 0 ? charge / layers : 0.0;
    if (cores > 0) {
        s.has_core = true;
        s.core[0] = core_x / cores;
        s.core[1] = core_y / cores;
    }
    return s;
}

}  // namespace

Outcome LayerProblem(const GridVec3f &grid, int layer) {
    if (layer == EVERY_LAYER || HasLayer(grid, layer)) return {};
    const Dims d(grid);
    return Outcome::Failure("No z layer " + std::to_string(layer) + " in the field (layers 0 to " +
                            std::to_string(d.nz - 1) + ")");
}

Outcome ComputeStats(const GridVec3f &grid, int layer, FieldStats &stats) {
    if (Outcome measurable = LayerProblem(grid, layer); !measurable) return measurable;
    try {
        stats = StatsOf(grid, layer);
        return {};
    } catch (const std::bad_alloc &) {
        return Outcome::Failure(ErrMessage[ERR_NO_MEMORY]);
    }
}

double ChargeOfLayer(const GridVec3f &grid, int k, std::vector<double> *density) {
    try {
        if (density != nullptr) density->clear();
        if (!HasLayer(grid, k)) return NaN;
        const Dims d(grid);
        if (density != nullptr) density->assign(static_cast<std::size_t>(d.nx) * d.ny, 0.0);
        return ChargeOf(LayerPass(grid, k, density != nullptr ? density->data() : nullptr));
    } catch (const std::bad_alloc &) {
        if (density != nullptr) density->clear();
        return NaN;
    }
}

// The core that place gives for layer k, NONE outside the layers or when
// memory runs out.
template <class Place>
CorePlace CoreBy(const GridVec3f &grid, int k, Place place) {
    if (!HasLayer(grid, k)) return NoCore();
    try {
        return place(LayerPass(grid, k, nullptr));
    } catch (const std::bad_alloc &) {
        return NoCore();
    }
}

CorePlace ChargeCentre(const GridVec3f &grid, int k) {
    return CoreBy(grid, k, [&](const LayerNumbers &n) { return CentreOf(grid, n); });
}

CorePlace OutOfPlaneCore(const GridVec3f &grid, int k) {
    return CoreBy(grid, k, [&](const LayerNumbers &n) { return ExtremumOf(grid, k, n); });
}

CorePlace FindCore(const GridVec3f &grid, int k) {
    return CoreBy(grid, k, [&](const LayerNumbers &n) { return CoreOf(grid, k, n); });
}

std::vector<double> Curl(const GridVec3f &grid) {
    try {
        std::vector<double> out(3 * NodeCount(Dims(grid)), 0.0);
        EachDerivative(grid, [&](std::size_t n, const Deriv &dx, const Deriv &dy, const Deriv &dz) {
            out[3 * n] = dy.z - dz.y;
            out[3 * n + 1] = dz.x - dx.z;
            out[3 * n + 2] = dx.y - dy.x;
        });
        return out;
    } catch (const std::bad_alloc &) {
        return std::vector<double>();
    }
}

std::vector<double> Divergence(const GridVec3f &grid) {
    try {
        std::vector<double> out(NodeCount(Dims(grid)), 0.0);
        EachDerivative(grid, [&](std::size_t n, const Deriv &dx, const Deriv &dy, const Deriv &dz) {
            out[n] = dx.x + dy.y + dz.z;
        });
        return out;
    } catch (const std::bad_alloc &) {
        return std::vector<double>();
    }
}

namespace {

// Difference, with the cause of a failure in report.
bool DifferenceInto(const GridVec3f &a, const GridVec3f &b, DifferenceStats &s, std::string &report,
                    GridVec3f *out) {
    const Dims da(a), db(b);
    if (da.nx != db.nx || da.ny != db.ny || da.nz != db.nz) {
        report = "The fields differ in shape (" + std::to_string(da.nx) + " x " +
                 std::to_string(da.ny) + " x " + std::to_string(da.nz) + " against " +
                 std::to_string(db.nx) + " x " + std::to_string(db.ny) + " x " +
                 std::to_string(db.nz) + ")";
        return false;
    }
    if (out != nullptr) {
        try {
            out->SetDimensionsUnset(da.nx, da.ny, da.nz);
        } catch (const ReadFailure &f) {
            report = ErrMessage[ERR_NO_MEMORY];
            return false;
        } catch (const std::bad_alloc &) {
            report = ErrMessage[ERR_NO_MEMORY];
            return false;
        }
    }
    const double fa = ValueFactor(a), fb = ValueFactor(b);
    if (out != nullptr) {
        FieldInfo info = a.GetInfo();
        info.value_factor = 1.0;
        out->SetInfo(info);
    }
    s = DifferenceStats();
    double sum = 0, sum_sq = 0;
    for (int k = 0; k < da.nz; ++k)
        for (int j = 0; j < da.ny; ++j)
            for (int i = 0; i < da.nx; ++i) {
                const Vec3f &p = a(i, j, k), &q = b(i, j, k);
                const double x = fa * p.x - fb * q.x, y = fa * p.y - fb * q.y,
                             z = fa * p.z - fb * q.z;
                const double sq = x * x + y * y + z * z, m = std::sqrt(sq);
                sum += m;
                sum_sq += sq;
                if (m > s.max || s.max_at[0] < 0) {
                    s.max = m;
                    s.max_at[0] = i;
                    s.max_at[1] = j;
                    s.max_at[2] = k;
                }
                if (out != nullptr)
                    (*out)(i, j, k) =
                        Vec3f(static_cast<float>(x), static_cast<float>(y), static_cast<float>(z));
            }
    s.cells = static_cast<std::int64_t>(NodeCount(da));
    if (s.cells > 0) {
        s.mean = sum / static_cast<double>(s.cells);
        s.rms = std::sqrt(sum_sq / static_cast<double>(s.cells));
    }
    return true;
}

}  // namespace

Outcome Difference(const GridVec3f &a, const GridVec3f &b, DifferenceStats &stats, GridVec3f *out) {
    std::string report;
    if (DifferenceInto(a, b, stats, report, out)) return {};
    return Outcome::Failure(std::move(report));
}

}  // namespace tamrin
