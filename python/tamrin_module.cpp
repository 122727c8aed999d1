// tamrin_module.cpp - the Python module tamrin.
//
// read() opens a VIO or KVX file through the reader registry and gives a
// Field whose values are the grid's own block of the file's numbers
// (GetFileValueBlock: not the values a reader scaled for drawing) seen as
// a NumPy array (float32, shape (nz, ny, nx, 3), C order: the grid keeps
// its nodes x fastest, then y, then z, three floats each), so nothing is
// copied.  The array keeps the Field, and so the grid, alive.
//
// Every read runs inside a collecting read scope with the GIL released: a
// fatal report about the data ends the read, not the process, and becomes
// tamrin.FileFormatError (MemoryError when memory ran out); the nonfatal
// reports of a read that succeeds become tamrin.FileFormatWarning warnings.
// Nothing is ever written to the terminal.

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cmath>
#include <limits>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include <tamrin/analysis.h>
#include <tamrin/convert.h>
#include <tamrin/fieldwrite.h>
#include <tamrin/misc.h>
#include <tamrin/outputfile.h>
#include <tamrin/statstable.h>
#include <tamrin/vecfile.h>
#include <tamrin/vector.h>
#include <tamrin/version.h>
#ifdef TAMRIN_PYTHON_RENDER
#include <tamrin/display.h>
#include <tamrin/render.h>
#endif
#ifdef TAMRIN_PYTHON_MOVIE
#include <tamrin/movie.h>
#endif

using namespace tamrin;

namespace py = pybind11;
using namespace pybind11::literals;

namespace {

// The module's exception and warning types, made at import.
PyObject *file_format_error = nullptr;
// Each of the two pointers keeps the strong reference it got when the type was made and is not
// released in this module, so raising and warning still work after a script deletes the module's
// attributes.
PyObject *file_format_warning = nullptr;

// ---------------------------------------------------------------------------
// Paths and texts

// A path argument (str, bytes or os.PathLike) as the bytes the system takes
// and as the text messages show.
struct PathArg {
    // The name exactly as the system calls need it, which may hold bytes that are not UTF-8. Being
    // a plain C++ string, it can also be read while the GIL is released, which text cannot.
    std::string bytes;
    py::str text;
};

// A name with a NUL byte in it is refused, as Python's open refuses it:
// the system would take the name to end there, and another file would be
// read or written.
PathArg ToPath(const py::object &path) {
    py::module_ os = py::module_::import("os");
    PathArg p;
    p.bytes = py::bytes(os.attr("fsencode")(path));
    if (p.bytes.find('\0') != std::string::npos) throw py::value_error("embedded null byte");
    p.text = os.attr("fsdecode")(path);
    return p;
}

// A text from a file as str: UTF-8, with bytes that are not UTF-8 kept as
// lone surrogates, so that writing the text back gives the same bytes.
py::str FileText(const String &s) {
    // For example a lone byte 0xE9 becomes the code point U+DCE9, and TextArg turns that back into
    // 0xE9 when the text is written. With strict decoding, such a title could not be read at all.
    PyObject *o = PyUnicode_DecodeUTF8(s.GetStr(), s.Length(), "surrogateescape");
    if (o == nullptr) throw py::error_already_set();
    // The decoder returned a new reference, so it is stolen here; borrowing it would leak one
    // string per call.
    return py::reinterpret_steal<py::str>(o);
}

// The text of a report or a failure as str: UTF-8, with every byte that is
// not (a data word, a file name quoted in the text) shown as U+FFFD.  A
// report is for reading; the file names given to the module keep their
// bytes as lone surrogates (os.fsdecode) instead.
py::str ReportText(std::string_view text) {
    PyObject *o =
        PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "replace");
    if (o == nullptr) throw py::error_already_set();
    return py::reinterpret_steal<py::str>(o);
}

// "path: message" for the report text: its last line (the message without
// the location lines), which names the cause.
py::str ReportMessage(const py::str &path, const std::string &report) {
    return py::str("{}: {}").format(path, ReportText(ReportLastLine(report)));
}

[[noreturn]] void RaiseFileFormatError(const PathArg &path, const std::string &report) {
    py::object error =
        py::reinterpret_borrow<py::object>(file_format_error)(ReportMessage(path.text, report));
    error.attr("filename") = path.text;
    error.attr("report") = ReportText(report);
    PyErr_SetObject(file_format_error, error.ptr());
    throw py::error_already_set();
}

[[noreturn]] void RaiseOSError(const PathArg &path, int error) {
    // PyErr_SetFromErrnoWithFilenameObject reads errno, which other calls may have changed since
    // the failure, so the saved reason is put back first. Python then picks the subclass from it:
    // ENOENT gives FileNotFoundError, EACCES gives PermissionError and EISDIR gives
    // IsADirectoryError.
    errno = error;
    PyErr_SetFromErrnoWithFilenameObject(PyExc_OSError, path.text.ptr());
    throw py::error_already_set();
}

// Issues message as a warning of category (through warnings.warn, which
// takes any str: a file name's lone surrogates included).
void WarnAs(PyObject *category, const py::str &message) {
    py::module_::import("warnings").attr("warn")(message, py::handle(category), 1);
}

void Warn(const py::str &path, const std::string &report) {
    WarnAs(file_format_warning, ReportMessage(path, report));
}

// ---------------------------------------------------------------------------
// Reading

// What one read gives, made without the GIL.
struct ReadOutcome {
    // The kind says which other members count: grid for OK, error for CANNOT_OPEN, failure for
    // BAD_FILE. NO_MEMORY needs none, since Read supplies its message itself. No member is a
    // Python object, so the whole outcome can be filled and moved without the GIL.
    enum Kind { OK, CANNOT_OPEN, BAD_FILE, NO_MEMORY } kind = OK;
    int error = 0;  // the system's reason of CANNOT_OPEN
    std::unique_ptr<GridVec3f> grid;
    std::vector<CollectedReport> reports;  // nonfatal reports and notices, in order
    std::string failure;                   // the report that ended a failed read
};

// Lack of memory is recognised by its text: the last line of the report must contain the library's
// message for ERR_NO_MEMORY. A report worded in another way counts as an ordinary failure.
bool IsNoMemory(const std::string &report) {
    return ReportLastLine(report).find(ErrMessage[ERR_NO_MEMORY]) != std::string::npos;
}

// 0 when the file at path can be opened for reading, else the system's
// reason (errno).  Asked before a reader opens the file, so that a file
// that cannot be opened is told by that reason; the file itself is not
// opened here: opening a named pipe would take its writer's data.
int OpenError(const std::string &path) {
    struct stat st;
    // The first call that fails skips the other, so errno still belongs to it when it is returned.
    // Nothing may be called between the test and the return.
    if (::stat(path.c_str(), &st) != 0 || ::access(path.c_str(), R_OK) != 0) return errno;
    // A directory can pass both tests above, as it exists and may be readable, so it is refused
    // separately with the reason that becomes IsADirectoryError.
    if (S_ISDIR(st.st_mode)) return EISDIR;
    return 0;
}

// An int argument clamped to the range of int (the checks that follow
// refuse what is out of range).
int ClampedInt(const py::handle &value) {
    int overflow = 0;
    const long long v = PyLong_AsLongLongAndOverflow(value.ptr(), &overflow);
    // The value -1 is both a valid result and the sign of an error, so only a pending Python
    // exception tells them apart. An integer too large for long long sets overflow and raises
    // nothing.
    if (v == -1 && PyErr_Occurred()) throw py::error_already_set();
    // Two sizes of excess end here: 2**70 does not fit long long and sets overflow to 1, while
    // 2**40 fits but is above the int maximum. Both give 2147483647; a plain cast of 2**40 would
    // give 0 and look like a valid argument.
    if (overflow > 0 || v > std::numeric_limits<int>::max()) return std::numeric_limits<int>::max();
    if (overflow < 0 || v < std::numeric_limits<int>::min()) return std::numeric_limits<int>::min();
    return static_cast<int>(v);
}

// The file and the array a path names: split as the core's reads split it
// (SplitArrayPath: the whole name when it names a file, else the file
// before one of its colons and the array after it).  A name without a
// colon is the file's and is not looked up here (its reader looks it up).
struct SplitName {
    std::string file, array;
    bool split = false;  // an array was named after a colon
};

SplitName SplitPath(const std::string &path) {
    SplitName name;
    if (path.find(':') == std::string::npos) {
        name.file = path;
        return name;
    }
    SplitArrayPath(path, name.file, name.array);
    name.split = name.file.size() != path.size();
    return name;
}

// Reads the first field of the file at path with ReadVectorField, inside a
// collecting scope that keeps every report from the terminal; into, when
// given, is a block of into_nodes nodes lent to the grid (ReadRequest::into).
ReadOutcome ReadField(const std::string &path, const ReadRequest &request, Vec3f *into = nullptr,
                      long long into_nodes = 0) {
    ReadOutcome out;
    const int error = OpenError(path);
    if (error != 0) {
        out.kind = ReadOutcome::CANNOT_OPEN;
        out.error = error;
        return out;
    }
    try {
        ReadScope scope(ReadScope::Collect);
        NodeBlockLoan loan(into, into_nodes);
        ReadRequest lent = request;
        if (into != nullptr) lent.into = &loan;
        VectorFieldRead read = ReadVectorField(path.c_str(), lent);
        out.reports = scope.Reports();
        if (auto *grid = dynamic_cast<GridVec3f *>(read.mesh.get())) {
            read.mesh.release();
            out.grid.reset(grid);
            return out;
        }
        out.kind = IsNoMemory(read.report) ? ReadOutcome::NO_MEMORY : ReadOutcome::BAD_FILE;
        out.failure = read.report.empty() ? "No field could be read from the file" : read.report;
        // The report that ended the read is the error, not one more warning.
        if (!out.reports.empty() && out.reports.back().text == read.report) out.reports.pop_back();
    } catch (const std::bad_alloc &) {
        out = ReadOutcome();
        out.kind = ReadOutcome::NO_MEMORY;
    }
    return out;
}

// ---------------------------------------------------------------------------
// Field

class Field {
  public:
    // The grid must not be null, because the accessors dereference it without a test. Read keeps
    // this rule by making a Field only for an OK outcome, whose grid is set.
    Field(std::unique_ptr<GridVec3f> grid, py::str path)
        : grid_(std::move(grid)), path_(std::move(path)) {}

    const GridVec3f &Grid() const { return *grid_; }
    GridVec3f &Grid() { return *grid_; }
    const py::str &Path() const { return path_; }

    // The dimensions are given in reverse because the x index runs fastest in memory, and the
    // fastest index is the last axis in C order. A grid with nx = 4, ny = 3, nz = 2 has the shape
    // (2, 3, 4).
    py::tuple Shape() const {
        int nx, ny, nz;
        grid_->GetDimensions(nx, ny, nz);
        return py::make_tuple(nz, ny, nx);
    }

    // The block of the file's numbers as an array whose base is owner (the
    // Field object).
    py::array Values(const py::object &owner) {
        int nx, ny, nz;
        grid_->GetDimensions(nx, ny, nz);
        const std::vector<py::ssize_t> shape = {nz, ny, nx, 3};
        float *data = reinterpret_cast<float *>(grid_->GetFileValueBlock());
        // A grid of no nodes has no block; an array of no elements needs none.
        if (data == nullptr) return py::array_t<float>(shape);
        static_assert(sizeof(Vec3f) == 3 * sizeof(float), "a node is three packed floats");
        return py::array_t<float>(shape, data, owner);
    }

