// vecfile.h - reading vector-field files.
//
// A reader is built on a file name and an open stream, owns the stream from
// then on, and yields a mesh through NewMesh (a GridVec3f, or an EmptyMesh
// after a reported failure).  NewReader opens a file by name and picks the
// reader type by offering the start of the file to the type test of each
// registered type, in registration order: KVX text first, then VIO.
// ReadVectorField does all of it inside a read scope, so that a bad file
// comes back as a failure instead of ending the process.

#ifndef TAMRIN_VECFILE_H
#define TAMRIN_VECFILE_H

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <tamrin/misc.h>
#include <tamrin/template.h>
#include <tamrin/vector.h>

namespace tamrin {

class VectorFieldFileInput;

using VectorFieldTypeTest = int (*)(FILE *stream);
using VectorFieldCreator = VectorFieldFileInput *(*)(const char *path, FILE *stream);

// One registered reader type.
class VectorFieldFileInputID {
  public:
    using RegisterProc = int (*)(const VectorFieldFileInputID &);

    VectorFieldFileInputID() = default;
    // Stores the three values and, last, calls reg (when given) on itself.
    VectorFieldFileInputID(const char *desc, VectorFieldTypeTest test, VectorFieldCreator make,
                           RegisterProc reg);
    VectorFieldFileInputID(const VectorFieldFileInputID &) = default;
    VectorFieldFileInputID &operator=(const VectorFieldFileInputID &) = default;
    ~VectorFieldFileInputID() = default;

    String description;
    VectorFieldTypeTest type_test = nullptr;
    VectorFieldCreator creator = nullptr;

    static const ClassDoc class_doc;
};

// The registry keeps the increment fixed for its entries.
template <>
struct ListIncrement<VectorFieldFileInputID> {
    static constexpr int value = 341;
};

// The abstract base of the readers.
class VectorFieldFileInput {
  public:
    // Copies the name and keeps the stream; reads nothing.
    VectorFieldFileInput(const char *name, FILE *stream);
    VectorFieldFileInput(const VectorFieldFileInput &) = delete;
    VectorFieldFileInput &operator=(const VectorFieldFileInput &) = delete;
    // Closes the stream if still held.
    virtual ~VectorFieldFileInput();

    virtual const char *GetFileTypeDescription() const = 0;
    // A new mesh owned by the caller.
    virtual Mesh *NewMesh() = 0;
    // The node counts of the field NewMesh would read and what its file
    // says about it (bases, steps, units, texts), from the file's header
    // when the type can tell them without reading the data.  0, or 1 after
    // a report.  This base reads the whole field.
    virtual int ReadShape(int &nx, int &ny, int &nz, FieldInfo &info);

    // Appends a copy of entry to the registry; a duplicate description is a
    // fatal report.  Returns 0.
    static int RegisterChild(const VectorFieldFileInputID &entry);
    // Opens path and builds the reader of the first registered type whose
    // test accepts it; nullptr after a report (cannot open, unknown type).
    static VectorFieldFileInput *NewReader(const char *path);
    // The registry, created on first use so that it exists before the first
    // entry registers, whatever order static objects start in.
    static List<VectorFieldFileInputID> &child_list();

    static const ClassDoc class_doc;

  protected:
    String filename;
    FILE *infile;
};

// The outcome of ReadVectorField.
struct VectorFieldRead {
    // The field read, or null when the read failed.
    std::unique_ptr<Mesh> mesh;
    // Why the read failed (empty after a success): the text of the fatal
    // report that ended it, or of the last report the reader made before
    // giving up (cannot open, unknown type, premature end of file, ...).
    std::string report;
    // True when report is a fatal report about the data.  Such a report
    // has not been delivered: the caller decides where it goes.  The other
    // reports were delivered (or kept by an enclosing collecting scope) as
    // they were made.
    bool fatal = false;

    explicit operator bool() const { return mesh != nullptr; }
};

// Reads the first field of the file at path (NewReader, then the reader's
// NewMesh) inside a ReadScope: short data, lying or negative counts and
// counts that memory refuses give a failure with the report's text, never
// the end of the process; everything the read took is released.  A reader
// that reports and yields an EmptyMesh is a failure too.  Programming
// errors still end the process.
// A path may name an array inside the file after a colon
// ("run.vti:magnetisation", "run.h5:/fields/m@3"): when path itself names
// no file and the part before one of its colons does, that part is the file
// and the rest the array (see SplitArrayPath).
VectorFieldRead ReadVectorField(const char *path);

// The outcome of ReadFieldShape.
struct FieldShapeRead {
    bool ok = false;
    int nx = 0, ny = 0, nz = 0;
    FieldInfo info;
    std::string report;  // why it failed, as VectorFieldRead's
};

// The node counts and the header's information of the first field of the
// file at path, as ReadVectorField would read it (NewReader, then the
// reader's ReadShape) inside a ReadScope, without reading the data where
// the file's type allows.  path takes the same names: an array after a
// colon ("run.npz:m") is the array's shape.
FieldShapeRead ReadFieldShape(const char *path);

// What a caller asks of a file besides its name.
struct ReadRequest {
    // The array wanted, as the file names it; empty: the reader's own
    // choice (the first array that can be a vector field).
    std::string array;
    // The order of the axes of a bare array in memory, slowest first:
    // "zyxc", "czyx", "xyzc" or "cxyz"; empty: the reader's guess.
    std::string axes;
    // A caller's block for the field's nodes (vector.h), or null: the
    // reader's grid then has a block of its own.  It must outlive the read.
    NodeBlockLoan *into = nullptr;
};

// The same of the file named path exactly, read as request asks: what
// ReadVectorField(path, request) would read (no name is looked up to split
// off an array, a call fewer to the system for a caller that has looked
// the file up already).
FieldShapeRead ReadFieldShape(const char *path, const ReadRequest &request);

// A reader type that can read its field's nodes into a caller's block
// (ReadRequest::into; ReadVectorField lends it): VIO, KVX and the arrays
// of other programs' files.
class NodeBlockReader {
  public:
    // The loan the next grid this reader makes is sized with (null: none).
    void LendNodeBlock(NodeBlockLoan *loan) { loan_ = loan; }

