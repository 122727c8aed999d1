// filepipe_test.cpp - the same KVX bytes give the same reports and the same
// field whether they come from a regular file (read with the fast paths:
// the data's size checked against the file, the threaded range reader) or
// from a pipe (read word by word): every file of the fuzz corpus, as it is
// and with its data section repeated to a few MiB, at one thread and at
// all of them.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "../../fuzz/fuzz_entry.h"
#include <tamrin/cpus.h>

namespace {

namespace fs = std::filesystem;

// The committed KVX corpus, or the folder TAMRIN_FILEPIPE_CORPUS names (a
// fuzzer's larger corpus, for a longer run by hand).
fs::path CorpusDir() {
    if (const char *dir = std::getenv("TAMRIN_FILEPIPE_CORPUS")) return dir;
    return fs::path(__FILE__).parent_path().parent_path().parent_path() / "fuzz" / "corpus" / "kvx";
}

// Text with every occurrence of name as NAME.
std::string Named(std::string text, const std::string &name) {
    for (std::size_t at; !name.empty() && (at = text.find(name)) != std::string::npos;)
        text.replace(at, name.size(), "NAME");
    return text;
}

// What a read gives that must not depend on where the bytes come from: its
// reports (the kind and the last line, the file's name as NAME), the
// failure's report, and the field (dimensions and every value's bits).
std::string Outcome(const std::string &path) {
    std::string out;
    ReadScope scope(ReadScope::Collect);
    VectorFieldRead read = ReadVectorField(path.c_str());
    for (const CollectedReport &r : scope.Reports())
        out += std::to_string(r.type) + " " + Named(ReportLastLine(r.text), path) + "\n";
    if (!read.report.empty())
        out += std::string(read.fatal ? "fatal " : "failed ") +
               Named(ReportLastLine(read.report), path) + "\n";
    if (auto *grid = dynamic_cast<GridVec3f *>(read.mesh.get())) {
        int nx, ny, nz;
        const long long n = grid->GetDimensions(nx, ny, nz);
        out += "grid " + std::to_string(nx) + " " + std::to_string(ny) + " " + std::to_string(nz) +
               " ";
        std::uint64_t hash = 1469598103934665603ull;
        const auto *bytes = reinterpret_cast<const unsigned char *>(grid->GetNodeBlock());
        for (long long i = 0; i < n * static_cast<long long>(sizeof(Vec3f)); ++i)
            hash = (hash ^ bytes[i]) * 1099511628211ull;
        out += std::to_string(hash) + "\n";
    } else if (read.mesh) {
        out += "mesh\n";
    }
    return out;
}

// The outcome of bytes read from a pipe, and from a regular file at 1
// thread and at all; a failure names what.
void ExpectSameFromFileAndPipe(const std::string &input, const std::string &what, int &compared,
                               int &differ) {
    // No bytes at all: a pipe whose writer has closed before the reader looks
    // is the same to the reader as a pipe with no writer, which is refused
    // as such; an empty file is of unknown type.  Which one a test sees
    // depends on the feeding thread's timing, so the case is not compared.
    if (input.empty()) return;
    const std::string scratch =
        (fs::temp_directory_path() / ("filepipe-" + std::to_string(getpid()))).string();
    FILE *out = std::fopen(scratch.c_str(), "wb");
    ASSERT_NE(out, nullptr);
    ASSERT_EQ(std::fwrite(input.data(), 1, input.size(), out), input.size());
    ASSERT_EQ(std::fclose(out), 0);
    std::string from_pipe;
    {
        fuzzentry::FedPipe pipe(input);
        from_pipe = Outcome(pipe.Name());
    }
    for (const int threads : {1, UsableCpuCount()}) {
        ThreadShare share(threads);
        const std::string from_file = Outcome(scratch);
        ++compared;
        if (from_file != from_pipe) ++differ;
        EXPECT_EQ(from_file, from_pipe) << what << ", " << threads << " threads";
    }
    fs::remove(scratch);
}

// The cases where a file's early decision once gave other reports than a
// pipe's plain reading.
TEST(FilePipe, EarlyDecisionsReportWhatThePlainReadingReports) {
    const std::string head =
        "# KALVO: rectangular mesh v0.99\n# Segment count: 1\n# Begin: Segment\n"
        "# Begin: Header\n# Title: t\n# Desc: d\n# meshunit: m\n# xbase: 0\n# ybase: 0\n"
        "# zbase: 0\n# xstepsize: 1\n# ystepsize: 1\n# zstepsize: 1\n# xnodes: @X\n"
        "# ynodes: @Y\n# znodes: 1\n# xmin: 0\n# ymin: 0\n# zmin: 0\n# xmax: 1\n# ymax: 1\n"
        "# zmax: 1\n# valueunit: A/m\n# valuemultiplier: 1\n# ValueRangeMaxMag: 1\n"
        "# ValueRangeMinMag: 1e-8\n# End: Header\n# Begin: data text\n";
    const auto file = [&](const char *x, const char *y, const std::string &data) {
        std::string h = head;
        h.replace(h.find("@X"), 2, x);
        h.replace(h.find("@Y"), 2, y);
        return h + data;
    };
    const struct Case {
        const char *what;
        std::string bytes;
    } cases[] = {
        // A bad word, then far fewer words than the counts promise: the
        // word is reported, then the premature end.
        {"a bad word before a short end", file("1000", "1000", "1 2 3\n4 oops 6\n7 8 9\n")},
        {"a control byte in a bad word", file("1000", "1000", "1 \x1b[2J 3\n")},
        // More nodes than any grid holds, the data short: the premature
        // end (nothing allocated), not the grid's refusal.
        {"2,000,000,000 x 2 nodes", file("2000000000", "2", "1 2 3\n")},
        {"a product beyond 64 bits", file("2000000000", "2000000000", "1 2 3\n")},
        // The data's last word at the very end of the file, without the
        // white space that ends a word; at the least bytes the nodes take;
        // one byte fewer.
        {"the last word at the end of the file", file("1", "1", "1 2 3")},
        {"two nodes in twelve bytes", file("2", "1", "1 2 3 4 5 6\n")},
        {"one byte short", file("2", "1", "1 2 3 4 5 ")},
    };
    int compared = 0, differ = 0;
    for (const Case &c : cases) ExpectSameFromFileAndPipe(c.bytes, c.what, compared, differ);
}

TEST(FilePipe, EveryCorpusFileGivesTheSameReportsFromAFileAndAPipe) {
    std::vector<fs::path> files;
    for (const fs::directory_entry &e : fs::directory_iterator(CorpusDir()))
        if (e.is_regular_file()) files.push_back(e.path());
    std::sort(files.begin(), files.end());
    ASSERT_FALSE(files.empty());
    int compared = 0, differ = 0;
    for (const fs::path &f : files) {
        const std::string bytes = fuzzentry::FileBytes(f.c_str());
        ExpectSameFromFileAndPipe(bytes, f.filename().string(), compared, differ);
        const std::string large = fuzzentry::ExpandedKvx(bytes, std::size_t{3} << 20);
        if (large.size() != bytes.size())
            ExpectSameFromFileAndPipe(large, f.filename().string() + " (expanded)", compared,
                                      differ);
    }
    std::printf("%d reads compared, %d differ\n", compared, differ);
}

}  // namespace
