// reserve.cpp - room for an output reserved while its input is still read.
//
// The reservation in progress has the process's one slot, where a signal
// handler finds it without a lock: the file's descriptor, how far the room
// reaches, whether a step is under way, and the request to stop.
// The reservation's thread blocks the signals that end a run, so that a
// handler waiting for its step never runs on that very thread.

#include "reserve.h"

#include <tamrin/cpus.h>
#include <tamrin/outputfile.h>

#include "runend.h"
#include "support/threadrun.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>

namespace tamrin {

namespace {

// Less than this is not worth a thread.
constexpr std::int64_t MIN_BYTES = std::int64_t{1} << 20;
// Room reserved by one call.  A write that comes meanwhile waits for the
// step under way (on a memory file system both take the file's lock), so
// the steps are small enough for the writer and large enough that the
// calls cost nothing beside the allocation (docs/design.md).
constexpr std::int64_t STEP = std::int64_t{2} << 20;

// The slot's descriptor while Start sets the slot up.
constexpr int SETTING_UP = -2;

struct Slot {
    std::atomic<int> fd{-1};  // -1: free; SETTING_UP
    std::int64_t target = 0;  // where the room is to reach
    // Where the room reaches: end counts a step that failed (it may have
    // set part of its room aside), ready only the steps that succeeded.
    std::atomic<std::int64_t> end{0};
    std::atomic<std::int64_t> ready{0};
    std::atomic<bool> busy{false};
    std::atomic<bool> stop{false};
    // Counts the steps and the end of the reservation, for WaitForRoom;
    // error: why the last step failed (0: none).
    std::atomic<unsigned> changes{0};
    std::atomic<bool> finished{false};
    std::atomic<int> error{0};
};
Slot slot;

// Gives back the room of slot s beyond its file's end: truncating a file
// to its own size changes no byte and frees blocks beyond the end on every
// file system (a hole punched there frees nothing on ext4 and leaves the
// last partial page on tmpfs).  Safe in a signal handler.
void GiveBack(Slot &s) {
    struct stat st;
    const int fd = s.fd.load();
    if (fd >= 0 && fstat(fd, &st) == 0 && st.st_size < s.end.load())
        (void)ftruncate(fd, st.st_size);  // advice too: nothing to report
}

// Wakes the threads in WaitForRoom.
void Announce(Slot &s) {
    ++s.changes;
    s.changes.notify_all();
}

}  // namespace

OutputReservation::~OutputReservation() {
    Stop();
}

bool OutputReservation::Start(int fd, std::int64_t bytes) {
    if (started_ || bytes < MIN_BYTES || UsableCpuCount() < 2) return false;
    // A fresh output only: the room beyond its end is then the run's own
    // to give back.  On a memory file system only, where it pays.
    if (!IsFreshOutput(fd) || !IsOnMemoryFileSystem(fd)) return false;
    const std::int64_t to = std::min(bytes, FileSizeLimit());
    if (to < MIN_BYTES) return false;
    // The slot is taken first (a handler leaves a slot that is being set
    // up alone), its fields set, and the descriptor published last.
    int free = -1;
    if (!slot.fd.compare_exchange_strong(free, SETTING_UP)) return false;
    slot.target = to;
    slot.end = 0;
    slot.ready = 0;
    slot.busy = false;
    slot.stop = false;
    slot.finished = false;
    slot.error = 0;
    slot.fd = fd;
    const auto run = [](void *self) -> void * {
        static_cast<OutputReservation *>(self)->Reserve(slot.target);
        return nullptr;
    };
    if (!StartThread(thread_, run, this)) {
        slot.fd = -1;  // no thread: no reservation
        return false;
    }
    started_ = true;
    return true;
}

void OutputReservation::Reserve(std::int64_t to) {
    const RunEndingSignalsBlocked quiet;
    Slot &s = slot;
    for (std::int64_t at = 0; at < to;) {
        // busy is set before stop is looked at, so that a handler that sets
        // stop and then sees busy clear knows no step will follow.
        s.busy = true;
        if (s.stop) break;
        const std::int64_t n = std::min(STEP, to - at);
        const int status = fallocate(s.fd.load(), FALLOC_FL_KEEP_SIZE, at, n);
        if (status != 0 && errno == EINTR) {
            s.busy = false;
            continue;
        }
        // A step that failed may have reserved part of its room: it is
        // given back up to the step's end.
        s.end = at + n;
        if (status != 0) {
            s.error = errno;
            break;
        }
        at += n;
        s.ready = at;
        s.busy = false;
        Announce(s);
    }
    s.busy = false;
    s.finished = true;
    Announce(s);
}

void OutputReservation::Stop() {
    if (!started_) return;
    slot.stop = true;
    pthread_join(thread_, nullptr);
    GiveBack(slot);
    last_end_ = slot.end;
    slot.fd = -1;
    started_ = false;
}

bool OutputReservation::IsFor(int fd) const {
    return started_ && SameFile(slot.fd.load(), fd);
}

std::int64_t OutputReservation::Target() const {
    return started_ ? slot.target : 0;
}

std::int64_t OutputReservation::WaitForRoom(std::int64_t to, int &error) const {
    if (!started_) return error = 0, 0;
    for (;;) {
        // changes is read first: a step that ends after it was read
        // changes it, so the wait below returns at once.
        const unsigned seen = slot.changes.load();
        const std::int64_t ready = slot.ready.load();
        if (ready >= to || slot.finished.load()) {
            error = ready >= to ? 0 : slot.error.load();
            return ready;
        }
        slot.changes.wait(seen);
    }
}

std::int64_t OutputReservation::ReservedEnd() const {
    return started_ ? slot.end.load() : last_end_;
}

void ReleaseReservations() {
    if (slot.fd.load() < 0) return;
    slot.stop = true;
    // A step under way finishes within milliseconds; wait for it (a second
    // at most) so that it is given back too.
    for (int i = 0; i < 1000 && slot.busy.load(); ++i) {
        const timespec ms = {0, 1000000};
        nanosleep(&ms, nullptr);
    }
    GiveBack(slot);
}

}  // namespace tamrin
