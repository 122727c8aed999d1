// hdf5read.cpp - the reader of HDF5 files, through Debian's libhdf5,
// opened at run time.
//
// The field is the dataset the request names ("/group/m", with "@T" for
// time step T of a 5-D dataset (t, z, y, x, 3)) or the only 4-D dataset of
// floats in the file; its axes are (nz, ny, nx, 3), (3, nz, ny, nx) or the
// order the request gives.  The attributes step, base (three numbers),
// meshunit and valueunit (texts) of the dataset, or else of its group, give
// the geometry and units.
//
// libhdf5 as Debian builds it is not safe on several threads at once, and
// its error reports go to standard error unless turned off: every call
// into it is made under one lock of this module, with the library's
// automatic error printing off for the time of the read (and put back
// after).  The lock is the module's only state.
//
// Nothing links libhdf5: its headers give the prototypes and types, and
// the library is opened at run time when a file told as HDF5 is read, its
// functions and its native type identifiers (variables that hold their
// value once H5open has run) looked up into a table of this read.  Loading
// it costs some 30 shared libraries (curl, SSL, Kerberos...), which a
// program that reads no HDF5 file never loads.  A machine without the
// library refuses HDF5 files with the loader's reason.

#include <hdf5.h>

#include <sys/stat.h>

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstring>
#include <limits>
#include <mutex>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "read/arrayread.h"
#include "read/otherformats.h"
#include "support/dynload.h"