  private:
    std::unique_ptr<GridVec3f> grid_;
    py::str path_;
};

// The flag, not the text, decides: a file that gives an empty title yields an empty str, and a
// file with no title yields None.
py::object OptionalText(bool present, const String &text) {
    if (!present) return py::none();
    return FileText(text);
}

// The numbers are looked at only when the flag is set, so they may hold anything when the file did
// not give them.
py::object OptionalTriple(bool present, const double v[3]) {
    if (!present) return py::none();
    return py::make_tuple(v[0], v[1], v[2]);
}

// Where the field's nodes lie: the base and step of its file as the
// writers take them (TakeFieldInfo: finite bases, finite steps other
// than 0), node units where the file gives none.
FieldWriteOptions Geometry(const Field &f) {
    FieldWriteOptions o;
    TakeFieldInfo(f.Grid().GetInfo(), o);
    return o;
}

// The positions of count nodes along axis (0 x, 1 y, 2 z) in the mesh unit,
// as the file's information places them.
py::array AxisPositions(const FieldInfo &info, int count, int axis) {
    FieldWriteOptions o;
    TakeFieldInfo(info, o);
    py::array_t<double> out(count);
    double *p = out.mutable_data();
    for (int i = 0; i < count; ++i) p[i] = o.base[axis] + i * o.step[axis];
    return out;
}

// The positions of the nodes along axis (0 x, 1 y, 2 z) in the mesh unit.
py::array NodePositions(const Field &f, int axis) {
    int n[3];
    f.Grid().GetDimensions(n[0], n[1], n[2]);
    return AxisPositions(f.Grid().GetInfo(), n[axis], axis);
}

// (xlo, xhi, ylo, yhi, zlo, zhi): half a step beyond the outer nodes, as
// the writers give a field's range.
py::tuple Extent(const Field &f) {
    const FieldWriteOptions o = Geometry(f);
    FieldSlice slice;
    SelectLayers(f.Grid(), ALL_LAYERS, slice);
    double lo[3], hi[3];
    for (int a = 0; a < 3; ++a) SliceRange(slice, o, a, lo[a], hi[a]);
    return py::make_tuple(lo[0], hi[0], lo[1], hi[1], lo[2], hi[2]);
}

std::string TextArg(const py::handle &value, const char *name);

// The grid of a read, or the read's failure raised: OSError, MemoryError
// or tamrin.FileFormatError; the reports of a read become warnings.
std::unique_ptr<GridVec3f> GridOf(const PathArg &path, ReadOutcome &outcome) {
    switch (outcome.kind) {
        case ReadOutcome::CANNOT_OPEN:
            RaiseOSError(path, outcome.error);
        case ReadOutcome::NO_MEMORY:
            PyErr_SetObject(PyExc_MemoryError,
                            py::str("{}: {}").format(path.text, ErrMessage[ERR_NO_MEMORY]).ptr());
            throw py::error_already_set();
        case ReadOutcome::BAD_FILE:
            for (const CollectedReport &r : outcome.reports) Warn(path.text, r.text);
            RaiseFileFormatError(path, outcome.failure);
        case ReadOutcome::OK:
            break;
    }
    for (const CollectedReport &r : outcome.reports) Warn(path.text, r.text);
    return std::move(outcome.grid);
}

// path may name an array after a colon ("run.vti:m"), as the core's reads
// take it; an array named both there and by array= is refused (ValueError),
// whether or not the two agree.
Field Read(const py::object &path_object, const py::object &array = py::none(),
           const py::object &axes = py::none()) {
    PathArg path = ToPath(path_object);
    ReadRequest request;
    if (!array.is_none()) request.array = TextArg(array, "array");
    if (!axes.is_none()) request.axes = TextArg(axes, "axes");
    if (!IsAxisOrder(request.axes))
        throw py::value_error("axes must be 'zyxc', 'czyx', 'xyzc', 'cxyz' or None, not '" +
                              request.axes + "'");
    SplitName name;
    ReadOutcome outcome;
    {
        py::gil_scoped_release release;
        name = SplitPath(path.bytes);
        if (!(name.split && !array.is_none())) {
            if (name.split) request.array = name.array;
            outcome = ReadField(name.file, request);
        }
    }
    if (name.split && !array.is_none()) {
        // Raised as a str, which keeps a name's lone surrogates.
        const py::object named = py::module_::import("os").attr("fsdecode")(py::bytes(name.array));
        PyErr_SetObject(PyExc_ValueError,
                        py::str("{}: the name gives the array {!r} after a colon and array= "
                                "gives {!r}: name the array one way only")
                            .format(path.text, named, array)
                            .ptr());
        throw py::error_already_set();
    }
    return Field(GridOf(path, outcome), path.text);
}

// "nz x ny x nx (nz x ny x nx)", as the module's messages give a shape.
std::string ShapeText(long long nz, long long ny, long long nx) {
    return std::to_string(nz) + " x " + std::to_string(ny) + " x " + std::to_string(nx) +
           " (nz x ny x nx)";
}

// out as a float32 array in the machine's byte order (TypeError otherwise).
py::array Float32Out(const py::object &out_object) {
    if (!py::isinstance<py::array>(out_object))
        throw py::type_error("out must be a numpy.ndarray of float32");
    py::array out = py::reinterpret_borrow<py::array>(out_object);
    if (!out.dtype().equal(py::dtype::of<float>()))
        throw py::type_error(py::str("out must be float32 in the machine's byte order, not {}")
                                 .format(out.dtype())
                                 .cast<std::string>());
    return out;
}

void RequireContiguousWriteable(const py::array &out) {
    if (!(out.flags() & py::array::c_style) || !out.writeable())
        throw py::value_error("out must be C-contiguous and writeable");
}

// A read of path into a caller's block of nodes: the grid (its numbers in
// the block where the reader filled it in place), or the read's failure
// raised as read() raises it; a field of another shape than (nz, ny, nx)
// is refused by name (tamrin.FileFormatError, its shape in .shape).
std::unique_ptr<GridVec3f> ReadNodesInto(const PathArg &path, Vec3f *into, long long nodes,
                                         py::ssize_t nz, py::ssize_t ny, py::ssize_t nx) {
    ReadOutcome outcome;
    {
        py::gil_scoped_release release;
        const SplitName name = SplitPath(path.bytes);
        ReadRequest request;
        request.array = name.array;
        outcome = ReadField(name.file, request, into, nodes);
    }
    std::unique_ptr<GridVec3f> grid = GridOf(path, outcome);
    int gx, gy, gz;
    grid->GetDimensions(gx, gy, gz);
    if (gz != nz || gy != ny || gx != nx) {
        py::object error = py::reinterpret_borrow<py::object>(file_format_error)(
            py::str("{}: the field is {}, not {}")
                .format(path.text, ShapeText(gz, gy, gx), ShapeText(nz, ny, nx)));
        error.attr("filename") = path.text;
        error.attr("shape") = py::make_tuple(gz, gy, gx);
        PyErr_SetObject(file_format_error, error.ptr());
        throw py::error_already_set();
    }
    return grid;
}

// _read_into(path, out): the file's numbers read by the reader read() uses
// straight into out, a caller's C-contiguous, writeable float32 array of
// the field's shape (nz, ny, nx, 3): the grid's node block is out's memory
// (no allocation, no copy).  The same checks, errors and warnings as
// read(); a field of another shape is refused by name (tamrin.FileFormatError,
// its shape in .shape), out's contents then unspecified.
void ReadInto(const py::object &path_object, const py::object &out_object) {
    PathArg path = ToPath(path_object);
    py::array out = Float32Out(out_object);
    if (out.ndim() != 4 || out.shape(3) != 3)
        throw py::value_error(py::str("out must have the shape (nz, ny, nx, 3), not {}")
                                  .format(out_object.attr("shape"))
                                  .cast<std::string>());
    RequireContiguousWriteable(out);
    const py::ssize_t nodes = out.size() / 3;
    Vec3f *into = nodes == 0 ? nullptr : static_cast<Vec3f *>(out.mutable_data());
    std::unique_ptr<GridVec3f> grid =
        ReadNodesInto(path, into, nodes, out.shape(0), out.shape(1), out.shape(2));
    // A reader that made its grid some other way (not sized to the lent
    // block) has its numbers copied.
    const Vec3f *numbers = grid->GetFileValueBlock();
    if (numbers != nullptr && numbers != into) {
        py::gil_scoped_release release;
        std::memcpy(static_cast<void *>(into), numbers, sizeof(Vec3f) * nodes);
    }
    // The grid goes before out can: it uses out's memory.
    grid.reset();
}

// _read_planes(paths, out): the numbers of the files, each component as a
// plane: out (len(paths), 3, nz, ny, nx), C-contiguous, writeable float32,
// gets out[k, c] = read(paths[k]).values[..., c].  A run's chunk is kept so
// because its analyses reduce over x and y: NumPy sums a contiguous plane
// many times faster than every third float of interleaved nodes.  Every
// file is read into one node block lent to the reader (one allocation for
// all of them) and spread from there into its planes.  The same checks,
// errors and warnings as read(), by the name of the file; a field of
// another shape is refused by name (tamrin.FileFormatError, its shape in
// .shape); out's planes from that file on are then unspecified.
void ReadPlanes(const py::object &paths_object, const py::object &out_object) {
    if (py::isinstance<py::str>(paths_object) || py::isinstance<py::bytes>(paths_object) ||
        !py::isinstance<py::sequence>(paths_object))
        throw py::type_error("paths must be a sequence of paths");
    std::vector<PathArg> paths;
    for (const py::handle item : py::reinterpret_borrow<py::sequence>(paths_object))
        paths.push_back(ToPath(py::reinterpret_borrow<py::object>(item)));
    py::array out = Float32Out(out_object);
    if (out.ndim() != 5 || out.shape(0) != static_cast<py::ssize_t>(paths.size()) ||
        out.shape(1) != 3)
        throw py::value_error(py::str("out must have the shape (len(paths), 3, nz, ny, nx), "
                                      "not {}")
                                  .format(out_object.attr("shape"))
                                  .cast<std::string>());
    RequireContiguousWriteable(out);
    const py::ssize_t nz = out.shape(2), ny = out.shape(3), nx = out.shape(4);
    const std::size_t nodes = static_cast<std::size_t>(nz) * ny * nx;
    // out holds 3 floats a node for every file: the block has been earned.
    std::unique_ptr<Vec3f[]> block;
    if (nodes > 0) block = std::make_unique_for_overwrite<Vec3f[]>(nodes);
    float *planes = static_cast<float *>(out.mutable_data());
    for (const PathArg &path : paths) {
        std::unique_ptr<GridVec3f> grid =
            ReadNodesInto(path, block.get(), static_cast<long long>(nodes), nz, ny, nx);
        const Vec3f *numbers = grid->GetFileValueBlock();
        if (numbers != nullptr) {
            py::gil_scoped_release release;
            float *xs = planes, *ys = planes + nodes, *zs = planes + 2 * nodes;
            for (std::size_t i = 0; i < nodes; ++i) {
                xs[i] = numbers[i].x;
                ys[i] = numbers[i].y;
                zs[i] = numbers[i].z;
            }
        }
        // The grid goes before the block it may use.
        grid.reset();
        planes += 3 * nodes;
    }
}

