// hdf5none.cpp - the HDF5 reader type of a build without libhdf5
// (TAMRIN_HDF5=OFF, or AUTO without Debian's libhdf5-dev): HDF5 files are
// told by their signature and refused with the reason, not taken for a
// file of unknown type.

#include <cstring>

#include "read/arrayread.h"
#include "read/otherformats.h"

namespace tamrin {

namespace {

constexpr unsigned char HDF5_MAGIC[8] = {0x89, 'H', 'D', 'F', '\r', '\n', 0x1a, '\n'};

class Hdf5FileInput : public ArrayFileInput {
  public:
    Hdf5FileInput(const char *name, FILE *stream) : ArrayFileInput(name, stream) {}
    const char *GetFileTypeDescription() const override { return HDF5_DESCRIPTION; }
    Mesh *NewMesh() override {
        return Refuse("an HDF5 file, which this build does not read (built without libhdf5)");
    }
};

}  // namespace

int IsHdf5File(FILE *stream) {
    unsigned char buf[sizeof HDF5_MAGIC];
    return std::fread(buf, 1, sizeof buf, stream) == sizeof buf &&
                   std::memcmp(buf, HDF5_MAGIC, sizeof buf) == 0
               ? 1
               : 0;
}

VectorFieldFileInput *MakeHdf5Input(const char *name, FILE *stream) {
    return new (std::nothrow) Hdf5FileInput(name, stream);
}

}  // namespace tamrin
