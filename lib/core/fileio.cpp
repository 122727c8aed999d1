// fileio.cpp - the VIO binary reader and the byte-order functions.

#include <tamrin/fileio.h>

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

// Reads a VIO binary vector file into a GridVec3f, whichever byte order it was written in. Opening
// a file or stream goes straight on to the header, which sets the dimensions and the swap flag.
// The caller then sizes a mesh to those dimensions, and FillArray reads the records from where the
// header ended. Header problems are reported and returned as 1, while problems in the data go to
// FatalError.
const ClassDoc VioFile::class_doc("VioFile", TAMRIN_MAINTAINER, "1.0.0", "16-Dec-1996");

namespace {

// The sum of the pieces ReadHeader takes: 8 + 8 + 20 + 36 + 448 bytes.
constexpr long VIO_HEADER_LENGTH = 520;
constexpr long VIO_VECTOR_BYTES = 24;  // three doubles
constexpr double VIO_BYTE_ORDER_MARK = 1.234;
// Vectors of a record read at a time: a record of millions of vectors (a
// thin field) is read in pieces, so the buffer stays small whatever ny is.
constexpr int RECORD_PIECE = 8192;

}  // namespace

// ---------------------------------------------------------------------------
// Byte order

void SwapBytes2(unsigned char *buf, long len) {
    // An odd last byte stays as it is: with len 5, bytes 0-1 and 2-3 are swapped.
    for (long i = 0; i + 1 < len; i += 2) {
        unsigned char t = buf[i];
        buf[i] = buf[i + 1];
        buf[i + 1] = t;
    }
}

uint32_t ReverseBytes4(uint32_t v) {
    // Each mask keeps one middle byte after its shift: 0x11223344 becomes 0x44332211.
    return (v >> 24) | ((v >> 8) & 0x0000FF00u) | ((v << 8) & 0x00FF0000u) | (v << 24);
}

void ReverseBytes4Array(uint32_t *array, long count) {
    for (long i = 0; i < count; ++i) array[i] = ReverseBytes4(array[i]);
}

double ReverseBytes8(double value) {
    uint64_t bits;
    // Copying the bits avoids reading a double through an integer pointer, which the aliasing
    // rules forbid.
    std::memcpy(&bits, &value, sizeof bits);
    bits = __builtin_bswap64(bits);
    std::memcpy(&value, &bits, sizeof bits);
    return value;
}

void ReverseBytes8Array(double *array, long count) {
    for (long i = 0; i < count; ++i) array[i] = ReverseBytes8(array[i]);
}

// ---------------------------------------------------------------------------
// VioFile

VioFile::~VioFile() {
    CloseStream();
}

void VioFile::CloseStream() {
    if (infile != nullptr) {
        std::fclose(infile);
        infile = nullptr;
    }
}

int VioFile::OpenFileForInput(const char *name) {
    // Closes the stream of an earlier open, which would otherwise leak.
    CloseStream();
    infile = std::fopen(name, "rb");
    if (infile == nullptr) {
        NonFatalError("OpenFileForInput", class_doc, "fileio", 26, "%s %s",
                      ErrMessage[ERR_OPEN_FILE], name);
        return 1;
    }
    return ReadHeader();
}

int VioFile::OpenStreamForInput(FILE *stream) {
    CloseStream();
    // The object owns the stream from here on and closes it with fclose, so the caller must not
    // close it too.
    infile = stream;
    return ReadHeader();
}

namespace {

// Reads exactly n bytes; false when fewer arrive.
bool ReadBytes(FILE *f, void *dest, std::size_t n) {
    return std::fread(dest, 1, n, f) == n;
}

// Why a read of f delivered less than asked: the end-of-file text when the
// input simply ended, "Read error on input: " and the system's error text
// when reading failed (a directory, an I/O error).  Call it right after
// the read, while errno still tells the cause.
const char *ShortInputText(FILE *f) {
    if (!std::ferror(f)) return ErrMessage[ERR_EOF_INPUT];
    // The text holds until the next failed read on the same thread, so use it at once.
    thread_local char text[160];
    std::snprintf(text, sizeof text, "Read error on input: %s", std::strerror(errno));
    return text;
}

}  // namespace

