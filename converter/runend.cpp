// runend.cpp - the handlers of the run-ending signals, and the tests of an
// output descriptor.

#include "runend.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstring>

#include "inplace.h"
#include "reserve.h"

namespace tamrin {

namespace {

// The program's pending outputs, for the handlers.
std::atomic<PendingOutputs *> handler_outputs{nullptr};

void OnSignal(int sig) {
    if (PendingOutputs *pending = handler_outputs.load()) {
        // A file whose creation was under way when the signal came is
        // removed once it exists: a bounded wait (0.2 s at most), since the
        // handler may have interrupted such a creation on its own thread.
        const struct timespec pause = {0, 1000000};  // 1 ms
        for (int round = 0; round < 200 && !pending->RemoveAll(); ++round)
            nanosleep(&pause, nullptr);
    }
    ReleaseReservations();
    CutInPlaceFills();
    // Ends the process by the signal at once: unblocked (it is blocked
    // while its handler runs) with the default action.
    signal(sig, SIG_DFL);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, sig);
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    raise(sig);
}

}  // namespace

RunEndingSignalsBlocked::RunEndingSignalsBlocked() {
    sigset_t ending;
    sigemptyset(&ending);
    for (int sig : RUN_ENDING_SIGNALS) sigaddset(&ending, sig);
    pthread_sigmask(SIG_BLOCK, &ending, &old_);
}

RunEndingSignalsBlocked::~RunEndingSignalsBlocked() {
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
}

void RemoveOutputsOnSignals(PendingOutputs *pending) {
    handler_outputs.store(pending);
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    for (int sig : RUN_ENDING_SIGNALS) {
        // A signal the process was started with ignored (nohup's SIGHUP, a
        // background job's SIGINT) stays ignored: it is not meant to end
        // this run.
        struct sigaction old;
        if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
        sigaction(sig, &action, nullptr);
    }
}

PendingOutputsOnSignals::PendingOutputsOnSignals(PendingOutputs *pending) {
    RemoveOutputsOnSignals(pending);
}

PendingOutputsOnSignals::~PendingOutputsOnSignals() {
    const RunEndingSignalsBlocked quiet;
    handler_outputs.store(nullptr);
}

bool IsFreshOutput(int fd) {
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size != 0) return false;
    const int flags = fcntl(fd, F_GETFL);
    return flags >= 0 && (flags & O_ACCMODE) != O_RDONLY && (flags & O_APPEND) == 0 &&
           lseek(fd, 0, SEEK_CUR) == 0;
}

bool IsOnMemoryFileSystem(int fd) {
    struct statfs fs;
    return fstatfs(fd, &fs) == 0 && fs.f_type == TMPFS_MAGIC;
}

bool SameFile(int a, int b) {
    struct stat sa, sb;
    return fstat(a, &sa) == 0 && fstat(b, &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

std::int64_t FileSizeLimit() {
    struct rlimit limit;
    if (getrlimit(RLIMIT_FSIZE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY ||
        limit.rlim_cur > static_cast<rlim_t>(INT64_MAX))
        return INT64_MAX;
    return static_cast<std::int64_t>(limit.rlim_cur);
}

}  // namespace tamrin
