// arrayread.cpp - the grid made from an array view, the whole input in
// memory, and the inflation of zlib data, for the readers of other
// programs' array files.

#include "read/arrayread.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <climits>
#include <cstring>
#include <new>

#include "read/formatlibs.h"

namespace tamrin {

// Reads view.n, so the node counts have to be set first. For n = (4, 5, 6) the strides are 3, 12
// and 60 with components 1 apart: component 2 of node (1, 2, 3) is element 3 + 24 + 180 + 2 = 209.
void SetNodeMajor(ArrayView &view) {
    view.stride[3] = 1;
    view.stride[0] = 3;
    view.stride[1] = 3 * view.n[0];
    view.stride[2] = 3 * view.n[0] * view.n[1];
}

namespace {

// The element at p as a float.
template <ScalarType T, bool SWAP>
inline float Element(const unsigned char *p) {
    return static_cast<float>(LoadElement<T>(p, SWAP));
}

// Walks the nodes in the order of the node block, z outermost and x innermost, and writes 3 * nx *
// ny * nz floats one after another, whatever the source order. Type and byte order are template
// arguments, so the inner loops do not test them for each element.
template <ScalarType T, bool SWAP>
void Copy(const ArrayView &v, float *dst) {
    constexpr std::size_t size = T == ScalarType::Float32 ? 4 : 8;
    const long long sx = v.stride[0], sc = v.stride[3];
    for (long long k = 0; k < v.n[2]; ++k) {
        for (long long j = 0; j < v.n[1]; ++j) {
            const unsigned char *row = v.data + (j * v.stride[1] + k * v.stride[2]) * size;
            // Only the steps along x and between components matter here: each row's start is
            // worked out anew from the y and z strides, which may be anything.
            if (sc == 1 && sx == 3) {
                // Node after node: one run of 3 * nx elements.
                const long long n = 3 * v.n[0];
                if (T == ScalarType::Float32 && !SWAP) {
                    std::memcpy(dst, row, static_cast<std::size_t>(n) * 4);
                } else {
                    for (long long e = 0; e < n; ++e) dst[e] = Element<T, SWAP>(row + e * size);
                }
                dst += n;
                continue;
            }
            // Any other layout is gathered value by value; with the components slowest, for
            // instance, the three values of a node lie a whole x-y-z block apart.
            for (long long i = 0; i < v.n[0]; ++i) {
                const unsigned char *node = row + i * sx * size;
                for (int c = 0; c < 3; ++c) *dst++ = Element<T, SWAP>(node + c * sc * size);
            }
        }
    }
}

}  // namespace

std::unique_ptr<GridVec3f> NewArrayGrid(const char *name, const long long n[3],
                                        const FieldInfo &info, NodeBlockLoan *loan) {
    // Nodes sit at 0 to n - 1, so the box ends at n - 0.5. With 4 layers z1 is 3.5 and zmid (3.5 -
    // 0.5) / 2 = 1.5, halfway between -0.5 and 3.5; a single layer gives zmid 0.
    const float x1 = static_cast<float>(n[0] - 0.5), y1 = static_cast<float>(n[1] - 0.5);
    const float z1 = static_cast<float>(n[2] - 0.5);
    const float zmid = (z1 - 0.5f) / 2;
    BoundingBox range(Vec3f(-0.5f, -0.5f, -0.5f), Vec3f(x1, y1, z1));
    // The outline of the x-y box at mid height; the first corner is repeated at the end to close
    // it.
    List<Vec3f> boundary;
    boundary.Append(Vec3f(-0.5f, -0.5f, zmid));
    boundary.Append(Vec3f(x1, -0.5f, zmid));
    boundary.Append(Vec3f(x1, y1, zmid));
    boundary.Append(Vec3f(-0.5f, y1, zmid));
    boundary.Append(Vec3f(-0.5f, -0.5f, zmid));
    std::unique_ptr<GridVec3f> grid(new GridVec3f(name, 0, 0, 0, range, boundary));
    // The counts are narrowed to int here, so the caller has to pass counts that fit.
    grid->SetDimensionsUnset(static_cast<int>(n[0]), static_cast<int>(n[1]), static_cast<int>(n[2]),
                             loan);
    grid->SetInfo(info);
    return grid;
}

std::unique_ptr<GridVec3f> FillGrid(const char *name, const ArrayView &view, const FieldInfo &info,
                                    NodeBlockLoan *loan) {
    std::unique_ptr<GridVec3f> grid = NewArrayGrid(name, view.n, info, loan);
    float *dst = reinterpret_cast<float *>(grid->GetNodeBlock());
    if (dst == nullptr) return grid;
    // Swap exactly when the data's order differs from the machine's: big-endian data on a
    // little-endian machine, or the reverse.
    const bool swap = view.big_endian != (std::endian::native == std::endian::big);
    if (view.type == ScalarType::Float32) {
        swap ? Copy<ScalarType::Float32, true>(view, dst)
             : Copy<ScalarType::Float32, false>(view, dst);
    } else {
        swap ? Copy<ScalarType::Float64, true>(view, dst)
             : Copy<ScalarType::Float64, false>(view, dst);
    }
    return grid;
}

void FileBytes::Reserve(std::size_t n) {
    if (n <= capacity_) return;
    // Plain new[] leaves the bytes unset; a zero-filling allocation would touch every page of the
    // block. The members change only after it succeeds, so a bad_alloc leaves the old block and
    // its counts intact.
    std::unique_ptr<unsigned char[]> grown(new unsigned char[n]);
    if (loaded_ > 0) std::memcpy(grown.get(), bytes_.get(), loaded_);
    bytes_ = std::move(grown);
    capacity_ = n;
}

bool FileBytes::Load(FILE *stream, std::string &error, std::size_t head) {
    bytes_.reset();
    capacity_ = loaded_ = size_ = 0;
    stream_ = stream;
    struct stat st;
    try {
        // A regular file that reports size 0 goes to the growing loop below like a pipe, since
        // some files with content, such as those in /proc, report no size.
        if (fstat(fileno(stream), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
            size_ = static_cast<std::size_t>(st.st_size);
            // Pages of the block that are never written are never touched.
            Reserve(size_);
            const std::size_t want = std::min(head, size_);
            const std::size_t got = std::fread(bytes_.get(), 1, want, stream);
            loaded_ = got;
            if (got < want) {
                if (std::ferror(stream)) {
                    error = std::strerror(errno);
                    return false;
                }
                size_ = got;  // the file shrank meanwhile
            }
            // Only the head was read: size_ keeps the file's full length, and the difference from
            // loaded_ is what Complete and ReadAt go by.
            if (loaded_ < size_) return true;
            // Whatever the file grew by meanwhile follows below.
            const int next = std::fgetc(stream);
            // One byte is probed first, so that a file of unchanged size ends here without its
            // block being enlarged.
            if (next == EOF && std::ferror(stream)) {
                error = std::strerror(errno);
                return false;
            }
            if (next == EOF) return true;
            Reserve(loaded_ + 1);
            bytes_[loaded_++] = static_cast<unsigned char>(next);
        }
        std::size_t block = 1 << 16;
        for (;;) {
            Reserve(loaded_ + block);
            const std::size_t got = std::fread(bytes_.get() + loaded_, 1, block, stream);
            loaded_ += got;
            if (got < block) break;
            block = std::min<std::size_t>(block * 2, 1 << 26);
            // Growing to at least twice the capacity keeps the total copying proportional to the
            // data. After the first 64 KiB the next block is 128 KiB, and the capacity becomes
            // max(192, 128) = 192 KiB.
            if (capacity_ < loaded_ + block) Reserve(std::max(loaded_ + block, capacity_ * 2));
        }
        size_ = loaded_;
        if (std::ferror(stream)) {
            error = std::strerror(errno);
            return false;
        }
    } catch (const std::bad_alloc &) {
        bytes_.reset();
        capacity_ = loaded_ = size_ = 0;
        error = ErrMessage[ERR_NO_MEMORY];
        return false;
    }
    return true;
}

bool FileBytes::Complete(std::string &error) {
    if (loaded_ == size_) return true;
    // Goes on from the stream's own position, which Load left right behind the loaded bytes. The
    // block already has room for size_ bytes, so nothing is reallocated.
    const std::size_t got = std::fread(bytes_.get() + loaded_, 1, size_ - loaded_, stream_);
    loaded_ += got;
    if (loaded_ < size_) {
        if (std::ferror(stream_)) {
            error = std::strerror(errno);
            return false;
        }
        size_ = loaded_;
    }
    return true;
}

bool FileBytes::ReadAt(std::size_t offset, std::size_t n, unsigned char *dst,
                       std::string &error) const {
    // Written as a subtraction because offset + n could wrap around. With size_ 100 and offset 90,
    // n = 20 is refused since only 10 bytes remain.
    if (offset > size_ || n > size_ - offset) {
        error = "the file ends early";
        return false;
    }
    // A grid of no nodes has no block to read into.
    if (n == 0) return true;
    std::size_t done = 0;
    // A range may straddle the head: with 4096 bytes loaded, 1000 bytes from offset 4000 take 96
    // from memory and 904 from the file.
    if (offset < loaded_) {
        done = std::min(n, loaded_ - offset);
        std::memcpy(dst, bytes_.get() + offset, done);
    }
    const int fd = fileno(stream_);
    while (done < n) {
        // pread leaves the stream's position alone, so a later Complete still reads the right
        // bytes. Input that was loaded whole never gets here.
        const ssize_t got = pread(fd, dst + done, n - done, static_cast<off_t>(offset + done));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            error = got < 0 ? std::strerror(errno) : "the file ends early";
            return false;
        }
        done += static_cast<std::size_t>(got);
    }
    return true;
}

// The axes of shape given the order the user said or the guess: the
// order's letters, slowest first (C order), one letter an axis.  Empty
// with the cause in why when the shape cannot be a field.
std::string AxesOf(const std::vector<long long> &shape, const std::string &wanted,
                   std::string &why) {
    const std::size_t rank = shape.size();
    if (rank != 3 && rank != 4) {
        why = "an array of " + std::to_string(rank) + " axes is not a field (3 or 4 axes)";
        return "";
    }
    std::string axes = wanted;
    if (axes.empty()) {
        // The last axis is tried first, so a shape with 3 at both ends counts as "zyxc".
        if (shape.back() == 3) {
            axes = "zyxc";
        } else if (shape.front() == 3) {
            axes = "czyx";
        } else {
            why = "no axis of 3 components first or last; say the axis order (axes)";
            return "";
        }
    }
    // An order given in wanted must contain 'z' and 'c': erase throws when 'z' is not found.
    if (rank == 3) axes.erase(axes.find('z'), 1);
    const std::size_t c = axes.find('c');
    // A letter's position is its axis number. Shape (3, 20, 30, 40) with "zyxc" puts c on axis 3,
    // which has 40 entries, and is refused.
    if (shape[c] != 3) {
        why = "axis " + std::to_string(c) + " of the components has " + std::to_string(shape[c]) +
              " entries, not 3";
        return "";
    }
    return axes;
}

bool ArrayFileInput::LoadFile(FileBytes &bytes, std::string &why, std::size_t head) {
    if (infile == nullptr || loaded_) {
        why = "the file's one field has been read already";
        return false;
    }
    // Set before the read, so a failed attempt is not repeated on a stream already partly
    // consumed.
    loaded_ = true;
    const bool loaded = bytes.Load(infile, why, head);
    if (!loaded) why = "cannot be read (" + why + ")";
    return loaded;
}

Mesh *ArrayFileInput::Refuse(const std::string &cause) const {
    // Both may hold what the file says (array and member names).
    PlainNonFatalError("File %s: %s", EscapedText(filename.GetStr()).c_str(),
                       EscapedText(cause).c_str());
    return new EmptyMesh;
}

std::string Inflate(const unsigned char *src, std::size_t n, unsigned char *dst, std::size_t want,
                    bool raw) {
    std::string why;
    const ZlibFunctions *zlib = Zlib(why);
    if (zlib == nullptr) return why;
    z_stream z{};
    // Negative window bits tell zlib to expect bare deflate data without the zlib header and
    // checksum.
    if (zlib->inflate_init2(&z, raw ? -MAX_WBITS : MAX_WBITS, ZLIB_VERSION,
                            static_cast<int>(sizeof z)) != Z_OK)
        return "zlib cannot start";
    std::size_t in_done = 0, out_done = 0;
    int status = Z_OK;
    // zlib counts in unsigned ints: large blocks go in pieces.
    while (status == Z_OK) {
        const std::size_t in_left = n - in_done, out_left = want - out_done;
        z.next_in = const_cast<unsigned char *>(src + in_done);
        z.avail_in = static_cast<uInt>(std::min<std::size_t>(in_left, UINT_MAX));
        z.next_out = dst + out_done;
        z.avail_out = static_cast<uInt>(std::min<std::size_t>(out_left, UINT_MAX));
        const uInt in_given = z.avail_in, out_given = z.avail_out;
        status = zlib->inflate(&z, Z_NO_FLUSH);
        in_done += in_given - z.avail_in;
        out_done += out_given - z.avail_out;
        // A full output alone is no error: zlib may still need a call with no room left to read
        // the checksum and report the end of the stream. Leaving by break, not return, lets
        // inflate_end below release zlib's state.
        if (status == Z_BUF_ERROR) {
            // No progress: the input ended or the output is full.
            why = out_done == want ? "more data than its size says" : "data ends early";
            break;
        }
    }
    if (why.empty() && status != Z_STREAM_END) why = z.msg != nullptr ? z.msg : "not a zlib stream";
    if (why.empty() && out_done != want)
        why = "inflates to " + std::to_string(out_done) + " bytes, not " + std::to_string(want);
    zlib->inflate_end(&z);
    return why;
}

long long CheckedProduct(long long x, long long y, long long limit) {
    if (x < 0 || y < 0) return -1;
    // Dividing avoids the overflow that x * y could cause. With limit 100 and x = 7 the quotient
    // is 14, so y = 14 gives 98 and y = 15 gives -1. A -1 passed on as a factor yields -1 again,
    // so calls can be chained and checked once.
    if (x != 0 && y > limit / x) return -1;
    return x * y;
}

}  // namespace tamrin