// The information a file gives about its field, as a dict of the Field's
// attribute names (None for what the file does not say).
py::dict InfoDict(const FieldInfo &info) {
    py::dict d;
    d["title"] = OptionalText(info.has_title, info.title);
    d["desc"] = OptionalText(info.has_desc, info.desc);
    d["meshunit"] = OptionalText(info.has_meshunit, info.meshunit);
    d["valueunit"] = OptionalText(info.has_valueunit, info.valueunit);
    d["base"] = OptionalTriple(info.has_base, info.base);
    d["step"] = OptionalTriple(info.has_step, info.step);
    return d;
}

// The header of a file's first field as ReadFieldShape reads it, with the
// file's size and modification time and the reports to warn of.
struct HeaderRead {
    tamrin::FieldShapeRead shape;
    std::vector<CollectedReport> reports;
    int error = 0;  // errno of a file that cannot be opened
    struct stat st {};
};

// Reads the header of the file at path without the GIL, with the errors
// read() gives for a file that cannot be opened; path may name an array
// after a colon, as read() takes it.  A name without a colon is looked up
// twice (stat, then the reader's open): whether the file may be read is
// asked only of a file whose reader failed, which an unreadable one does.
// The caller holds no GIL.
HeaderRead ReadHeaderUnlocked(const std::string &name) {
    HeaderRead read;
    const SplitName split = SplitPath(name);
    const std::string &path = split.file;
    if (::stat(path.c_str(), &read.st) != 0) {
        read.error = errno;
        return read;
    }
    if (S_ISDIR(read.st.st_mode)) {
        read.error = EISDIR;
        return read;
    }
    try {
        ReadScope scope(ReadScope::Collect);
        // The name is the file's, as read() takes it (it was looked up above).
        tamrin::ReadRequest request;
        request.array = split.array;
        read.shape = tamrin::ReadFieldShape(path.c_str(), request);
        read.reports = scope.Reports();
        if (!read.shape.ok && !read.reports.empty() &&
            read.reports.back().text == read.shape.report)
            read.reports.pop_back();
    } catch (const std::bad_alloc &) {
        read.shape = tamrin::FieldShapeRead();
        read.shape.report = ErrMessage[ERR_NO_MEMORY];
    }
    if (!read.shape.ok && ::access(path.c_str(), R_OK) != 0) read.error = errno;
    return read;
}

HeaderRead ReadHeader(const std::string &path) {
    py::gil_scoped_release release;
    return ReadHeaderUnlocked(path);
}

// Reads the headers of paths into reads (of the same length) without the
// GIL, on up to threads threads, each a stretch of the files: a header
// costs a few system calls that look up and open the file, which threads
// make at once.
void ReadHeadersOnThreads(const std::vector<std::string> &paths, std::vector<HeaderRead> &reads,
                          std::size_t threads) {
    const std::size_t count = paths.size();
    const auto job = [&](std::size_t t) {
        for (std::size_t k = t * count / threads; k < (t + 1) * count / threads; ++k) {
            try {
                reads[k] = ReadHeaderUnlocked(paths[k]);
            } catch (...) {
                reads[k] = HeaderRead();
                reads[k].shape.report = ErrMessage[ERR_NO_MEMORY];
            }
        }
    };
    py::gil_scoped_release release;
    std::vector<std::thread> started;
    try {
        for (std::size_t t = 1; t < threads; ++t) started.emplace_back(job, t);
    } catch (const std::exception &) {
        // The stretches of the threads the system refused are read here.
        for (std::size_t t = started.size() + 1; t < threads; ++t) job(t);
    }
    job(0);
    for (std::thread &thread : started) thread.join();
}

// The CPUs this process may run on.
std::size_t UsableCpus() {
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
    const int n = CPU_COUNT(&set);
    return n > 0 ? static_cast<std::size_t>(n) : 1;
}

// Warns of a header's reports and raises its failure, as read() would.
void ReportHeader(const PathArg &path, const HeaderRead &read) {
    if (read.error != 0) RaiseOSError(path, read.error);
    for (const CollectedReport &r : read.reports) Warn(path.text, r.text);
    if (!read.shape.ok) RaiseFileFormatError(path, read.shape.report);
    if (read.shape.nx < 0 || read.shape.ny < 0 || read.shape.nz < 0)
        RaiseFileFormatError(path, "The header's node counts are negative");
}

py::tuple ShapeTuple(const tamrin::FieldShapeRead &shape) {
    return py::make_tuple(shape.nz, shape.ny, shape.nx);
}

// The Field attributes a header gives, axis positions included.
py::dict HeaderInfo(const tamrin::FieldShapeRead &shape) {
    py::dict info = InfoDict(shape.info);
    const int counts[3] = {shape.nx, shape.ny, shape.nz};
    const char *const axes[3] = {"x", "y", "z"};
    for (int a = 0; a < 3; ++a) info[axes[a]] = AxisPositions(shape.info, counts[a], a);
    info["valuemultiplier"] = shape.info.has_valuemultiplier
                                  ? py::object(py::float_(shape.info.valuemultiplier))
                                  : py::none();
    return info;
}

// The shape (nz, ny, nx) and the header's information of the file's first
// field, without reading its data: what read() would give, with the same
// errors for a file that cannot be opened or whose header is bad.
py::tuple ReadShape(const py::object &path_object) {
    const PathArg path = ToPath(path_object);
    const HeaderRead read = ReadHeader(path.bytes);
    ReportHeader(path, read);
    return py::make_tuple(ShapeTuple(read.shape), HeaderInfo(read.shape));
}

// The headers of a run's files in their order, each read as ReadShape
// reads it, the first file's information the only Python objects made:
// (shape, info, stamps, odd).  The first file that cannot be read raises
// its error, unless a file before it holds a field of another shape than
// the first file's: odd is then (its index, its shape); else None.  Their
// warnings come in the files' order, up to that file.  stamps holds, for
// each file up to it, its size and modification time in nanoseconds
// (int64 in the machine's order).  The headers are read in batches, each
// on up to 8 threads (as many as the process has CPUs, 32 files at least
// to a thread), so that a bad file early in a long run stops the reading
// soon after it.
py::tuple ReadRunHeaders(const py::sequence &paths) {
    constexpr std::size_t BATCH = 512, PER_THREAD = 32, MAX_THREADS = 8;
    const std::size_t count = paths.size();
    if (count == 0) throw py::value_error("the run holds no file");
    const std::size_t cpus = std::min(UsableCpus(), MAX_THREADS);
    std::vector<std::int64_t> stamps;
    stamps.reserve(2 * count);
    tamrin::FieldShapeRead first;
    py::object odd = py::none();
    std::vector<PathArg> names;
    std::vector<std::string> bytes;
    std::vector<HeaderRead> reads;
    for (std::size_t begin = 0; begin < count && odd.is_none(); begin += BATCH) {
        const std::size_t end = std::min(count, begin + BATCH);
        names.clear();
        bytes.clear();
        for (std::size_t k = begin; k < end; ++k) {
            names.push_back(ToPath(paths[k]));
            bytes.push_back(names.back().bytes);
        }
        reads.assign(end - begin, HeaderRead());
        ReadHeadersOnThreads(bytes, reads,
                             std::max<std::size_t>(1, std::min(cpus, (end - begin) / PER_THREAD)));
        for (std::size_t k = begin; k < end; ++k) {
            HeaderRead &read = reads[k - begin];
            ReportHeader(names[k - begin], read);
            stamps.push_back(static_cast<std::int64_t>(read.st.st_size));
            stamps.push_back(static_cast<std::int64_t>(read.st.st_mtim.tv_sec) * 1000000000 +
                             read.st.st_mtim.tv_nsec);
            if (k == 0) {
                first = std::move(read.shape);
            } else if (read.shape.nx != first.nx || read.shape.ny != first.ny ||
                       read.shape.nz != first.nz) {
                odd = py::make_tuple(k, ShapeTuple(read.shape));
                break;
            }
        }
    }
    py::bytes stamp_bytes(reinterpret_cast<const char *>(stamps.data()),
                          stamps.size() * sizeof(std::int64_t));
    return py::make_tuple(ShapeTuple(first), HeaderInfo(first), stamp_bytes, odd);
}

// ---------------------------------------------------------------------------
// Arguments of the writers

// A text argument as the bytes a header gets: UTF-8, lone surrogates back to
// the bytes they stand for.
std::string TextArg(const py::handle &value, const char *name) {
    // None is refused here like any other type that is not str, so callers for which None means a
    // default must test for it first. The name is used only in the message.
    if (!py::isinstance<py::str>(value))
        throw py::type_error(py::str("{} must be a str or None, not {}")
                                 .format(name, py::type::of(value).attr("__name__"))
                                 .cast<std::string>());
    // Just the surrogates that stand for single bytes, U+DC80 to U+DCFF, can be encoded; any other
    // lone surrogate raises UnicodeEncodeError, which is passed on.
    PyObject *bytes = PyUnicode_AsEncodedString(value.ptr(), "utf-8", "surrogateescape");
    if (bytes == nullptr) throw py::error_already_set();
    return py::reinterpret_steal<py::bytes>(bytes);
}

// A base or step argument: three finite numbers (x, y, z); a step must not
// be 0.
void TripleArg(const py::handle &value, const char *name, bool step, double out[3]) {
    const std::string wanted = std::string(name) + " must be three finite numbers (x, y, z)" +
                               (step ? ", none of them 0" : "");
    // A str is a sequence as well, and "123" would even have the right length, so it is ruled out
    // by name. A wrong type gives TypeError; a wrong length, an infinity or a zero step gives
    // ValueError, all with the same text.
    if (!py::isinstance<py::sequence>(value) || py::isinstance<py::str>(value))
        throw py::type_error(wanted);
    py::sequence seq = py::reinterpret_borrow<py::sequence>(value);
    if (seq.size() != 3) throw py::value_error(wanted);
    for (int a = 0; a < 3; ++a) {
        py::handle item = seq[a];
        if (!PyNumber_Check(item.ptr()) || py::isinstance<py::str>(item))
            throw py::type_error(wanted);
        const double v = py::float_(py::reinterpret_borrow<py::object>(item));
        // The zero test also catches -0.0, while a negative step is accepted. Numbers before a bad
        // one are already in out at this point: (1, 2, nan) leaves 1 and 2 there, so out must not
        // be used after an exception.
        if (!std::isfinite(v) || (step && v == 0)) throw py::value_error(wanted);
        out[a] = v;
    }
}

// The values to write: a Field's grid as it is, the grid an array of a
// Field's own memory belongs to, or a float32 or float64 array (nz, ny,
// nx, 3) or (ny, nx, 3) to copy into a new grid.
struct ValuesArg {
    Field *field = nullptr;  // the grid to write as it is
    py::array array;         // else these nodes, float32, C order
    int nx = 0, ny = 0, nz = 0;
};

