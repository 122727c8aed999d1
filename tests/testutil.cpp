// testutil.cpp - helpers shared by the C++ tests.

#include "testutil.h"

#include <tamrin/kvxwrite.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include <tamrin/cpus.h>

using namespace tamrin;

namespace {

// The sink is a plain function with no object to write to, so RecordReport appends to this one
// list and every ReportCapture reads it. The list takes no lock of its own, and captures alive at
// the same time share it.
std::vector<CapturedReport> captured;

int RecordReport(MessageType type, const char *message, int code) {
    captured.push_back({type, message, code});
    return 0;
}

// Appends the bytes of value as they lie in memory, or reversed when swap is set: on a
// little-endian machine an int32_t 1 goes out as 01 00 00 00, swapped as 00 00 00 01.
template <class T>
void Put(std::string &out, T value, bool swap) {
    char bytes[sizeof(T)];
    std::memcpy(bytes, &value, sizeof(T));
    if (swap) {
        // Stops halfway, since going on would exchange each pair back again.
        for (std::size_t i = 0; i < sizeof(T) / 2; ++i)
            std::swap(bytes[i], bytes[sizeof(T) - 1 - i]);
    }
    out.append(bytes, sizeof(T));
}

}  // namespace

ReportCapture::ReportCapture() {
    captured.clear();
    SetMessageSink(RecordReport);
}

// The sink in place before the constructor ran is not remembered, so it does not come back here.
ReportCapture::~ReportCapture() {
    SetMessageSink(nullptr);
}

// A reference to the shared list, not a snapshot: later reports show up in it, and Clear or a new
// ReportCapture empties it.
const std::vector<CapturedReport> &ReportCapture::reports() const {
    return captured;
}

std::string ReportCapture::Text() const {
    std::string all;
    for (const auto &r : captured) all += r.message + "\n";
    return all;
}

// Counts reports, not occurrences: a message holding part twice adds one, and an empty part
// matches every report.
int ReportCapture::Count(const std::string &part) const {
    int n = 0;
    for (const auto &r : captured) n += r.message.find(part) != std::string::npos;
    return n;
}

void ReportCapture::Clear() {
    captured.clear();
}

long ResidentBytes() {
    long pages = 0, resident = 0;
    FILE *statm = std::fopen("/proc/self/statm", "r");
    if (statm == nullptr) return -1;
    // The second field of statm is the resident size in pages, hence the page size factor below:
    // 1000 pages of 4096 bytes give 4096000.
    if (std::fscanf(statm, "%ld %ld", &pages, &resident) != 2) resident = -1;
    std::fclose(statm);
    return resident < 0 ? -1 : resident * sysconf(_SC_PAGESIZE);
}

long AddressSpaceBytes() {
    long pages = 0;
    FILE *statm = std::fopen("/proc/self/statm", "r");
    if (statm == nullptr) return -1;
    if (std::fscanf(statm, "%ld", &pages) != 1) pages = -1;
    std::fclose(statm);
    return pages < 0 ? -1 : pages * sysconf(_SC_PAGESIZE);
}

void ResetPeakResident() {
    // Writing 5 to clear_refs starts the peak (VmHWM) again from the
    // present resident size.
    if (FILE *f = std::fopen("/proc/self/clear_refs", "w")) {
        std::fputs("5", f);
        std::fclose(f);
    }
}

long PeakResidentBytes() {
    FILE *status = std::fopen("/proc/self/status", "r");
    if (status == nullptr) return -1;
    long kib = -1;
    char line[256];
    while (std::fgets(line, sizeof line, status) != nullptr) {
        if (std::sscanf(line, "VmHWM: %ld kB", &kib) == 1) break;
    }
    std::fclose(status);
    return kib < 0 ? -1 : kib * 1024;
}

