// npyread.cpp - the reader of NumPy array files (.npy) and archives
// (.npz).
//
// An .npy file of format version 1, 2 or 3 holds one array of 32- or
// 64-bit floats of either byte order, in C or Fortran order.  A field is a
// 4-D array (nz, ny, nx, 3), as tolvane writes, or (3, nz, ny, nx); a 3-D
// array is one layer.  Any other order of the axes is the user's to say
// (ReadRequest::axes), since the file cannot.  An .npz archive is a zip file
// of .npy members, stored or deflated; the field is the first member that
// can be one, or the member the request names.  The geometry comes from a
// sidecar beside the file (the file's name with .npy or .npz made .json):
// {"step": [x, y, z], "base": [x, y, z], "meshunit": "m", "valueunit": "A/m"}.

#include <sys/stat.h>

#include <algorithm>
#include <bit>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <tuple>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "read/arrayread.h"
#include "read/formatlibs.h"
#include "support/jsonvalue.h"
#include "read/otherformats.h"

#include <tamrin/npywrite.h>

namespace tamrin {

namespace {

// The archive test looks at the first bytes of the file, while the members themselves are found
// through the directory at its end.
constexpr unsigned char NPY_MAGIC[6] = {0x93, 'N', 'U', 'M', 'P', 'Y'};
constexpr unsigned char ZIP_LOCAL[4] = {'P', 'K', 3, 4};
// The bytes of an array file read before its header is parsed.
constexpr std::size_t HEAD_BYTES = std::size_t{1} << 16;
// The sidecar is a few lines; a larger one is not read.
constexpr long long MAX_SIDECAR = 1 << 20;

// What an .npy header says.
struct NpyHeader {
    // These defaults do not outlive a successful parse: ParseNpyHeader refuses a header that lacks
    // one of the three keys that set type, byte order and shape.
    ScalarType type = ScalarType::Float32;
    bool big_endian = false, fortran = false;
    std::vector<long long> shape;
    std::size_t data_start = 0;  // from the start of the .npy bytes
};

// Reads the Python literal of the header dictionary.
class DictReader {
  public:
    // Keeps pointers into the caller's text, not a copy, so the header bytes must outlive the
    // reader. The methods that take a token skip blanks first and test against end_ before reading
    // a character, since the text has no terminator.
    explicit DictReader(std::string_view t) : p_(t.data()), end_(t.data() + t.size()) {}
    void Blank() {
        while (p_ < end_ && IsWhiteSpace(static_cast<unsigned char>(*p_))) ++p_;
    }
    // On a mismatch nothing but blanks is consumed, so the caller can go on to try another
    // character, as the loops in ParseNpyHeader do.
    bool Eat(char c) {
        Blank();
        if (p_ < end_ && *p_ == c) {
            ++p_;
            return true;
        }
        return false;
    }
    // The closing quote must be the same character as the opening one. Backslashes get no special
    // treatment, and a string without its closing quote returns false with out unchanged.
    bool Quoted(std::string &out) {
        Blank();
        if (p_ == end_ || (*p_ != '\'' && *p_ != '"')) return false;
        const char q = *p_++;
        const char *s = p_;
        while (p_ < end_ && *p_ != q) ++p_;
        if (p_ == end_) return false;
        out.assign(s, p_);
        ++p_;
        return true;
    }
    bool Word(std::string &out) {
        Blank();
        const char *s = p_;
        while (p_ < end_ && (std::isalnum(static_cast<unsigned char>(*p_)) || *p_ == '_')) ++p_;
        out.assign(s, p_);
        return !out.empty();
    }
    // from_chars reports a number beyond long long as an error, so an overflowing extent is
    // refused like a negative one instead of wrapping.
    bool Int(long long &v) {
        Blank();
        const auto r = std::from_chars(p_, end_, v);
        if (r.ec != std::errc() || v < 0) return false;
        p_ = r.ptr;
        // Python 2 wrote long integers with an L.
        if (p_ < end_ && (*p_ == 'L' || *p_ == 'l')) ++p_;
        return true;
    }
    bool End() {
        Blank();
        return p_ == end_;
    }