// A float64 array as float32, C order, each value rounded once to the
// nearest float32 as a file's number would be.  A RuntimeWarning says how
// many finite values lie beyond float32's range (they become infinite).
py::array Float32Of(const py::array &a) {
    auto wide = py::array_t<double, py::array::c_style | py::array::forcecast>::ensure(a);
    if (!wide) throw py::error_already_set();
    std::vector<py::ssize_t> shape(a.shape(), a.shape() + a.ndim());
    py::array_t<float> narrow(shape);
    const double *from = wide.data();
    float *to = narrow.mutable_data();
    const py::ssize_t count = wide.size();
    // The smallest magnitude that rounds to infinity in single precision.
    constexpr double TOO_LARGE = 0x1.ffffffp+127;
    py::ssize_t outside = 0;
    for (py::ssize_t n = 0; n < count; ++n) {
        const double x = from[n];
        if (std::isfinite(x) && std::fabs(x) >= TOO_LARGE) {
            to[n] = std::copysign(std::numeric_limits<float>::infinity(), static_cast<float>(x));
            ++outside;
        } else {
            to[n] = static_cast<float>(x);
        }
    }
    if (outside > 0) {
        const std::string text = std::to_string(outside) +
                                 " of the float64 values lie beyond the range of float32 and are "
                                 "written as infinite";
        if (PyErr_WarnEx(PyExc_RuntimeWarning, text.c_str(), 1) != 0) throw py::error_already_set();
    }
    return narrow;
}

ValuesArg ValuesOf(const py::object &values) {
    ValuesArg v;
    if (py::isinstance<Field>(values)) {
        v.field = &values.cast<Field &>();
        return v;
    }
    if (!py::isinstance<py::array>(values))
        throw py::type_error(py::str("values must be a numpy.ndarray of float32 or float64 or a "
                                     "tamrin.Field, not {}")
                                 .format(py::type::of(values).attr("__name__"))
                                 .cast<std::string>());
    py::array a = py::reinterpret_borrow<py::array>(values);
    const bool wide = a.dtype().kind() == 'f' && a.dtype().itemsize() == 8;
    if (!wide && !a.dtype().equal(py::dtype::of<float>()))
        throw py::type_error(py::str("values must be float32 in the machine's byte order or "
                                     "float64, not {}; convert them with "
                                     "values.astype(numpy.float32)")
                                 .format(a.dtype())
                                 .cast<std::string>());
    const py::ssize_t ndim = a.ndim();
    if ((ndim != 3 && ndim != 4) || a.shape(ndim - 1) != 3)
        throw py::value_error(py::str("values must have the shape (nz, ny, nx, 3) or (ny, nx, 3), "
                                      "not {}")
                                  .format(values.attr("shape"))
                                  .cast<std::string>());
    const py::ssize_t nz = ndim == 4 ? a.shape(0) : 1, ny = a.shape(ndim - 3),
                      nx = a.shape(ndim - 2);
    const py::ssize_t limit = std::numeric_limits<int>::max();
    if (nx == 0 || ny == 0 || nz == 0) throw py::value_error("values must hold at least one node");
    if (nx > limit || ny > limit || nz > limit || nx * ny > limit / nz)
        throw py::value_error("values hold more nodes than a field can (2147483647)");
    v.nx = static_cast<int>(nx);
    v.ny = static_cast<int>(ny);
    v.nz = static_cast<int>(nz);
    if (wide) {
        v.array = Float32Of(a);
        return v;
    }
    // An array of a Field's whole block of numbers is written from that
    // grid.
    py::handle base = a.base();
    if (base && py::isinstance<Field>(base)) {
        Field &f = base.cast<Field &>();
        int fx, fy, fz;
        f.Grid().GetDimensions(fx, fy, fz);
        if (a.data() == f.Grid().GetFileValueBlock() && (a.flags() & py::array::c_style) &&
            fx == v.nx && fy == v.ny && fz == v.nz) {
            v.field = &f;
            return v;
        }
    }
    v.array = py::array_t<float, py::array::c_style>::ensure(a);
    if (!v.array) throw py::error_already_set();
    return v;
}

// The outcome of a write or a conversion made without the GIL.
struct WriteOutcome {
    enum Kind { OK, BAD_INPUT, BAD_LAYER, CANNOT_WRITE, NO_MEMORY } kind = OK;
    std::string failure;                   // one line: what went wrong
    std::vector<CollectedReport> reports;  // nonfatal reports of the input's read
};

[[noreturn]] void RaiseWriteFailure(const PathArg &path, const WriteOutcome &outcome) {
    py::str message = py::str("{}: {}").format(path.text, ReportText(outcome.failure));
    switch (outcome.kind) {
        case WriteOutcome::NO_MEMORY:
            PyErr_SetObject(PyExc_MemoryError, message.ptr());
            break;
        case WriteOutcome::BAD_LAYER:
            PyErr_SetObject(PyExc_ValueError, message.ptr());
            break;
        case WriteOutcome::CANNOT_WRITE:
            PyErr_SetObject(PyExc_OSError, message.ptr());
            break;
        default:
            RaiseFileFormatError(path, outcome.failure);
    }
    throw py::error_already_set();
}

// The description of a file written from an array.
constexpr char NEUTRAL_DESC[] = "Vector field written by the tamrin Python module";

// A path the writers take as a file: "-" would mean standard output to
// them, which a module that never writes to the terminal does not offer.
std::string OutputPath(const PathArg &path) {
    return AsFilePath(path.bytes);
}

// Writes values to path in format, with the library's writer of that format.
void WriteFieldFile(const OutputFormat &format, const py::object &path_object,
                    const py::object &values, const py::object &title, const py::object &desc,
                    const py::object &step, const py::object &base, const py::object &meshunit,
                    const py::object &valueunit) {
    PathArg path = ToPath(path_object);
    ValuesArg v = ValuesOf(values);
    ConvertOptions options;
    FieldWriteOptions &field = options.field;
    if (v.field != nullptr && py::isinstance<Field>(values)) {
        // A Field is written with what its file said, unless told otherwise.
        TakeFieldInfo(v.field->Grid().GetInfo(), field);
    } else {
        // An array's description says only where it comes from.
        field.desc = NEUTRAL_DESC;
    }
    if (!title.is_none()) field.title = TextArg(title, "title");
    if (!desc.is_none()) field.desc = TextArg(desc, "desc");
    if (!meshunit.is_none()) field.meshunit = TextArg(meshunit, "meshunit");
    if (!valueunit.is_none()) field.valueunit = TextArg(valueunit, "valueunit");
    if (!step.is_none()) TripleArg(step, "step", true, field.step);
    if (!base.is_none()) TripleArg(base, "base", false, field.base);
    const std::string target = OutputPath(path);
    const float *nodes = v.array ? static_cast<const float *>(v.array.data()) : nullptr;

    WriteOutcome outcome;
    {
        py::gil_scoped_release release;
        ReadScope scope(ReadScope::Collect);
        try {
            std::unique_ptr<GridVec3f> copy;
            GridVec3f *grid = v.field != nullptr ? &v.field->Grid() : nullptr;
            if (grid == nullptr) {
                // Every node is copied in, so none is cleared first.
                copy = std::make_unique<GridVec3f>("", 0, 0, 0, BoundingBox(), List<Vec3f>());
                copy->SetDimensionsUnset(v.nx, v.ny, v.nz);
                std::memcpy(static_cast<void *>(copy->GetNodeBlock()), nodes,
                            sizeof(Vec3f) * static_cast<std::size_t>(v.nx) * v.ny * v.nz);
                grid = copy.get();
            }
            if (Outcome written = WriteOutput(target, *grid, format, options); !written) {
                outcome.kind = WriteOutcome::CANNOT_WRITE;
                outcome.failure = written.report;
            }
        } catch (const ReadFailure &failure) {
            outcome.kind = WriteOutcome::NO_MEMORY;
            outcome.failure = ReportLastLine(failure.Text());
        } catch (const std::bad_alloc &) {
            outcome.kind = WriteOutcome::NO_MEMORY;
            outcome.failure = ErrMessage[ERR_NO_MEMORY];
        }
    }
    if (outcome.kind != WriteOutcome::OK) RaiseWriteFailure(path, outcome);
}

void Convert(const py::object &src_object, const py::object &dst_object,
             const py::object &format_name, const py::object &layer) {
    PathArg src = ToPath(src_object), dst = ToPath(dst_object);
    const OutputFormat *format = nullptr;
    if (format_name.is_none()) {
        format = OutputFormatOfPath(dst.bytes);
        if (format == nullptr)
            throw py::value_error(py::str("the format cannot be told from the name {!r}: give "
                                          "format= one of {}")
                                      .format(dst.text, OutputFormatNames())
                                      .cast<std::string>());
    } else {
        const std::string name = TextArg(format_name, "format");
        format = FindOutputFormat(name);
        if (format == nullptr)
            throw py::value_error(py::str("format must be one of {}, not {!r}")
                                      .format(OutputFormatNames(), format_name)
                                      .cast<std::string>());
    }
    ConvertOptions options;
    if (!layer.is_none()) {
        if (!py::isinstance<py::int_>(layer) || py::isinstance<py::bool_>(layer))
            throw py::type_error("layer must be an int (a z layer from 0) or None (all layers)");
        options.field.layer = ClampedInt(layer);
        if (options.field.layer < 0)
            throw py::value_error(py::str("layer must be a z layer from 0, not {}")
                                      .format(layer)
                                      .cast<std::string>());
    }
    // The file of an array named after a colon is the one to open.
    const int cannot_open = OpenError(SplitPath(src.bytes).file);
    if (cannot_open != 0) RaiseOSError(src, cannot_open);
    const std::string target = OutputPath(dst);

    WriteOutcome outcome;
    {
        py::gil_scoped_release release;
        ConvertResult result = ConvertFile(src.bytes, target, *format, options);
        outcome.reports = std::move(result.reports);
        outcome.failure = result.message;
        switch (result.status == ConvertResult::Failed ? result.cause : ConvertResult::NONE) {
            case ConvertResult::NONE:
                break;
            case ConvertResult::LAYER:
                outcome.kind = WriteOutcome::BAD_LAYER;
                break;
            case ConvertResult::OUTPUT:
                outcome.kind = WriteOutcome::CANNOT_WRITE;
                break;
            case ConvertResult::MEMORY:
                outcome.kind = WriteOutcome::NO_MEMORY;
                break;
            case ConvertResult::INPUT:
                outcome.kind =
                    IsNoMemory(result.message) ? WriteOutcome::NO_MEMORY : WriteOutcome::BAD_INPUT;
                break;
        }
    }
    for (const CollectedReport &r : outcome.reports) Warn(src.text, r.text);
    if (outcome.kind == WriteOutcome::BAD_INPUT) RaiseWriteFailure(src, outcome);
    if (outcome.kind != WriteOutcome::OK) RaiseWriteFailure(dst, outcome);
}

