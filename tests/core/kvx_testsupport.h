// kvx_testsupport.h - helpers for the reader tests: a log of the reports
// made while it is installed, and files written for one test.

#ifndef TAMRIN_KVX_TESTSUPPORT_H
#define TAMRIN_KVX_TESTSUPPORT_H

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "misc.h"

namespace kvxtest {

struct Report {
    MessageType type;
    std::string text;
};

// Collects every report made while it lives.
class ReportLog {
  public:
    ReportLog() {
        reports().clear();
        SetMessageSink(Collect);
    }
    ~ReportLog() { SetMessageSink(nullptr); }
    ReportLog(const ReportLog &) = delete;
    ReportLog &operator=(const ReportLog &) = delete;

    const std::vector<Report> &all() const { return reports(); }
    std::size_t size() const { return reports().size(); }
    const Report &operator[](std::size_t i) const { return reports()[i]; }
    // The number of reports whose text holds part.
    int Count(const std::string &part) const {
        int n = 0;
        for (const Report &r : reports()) n += r.text.find(part) != std::string::npos;
        return n;
    }
    std::string Joined() const {
        std::string out;
        for (const Report &r : reports()) out += "[" + r.text + "]\n";
        return out;
    }

  private:
    static std::vector<Report> &reports() {
        static std::vector<Report> list;
        return list;
    }
    static int Collect(MessageType type, const char *message, int) {
        reports().push_back({type, message});
        return 0;
    }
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
