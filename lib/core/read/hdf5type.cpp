// hdf5type.cpp - the type test of HDF5 files: the signature of the first
// eight bytes, which needs no library (a build without libhdf5's headers
// tells HDF5 files too, and refuses them with the reason).

#include "read/otherformats.h"

namespace tamrin {

int IsHdf5File(FILE *stream) {
    static constexpr unsigned char HDF5_MAGIC[8] = {0x89, 'H', 'D', 'F', '\r', '\n', 0x1a, '\n'};
    return StartsWith(stream, HDF5_MAGIC) ? 1 : 0;
}

}  // namespace tamrin
