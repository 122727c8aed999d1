// fileio.cpp - the VIO binary reader and the byte-order functions.

#include <tamrin/fileio.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include <tamrin/cpus.h>

#include "base/bigblock.h"
#include "support/threadrun.h"

namespace tamrin {

const ClassDoc VioFile::class_doc("VioFile", TAMRIN_MAINTAINER, "1.0.0", "16-Dec-1996");

namespace {

constexpr long VIO_HEADER_LENGTH = 520;
constexpr long VIO_VECTOR_BYTES = 24;  // three doubles
constexpr double VIO_BYTE_ORDER_MARK = 1.234;
// Vectors of a record read at a time when the record alone is larger than
// a reading thread's buffer: a record of millions of vectors (a thin
// field) is read in pieces, so the buffer stays small whatever ny is.
constexpr int RECORD_PIECE = 8192;

}  // namespace

// ---------------------------------------------------------------------------
// Byte order

void SwapBytes2(unsigned char *buf, long len) {
    for (long i = 0; i + 1 < len; i += 2) {
        unsigned char t = buf[i];
        buf[i] = buf[i + 1];
        buf[i + 1] = t;
    }
}

void ReverseBytes4Array(uint32_t *array, long count) {
    for (long i = 0; i < count; ++i) array[i] = ReverseBytes4(array[i]);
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
    infile = stream;
    return ReadHeader();
}

namespace {

// Reads exactly n bytes; false when fewer arrive.
bool ReadBytes(FILE *f, void *dest, std::size_t n) {
    return std::fread(dest, 1, n, f) == n;
}

// "Read error on input: " and the system's text for the error number.
const char *ReadErrorText(int error) {
    thread_local char text[160];
    std::snprintf(text, sizeof text, "Read error on input: %s", std::strerror(error));
    return text;
}

// Why a read of f delivered less than asked: the end-of-file text when the
// input simply ended, "Read error on input: " and the system's error text
// when reading failed (a directory, an I/O error).  Call it right after
// the read, while errno still tells the cause.
const char *ShortInputText(FILE *f) {
    if (!std::ferror(f)) return ErrMessage[ERR_EOF_INPUT];
    return ReadErrorText(errno);
}

}  // namespace

int VioFile::ReadHeader() {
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
    std::memcpy(values, ints, sizeof values);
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

namespace {

// Data a stream that cannot be measured (a pipe) must deliver before the
// mesh is made: a quarter of what the header promises, so the mesh (12
// bytes a node) never costs more than twice the data read (24 bytes a
// node); small fields are read whole first.
constexpr long long SPOOL_WHOLE = 1 << 20;

// A stream that yields the bytes read ahead, then the rest of the stream
// they came from; closing it closes that stream.
struct SpooledStream {
    std::unique_ptr<char[]> bytes;
    std::size_t length = 0, used = 0;
    FILE *rest = nullptr;
};

ssize_t ReadSpooled(void *cookie, char *buf, std::size_t size) {
    auto *s = static_cast<SpooledStream *>(cookie);
    if (s->used < s->length) {
        const std::size_t n = size < s->length - s->used ? size : s->length - s->used;
        std::memcpy(buf, s->bytes.get() + s->used, n);
        s->used += n;
        return static_cast<ssize_t>(n);
    }
    const std::size_t got = std::fread(buf, 1, size, s->rest);
    return got == 0 && std::ferror(s->rest) ? -1 : static_cast<ssize_t>(got);
}

int CloseSpooled(void *cookie) {
    auto *s = static_cast<SpooledStream *>(cookie);
    const int status = std::fclose(s->rest);
    delete s;
    return status;
}

}  // namespace

void VioFile::CheckDataSize() {
    struct stat st;
    const bool measured = fstat(fileno(infile), &st) == 0 && S_ISREG(st.st_mode);
    long pos = measured ? std::ftell(infile) : -1;
    const long long record = static_cast<long long>(ny) * VIO_VECTOR_BYTES;
    const long long records = static_cast<long long>(nx) * nz;
    if (pos < 0) {
        SpoolAhead(record, records);
        return;
    }
    const long long available = static_cast<long long>(st.st_size) - pos;
    if (available >= 0 && records <= available / record) return;  // no overflowing product
    // The first record that the file cannot hold whole.
    long long first_short = available < 0 ? 0 : available / record;
    ShortRecord(static_cast<int>(first_short / nx), static_cast<int>(first_short % nx));
}

void VioFile::SpoolAhead(long long record, long long records) {
    // A header may promise more bytes than a long long holds (each of its
    // three counts below 2^31): such a promise is taken as the largest,
    // which no stream delivers a quarter of.
    long long promised = 0;
    if (__builtin_mul_overflow(record, records, &promised)) promised = LLONG_MAX;
    long long wanted = promised / 4;
    if (wanted < SPOOL_WHOLE) wanted = promised < SPOOL_WHOLE ? promised : SPOOL_WHOLE;
    auto spool = std::unique_ptr<SpooledStream>(new (std::nothrow) SpooledStream);
    if (!spool) NoMemory();
    // The buffer grows with the data that arrive, never with the promise.
    std::size_t capacity = 0;
    while (static_cast<long long>(spool->length) < wanted) {
        if (spool->length == capacity) {
            std::size_t grown = capacity == 0 ? 65536 : capacity * 2;
            if (static_cast<long long>(grown) > wanted) grown = static_cast<std::size_t>(wanted);
            std::unique_ptr<char[]> bigger(new (std::nothrow) char[grown]);
            if (!bigger) NoMemory();
            if (spool->length > 0) std::memcpy(bigger.get(), spool->bytes.get(), spool->length);
            spool->bytes = std::move(bigger);
            capacity = grown;
        }
        const std::size_t got =
            std::fread(spool->bytes.get() + spool->length, 1, capacity - spool->length, infile);
        if (got == 0) {
            // The first record that did not arrive whole.
            const long long whole = static_cast<long long>(spool->length) / record;
            ShortRecord(static_cast<int>(whole / nx), static_cast<int>(whole % nx));
        }
        spool->length += got;
    }
    static const cookie_io_functions_t functions = {ReadSpooled, nullptr, nullptr, CloseSpooled};
    spool->rest = infile;
    FILE *joined = fopencookie(spool.get(), "rb", functions);
    if (joined == nullptr) NoMemory();
    spool.release();  // the joined stream owns it now
    infile = joined;
}

void VioFile::NoMemory() const {
    FatalError(-1, "FillArray", class_doc, "fileio", 129, "%s", ErrMessage[ERR_NO_MEMORY]);
}

void VioFile::ShortRecord(int k, int i, int read_error) const {
    FatalError(-1, "FillArray", class_doc, "fileio", 133, "%s (k=%d, i=%d)",
               read_error != 0 ? ReadErrorText(read_error) : ShortInputText(infile), k, i);
}

namespace {

// Records are read and stored a group at a time.  A record runs along y,
// while the mesh keeps x fastest, so storing record after record would
// write nodes nx apart; a group of neighbouring records is stored row by
// row instead, RECORD_GROUP neighbouring nodes at once.
constexpr int RECORD_GROUP = 32;
// A group's buffer stays within this many bytes (where one record fits):
// malloc then serves it from the heap, below glibc's mmap threshold of 128
// KiB (fixed there in a process that sets a malloc tunable, as Dask's
// workers do), so that a process reading file after file reuses the same
// pages instead of faulting in fresh ones for every file.
constexpr std::size_t GROUP_BUFFER_BYTES = std::size_t{96} << 10;
// The buffers of all reading threads together stay within this many bytes:
// a group of wide records is cut down, and a record larger than a thread's
// share is read in pieces of RECORD_PIECE vectors.
constexpr std::size_t READ_BUFFERS_LIMIT = std::size_t{4} << 20;
// A regular file is read on several threads, each taking at least this
// many bytes, and on at most MAX_READ_THREADS and one thread a record;
// TAMRIN_THREADS sets the count within those (SplitThreadCount).
constexpr long long BYTES_PER_READ_THREAD = 2LL << 20;
constexpr int MAX_READ_THREADS = 8;

// What one read brings in: `records` neighbouring records of `vectors`
// vectors each, either whole records (vectors == ny) or one piece of one
// record (records == 1).
struct ReadShape {
    int records;
    int vectors;
    std::size_t Bytes() const {
        return static_cast<std::size_t>(records) * vectors * VIO_VECTOR_BYTES;
    }
};

// The reads of a thread whose buffer may take `budget` bytes.
ReadShape ShapeOfReads(int ny, std::size_t budget) {
    const std::size_t record_bytes = static_cast<std::size_t>(ny) * VIO_VECTOR_BYTES;
    if (record_bytes > budget) return {1, RECORD_PIECE < ny ? RECORD_PIECE : ny};
    const std::size_t group = std::max(record_bytes, std::min(budget, GROUP_BUFFER_BYTES));
    return {static_cast<int>(std::min<std::size_t>(group / record_bytes, RECORD_GROUP)), ny};
}

// A buffer for the reads of the given shape (empty when memory runs out).
ReadBuffer NewReadBuffer(const ReadShape &shape) {
    return ReadBuffer(shape.Bytes());
}

// The buffer as the doubles it holds (it starts 64 bytes into a page).
double *Doubles(const ReadBuffer &buffer) {
    return reinterpret_cast<double *>(buffer.get());
}

// How many mesh rows ahead StoreRecords asks for the rows it will store.
constexpr int PREFETCH_ROWS = 16;

// Stores n file vectors of each of `records` records (record r at
// d + 3 * stride * r) as mesh nodes (i0 + r, j0 + j, k), j from 0 to n - 1.
// The file vector (d0, d1, d2) becomes (d0, d2, -d1).
template <bool Swap>
void StoreRecords(GridVec3f &mesh, const double *d, int records, int stride, int j0, int n, int i0,
                  int k) {
    const std::size_t step = static_cast<std::size_t>(stride) * 3;
    auto load = [](const double *p) { return Swap ? ReverseBytes8(*p) : *p; };
    for (int j = 0; j < n; ++j) {
        Vec3f *row = &mesh(i0, j0 + j, k);
        // The rows are a mesh row apart, too far for the processor to see
        // them coming: the first and the last cache line of the row
        // PREFETCH_ROWS further on are asked for now (a fresh mesh's lines
        // come from memory; on one CPU this took the storing from 6.4 % of
        // a conversion to 3.8 %).
        if (j + PREFETCH_ROWS < n) {
            const char *ahead =
                reinterpret_cast<const char *>(&mesh(i0, j0 + j + PREFETCH_ROWS, k));
            __builtin_prefetch(ahead, 1);
            __builtin_prefetch(ahead + static_cast<std::size_t>(records) * sizeof(Vec3f) - 1, 1);
        }
        const double *v = d + static_cast<std::size_t>(j) * 3;
        for (int r = 0; r < records; ++r, v += step) {
            row[r].Set(static_cast<float>(load(v)), static_cast<float>(load(v + 2)),
                       static_cast<float>(-load(v + 1)));
        }
    }
}
using StoreFunction = void (*)(GridVec3f &, const double *, int, int, int, int, int, int);

// Reads up to n bytes at offset of fd, retrying after interruptions and
// partial reads; returns how many arrived, and sets error to the error
// number of a failed read.
std::size_t ReadAt(int fd, void *dest, std::size_t n, off_t offset, int &error) {
    std::size_t done = 0;
    while (done < n) {
        const ssize_t got = pread(fd, static_cast<char *>(dest) + done, n - done,
                                  offset + static_cast<off_t>(done));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) error = errno;
        if (got <= 0) break;
        done += static_cast<std::size_t>(got);
    }
    return done;
}

// The data records [first, last) in file order (record r is (k, i) =
// (r / nx, r % nx)), read in reads of the given shape into buffer with
// read(dest, bytes, offset), which reads the bytes at `offset` of the data
// and returns how many arrived, and stored; a group never crosses from one
// k to the next.  Returns the index of the first record that did not
// arrive whole, or `last`.
template <class Read>
long long FillRecords(GridVec3f &mesh, int nx, int ny, bool swap, long long first, long long last,
                      const ReadShape &shape, double *buffer, Read read) {
    const long long record_bytes = static_cast<long long>(ny) * VIO_VECTOR_BYTES;
    const StoreFunction store = swap ? StoreRecords<true> : StoreRecords<false>;
    for (long long r = first; r < last;) {
        const int k = static_cast<int>(r / nx), i = static_cast<int>(r % nx);
        if (shape.vectors < ny) {
            // One record in pieces; a piece that falls short is not stored.
            for (int j0 = 0; j0 < ny; j0 += shape.vectors) {
                const int n = std::min(shape.vectors, ny - j0);
                const std::size_t want = static_cast<std::size_t>(n) * VIO_VECTOR_BYTES;
                if (read(buffer, want, r * record_bytes + j0 * VIO_VECTOR_BYTES) != want) return r;
                store(mesh, buffer, 1, n, j0, n, i, k);
            }
            ++r;
            continue;
        }
        const int records =
            static_cast<int>(std::min<long long>({shape.records, nx - i, last - r}));
        const std::size_t want = static_cast<std::size_t>(record_bytes) * records;
        const std::size_t got = read(buffer, want, r * record_bytes);
        // The whole records that arrived are stored before a short one is
        // reported.
        const int whole = static_cast<int>(got / record_bytes);
        store(mesh, buffer, whole, ny, 0, ny, i, k);
        if (got != want) return r + whole;
        r += records;
    }
    return last;
}

}  // namespace

int VioFile::ReadThreads() const {
    struct stat st;
    if (fstat(fileno(infile), &st) != 0 || !S_ISREG(st.st_mode)) return 0;
    // At most one thread a record.
    const long long records = static_cast<long long>(nx) * nz;
    return SplitThreadCount(records * ny * VIO_VECTOR_BYTES, BYTES_PER_READ_THREAD,
                            static_cast<int>(std::min<long long>(records, MAX_READ_THREADS)));
}

bool VioFile::FillParallel(GridVec3f &mesh, int threads) {
    const off_t data = ftello(infile);
    if (data < 0) return false;
    const ReadShape shape = ShapeOfReads(ny, READ_BUFFERS_LIMIT / threads);
    std::vector<ReadBuffer> buffers;
    for (int t = 0; t < threads; ++t) {
        buffers.push_back(NewReadBuffer(shape));
        if (!buffers.back()) return false;  // the one-thread path reads it
    }
    const long long records = static_cast<long long>(nx) * nz;
    const int fd = fileno(infile);
    // Thread t reads the t-th of `threads` nearly equal runs of records
    // and notes where its run fell short, and why.
    std::vector<long long> short_at(threads, -1);
    std::vector<int> errors(threads, 0);
    auto run = [&](int t) {
        const long long first = records * t / threads, last = records * (t + 1) / threads;
        const long long end = FillRecords(
            mesh, nx, ny, swap_bytes, first, last, shape, Doubles(buffers[t]),
            [&](void *dest, std::size_t n, long long offset) {
                return ReadAt(fd, dest, n, data + static_cast<off_t>(offset), errors[t]);
            });
        if (end < last) short_at[t] = end;
    };
    RunOnThreads(threads, run);
    // The first short record in file order is the one reported, as when
    // the records are read one after another.
    for (int t = 0; t < threads; ++t)
        if (short_at[t] >= 0)
            ShortRecord(static_cast<int>(short_at[t] / nx), static_cast<int>(short_at[t] % nx),
                        errors[t]);
    // The stream is left behind the data, where reading it through would
    // have left it.
    fseeko(infile, data + static_cast<off_t>(records * ny * VIO_VECTOR_BYTES), SEEK_SET);
    return true;
}

int VioFile::FillArray(GridVec3f &mesh) {
    if (infile == nullptr)
        FatalError(-1, "FillArray", class_doc, "fileio", 120, "File stream not initialized");
    int mx, my, mz;
    mesh.GetDimensions(mx, my, mz);
    if (mx != nx || my != ny || mz != nz)
        FatalError(-1, "FillArray", class_doc, "fileio", 124,
                   "Grid not properly sized for incoming data.  "
                   "Try using VioFile::GetDimensions().");
    // A regular file fills every node (its size was checked); what a pipe
    // delivers is not known, and there every 4 KiB page the data never
    // reach stays free.
    struct stat st;
    if (fstat(fileno(infile), &st) == 0 && S_ISREG(st.st_mode))
        AdviseHugePages(mesh.GetNodeBlock(), sizeof(Vec3f) * nx * ny * nz);
    // A regular file is read with pread on one thread too: straight into
    // the group's buffer, where the stream would copy every byte once more
    // through its own buffer (reads smaller than that buffer go through it).
    if (const int threads = ReadThreads(); threads > 0 && FillParallel(mesh, threads)) return 0;

    const ReadShape shape = ShapeOfReads(ny, READ_BUFFERS_LIMIT);
    ReadBuffer buffer = NewReadBuffer(shape);
    if (!buffer) NoMemory();
    const long long records = static_cast<long long>(nx) * nz;
    const long long short_at = FillRecords(
        mesh, nx, ny, swap_bytes, 0, records, shape, Doubles(buffer),
        [&](void *dest, std::size_t n, long long) { return std::fread(dest, 1, n, infile); });
    if (short_at < records)
        ShortRecord(static_cast<int>(short_at / nx), static_cast<int>(short_at % nx));
    return 0;
}

}  // namespace tamrin
