// fieldwrite.cpp - the layer selection and the geometry shared by the
// writers.

#include <tamrin/fieldwrite.h>

// Picks one layer or the whole mesh as a slice that points into the mesh's own node block, then
// places it in space from the base and step options. A layer outside 0 to nz - 1 returns false and
// leaves the slice untouched.
bool SelectLayers(const GridVec3f &mesh, int layer, FieldSlice &slice) {
    int nx, ny, nz;
    mesh.GetDimensions(nx, ny, nz);
    if (layer != ALL_LAYERS && (layer < 0 || layer >= nz)) return false;
    FieldSlice s;
    s.nx = nx;
    s.ny = ny;
    s.nz = layer == ALL_LAYERS ? nz : 1;
    s.first_layer = layer == ALL_LAYERS ? 0 : layer;
    s.nodes = mesh.GetNodeBlock() + static_cast<long long>(nx) * ny * s.first_layer;
    slice = s;
    return true;
}

double SliceOrigin(const FieldSlice &slice, const FieldWriteOptions &options, int axis) {
    const double first = axis == 2 ? slice.first_layer : 0;
    return options.base[axis] + first * options.step[axis];
}

void SliceRange(const FieldSlice &slice, const FieldWriteOptions &options, int axis, double &lo,
                double &hi) {
    const int n = axis == 0 ? slice.nx : axis == 1 ? slice.ny : slice.nz;
    const double origin = SliceOrigin(slice, options, axis);
    const double step = options.step[axis];
    // The range reaches half a step beyond both end nodes: origin 0, step 2 and n = 3 give -1 to
    // 5.
    lo = origin - 0.5 * step;
    hi = origin + (static_cast<double>(n) - 0.5) * step;
}
