// tamrin_module.cpp - the Python module tamrin.
//
// read() opens a VIO or KVX file through the reader registry and gives a
// Field whose values are the grid's own node block seen as a NumPy array
// (float32, shape (nz, ny, nx, 3), C order: the grid keeps its nodes x
// fastest, then y, then z, three floats each), so nothing is copied.  The
// array keeps the Field, and so the grid, alive.
//
// Every read runs inside a collecting read scope with the GIL released: a
// fatal report about the data ends the read, not the process, and becomes
// tamrin.FileFormatError (MemoryError when memory ran out); the nonfatal
// reports of a read that succeeds become tamrin.FileFormatWarning warnings.
// Nothing is ever written to the terminal.

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include <tamrin/misc.h>
#include <tamrin/vecfile.h>
#include <tamrin/vector.h>

namespace py = pybind11;

namespace {

// The module's exception and warning types, made at import.
PyObject *file_format_error = nullptr;
PyObject *file_format_warning = nullptr;

// ---------------------------------------------------------------------------
// Paths and texts

// A path argument (str, bytes or os.PathLike) as the bytes the system takes
// and as the text messages show.
struct PathArg {
    std::string bytes;
    py::str text;
};

PathArg ToPath(const py::object &path) {
    py::module_ os = py::module_::import("os");
    PathArg p;
    p.bytes = py::bytes(os.attr("fsencode")(path));
    p.text = os.attr("fsdecode")(path);
    return p;
}

// A text from a file as str: UTF-8, with bytes that are not UTF-8 kept as
// lone surrogates, so that writing the text back gives the same bytes.
py::str FileText(const String &s) {
    PyObject *o = PyUnicode_DecodeUTF8(s.GetStr(), s.Length(), "surrogateescape");
    if (o == nullptr) throw py::error_already_set();
    return py::reinterpret_steal<py::str>(o);
}

// "path: message" for the report text: its last line (the message without
// the location lines), which names the cause.
py::str ReportMessage(const py::str &path, const std::string &report) {
    std::string line = ReportLastLine(report);
    PyObject *o =
        PyUnicode_DecodeUTF8(line.data(), static_cast<Py_ssize_t>(line.size()), "surrogateescape");
    if (o == nullptr) throw py::error_already_set();
    return py::str("{}: {}").format(path, py::reinterpret_steal<py::str>(o));
}

[[noreturn]] void RaiseFileFormatError(const PathArg &path, const std::string &report) {
    py::object error =
        py::reinterpret_borrow<py::object>(file_format_error)(ReportMessage(path.text, report));
    error.attr("filename") = path.text;
    error.attr("report") = py::str(report);
    PyErr_SetObject(file_format_error, error.ptr());
    throw py::error_already_set();
}

[[noreturn]] void RaiseOSError(const PathArg &path, int error) {
    errno = error;
    PyErr_SetFromErrnoWithFilenameObject(PyExc_OSError, path.text.ptr());
    throw py::error_already_set();
}

void Warn(const py::str &path, const std::string &report) {
    py::str message = ReportMessage(path, report);
    if (PyErr_WarnEx(file_format_warning, message.cast<std::string>().c_str(), 1) != 0)
        throw py::error_already_set();
}

// ---------------------------------------------------------------------------
// Reading

// What one read gives, made without the GIL.
struct ReadOutcome {
    enum Kind { OK, CANNOT_OPEN, BAD_FILE, NO_MEMORY } kind = OK;
    int error = 0;  // the system's reason of CANNOT_OPEN
    std::unique_ptr<GridVec3f> grid;
    std::vector<CollectedReport> reports;  // nonfatal reports and notices, in order
    std::string failure;                   // the report that ended a failed read
};

bool IsNoMemory(const std::string &report) {
    return ReportLastLine(report).find(ErrMessage[ERR_NO_MEMORY]) != std::string::npos;
}

// Reads the first field of the file at path with ReadVectorField, inside a
// collecting scope that keeps every report from the terminal.
ReadOutcome ReadField(const std::string &path) {
    ReadOutcome out;
    // Asked before the registry opens the file, so that a file that cannot
    // be opened is told by the system's own reason.  The file itself is not
    // opened here: opening a named pipe would take its writer's data.
    struct stat st;
    int error = 0;
    if (::stat(path.c_str(), &st) != 0 || ::access(path.c_str(), R_OK) != 0)
        error = errno;
    else if (S_ISDIR(st.st_mode))
        error = EISDIR;
    if (error != 0) {
        out.kind = ReadOutcome::CANNOT_OPEN;
        out.error = error;
        return out;
    }
    try {
        ReadScope scope(ReadScope::Collect);
        VectorFieldRead read = ReadVectorField(path.c_str());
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
    Field(std::unique_ptr<GridVec3f> grid, py::str path)
        : grid_(std::move(grid)), path_(std::move(path)) {}

    const GridVec3f &Grid() const { return *grid_; }
    GridVec3f &Grid() { return *grid_; }
    const py::str &Path() const { return path_; }

    py::tuple Shape() const {
        int nx, ny, nz;
        grid_->GetDimensions(nx, ny, nz);
        return py::make_tuple(nz, ny, nx);
    }

    // The node block as an array whose base is owner (the Field object).
    py::array Values(const py::object &owner) {
        int nx, ny, nz;
        grid_->GetDimensions(nx, ny, nz);
        const std::vector<py::ssize_t> shape = {nz, ny, nx, 3};
        float *data = reinterpret_cast<float *>(grid_->GetNodeBlock());
        // A grid of no nodes has no block; an array of no elements needs none.
        if (data == nullptr) return py::array_t<float>(shape);
        static_assert(sizeof(Vec3f) == 3 * sizeof(float), "a node is three packed floats");
        return py::array_t<float>(shape, data, owner);
    }

  private:
    std::unique_ptr<GridVec3f> grid_;
    py::str path_;
};

py::object OptionalText(bool present, const String &text) {
    if (!present) return py::none();
    return FileText(text);
}

py::object OptionalTriple(bool present, const double v[3]) {
    if (!present) return py::none();
    return py::make_tuple(v[0], v[1], v[2]);
}

Field Read(const py::object &path_object) {
    PathArg path = ToPath(path_object);
    ReadOutcome outcome;
    {
        py::gil_scoped_release release;
        outcome = ReadField(path.bytes);
    }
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
    return Field(std::move(outcome.grid), path.text);
}

// ---------------------------------------------------------------------------
// Documentation

const char MODULE_DOC[] = R"(Vector fields on rectangular meshes: VIO and KVX files as NumPy arrays.

    f = tamrin.read("m000123.vio")     # VIO or KVX, told apart by content
    f.values                           # float32 (nz, ny, nx, 3), x fastest

Errors are exceptions: OSError (FileNotFoundError, ...) for a file that
cannot be opened, tamrin.FileFormatError (a ValueError) for a bad or short
file, MemoryError when the field does not fit in memory.  Nonfatal reports
of a read that succeeds are tamrin.FileFormatWarning warnings.  The module
never writes to the terminal, and releases the GIL while it reads.)";

const char READ_DOC[] = R"(read(path) -> Field

Reads the first field of a VIO or KVX file; the reader is chosen by the
file's content, not its name.

path: str, bytes or os.PathLike.

Returns a Field whose values share memory with the field read (no copy).
Raises OSError (FileNotFoundError, PermissionError, IsADirectoryError)
when the file cannot be opened, tamrin.FileFormatError for a file that is
not a field or is bad or short (its message is "path: " and the library's
report; .report holds the whole report), MemoryError when memory runs out.
Nonfatal reports (for example a missing end marker) are issued as
tamrin.FileFormatWarning warnings.)";

