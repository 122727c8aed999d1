// testutil.h - helpers shared by the C++ tests.
//
// ReportCapture installs a message sink that records every report while it
// lives.  ScopedVerbosity changes the verbosity level for a while.
// TempFile writes bytes to a file that is removed again.  ResidentBytes and
// PeakResidentBytes measure this process's memory.  VioBytes builds
// the bytes of a VIO file, with every header field open to change.
// KvxHeaderText, KvxDataText and KvxText build KVX text through the
// library's writer, so that the tests share the one KVX writer.

#ifndef TAMRIN_TESTUTIL_H
#define TAMRIN_TESTUTIL_H

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <memory>

#include "scopedthreads.h"
#include <tamrin/fieldwrite.h>
#include <tamrin/misc.h>
#include <tamrin/vector.h>

using namespace tamrin;

struct CapturedReport {
    MessageType type;
    std::string message;
    int code;
};

class ReportCapture {
  public:
    ReportCapture();
    ~ReportCapture();
    ReportCapture(const ReportCapture &) = delete;
    ReportCapture &operator=(const ReportCapture &) = delete;

    const std::vector<CapturedReport> &reports() const;
    // All messages, joined with line ends, for matchers.
    std::string Text() const;
    // The number of reports whose message holds part.
    int Count(const std::string &part) const;
    void Clear();
};

// Sets the verbosity level for its lifetime and puts the old one back, also
// when an assertion leaves the test early.
class ScopedVerbosity {
  public:
    explicit ScopedVerbosity(int level) : saved_(VerbosityLevel) { VerbosityLevel = level; }
    ~ScopedVerbosity() { VerbosityLevel = saved_; }
    ScopedVerbosity(const ScopedVerbosity &) = delete;
    ScopedVerbosity &operator=(const ScopedVerbosity &) = delete;

  private:
    int saved_;
};

class TempFile {
  public:
    explicit TempFile(const std::string &contents, const std::string &suffix = "");
    ~TempFile();
    TempFile(const TempFile &) = delete;
    TempFile &operator=(const TempFile &) = delete;
    const std::string &path() const { return path_; }

  private:
    std::string path_;
};

// An empty file, open for writing, in /dev/shm when it can be written
// there (a memory file system, where reserving and filling in place
// matter most), else in the temporary folder; removed with the object.
// fd() is -1 when no file could be made.
class ScratchFile {
  public:
    explicit ScratchFile(const char *stem, int extra_flags = 0);
    ~ScratchFile();
    ScratchFile(const ScratchFile &) = delete;
    ScratchFile &operator=(const ScratchFile &) = delete;
    int fd() const { return fd_; }
    const std::string &path() const { return path_; }
    struct stat Stat() const;
    // Bytes the file system holds for the file.
    std::int64_t Held() const { return static_cast<std::int64_t>(Stat().st_blocks) * 512; }

  private:
    int fd_ = -1;
    std::string path_;
};

// The fields of a VIO header and its data, all changeable by a test.
struct VioLayout {
    int32_t nx = 2, ny = 3, nz = 1;
    int32_t vecdim = 3;
    int32_t headlen = 520;
    double mark = 1.234;
    bool swap = false;     // write the opposite byte order
    bool text_nul = true;  // the 448-byte text holds a NUL
    unsigned char magic[8] = {'V', 'e', 'c', 'F', 'i', 'l', 2, 0};
    // Node data in file order (k, i, j with j fastest), three doubles a
    // vector; empty means the ramp d = (i, j, k) + 0.25 * (0, 1, 2).
    std::vector<double> data;
};

// The ramp value of node (i, j, k) in file terms (d0, d1, d2).
void VioRampVector(int i, int j, int k, double d[3]);
// The bytes of the file the layout describes.
std::string VioBytes(const VioLayout &layout);

// Resident memory of this process in bytes, and its peak since the last
// ResetPeakResident (or since the start); -1 when unknown.
long ResidentBytes();
// The address space this process uses, in bytes (-1 when unknown).
long AddressSpaceBytes();
void ResetPeakResident();
long PeakResidentBytes();

// Lowers the process's limit on its address space, for its lifetime, to
// what the process uses now plus headroom bytes, so that any allocation of
// more than that fails at once instead of being granted lazily: a test can
// then tell a refusal before allocating from an allocation that would only
// have cost memory once written.  Active() is false where no such limit is
// set: under the address sanitizer, which reserves terabytes of address
// space for its shadow memory at start-up, so that a limit low enough to
// matter would break the sanitizer itself.
class ScopedAddressSpaceLimit {
  public:
    explicit ScopedAddressSpaceLimit(std::size_t headroom);
    ~ScopedAddressSpaceLimit();
    ScopedAddressSpaceLimit(const ScopedAddressSpaceLimit &) = delete;
    ScopedAddressSpaceLimit &operator=(const ScopedAddressSpaceLimit &) = delete;
    bool Active() const { return active_; }

  private:
    bool active_ = false;
    unsigned long long saved_ = 0;  // the soft limit before
};

// Reads a whole file.
std::string ReadFile(const std::string &path);

// A grid mesh of nx x ny x nz nodes named name, with the range box of a VIO
// file (half a node beyond the outer nodes on each axis) and its closed
// boundary at z = 0.  The node values are left zero.
std::unique_ptr<GridVec3f> MakeNodeBoxGrid(const char *name, int nx, int ny, int nz);

// A MakeNodeBoxGrid mesh whose node (i, j, k) holds (i, j, k) + (0.25, 0.5,
// 0.125) * n, n the node's number, so that every node differs.
std::unique_ptr<GridVec3f> NumberedGrid(int nx, int ny, int nz);

// What WriteKvx writes of mesh, through a temporary file; its status in
// *status.
std::string WrittenKvx(const GridVec3f &mesh, const FieldWriteOptions &options, int *status);

// The header lines of a KVX file of nx x ny x nz nodes as the writer makes
// them ("# KALVO: ..." to "# Begin: data text"), with the texts of options.
std::string KvxHeaderText(int nx, int ny, int nz = 1, const FieldWriteOptions &options = {});
// One data line per value, in order, as the writer makes them.
std::string KvxDataText(const std::vector<Vec3f> &values);
// A whole KVX file: header, data lines of values, trailer.
std::string KvxText(int nx, int ny, int nz, const std::vector<Vec3f> &values,
                    const FieldWriteOptions &options = {});

#endif  // TAMRIN_TESTUTIL_H
