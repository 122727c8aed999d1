// hdf5none.cpp - the HDF5 reader type of a build without libhdf5
// (TAMRIN_HDF5=OFF, or AUTO without Debian's libhdf5-dev headers): HDF5 files are
// told by their signature and refused with the reason, not taken for a
// file of unknown type.

#include <new>

#include "read/arrayread.h"
#include "read/otherformats.h"

namespace tamrin {

namespace {

class Hdf5FileInput : public ArrayFileInput {
  public:
    Hdf5FileInput(const char *name, FILE *stream) : ArrayFileInput(name, stream) {}
    const char *GetFileTypeDescription() const override { return HDF5_DESCRIPTION; }
    Mesh *NewMesh() override {
        return Refuse("an HDF5 file, which this build does not read (built without libhdf5)");
    }
};

}  // namespace

VectorFieldFileInput *MakeHdf5Input(const char *name, FILE *stream) {
    return new (std::nothrow) Hdf5FileInput(name, stream);
}

}  // namespace tamrin
