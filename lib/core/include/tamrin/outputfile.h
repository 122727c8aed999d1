// outputfile.h - writing a file so that it appears whole or not at all.
//
// An OutputFile writes to a temporary file beside its target (in the same
// folder, so that the final rename stays on one file system) and renames
// it onto the target only in Commit, after the last byte and a successful
// close.  Until then the target, if it exists, is left as it was; a file
// that is not committed is removed when the OutputFile goes.
//
// A program that may be ended by a signal while it writes keeps a
// PendingOutputs of its own and gives it to its OutputFiles: they note
// their temporary files there, and the program's signal handler calls
// RemoveAll to delete them.  The library installs no handler, keeps no
// table of its own and never waits for one.

#ifndef TAMRIN_OUTPUTFILE_H
#define TAMRIN_OUTPUTFILE_H

#include <atomic>
#include <compare>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include <tamrin/outcome.h>

namespace tamrin {

// The temporary files of one program's OutputFiles, where a signal handler
// can reach them without a lock or an allocation.
class PendingOutputs {
  public:
    // Room for `capacity` files written at once (a program writes at most
    // as many files at once as it has jobs).  A file beyond them is written
    // unnoted, as is one whose name is longer than the system's PATH_MAX.
    explicit PendingOutputs(int capacity);
    ~PendingOutputs();
    PendingOutputs(const PendingOutputs &) = delete;
    PendingOutputs &operator=(const PendingOutputs &) = delete;

    // Deletes every temporary file noted here and makes every later
    // OutputFile on this PendingOutputs fail: for a program about to end.
    // Async-signal-safe: no lock, no allocation, no wait.  false when a file
    // was being created at that moment (its creation may finish after this
    // returned): a caller that can wait calls it again after a pause.
    bool RemoveAll() noexcept;

  private:
    friend class OutputFile;
    int Take(const std::string &path);
    void Created(int slot);
    void GiveBack(int slot);

    int capacity_;
    std::unique_ptr<std::atomic<int>[]> states_;
    std::unique_ptr<char[]> paths_;  // capacity_ names of PATH_MAX bytes
    std::atomic<bool> ending_{false};
};

class OutputFile {
  public:
    // Creates the temporary file for target, noted in pending when that is
    // given.  Check Stream(): nullptr when it could not be made (Error()
    // says why).
    explicit OutputFile(const std::string &target, PendingOutputs *pending = nullptr);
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
    PendingOutputs *pending_ = nullptr;
    int slot_ = -1;
};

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

// Writing output must never replace the file it is made from.  A success
// when output names no existing file or another file than input; else a
// failure with the cause of refusing it ("Unable to write b.kvx: it is the
// input a.vio").  The files themselves are compared, not their names.
Outcome ReplacesInput(const std::string &output, const std::string &input);

// The system's text for error number err, as strerror gives it but safe on
// any thread; 0 (a failure that set no error number) gives the text of EIO.
std::string SystemErrorText(int err);

}  // namespace tamrin

#endif  // TAMRIN_OUTPUTFILE_H
