// otherformats.h - the reader types of other programs' files, for the
// registry.
//
// RegisterOtherFormats registers them, once, after the KVX text and VIO
// types, in this order: VTK XML image data (.vti), VTK XML rectilinear
// grid (.vtr), legacy VTK structured points (.vtk), NumPy array (.npy),
// NumPy archive (.npz), HDF5 (.h5).  Each is told by the first bytes of
// its file, whatever the file's name.

#ifndef TAMRIN_OTHERFORMATS_H
#define TAMRIN_OTHERFORMATS_H

#include <cstddef>
#include <cstdio>
#include <string_view>

#include <tamrin/vecfile.h>

namespace tamrin {

// Whether the stream's next bytes are the signature's, all of them: the
// type tests' one way to read a file's first bytes (a stream that ends
// sooner does not match).
bool StartsWith(FILE *stream, std::string_view signature);
template <std::size_t N>
bool StartsWith(FILE *stream, const unsigned char (&signature)[N]) {
    return StartsWith(stream, std::string_view(reinterpret_cast<const char *>(signature), N));
}

// Registers the reader types above; returns 0.  Called by the registry's
// module once its own two types have registered.
int RegisterOtherFormats();

// The descriptions of the types, the tests and the creators, one module
// each.
inline constexpr const char *VTK_IMAGE_DESCRIPTION = "VTK XML image data (.vti) Input File";
inline constexpr const char *VTK_RECTILINEAR_DESCRIPTION =
    "VTK XML rectilinear grid (.vtr) Input File";
int IsVtkImageFile(FILE *stream);
int IsVtkRectilinearFile(FILE *stream);
VectorFieldFileInput *MakeVtkImageInput(const char *name, FILE *stream);
VectorFieldFileInput *MakeVtkRectilinearInput(const char *name, FILE *stream);

inline constexpr const char *LEGACY_VTK_DESCRIPTION = "Legacy VTK (.vtk) Input File";
int IsLegacyVtkFile(FILE *stream);
VectorFieldFileInput *MakeLegacyVtkInput(const char *name, FILE *stream);

inline constexpr const char *NPY_DESCRIPTION = "NumPy array (.npy) Input File";
inline constexpr const char *NPZ_DESCRIPTION = "NumPy archive (.npz) Input File";
int IsNpyFile(FILE *stream);
int IsNpzFile(FILE *stream);
VectorFieldFileInput *MakeNpyInput(const char *name, FILE *stream);
VectorFieldFileInput *MakeNpzInput(const char *name, FILE *stream);

inline constexpr const char *HDF5_DESCRIPTION = "HDF5 (.h5) Input File";
int IsHdf5File(FILE *stream);
VectorFieldFileInput *MakeHdf5Input(const char *name, FILE *stream);

}  // namespace tamrin

#endif  // TAMRIN_OTHERFORMATS_H
