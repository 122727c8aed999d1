// reserve.cpp - room for an output reserved while its input is still read.

#include <tamrin/reserve.h>

#include <tamrin/cpus.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

namespace {

// Less than this is not worth a thread.
constexpr std::int64_t MIN_BYTES = std::int64_t{1} << 20;
// Room reserved by one call.  A write that comes meanwhile waits for the
// step under way (on a memory file system both take the file's lock), so
// the steps are small enough for the writer and large enough that the
// calls cost nothing beside the allocation.
constexpr std::int64_t STEP = std::int64_t{8} << 20;

}  // namespace

OutputReservation::~OutputReservation() {
    Stop();
}

void OutputReservation::Start(int fd, std::int64_t bytes) {
    if (fd_ >= 0 || bytes < MIN_BYTES || UsableCpuCount() < 2) return;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return;
    // A fresh output only: the room beyond its end is then the run's own
    // to give back.
    const int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || (flags & O_APPEND) != 0 || st.st_size != 0 || lseek(fd, 0, SEEK_CUR) != 0)
        return;
    const std::int64_t from = 0;
    std::int64_t to = bytes;
    struct rlimit limit;
    if (getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
        limit.rlim_cur < static_cast<rlim_t>(to))
        to = static_cast<std::int64_t>(limit.rlim_cur);
    if (to - from < MIN_BYTES) return;
    fd_ = fd;
    stop_ = false;
    reserved_end_ = from;
    try {
        thread_ = std::thread(&OutputReservation::Reserve, this, from, to);
    } catch (const std::system_error &) {
        fd_ = -1;  // no thread: no reservation
    }
}

void OutputReservation::Reserve(std::int64_t from, std::int64_t to) {
    for (std::int64_t at = from; at < to && !stop_.load(std::memory_order_relaxed);) {
        const std::int64_t n = std::min(STEP, to - at);
        const int status = fallocate(fd_, FALLOC_FL_KEEP_SIZE, at, n);
        if (status != 0 && errno == EINTR) continue;
        // A step that failed may have reserved part of its room: Stop
        // releases up to its end.
        reserved_end_.store(at + n);
        if (status != 0) return;
        at += n;
    }
}

void OutputReservation::Stop() {
    if (fd_ < 0) return;
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    const std::int64_t end = reserved_end_.load();
    struct stat st;
    // Punching a hole beyond the end frees nothing on some file systems
    // (ext4) and leaves the last partial page on others (tmpfs); a
    // truncation to the file's own size frees it all everywhere.
    if (fstat(fd_, &st) == 0 && st.st_size < end)
        (void)ftruncate(fd_, st.st_size);  // advice too: nothing to report
    fd_ = -1;
}