#ifdef TAMRIN_PYTHON_RENDER
// The picture options of render() and the notebook pictures, checked.
PictureOptions PictureOptionsArg(const py::object &size, const py::object &subsample,
                                 const py::object &rotation, const py::object &colour, bool legend,
                                 const py::object &layer) {
    PictureOptions options;
    const char *size_wanted = "size must be two whole numbers (width, height) of pixels";
    if (!py::isinstance<py::sequence>(size) || py::isinstance<py::str>(size) || py::len(size) != 2)
        throw py::type_error(size_wanted);
    py::sequence wh = py::reinterpret_borrow<py::sequence>(size);
    for (py::handle side : wh)
        if (!py::isinstance<py::int_>(side)) throw py::type_error(size_wanted);
    options.width = ClampedInt(wh[0]);
    options.height = ClampedInt(wh[1]);
    if (!subsample.is_none()) {
        if (!PyNumber_Check(subsample.ptr()) || py::isinstance<py::str>(subsample))
            throw py::type_error("subsample must be a number of node spacings, or None");
        options.subsample = py::float_(subsample);
        if (!(options.subsample > 0) || !std::isfinite(options.subsample))
            throw py::value_error("subsample must be a finite number above 0, or None");
    }
    if (!py::isinstance<py::int_>(rotation))
        throw py::type_error("rotation must be 0, 90, 180 or 270");
    options.rotation = ClampedInt(rotation);
    if (!ColouringFromName(TextArg(colour, "colour"), options.colouring))
        throw py::value_error(py::str("colour must be 'outofplane' or 'angle', not {!r}")
                                  .format(colour)
                                  .cast<std::string>());
    options.legend = legend;
    if (!layer.is_none()) {
        if (!py::isinstance<py::int_>(layer))
            throw py::type_error(
                "layer must be an int (a z layer from 0) or None (the middle one)");
        options.layer = ClampedInt(layer);
        if (options.layer < 0) throw py::value_error("layer must be a z layer from 0");
    }
    if (const Outcome checked = CheckPictureOptions(options); !checked)
        throw py::value_error(checked.report);
    return options;
}

// The figure options of render() and movie() (background, arrows, empty
// cells, annotations) into style.
void FigureStyleArg(const py::object &background, const py::object &range, const py::object &arrows,
                    bool keep_zero, bool colour_bar, bool scale_bar, const py::object &label,
                    FigureStyle &style) {
    if (!BackgroundFromName(TextArg(background, "background"), style.background))
        throw py::value_error(py::str("background must be one of {}, not {!r}")
                                  .format(BackgroundNames(), background)
                                  .cast<std::string>());
    if (!range.is_none()) {
        const char *range_wanted = "range must be two numbers (lo, hi) with lo below hi, or None";
        if (!py::isinstance<py::sequence>(range) || py::isinstance<py::str>(range) ||
            py::len(range) != 2)
            throw py::type_error(range_wanted);
        py::sequence lohi = py::reinterpret_borrow<py::sequence>(range);
        for (py::handle end : lohi)
            if (!PyNumber_Check(end.ptr()) || py::isinstance<py::str>(end))
                throw py::type_error(range_wanted);
        style.range.lo = py::float_(lohi[0]);
        style.range.hi = py::float_(lohi[1]);
        if (!(style.range.lo < style.range.hi) || !std::isfinite(style.range.lo) ||
            !std::isfinite(style.range.hi))
            throw py::value_error(range_wanted);
        style.range_fixed = true;
    }
    if (!ArrowSamplingFromName(TextArg(arrows, "arrows"), style.arrows))
        throw py::value_error(py::str("arrows must be 'sample' or 'average', not {!r}")
                                  .format(arrows)
                                  .cast<std::string>());
    style.keep_zero = keep_zero;
    style.colour_bar = colour_bar;
    style.scale_bar = scale_bar;
    if (!label.is_none()) style.label = TextArg(label, "label");
}

// The field of src (a Field, or a path read as read() reads it), checked
// to have the options' layer.
py::object PictureField(const py::object &src, const PictureOptions &options) {
    py::object field_object = py::isinstance<Field>(src) ? src : py::cast(Read(src));
    int nx, ny, nz;
    field_object.cast<Field &>().Grid().GetDimensions(nx, ny, nz);
    if (options.layer >= nz)
        throw py::value_error(py::str("No z layer {} in the field (layers 0 to {})")
                                  .format(options.layer, nz - 1)
                                  .cast<std::string>());
    return field_object;
}

// Renderer reports of a picture drawn, as warnings about dst.
void WarnPictureReports(const py::str &dst, const std::vector<CollectedReport> &reports) {
    for (const CollectedReport &r : reports)
        WarnAs(PyExc_RuntimeWarning, ReportMessage(dst, r.text));
}

// Runs draw (which returns an Outcome) without the GIL, in a collecting
// scope, into outcome.
template <class Draw>
void DrawPicture(WriteOutcome &outcome, Draw draw) {
    py::gil_scoped_release release;
    ReadScope scope(ReadScope::Collect);
    try {
        if (Outcome drawn = draw(); !drawn) {
            outcome.kind = WriteOutcome::CANNOT_WRITE;
            outcome.failure = drawn.report;
        }
    } catch (const ReadFailure &failure) {
        outcome.kind =
            IsNoMemory(failure.Text()) ? WriteOutcome::NO_MEMORY : WriteOutcome::CANNOT_WRITE;
        outcome.failure = ReportLastLine(failure.Text());
    } catch (const std::bad_alloc &) {
        outcome.kind = WriteOutcome::NO_MEMORY;
        outcome.failure = ErrMessage[ERR_NO_MEMORY];
    }
    outcome.reports = scope.Reports();
}

void RenderPicture(const py::object &src, const py::object &dst_object, const py::object &size,
                   const py::object &subsample, const py::object &rotation,
                   const py::object &colour, bool legend, const py::object &layer,
                   const py::object &background, const py::object &range, const py::object &arrows,
                   bool keep_zero, bool colour_bar, bool scale_bar, const py::object &label) {
    PathArg dst = ToPath(dst_object);
    PictureFormat format;
    if (!PictureFormatOfPath(dst.bytes, format))
        throw py::value_error(py::str("dst must name a .png, .svg or .pdf file, not {!r}")
                                  .format(dst.text)
                                  .cast<std::string>());
    PictureOptions options = PictureOptionsArg(size, subsample, rotation, colour, legend, layer);
    FigureStyleArg(background, range, arrows, keep_zero, colour_bar, scale_bar, label,
                   options.style);
    if (const Outcome checked = CheckPictureOptions(options); !checked)
        throw py::value_error(checked.report);
    // The picture never replaces the field's file (by any name).
    const PathArg src_path = ToPath(py::isinstance<Field>(src) ? src.cast<Field &>().Path() : src);
    if (Outcome kept = ReplacesInput(dst.bytes, SplitPath(src_path.bytes).file); !kept) {
        WriteOutcome outcome;
        outcome.kind = WriteOutcome::CANNOT_WRITE;
        outcome.failure = std::move(kept.report);
        RaiseWriteFailure(dst, outcome);
    }
    py::object field_object = PictureField(src, options);
    Field &field = field_object.cast<Field &>();
    WriteOutcome outcome;
    DrawPicture(outcome,
                [&] { return RenderMesh(field.Grid(), dst.bytes.c_str(), format, options); });
    WarnPictureReports(dst.text, outcome.reports);
    if (outcome.kind != WriteOutcome::OK) RaiseWriteFailure(dst, outcome);
}

// The picture render() draws, as the bytes of a PNG (or SVG), with where
// the field's range box lies in it (left, top, right, bottom, in pixels):
// for the notebook's pictures.
py::tuple PictureBytes(const py::object &src, const py::object &size, const py::object &subsample,
                       const py::object &rotation, const py::object &colour, bool legend,
                       const py::object &layer, const std::string &format_name) {
    PictureFormat format;
    if (!PictureFormatFromName(format_name, format))
        throw py::value_error("format must be 'png', 'svg' or 'pdf'");
    const PictureOptions options =
        PictureOptionsArg(size, subsample, rotation, colour, legend, layer);
    py::object field_object = PictureField(src, options);
    Field &field = field_object.cast<Field &>();
    std::string picture;
    tamrin::PictureFieldBox box;
    WriteOutcome outcome;
    DrawPicture(outcome, [&] {
        return tamrin::RenderMeshToMemory(field.Grid(), format, options, picture, box);
    });
    const PathArg where{"", py::str("<picture>")};
    WarnPictureReports(where.text, outcome.reports);
    if (outcome.kind != WriteOutcome::OK) RaiseWriteFailure(where, outcome);
    return py::make_tuple(py::bytes(picture),
                          py::make_tuple(box.left, box.top, box.right, box.bottom));
}
#endif

#ifdef TAMRIN_PYTHON_MOVIE
int MakeMovie(const py::object &paths, const py::object &dst_object, const py::object &fps,
              bool strict, const py::object &size, const py::object &subsample,
              const py::object &rotation, const py::object &colour, bool legend,
              const py::object &layer, const py::object &background, const py::object &range,
              const py::object &arrows, bool keep_zero, bool colour_bar, bool scale_bar,
              const py::object &label) {
    PathArg dst = ToPath(dst_object);
    MovieFormat format;
    if (!MovieFormatOfPath(dst.bytes, format))
        throw py::value_error(py::str("dst must name a .mp4 or .gif file, not {!r}")
                                  .format(dst.text)
                                  .cast<std::string>());
    if (py::isinstance<py::str>(paths) || py::isinstance<py::bytes>(paths) ||
        !py::isinstance<py::iterable>(paths))
        throw py::type_error("paths must be a sequence of paths (one a snapshot)");
    std::vector<std::string> inputs;
    std::vector<PathArg> names;
    for (py::handle p : py::reinterpret_borrow<py::iterable>(paths)) {
        names.push_back(ToPath(py::reinterpret_borrow<py::object>(p)));
        inputs.push_back(names.back().bytes);
    }
    if (inputs.empty()) throw py::value_error("paths holds no snapshot");
    if (!py::isinstance<py::int_>(fps)) throw py::type_error("fps must be a whole number");
    MovieOptions options;
    options.picture = PictureOptionsArg(size, subsample, rotation, colour, legend, layer);
    FigureStyleArg(background, range, arrows, keep_zero, colour_bar, scale_bar, label,
                   options.picture.style);
    options.fps = ClampedInt(fps);
    options.strict = strict;
    if (const Outcome checked = CheckMovieOptions(options); !checked)
        throw py::value_error(checked.report);
    MovieResult result;
    {
        py::gil_scoped_release release;
        result = WriteMovie(inputs, OutputPath(dst), format, options);
    }
    const auto name_of = [&](const std::string &bytes) {
        for (const PathArg &n : names)
            if (n.bytes == bytes) return n;
        return names.front();
    };
    if (!result.written && strict && !result.skipped.empty())
        RaiseFileFormatError(name_of(result.skipped.back().path), result.skipped.back().reason);
    for (const SkippedSnapshot &s : result.skipped) Warn(name_of(s.path).text, s.reason);
    if (!result.written) {
        WriteOutcome outcome;
        outcome.kind = WriteOutcome::CANNOT_WRITE;
        outcome.failure = result.error;
        RaiseWriteFailure(dst, outcome);
    }
    return result.frames;
}
#endif

// ---------------------------------------------------------------------------
// Analysis

// A Field argument, or a path read as read() reads it.
py::object FieldOf(const py::object &field_or_path) {
    if (py::isinstance<Field>(field_or_path)) return field_or_path;
    return py::cast(Read(field_or_path));
}

// A layer argument: None for every layer, else a z layer from 0.
int LayerArg(const py::object &layer) {
    if (layer.is_none()) return tamrin::EVERY_LAYER;
    if (!py::isinstance<py::int_>(layer) || py::isinstance<py::bool_>(layer))
        throw py::type_error("layer must be an int (a z layer from 0) or None (every layer)");
    const int k = ClampedInt(layer);
    if (k < 0)
        throw py::value_error(
            py::str("layer must be a z layer from 0, not {}").format(layer).cast<std::string>());
    return k;
}

[[noreturn]] void RaiseNoMemory() {
    PyErr_NoMemory();
    throw py::error_already_set();
}

