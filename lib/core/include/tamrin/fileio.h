// fileio.h - the low-level VIO binary reader and the byte-order functions.
//
// A VioFile reads one VIO stream: a 520-byte header (magic, byte-order mark,
// node counts x, z, y, vector dimension, header length, a 36-byte block and
// a 448-byte text) followed by nz x nx records of ny vectors of three
// doubles.  It detects the file's byte order from the mark and fills a
// GridVec3f of the header's size, storing the file vector (d0, d1, d2) as
// (d0, d2, -d1); records are read up to 32 at a time, a record larger than
// the read buffer in pieces of a few thousand vectors, so memory beyond the
// mesh stays within a few MiB for any shape.  Header failures are
// nonfatal reports; data failures are fatal reports.  Input that stops
// short is reported as "Premature End-Of-File on input" when it ended and
// as "Read error on input: " with the system's error text when reading it
// failed.

#ifndef TAMRIN_FILEIO_H
#define TAMRIN_FILEIO_H

#include <bit>
#include <cstdint>
#include <cstdio>

#include <tamrin/misc.h>
#include <tamrin/vector.h>

namespace tamrin {

// The eight bytes a VIO file starts with.
inline constexpr unsigned char VIO_MAGIC[8] = {0x56, 0x65, 0x63, 0x46, 0x69, 0x6C, 0x02, 0x00};

// Exchanges the two bytes of each adjacent pair of buf[0..len) in place.
void SwapBytes2(unsigned char *buf, long len);
// The 32-bit value with its four bytes in reverse order.
inline uint32_t ReverseBytes4(uint32_t value) {
    return __builtin_bswap32(value);
}
// Reverses the four bytes of each of count integers in place.
void ReverseBytes4Array(uint32_t *array, long count);
// The double whose eight bytes are those of value in reverse order.
inline double ReverseBytes8(double value) {
    return std::bit_cast<double>(__builtin_bswap64(std::bit_cast<uint64_t>(value)));
}
// Reverses the eight bytes of each of count doubles in place.
void ReverseBytes8Array(double *array, long count);

class VioFile {
  public:
    VioFile() = default;
    VioFile(const VioFile &) = delete;
    VioFile &operator=(const VioFile &) = delete;
    ~VioFile();

    // Opens the named file and reads its header.  0 on success, 1 on failure.
    int OpenFileForInput(const char *name);
    // Takes over an open stream (closing it later) and reads its header.
    int OpenStreamForInput(FILE *stream);
    // Reads and checks the 520-byte header.  0 on success; 1 after a
    // nonfatal report, with the node counts left at 0.
    int ReadHeader();
    // The node counts in the order x, y, z; returns their product.
    int GetDimensions(int &nx, int &ny, int &nz) const;
    // Reads all node data into mesh, whose node counts must equal the
    // header's.  Returns 0; every failure is a fatal report, and data that
    // fall short are reported at the first record that did not arrive
    // whole.  Records are read a group at a time; a large regular file is
    // read on several threads (UsableCpuCount, at most 8), each reading its
    // own run of records, and the stream is left behind the data.
    int FillArray(GridVec3f &mesh);
    // When the stream is a regular file, makes sure it holds every record
    // of the accepted header, so that nothing is allocated for data the
    // file cannot back.  A file that is too short gets the same fatal
    // report that FillArray would give at its first short record.  Input
    // that cannot be measured (a pipe) is read ahead until it has delivered
    // a quarter of the promised data (a field of up to 1 MiB of data
    // whole), so that the mesh made next costs at most twice what arrived;
    // a stream that ends before gets that report then, before anything is
    // allocated for the mesh.  FillArray then reads the bytes read ahead
    // and the rest of the stream.
    void CheckDataSize();

    static const ClassDoc class_doc;

  private:
    void CloseStream();
    // The fatal report of a data record (k, i) that the input cannot hold
    // (the input ended, or reading it failed: read_error, when not 0, is
    // the error number of a failed read outside the stream).
    [[noreturn]] void ShortRecord(int k, int i, int read_error = 0) const;
    // CheckDataSize of a stream that cannot be measured: record bytes a
    // record, records of them promised.
    void SpoolAhead(long long record, long long records);
    // The fatal report "Insufficent working memory" of FillArray.
    [[noreturn]] void NoMemory() const;
    // The threads to read the data of a regular file on (several for a
    // large one); 0 for anything else, which is read through the stream.
    int ReadThreads() const;
    // FillArray of a regular file on the given threads (one included), each reading its
    // own run of records with pread.  False, with nothing reported or
    // read, when it cannot start (no position, no buffers): the one-thread
    // path then reads the data.
    bool FillParallel(GridVec3f &mesh, int threads);

    int swap_bytes = 0;
    FILE *infile = nullptr;
    int nx = 0, ny = 0, nz = 0;
};

}  // namespace tamrin

#endif  // TAMRIN_FILEIO_H