namespace tamrin {

namespace {

// Held by every read: libhdf5 is not thread-safe.
std::mutex hdf5_lock;

// The names of the shared library, Debian's serial build first.
constexpr const char *HDF5_LIBRARIES[] = {"libhdf5_serial.so.103", "libhdf5.so.103",
                                          "libhdf5_serial.so", "libhdf5.so"};

// H5F_ACC_RDONLY without the call of H5open its macro makes.
constexpr unsigned READ_ONLY = 0u;

// The functions of libhdf5 this reader calls, and its native types.
struct Hdf5Api {
    decltype(&::H5Aclose) Aclose = nullptr;
    decltype(&::H5Aexists) Aexists = nullptr;
    decltype(&::H5Aget_space) Aget_space = nullptr;
    decltype(&::H5Aget_type) Aget_type = nullptr;
    decltype(&::H5Aopen) Aopen = nullptr;
    decltype(&::H5Aread) Aread = nullptr;
    decltype(&::H5Dclose) Dclose = nullptr;
    decltype(&::H5Dget_create_plist) Dget_create_plist = nullptr;
    decltype(&::H5Dget_space) Dget_space = nullptr;
    decltype(&::H5Dget_storage_size) Dget_storage_size = nullptr;
    decltype(&::H5Dget_type) Dget_type = nullptr;
    decltype(&::H5Dopen2) Dopen2 = nullptr;
    decltype(&::H5Dread) Dread = nullptr;
    decltype(&::H5Eget_auto2) Eget_auto2 = nullptr;
    decltype(&::H5Eset_auto2) Eset_auto2 = nullptr;
    decltype(&::H5Fclose) Fclose = nullptr;
    decltype(&::H5Fopen) Fopen = nullptr;
    decltype(&::H5Lexists) Lexists = nullptr;
    decltype(&::H5Oclose) Oclose = nullptr;
    decltype(&::H5Oexists_by_name) Oexists_by_name = nullptr;
    decltype(&::H5Oopen) Oopen = nullptr;
    decltype(&::H5Ovisit) Ovisit = nullptr;
    decltype(&::H5Pclose) Pclose = nullptr;
    decltype(&::H5Pget_nfilters) Pget_nfilters = nullptr;
    decltype(&::H5Sclose) Sclose = nullptr;
    decltype(&::H5Screate_simple) Screate_simple = nullptr;
    decltype(&::H5Sget_simple_extent_dims) Sget_simple_extent_dims = nullptr;
    decltype(&::H5Sget_simple_extent_ndims) Sget_simple_extent_ndims = nullptr;
    decltype(&::H5Sget_simple_extent_npoints) Sget_simple_extent_npoints = nullptr;
    decltype(&::H5Sselect_hyperslab) Sselect_hyperslab = nullptr;
    decltype(&::H5Tclose) Tclose = nullptr;
    decltype(&::H5Tcopy) Tcopy = nullptr;
    decltype(&::H5Tget_class) Tget_class = nullptr;
    decltype(&::H5Tget_cset) Tget_cset = nullptr;
    decltype(&::H5Tget_size) Tget_size = nullptr;
    decltype(&::H5Tis_variable_str) Tis_variable_str = nullptr;
    decltype(&::H5Tset_cset) Tset_cset = nullptr;
    decltype(&::H5Tset_size) Tset_size = nullptr;
    decltype(&::H5free_memory) free_memory = nullptr;
    hid_t C_S1 = -1;
    hid_t NATIVE_DOUBLE = -1;
    hid_t NATIVE_FLOAT = -1;
};

// Opens libhdf5 and fills h; the reason when it cannot.  The library is
// never unloaded (its handle only counts a reference, dropped at the end):
// it registers its own clean-up at exit.
std::string LoadHdf5(Hdf5Api &h) {
    SharedLibrary library(HDF5_LIBRARIES, true);
    if (!library) return "an HDF5 file, and libhdf5 cannot be loaded: " + library.reason();
    const std::string unusable = "an HDF5 file, and " + library.name() + " cannot read it: ";
    Hdf5Api &f = h;
    const LibrarySymbol symbols[] = {
        {"H5Aclose", &f.Aclose},
        {"H5Aexists", &f.Aexists},
        {"H5Aget_space", &f.Aget_space},
        {"H5Aget_type", &f.Aget_type},
        {"H5Aopen", &f.Aopen},
        {"H5Aread", &f.Aread},
        {"H5Dclose", &f.Dclose},
        {"H5Dget_create_plist", &f.Dget_create_plist},
        {"H5Dget_space", &f.Dget_space},
        {"H5Dget_storage_size", &f.Dget_storage_size},
        {"H5Dget_type", &f.Dget_type},
        {"H5Dopen2", &f.Dopen2},
        {"H5Dread", &f.Dread},
        {"H5Eget_auto2", &f.Eget_auto2},
        {"H5Eset_auto2", &f.Eset_auto2},
        {"H5Fclose", &f.Fclose},
        {"H5Fopen", &f.Fopen},
        {"H5Lexists", &f.Lexists},
        {"H5Oclose", &f.Oclose},
        {"H5Oexists_by_name", &f.Oexists_by_name},
        {"H5Oopen", &f.Oopen},
        {"H5Ovisit", &f.Ovisit},
        {"H5Pclose", &f.Pclose},
        {"H5Pget_nfilters", &f.Pget_nfilters},
        {"H5Sclose", &f.Sclose},
        {"H5Screate_simple", &f.Screate_simple},
        {"H5Sget_simple_extent_dims", &f.Sget_simple_extent_dims},
        {"H5Sget_simple_extent_ndims", &f.Sget_simple_extent_ndims},
        {"H5Sget_simple_extent_npoints", &f.Sget_simple_extent_npoints},
        {"H5Sselect_hyperslab", &f.Sselect_hyperslab},
        {"H5Tclose", &f.Tclose},
        {"H5Tcopy", &f.Tcopy},
        {"H5Tget_class", &f.Tget_class},
        {"H5Tget_cset", &f.Tget_cset},
        {"H5Tget_size", &f.Tget_size},
        {"H5Tis_variable_str", &f.Tis_variable_str},
        {"H5Tset_cset", &f.Tset_cset},
        {"H5Tset_size", &f.Tset_size},
        {"H5free_memory", &f.free_memory},
    };
    static_assert(std::extent_v<decltype(symbols)> == FunctionSlots<Hdf5Api, 3 * sizeof(hid_t)>(),
                  "every function of Hdf5Api has its slot");
    if (!library.Resolve(symbols)) return unusable + library.reason();
    auto *open = reinterpret_cast<herr_t (*)()>(library.Address("H5open"));
    if (open == nullptr || open() < 0) return unusable + "H5open fails";
    const std::pair<const char *, hid_t *> types[] = {{"H5T_C_S1_g", &h.C_S1},
                                                      {"H5T_NATIVE_DOUBLE_g", &h.NATIVE_DOUBLE},
                                                      {"H5T_NATIVE_FLOAT_g", &h.NATIVE_FLOAT}};
    for (const auto &[name, id] : types) {
        const auto *value = static_cast<const hid_t *>(library.Address(name));
        if (value == nullptr || *value < 0) return unusable + "it has no " + name;
        *id = *value;
    }
    return "";
}

// An HDF5 identifier closed by its own close function.
class Handle {
  public:
    Handle(hid_t id, herr_t (*close)(hid_t)) : id_(id), close_(close) {}
    Handle(const Handle &) = delete;
    Handle &operator=(const Handle &) = delete;
    ~Handle() {
        if (id_ >= 0) close_(id_);
    }
    hid_t get() const { return id_; }
    bool ok() const { return id_ >= 0; }