// The library's report of a refused measurement as an exception:
// MemoryError when memory ran out, else ValueError (a layer the field
// lacks, shapes that differ).
[[noreturn]] void RaiseRefusal(const std::string &report) {
    if (IsNoMemory(report)) RaiseNoMemory();
    throw py::value_error(report);
}

py::object OptionalLayer(int layer) {
    return layer == tamrin::EVERY_LAYER ? py::none() : py::object(py::int_(layer));
}

// The statistics as a Python object: its attributes, and as_dict().
struct Stats {
    tamrin::FieldStats s;

    py::dict AsDict() const {
        py::dict d;
        d["layer"] = OptionalLayer(s.layer);
        d["cells"] = s.cells;
        d["nonzero"] = s.nonzero;
        d["mean"] = py::make_tuple(s.mean[0], s.mean[1], s.mean[2]);
        d["min_magnitude"] = s.min_magnitude;
        d["max_magnitude"] = s.max_magnitude;
        d["max_at"] = MaxAt();
        d["charge"] = s.charge;
        d["core"] = Core();
        return d;
    }
    py::object MaxAt() const {
        if (s.max_at[0] < 0) return py::none();
        return py::make_tuple(s.max_at[0], s.max_at[1], s.max_at[2]);
    }
    py::object Core() const {
        if (!s.has_core) return py::none();
        return py::make_tuple(s.core[0], s.core[1]);
    }
};

Stats StatsOf(const py::object &field_or_path, const py::object &layer) {
    const int k = LayerArg(layer);
    py::object f = FieldOf(field_or_path);
    const GridVec3f &grid = f.cast<Field &>().Grid();
    Stats s;
    Outcome measured;
    {
        py::gil_scoped_release release;
        measured = tamrin::ComputeStats(grid, k, s.s);
    }
    if (!measured) RaiseRefusal(measured.report);
    return s;
}

double ChargeOf(const py::object &field_or_path, const py::object &layer) {
    return StatsOf(field_or_path, layer).s.charge;
}

py::array ChargeDensity(const py::object &field_or_path, const py::object &layer) {
    const int k = LayerArg(layer);
    py::object f = FieldOf(field_or_path);
    const GridVec3f &grid = f.cast<Field &>().Grid();
    int nx, ny, nz;
    grid.GetDimensions(nx, ny, nz);
    const int first = k == tamrin::EVERY_LAYER ? 0 : k, count = k == tamrin::EVERY_LAYER ? nz : 1;
    if (k != tamrin::EVERY_LAYER && k >= nz)
        throw py::value_error(py::str("No z layer {} in the field (layers 0 to {})")
                                  .format(k, nz - 1)
                                  .cast<std::string>());
    py::array_t<double> out(std::vector<py::ssize_t>{count, ny, nx});
    double *data = out.mutable_data();
    bool ok = true;
    {
        py::gil_scoped_release release;
        std::vector<double> density;
        for (int l = 0; l < count && ok; ++l) {
            tamrin::ChargeOfLayer(grid, first + l, &density);
            ok = density.size() == static_cast<std::size_t>(nx) * ny;
            std::copy(density.begin(), density.end(), data + static_cast<std::size_t>(l) * nx * ny);
        }
    }
    if (!ok) RaiseNoMemory();
    if (k != tamrin::EVERY_LAYER) return out.attr("reshape")(ny, nx);
    return out;
}

// A vector of doubles as an array of shape (nz, ny, nx[, 3]); MemoryError
// for the empty vector of a derivative whose memory ran out.
py::array NodeArray(std::vector<double> &&values, const GridVec3f &grid, bool vectors) {
    int nx, ny, nz;
    grid.GetDimensions(nx, ny, nz);
    std::vector<py::ssize_t> shape = {nz, ny, nx};
    if (vectors) shape.push_back(3);
    if (values.size() != static_cast<std::size_t>(nx) * ny * nz * (vectors ? 3 : 1))
        RaiseNoMemory();
    py::array_t<double> out(shape);
    std::copy(values.begin(), values.end(), out.mutable_data());
    return out;
}

py::array CurlOf(const py::object &field_or_path) {
    py::object f = FieldOf(field_or_path);
    const GridVec3f &grid = f.cast<Field &>().Grid();
    std::vector<double> curl;
    {
        py::gil_scoped_release release;
        curl = tamrin::Curl(grid);
    }
    return NodeArray(std::move(curl), grid, true);
}

py::array DivergenceOf(const py::object &field_or_path) {
    py::object f = FieldOf(field_or_path);
    const GridVec3f &grid = f.cast<Field &>().Grid();
    std::vector<double> div;
    {
        py::gil_scoped_release release;
        div = tamrin::Divergence(grid);
    }
    return NodeArray(std::move(div), grid, false);
}

py::array DifferenceOf(const py::object &a_arg, const py::object &b_arg) {
    py::object fa = FieldOf(a_arg), fb = FieldOf(b_arg);
    const GridVec3f &a = fa.cast<Field &>().Grid(), &b = fb.cast<Field &>().Grid();
    auto out = std::make_unique<GridVec3f>("", 0, 0, 0, BoundingBox(), List<Vec3f>());
    tamrin::DifferenceStats numbers;
    Outcome taken;
    {
        py::gil_scoped_release release;
        taken = tamrin::Difference(a, b, numbers, out.get());
    }
    if (!taken) RaiseRefusal(taken.report);
    Field field(std::move(out), fa.cast<Field &>().Path());
    py::object owner = py::cast(std::move(field));
    return owner.cast<Field &>().Values(owner);
}

py::object Table(const py::object &paths_arg, const py::object &jobs_arg,
                 const py::object &layer_arg) {
    const int layer = LayerArg(layer_arg);
    int jobs = 0;
    if (!jobs_arg.is_none()) {
        if (!py::isinstance<py::int_>(jobs_arg) || py::isinstance<py::bool_>(jobs_arg))
            throw py::type_error("jobs must be an int from 1, or None (one per CPU)");
        jobs = ClampedInt(jobs_arg);
        if (jobs < 1) throw py::value_error("jobs must be an int from 1, or None (one per CPU)");
    }
    if (py::isinstance<py::str>(paths_arg) || py::isinstance<py::bytes>(paths_arg))
        throw py::type_error("paths must be a sequence of paths, not one path");
    std::vector<std::string> paths;
    std::vector<py::object> names;
    for (py::handle p : paths_arg) {
        PathArg path = ToPath(py::reinterpret_borrow<py::object>(p));
        paths.push_back(path.bytes);
        names.push_back(path.text);
    }
    std::vector<tamrin::StatsRow> rows;
    {
        py::gil_scoped_release release;
        tamrin::StatsOfFiles(paths, layer, jobs,
                             [&](tamrin::StatsRow &&row) { rows.push_back(std::move(row)); });
    }
    const std::size_t n = rows.size();
    py::module_ np = py::module_::import("numpy");
    const auto column = [&](auto get) {
        py::array_t<double> a(static_cast<py::ssize_t>(n));
        double *d = a.mutable_data();
        for (std::size_t i = 0; i < n; ++i)
            d[i] = rows[i].ok ? get(rows[i].stats) : std::numeric_limits<double>::quiet_NaN();
        return a;
    };
    const auto counts = [&](auto get) {
        py::array_t<std::int64_t> a(static_cast<py::ssize_t>(n));
        std::int64_t *d = a.mutable_data();
        for (std::size_t i = 0; i < n; ++i) d[i] = rows[i].ok ? get(rows[i].stats) : -1;
        return a;
    };
    const double none = std::numeric_limits<double>::quiet_NaN();
    py::dict cols;
    py::list files, layers, errors;
    py::array_t<std::int64_t> index(static_cast<py::ssize_t>(n));
    for (std::size_t i = 0; i < n; ++i) {
        files.append(names[i]);
        layers.append(layer == tamrin::EVERY_LAYER ? py::object(py::str("all"))
                                                   : py::object(py::int_(layer)));
        errors.append(rows[i].ok ? py::object(py::none())
                                 : py::object(FileText(String(rows[i].error.c_str()))));
        index.mutable_data()[i] = static_cast<std::int64_t>(i);
    }
    cols["file"] = np.attr("array")(files, "dtype"_a = "object");
    cols["index"] = index;
    cols["layer"] = np.attr("array")(layers, "dtype"_a = "object");
    cols["cells"] = counts([](const tamrin::FieldStats &s) { return s.cells; });
    cols["nonzero"] = counts([](const tamrin::FieldStats &s) { return s.nonzero; });
    cols["mean_x"] = column([](const tamrin::FieldStats &s) { return s.mean[0]; });
    cols["mean_y"] = column([](const tamrin::FieldStats &s) { return s.mean[1]; });
    cols["mean_z"] = column([](const tamrin::FieldStats &s) { return s.mean[2]; });
    cols["min_magnitude"] = column([](const tamrin::FieldStats &s) { return s.min_magnitude; });
    cols["max_magnitude"] = column([](const tamrin::FieldStats &s) { return s.max_magnitude; });
    cols["charge"] = column([](const tamrin::FieldStats &s) { return s.charge; });
    cols["core_x"] =
        column([&](const tamrin::FieldStats &s) { return s.has_core ? s.core[0] : none; });
    cols["core_y"] =
        column([&](const tamrin::FieldStats &s) { return s.has_core ? s.core[1] : none; });
    cols["error"] = np.attr("array")(errors, "dtype"_a = "object");
    try {
        py::module_ pandas = py::module_::import("pandas");
        return pandas.attr("DataFrame")(cols);
    } catch (const py::error_already_set &e) {
        if (!e.matches(PyExc_ImportError)) throw;
        return cols;
    }
}

// ---------------------------------------------------------------------------
// Documentation

const char MODULE_DOC[] = R"(Vector fields on rectangular meshes: VIO and KVX files as NumPy arrays.

    f = tamrin.read("m000123.vio")     # VIO or KVX, told apart by content
    f.values                           # float32 (nz, ny, nx, 3), x fastest
    tamrin.write_kvx("out.kvx", f.values, title="m000123.kvx")
    tamrin.convert("m000123.vio", "m000123.npy")      # kvx, vti, npy
    tamrin.render(f, "m000123.png")                    # png, svg, pdf

Errors are exceptions: OSError (FileNotFoundError, ...) for a file that
cannot be opened, tamrin.FileFormatError (a ValueError) for a bad or short
file, MemoryError when the field does not fit in memory.  Nonfatal reports
of a read that succeeds are tamrin.FileFormatWarning warnings.  The module
never writes to the terminal, and releases the GIL while it reads, writes,
converts or draws.)";

const char READ_DOC[] = R"(read(path, array=None, axes=None) -> Field

Reads the first field of a file: VIO, KVX, VTK XML image data (.vti) or
uniform rectilinear grid (.vtr), legacy VTK structured points, NumPy .npy
or .npz, or HDF5 when the module is built with it; the reader is chosen by
the file's content, not its name.

path:  str, bytes or os.PathLike; "FILE:NAME" names the array NAME of
       FILE, as tolvane takes it, when no file has the whole name.
array: the name of the array to read in a file that holds several (a VTK
       data array, an .npz member, an HDF5 dataset "/group/name", with
       "@T" for time step T of a 5-D dataset); None takes the first that
       can be a vector field.  ValueError when path names an array too.
axes:  the order of a bare array's axes in memory, slowest first: "zyxc"
       (as tolvane writes .npy), "czyx", "xyzc" or "cxyz"; None guesses
       "zyxc" or "czyx" from where the axis of 3 lies.

