// fuzz_entry.h - one file through the library's readers, as the viewer
// reads it.
//
// Shared by the libFuzzer targets and by the test that replays the corpus.
// A fatal report would end the process; here the message sink turns it
// into an exception, so that a fuzz run can tell a clean refusal from a
// crash and go on.  Every other report is dropped.

#ifndef TAMRIN_FUZZ_ENTRY_H
#define TAMRIN_FUZZ_ENTRY_H

#include <cstdio>
#include <memory>

#include <tamrin/misc.h>
#include <tamrin/vecfile.h>
#include <tamrin/vector.h>

namespace fuzzentry {

// Which entry a file goes through: NewReader picks the type by the
// file's start, or the VIO reader taken directly (as the converter does).
enum class Entry { REGISTRY, VIO };

// Thrown by the sink in place of ending the process.
struct FatalReport {};

inline int ThrowOnFatal(MessageType type, const char *, int) {
    if (type == MSG_ERROR) throw FatalReport{};
    return 0;
}

// Looks at everything a mesh gives out, so that the sanitizers see any
// value that was not written or lies outside its block.
inline double Touch(Mesh &mesh) {
    double sum = 0;
    BoundingBox range;
    mesh.GetRange(range);
    List<Vec3f> boundary;
    mesh.GetBoundaryList(boundary);
    for (int i = 0; i < boundary.GetSize(); ++i) sum += boundary[i].x;
    if (auto *grid = dynamic_cast<GridVec3f *>(&mesh)) {
        int nx, ny, nz;
        long long n = grid->GetDimensions(nx, ny, nz);
        const Vec3f *block = grid->GetNodeBlock();
        for (long long i = 0; i < n; ++i) sum += block[i].x + block[i].y + block[i].z;
    }
    return sum;
}

// Reads the file at path through the given entry.  Returns 1 when a fatal
// report stopped the read, else 0.
inline int ReadOneFile(Entry entry, const char *path) {
    MessageSink sink = ThrowOnFatal;
    SetMessageSink(sink);
    int fatal = 0;
    try {
        std::unique_ptr<VectorFieldFileInput> reader;
        if (entry == Entry::REGISTRY) {
            reader.reset(VectorFieldFileInput::NewReader(path));
        } else if (FILE *stream = std::fopen(path, "rb")) {
            reader.reset(new VioFileInput(path, stream));
        }
        // A second NewMesh looks for a further segment (KVX) or finds the
        // stream gone (VIO).
        for (int pass = 0; reader && pass < 2; ++pass) {
            std::unique_ptr<Mesh> mesh(reader->NewMesh());
            if (mesh) Touch(*mesh);
        }
    } catch (const FatalReport &) {
        fatal = 1;
    }
    SetMessageSink(nullptr);
    return fatal;
}

}  // namespace fuzzentry

#endif  // TAMRIN_FUZZ_ENTRY_H
