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
// a polynomial (FastAtan2) for the same reason, taken in single precision
// eight triangles at a time.

#include <tamrin/analysis.h>

#include "analysis/layerpass.h"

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
// Eight floats in one value, and four: the triangles' angles are computed
// eight at a time in single precision (below).
using V8f = float __attribute__((vector_size(32)));
using V4f = float __attribute__((vector_size(16)));
// The helpers that take and return V4 are inlined into their callers and
// never cross a call: the warning that their ABI differs between the
// default and the AVX2 code does not concern them.
#pragma GCC diagnostic ignored "-Wpsabi"

// Lane-wise selects and absolute values for double and V4 alike.
template <class T, class C>
[[gnu::always_inline]] inline T Pick(C condition, T yes, T no) {
    return condition ? yes : no;
}
// The absolute value clears the sign bit: one operation, where a select
// takes a comparison and a blend.
using V4Bits = std::int64_t __attribute__((vector_size(32)));
using V8Bits = std::int32_t __attribute__((vector_size(32)));
template <class T>
[[gnu::always_inline]] inline T Abs(T x) {
    if constexpr (std::is_same_v<T, double> || std::is_same_v<T, float>)
        return std::fabs(x);
    else if constexpr (std::is_same_v<T, V8f>)
        return reinterpret_cast<T>(reinterpret_cast<V8Bits>(x) &
                                   std::numeric_limits<std::int32_t>::max());
    else
        return reinterpret_cast<T>(reinterpret_cast<V4Bits>(x) &
                                   std::numeric_limits<std::int64_t>::max());
}

// The number type of the lanes of T.
template <class T>
struct Lane {
    using type = T;
};
template <>
struct Lane<V4> {
    using type = double;
};
template <>
struct Lane<V8f> {
    using type = float;
};

// atan2(y, x), 0 for (0, 0), for lanes of doubles or floats: reduced to
// atan(small / big) for 0 <= small <= big, a ratio above tan(pi/8)
// further by atan(t) = pi/4 + atan((t - 1) / (t + 1)), whose argument is
// (small - big) / (small + big), in one division; then a polynomial in u^2
// fitted to atan(u) / u for |u| <= tan(pi/8) (within 2e-13; in floats the
// rounding of its steps, a few parts in 1e7, is what is left), by Estrin's
// scheme: four independent pairs, then pairs of pairs, for a short chain
// of dependent operations.
template <class T>
[[gnu::always_inline]] inline T FastAtan2(T y, T x) {
    using E = typename Lane<T>::type;
    const T zero = x - x;
    const T ax = Abs(x), ay = Abs(y);
    const auto steep = ay > ax;
    const T small = Pick(steep, ax, ay), big = Pick(steep, ay, ax);
    const auto high = small > E(0.41421356237309503) * big;
    const T num = Pick(high, small - big, small);
    const T den = Pick(high, small + big, Pick(big > 0, big, zero + E(1)));
    const T u = num / den;
    const T s = u * u, s2 = s * s, s4 = s2 * s2;
    const T c01 = (zero + E(0.9999999999939957)) - E(0.3333333316356741) * s;
    const T c23 = (zero + E(0.19999985961483047)) - E(0.1428519066720031) * s;
    const T c45 = (zero + E(0.11100677027778687)) - E(0.08971411780970366) * s;
    const T c67 = (zero + E(0.06892277480151675)) - E(0.03638486078092193) * s;
    const T p = (c01 + c23 * s2) + (c45 + c67 * s2) * s4;
    T a = Pick(high, zero + E(std::numbers::pi / 4), zero) + u * p;
    a = Pick(steep, E(std::numbers::pi / 2) - a, a);
    a = Pick(x < 0, E(std::numbers::pi) - a, a);
    return Pick(y < 0, -a, a);
}

// Calls f.operator()<T>(i) for i from 0 to n - 1: four at a time with T =
// V4, the rest one at a time with T = double.  The lanes are computed
// alike either way, so that a result does not depend on its column.
template <class F>
[[gnu::always_inline]] inline void Lanewise(int n, F f) {
    int i = 0;
    for (; i + 4 <= n; i += 4) f.template operator()<V4>(i);
    for (; i < n; ++i) f.template operator()<double>(i);
}
// The same eight floats at a time.
template <class F>
[[gnu::always_inline]] inline void Lanewise8(int n, F f) {
    int i = 0;
    for (; i + 8 <= n; i += 8) f.template operator()<V8f>(i);
    for (; i < n; ++i) f.template operator()<float>(i);
}