Returns a Field whose values share memory with the field read (no copy).
Raises OSError (FileNotFoundError, PermissionError, IsADirectoryError)
when the file cannot be opened, tamrin.FileFormatError for a file that is
not a field or is bad or short (its message is "path: " and the library's
report; .report holds the whole report), MemoryError when memory runs out.
Nonfatal reports (for example a missing end marker) are issued as
tamrin.FileFormatWarning warnings.)";

const char FIELD_DOC[] = R"(A vector field read from a file (made by tamrin.read).

values     numpy.ndarray, float32, shape (nz, ny, nx, 3), C order: the vector
           of node (i, j, k) is values[k, j, i].  The file's own numbers:
           a KVX file's data numbers as written (to float32), whatever its
           ValueRangeMaxMag; a VIO file's vector (d0, d1, d2) is
           (d0, d2, -d1) rounded to float32.  It shares memory with the
           field and keeps it alive.  Times valuemultiplier they are in
           valueunit.
shape      (nz, ny, nx)
range      ((xmin, ymin, zmin), (xmax, ymax, zmax)): the range box, in node
           units (node (i, j, k) sits at (i, j, k))
title, desc, meshunit, valueunit
           str, or None when the file has none (VIO files have none)
valuemultiplier
           float, or None when the file has none: values times it are in
           valueunit
base, step (x, y, z) tuples of float, or None when the file has none: node
           (i, j, k) lies at base + step * (i, j, k) in the mesh unit
x, y, z    numpy.ndarray, float64: the positions of the nodes along each
           axis in the mesh unit (nx, ny and nz of them; node units, from
           0 by 1, where the file gives no base and step)
extent     (xlo, xhi, ylo, yhi, zlo, zhi): the box the nodes' cells cover,
           half a step beyond the outer nodes, in the mesh unit;
           extent[:4] is what matplotlib's imshow(..., origin="lower")
           takes
cell_data  True when the file's values belong to its cells (VTK cell data):
           the nodes stand at the cell centres, where base and step put them
path       the file's name as given to read)";

const char WRITE_KVX_DOC[] =
    R"(write_kvx(path, values, title=None, desc=None, step=None, base=None, meshunit=None, valueunit=None)

Writes a KVX text file of one segment, with the library's KVX writer: the
same bytes as tolvane writes for the same field, title and description.
A Field read from a KVX file is written so that it reads back to the same
values.

path:    str, bytes or os.PathLike.  The file appears whole or not at all: it
         is written under a temporary name beside it and renamed into place.
values:  a float32 or float64 numpy.ndarray of shape (nz, ny, nx, 3) or
         (ny, nx, 3) (one layer), node (i, j, k) at values[k, j, i]
         (float64 values are rounded once to float32, as a file stores
         them, with a RuntimeWarning when some lie beyond float32's range);
         or a tamrin.Field, written with its file's numbers, and whose
         file's title, desc, units, base, step, valuemultiplier and value
         range are the defaults.
title, desc, meshunit, valueunit: str; None gives the field's own (for a
         Field) or "unknown.kvx", "Vector field written by the tamrin
         Python module", "unknown" and "Ms" for an array (tolvane's texts,
         but for the description).
step, base: (x, y, z) numbers; None gives the field's own or (1, 1, 1)
         and (0, 0, 0).

Raises TypeError or ValueError for values of another dtype or shape and
for bad texts, steps or bases; OSError when the file cannot be written;
MemoryError when memory runs out.)";

const char WRITE_VTI_DOC[] =
    R"(write_vti(path, values, title=None, desc=None, step=None, base=None, meshunit=None, valueunit=None)

Writes a VTK XML image data file (.vti) with the library's writer, as
tolvane -f vti does: the origin is base, the spacing step, the values one
point-data array named after valueunit.  The arguments and errors are
write_kvx's.)";

const char WRITE_NPY_DOC[] =
    R"(write_npy(path, values, title=None, desc=None, step=None, base=None, meshunit=None, valueunit=None)

Writes a NumPy array file (.npy) of the values, float32 (nz, ny, nx, 3), with
the library's writer, as tolvane -f npy does; numpy.load reads it back.  The
texts, step and base are taken and not stored (an .npy file holds only the
array).  The arguments and errors are write_kvx's.)";

const char WRITE_VIO_DOC[] =
    R"(write_vio(path, values, title=None, desc=None, step=None, base=None, meshunit=None, valueunit=None)

Writes a VIO binary file with the library's writer: the header in this
machine's byte order, title (cut to 447 bytes) as its text, the vectors as
doubles; tamrin.read gives the values back bit for bit.  VIO has no units,
bases, steps or description: they are taken and not stored.  The arguments
and errors are write_kvx's.)";

const char CONVERT_DOC[] = R"(convert(src, dst, format=None, layer=None)

Converts the file src (VIO or KVX, chosen by content) into dst, as tolvane
does for one file: the file's own numbers, with the title, description,
units, base, step, value multiplier and range of src's file where it has
them (a VIO file has none: the title is then made from src's name).

format:  "kvx", "vti" (VTK image data) or "npy" (NumPy array); None takes it
         from dst's extension.
layer:   a z layer (from 0) to write as a field of one layer; None writes
         every layer.

dst appears whole or not at all.  Raises OSError when src cannot be opened or
dst cannot be written, tamrin.FileFormatError for a bad or short src,
ValueError for an unknown format or a layer outside the field, MemoryError
when memory runs out; src's nonfatal reports are FileFormatWarning warnings.)";

const char RENDER_DOC[] =
    R"(render(src_or_field, dst, size=(800, 600), subsample=None, rotation=0, colour="outofplane", legend=False, layer=None, background="none", range=None, arrows="sample", keep_zero=False, colour_bar=False, scale_bar=False, label=None)

Draws a field as the viewer does (arrows coloured by their out-of-plane part
or their in-plane angle, markers, outline) into a PNG, SVG or PDF file,
chosen by dst's extension, without any window.

src_or_field: a path (read as tamrin.read reads it) or a tamrin.Field.
size:      (width, height) in pixels; the field is fitted into it.
subsample: the sample step in node spacings; None: an arrow about every 20
           pixels.
rotation:  0, 90, 180 or 270 degrees.
colour:    "outofplane" or "angle".
legend:    draw the colour legend in a strip below the field.
layer:     the z layer of a 3-D field; None: the middle one (nz // 2).
background: the colour of every cell under the arrows: "none",
           "outofplane", "angle", "x", "y", "z", "magnitude" or
           "charge" (the topological charge density).
range:     (lo, hi), the background's colour limits; None: from the field.
arrows:    "sample" (every N-th node) or "average" (the mean of each block).
keep_zero: cells of exactly (0, 0, 0) coloured and averaged as any other.
colour_bar, scale_bar: the background's colour bar with values and unit, a
           scale bar in the mesh unit, in a strip below the field.
label:     a label above the field: {name} {index} {layer} {title} {desc}
           filled in.

Raises ValueError for bad options, the errors of tamrin.read for a path that
cannot be read, OSError when the picture cannot be written.)";

const char MOVIE_DOC[] =
    R"(movie(paths, dst, fps=10, strict=False, **picture) -> int

Writes one movie of the snapshots at paths, in their order, to dst: an MP4
(H.264, yuv420p) or a GIF, chosen by dst's extension.  Every frame is drawn
as render draws it, with the same keyword arguments (size made even for an
MP4); a background's colour limits are those of the whole run unless range
fixes them.  Snapshots are drawn on all CPUs and encoded in order.  Returns
the number of frames.

A snapshot that cannot be read is skipped with a FileFormatWarning; with
strict it raises FileFormatError and no movie is written.  Raises
ValueError for bad options, OSError when the movie cannot be written (also
when no snapshot could be drawn).)";

const char STATS_DOC[] = R"(stats(field_or_path, layer=None) -> Stats

The statistics of a field (a tamrin.Field, or a path read as read() reads
it): of z layer `layer` (from 0), or of every layer with None.  Cells whose
vector is (0, 0, 0) are empty space: counted in cells, left out of the
rest.  Vectors are in the file's value unit, places in its mesh unit.

Stats attributes (and as_dict()): layer (None for every layer), cells,
nonzero, mean (x, y, z over the non-zero cells), min_magnitude and
max_magnitude (over the non-zero cells), max_at (i, j, k) of the largest
vector or None, charge (the topological charge; for every layer the mean
of the layers'), core (x, y) or None: the charge-weighted centre when the
charge is at least 3/4 in magnitude, else the place of the largest
out-of-plane component (sub-cell, by a parabola).  Raises ValueError for a
layer the field lacks.)";

const char CHARGE_DOC[] = R"(topological_charge(field_or_path, layer=None) -> float

The topological charge of z layer `layer` (None: the mean over the
layers): the signed solid angles of the triangles of neighbouring unit
vectors (two a square of four nodes), summed and divided by 4 pi; a
triangle with an empty cell is left out.  About +-1 for a skyrmion, +-1/2
for a vortex, 0 for a uniform field.)";

const char DENSITY_DOC[] = R"(charge_density(field_or_path, layer=None) -> numpy.ndarray

The topological charge of each node: float64 (ny, nx) for a layer, (nz,
ny, nx) for None; each triangle's charge is shared by its three corners, so
a layer's values add up to its charge.)";

const char CURL_DOC[] = R"(curl(field_or_path) -> numpy.ndarray

The curl of the field, float64 (nz, ny, nx, 3), in value unit per mesh
unit: central differences between neighbours, one-sided where a neighbour
is missing (the edge, or an empty cell), with the file's steps; 0 on empty
cells and along an axis of one node.)";

const char DIVERGENCE_DOC[] = R"(divergence(field_or_path) -> numpy.ndarray

The divergence of the field, float64 (nz, ny, nx), computed as curl()
computes the curl.)";

const char DIFFERENCE_DOC[] = R"(difference(a, b) -> numpy.ndarray

a - b node by node, float32 (nz, ny, nx, 3), each field taken in its own
value unit (for two files of one unit, the difference in that unit).
Raises ValueError when the fields differ in shape.)";

const char TABLE_DOC[] = R"(table(paths, jobs=None, layer=None) -> pandas.DataFrame

The statistics of many files, one row each in the order of paths, measured
on `jobs` threads at once (None: one per CPU) with the GIL released; the
columns of tolvane --table: file, index, layer, cells, nonzero, mean_x,
mean_y, mean_z, min_magnitude, max_magnitude, charge, core_x, core_y,
error.  A file that cannot be read gives its row with the error and NaN
numbers (cells and nonzero -1); the other rows stay.  Without pandas, a
dict of NumPy arrays, one per column.)";

}  // namespace