TempFile::TempFile(const std::string &contents, const std::string &suffix) {
    std::string templ = "/tmp/tamrin_testXXXXXX" + suffix;
    std::vector<char> name(templ.begin(), templ.end());
    name.push_back('\0');
    // mkstemps fills in the X's in place, so it needs a writable, terminated buffer, and the
    // suffix length tells it where they end.
    int fd = mkstemps(name.data(), static_cast<int>(suffix.size()));
    if (fd < 0) std::abort();
    path_ = name.data();
    std::size_t done = 0;
    // write may take fewer bytes than asked, so each round goes on from done. Empty contents skip
    // the loop and leave an empty file.
    while (done < contents.size()) {
        ssize_t n = write(fd, contents.data() + done, contents.size() - done);
        if (n <= 0) std::abort();
        done += static_cast<std::size_t>(n);
    }
    close(fd);
}

TempFile::~TempFile() {
    std::remove(path_.c_str());
}

// Takes the first directory where a file can be made. path_ is set only on success, which tells
// the destructor whether there is a file to unlink.
ScratchFile::ScratchFile(const char *stem, int extra_flags) {
    const char *const dirs[] = {"/dev/shm", std::getenv("TMPDIR"), "/tmp"};
    for (const char *dir : dirs) {
        if (dir == nullptr) continue;
        std::string name = std::string(dir) + "/" + stem + ".XXXXXX";
        std::vector<char> buf(name.begin(), name.end());
        buf.push_back('\0');
        fd_ = mkostemp(buf.data(), extra_flags);
        if (fd_ >= 0) {
            path_ = buf.data();
            return;
        }
    }
}

ScratchFile::~ScratchFile() {
    if (fd_ >= 0) close(fd_);
    if (!path_.empty()) unlink(path_.c_str());
}

struct stat ScratchFile::Stat() const {
    struct stat st {};
    if (fstat(fd_, &st) != 0) st.st_size = -1;  // shows in any comparison
    return st;
}

// Ties each component to one index with its own fraction, so mixed-up axes or components show: (1,
// 2, 3) gives 1, 2.25, 3.5.
void VioRampVector(int i, int j, int k, double d[3]) {
    d[0] = i;
    d[1] = j + 0.25;
    d[2] = k + 0.5;
}

std::string VioBytes(const VioLayout &s) {
    std::string out(reinterpret_cast<const char *>(s.magic), 8);
    Put(out, s.mark, s.swap);
    // The header order is nx, nz, ny, not nx, ny, nz. headlen is written as given, not worked out
    // from the bytes.
    for (int32_t v : {s.nx, s.nz, s.ny, s.vecdim, s.headlen}) Put(out, v, s.swap);
    out.append(36, '\0');
    std::string text = "test field";
    // Pads to 448 bytes; with 'x' as filler no NUL ends the text inside its field.
    text.resize(448, s.text_nul ? '\0' : 'x');
    out += text;
    // Given data replaces the ramp whole, and its length is not checked against nx, ny and nz.
    if (!s.data.empty()) {
        for (double d : s.data) Put(out, d, s.swap);
    } else {
        // j runs fastest, then i, then k: with ny = 3 the vector of (1, 0, 0) is the fourth
        // written.
        for (int k = 0; k < s.nz; ++k)
            for (int i = 0; i < s.nx; ++i)
                for (int j = 0; j < s.ny; ++j) {
                    double d[3];
                    VioRampVector(i, j, k, d);
                    for (double v : d) Put(out, v, s.swap);
                }
    }
    return out;
}

std::string ReadFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::unique_ptr<GridVec3f> MakeNodeBoxGrid(const char *name, int nx, int ny, int nz) {
    // The box reaches half a unit past the end nodes: nx = 4 spans -0.5 to 3.5. The boundary below
    // repeats its first corner to close the loop.
    BoundingBox range(Vec3f(-0.5f, -0.5f, -0.5f), Vec3f(nx - 0.5f, ny - 0.5f, nz - 0.5f));
    List<Vec3f> boundary;
    boundary.Append(Vec3f(-0.5f, -0.5f, 0));
    boundary.Append(Vec3f(nx - 0.5f, -0.5f, 0));
    boundary.Append(Vec3f(nx - 0.5f, ny - 0.5f, 0));
    boundary.Append(Vec3f(-0.5f, ny - 0.5f, 0));
    boundary.Append(Vec3f(-0.5f, -0.5f, 0));
    return std::make_unique<GridVec3f>(name, nx, ny, nz, range, boundary);
}

