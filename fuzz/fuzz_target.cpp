// fuzz_target.cpp - libFuzzer target: the input is written to a file and
// read back through one reader entry (FUZZ_ENTRY, set by the build); with
// FUZZ_EXPAND, its KVX data section is first repeated to a few MiB
// (ExpandedKvx), so that the threaded range reader reads it.

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "fuzz_entry.h"

namespace {

// The file each input is written to, removed when the run ends.
struct ScratchFile {
    std::string path =
        (access("/dev/shm", W_OK) == 0 ? std::string("/dev/shm") : std::string("/tmp")) +
        "/tamrin-fuzz-" + std::to_string(getpid());
    ~ScratchFile() { std::remove(path.c_str()); }
};

const std::string &ScratchPath() {
    static const ScratchFile file;
    return file.path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string &path = ScratchPath();
    FILE *f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return 0;
#ifdef FUZZ_EXPAND
    // Made large, for the threaded range reader (fuzz_kvx_large).
    const std::string bytes =
        fuzzentry::ExpandedKvx(std::string(reinterpret_cast<const char *>(data), size));
    std::fwrite(bytes.data(), 1, bytes.size(), f);
#else
    std::fwrite(data, 1, size, f);
#endif
    std::fclose(f);
    fuzzentry::ReadOneFile(fuzzentry::Entry::FUZZ_ENTRY, path.c_str());
    return 0;
}
