// vector.cpp - Vec3f, BoundingBox, the mesh defaults, GridVec3f and EmptyMesh.

#include <tamrin/vector.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>

#include <tamrin/cpus.h>

#include "support/threadrun.h"

namespace tamrin {

const ClassDoc Vec3f::class_doc("Vec3f", TAMRIN_MAINTAINER, "1.0.0", "11-Dec-1996");
const ClassDoc BoundingBox::class_doc("BoundingBox", TAMRIN_MAINTAINER, "1.0.0", "13-Dec-1996");
const ClassDoc GridVec3f::class_doc("GridVec3f", TAMRIN_MAINTAINER, "1.0.0", "11-Dec-1996");

double Vec3f::Mag() const {
    return std::sqrt(MagSq());
}

int RoundToInt(double x) {
    if (std::isnan(x)) return 0;
    double r = x >= 0.0 ? std::trunc(x + 0.5) : std::trunc(x - 0.5);
    if (r >= static_cast<double>(std::numeric_limits<int>::max()))
        return std::numeric_limits<int>::max();
    if (r <= static_cast<double>(std::numeric_limits<int>::min()))
        return std::numeric_limits<int>::min();
    return static_cast<int>(r);
}

double Mesh::RoundSampleStep(float step) const {
    return RoundToInt(step);
}

int Mesh::GetDimensions(int &nx, int &ny, int &nz) const {
    nx = ny = nz = 0;
    return 0;
}

bool Mesh::GetNodeValue(int, int, int, Vec3f &) const {
    return false;
}

bool Mesh::GetFileNodeValue(int, int, int, Vec3f &) const {
    return false;
}

bool Mesh::GetNodeValueInUnit(int, int, int, double[3]) const {
    return false;
}

// ---------------------------------------------------------------------------
// GridVec3f

GridVec3f::GridVec3f(const char *meshname, int nx, int ny, int nz, const BoundingBox &r,
                     const List<Vec3f> &b)
    : name(meshname), range(r) {
    SetDimensions(nx, ny, nz);
    boundary = b;
}

GridVec3f::~GridVec3f() = default;

void GridVec3f::SizeNodes(int nx, int ny, int nz, bool clear, NodeBlockLoan *loan) {
    file_values.Free();
    scaled = false;
    numbers_in_place = false;
    if (loan != nullptr && loan->block_ != nullptr && nx > 0 && ny > 0 && nz > 0 &&
        static_cast<long long>(nx) * ny <= loan->count_ / nz &&
        static_cast<long long>(nx) * ny * nz == loan->count_) {
        nodes.Lend(loan->block_, nz, ny, nx);
        loan->block_ = nullptr;
        if (clear)
            std::memset(static_cast<void *>(nodes.GetBlock()), 0, sizeof(Vec3f) * loan->count_);
        return;
    }
    if (clear) {
        nodes.Allocate(nz, ny, nx);
    } else {
        nodes.AllocateUnset(nz, ny, nx);
    }
}

void GridVec3f::SetDimensions(int nx, int ny, int nz) {
    SizeNodes(nx, ny, nz, true, nullptr);
}

void GridVec3f::SetDimensionsUnset(int nx, int ny, int nz) {
    SizeNodes(nx, ny, nz, false, nullptr);
}

void GridVec3f::SetDimensionsUnset(int nx, int ny, int nz, NodeBlockLoan *loan) {
    SizeNodes(nx, ny, nz, false, loan);
}

void GridVec3f::KeepFileValues() {
    int nx, ny, nz;
    GetDimensions(nx, ny, nz);
    if (nodes.OwnsBlock()) {
        file_values.AllocateUnset(nz, ny, nx);
        numbers_in_place = false;
    } else {
        // The caller's block keeps the file's numbers it holds; the scaled
        // values get a block of the grid's own.
        file_values.Free();
        file_values.Swap(nodes);
        nodes.AllocateUnset(nz, ny, nx);
        numbers_in_place = true;
    }
    scaled = true;
}

void GridVec3f::ScaleNodeValues(float scale, long long first, long long last) {
    Vec3f *file = file_values.GetBlock();
    Vec3f *node = nodes.GetBlock();
    if (numbers_in_place) {
        for (long long n = first; n < last; ++n) node[n] = scale * file[n];
        return;
    }
    for (long long n = first; n < last; ++n) {
        file[n] = node[n];
        node[n] *= scale;
    }
}

int GridVec3f::GetDimensions(int &nx, int &ny, int &nz) const {
    nodes.GetDimensions(nz, ny, nx);
    return nx * ny * nz;
}

bool GridVec3f::GetNodeValue(int i, int j, int k, Vec3f &value) const {
    int nx, ny, nz;
    GetDimensions(nx, ny, nz);
    if (i < 0 || j < 0 || k < 0 || i >= nx || j >= ny || k >= nz) return false;
    value = (*this)(i, j, k);
    return true;
}

bool GridVec3f::GetFileNodeValue(int i, int j, int k, Vec3f &value) const {
    int nx, ny, nz;
    GetDimensions(nx, ny, nz);
    if (i < 0 || j < 0 || k < 0 || i >= nx || j >= ny || k >= nz) return false;
    value =
        GetFileValueBlock()[i + static_cast<long long>(nx) * (j + static_cast<long long>(ny) * k)];
    return true;
}

bool GridVec3f::GetNodeValueInUnit(int i, int j, int k, double value[3]) const {
    Vec3f v;
    if (!GetFileNodeValue(i, j, k, v)) return false;
    const double m = info.ValueMultiplier();
    value[0] = v.x * m;
    value[1] = v.y * m;
    value[2] = v.z * m;
    return true;
}

int GridVec3f::GetRange(BoundingBox &r) const {
    r = range;
    return 0;
}

int GridVec3f::GetBoundaryList(List<Vec3f> &b) const {
    b = boundary;
    return 0;
}

namespace {

// GetMaxMagnitude's walk splits into parts of at least this many bytes of
// nodes, on at most MAX_MAGNITUDE_THREADS threads: one thread walks about
// 11 GB/s, so a part is some 0.4 ms of work, well above a thread's start.
constexpr long long BYTES_PER_MAGNITUDE_THREAD = 4LL << 20;
constexpr int MAX_MAGNITUDE_THREADS = 8;

// The largest squared magnitude among nodes [first, last) of v that is
// finite, 0 when there is none: a NaN never compares larger, and an
// infinite vector would make every other one look like nothing.  The
// largest of a set does not depend on the order it is taken in, so any
// split of the nodes gives the same number.  (The branch is taken once in
// a long while: kept as it is, the loop is as fast as memory.)
double LargestFiniteMagSq(const Vec3f *v, long long first, long long last) {
    double largest = 0.0;
    for (long long n = first; n < last; ++n) {
        const double m = v[n].MagSq();
        if (m > largest && m <= std::numeric_limits<double>::max()) largest = m;
    }
    return largest;
}

}  // namespace

double GridVec3f::GetMaxMagnitude() const {
    int nx, ny, nz;
    GetDimensions(nx, ny, nz);
    if (nx < 1 || ny < 1 || nz < 1) return 0.0;
    const Vec3f *v = GetNodeBlock();
    const long long count = static_cast<long long>(nx) * ny * nz;
    // The viewer walks every node of each field it opens (the arrows'
    // length follows the longest): on one thread that is 4.2 ms for 2000 x
    // 2000 nodes, more than half of the read on all CPUs (docs/design.md).
    const int threads = SplitThreadCount(count * static_cast<long long>(sizeof(Vec3f)),
                                         BYTES_PER_MAGNITUDE_THREAD, MAX_MAGNITUDE_THREADS);
    if (threads < 2) return std::sqrt(LargestFiniteMagSq(v, 0, count));
    std::array<double, MAX_MAGNITUDE_THREADS> largest{};
    RunOnThreads(threads, [&](int t) {
        largest[t] = LargestFiniteMagSq(v, count * t / threads, count * (t + 1) / threads);
    });
    return std::sqrt(*std::max_element(largest.begin(), largest.begin() + threads));
}

// ---------------------------------------------------------------------------
// EmptyMesh

int EmptyMesh::GetRange(BoundingBox &r) const {
    r = range;
    return 0;
}

int EmptyMesh::GetBoundaryList(List<Vec3f> &b) const {
    b = boundary;
    return 0;
}

int EmptyMesh::GetDisplayList(float &, float &, float &, const BoundingBox &,
                              List<DisplayListItem> &list) {
    list.Clear();
    return 0;
}

// GridVec3f::GetDisplayList lives in vector_displaylist.cpp.

}  // namespace tamrin
