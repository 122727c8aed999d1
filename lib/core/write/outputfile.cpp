// outputfile.cpp - temporary files renamed into place, and their removal
// when a signal ends the process.
//
// The names of the temporary files being written are kept in a fixed table
// of slots, so that a signal handler can walk it without taking a lock or
// allocating: a slot's name is written before the file is created, and
// the handler only reads names of slots whose file is being created or
// exists.  The handler first marks the process as ending, so that no file
// is created from then on, and waits (briefly) for the creations in
// flight before it removes what the slots name.

#include <tamrin/outputfile.h>

#include <tamrin/inplace.h>
#include <tamrin/reserve.h>

#include <fcntl.h>
#include <linux/magic.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <pthread.h>
#include <time.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>

namespace tamrin {

namespace {

// Slots for the temporary files open at once; a file beyond them waits for
// a free slot (a run has at most as many files open as it has jobs).
constexpr int SLOTS = 1024;

enum SlotState : int { FREE, NAMING, CREATING, CREATED };

struct Slot {
    std::atomic<int> state{FREE};
    char path[PATH_MAX] = {};
};

// Written by OutputFile (taking and giving back slots), read by the signal
// handler.  ending is set by the handler only.  Initialised at compile time
// (all zero): a table that the program set up at start would touch its
// 4 MiB before main, in time and in resident memory, for every run.
constinit Slot slots[SLOTS];
std::atomic<bool> ending{false};

// A slot named path, in the CREATING state; -1 when the name is too long
// for a slot (the file is then written without the signal's clean-up).
int TakeSlot(const std::string &path) {
    if (path.size() >= PATH_MAX) return -1;
    for (;;) {
        for (int i = 0; i < SLOTS; ++i) {
            int expected = FREE;
            if (!slots[i].state.compare_exchange_strong(expected, NAMING)) continue;
            std::memcpy(slots[i].path, path.c_str(), path.size() + 1);
            slots[i].state.store(CREATING);
            return i;
        }
        usleep(1000);
    }
}

void GiveBackSlot(int slot) {
    if (slot >= 0) slots[slot].state.store(0);
}

// The folder part of path with its final slash ("" for a bare name) and
// the name part.
void SplitPath(const std::string &path, std::string &folder, std::string &name) {
    const std::size_t slash = path.rfind('/');
    folder = slash == std::string::npos ? "" : path.substr(0, slash + 1);
    name = slash == std::string::npos ? path : path.substr(slash + 1);
}

// Numbers the temporary names of this process apart.
std::atomic<unsigned long> temp_counter{0};

// The longest name of a folder entry (Linux's file systems all take 255
// bytes).
constexpr std::size_t NAME_BYTES = 255;

// The hidden temporary name of an output called name: "." + name + tag,
// with name cut short (at a character's start, so that a UTF-8 name stays
// UTF-8) where the whole would not fit a folder entry.  The tag alone
// keeps it apart from every other, so a name that fits has a temporary
// name that fits too.
std::string TemporaryName(const std::string &name, const std::string &tag) {
    std::size_t keep = name.size();
    const std::size_t room = NAME_BYTES - 1 - tag.size();
    if (keep > room) {
        keep = room;
        while (keep > 0 && (static_cast<unsigned char>(name[keep]) & 0xC0) == 0x80) --keep;
    }
    return "." + name.substr(0, keep) + tag;
}

void OnSignal(int sig) {
    RemovePendingOutputs();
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

OutputFile::OutputFile(const std::string &target) : target_(target) {
    std::string folder, name;
    SplitPath(target, folder, name);
    // A hidden name that says what it is for, unique in this process and
    // against other processes by the process id; O_EXCL never takes over
    // a file that exists.  The mode lets the umask decide, as for any new
    // file.
    for (int attempt = 0; attempt < 100; ++attempt) {
        temp_ = folder + TemporaryName(name, ".tmp" + std::to_string(getpid()) + "-" +
                                                 std::to_string(temp_counter++));
        slot_ = TakeSlot(temp_);
        // The process is ending by a signal: no new file.
        const int fd = ending.load()
                           ? (errno = EINTR, -1)
                           : open(temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (slot_ >= 0) slots[slot_].state.store(CREATED);
        if (fd < 0) {
            const int err = errno;
            GiveBackSlot(slot_);
            slot_ = -1;
            if (err == EEXIST) continue;
            error_ = SystemErrorText(err);
            temp_.clear();
            return;
        }
        stream_ = fdopen(fd, "wb");
        if (stream_ == nullptr) {
            error_ = SystemErrorText(errno);
            close(fd);
            Discard();
        }
        return;
    }
    error_ = SystemErrorText(EEXIST);
    temp_.clear();
}

OutputFile::~OutputFile() {
    if (stream_ != nullptr) {
        std::fclose(stream_);
        stream_ = nullptr;
    }
    Discard();
}

void OutputFile::Discard() {
    if (!temp_.empty()) unlink(temp_.c_str());
    GiveBackSlot(slot_);
    slot_ = -1;
    temp_.clear();
}

bool OutputFile::Commit() {
    if (stream_ == nullptr) return false;
    const bool write_error = std::ferror(stream_) != 0;
    errno = 0;
    const bool closed = std::fclose(stream_) == 0;
    const int close_errno = errno;
    stream_ = nullptr;
    if (write_error || !closed) {
        error_ = SystemErrorText(close_errno);
        Discard();
        return false;
    }
    if (std::rename(temp_.c_str(), target_.c_str()) != 0) {
        error_ = SystemErrorText(errno);
        Discard();
        return false;
    }
    GiveBackSlot(slot_);
    slot_ = -1;
    temp_.clear();
    return true;
}

void RemovePendingOutputs() {
    ending.store(true);
    // Creations in flight finish first (a thread that saw ending unset
    // before it was set has its slot CREATING); the wait is bounded, since
    // the handler may interrupt such a creation on its own thread.
    const struct timespec pause = {0, 1000000};  // 1 ms
    for (int round = 0; round < 200; ++round) {
        bool creating = false;
        for (Slot &slot : slots) creating |= slot.state.load() == CREATING;
        if (!creating) break;
        nanosleep(&pause, nullptr);
    }
    for (Slot &slot : slots) {
        const int state = slot.state.load();
        if (state == CREATING || state == CREATED) unlink(slot.path);
    }
}

RunEndingSignalsBlocked::RunEndingSignalsBlocked() {
    sigset_t ending;
    sigemptyset(&ending);
    for (int sig : RUN_ENDING_SIGNALS) sigaddset(&ending, sig);
    pthread_sigmask(SIG_BLOCK, &ending, &old_);
}

RunEndingSignalsBlocked::~RunEndingSignalsBlocked() {
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
}

void RemoveOutputsOnSignals() {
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

bool IdentityOf(const std::string &path, FileIdentity &id) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return false;
    id.device = static_cast<std::uint64_t>(st.st_dev);
    id.inode = static_cast<std::uint64_t>(st.st_ino);
    return true;
}

std::string ReplacesInput(const std::string &output, const std::string &input) {
    FileIdentity out, in;
    if (!IdentityOf(output, out) || !IdentityOf(input, in) || out != in) return "";
    return "Unable to write " + output + ": it is the input " + input;
}

std::int64_t FileSizeLimit() {
    struct rlimit limit;
    if (getrlimit(RLIMIT_FSIZE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY ||
        limit.rlim_cur > static_cast<rlim_t>(INT64_MAX))
        return INT64_MAX;
    return static_cast<std::int64_t>(limit.rlim_cur);
}

std::string SystemErrorText(int err) {
    char buf[256];
    // The GNU strerror_r returns its text, which may not be buf.
    return strerror_r(err != 0 ? err : EIO, buf, sizeof buf);
}

}  // namespace tamrin
