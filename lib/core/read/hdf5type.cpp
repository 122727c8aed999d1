// hdf5type.cpp - the type test of HDF5 files: the signature of the first
// eight bytes, which needs no library (a build without libhdf5's headers
// tells HDF5 files too, and refuses them with the reason).

#include <cstring>

#include "read/otherformats.h"

namespace tamrin {

int IsHdf5File(FILE *stream) {
    static constexpr unsigned char HDF5_MAGIC[8] = {0x89, 'H', 'D', 'F', '\r', '\n', 0x1a, '\n'};
    unsigned char buf[sizeof HDF5_MAGIC];
    return std::fread(buf, 1, sizeof buf, stream) == sizeof buf &&
                   std::memcmp(buf, HDF5_MAGIC, sizeof buf) == 0
               ? 1
               : 0;
}

}  // namespace tamrin