int VioFile::ReadHeader() {
    // Cleared first, so a header refused below leaves the dimensions at 0.
    nx = ny = nz = 0;
    auto fail = [](int line, const char *text) {
        NonFatalError("ReadHeader", class_doc, "fileio", line, "%s", text);
        return 1;
    };
    if (infile == nullptr) return fail(40, "File stream not initialized");

    unsigned char magic[8];
    if (!ReadBytes(infile, magic, sizeof magic)) return fail(60, ShortInputText(infile));
    if (std::memcmp(magic, VIO_MAGIC, sizeof magic) != 0)
        return fail(62, ErrMessage[ERR_BAD_FILE_HEADER]);

    double mark;
    if (!ReadBytes(infile, &mark, sizeof mark)) return fail(66, ShortInputText(infile));
    // Offsets 16, 20, 24, 28, 32: nx, nz, ny, vector dimension, header length.
    uint32_t ints[5];
    static constexpr int int_lines[5] = {68, 70, 72, 74, 76};
    for (int i = 0; i < 5; ++i) {
        if (!ReadBytes(infile, &ints[i], sizeof ints[i]))
            return fail(int_lines[i], ShortInputText(infile));
    }
    unsigned char block[36];
    if (!ReadBytes(infile, block, sizeof block)) return fail(79, ShortInputText(infile));
    unsigned char text[448];
    if (!ReadBytes(infile, text, sizeof text)) return fail(81, ShortInputText(infile));

    // The mark is compared exactly, as stored and then reversed. The whole header has been read by
    // now, so the stream already stands at the first record.
    if (mark == VIO_BYTE_ORDER_MARK) {
        swap_bytes = 0;
    } else if (ReverseBytes8(mark) == VIO_BYTE_ORDER_MARK) {
        swap_bytes = 1;
    } else {
        return fail(86, "Unknown binary byte order");
    }
    if (swap_bytes) {
        if (VerbosityLevel >= 100) InfoMessage("Reversing binary byte order on input\n");
        ReverseBytes4Array(ints, 5);
    }
    int32_t values[5];
    // Read as signed, a count with its top bit set turns negative and fails the check for values
    // below 1.
    std::memcpy(values, ints, sizeof values);
    // The file stores nz before ny; mixing them up would misread any field whose two sizes differ.
    const int32_t file_nx = values[0], file_nz = values[1], file_ny = values[2];
    const int32_t vecdim = values[3], headlen = values[4];

    if (headlen != VIO_HEADER_LENGTH) return fail(98, ErrMessage[ERR_BAD_FILE_HEADER]);
    if (std::memchr(text, '\0', sizeof text) == nullptr)
        return fail(100, ErrMessage[ERR_BAD_FILE_HEADER]);
    if (file_nx < 1 || file_nz < 1 || file_ny < 1 || vecdim < 1)
        return fail(102, ErrMessage[ERR_BAD_FILE_HEADER]);
    if (vecdim != 3) {
        NonFatalError("ReadHeader", class_doc, "fileio", 104,
                      "Only %dD vectors (not %dD) currently supported", 3, vecdim);
        return 1;
    }
    nx = file_nx;
    ny = file_ny;
    nz = file_nz;
    return 0;
}

int VioFile::GetDimensions(int &xdim, int &ydim, int &zdim) const {
    xdim = nx;
    ydim = ny;
    zdim = nz;
    // Widened: a header may promise more nodes than an int can count.
    return static_cast<int>(static_cast<unsigned long long>(nx) * ny * nz);  // wraps, never UB
}

void VioFile::CheckDataSize() {
    struct stat st;
    // Only a regular file has a size to compare with; a pipe is left for FillArray to find short.
    if (fstat(fileno(infile), &st) != 0 || !S_ISREG(st.st_mode)) return;
    long pos = std::ftell(infile);
    if (pos < 0) return;
    const long long record = static_cast<long long>(ny) * VIO_VECTOR_BYTES;
    const long long available = static_cast<long long>(st.st_size) - pos;
    const long long records = static_cast<long long>(nx) * nz;
    // Needs an accepted header, since ny = 0 would divide by zero. With nx = 4, ny = 10 and nz =
    // 2, 8 records of 240 bytes are needed; 1300 bytes hold 5, so record 5 is reported as k = 1, i
    // = 1.
    if (available >= 0 && records <= available / record) return;  // no overflowing product
    // The first record that the file cannot hold whole.
    long long first_short = available < 0 ? 0 : available / record;
    ShortRecord(static_cast<int>(first_short / nx), static_cast<int>(first_short % nx));
}

void VioFile::ShortRecord(int k, int i) const {
    FatalError(-1, "FillArray", class_doc, "fileio", 133, "%s (k=%d, i=%d)", ShortInputText(infile),
               k, i);
}

int VioFile::FillArray(GridVec3f &mesh) {
    if (infile == nullptr)
        FatalError(-1, "FillArray", class_doc, "fileio", 120, "File stream not initialized");
    int mx, my, mz;
    mesh.GetDimensions(mx, my, mz);
    // The loops below index the mesh by the file's dimensions, so a smaller mesh would be written
    // out of bounds.
    if (mx != nx || my != ny || mz != nz)
        FatalError(-1, "FillArray", class_doc, "fileio", 124,
                   "Grid not properly sized for incoming data.  "
                   "Try using VioFile::GetDimensions().");
    // A full piece takes 8192 * 24 = 196608 bytes; a shorter record needs only its own length.
    const int piece = ny < RECORD_PIECE ? ny : RECORD_PIECE;
    std::unique_ptr<double[]> record(
        new (std::nothrow) double[static_cast<std::size_t>(piece) * 3]);
    if (!record)
        FatalError(-1, "FillArray", class_doc, "fileio", 129, "%s", ErrMessage[ERR_NO_MEMORY]);
    // In the file j runs fastest, then i, then k, whereas the mesh block has i fastest, so nodes
    // are placed one by one.
    for (int k = 0; k < nz; ++k) {
        for (int i = 0; i < nx; ++i) {
            for (int j0 = 0; j0 < ny; j0 += piece) {
                const int n = ny - j0 < piece ? ny - j0 : piece;
                // Counts whole vectors, so one cut off in the middle is short as well.
                std::size_t got = std::fread(record.get(), VIO_VECTOR_BYTES, n, infile);
                if (got != static_cast<std::size_t>(n)) ShortRecord(k, i);
                if (swap_bytes) ReverseBytes8Array(record.get(), 3L * n);
                const double *d = record.get();
                for (int j = j0; j < j0 + n; ++j, d += 3) {
                    // The file's third component becomes y and its second, negated, becomes z: (1,
                    // 2, 3) is stored as (1, 3, -2), narrowed to single precision.
                    mesh(i, j, k).Set(static_cast<float>(d[0]), static_cast<float>(d[2]),
                                      static_cast<float>(-d[1]));
                }
            }
        }
    }
    return 0;
}
