// vector_displaylist.cpp - sampling a grid mesh into a display list.
//
// GetDisplayList lists every sx-th, sy-th and sz-th node inside a range box,
// the samples centred within the box.  Every conversion from a real to an
// integer saturates at the 32-bit limits first, so a range box or a step of
// any size (1e30, an infinity, a NaN) cannot reach an undefined conversion.

#include <cmath>
#include <cstdint>
#include <limits>

#include <tamrin/vector.h>

namespace tamrin {

namespace {

constexpr int INT_LIMIT_MAX = std::numeric_limits<int>::max();
constexpr int INT_LIMIT_MIN = std::numeric_limits<int>::min();

// A whole-valued x (a result of ceil or floor) as an int, saturated at the
// 32-bit limits.  A NaN gives nan_value.
int SaturatingIndex(double x, int nan_value) {
    return std::isnan(x) ? nan_value : RoundToInt(x);
}

// The half-open range of node indices whose coordinates lie in [lo, hi].
// A NaN bound gives an empty range: no position compares inside it.
void IndexRange(float lo, float hi, int &begin, int &end) {
    begin = SaturatingIndex(std::ceil(static_cast<double>(lo)), INT_LIMIT_MAX);
    end = SaturatingIndex(std::floor(static_cast<double>(hi)) + 1.0, INT_LIMIT_MIN);
}

// Raises a negative begin to 0 and lowers an end above count to count.
void ClampRange(int &begin, int &end, int count) {
    if (begin < 0) begin = 0;
    if (end > count) end = count;
}

// Rounds the caller's step (not negative) to a whole number, limits it to
// limit and writes it back; returns the step to walk with, at least 1.
int RoundStep(float &step, int limit) {
    int whole = RoundToInt(static_cast<double>(step));
    if (whole > limit) whole = limit;
    step = static_cast<float>(whole);
    return whole < 1 ? 1 : whole;
}

// The number of samples from begin + offset while below end.
int64_t SampleCount(int begin, int end, int offset, int step) {
    if (end <= begin) return 0;
    return (static_cast<int64_t>(end) - begin - offset - 1) / step + 1;
}

// Index of the first sample: the nodes left over after the last sample are
// shared between both ends, the smaller half before the first.
int CentringOffset(int begin, int end, int step) {
    if (end <= begin) return 0;
    return ((end - begin - 1) % step) / 2;
}

}  // namespace

int GridVec3f::GetDisplayList(float &xstep, float &ystep, float &zstep, const BoundingBox &box,
                              List<DisplayListItem> &list) {
    if (!(xstep >= 0.0f) || !(ystep >= 0.0f) || !(zstep >= 0.0f))
        FatalError(-1, "GetDisplayList", class_doc, "vector", 70,
                   "%s: xstep=%f, ystep=%f, zstep=%f", ErrMessage[ERR_BAD_PARAMETER],
                   static_cast<double>(xstep), static_cast<double>(ystep),
                   static_cast<double>(zstep));

    list.Clear();

    int nx, ny, nz;
    GetDimensions(nx, ny, nz);
    if (nx < 1 || ny < 1 || nz < 1) return list.GetSize();

    Vec3f lo, hi;
    box.GetExtremes(lo, hi);
    int ibegin, iend, jbegin, jend, kbegin, kend;
    IndexRange(lo.x, hi.x, ibegin, iend);
    IndexRange(lo.y, hi.y, jbegin, jend);
    IndexRange(lo.z, hi.z, kbegin, kend);

    if (ibegin < 0 || jbegin < 0 || kbegin < 0 || iend > nx || jend > ny || kend > nz) {
        NonFatalError("GetDisplayList", class_doc, "vector", 88, "Range box out-of-bounds");
        ClampRange(ibegin, iend, nx);
        ClampRange(jbegin, jend, ny);
        ClampRange(kbegin, kend, nz);
    }

    int largest = nx;
    if (ny > largest) largest = ny;
    if (nz > largest) largest = nz;
    const int sx = RoundStep(xstep, largest);
    const int sy = RoundStep(ystep, largest);
    const int sz = RoundStep(zstep, largest);

    const int ox = CentringOffset(ibegin, iend, sx);
    const int oy = CentringOffset(jbegin, jend, sy);
    const int oz = CentringOffset(kbegin, kend, sz);

    // Grow the (cleared) list to its final capacity before filling it, in
    // one allocation at most: the capacity is the same as growing while
    // appending, but nothing is copied.  The count is at most nx * ny * nz,
    // which fits an int.
    const int64_t samples = SampleCount(ibegin, iend, ox, sx) * SampleCount(jbegin, jend, oy, sy) *
                            SampleCount(kbegin, kend, oz, sz);
    list.ExtendTo(samples);

    // 64-bit counters: the index past the last sample may exceed the int
    // range on a grid with more than about 2^30 nodes along one axis.
    for (int64_t k = kbegin + oz; k < kend; k += sz) {
        for (int64_t j = jbegin + oy; j < jend; j += sy) {
            const Vec3f *row = &(*this)(0, static_cast<int>(j), static_cast<int>(k));
            for (int64_t i = ibegin + ox; i < iend; i += sx) {
                list.Append(DisplayListItem(
                    Vec3f(static_cast<float>(i), static_cast<float>(j), static_cast<float>(k)),
                    row[i]));
            }
        }
    }
    return list.GetSize();
}

}  // namespace tamrin
