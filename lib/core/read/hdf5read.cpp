// hdf5read.cpp - the reader of HDF5 files, through Debian's libhdf5.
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

#include <hdf5.h>

#include <sys/stat.h>

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstring>
#include <limits>
#include <mutex>
#include <string>
#include <vector>

#include "read/arrayread.h"
#include "read/otherformats.h"

namespace tamrin {

namespace {

// Held by every read: libhdf5 is not thread-safe.
std::mutex hdf5_lock;

constexpr unsigned char HDF5_MAGIC[8] = {0x89, 'H', 'D', 'F', '\r', '\n', 0x1a, '\n'};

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
    QuietErrors() {
        H5Eget_auto2(H5E_DEFAULT, &func_, &data_);
        H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr);
    }
    QuietErrors(const QuietErrors &) = delete;
    QuietErrors &operator=(const QuietErrors &) = delete;
    ~QuietErrors() { H5Eset_auto2(H5E_DEFAULT, func_, data_); }

  private:
    H5E_auto2_t func_ = nullptr;
    void *data_ = nullptr;
};

// The datasets of 4 axes of floats, by their paths.
herr_t Visit(hid_t root, const char *name, const H5O_info_t *info, void *data) {
    if (info->type != H5O_TYPE_DATASET) return 0;
    Handle d(H5Dopen2(root, name, H5P_DEFAULT), H5Dclose);
    if (!d.ok()) return 0;
    Handle space(H5Dget_space(d.get()), H5Sclose);
    Handle type(H5Dget_type(d.get()), H5Tclose);
    if (space.ok() && type.ok() && H5Sget_simple_extent_ndims(space.get()) == 4 &&
        H5Tget_class(type.get()) == H5T_FLOAT)
        static_cast<std::vector<std::string> *>(data)->push_back(std::string("/") + name);
    return 0;
}

// Reads attribute name of object obj as count doubles; false when it is
// not there or not count numbers.
bool NumberAttribute(hid_t obj, const char *name, double *v, hssize_t count) {
    if (H5Aexists(obj, name) <= 0) return false;
    Handle a(H5Aopen(obj, name, H5P_DEFAULT), H5Aclose);
    if (!a.ok()) return false;
    Handle space(H5Aget_space(a.get()), H5Sclose);
    Handle type(H5Aget_type(a.get()), H5Tclose);
    if (!space.ok() || !type.ok() || H5Sget_simple_extent_npoints(space.get()) != count)
        return false;
    const H5T_class_t c = H5Tget_class(type.get());
    if (c != H5T_FLOAT && c != H5T_INTEGER) return false;
    return H5Aread(a.get(), H5T_NATIVE_DOUBLE, v) >= 0;
}

// Reads attribute name of object obj as a text; false when it is not a
// text.
bool TextAttribute(hid_t obj, const char *name, std::string &text) {
    if (H5Aexists(obj, name) <= 0) return false;
    Handle a(H5Aopen(obj, name, H5P_DEFAULT), H5Aclose);
    if (!a.ok()) return false;
    Handle type(H5Aget_type(a.get()), H5Tclose);
    Handle space(H5Aget_space(a.get()), H5Sclose);
    if (!type.ok() || !space.ok() || H5Tget_class(type.get()) != H5T_STRING ||
        H5Sget_simple_extent_npoints(space.get()) != 1)
        return false;
    if (H5Tis_variable_str(type.get()) > 0) {
        Handle mem(H5Tcopy(H5T_C_S1), H5Tclose);
        H5Tset_size(mem.get(), H5T_VARIABLE);
        H5Tset_cset(mem.get(), H5Tget_cset(type.get()));
        char *s = nullptr;
        if (H5Aread(a.get(), mem.get(), &s) < 0 || s == nullptr) return false;
        text.assign(s, strnlen(s, 4096));
        H5free_memory(s);
        return true;
    }
    const std::size_t size = H5Tget_size(type.get());
    if (size == 0 || size > 4096) return false;
    std::vector<char> buf(size + 1, '\0');
    Handle mem(H5Tcopy(H5T_C_S1), H5Tclose);
    H5Tset_size(mem.get(), size + 1);
    if (H5Aread(a.get(), mem.get(), buf.data()) < 0) return false;
    text.assign(buf.data(), strnlen(buf.data(), size));
    return true;
}