// One row of unit vectors, components apart, and the dot product of each
// with the next along the row (shared by the squares below and above it).
struct UnitRow {
    std::vector<double> x, y, z, next;
    explicit UnitRow(int n) : x(n), y(n), z(n), next(n) {}
};

// The workspace of the squares between two rows: the dot products of the
// nodes above each other, and the triple products and denominators of the
// squares' first triangles (the first nx - 1 places) and second triangles
// (the next nx - 1), which become the triangles' angles.
struct SquareRow {
    std::vector<double> across;
    std::vector<float> num, den;
    explicit SquareRow(int n) : across(n), num(2 * n), den(2 * n) {}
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

// The sums of the triangles' angles: all, those above 0 with their
// centroids' x and y (node indices) as weights, and those below.
template <class T>
struct AngleSums {
    T angle{}, pos{}, pos_x{}, pos_y{}, neg{}, neg_x{}, neg_y{};
};

// The pass keeps one sum of each kind per column (x index) and adds the
// columns up at the end, so that its loops run along a row without a sum
// carried from one node to the next: they become vector code.  The
// largest values keep the row they were found in.
struct Columns {
    std::vector<double> sx, sy, sz, count, min_mag, max_mag, max_row, max_z, z_row;
    // The triangles' angles are summed in the lanes of V4 (the squares in
    // columns 0 to 3, 4 to 7, ... apart) and in one double for the columns
    // after the last four.
    AngleSums<V4> lanes;
    AngleSums<double> tail;
    explicit Columns(int n)
        : sx(n),
          sy(n),
          sz(n),
          count(n),
          min_mag(n, std::numeric_limits<double>::infinity()),
          max_mag(n),
          max_row(n, -1),
          max_z(n),
          z_row(n, -1) {}
};

// Loads and stores of lanes from any address.
template <class T, class E>
[[gnu::always_inline]] inline T Load(const E *p) {
    if constexpr (std::is_same_v<T, E>) {
        return *p;
    } else {
        T v;
        std::memcpy(&v, p, sizeof v);
        return v;
    }
}
template <class T, class E>
[[gnu::always_inline]] inline void Store(E *p, T v) {
    if constexpr (std::is_same_v<T, E>)
        *p = v;
    else
        std::memcpy(p, &v, sizeof v);
}
template <class T>
[[gnu::always_inline]] inline void Add(double *p, T v) {
    Store(p, Load<T>(p) + v);
}

// Doubles stored rounded to floats, and floats loaded as doubles.
template <class T>
[[gnu::always_inline]] inline void StoreFloat(float *p, T v) {
    if constexpr (std::is_same_v<T, double>)
        *p = static_cast<float>(v);
    else
        Store(p, __builtin_convertvector(v, V4f));
}
template <class T>
[[gnu::always_inline]] inline T LoadFloat(const float *p) {
    if constexpr (std::is_same_v<T, double>)
        return *p;
    else
        return __builtin_convertvector(Load<V4f>(p), V4);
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

// Adds row j (nx nodes) into the columns and writes its unit vectors, and
// the dot products of neighbours along it, into u.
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
    Lanewise(nx, [&]<class T>(int i) { TakeNodesAt<T>(i, j, u, c); });
    double *__restrict next = u.next.data();
    Lanewise(nx - 1, [&]<class T>(int i) {
        Store(next + i, Load<T>(ux + i) * Load<T>(ux + i + 1) +
                            Load<T>(uy + i) * Load<T>(uy + i + 1) +
                            Load<T>(uz + i) * Load<T>(uz + i + 1));
    });
}

// The lane offsets 0, 1, 2, 3 (0 for a double).
template <class T>
[[gnu::always_inline]] inline T Lanes() {
    if constexpr (std::is_same_v<T, double>)
        return 0.0;
    else
        return T{0.0, 1.0, 2.0, 3.0};
}

// The squares between the rows lo (j) and hi (j + 1): square i has the
// triangles (i, j) (i+1, j) (i+1, j+1) and (i, j) (i+1, j+1) (i, j+1),
// whose angles are added into the columns and, with density (the
// layer's, rows of nx), shared by their corners.
//
// The solid angle of the unit vectors a, b, c is 2 atan2(a . (b x c), 1 +
// a . b + b . c + c . a).  The two triangles of the square a b c d share
// the diagonal a c: with e = a x c their triple products are a . (b x c) =
// -(b . e) and a . (c x d) = d . e, and a . c is in both denominators.
// The other dot products are each shared by two squares: a . b and d . c
// along the rows (UnitRow::next), b . c and a . d across (SquareRow::across).
// The work is three loops: the products in double precision, four
// squares at a time; the angles in single precision, eight triangles at a
// time; then the sums, in double precision.
template <bool WITH_DENSITY>
[[gnu::always_inline]] inline void TakeSquares(const UnitRow &lo, const UnitRow &hi, int nx, int j,
                                               SquareRow &s, Columns &c, double *density) {
    const int n = nx - 1;
    if (n <= 0) return;
    const double *__restrict lx = lo.x.data(), *__restrict ly = lo.y.data(),
                             *__restrict lz = lo.z.data();
    const double *__restrict hx = hi.x.data(), *__restrict hy = hi.y.data(),
                             *__restrict hz = hi.z.data();
    double *__restrict across = s.across.data();
    float *__restrict num = s.num.data(), *__restrict den = s.den.data();
    Lanewise(nx, [&]<class T>(int i) {
        Store(across + i, Load<T>(lx + i) * Load<T>(hx + i) + Load<T>(ly + i) * Load<T>(hy + i) +
                              Load<T>(lz + i) * Load<T>(hz + i));
    });
    const double *__restrict lo_next = lo.next.data(), *__restrict hi_next = hi.next.data();
    Lanewise(n, [&]<class T>(int i) {
        const T ax = Load<T>(lx + i), ay = Load<T>(ly + i), az = Load<T>(lz + i);
        const T bx = Load<T>(lx + i + 1), by = Load<T>(ly + i + 1), bz = Load<T>(lz + i + 1);
        const T cx = Load<T>(hx + i + 1), cy = Load<T>(hy + i + 1), cz = Load<T>(hz + i + 1);
        const T dx = Load<T>(hx + i), dy = Load<T>(hy + i), dz = Load<T>(hz + i);
        const T ex = ay * cz - az * cy, ey = az * cx - ax * cz, ez = ax * cy - ay * cx;
        const T ac = ax * cx + ay * cy + az * cz;
        StoreFloat(num + i, -(bx * ex + by * ey + bz * ez));
        StoreFloat(num + n + i, dx * ex + dy * ey + dz * ez);
        StoreFloat(den + i, 1.0 + Load<T>(lo_next + i) + Load<T>(across + i + 1) + ac);
        StoreFloat(den + n + i, 1.0 + ac + Load<T>(hi_next + i) + Load<T>(across + i));
    });
    // The angles, in single precision: atan2 of the rounded triple product
    // and denominator is within a few single-precision steps of the angle
    // whatever their sizes (an angle depends on their ratio alone), so the
    // cancellation in the products stays in double precision.
    Lanewise8(2 * n, [&]<class T>(int i) {
        using E = typename Lane<T>::type;
        Store(num + i, E(2) * FastAtan2(Load<T>(num + i), Load<T>(den + i)));
    });
    const double y1 = j + 1.0 / 3.0, y2 = j + 2.0 / 3.0;
    const auto take = [&]<class T>(int i, AngleSums<T> &sums) {
        const T w1 = LoadFloat<T>(num + i), w2 = LoadFloat<T>(num + n + i);
        const T zero = w1 - w1;
        // Centroids, in node indices: (i + 2/3, j + 1/3) and (i + 1/3, j + 2/3).
        const T x1 = Lanes<T>() + (i + 2.0 / 3.0), x2 = Lanes<T>() + (i + 1.0 / 3.0);
        const T p1 = Pick(w1 > 0, w1, zero), q1 = Pick(w1 < 0, w1, zero);
        const T p2 = Pick(w2 > 0, w2, zero), q2 = Pick(w2 < 0, w2, zero);
        sums.angle += w1 + w2;
        sums.pos += p1 + p2;
        sums.pos_x += p1 * x1 + p2 * x2;
        sums.pos_y += p1 * y1 + p2 * y2;
        sums.neg += q1 + q2;
        sums.neg_x += q1 * x1 + q2 * x2;
        sums.neg_y += q1 * y1 + q2 * y2;
        if constexpr (WITH_DENSITY) {
            constexpr double share = 1.0 / (3.0 * 4.0 * std::numbers::pi);
            double *d_lo = density + static_cast<std::size_t>(j) * nx;
            double *d_hi = d_lo + nx;
            Add(d_lo + i, (w1 + w2) * share);
            Add(d_lo + i + 1, w1 * share);
            Add(d_hi + i + 1, (w1 + w2) * share);
            Add(d_hi + i, w2 * share);
        }
    };
    // The lanes' sums stay in registers through the row.
    AngleSums<V4> lanes = c.lanes;
    int i = 0;
    for (; i + 4 <= n; i += 4) take(i, lanes);
    c.lanes = lanes;
    for (; i < n; ++i) take(i, c.tail);
}

// The rows of layer k into the columns.
template <bool WITH_DENSITY>
[[gnu::always_inline]] inline void TakeRowsOf(const GridVec3f &grid, int k, int nx, int ny,
                                              Columns &c, double *density) {
    UnitRow a(nx), b(nx);
    SquareRow s(nx);
    UnitRow *lo = &a, *hi = &b;
    for (int j = 0; j < ny; ++j) {
        TakeRow(&grid(0, j, k), nx, j, *hi, c);
        if (j > 0) TakeSquares<WITH_DENSITY>(*lo, *hi, nx, j - 1, s, c, density);
        std::swap(lo, hi);
    }
}

// The same, with the charge density (the layer's) or without it.
[[gnu::always_inline]] inline void TakeRows(const GridVec3f &grid, int k, int nx, int ny,
                                            Columns &c, double *density) {
    if (density != nullptr)
        TakeRowsOf<true>(grid, k, nx, ny, c, density);
    else
        TakeRowsOf<false>(grid, k, nx, ny, c, nullptr);
}

void TakeRowsPlain(const GridVec3f &grid, int k, int nx, int ny, Columns &c, double *density) {
    TakeRows(grid, k, nx, ny, c, density);
}

#if defined(__x86_64__)
// The same loops in AVX2 code, four doubles at a time.
[[gnu::target("avx2")]] void TakeRowsAvx2(const GridVec3f &grid, int k, int nx, int ny, Columns &c,
                                          double *density) {
    TakeRows(grid, k, nx, ny, c, density);
}
#endif

// The pass over layer k (checked), in AVX2 code where the processor has
// it and avx2 is true.
LayerNumbers LayerPass(const GridVec3f &grid, int k, double *density, bool avx2 = true) {
    const Dims d(grid);
    LayerNumbers n;
    if (d.nx <= 0 || d.ny <= 0) return n;
    Columns c(d.nx);
#if defined(__x86_64__)
    if (avx2 && CpuHasAvx2())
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
    }
    for (int l = 0; l < 5; ++l) {
        const AngleSums<double> s =
            l < 4 ? AngleSums<double>{c.lanes.angle[l], c.lanes.pos[l], c.lanes.pos_x[l],
                                      c.lanes.pos_y[l], c.lanes.neg[l], c.lanes.neg_x[l],
                                      c.lanes.neg_y[l]}
                  : c.tail;
        n.angle += s.angle;
        n.pos[0] += s.pos;
        n.pos[1] += s.pos_x;
        n.pos[2] += s.pos_y;
        n.neg[0] += s.neg;
        n.neg[1] += s.neg_x;
        n.neg[2] += s.neg_y;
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

namespace {

double ChargeOfLayerBy(const GridVec3f &grid, int k, std::vector<double> *density, bool avx2) {
    try {
        if (density != nullptr) density->clear();
        if (!HasLayer(grid, k)) return NaN;
        const Dims d(grid);
        if (density != nullptr) density->assign(static_cast<std::size_t>(d.nx) * d.ny, 0.0);
        return ChargeOf(LayerPass(grid, k, density != nullptr ? density->data() : nullptr, avx2));
    } catch (const std::bad_alloc &) {
        if (density != nullptr) density->clear();
        return NaN;
    }
}

}  // namespace

double ChargeOfLayer(const GridVec3f &grid, int k, std::vector<double> *density) {
    return ChargeOfLayerBy(grid, k, density, true);
}

namespace analysis_internal {

double ChargeOfLayerWithoutAvx2(const GridVec3f &grid, int k, std::vector<double> *density) {
    return ChargeOfLayerBy(grid, k, density, false);
}

}  // namespace analysis_internal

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