const char FIELD_DOC[] = R"(A vector field read from a file (made by tamrin.read).

values     numpy.ndarray, float32, shape (nz, ny, nx, 3), C order: the vector
           of node (i, j, k) is values[k, j, i].  It shares memory with the
           field and keeps it alive.  A KVX file's values are divided by
           its ValueRangeMaxMag when that is above 1.49012e-8, as the
           library holds them; a VIO file's vector (d0, d1, d2) is
           (d0, d2, -d1) rounded to float32.
shape      (nz, ny, nx)
range      ((xmin, ymin, zmin), (xmax, ymax, zmax)): the range box, in node
           units (node (i, j, k) sits at (i, j, k))
title, desc, meshunit, valueunit
           str, or None when the file has none (VIO files have none)
base, step (x, y, z) tuples of float, or None when the file has none: node
           (i, j, k) lies at base + step * (i, j, k) in the mesh unit
path       the file's name as given to read)";

}  // namespace

PYBIND11_MODULE(tamrin, m) {
    m.doc() = MODULE_DOC;
    m.attr("__version__") = TAMRIN_VERSION;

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
        .def_property_readonly("path", &Field::Path, "The file's name as given to read")
        .def("__repr__", [](const Field &f) {
            py::tuple s = f.Shape();
            return py::str("<tamrin.Field {!r} {} x {} x {}>").format(f.Path(), s[0], s[1], s[2]);
        });

    m.def("read", &Read, py::arg("path"), READ_DOC);
}
