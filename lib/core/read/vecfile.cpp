// vecfile.cpp - the reader base class and the VIO reader type.
//
// The registry and the start-up registration of the reader types are in
// vecfile_registry.cpp; the KVX text reader is in vecfile_kvx.cpp.

#include <tamrin/vecfile.h>

#include <cstring>
#include <memory>
#include <new>

#include <tamrin/fileio.h>

namespace tamrin {

const ClassDoc VectorFieldFileInput::class_doc("VectorFieldFileInput", TAMRIN_MAINTAINER, "1.0.0",
                                               "17-Mar-1997");
const ClassDoc VioFileInput::class_doc("VioFileInput", TAMRIN_MAINTAINER, "1.0.0", "19-Mar-1997");
const char *const VioFileInput::description = "VIO (.vio) Input File";

// ---------------------------------------------------------------------------
// VectorFieldFileInput

VectorFieldFileInput::VectorFieldFileInput(const char *name, FILE *stream)
    : filename(name), infile(stream) {}

VectorFieldFileInput::~VectorFieldFileInput() {
    if (infile != nullptr) std::fclose(infile);
}

// ---------------------------------------------------------------------------
// VioFileInput

VioFileInput::~VioFileInput() = default;

const char *VioFileInput::GetFileTypeDescription() const {
    return description;
}

GridVec3f *VioFileInput::NewGridMesh(const std::function<void(int, int, int)> &header_read) {
    // The stream now belongs to the VioFile, which closes it when this call
    // returns, whatever the outcome.
    VioFile vio;
    FILE *stream = infile;
    infile = nullptr;
    if (vio.OpenStreamForInput(stream) != 0) return nullptr;

    int nx, ny, nz;
    vio.GetDimensions(nx, ny, nz);
    vio.CheckDataSize();

    BoundingBox range(Vec3f(-0.5f, -0.5f, -0.5f),
                      Vec3f(static_cast<float>(nx - 0.5), static_cast<float>(ny - 0.5),
                            static_cast<float>(nz - 0.5)));
    const float xmax = range.max.x, ymax = range.max.y;
    List<Vec3f> boundary;
    boundary.Append(Vec3f(-0.5f, -0.5f, 0.0f));
    boundary.Append(Vec3f(xmax, -0.5f, 0.0f));
    boundary.Append(Vec3f(xmax, ymax, 0.0f));
    boundary.Append(Vec3f(-0.5f, ymax, 0.0f));
    boundary.Append(Vec3f(-0.5f, -0.5f, 0.0f));

    std::unique_ptr<GridVec3f> mesh(new (std::nothrow)
                                        GridVec3f(filename.GetStr(), 0, 0, 0, range, boundary));
    if (!mesh) return nullptr;
    // FillArray writes every node or ends the read with a fatal report, so
    // the nodes are not cleared first.
    mesh->SetDimensionsUnset(nx, ny, nz, loan_);
    if (header_read) header_read(nx, ny, nz);
    vio.FillArray(*mesh);
    return mesh.release();
}

Mesh *VioFileInput::NewMesh() {
    GridVec3f *grid = NewGridMesh();
    if (grid != nullptr) return grid;
    return new (std::nothrow) EmptyMesh;
}

int VioFileInput::ReadShape(int &nx, int &ny, int &nz, FieldInfo &info) {
    VioFile vio;
    FILE *stream = infile;
    infile = nullptr;
    if (vio.OpenStreamForInput(stream) != 0) return 1;
    vio.GetDimensions(nx, ny, nz);
    vio.CheckDataSize();
    info = FieldInfo();
    return 0;
}

int VioFileInput::IsVioFile(FILE *stream) {
    unsigned char buf[sizeof VIO_MAGIC] = {};
    std::size_t got = std::fread(buf, 1, sizeof buf, stream);
    (void)got;  // a short file leaves zero bytes in place
    return std::memcmp(buf, VIO_MAGIC, sizeof buf) == 0 ? 1 : 0;
}

VectorFieldFileInput *VioFileInput::MakeVioFileInput(const char *name, FILE *stream) {
    return new (std::nothrow) VioFileInput(name, stream);
}

}  // namespace tamrin
