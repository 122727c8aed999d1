// layerpass.h - the analysis pass's code for processors without AVX2,
// callable on any processor so that tests can hold its numbers against
// the AVX2 code's.  Internal to the library.

#ifndef TAMRIN_ANALYSIS_LAYERPASS_H
#define TAMRIN_ANALYSIS_LAYERPASS_H

#include <vector>

#include <tamrin/vector.h>

namespace tamrin::analysis_internal {

// ChargeOfLayer (analysis.h) by the code that runs where the processor
// has no AVX2: the same operations in the same order, so the same numbers.
double ChargeOfLayerWithoutAvx2(const GridVec3f &grid, int k, std::vector<double> *density);

}  // namespace tamrin::analysis_internal

#endif  // TAMRIN_ANALYSIS_LAYERPASS_H
