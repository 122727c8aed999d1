// inplace.cpp - a fresh output file filled in place, on several threads.
//
// The filling in progress has the process's one slot, where a signal
// handler finds it without a lock: the descriptor, the pieces' ends and
// which pieces are complete.  A fault on the mapping (the file cut short by
// another process) is caught by a SIGBUS handler that jumps back to the
// faulting thread's filling loop, which then stops.

#include "inplace.h"

#include <tamrin/outputfile.h>

#include "runend.h"

#include "support/threadrun.h"

#include <fcntl.h>
#include <setjmp.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>

namespace tamrin {

namespace {

// Less than this is written as fast by writes.
constexpr std::int64_t MIN_BYTES = std::int64_t{1} << 20;

struct Slot {
    std::atomic<int> fd{-1};  // -1: free; SETTING_UP
    const std::int64_t *ends = nullptr;
    std::atomic<unsigned char> *done = nullptr;
    std::size_t pieces = 0;
    // The mapping, for the SIGBUS handler.
    std::atomic<char *> begin{nullptr}, end{nullptr};
    // Handlers inside CutInPlaceFills: the filling waits for them before it
    // closes the descriptor and frees what the slot points to.
    std::atomic<int> cutting{0};
};
Slot slot;
constexpr int SETTING_UP = -2;

// The filling loop's return point of this thread, while it fills.
thread_local sigjmp_buf *bus_return = nullptr;
struct sigaction previous_bus;

// Cuts the file of slot s back to the end of the pieces complete from its
// start, or to its own size when another program has cut it shorter
// (growing it again would add zeros); either frees the room beyond the
// end.  Returns the size kept.  Safe in a signal handler.
std::int64_t CutToCompletePieces(const Slot &s, int fd) {
    std::size_t i = 0;
    while (i < s.pieces && s.done[i].load() != 0) ++i;
    std::int64_t end = i == 0 ? 0 : s.ends[i - 1];
    struct stat st;
    if (fstat(fd, &st) == 0) end = std::min<std::int64_t>(end, st.st_size);
    (void)ftruncate(fd, end);
    return end;
}

void OnBus(int sig, siginfo_t *info, void *) {
    // Only the filling threads touch the mapping, so its thread-local
    // return point is looked at only for a fault there (a first use of a
    // thread-local may allocate in a shared library).
    char *const at = static_cast<char *>(info->si_addr);
    if (info->si_code > 0 && at >= slot.begin.load() && at < slot.end.load() &&
        bus_return != nullptr)
        siglongjmp(*bus_return, 1);
    // Not a fault on the mapping: the action that was there before takes
    // it.  A fault recurs when the handler returns; a sent signal is sent
    // again (it is blocked until the handler returns).
    sigaction(SIGBUS, &previous_bus, nullptr);
    if (info->si_code <= 0) raise(sig);
}

// The pages of the mapping that hold [from, to): given back to the file
// once written, so that the process does not hold the whole output in its
// resident memory.  A page shared with a neighbouring piece may be given
// back while that piece is written: the bytes are the file's, and the
// neighbour's next write maps the page again.
void DropPages(char *from, char *to) {
    const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    const std::uintptr_t first = reinterpret_cast<std::uintptr_t>(from) / page * page;
    const std::uintptr_t last = (reinterpret_cast<std::uintptr_t>(to) + page - 1) / page * page;
    if (last > first) madvise(reinterpret_cast<void *>(first), last - first, MADV_DONTNEED);
}

// The descriptor fd opened once more, for reading and writing (a mapping
// to write through needs both), when it still is the same file.  fd is a
// fresh output, so it was opened for writing: a descriptor handed over for
// reading only (a shell's "1< file") is never given more access here.
int ReopenForWriting(int fd) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
    const int rw = open(path, O_RDWR | O_CLOEXEC | O_NOCTTY);
    if (rw < 0) return -1;
    struct stat st;
    if (!SameFile(fd, rw) || fstat(rw, &st) != 0 || st.st_size != 0) {
        close(rw);
        return -1;
    }
    return rw;
}

// Sets the text of a failure: the file was cut short by another program,
// or the system's text for err.  Without memory for it the text stays
// empty: the file has changed, so the filling must not end by an exception
// (its caller would take that as "not filled" and write the file again).
void Describe(std::string &failure, bool cut_short, int err) noexcept {
    try {
        failure = cut_short ? "the file was cut short by another program while it was written"
                            : SystemErrorText(err);
    } catch (const std::bad_alloc &) {
        failure.clear();
    }
}

// Frees the slot: the descriptor is closed, and what the slot points to
// may go, once no handler is cutting the file.  The slot stays taken
// (handlers leave a slot being set up alone) until it is all done.
void Release(int rw) {
    slot.fd = SETTING_UP;
    while (slot.cutting.load() != 0) {
        const timespec ms = {0, 1000000};
        nanosleep(&ms, nullptr);
    }
    slot.begin = nullptr;
    slot.end = nullptr;
    if (rw >= 0) close(rw);
    slot.fd = -1;
}

// Gives the file up before its first byte: empty, as it came (the size
// given back when it was set; a failed fallocate undoes its own room).
InPlaceFill Refuse(int rw, bool sized) {
    if (sized) (void)ftruncate(rw, 0);  // frees the room beyond the end too
    Release(rw);
    return {};
}

}  // namespace