// n counts nodes with i fastest, so values differ along each axis: in a 2 x 2 x 1 grid, node (1,
// 1, 0) has n = 3 and holds 1.75, 2.5, 0.375.
std::unique_ptr<GridVec3f> NumberedGrid(int nx, int ny, int nz) {
    std::unique_ptr<GridVec3f> g = MakeNodeBoxGrid("numbered", nx, ny, nz);
    int n = 0;
    for (int k = 0; k < nz; ++k)
        for (int j = 0; j < ny; ++j)
            for (int i = 0; i < nx; ++i, ++n)
                (*g)(i, j, k).Set(i + 0.25f * n, j + 0.5f * n, k + 0.125f * n);
    return g;
}

std::string WrittenKvx(const GridVec3f &mesh, const FieldWriteOptions &options, int *status) {
    FILE *f = std::tmpfile();
    *status = WriteKvx(f, mesh, options);
    std::string text;
    // A stream must be repositioned between writing and reading; this also takes it back to the
    // start. The text is returned whatever status says.
    std::rewind(f);
    char buf[4096];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) text.append(buf, n);
    std::fclose(f);
    return text;
}

std::string KvxHeaderText(int nx, int ny, int nz, const FieldWriteOptions &options) {
    FieldSlice slice;
    slice.nx = nx;
    slice.ny = ny;
    slice.nz = nz;
    return KvxHeader(slice, options);
}

std::string KvxDataText(const std::vector<Vec3f> &values) {
    std::string text(values.size() * KVX_DATA_LINE_LENGTH, ' ');
    char *out = text.data();
    // FormatKvxDataLine returns where the next line starts. The buffer is sized beforehand, so
    // each line must take exactly KVX_DATA_LINE_LENGTH characters.
    for (const Vec3f &v : values) out = FormatKvxDataLine(out, v);
    return text;
}

std::string KvxText(int nx, int ny, int nz, const std::vector<Vec3f> &values,
                    const FieldWriteOptions &options) {
    return KvxHeaderText(nx, ny, nz, options) + KvxDataText(values) + KVX_TRAILER;
}

// Lowers the soft limit to the present address space plus headroom: 1000 pages of 4096 bytes and
// 1048576 of headroom give 5144576. Early returns leave the limit alone and active_ unset.
// AddressSanitizer reserves a huge address range, so the body is left out there.
ScopedAddressSpaceLimit::ScopedAddressSpaceLimit(std::size_t headroom) {
#if !defined(__SANITIZE_ADDRESS__)
    struct rlimit limit;
    if (getrlimit(RLIMIT_AS, &limit) != 0) return;
    unsigned long pages = 0;
    FILE *statm = std::fopen("/proc/self/statm", "r");
    if (statm == nullptr) return;
    const bool read = std::fscanf(statm, "%lu", &pages) == 1;
    std::fclose(statm);
    if (!read) return;
    const rlim_t wanted =
        static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) + headroom;
    // A soft limit may not exceed the hard one, so setrlimit would refuse this value.
    if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < wanted) return;
    saved_ = limit.rlim_cur;
    limit.rlim_cur = wanted;
    active_ = setrlimit(RLIMIT_AS, &limit) == 0;
#endif
}

// Reads the limits afresh so that only the soft one is put back and the hard one stays as it now
// is.
ScopedAddressSpaceLimit::~ScopedAddressSpaceLimit() {
    if (!active_) return;
    struct rlimit limit;
    if (getrlimit(RLIMIT_AS, &limit) != 0) return;
    limit.rlim_cur = static_cast<rlim_t>(saved_);
    setrlimit(RLIMIT_AS, &limit);
}
