// kvx_testsupport.h - helpers for the reader tests: a log of the reports
// made while it lives, and files of fixed names written for one test.

#ifndef TAMRIN_KVX_TESTSUPPORT_H
#define TAMRIN_KVX_TESTSUPPORT_H

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "testutil.h"

namespace kvxtest {

// The reports made while it lives (ReportCapture), indexed directly.
class ReportLog : public ReportCapture {
  public:
    std::size_t size() const { return reports().size(); }
    const CapturedReport &operator[](std::size_t i) const { return reports()[i]; }
};

// A fresh directory for the files of one test program.
inline const std::filesystem::path &ScratchDir() {
    static const std::filesystem::path dir = [] {
        std::filesystem::path d = std::filesystem::temp_directory_path() /
                                  ("tamrin-kvx-test-" + std::to_string(getpid()));
        std::filesystem::create_directories(d);
        return d;
    }();
    return dir;
}

// Writes bytes to a file of the scratch directory; returns its path.
inline std::string WriteFile(const std::string &name, const std::string &bytes) {
    std::string path = (ScratchDir() / name).string();
    FILE *f = std::fopen(path.c_str(), "wb");
    if (f != nullptr) {
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
    }
    return path;
}

}  // namespace kvxtest

#endif  // TAMRIN_KVX_TESTSUPPORT_H