// The compiled part of the package tamrin (python/tamrin/__init__.py), which
// offers everything it defines.
PYBIND11_MODULE(_tamrin, m) {
    m.doc() = MODULE_DOC;
    m.attr("__version__") = tamrin::VERSION;

    file_format_error = PyErr_NewExceptionWithDoc(
        "tamrin.FileFormatError",
        "A file that is not a vector field, or a bad or short one.  str(e) is \"path: \" and "
        "the library's report; e.filename is the path, e.report the whole report text.",
        PyExc_ValueError, nullptr);
    file_format_warning = PyErr_NewExceptionWithDoc(
        "tamrin.FileFormatWarning",
        "A nonfatal report about a file that was read all the same (\"path: \" and the "
        "report).",
        PyExc_UserWarning, nullptr);
    if (file_format_error == nullptr || file_format_warning == nullptr)
        throw py::error_already_set();
    m.attr("FileFormatError") = py::handle(file_format_error);
    m.attr("FileFormatWarning") = py::handle(file_format_warning);

    py::class_<Field>(m, "Field", FIELD_DOC)
        .def_property_readonly(
            "values", [](py::object self) { return self.cast<Field &>().Values(self); },
            "The node values: float32 array (nz, ny, nx, 3) sharing the field's memory.")
        .def_property_readonly("shape", &Field::Shape, "(nz, ny, nx)")
        .def_property_readonly(
            "range",
            [](const Field &f) {
                BoundingBox box;
                f.Grid().GetRange(box);
                return py::make_tuple(py::make_tuple(box.min.x, box.min.y, box.min.z),
                                      py::make_tuple(box.max.x, box.max.y, box.max.z));
            },
            "((xmin, ymin, zmin), (xmax, ymax, zmax)) in node units")
        .def_property_readonly(
            "title",
            [](const Field &f) {
                return OptionalText(f.Grid().GetInfo().has_title, f.Grid().GetInfo().title);
            },
            "The file's title, or None")
        .def_property_readonly(
            "desc",
            [](const Field &f) {
                return OptionalText(f.Grid().GetInfo().has_desc, f.Grid().GetInfo().desc);
            },
            "The file's description (its desc lines joined), or None")
        .def_property_readonly(
            "meshunit",
            [](const Field &f) {
                return OptionalText(f.Grid().GetInfo().has_meshunit, f.Grid().GetInfo().meshunit);
            },
            "The unit of base and step, or None")
        .def_property_readonly(
            "valueunit",
            [](const Field &f) {
                return OptionalText(f.Grid().GetInfo().has_valueunit, f.Grid().GetInfo().valueunit);
            },
            "The unit of the values, or None")
        .def_property_readonly(
            "base",
            [](const Field &f) {
                return OptionalTriple(f.Grid().GetInfo().has_base, f.Grid().GetInfo().base);
            },
            "(x, y, z) position of node (0, 0, 0) in the mesh unit, or None")
        .def_property_readonly(
            "step",
            [](const Field &f) {
                return OptionalTriple(f.Grid().GetInfo().has_step, f.Grid().GetInfo().step);
            },
            "(x, y, z) node spacing in the mesh unit, or None")
        .def_property_readonly(
            "valuemultiplier",
            [](const Field &f) -> py::object {
                const FieldInfo &info = f.Grid().GetInfo();
                if (!info.has_valuemultiplier) return py::none();
                return py::float_(info.valuemultiplier);
            },
            "The file's valuemultiplier (values times it are in valueunit), or None")
        .def_property_readonly(
            "x", [](const Field &f) { return NodePositions(f, 0); },
            "The nodes' x positions in the mesh unit (float64, nx of them)")
        .def_property_readonly(
            "y", [](const Field &f) { return NodePositions(f, 1); },
            "The nodes' y positions in the mesh unit (float64, ny of them)")
        .def_property_readonly(
            "z", [](const Field &f) { return NodePositions(f, 2); },
            "The nodes' z positions in the mesh unit (float64, nz of them)")
        .def_property_readonly("extent", &Extent,
                               "(xlo, xhi, ylo, yhi, zlo, zhi) in the mesh unit: half a step "
                               "beyond the outer nodes")
        .def_property_readonly(
            "cell_data", [](const Field &f) { return f.Grid().GetInfo().cell_data; },
            "True when the file's values belong to cells (nodes at the cell centres)")
        .def_property_readonly("path", &Field::Path, "The file's name as given to read")
        .def("__repr__", [](const Field &f) {
            py::tuple s = f.Shape();
            return py::str("<tamrin.Field {!r} {} x {} x {}>").format(f.Path(), s[0], s[1], s[2]);
        });

    py::class_<Stats>(m, "Stats", "The statistics of a field (made by tamrin.stats)")
        .def_property_readonly("layer", [](const Stats &s) { return OptionalLayer(s.s.layer); })
        .def_property_readonly("cells", [](const Stats &s) { return s.s.cells; })
        .def_property_readonly("nonzero", [](const Stats &s) { return s.s.nonzero; })
        .def_property_readonly(
            "mean",
            [](const Stats &s) { return py::make_tuple(s.s.mean[0], s.s.mean[1], s.s.mean[2]); })
        .def_property_readonly("min_magnitude", [](const Stats &s) { return s.s.min_magnitude; })
        .def_property_readonly("max_magnitude", [](const Stats &s) { return s.s.max_magnitude; })
        .def_property_readonly("max_at", &Stats::MaxAt)
        .def_property_readonly("charge", [](const Stats &s) { return s.s.charge; })
        .def_property_readonly("core", &Stats::Core)
        .def("as_dict", &Stats::AsDict, "The attributes as a dict")
        .def("__repr__",
             [](const Stats &s) { return py::str("<tamrin.Stats {}>").format(s.AsDict()); });

    m.def("read", &Read, py::arg("path"), py::kw_only(), py::arg("array") = py::none(),
          py::arg("axes") = py::none(), READ_DOC);
    m.def("_read_into", &ReadInto, py::arg("path"), py::arg("out"),
          "_read_into(path, out): the file's numbers, as read(path).values gives them, read "
          "straight into out (float32, C-contiguous, writeable, of the field's shape (nz, ny, nx, "
          "3)), with no allocation or copy of its own; a field of another shape is refused by "
          "name (tamrin.FileFormatError, the field's shape in .shape)");
    m.def("_read_planes", &ReadPlanes, py::arg("paths"), py::arg("out"),
          "_read_planes(paths, out): the files' numbers, each component as a plane: out "
          "(float32, C-contiguous, writeable, of the shape (len(paths), 3, nz, ny, nx)) gets "
          "out[k, c] = read(paths[k]).values[..., c]; a field of another shape is refused by "
          "name (tamrin.FileFormatError, the field's shape in .shape)");
    m.def("_shape", &ReadShape, py::arg("path"),
          "_shape(path) -> ((nz, ny, nx), info): the shape and header of the file's first field "
          "(info: the Field attributes title, desc, meshunit, valueunit, valuemultiplier, base, "
          "step, x, y, z), its data not read");
    m.def("_run_headers", &ReadRunHeaders, py::arg("paths"),
          "_run_headers(paths) -> (shape, info, stamps, odd): the headers of a run's files in "
          "order, as _shape reads each: the first file's shape and info, the files' sizes and "
          "modification times (bytes of int64 pairs), and (index, shape) of the first file whose "
          "shape is not the first's, or None; the first file that "
          "cannot be read before it raises as _shape does");
    // The writers, each the library's own writer of its format.
    const struct {
        const char *name;
        const OutputFormat *format;
        const char *doc;
    } writers[] = {
        {"write_kvx", FindOutputFormat("kvx"), WRITE_KVX_DOC},
        {"write_vti", FindOutputFormat("vti"), WRITE_VTI_DOC},
        {"write_npy", FindOutputFormat("npy"), WRITE_NPY_DOC},
        {"write_vio", &tamrin::VioOutputFormat(), WRITE_VIO_DOC},
    };
    for (const auto &w : writers) {
        const OutputFormat *format = w.format;
        m.def(
            w.name,
            [format](const py::object &path, const py::object &values, const py::object &title,
                     const py::object &desc, const py::object &step, const py::object &base,
                     const py::object &meshunit, const py::object &valueunit) {
                WriteFieldFile(*format, path, values, title, desc, step, base, meshunit, valueunit);
            },
            py::arg("path"), py::arg("values"), py::kw_only(), py::arg("title") = py::none(),
            py::arg("desc") = py::none(), py::arg("step") = py::none(),
            py::arg("base") = py::none(), py::arg("meshunit") = py::none(),
            py::arg("valueunit") = py::none(), w.doc);
    }
    m.def("stats", &StatsOf, py::arg("field_or_path"), py::arg("layer") = py::none(), STATS_DOC);
    m.def("topological_charge", &ChargeOf, py::arg("field_or_path"), py::arg("layer") = py::none(),
          CHARGE_DOC);
    m.def("charge_density", &ChargeDensity, py::arg("field_or_path"), py::arg("layer") = py::none(),
          DENSITY_DOC);
    m.def("curl", &CurlOf, py::arg("field_or_path"), CURL_DOC);
    m.def("divergence", &DivergenceOf, py::arg("field_or_path"), DIVERGENCE_DOC);
    m.def("difference", &DifferenceOf, py::arg("a"), py::arg("b"), DIFFERENCE_DOC);
    m.def("table", &Table, py::arg("paths"), py::arg("jobs") = py::none(),
          py::arg("layer") = py::none(), TABLE_DOC);
    m.def("convert", &Convert, py::arg("src"), py::arg("dst"), py::kw_only(),
          py::arg("format") = py::none(), py::arg("layer") = py::none(), CONVERT_DOC);
#ifdef TAMRIN_PYTHON_RENDER
    m.def("render", &RenderPicture, py::arg("src_or_field"), py::arg("dst"), py::kw_only(),
          py::arg("size") = py::make_tuple(800, 600), py::arg("subsample") = py::none(),
          py::arg("rotation") = 0, py::arg("colour") = "outofplane", py::arg("legend") = false,
          py::arg("layer") = py::none(), py::arg("background") = "none",
          py::arg("range") = py::none(), py::arg("arrows") = "sample", py::arg("keep_zero") = false,
          py::arg("colour_bar") = false, py::arg("scale_bar") = false,
          py::arg("label") = py::none(), RENDER_DOC);
    m.def(
        "_colour_map",
        [] {
            const DisplayColorMapClass map;
            py::list colours;
            for (int i = 0; i < COLORMAPSIZE; ++i) {
                const DisplayColor c = map.GetRgb(i);
                colours.append(py::make_tuple(c.red / 255.0, c.green / 255.0, c.blue / 255.0));
            }
            return colours;
        },
        "_colour_map() -> the out-of-plane colouring's colours, from -z to +z, as (r, g, b) in "
        "0..1");
    m.def("_picture", &PictureBytes, py::arg("src_or_field"), py::kw_only(),
          py::arg("size") = py::make_tuple(800, 600), py::arg("subsample") = py::none(),
          py::arg("rotation") = 0, py::arg("colour") = "outofplane", py::arg("legend") = false,
          py::arg("layer") = py::none(), py::arg("format") = "png",
          "_picture(src_or_field, **render options, format='png') -> (bytes, (left, top, right, "
          "bottom)): the picture render() draws, and where the field's range box lies in it");
#endif
#ifdef TAMRIN_PYTHON_MOVIE
    m.def("movie", &MakeMovie, py::arg("paths"), py::arg("dst"), py::kw_only(), py::arg("fps") = 10,
          py::arg("strict") = false, py::arg("size") = py::make_tuple(800, 600),
          py::arg("subsample") = py::none(), py::arg("rotation") = 0,
          py::arg("colour") = "outofplane", py::arg("legend") = false,
          py::arg("layer") = py::none(), py::arg("background") = "none",
          py::arg("range") = py::none(), py::arg("arrows") = "sample", py::arg("keep_zero") = false,
          py::arg("colour_bar") = false, py::arg("scale_bar") = false,
          py::arg("label") = py::none(), MOVIE_DOC);
#endif
}
