// otherformats.cpp - the registration of the reader types of other
// programs' files, in the order otherformats.h gives.

#include "read/otherformats.h"

#include <algorithm>
#include <cstring>

namespace tamrin {

bool StartsWith(FILE *stream, std::string_view signature) {
    char buf[64];
    while (!signature.empty()) {
        const std::size_t n = std::min(signature.size(), sizeof buf);
        if (std::fread(buf, 1, n, stream) != n || std::memcmp(buf, signature.data(), n) != 0)
            return false;
        signature.remove_prefix(n);
    }
    return true;
}

int RegisterOtherFormats() {
    // Built once, on the first call, and kept until the process ends, as
    // the registry's own entries are.
    static const VectorFieldFileInputID entries[] = {
        {VTK_IMAGE_DESCRIPTION, IsVtkImageFile, MakeVtkImageInput,
         VectorFieldFileInput::RegisterChild},
        {VTK_RECTILINEAR_DESCRIPTION, IsVtkRectilinearFile, MakeVtkRectilinearInput,
         VectorFieldFileInput::RegisterChild},
        {LEGACY_VTK_DESCRIPTION, IsLegacyVtkFile, MakeLegacyVtkInput,
         VectorFieldFileInput::RegisterChild},
        {NPY_DESCRIPTION, IsNpyFile, MakeNpyInput, VectorFieldFileInput::RegisterChild},
        {NPZ_DESCRIPTION, IsNpzFile, MakeNpzInput, VectorFieldFileInput::RegisterChild},
        {HDF5_DESCRIPTION, IsHdf5File, MakeHdf5Input, VectorFieldFileInput::RegisterChild},
    };
    (void)entries;
    return 0;
}

}  // namespace tamrin