// The geometry and units of the attributes of obj, where not yet known.
void TakeAttributes(hid_t obj, FieldInfo &info) {
    if (!info.has_step) {
        double s[3];
        if (NumberAttribute(obj, "step", s, 3) && s[0] != 0 && s[1] != 0 && s[2] != 0) {
            std::copy(s, s + 3, info.step);
            info.has_step = true;
        }
    }
    if (!info.has_base && NumberAttribute(obj, "base", info.base, 3)) info.has_base = true;
    std::string text;
    if (!info.has_meshunit && TextAttribute(obj, "meshunit", text)) {
        info.meshunit = text.c_str();
        info.has_meshunit = true;
    }
    if (!info.has_valueunit && TextAttribute(obj, "valueunit", text)) {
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
    std::string Read(std::unique_ptr<GridVec3f> &grid);
    bool read_ = false;
};

std::string Hdf5FileInput::Read(std::unique_ptr<GridVec3f> &grid) {
    struct stat st;
    const long long file_size = infile != nullptr && fstat(fileno(infile), &st) == 0
                                    ? static_cast<long long>(st.st_size)
                                    : -1;
    Handle file(H5Fopen(filename.GetStr(), H5F_ACC_RDONLY, H5P_DEFAULT), H5Fclose);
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
        std::vector<std::string> found;
        if (H5Ovisit(file.get(), H5_INDEX_NAME, H5_ITER_NATIVE, Visit, &found) < 0)
            return "libhdf5 cannot walk the file's objects";
        if (found.empty()) return "no dataset of 4 axes of floats (name one: FILE:/path)";
        if (found.size() > 1) {
            std::string names;
            for (std::size_t i = 0; i < found.size() && i < 8; ++i)
                names += (i ? ", " : "") + found[i];
            return "several datasets of 4 axes (" + names + "): name one (FILE:/path)";
        }
        path = found[0];
    }
    if (H5Lexists(file.get(), path.c_str(), H5P_DEFAULT) <= 0 ||
        H5Oexists_by_name(file.get(), path.c_str(), H5P_DEFAULT) <= 0)
        return "no dataset " + path;
    Handle d(H5Dopen2(file.get(), path.c_str(), H5P_DEFAULT), H5Dclose);
    if (!d.ok()) return path + " is not a dataset";
    Handle space(H5Dget_space(d.get()), H5Sclose);
    Handle type(H5Dget_type(d.get()), H5Tclose);
    if (!space.ok() || !type.ok()) return "libhdf5 cannot read the dataspace of " + path;
    if (H5Tget_class(type.get()) != H5T_FLOAT ||
        (H5Tget_size(type.get()) != 4 && H5Tget_size(type.get()) != 8))
        return "dataset " + path + " is not of 32- or 64-bit floats";
    const int rank = H5Sget_simple_extent_ndims(space.get());
    if (rank < 1 || rank > 5) return "dataset " + path + " has " + std::to_string(rank) + " axes";
    hsize_t dims[5] = {};
    H5Sget_simple_extent_dims(space.get(), dims, nullptr);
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
        static_cast<unsigned long long>(count) * H5Tget_size(type.get());
    const unsigned long long all = rank == 5 ? step_bytes * dims[0] : step_bytes;
    const unsigned long long stored = H5Dget_storage_size(d.get());
    Handle plist(H5Dget_create_plist(d.get()), H5Pclose);
    const bool filtered = plist.ok() && H5Pget_nfilters(plist.get()) > 0;
    const unsigned long long room = filtered ? stored * MAX_INFLATE_RATIO + 4096 : stored;
    if (room < all)
        return "dataset " + path + " holds " + std::to_string(stored) + " bytes, its shape needs " +
               std::to_string(all);
    if (file_size >= 0 && stored > static_cast<unsigned long long>(file_size))
        return "dataset " + path + " claims more bytes than the file holds";

    FieldInfo info;
    TakeAttributes(d.get(), info);
    const std::size_t slash = path.rfind('/');
    const std::string group =
        slash == 0 || slash == std::string::npos ? "/" : path.substr(0, slash);
    if (Handle g(H5Oopen(file.get(), group.c_str(), H5P_DEFAULT), H5Oclose); g.ok())
        TakeAttributes(g.get(), info);

    // The values: the time step's hyperslab, as native floats.
    Handle mem(H5Screate_simple(rank == 5 ? 4 : rank, rank == 5 ? dims + 1 : dims, nullptr),
               H5Sclose);
    if (rank == 5) {
        hsize_t start[5] = {static_cast<hsize_t>(step), 0, 0, 0, 0};
        hsize_t one[5] = {1, dims[1], dims[2], dims[3], dims[4]};
        H5Sselect_hyperslab(space.get(), H5S_SELECT_SET, start, nullptr, one, nullptr);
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
        grid = NewArrayGrid(filename.GetStr(), view.n, info);
        dst = reinterpret_cast<float *>(grid->GetNodeBlock());
    } else {
        staging.resize(static_cast<std::size_t>(count));
        dst = staging.data();
    }
    if (count > 0 &&
        H5Dread(d.get(), H5T_NATIVE_FLOAT, mem.get(), space.get(), H5P_DEFAULT, dst) < 0) {
        grid.reset();
        return "libhdf5 cannot read the values of " + path + " (a damaged or cut file?)";
    }
    if (!node_major) {
        view.data = reinterpret_cast<const unsigned char *>(staging.data());
        grid = FillGrid(filename.GetStr(), view, info);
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
        QuietErrors quiet;
        why = Read(grid);
    }
    if (!why.empty()) return Refuse(why);
    return grid.release();
}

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