  private:
    hid_t id_;
    herr_t (*close_)(hid_t);
};

// Turns libhdf5's printing of errors off for its lifetime.
class QuietErrors {
  public:
    explicit QuietErrors(const Hdf5Api &h) : h_(h) {
        h.Eget_auto2(H5E_DEFAULT, &func_, &data_);
        h.Eset_auto2(H5E_DEFAULT, nullptr, nullptr);
    }
    QuietErrors(const QuietErrors &) = delete;
    QuietErrors &operator=(const QuietErrors &) = delete;
    ~QuietErrors() { h_.Eset_auto2(H5E_DEFAULT, func_, data_); }

  private:
    const Hdf5Api &h_;
    H5E_auto2_t func_ = nullptr;
    void *data_ = nullptr;
};

// What Visit gathers: the datasets of 4 axes of floats, by their paths.
struct Found {
    const Hdf5Api &h;
    std::vector<std::string> paths;
};

herr_t Visit(hid_t root, const char *name, const H5O_info_t *info, void *data) {
    Found &found = *static_cast<Found *>(data);
    const Hdf5Api &h = found.h;
    if (info->type != H5O_TYPE_DATASET) return 0;
    Handle d(h.Dopen2(root, name, H5P_DEFAULT), h.Dclose);
    if (!d.ok()) return 0;
    Handle space(h.Dget_space(d.get()), h.Sclose);
    Handle type(h.Dget_type(d.get()), h.Tclose);
    if (space.ok() && type.ok() && h.Sget_simple_extent_ndims(space.get()) == 4 &&
        h.Tget_class(type.get()) == H5T_FLOAT)
        found.paths.push_back(std::string("/") + name);
    return 0;
}

// Reads attribute name of object obj as count doubles; false when it is
// not there or not count numbers.
bool NumberAttribute(const Hdf5Api &h, hid_t obj, const char *name, double *v, hssize_t count) {
    if (h.Aexists(obj, name) <= 0) return false;
    Handle a(h.Aopen(obj, name, H5P_DEFAULT), h.Aclose);
    if (!a.ok()) return false;
    Handle space(h.Aget_space(a.get()), h.Sclose);
    Handle type(h.Aget_type(a.get()), h.Tclose);
    if (!space.ok() || !type.ok() || h.Sget_simple_extent_npoints(space.get()) != count)
        return false;
    const H5T_class_t c = h.Tget_class(type.get());
    if (c != H5T_FLOAT && c != H5T_INTEGER) return false;
    return h.Aread(a.get(), h.NATIVE_DOUBLE, v) >= 0;
}

// Reads attribute name of object obj as a text; false when it is not a
// text.
bool TextAttribute(const Hdf5Api &h, hid_t obj, const char *name, std::string &text) {
    if (h.Aexists(obj, name) <= 0) return false;
    Handle a(h.Aopen(obj, name, H5P_DEFAULT), h.Aclose);
    if (!a.ok()) return false;
    Handle type(h.Aget_type(a.get()), h.Tclose);
    Handle space(h.Aget_space(a.get()), h.Sclose);
    if (!type.ok() || !space.ok() || h.Tget_class(type.get()) != H5T_STRING ||
        h.Sget_simple_extent_npoints(space.get()) != 1)
        return false;
    if (h.Tis_variable_str(type.get()) > 0) {
        Handle mem(h.Tcopy(h.C_S1), h.Tclose);
        h.Tset_size(mem.get(), H5T_VARIABLE);
        h.Tset_cset(mem.get(), h.Tget_cset(type.get()));
        char *s = nullptr;
        if (h.Aread(a.get(), mem.get(), &s) < 0 || s == nullptr) return false;
        text.assign(s, strnlen(s, 4096));
        h.free_memory(s);
        return true;
    }
    const std::size_t size = h.Tget_size(type.get());
    if (size == 0 || size > 4096) return false;
    std::vector<char> buf(size + 1, '\0');
    Handle mem(h.Tcopy(h.C_S1), h.Tclose);
    h.Tset_size(mem.get(), size + 1);
    if (h.Aread(a.get(), mem.get(), buf.data()) < 0) return false;
    text.assign(buf.data(), strnlen(buf.data(), size));
    return true;
}

// The geometry and units of the attributes of obj, where not yet known.
void TakeAttributes(const Hdf5Api &h, hid_t obj, FieldInfo &info) {
    if (!info.has_step) {
        double s[3];
        if (NumberAttribute(h, obj, "step", s, 3) && s[0] != 0 && s[1] != 0 && s[2] != 0) {
            std::copy(s, s + 3, info.step);
            info.has_step = true;
        }
    }
    if (!info.has_base && NumberAttribute(h, obj, "base", info.base, 3)) info.has_base = true;
    std::string text;
    if (!info.has_meshunit && TextAttribute(h, obj, "meshunit", text)) {
        info.meshunit = text.c_str();
        info.has_meshunit = true;
    }
    if (!info.has_valueunit && TextAttribute(h, obj, "valueunit", text)) {
        info.valueunit = text.c_str();
        info.has_valueunit = true;
    }
}

class Hdf5FileInput : public ArrayFileInput {
  public:
    Hdf5FileInput(const char *name, FILE *stream) : ArrayFileInput(name, stream) {}
    const char *GetFileTypeDescription() const override { return HDF5_DESCRIPTION; }
    Mesh *NewMesh() override;