InPlaceFill FillOutputInPlace(int fd, const std::vector<std::int64_t> &ends,
                              const InPlacePieceWriter &write, int threads,
                              const OutputReservation *room) {
    if (ends.empty() || threads < 2 || ends.back() < MIN_BYTES || !IsFreshOutput(fd) ||
        !IsOnMemoryFileSystem(fd) || ends.back() > FileSizeLimit())
        return {};
    const std::int64_t size = ends.back();
    std::unique_ptr<std::atomic<unsigned char>[]> done(new (std::nothrow)
                                                           std::atomic<unsigned char>[ends.size()]);
    if (!done) return {};
    for (std::size_t i = 0; i < ends.size(); ++i) done[i] = 0;
    int free = -1;
    if (!slot.fd.compare_exchange_strong(free, SETTING_UP)) return {};
    const int rw = ReopenForWriting(fd);
    if (rw < 0) return Refuse(rw, false);
    // The room of a reservation on this very file is followed; another
    // file's room is none of this one's.
    const std::int64_t covered =
        room != nullptr && room->IsFor(rw) ? std::min(room->Target(), size) : 0;
    char *base;
    {
        // The signals that end a run wait until the file has its size and
        // is mapped: a handler's cut in between would be undone by the
        // growing that follows.
        const RunEndingSignalsBlocked quiet;
        // Published before the file changes, so that a handler cuts back
        // whatever this comes to (nothing is complete yet: to empty).
        slot.ends = ends.data();
        slot.done = done.get();
        slot.pieces = ends.size();
        slot.fd = rw;
        // The room beyond the reservation's is reserved here, all of it
        // before the first byte: no room shows as a refusal, and the file
        // stays empty.
        if (covered < size && fallocate(rw, FALLOC_FL_KEEP_SIZE, covered, size - covered) != 0)
            return Refuse(rw, false);
        if (ftruncate(rw, size) != 0) return Refuse(rw, true);
        void *map = mmap(nullptr, static_cast<std::size_t>(size), PROT_READ | PROT_WRITE,
                         MAP_SHARED, rw, 0);
        if (map == MAP_FAILED) return Refuse(rw, true);
        base = static_cast<char *>(map);
        slot.begin = base;
        slot.end = base + size;
    }

    struct sigaction bus;
    std::memset(&bus, 0, sizeof bus);
    bus.sa_sigaction = OnBus;
    bus.sa_flags = SA_SIGINFO | SA_NODEFER;
    sigemptyset(&bus.sa_mask);
    sigaction(SIGBUS, &bus, &previous_bus);

    std::atomic<std::size_t> next{0};
    std::atomic<bool> faulted{false}, short_room{false};
    std::atomic<int> room_error{0};
    // A reservation that failed short of its target (memory pressure can
    // make a step fail where writes would go on) is finished here, once.
    std::mutex own_room_mutex;
    std::int64_t own_room = 0;
    int own_error = 0;
    // Returns how far the room reaches then; error: why it does not.
    auto reserve_rest = [&](std::int64_t from, int &error) {
        const std::lock_guard<std::mutex> lock(own_room_mutex);
        if (own_room < covered && own_error == 0) {
            if (fallocate(rw, FALLOC_FL_KEEP_SIZE, from, covered - from) == 0)
                own_room = covered;
            else
                own_error = errno;
        }
        error = own_error;
        return own_room;
    };
    // No more threads than pieces: a thread without one would only start.
    RunOnThreads(static_cast<int>(std::min<std::size_t>(threads, ends.size())), [&](int) {
        sigjmp_buf back;
        if (sigsetjmp(back, 1) != 0) {
            bus_return = nullptr;
            faulted = true;
            return;
        }
        bus_return = &back;
        std::int64_t ready = 0;  // the room known to be reserved
        for (std::size_t i; !faulted.load() && !short_room.load() && (i = next++) < ends.size();) {
            const std::int64_t from = i == 0 ? 0 : ends[i - 1];
            // A page is touched only once its room is there: a mapping
            // has no other way to report no room than SIGBUS.  The part of
            // a piece within the reservation's target waits for it.
            const std::int64_t need = std::min(ends[i], covered);
            if (from < covered && need > ready) {
                int error = 0;
                ready = room->WaitForRoom(need, error);
                // Stopped (error 0): by a signal's handler, the process is
                // ending.
                if (ready < need && error != 0) ready = std::max(ready, reserve_rest(ready, error));
                if (ready < need) {
                    room_error = error;
                    short_room = true;
                    break;
                }
            }
            write(i, base + from);
            done[i] = 1;
            DropPages(base + from, base + ends[i]);
        }
        bus_return = nullptr;
    });

    sigaction(SIGBUS, &previous_bus, nullptr);
    munmap(base, static_cast<std::size_t>(size));
    // A cut by another program that no write ran into shows in the size.
    struct stat st;
    if (!faulted && !short_room && (fstat(rw, &st) != 0 || st.st_size != size)) faulted = true;
    InPlaceFill fill;
    fill.state = InPlaceFill::FILLED;
    if (faulted || short_room) {
        Describe(fill.report, faulted, room_error.load());
        // The offset where writes of the same prefix would have left it.
        const std::int64_t kept = CutToCompletePieces(slot, rw);
        (void)lseek(fd, kept, SEEK_SET);
        fill.state = InPlaceFill::FAILED;
    } else if (lseek(fd, size, SEEK_SET) != size) {
        Describe(fill.report, false, errno);
        fill.state = InPlaceFill::FAILED;
    }
    Release(rw);
    return fill;
}

void CutInPlaceFills() {
    // cutting is raised before the descriptor is looked at: a filling that
    // frees the slot after this saw its descriptor then waits for it.
    ++slot.cutting;
    const int fd = slot.fd.load();
    if (fd >= 0) CutToCompletePieces(slot, fd);
    --slot.cutting;
}

}  // namespace tamrin
