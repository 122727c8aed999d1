// outputfile.cpp - temporary files renamed into place, and the notes of
// them that a program's signal handler removes.
//
// A PendingOutputs keeps the names in slots, so that a handler can walk
// them without taking a lock or allocating: a slot's name is written
// before its file is created, and RemoveAll only reads the names of slots
// whose file is being created or exists.  RemoveAll first marks the
// program as ending, so that no file is created from then on.

#include <tamrin/outputfile.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <new>

#include "outputmoments.h"

namespace tamrin {

namespace {

enum SlotState : int { FREE, NAMING, CREATING, CREATED };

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

}  // namespace

PendingOutputs::PendingOutputs(int capacity)
    : capacity_(capacity > 0 ? capacity : 0),
      states_(new std::atomic<int>[static_cast<std::size_t>(capacity_)]),
      // Not cleared: only the name of a slot in use is ever read, so the
      // pages of slots never used are never touched.
      paths_(new char[static_cast<std::size_t>(capacity_) * PATH_MAX]) {
    for (int i = 0; i < capacity_; ++i) states_[i].store(FREE);
}

PendingOutputs::~PendingOutputs() = default;

// A slot named path, in the CREATING state; -1 when none is free or the
// name is too long for one (the file is then written unnoted).
int PendingOutputs::Take(const std::string &path) {
    if (path.size() >= PATH_MAX) return -1;
    for (int i = 0; i < capacity_; ++i) {
        int expected = FREE;
        if (!states_[i].compare_exchange_strong(expected, NAMING)) continue;
        std::memcpy(&paths_[static_cast<std::size_t>(i) * PATH_MAX], path.c_str(), path.size() + 1);
        states_[i].store(CREATING);
        return i;
    }
    return -1;
}

void PendingOutputs::Created(int slot) {
    if (slot >= 0) states_[slot].store(CREATED);
}

void PendingOutputs::GiveBack(int slot) {
    if (slot >= 0) states_[slot].store(FREE);
}

bool PendingOutputs::RemoveAll() noexcept {
    ending_.store(true);
    bool settled = true;
    for (int i = 0; i < capacity_; ++i) {
        const int state = states_[i].load();
        if (state == CREATING) settled = false;
        if (state == CREATING || state == CREATED)
            unlink(&paths_[static_cast<std::size_t>(i) * PATH_MAX]);
    }
    return settled;
}

OutputFile::OutputFile(const std::string &target, PendingOutputs *pending)
    : target_(target), pending_(pending) {
    std::string folder, name;
    SplitPath(target, folder, name);
    // A hidden name that says what it is for, unique in this process and
    // against other processes by the process id; O_EXCL never takes over
    // a file that exists.  The mode lets the umask decide, as for any new
    // file.
    for (int attempt = 0; attempt < 100; ++attempt) {
        temp_ = folder + TemporaryName(name, ".tmp" + std::to_string(getpid()) + "-" +
                                                 std::to_string(temp_counter++));
        slot_ = pending_ != nullptr ? pending_->Take(temp_) : -1;
        // The program is ending by a signal: no new file.
        const auto ending = [this] { return pending_ != nullptr && pending_->ending_.load(); };
        int fd = -1;
        if (ending()) {
            errno = EINTR;
        } else {
            AtOutputMoment(OutputMoment::OPENING);
            fd = open(temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            if (fd >= 0) AtOutputMoment(OutputMoment::CREATED);
        }
        if (pending_ != nullptr) pending_->Created(slot_);
        if (fd >= 0 && ending()) {
            // Created while the program's handler removed the files: gone too.
            close(fd);
            unlink(temp_.c_str());
            fd = (errno = EINTR, -1);
        }
        if (fd < 0) {
            const int err = errno;
            if (pending_ != nullptr) pending_->GiveBack(slot_);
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
    if (pending_ != nullptr) pending_->GiveBack(slot_);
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
    AtOutputMoment(OutputMoment::RENAMING);
    if (std::rename(temp_.c_str(), target_.c_str()) != 0) {
        error_ = SystemErrorText(errno);
        Discard();
        return false;
    }
    if (pending_ != nullptr) pending_->GiveBack(slot_);
    slot_ = -1;
    temp_.clear();
    return true;
}

bool IdentityOf(const std::string &path, FileIdentity &id) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return false;
    id.device = static_cast<std::uint64_t>(st.st_dev);
    id.inode = static_cast<std::uint64_t>(st.st_ino);
    return true;
}

Outcome ReplacesInput(const std::string &output, const std::string &input) {
    FileIdentity out, in;
    if (!IdentityOf(output, out) || !IdentityOf(input, in) || out != in) return {};
    return Outcome::Failure("Unable to write " + output + ": it is the input " + input);
}

std::string SystemErrorText(int err) {
    char buf[256];
    // The GNU strerror_r returns its text, which may not be buf.
    return strerror_r(err != 0 ? err : EIO, buf, sizeof buf);
}

}  // namespace tamrin
