// vecfile_registry.cpp - the reader registry and type detection.
//
// Each reader type registers one VectorFieldFileInputID: a description, a
// type test on an open stream and a creator.  NewReader opens a file and
// hands it to the creator of the first type, in registration order, whose
// test accepts it.  ReadVectorField runs NewReader and NewMesh inside a
// read scope and returns the mesh or the report of the failure.
//
// The registry is made on first use, so it exists before the first entry
// registers whatever order the modules' static objects start in.  The two
// standard entries are defined here, KVX text first and VIO second: static
// objects of one module start in the order of their definitions, which
// fixes the order in which NewReader tries the types.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include <tamrin/vecfile.h>

#include "read/arrayread.h"
#include "read/otherformats.h"

namespace tamrin {

const ClassDoc VectorFieldFileInputID::class_doc("VectorFieldFileInputID", TAMRIN_MAINTAINER,
                                                 "1.0.0", "18-Mar-1997");

VectorFieldFileInputID::VectorFieldFileInputID(const char *desc, VectorFieldTypeTest test,
                                               VectorFieldCreator make, RegisterProc reg)
    : description(desc), type_test(test), creator(make) {
    if (reg != nullptr) reg(*this);
}

List<VectorFieldFileInputID> &VectorFieldFileInput::child_list() {
    // Destroyed at exit after the entries below, which finish starting
    // only after it has been made.
    static List<VectorFieldFileInputID> registry;
    return registry;
}

int VectorFieldFileInput::RegisterChild(const VectorFieldFileInputID &entry) {
    List<VectorFieldFileInputID> &registry = child_list();
    for (VectorFieldFileInputID *known = registry.GetFirst(); known != nullptr;
         known = registry.GetNext()) {
        if (Compare(known->description, entry.description) == 0)
            FatalError(-1, "RegisterChild", class_doc, "vecfile", 108, "Type %s already registered",
                       known->description.GetStr());
    }
    registry.Append(entry);
    return 0;
}

namespace {

// The bytes a stream that cannot seek (a pipe, a character device) shows
// every type test: each test reads them from a memory stream of its own,
// and the chosen reader gets them again ahead of the rest of the stream.
// They hold the longest first line the KVX test reads and the VIO magic.
constexpr std::size_t STREAM_PREFIX = 4096;

// A stream that yields prefix, then whatever the descriptor delivers; it
// owns the descriptor.
struct PrefixedStream {
    PrefixedStream() = default;
    PrefixedStream(const PrefixedStream &) = delete;
    PrefixedStream &operator=(const PrefixedStream &) = delete;
    ~PrefixedStream() {
        if (fd >= 0) close(fd);
    }
    char prefix[STREAM_PREFIX];
    std::size_t length = 0, used = 0;
    int fd = -1;
};

ssize_t ReadPrefixed(void *cookie, char *buf, std::size_t size) {
    auto *s = static_cast<PrefixedStream *>(cookie);
    if (s->used < s->length) {
        const std::size_t n = std::min(size, s->length - s->used);
        std::memcpy(buf, s->prefix + s->used, n);
        s->used += n;
        return static_cast<ssize_t>(n);
    }
    ssize_t got;
    do {
        got = read(s->fd, buf, size);
    } while (got < 0 && errno == EINTR);
    return got;
}

int ClosePrefixed(void *cookie) {
    auto *s = static_cast<PrefixedStream *>(cookie);
    const int status = close(s->fd);
    s->fd = -1;
    delete s;
    return status;
}

// Why a descriptor cannot be read as a field: nullptr for a regular file,
// a pipe with a writer and a character device.  A pipe is probed with one
// read that must not block (the descriptor is open without blocking): no
// writer shows as the end of the stream, a writer that has not written yet
// as "try again"; the byte read, if any, is kept in first.
const char *UnreadableKind(int fd, const struct stat &st, char &first, std::size_t &kept) {
    kept = 0;
    if (S_ISREG(st.st_mode) || S_ISCHR(st.st_mode)) return nullptr;
    if (S_ISDIR(st.st_mode)) return "a directory";
    if (!S_ISFIFO(st.st_mode)) return "not a regular file, a pipe or a character device";
    ssize_t got;
    do {
        got = read(fd, &first, 1);
    } while (got < 0 && errno == EINTR);
    if (got == 1) kept = 1;
    if (got == 0) return "a pipe without a writer";
    if (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return std::strerror(errno);
    return nullptr;
}

[[noreturn]] void NoMemory() {
    FatalError(-1, "NewReader", VectorFieldFileInput::class_doc, "vecfile", 125, "%s",
               ErrMessage[ERR_NO_MEMORY]);
}

// The type test of entry on a memory stream of the length bytes at prefix.
int TestPrefix(const VectorFieldFileInputID &entry, char *prefix, std::size_t length) {
    FILE *view = fmemopen(prefix, length, "rb");
    if (view == nullptr) NoMemory();
    const int accepted = entry.type_test(view);
    std::fclose(view);
    return accepted;
}

// Reads the first bytes of a stream that cannot seek into s->prefix, until
// it is full or the stream ends.
void ReadPrefix(PrefixedStream &s) {
    while (s.length < STREAM_PREFIX) {
        const ssize_t got = read(s.fd, s.prefix + s.length, STREAM_PREFIX - s.length);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        s.length += static_cast<std::size_t>(got);
    }
}

}  // namespace

VectorFieldFileInput *VectorFieldFileInput::NewReader(const char *path) {
    // Opened without blocking, so that a pipe without a writer cannot hold
    // the caller (a viewer) forever; what is not a regular file, a pipe
    // with a writer or a character device is refused.
    const int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    struct stat st;
    const char *why = nullptr;
    char first = 0;
    std::size_t kept = 0;
    if (fd >= 0 && fstat(fd, &st) != 0) why = std::strerror(errno);
    if (fd >= 0 && why == nullptr) why = UnreadableKind(fd, st, first, kept);
    if (fd < 0 || why != nullptr) {
        if (fd >= 0) close(fd);
        if (why == nullptr) {
            NonFatalError("NewReader", class_doc, "vecfile", 125,
                          "Unable to open file %s for reading", EscapedText(path).c_str());
        } else {
            NonFatalError("NewReader", class_doc, "vecfile", 125,
                          "Unable to open file %s for reading (%s)", EscapedText(path).c_str(),
                          why);
        }
        return nullptr;
    }
    // From here on reads wait for their data (a regular file's always do:
    // the flag is cleared only where it counts, two calls fewer per file
    // for a run of thousands of headers).
    if (!S_ISREG(st.st_mode)) fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);