  private:
    const char *p_, *end_;
};

// Parses the .npy bytes' header; empty or the cause.
std::string ParseNpyHeader(const unsigned char *d, std::size_t n, NpyHeader &h) {
    // Ten bytes cover the signature, the two version bytes and the two length bytes of version 1,
    // so the reads of d[6] to d[9] below stay in range.
    if (n < 10 || std::memcmp(d, NPY_MAGIC, 6) != 0) return "not a NumPy array";
    const int major = d[6];
    std::size_t len, start;
    if (major == 1) {
        len = d[8] | (static_cast<std::size_t>(d[9]) << 8);
        start = 10;
    } else if (major == 2 || major == 3) {
        if (n < 12) return "the NumPy header ends early";
        // Versions 2 and 3 have a four-byte length, and the dictionary begins two bytes later.
        // Assembling it by shifts gives the same value on a machine of either byte order.
        len = d[8] | (static_cast<std::size_t>(d[9]) << 8) |
              (static_cast<std::size_t>(d[10]) << 16) | (static_cast<std::size_t>(d[11]) << 24);
        start = 12;
    } else {
        return "NumPy format version " + std::to_string(major) + "." + std::to_string(d[7]) +
               " is not known";
    }
    // n is at least start here, so the subtraction cannot wrap. The check also leaves data_start
    // at most n, which GridOf relies on when it computes n - h.data_start.
    if (len > n - start) return "the NumPy header is longer than the file";
    h.data_start = start + len;
    DictReader r(std::string_view(reinterpret_cast<const char *>(d + start), len));
    bool has_descr = false, has_order = false, has_shape = false;
    if (!r.Eat('{')) return "the NumPy header is not a dictionary";
    // A comma after the last entry is allowed: it is eaten at the foot of the loop and this test
    // then finds the brace. Without that comma, the brace is eaten at the foot and the loop
    // breaks.
    while (!r.Eat('}')) {
        std::string key;
        if (!r.Quoted(key) || !r.Eat(':')) return "bad NumPy header";
        if (key == "descr") {
            std::string descr;
            // A structured type is written as a list, not a quoted string, so it fails here.
            if (!r.Quoted(descr)) return "the NumPy data type is not a simple one";
            // The length test comes first, so the three subscripts are valid for a descr of any
            // length, the empty one included.
            if (descr.size() != 3 || (descr[0] != '<' && descr[0] != '>' && descr[0] != '=') ||
                descr[1] != 'f' || (descr[2] != '4' && descr[2] != '8'))
                return "the NumPy data type " + descr.substr(0, 40) +
                       " is not read (only <f4, >f4, <f8 and >f8)";
            h.type = descr[2] == '4' ? ScalarType::Float32 : ScalarType::Float64;
            // '=' means the order of the machine at hand, so it is resolved to a definite order
            // here and later code need not know of it.
            h.big_endian =
                descr[0] == '>' || (descr[0] == '=' && std::endian::native == std::endian::big);
            has_descr = true;
        } else if (key == "fortran_order") {
            std::string w;
            if (!r.Word(w) || (w != "True" && w != "False")) return "bad fortran_order";
            h.fortran = w == "True";
            has_order = true;
        } else if (key == "shape") {
            if (!r.Eat('(')) return "bad NumPy shape";
            // "(5,)" takes 5, finds no parenthesis, eats the comma and ends at this test; "(4, 5)"
            // ends at the break after 5. "()" gives an empty shape, which is left to AxesOf to
            // judge.
            while (!r.Eat(')')) {
                long long v;
                // The bound on the rank keeps a malformed header from filling the vector with
                // extents.
                if (!r.Int(v) || h.shape.size() > 32) return "bad NumPy shape";
                h.shape.push_back(v);
                if (r.Eat(')')) break;
                if (!r.Eat(',')) return "bad NumPy shape";
            }
            has_shape = true;
        } else {
            // The parser knows the form of a value by its key, so it could not step over the value
            // of an unknown one.
            return "unknown key " + key.substr(0, 40) + " in the NumPy header";
        }
        if (!r.Eat(',')) {
            if (!r.Eat('}')) return "bad NumPy header";
            break;
        }
    }
    // Text after the closing brace, such as the padding that aligns the data, is not examined.
    if (!has_descr || !has_order || !has_shape)
        return "the NumPy header lacks descr, fortran_order or shape";
    return "";
}

// The view of an array of header h at data, its axes named by axes.
ArrayView ViewOf(const NpyHeader &h, const std::string &axes, const unsigned char *data) {
    ArrayView v;
    v.data = data;
    v.type = h.type;
    v.big_endian = h.big_endian;
    const std::size_t rank = h.shape.size();
    std::vector<long long> stride(rank);
    // Strides count array elements, not bytes. For shape (2, 4, 5, 3), C order runs from the last
    // axis and gives 60, 15, 3, 1; Fortran order runs from the first and gives 1, 2, 8, 40.
    long long s = 1;
    for (std::size_t a = 0; a < rank; ++a) {
        const std::size_t at = h.fortran ? a : rank - 1 - a;
        stride[at] = s;
        s *= h.shape[at];
    }
    // An array without a z axis leaves this at 1 and so becomes a single layer.
    v.n[2] = 1;
    for (std::size_t a = 0; a < rank; ++a) {
        // A letter other than x, y or z marks the component axis. It takes slot 3, which has a
        // stride but no extent in the view.
        const int slot = axes[a] == 'x' ? 0 : axes[a] == 'y' ? 1 : axes[a] == 'z' ? 2 : 3;
        if (slot < 3) v.n[slot] = h.shape[a];
        v.stride[slot] = stride[a];
    }
    return v;
}

// ---------------------------------------------------------------------------
// Zip archives.

struct ZipMember {
    std::string name;
    int method = 0;
    uint32_t crc = 0;
    uint64_t packed = 0, size = 0, local = 0;
};

// Reads an n-byte little-endian number, n at most 8, from the highest byte down: bytes 34 12 (hex)
// give 0x12, then 0x1234. The caller must make sure that n bytes are there.
uint64_t Le(const unsigned char *p, int n) {
    uint64_t v = 0;
    for (int i = n - 1; i >= 0; --i) v = (v << 8) | p[i];
    return v;
}

// The members of the archive d (n bytes); empty or the cause.
std::string ZipDirectory(const unsigned char *d, std::size_t n, std::vector<ZipMember> &members) {
    // The end record: its signature within the last 64 KiB and 22 bytes.
    if (n < 22) return "the archive is too short for a zip file";
    // The record is 22 bytes long and may be followed by a comment of up to 65535 bytes, so the
    // search starts at the last place it fits and moves back. For an archive of 100 bytes it runs
    // from 78 down to 0.
    std::size_t end = n - 22;
    const std::size_t stop = n > 22 + 65535 ? n - 22 - 65535 : 0;
    while (!(d[end] == 'P' && d[end + 1] == 'K' && d[end + 2] == 5 && d[end + 3] == 6)) {
        if (end == stop) return "no end of the zip directory (the archive is cut short?)";
        --end;
    }
    uint64_t count = Le(d + end + 10, 2), dir_size = Le(d + end + 12, 4),
             dir_at = Le(d + end + 16, 4);
    // A field with all bits set says that its value did not fit. If one of the three is so, all
    // three are taken from the zip64 record.
    if (count == 0xffff || dir_size == 0xffffffff || dir_at == 0xffffffff) {
        // The zip64 end record, found through its locator just before.
        if (end < 20 || Le(d + end - 20, 4) != 0x07064b50) return "no zip64 end locator";
        const uint64_t at = Le(d + end - 20 + 8, 8);
        if (at > n - 56 || Le(d + at, 4) != 0x06064b50) return "bad zip64 end record";
        count = Le(d + at + 32, 8);
        dir_size = Le(d + at + 40, 8);
        dir_at = Le(d + at + 48, 8);
    }
    // Comparing with n - dir_at, after dir_at is known to be at most n, avoids a sum of two 64-bit
    // values from the file that could wrap.
    if (dir_at > n || dir_size > n - dir_at) return "the zip directory lies outside the file";
    // A directory entry takes 46 bytes at least.
    if (count > dir_size / 46) return "the zip directory claims more members than it holds";
    const unsigned char *p = d + dir_at, *dir_end = p + dir_size;
    for (uint64_t i = 0; i < count; ++i) {
        if (dir_end - p < 46 || Le(p, 4) != 0x02014b50) return "bad zip directory entry";
        ZipMember m;
        m.method = static_cast<int>(Le(p + 10, 2));
        m.crc = static_cast<uint32_t>(Le(p + 16, 4));
        m.packed = Le(p + 20, 4);
        m.size = Le(p + 24, 4);
        // Three 16-bit lengths cannot overflow when added up, so the sum below can be compared
        // directly with the bytes left.
        const std::size_t name_len = Le(p + 28, 2), extra_len = Le(p + 30, 2),
                          comment_len = Le(p + 32, 2);
        m.local = Le(p + 42, 4);
        if (static_cast<std::size_t>(dir_end - p) < 46 + name_len + extra_len + comment_len)
            return "bad zip directory entry";
        m.name.assign(reinterpret_cast<const char *>(p + 46), name_len);
        // The zip64 extra field holds the sizes and offset that did not fit.
        const unsigned char *e = p + 46 + name_len, *e_end = e + extra_len;
        // The extra field is a run of records, each a two-byte id, a two-byte length and that many
        // bytes. A record that claims more than is left ends the scan without an error.
        while (e_end - e >= 4) {
            const uint64_t id = Le(e, 2), len = Le(e + 2, 2);
            if (static_cast<uint64_t>(e_end - e - 4) < len) break;
            if (id == 1) {
                const unsigned char *f = e + 4, *f_end = f + len;
                // The order matters: the zip64 record holds only the values that overflowed, as
                // eight bytes each in this sequence. If local alone is 0xffffffff, the first eight
                // bytes are the offset, not a size.
                for (uint64_t *field : {&m.size, &m.packed, &m.local}) {
                    if (*field != 0xffffffff) continue;
                    if (f_end - f < 8) return "bad zip64 extra field";
                    *field = Le(f, 8);
                    f += 8;
                }
            }
            // The length check above keeps this step within e_end, so the loop's subtraction stays
            // non-negative.
            e += 4 + len;
        }
        members.push_back(std::move(m));
        p += 46 + name_len + extra_len + comment_len;
    }
    return "";
}

// Reads both kinds of file, archive_ telling which. NewMesh loads the bytes and picks the array;
// for an archive MemberBytes first unpacks a member, and GridOf then turns .npy bytes from either
// source into a grid.
class NumpyFileInput : public ArrayFileInput {
  public:
    NumpyFileInput(const char *name, FILE *stream, bool archive)
        : ArrayFileInput(name, stream), archive_(archive) {}
    const char *GetFileTypeDescription() const override {
        return archive_ ? NPZ_DESCRIPTION : NPY_DESCRIPTION;
    }
    Mesh *NewMesh() override;

