// outputfile.h - writing a file so that it appears whole or not at all.
//
// An OutputFile writes to a temporary file beside its target (in the same
// folder, so that the final rename stays on one file system) and renames
// it onto the target only in Commit, after the last byte and a successful
// close.  Until then the target, if it exists, is left as it was; a file
// that is not committed is removed when the OutputFile goes.  The names of
// the temporary files being written are also kept where a signal handler
// can reach them: RemovePendingOutputs deletes them all, and
// RemoveOutputsOnSignals installs handlers that do so on SIGINT, SIGTERM
// and SIGHUP and then let the signal end the process as it would have.

#ifndef TAMRIN_OUTPUTFILE_H
#define TAMRIN_OUTPUTFILE_H

#include <signal.h>

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <string>

namespace tamrin {

class OutputFile {
  public:
    // Creates the temporary file for target.  Check Stream(): nullptr when
    // it could not be made (Error() says why).
    explicit OutputFile(const std::string &target);
    // Removes the temporary file unless it was committed.
    ~OutputFile();
    OutputFile(const OutputFile &) = delete;
    OutputFile &operator=(const OutputFile &) = delete;

    // The stream to write to; nullptr when the file could not be made.
    FILE *Stream() const { return stream_; }
    // Closes the stream and renames the temporary file onto the target.
    // false, with Error() set and the temporary file removed, when the
    // close or the rename failed or the stream had a write error.
    bool Commit();
    // What went wrong, as the system says it ("No space left on device").
    const std::string &Error() const { return error_; }
    const std::string &TemporaryPath() const { return temp_; }

  private:
    void Discard();

    std::string target_, temp_;
    std::string error_;
    FILE *stream_ = nullptr;
    int slot_ = -1;
};

// Deletes every temporary file that an OutputFile is writing right now and
// makes every later OutputFile fail: for a process that is about to end.
// Safe to call from a signal handler.
void RemovePendingOutputs();

// The signals that end a run early, whose handlers tidy its outputs up.
inline constexpr int RUN_ENDING_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP};

// While it lives, the signals that end a run are blocked on the calling
// thread: they wait, and their handlers run when it goes.  For work their
// handlers must not interrupt halfway, and for threads that must never run
// those handlers.
class RunEndingSignalsBlocked {
  public:
    RunEndingSignalsBlocked();
    ~RunEndingSignalsBlocked();
    RunEndingSignalsBlocked(const RunEndingSignalsBlocked &) = delete;
    RunEndingSignalsBlocked &operator=(const RunEndingSignalsBlocked &) = delete;

  private:
    sigset_t old_;
};

// Installs handlers for SIGINT, SIGTERM and SIGHUP that call
// RemovePendingOutputs, ReleaseReservations (reserve.h) and CutInPlaceFills
// (inplace.h) and then end the process by the same signal; a signal that is
// ignored when this is called (as nohup ignores SIGHUP) stays ignored.
void RemoveOutputsOnSignals();

// True when descriptor fd is a fresh output: an empty regular file opened
// for writing but not for appending, at offset 0 (what a shell's ">" or a
// new file gives; a descriptor opened for reading only is none, since what
// is done with a fresh output must not gain it a write access).  Whatever
// such a file comes to hold beyond its end is the run's own to give back.
bool IsFreshOutput(int fd);

// True for a file of a memory file system (tmpfs: /dev/shm, often /tmp),
// where writes cost most against a filling in place.  A disk's file system
// writes as fast from one thread (measured on ext4), and its own faults (a
// failed write-back) keep coming back where they always did.
bool IsOnMemoryFileSystem(int fd);

// True when descriptors a and b are open on the same file.
bool SameFile(int a, int b);

// An existing file as the system knows it: its device and inode, the same
// whatever name it is reached by (another spelling, a symbolic link, a
// hard link).
struct FileIdentity {
    std::uint64_t device = 0, inode = 0;
    auto operator<=>(const FileIdentity &) const = default;
};

// The identity of the file that path names, symbolic links followed; false
// when there is none (no such file, or it cannot be looked at).
bool IdentityOf(const std::string &path, FileIdentity &id);

// Writing output must never replace the file it is made from.  Empty when
// output names no existing file or another file than input; else the cause
// of refusing it, one line ("Unable to write b.kvx: it is the input
// a.vio").  The files themselves are compared, not their names.
std::string ReplacesInput(const std::string &output, const std::string &input);

// The largest file this process may write (the file size limit,
// RLIMIT_FSIZE, as ulimit -f sets it); INT64_MAX without a limit.
std::int64_t FileSizeLimit();

// The system's text for error number err, as strerror gives it but safe on
// any thread; 0 (a failure that set no error number) gives the text of EIO.
std::string SystemErrorText(int err);

}  // namespace tamrin

#endif  // TAMRIN_OUTPUTFILE_H
