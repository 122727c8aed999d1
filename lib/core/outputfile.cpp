// outputfile.cpp - temporary files renamed into place, and their removal
// when a signal ends the process.
//
// The names of the temporary files being written are kept in a fixed table
// of slots, so that a signal handler can walk it without taking a lock or
// allocating: a slot's name is written first and the slot marked in use
// after; the handler only reads names of slots in use.

#include <tamrin/outputfile.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>

namespace {

// Slots for the temporary files open at once; a file beyond them waits for
// a free slot (a run has at most as many files open as it has jobs).
constexpr int SLOTS = 1024;

struct Slot {
    std::atomic<int> state{0};  // 0 free, 1 being filled, 2 in use
    char path[PATH_MAX];
};

// Written by OutputFile (taking and giving back slots), read by the signal
// handler.
Slot slots[SLOTS];

int TakeSlot(const std::string &path) {
    if (path.size() >= PATH_MAX) return -1;
    for (;;) {
        for (int i = 0; i < SLOTS; ++i) {
            int expected = 0;
            if (!slots[i].state.compare_exchange_strong(expected, 1)) continue;
            std::memcpy(slots[i].path, path.c_str(), path.size() + 1);
            slots[i].state.store(2);
            return i;
        }
        usleep(1000);
    }
}

void GiveBackSlot(int slot) {
    if (slot >= 0) slots[slot].state.store(0);
}

std::string SystemError(int err) {
    char buf[256];
    // The GNU strerror_r returns its text, which may not be buf.
    return strerror_r(err, buf, sizeof buf);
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

void OnSignal(int sig) {
    RemovePendingOutputs();
    signal(sig, SIG_DFL);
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
        temp_ = folder + "." + name + ".tmp" + std::to_string(getpid()) + "-" +
                std::to_string(temp_counter++);
        slot_ = TakeSlot(temp_);
        const int fd = open(temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0) {
            const int err = errno;
            GiveBackSlot(slot_);
            slot_ = -1;
            if (err == EEXIST) continue;
            error_ = SystemError(err);
            temp_.clear();
            return;
        }
        stream_ = fdopen(fd, "wb");
        if (stream_ == nullptr) {
            error_ = SystemError(errno);
            close(fd);
            Discard();
        }
        return;
    }
    error_ = SystemError(EEXIST);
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
        error_ = SystemError(close_errno != 0 ? close_errno : EIO);
        Discard();
        return false;
    }
    if (std::rename(temp_.c_str(), target_.c_str()) != 0) {
        error_ = SystemError(errno);
        Discard();
        return false;
    }
    GiveBackSlot(slot_);
    slot_ = -1;
    temp_.clear();
    return true;
}

void RemovePendingOutputs() {
    for (Slot &slot : slots)
        if (slot.state.load() == 2) unlink(slot.path);
}

void RemoveOutputsOnSignals() {
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaction(sig, &action, nullptr);
}