    // A regular file is rewound before every test but the first (a file
    // just opened is at its start); any other stream shows each test the
    // same first bytes, kept for the reader.
    FILE *stream = nullptr;
    std::unique_ptr<PrefixedStream> prefixed;
    if (S_ISREG(st.st_mode)) {
        stream = fdopen(fd, "rb");
    } else {
        prefixed.reset(new (std::nothrow) PrefixedStream);
        if (prefixed) {
            prefixed->fd = fd;
            prefixed->prefix[0] = first;
            prefixed->length = kept;
            ReadPrefix(*prefixed);
        }
    }
    if (stream == nullptr && !prefixed) {
        close(fd);
        NoMemory();
    }
    // The walk reads the entries by index, not through the list's cursor:
    // readers on several threads open files at once, and a shared cursor
    // would let one thread's walk skip entries of another's.
    const List<VectorFieldFileInputID> &registry = child_list();
    for (int n = 0; n < registry.GetSize(); ++n) {
        const VectorFieldFileInputID *entry = &registry[n];
        int accepted;
        if (stream != nullptr) {
            if (n > 0) std::rewind(stream);
            accepted = entry->type_test(stream);
        } else {
            accepted = TestPrefix(*entry, prefixed->prefix, prefixed->length);
        }
        if (accepted == 0) continue;
        if (stream != nullptr) {
            std::rewind(stream);
        } else {
            static const cookie_io_functions_t functions = {ReadPrefixed, nullptr, nullptr,
                                                            ClosePrefixed};
            stream = fopencookie(prefixed.get(), "rb", functions);
            if (stream == nullptr) NoMemory();
            prefixed.release();  // the stream owns it now
        }
        VectorFieldFileInput *reader = entry->creator(path, stream);
        // Without a reader nobody would ever close the stream.
        if (reader == nullptr) std::fclose(stream);
        return reader;
    }
    InfoMessage("File %s is of unknown type", EscapedText(path).c_str());
    if (stream != nullptr) std::fclose(stream);
    return nullptr;
}

int VectorFieldFileInput::ReadShape(int &nx, int &ny, int &nz, FieldInfo &info) {
    std::unique_ptr<Mesh> mesh(NewMesh());
    auto *grid = dynamic_cast<GridVec3f *>(mesh.get());
    if (grid == nullptr) return 1;
    grid->GetDimensions(nx, ny, nz);
    info = grid->GetInfo();
    return 0;
}

namespace {

// The reader of the file at path set to read what request asks (the array,
// the axes), or null after its report: NewReader's failures, and a request
// for an array of a file that holds one field only (VIO, KVX).
std::unique_ptr<VectorFieldFileInput> RequestedReader(const char *path,
                                                      const ReadRequest &request) {
    std::unique_ptr<VectorFieldFileInput> reader(VectorFieldFileInput::NewReader(path));
    if (!reader) return reader;
    if (auto *arrays = dynamic_cast<ArrayFileInput *>(reader.get())) {
        arrays->SetRequest(request);
    } else if (!request.array.empty()) {
        PlainNonFatalError("File %s: a %s holds one field, not an array named %s",
                           EscapedText(path).c_str(), reader->GetFileTypeDescription(),
                           EscapedText(request.array).c_str());
        reader.reset();
    }
    return reader;
}

}  // namespace

FieldShapeRead ReadFieldShape(const char *path, const ReadRequest &request) {
    FieldShapeRead read;
    try {
        ReadScope scope;
        std::unique_ptr<VectorFieldFileInput> reader = RequestedReader(path, request);
        read.ok = reader && reader->ReadShape(read.nx, read.ny, read.nz, read.info) == 0;
        if (!read.ok) {
            read.report = scope.LastReport();
            if (read.report.empty()) read.report = ErrMessage[ERR_NO_MEMORY];
        }
    } catch (const ReadFailure &failure) {
        read.ok = false;
        read.report = failure.Text();
    }
    return read;
}

FieldShapeRead ReadFieldShape(const char *path) {
    ReadRequest request;
    std::string file;
    SplitArrayPath(path, file, request.array);
    return ReadFieldShape(file.c_str(), request);
}

bool IsAxisOrder(std::string_view axes) {
    return axes.empty() || axes == "zyxc" || axes == "czyx" || axes == "xyzc" || axes == "cxyz";
}

void SplitArrayPath(const std::string &path, std::string &file, std::string &array) {
    struct stat st;
    file = path;
    array.clear();
    if (stat(path.c_str(), &st) == 0) return;
    for (std::size_t colon = path.find(':'); colon != std::string::npos;
         colon = path.find(':', colon + 1)) {
        const std::string left = path.substr(0, colon);
        if (!left.empty() && stat(left.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) {
            file = left;
            array = path.substr(colon + 1);
            return;
        }
    }
}

VectorFieldRead ReadVectorField(const char *path, const ReadRequest &request) {
    VectorFieldRead read;
    try {
        ReadScope scope;
        std::unique_ptr<VectorFieldFileInput> reader = RequestedReader(path, request);
        if (reader) {
            if (auto *lender = dynamic_cast<NodeBlockReader *>(reader.get()))
                lender->LendNodeBlock(request.into);
        }
        if (reader) read.mesh.reset(reader->NewMesh());
        // An EmptyMesh is what a reader yields after a reported failure.
        if (read.mesh && dynamic_cast<EmptyMesh *>(read.mesh.get()) != nullptr) read.mesh.reset();
        if (!read.mesh) {
            read.report = scope.LastReport();
            if (read.report.empty()) read.report = ErrMessage[ERR_NO_MEMORY];
        }
    } catch (const ReadFailure &failure) {
        read.mesh.reset();
        read.report = failure.Text();
        read.fatal = true;
    } catch (const std::bad_alloc &) {
        read.mesh.reset();
        read.report = ErrMessage[ERR_NO_MEMORY];
    }
    return read;
}

VectorFieldRead ReadVectorField(const char *path) {
    ReadRequest request;
    std::string file;
    SplitArrayPath(path, file, request.array);
    return ReadVectorField(file.c_str(), request);
}

namespace {

// The standard reader types, in the order NewReader tries them.
const VectorFieldFileInputID kvx_entry(KvxFileInput::description, KvxFileInput::IsKvxFile,
                                       KvxFileInput::MakeKvxFileInput,
                                       VectorFieldFileInput::RegisterChild);
const VectorFieldFileInputID vio_entry(VioFileInput::description, VioFileInput::IsVioFile,
                                       VioFileInput::MakeVioFileInput,
                                       VectorFieldFileInput::RegisterChild);
// Other programs' formats come after them, so that they never change how
// a KVX or VIO file is told (see otherformats.h for their order).
[[maybe_unused]] const int other_formats = RegisterOtherFormats();

}  // namespace

}  // namespace tamrin