  private:
    std::string Read(const Hdf5Api &h, std::unique_ptr<GridVec3f> &grid);
    bool read_ = false;
};

std::string Hdf5FileInput::Read(const Hdf5Api &h, std::unique_ptr<GridVec3f> &grid) {
    struct stat st;
    const long long file_size = infile != nullptr && fstat(fileno(infile), &st) == 0
                                    ? static_cast<long long>(st.st_size)
                                    : -1;
    Handle file(h.Fopen(filename.GetStr(), READ_ONLY, H5P_DEFAULT), h.Fclose);
    if (!file.ok()) return "libhdf5 cannot open it as an HDF5 file";

    // The dataset, and the time step asked for.
    std::string path = request.array;
    long long step = -1;
    if (const std::size_t at = path.rfind('@'); at != std::string::npos) {
        const std::string t = path.substr(at + 1);
        const auto r = std::from_chars(t.data(), t.data() + t.size(), step);
        if (t.empty() || r.ec != std::errc() || r.ptr != t.data() + t.size() || step < 0)
            return "bad time step \"" + t.substr(0, 40) + "\" (a whole number from 0)";
        path.resize(at);
    }
    if (path.empty()) {
        Found visit{h, {}};
        if (h.Ovisit(file.get(), H5_INDEX_NAME, H5_ITER_NATIVE, Visit, &visit) < 0)
            return "libhdf5 cannot walk the file's objects";
        const std::vector<std::string> &found = visit.paths;
        if (found.empty()) return "no dataset of 4 axes of floats (name one: FILE:/path)";
        if (found.size() > 1) {
            std::string names;
            for (std::size_t i = 0; i < found.size() && i < 8; ++i)
                names += (i ? ", " : "") + found[i];
            return "several datasets of 4 axes (" + names + "): name one (FILE:/path)";
        }
        path = found[0];
    }
    if (h.Lexists(file.get(), path.c_str(), H5P_DEFAULT) <= 0 ||
        h.Oexists_by_name(file.get(), path.c_str(), H5P_DEFAULT) <= 0)
        return "no dataset " + path;
    Handle d(h.Dopen2(file.get(), path.c_str(), H5P_DEFAULT), h.Dclose);
    if (!d.ok()) return path + " is not a dataset";
    Handle space(h.Dget_space(d.get()), h.Sclose);
    Handle type(h.Dget_type(d.get()), h.Tclose);
    if (!space.ok() || !type.ok()) return "libhdf5 cannot read the dataspace of " + path;
    if (h.Tget_class(type.get()) != H5T_FLOAT ||
        (h.Tget_size(type.get()) != 4 && h.Tget_size(type.get()) != 8))
        return "dataset " + path + " is not of 32- or 64-bit floats";
    const int rank = h.Sget_simple_extent_ndims(space.get());
    if (rank < 1 || rank > 5) return "dataset " + path + " has " + std::to_string(rank) + " axes";
    hsize_t dims[5] = {};
    h.Sget_simple_extent_dims(space.get(), dims, nullptr);
    if (step >= 0 && rank != 5)
        return "a time step of a dataset of " + std::to_string(rank) + " axes (only of 5)";
    if (rank == 5 && step < 0) return "dataset " + path + " has 5 axes: name a time step (@T)";
    if (rank == 5 && static_cast<hsize_t>(step) >= dims[0])
        return "no time step " + std::to_string(step) + " in " + path + " (0 to " +
               std::to_string(dims[0] - 1) + ")";
    std::vector<long long> shape;
    for (int a = rank == 5 ? 1 : 0; a < rank; ++a) {
        if (dims[a] > static_cast<hsize_t>(std::numeric_limits<int>::max()))
            return "dataset " + path + " is too large";
        shape.push_back(static_cast<long long>(dims[a]));
    }
    std::string why;
    const std::string axes = AxesOf(shape, request.axes, why);
    if (axes.empty()) return "dataset " + path + ": " + why;
    long long count = 1;
    for (long long s : shape) count = CheckedProduct(count, s, std::numeric_limits<int>::max());
    if (count < 0 || count / 3 > std::numeric_limits<int>::max() / 3)
        return "dataset " + path + " is too large";
    // What the data take on disc must hold the values of the shape (a
    // compressed dataset at most 1032 bytes for one), and no more than the
    // file: a dataset never written (read as its fill value) is refused.
    const unsigned long long step_bytes =
        static_cast<unsigned long long>(count) * h.Tget_size(type.get());
    const unsigned long long all = rank == 5 ? step_bytes * dims[0] : step_bytes;
    const unsigned long long stored = h.Dget_storage_size(d.get());
    Handle plist(h.Dget_create_plist(d.get()), h.Pclose);
    const bool filtered = plist.ok() && h.Pget_nfilters(plist.get()) > 0;
    const unsigned long long room = filtered ? stored * MAX_INFLATE_RATIO + 4096 : stored;
    if (room < all)
        return "dataset " + path + " holds " + std::to_string(stored) + " bytes, its shape needs " +
               std::to_string(all);
    if (file_size >= 0 && stored > static_cast<unsigned long long>(file_size))
        return "dataset " + path + " claims more bytes than the file holds";

    FieldInfo info;
    TakeAttributes(h, d.get(), info);
    const std::size_t slash = path.rfind('/');
    const std::string group =
        slash == 0 || slash == std::string::npos ? "/" : path.substr(0, slash);
    if (Handle g(h.Oopen(file.get(), group.c_str(), H5P_DEFAULT), h.Oclose); g.ok())
        TakeAttributes(h, g.get(), info);

    // The values: the time step's hyperslab, as native floats.
    Handle mem(h.Screate_simple(rank == 5 ? 4 : rank, rank == 5 ? dims + 1 : dims, nullptr),
               h.Sclose);
    if (rank == 5) {
        hsize_t start[5] = {static_cast<hsize_t>(step), 0, 0, 0, 0};
        hsize_t one[5] = {1, dims[1], dims[2], dims[3], dims[4]};
        h.Sselect_hyperslab(space.get(), H5S_SELECT_SET, start, nullptr, one, nullptr);
    }
    std::vector<float> staging;
    ArrayView view;
    view.type = ScalarType::Float32;
    view.big_endian = std::endian::native == std::endian::big;
    const std::size_t r = shape.size();
    std::vector<long long> stride(r);
    long long s = 1;
    for (std::size_t a = 0; a < r; ++a) {
        stride[r - 1 - a] = s;
        s *= shape[r - 1 - a];
    }
    view.n[2] = 1;
    for (std::size_t a = 0; a < r; ++a) {
        const int slot = axes[a] == 'x' ? 0 : axes[a] == 'y' ? 1 : axes[a] == 'z' ? 2 : 3;
        if (slot < 3) view.n[slot] = shape[a];
        view.stride[slot] = stride[a];
    }
    const bool node_major = axes == "zyxc" || axes == "yxc";
    float *dst;
    if (node_major) {
        grid = NewArrayGrid(filename.GetStr(), view.n, info, loan_);
        dst = reinterpret_cast<float *>(grid->GetNodeBlock());
    } else {
        staging.resize(static_cast<std::size_t>(count));
        dst = staging.data();
    }
    if (count > 0 &&
        h.Dread(d.get(), h.NATIVE_FLOAT, mem.get(), space.get(), H5P_DEFAULT, dst) < 0) {
        grid.reset();
        return "libhdf5 cannot read the values of " + path + " (a damaged or cut file?)";
    }
    if (!node_major) {
        view.data = reinterpret_cast<const unsigned char *>(staging.data());
        grid = FillGrid(filename.GetStr(), view, info, loan_);
    }
    return "";
}

Mesh *Hdf5FileInput::NewMesh() {
    if (read_) return Refuse("the file's one field has been read already");
    read_ = true;
    std::unique_ptr<GridVec3f> grid;
    std::string why;
    {
        std::lock_guard<std::mutex> hold(hdf5_lock);
        Hdf5Api h;
        why = LoadHdf5(h);
        if (why.empty()) {
            QuietErrors quiet(h);
            why = Read(h, grid);
        }
    }
    if (!why.empty()) return Refuse(why);
    return grid.release();
}

}  // namespace

VectorFieldFileInput *MakeHdf5Input(const char *name, FILE *stream) {
    return new (std::nothrow) Hdf5FileInput(name, stream);
}

}  // namespace tamrin
