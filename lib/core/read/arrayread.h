// arrayread.h - what the readers of other programs' array files share.
//
// The readers of VTK XML, legacy VTK, NumPy and HDF5 files all end the same
// way: an array of 32- or 64-bit floats of either byte order, laid out in
// some order of its four axes (x, y, z and the three components), becomes
// the node block of a GridVec3f.  FileBytes holds the whole input in memory
// (read, never mapped: a file cut short while mapped would end the process
// with a signal); ArrayView says where each value of the array lies; and
// FillGrid makes the grid from a view.  ArrayFileInput is the base of those
// readers: a reader that can be asked for one array by name.

#ifndef TAMRIN_ARRAYREAD_H
#define TAMRIN_ARRAYREAD_H

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <tamrin/fileio.h>
#include <tamrin/vecfile.h>
#include <tamrin/vector.h>

namespace tamrin {

// The element types the readers convert.
enum class ScalarType { Float32, Float64 };

// The size in bytes of one element.
inline std::size_t ScalarSize(ScalarType t) {
    return t == ScalarType::Float32 ? 4 : 8;
}

// The element of type T at p, its bytes reversed when swap: a float for
// Float32, a double for Float64.
template <ScalarType T>
inline auto LoadElement(const unsigned char *p, bool swap) {
    if constexpr (T == ScalarType::Float32) {
        uint32_t u;
        std::memcpy(&u, p, 4);
        return std::bit_cast<float>(swap ? ReverseBytes4(u) : u);
    } else {
        double d;
        std::memcpy(&d, p, 8);
        return swap ? ReverseBytes8(d) : d;
    }
}

// A four-axis array in memory: element (i, j, k, c) of node (i, j, k) and
// component c lies at data + (i * stride[0] + j * stride[1] + k * stride[2]
// + c * stride[3]) * ScalarSize(type); strides count elements.
struct ArrayView {
    const unsigned char *data = nullptr;
    ScalarType type = ScalarType::Float32;
    bool big_endian = false;
    long long n[3] = {0, 0, 0};  // nodes along x, y, z
    long long stride[4] = {0, 0, 0, 0};
};

// The strides of an array whose values lie node after node with x fastest,
// then y, then z, three components a node (the layout of the node block).
void SetNodeMajor(ArrayView &view);

// A new grid of the view's nodes named name, its range the node box (half
// a node beyond the outer nodes), filled with the view's values in single
// precision.  The caller has checked that the view's data exist.
// loan: a caller's block for the nodes (NodeBlockReader), or null.
std::unique_ptr<GridVec3f> FillGrid(const char *name, const ArrayView &view, const FieldInfo &info,
                                    NodeBlockLoan *loan);

// A new grid of nx x ny x nz nodes as FillGrid makes it, its values unset:
// for a reader that writes them straight into its node block.
std::unique_ptr<GridVec3f> NewArrayGrid(const char *name, const long long n[3],
                                        const FieldInfo &info, NodeBlockLoan *loan);

// The bytes of a stream in memory: all of them, or, for a regular file,
// its first bytes at first, the rest when asked for (Complete) or read
// straight to where they are wanted (ReadAt), so that a large array is
// read once, into its grid, and not through a copy of the whole file.
class FileBytes {
  public:
    // Reads stream to its end (head = SIZE_MAX), or, for a regular file,
    // its first head bytes: a regular file into one block of its size
    // (the size the file's length has earned; not touched where not
    // read), any other stream in blocks that grow with what arrives.
    // false, with the cause in error, when a read fails or memory runs
    // out.  The stream must stay open while the bytes are used.
    bool Load(FILE *stream, std::string &error, std::size_t head = SIZE_MAX);
    // Reads the rest of a file of which only the head was read.
    bool Complete(std::string &error);
    bool IsComplete() const { return loaded_ == size_; }
    // Copies n bytes from offset to dst, from memory when they were read,
    // else from the file; false (error set) when the file holds fewer.
    bool ReadAt(std::size_t offset, std::size_t n, unsigned char *dst, std::string &error) const;
    // The bytes read so far.
    const unsigned char *data() const { return bytes_.get(); }
    std::size_t loaded() const { return loaded_; }
    // The size of the whole (the file's, for a regular file).
    std::size_t size() const { return size_; }
    std::string_view text() const {
        return {reinterpret_cast<const char *>(bytes_.get()), loaded_};
    }

  private:
    // Grows the block to at least n bytes, keeping the first loaded_.
    void Reserve(std::size_t n);

    std::unique_ptr<unsigned char[]> bytes_;
    std::size_t capacity_ = 0, loaded_ = 0, size_ = 0;
    FILE *stream_ = nullptr;
};

// The base of the readers whose files may hold several arrays: the array
// wanted (empty: the reader's default choice) and the axis order the user
// gave (empty: the reader's own guess).
class ArrayFileInput : public VectorFieldFileInput, public NodeBlockReader {
  public:
    ArrayFileInput(const char *name, FILE *stream) : VectorFieldFileInput(name, stream) {}
    void SetRequest(const ReadRequest &r) { request = r; }

  protected:
    // Reads the stream (its first head bytes, for a regular file; see
    // FileBytes) into bytes, which use the stream until the reader is
    // destroyed.  false, with the cause in why, when it cannot be read or
    // was read by an earlier call (each of these files holds one field).
    bool LoadFile(FileBytes &bytes, std::string &why, std::size_t head = SIZE_MAX);
    // Reports "File NAME: cause" (a nonfatal report, one line) and yields
    // the EmptyMesh that stands for a failed read.
    Mesh *Refuse(const std::string &cause) const;

    ReadRequest request;

  private:
    bool loaded_ = false;
};

// The largest ratio of inflated to deflated bytes that zlib's format can
// reach: a block that claims more is refused before its memory is taken.
inline constexpr unsigned long long MAX_INFLATE_RATIO = 1032;

// Inflates the zlib stream at src (n bytes; raw deflate data when raw)
// into exactly want bytes at dst.  Empty on success, else the cause.
std::string Inflate(const unsigned char *src, std::size_t n, unsigned char *dst, std::size_t want,
                    bool raw);

// The axes of an array of shape (3 or 4 axes, slowest first) as letters
// x, y, z and c (the components), slowest first: wanted (an order of
// ReadRequest::axes) with z left out for 3 axes, or, when wanted is empty,
// "zyxc" when the last axis has 3 entries, else "czyx" when the first has.
// Empty, with the cause in why, when the shape cannot be a field.
std::string AxesOf(const std::vector<long long> &shape, const std::string &wanted,
                   std::string &why);

// x * y when it does not pass limit, else -1 (x, y >= 0).
long long CheckedProduct(long long x, long long y, long long limit);

}  // namespace tamrin

#endif  // TAMRIN_ARRAYREAD_H
