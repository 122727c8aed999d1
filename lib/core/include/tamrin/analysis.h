// analysis.h - numbers measured on a field: statistics, topological
// charge, core position, curl, divergence and the difference of two
// fields.
//
// Every number is in the file's units: vectors in its value unit (a stored
// vector times FieldInfo::value_factor), places in its mesh unit (node
// (i, j, k) at base + step * (i, j, k)), derivatives in value unit per mesh
// unit.  A cell whose vector is (0, 0, 0) is outside the body (empty
// space): it is counted among the cells but left out of the means, the
// magnitudes, the charge and the derivatives.
//
// The functions only read the grid and keep nothing between calls; they
// may run at once on several threads.  None throws: ComputeStats and
// Difference return false with a one-line report (a layer the field lacks,
// fields of different shapes, memory that ran out); the per-layer functions
// give NaN or no core for a layer the field lacks (LayerProblem tells why),
// and the derivatives an empty vector when memory runs out.

#ifndef TAMRIN_ANALYSIS_H
#define TAMRIN_ANALYSIS_H

#include <cstdint>
#include <string>
#include <vector>

#include <tamrin/outcome.h>
#include <tamrin/vector.h>

namespace tamrin {

// A layer argument meaning every z layer of the field.
inline constexpr int EVERY_LAYER = -1;

// The statistics of one layer of a field, or of the whole field.
struct FieldStats {
    int layer = EVERY_LAYER;   // the z layer, or EVERY_LAYER
    std::int64_t cells = 0;    // nodes counted
    std::int64_t nonzero = 0;  // nodes whose vector is not (0, 0, 0)
    // The mean vector over the non-zero cells (0 without any).
    double mean[3] = {0.0, 0.0, 0.0};
    // The smallest and largest magnitude over the non-zero cells (0, 0
    // without any) and the node of the largest (-1, -1, -1 without any).
    double min_magnitude = 0.0, max_magnitude = 0.0;
    int max_at[3] = {-1, -1, -1};
    // The topological charge (ChargeOfLayer); for every layer, the mean of
    // the layers' charges.
    double charge = 0.0;
    // The core (FindCore), in the mesh unit; has_core false (and the
    // place NaN) when there is none.
    bool has_core = false;
    double core[2];
};

// How a core was found.
enum class CoreKind {
    NONE,         // no core: no charge and no out-of-plane part
    CHARGE,       // the charge-weighted centre
    OUT_OF_PLANE  // the extremum of the out-of-plane component
};

struct CorePlace {
    CoreKind kind = CoreKind::NONE;
    double x, y;  // in the mesh unit; NaN for NONE
};

// Whether layer (from 0, or EVERY_LAYER) can be measured in grid; a
// failure says why ("No z layer 3 in the field (layers 0 to 1)").
Outcome LayerProblem(const GridVec3f &grid, int layer);

// The statistics of layer (from 0) of grid, or of every layer, into stats;
// a failure, with the cause, when there are none.
Outcome ComputeStats(const GridVec3f &grid, int layer, FieldStats &stats);

// The topological charge of layer k: every square of four neighbouring
// nodes is cut into two triangles, the signed solid angle that the unit
// vectors of each triangle span is summed and the sum divided by 4 pi.
// A triangle with a zero cell among its corners is left out.  When density
// is given it gets the charge of each node of the layer (nx * ny values, x
// fastest): each square's charge shared equally by its four corners, so
// that they add up to the charge.
double ChargeOfLayer(const GridVec3f &grid, int k, std::vector<double> *density = nullptr);

// The charge-weighted centre of layer k: the mean of the centroids of
// ChargeOfLayer's triangles weighted by their solid angles, taking only
// the triangles whose angle has the sign of the layer's charge (so that
// noise of the other sign does not pull it).  kind NONE when the layer's
// charge is below 1e-3 in magnitude.
CorePlace ChargeCentre(const GridVec3f &grid, int k);

// The vortex core of layer k: the node whose out-of-plane component is
// largest in magnitude, moved within its cell to the top of the parabola
// through it and its neighbours along x and along y.  kind NONE when no
// non-zero cell has an out-of-plane part, or when no neighbour of the
// largest is lower (a uniform out-of-plane part has no core).
CorePlace OutOfPlaneCore(const GridVec3f &grid, int k);

// The core of layer k as the statistics give it: the charge-weighted
// centre when the layer's charge is at least 3/4 in magnitude (a skyrmion
// and its kin), else the out-of-plane extremum (a vortex).
CorePlace FindCore(const GridVec3f &grid, int k);

// The derivatives of grid by central differences between the neighbours
// inside and one-sided differences where a neighbour is missing (the
// edge of the grid or a zero cell), with the physical steps; along an
// axis of one node the derivative is 0.  Zero cells get 0.
// Curl: 3 values per node (x, y, z), nodes x fastest, then y, then z.
std::vector<double> Curl(const GridVec3f &grid);
// Divergence: one value per node, in the same order.
std::vector<double> Divergence(const GridVec3f &grid);

// The numbers of a difference of two fields.
struct DifferenceStats {
    std::int64_t cells = 0;
    // The largest, mean and root-mean-square magnitude of a - b over the
    // cells, and the node of the largest.
    double max = 0.0, mean = 0.0, rms = 0.0;
    int max_at[3] = {-1, -1, -1};
};

// The numbers of a - b into stats, in a's value unit (each field's vectors
// taken in its own value unit), node by node; a failure, with the cause,
// when the fields differ in node counts (or memory runs out).  When out is
// given it gets the difference (node values in the unit, factor 1) with
// a's geometry and units.
Outcome Difference(const GridVec3f &a, const GridVec3f &b, DifferenceStats &stats,
                   GridVec3f *out = nullptr);

// The place of node (i, j, k) of grid along axis a (0: x, 1: y, 2: z) in
// the mesh unit.
double NodePlace(const GridVec3f &grid, int axis, double index);

}  // namespace tamrin

#endif  // TAMRIN_ANALYSIS_H