  private:
    // The bytes of member m, inflated when deflated; empty or the cause.
    std::string MemberBytes(const ZipMember &m, const unsigned char *&bytes, std::size_t &n);
    // The grid of the .npy bytes d (n bytes) known as what; nullptr with
    // the cause in why.
    std::unique_ptr<GridVec3f> GridOf(const unsigned char *d, std::size_t n,
                                      const std::string &what, std::string &why);
    // Leaves info as it was when the sidecar is missing or has a fault.
    void ReadSidecar(FieldInfo &info);

    bool archive_;
    // For an array file this may hold just the first HEAD_BYTES, though size() is compared with
    // the needs of the whole array. Code that reads past the header must call Complete or ReadAt
    // first.
    FileBytes file_;
    // Backs the pointer MemberBytes returns for a deflated member, which is therefore valid only
    // until this buffer is changed.
    std::vector<unsigned char> inflated_;
};

std::string NumpyFileInput::MemberBytes(const ZipMember &m, const unsigned char *&bytes,
                                        std::size_t &n) {
    const std::size_t size = file_.size();
    // The local header has 30 fixed bytes. Testing m.local against size first keeps the
    // subtraction from wrapping.
    if (m.local > size || size - m.local < 30 || Le(file_.data() + m.local, 4) != 0x04034b50)
        return "member " + m.name + " has no local header";
    const unsigned char *l = file_.data() + m.local;
    // The name and extra lengths are read from the local header, not taken from the directory,
    // because the two copies of the extra field may differ in length.
    const uint64_t start = m.local + 30 + Le(l + 26, 2) + Le(l + 28, 2);
    if (start > size || m.packed > size - start)
        return "member " + m.name + " goes past the end of the archive";
    const unsigned char *packed = file_.data() + start;
    if (m.method == 0) {
        // Stored bytes are used in place in file_, and only packed was checked against the
        // archive's end, so size must equal it.
        if (m.packed != m.size) return "stored member " + m.name + " has two sizes";
        bytes = packed;
        n = static_cast<std::size_t>(m.size);
    } else if (m.method == 8) {
        // Tested before the resize, so that a false size in the directory is refused without
        // allocating that much memory.
        if (m.size > MAX_INFLATE_RATIO * m.packed + 64)
            return "member " + m.name + " of " + std::to_string(m.packed) +
                   " bytes cannot inflate to " + std::to_string(m.size);
        inflated_.resize(static_cast<std::size_t>(m.size));
        const std::string why = Inflate(packed, static_cast<std::size_t>(m.packed),
                                        inflated_.data(), inflated_.size(), true);
        if (!why.empty()) return "member " + m.name + ": " + why;
        bytes = inflated_.data();
        n = inflated_.size();
    } else {
        return "member " + m.name + " is compressed by method " + std::to_string(m.method) +
               " (only stored and deflated members are read)";
    }
    std::string why;
    // Needed for stored members too, since the CRC is computed by zlib.
    const ZlibFunctions *zlib = Zlib(why);
    if (zlib == nullptr) return why;
    uLong crc = zlib->crc32(0, nullptr, 0);
    for (std::size_t done = 0; done < n;) {
        // zlib takes the length as a uInt, which may be narrower than size_t, so the data goes in
        // by pieces of at most 1 GiB: 2.5 GiB takes three calls, each continuing from the last
        // crc.
        const std::size_t step = std::min<std::size_t>(n - done, 1u << 30);
        crc = zlib->crc32(crc, bytes + done, static_cast<uInt>(step));
        done += step;
    }
    if (crc != m.crc) return "member " + m.name + " fails its CRC check";
    return "";
}

// Header, axes, extents and data length are checked before the sidecar is read or a grid is made,
// so a refused array costs little and gives no sidecar warning.
std::unique_ptr<GridVec3f> NumpyFileInput::GridOf(const unsigned char *d, std::size_t n,
                                                  const std::string &what, std::string &why) {
    NpyHeader h;
    why = ParseNpyHeader(d, n, h);
    if (!why.empty()) return nullptr;
    const std::string axes = AxesOf(h.shape, request.axes, why);
    if (axes.empty()) return nullptr;
    long long count = 1;
    for (long long s : h.shape) {
        count = CheckedProduct(count, s, std::numeric_limits<int>::max());
        // A negative count is taken as a product beyond the limit. Each extent is tested by itself
        // as well, because a shape with a 0 in it has the product 0 however large its other
        // extents are.
        if (count < 0 || s > std::numeric_limits<int>::max()) {
            why = "the array's shape is too large";
            return nullptr;
        }
    }
    if (count / 3 > std::numeric_limits<int>::max() / 3) {
        why = "the array's shape is too large";
        return nullptr;
    }
    const std::size_t bytes = static_cast<std::size_t>(count) * ScalarSize(h.type);
    // Shape (1, 4, 5, 3) of 32-bit floats needs 60 * 4 = 240 bytes. Bytes beyond the need are
    // accepted and ignored.
    if (bytes > n - h.data_start) {
        why = "the array needs " + std::to_string(bytes) + " bytes of data, " + what + " holds " +
              std::to_string(n - h.data_start);
        return nullptr;
    }
    FieldInfo info;
    ReadSidecar(info);
    const ArrayView view = ViewOf(h, axes, d + h.data_start);
    // The array file's 32-bit floats in the machine's order and the node
    // block's layout are read from the file straight into the grid.
    if (d == file_.data() && h.type == ScalarType::Float32 &&
        h.big_endian == (std::endian::native == std::endian::big) && view.stride[3] == 1 &&
        view.stride[0] == 3 && view.stride[1] == 3 * view.n[0] &&
        (view.n[2] == 1 || view.stride[2] == 3 * view.n[0] * view.n[1])) {
        // Reached when components lie next to each other, then x, y and z: for 5 by 4 by 2 nodes
        // the strides are 3, 15 and 60. The z stride does not matter for one layer. A member of an
        // archive does not come this way, as its bytes are not at file_.data().
        std::unique_ptr<GridVec3f> grid = NewArrayGrid(filename.GetStr(), view.n, info, loan_);
        if (!file_.ReadAt(h.data_start, bytes,
                          reinterpret_cast<unsigned char *>(grid->GetNodeBlock()), why)) {
            why = "cannot be read (" + why + ")";
            return nullptr;
        }
        return grid;
    }
    // The general path converts from memory, so the rest of a partly loaded array file must be
    // brought in first.
    if (d == file_.data() && !file_.Complete(why)) {
        why = "cannot be read (" + why + ")";
        return nullptr;
    }
    return FillGrid(filename.GetStr(), view, info, loan_);
}

// The sidecar is optional: a missing one is passed over silently, and a faulty one gives a warning
// while the array is still read.
void NumpyFileInput::ReadSidecar(FieldInfo &info) {
    const std::string path = NpySidecarName(filename.GetStr());
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return;
    const auto ignore = [&](const std::string &why) {
        PlainNonFatalError("Sidecar %s of %s ignored: %s", EscapedText(path).c_str(),
                           EscapedText(filename.GetStr()).c_str(), EscapedText(why).c_str());
    };
    // Checked before the open, since opening something like a named pipe could block.
    if (!S_ISREG(st.st_mode) || st.st_size > MAX_SIDECAR)
        return ignore("not a regular file of at most 1 MiB");
    FILE *f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return ignore(std::strerror(errno));
    FileBytes text;
    std::string why;
    const bool loaded = text.Load(f, why);
    // Closed before the result is looked at, so the stream is released on both outcomes.
    std::fclose(f);
    if (!loaded) return ignore(why);
    JsonValue json;
    why = ParseJson(text.text(), json);
    if (!why.empty()) return ignore(why);
    if (json.type != JsonValue::OBJECT) return ignore("not a JSON object");
    // An absent key counts as success and leaves has false; false means that the key is there with
    // a wrong value. v is written after all three items have passed, so it is not left half
    // filled.
    const auto triple = [&](const char *key, double v[3], bool &has, bool nonzero) {
        const JsonValue *t = json.Find(key);
        if (t == nullptr) return true;
        if (t->type != JsonValue::ARRAY || t->items.size() != 3) return false;
        for (const JsonValue &i : t->items)
            if (i.type != JsonValue::NUMBER || (nonzero && i.number == 0)) return false;
        for (int a = 0; a < 3; ++a) v[a] = t->items[a].number;
        has = true;
        return true;
    };
    // Values gather here and reach info only at the end. A bad "valueunit" thus discards a good
    // "step" too, and the caller does not get part of a sidecar.
    FieldInfo got;
    // A negative step passes; only 0 is refused.
    if (!triple("step", got.step, got.has_step, true))
        return ignore("\"step\" is not three numbers other than 0");
    if (!triple("base", got.base, got.has_base, false))
        return ignore("\"base\" is not three numbers");
    for (auto [key, text_of, has] : {std::tuple{"meshunit", &got.meshunit, &got.has_meshunit},
                                     std::tuple{"valueunit", &got.valueunit, &got.has_valueunit}}) {
        const JsonValue *u = json.Find(key);
        if (u == nullptr) continue;
        // The text is handed on as a C string, which would be cut at an embedded NUL, so such a
        // text is refused.
        if (u->type != JsonValue::STRING || u->text.find('\0') != std::string::npos)
            return ignore(std::string("\"") + key + "\" is not a text");
        *text_of = u->text.c_str();
        *has = true;
    }
    info = got;
}

Mesh *NumpyFileInput::NewMesh() {
    std::string why;
    // Every member of an archive has its CRC checked, stored or deflated.
    if (archive_ && Zlib(why) == nullptr) return Refuse("a NumPy archive (.npz) " + why);
    // An array file's header is in its first bytes; an archive's
    // directory at its end.
    if (!LoadFile(file_, why, archive_ ? SIZE_MAX : HEAD_BYTES)) return Refuse(why);
    std::unique_ptr<GridVec3f> grid;
    if (!archive_) {
        if (!request.array.empty())
            return Refuse("a NumPy array file holds one array, not one named " + request.array);
        // A header longer than the first bytes read: the whole file.
        if (file_.loaded() >= 12 && std::memcmp(file_.data(), NPY_MAGIC, 6) == 0) {
            // The total header length: the dictionary plus 10 bytes for version 1 or 12 for the
            // others. A version 1 header can reach 65535 + 10 bytes, just over the 65536 of
            // HEAD_BYTES, and a later version far more.
            const std::size_t len =
                file_.data()[6] == 1 ? Le(file_.data() + 8, 2) + 10 : Le(file_.data() + 8, 4) + 12;
            // GridOf is given the size of the whole file, so ParseNpyHeader would not notice that
            // a long header is only partly in memory. A length beyond the file itself is left for
            // it to refuse.
            if (len > file_.loaded() && !file_.Complete(why))
                return Refuse("cannot be read (" + why + ")");
        }
        grid = GridOf(file_.data(), file_.size(), "the file", why);
        if (!grid) return Refuse(why);
        // Ownership of the grid passes to the caller.
        return grid.release();
    }
    std::vector<ZipMember> members;
    why = ZipDirectory(file_.data(), file_.size(), members);
    if (!why.empty()) return Refuse(why);
    std::string tried;
    for (const ZipMember &m : members) {
        // A request may name a member with or without its suffix: both "m" and "m.npy" match the
        // member m.npy.
        const std::string stem =
            m.name.ends_with(".npy") ? m.name.substr(0, m.name.size() - 4) : m.name;
        if (!request.array.empty() && request.array != stem && request.array != m.name) continue;
        const unsigned char *bytes = nullptr;
        std::size_t n = 0;
        why = MemberBytes(m, bytes, n);
        if (why.empty()) grid = GridOf(bytes, n, "member " + m.name, why);
        // Empties the buffer bytes may point into, so bytes must not be used after this.
        inflated_ = {};
        if (grid) return grid.release();
        // For a named array the first match decides, and its own cause is reported. Without a
        // name, a member that fails is noted in tried and the search goes on.
        if (!request.array.empty()) return Refuse(why);
        tried += (tried.empty() ? "" : "; ") + stem + ": " + why;
    }
    if (!request.array.empty()) return Refuse("no member named " + request.array);
    // The collected causes are cut to 400 characters, since an archive may have many members.
    return Refuse(members.empty() ? "the archive is empty"
                                  : "no member is a field (" + tried.substr(0, 400) + ")");
}

}  // namespace

// Tests the signature alone; the format version is left to ParseNpyHeader.
int IsNpyFile(FILE *stream) {
    return StartsWith(stream, NPY_MAGIC) ? 1 : 0;
}

// Accepts a zip file that starts with a member, whatever that member is. Whether one of them is a
// field shows only in NewMesh.
int IsNpzFile(FILE *stream) {
    return StartsWith(stream, ZIP_LOCAL) ? 1 : 0;
}

// The nothrow form returns a null pointer when memory runs out, so the caller must test the
// result.
VectorFieldFileInput *MakeNpyInput(const char *name, FILE *stream) {
    return new (std::nothrow) NumpyFileInput(name, stream, false);
}

VectorFieldFileInput *MakeNpzInput(const char *name, FILE *stream) {
    return new (std::nothrow) NumpyFileInput(name, stream, true);
}

}  // namespace tamrin