  protected:
    ~NodeBlockReader() = default;
    NodeBlockLoan *loan_ = nullptr;
};

// True for the axis orders ReadRequest::axes may take (and the empty text).
bool IsAxisOrder(std::string_view axes);

// file and array of a path that may name an array after a colon: path
// whole when it names an existing file (or has no colon), else the first
// split at a colon whose left part names an existing file.
void SplitArrayPath(const std::string &path, std::string &file, std::string &array);

// ReadVectorField for the file at path (no colon rule), asking for what
// request says.  A request for an array of a file that holds one field
// only (VIO, KVX) is a failure.
VectorFieldRead ReadVectorField(const char *path, const ReadRequest &request);

// The VIO reader type.
class VioFileInput : public VectorFieldFileInput, public NodeBlockReader {
  public:
    VioFileInput(const char *name, FILE *stream) : VectorFieldFileInput(name, stream) {}
    ~VioFileInput() override;

    const char *GetFileTypeDescription() const override;
    // The whole stream read into a new GridVec3f, or nullptr when the header
    // is rejected.  The stream is closed when the call returns.
    // header_read(nx, ny, nz), when given, is called once the header is
    // accepted and before the first record is read: for a caller that
    // prepares its output meanwhile (tolvane reserves its room).
    GridVec3f *NewGridMesh(const std::function<void(int nx, int ny, int nz)> &header_read = {});
    // NewGridMesh, or an EmptyMesh when there is no grid.
    Mesh *NewMesh() override;
    // The header's node counts; a VIO file says nothing more.  The data are
    // not read, but a regular file too short for them is refused.
    int ReadShape(int &nx, int &ny, int &nz, FieldInfo &info) override;

    static int IsVioFile(FILE *stream);
    static VectorFieldFileInput *MakeVioFileInput(const char *name, FILE *stream);

    static const char *const description;
    static const ClassDoc class_doc;
};

// The header record of one KVX segment.
class KvxSegmentHeader {
  public:
    KvxSegmentHeader();
    ~KvxSegmentHeader() = default;

    // Sets one field from a normalised key and its value text.
    void KvxSetFieldValue(const char *key, const char *value);
    // 1 when the 16 required fields are all present, else 0.
    int IsComplete() const;

    String title, desc, meshunit;
    double xbase = 0, ybase = 0, zbase = 0;
    double xstepsize = 0, ystepsize = 0, zstepsize = 0;
    int xnodes = 0, ynodes = 0, znodes = 0;
    double xmin = 0, ymin = 0, zmin = 0, xmax = 0, ymax = 0, zmax = 0;
    String valueunit;
    double valuemultiplier = 0, valuerangemaxmag = 0, valuerangeminmag = 0;

    // Presence flags, one per field in the order above.
    enum Field {
        F_TITLE,
        F_DESC,
        F_MESHUNIT,
        F_XBASE,
        F_YBASE,
        F_ZBASE,
        F_XSTEPSIZE,
        F_YSTEPSIZE,
        F_ZSTEPSIZE,
        F_XNODES,
        F_YNODES,
        F_ZNODES,
        F_XMIN,
        F_YMIN,
        F_ZMIN,
        F_XMAX,
        F_YMAX,
        F_ZMAX,
        F_VALUEUNIT,
        F_VALUEMULTIPLIER,
        F_VALUERANGEMAXMAG,
        F_VALUERANGEMINMAG,
        F_COUNT
    };
    int present[F_COUNT] = {};

    static const ClassDoc class_doc;
};

// The KVX text reader type.
class KvxFileInput : public VectorFieldFileInput, public NodeBlockReader {
  public:
    KvxFileInput(const char *name, FILE *stream);
    ~KvxFileInput() override;

    const char *GetFileTypeDescription() const override;
    // Reads the first segment from the current position.
    Mesh *NewMesh() override;
    // The first segment's header, up to its data section.
    int ReadShape(int &nx, int &ny, int &nz, FieldInfo &info) override;

    // Reads the next whole line, line end included.  1 at end of file.
    int ReadTextLine(String &line);
    // The normalised key and the value of a line; both empty without a key.
    static void SplitTextLine(const String &line, String &key, String &value);
    // Reads the next three numbers.  0, or 1 at end of file or on a number
    // that is too long.
    int ReadTextData(Vec3f &v);

    static int IsKvxFile(FILE *stream);
    static VectorFieldFileInput *MakeKvxFileInput(const char *name, FILE *stream);

    static const char *const description;
    static const ClassDoc class_doc;

  private:
    // The read-ahead buffer, the segment's reading steps and its state,
    // internal to the reader's module.
    struct Impl;
    std::unique_ptr<Impl> impl;
};

}  // namespace tamrin

#endif  // TAMRIN_VECFILE_H
