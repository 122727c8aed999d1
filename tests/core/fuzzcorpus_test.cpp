// fuzzcorpus_test.cpp - replays the fuzz corpora (seeds and kept crash
// inputs) through the same entries as the fuzz targets.  Every file must
// be read to its end without a crash; the sanitizer build also checks
// memory use.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "../../fuzz/fuzz_entry.h"

namespace {

namespace fs = std::filesystem;

fs::path CorpusDir(const char *target) {
    return fs::path(__FILE__).parent_path().parent_path().parent_path() / "fuzz" / "corpus" /
           target;
}

std::vector<fs::path> CorpusFiles(const char *target) {
    std::vector<fs::path> files;
    std::error_code ec;
    for (const fs::directory_entry &e : fs::recursive_directory_iterator(CorpusDir(target), ec))
        if (e.is_regular_file()) files.push_back(e.path());
    return files;
}

void Replay(const char *target, fuzzentry::Entry entry) {
    std::vector<fs::path> files = CorpusFiles(target);
    ASSERT_FALSE(files.empty()) << "no corpus in " << CorpusDir(target);
    int fatal = 0;
    for (const fs::path &f : files) {
        SCOPED_TRACE(f.string());
        fatal += fuzzentry::ReadOneFile(entry, f.c_str());
    }
    ::testing::Test::RecordProperty("files", static_cast<int>(files.size()));
    ::testing::Test::RecordProperty("fatal", fatal);
}

TEST(FuzzCorpus, RegistryEntry) {
    Replay("kvx", fuzzentry::Entry::REGISTRY);
}

TEST(FuzzCorpus, StreamEntry) {
    Replay("kvx", fuzzentry::Entry::STREAM);
}

// The KVX corpus as fuzz_kvx_large reads it: each file's data section
// repeated to 2 MiB (two threads' worth) with its row count to match, so
// that the threaded range reader reads it.
TEST(FuzzCorpus, ExpandedForTheThreadedReader) {
    const fs::path scratch = fs::temp_directory_path() / ("fuzzcorpus-" + std::to_string(getpid()));
    int expanded = 0;
    for (const fs::path &f : CorpusFiles("kvx")) {
        SCOPED_TRACE(f.string());
        const std::string bytes = fuzzentry::FileBytes(f.c_str());
        const std::string large = fuzzentry::ExpandedKvx(bytes, std::size_t{2} << 20);
        if (large.size() != bytes.size()) {
            ++expanded;
            EXPECT_GE(large.size(), std::size_t{2} << 20);
        }
        FILE *out = std::fopen(scratch.c_str(), "wb");
        ASSERT_NE(out, nullptr);
        ASSERT_EQ(std::fwrite(large.data(), 1, large.size(), out), large.size());
        ASSERT_EQ(std::fclose(out), 0);
        fuzzentry::ReadOneFile(fuzzentry::Entry::REGISTRY, scratch.c_str());
    }
    fs::remove(scratch);
    // Half of the corpus has a data section by its exact mark.
    EXPECT_GE(expanded, 30);
}

// A well-formed file stays one: its rows multiplied by the repeats.
TEST(FuzzCorpus, ExpansionKeepsAFileWhole) {
    const std::string file =
        "# Begin: Header\n# xnodes: 2\n# ynodes:  3\n# End: Header\n# Begin: data text\n"
        "1 2 3\n4 5 6\n# End: data text\n# End: segment\n";
    EXPECT_EQ(fuzzentry::ExpandedKvx(file, 24),
              "# Begin: Header\n# xnodes: 2\n# ynodes:  6\n# End: Header\n# Begin: data text\n"
              "1 2 3\n4 5 6\n1 2 3\n4 5 6\n# End: data text\n# End: segment\n");
    EXPECT_EQ(fuzzentry::ExpandedKvx("no data section"), "no data section");
}

TEST(FuzzCorpus, VioEntry) {
    Replay("vio", fuzzentry::Entry::VIO);
}

TEST(FuzzCorpus, VtkXmlEntry) {
    Replay("vtkxml", fuzzentry::Entry::VTKXML);
    Replay("vtkxml", fuzzentry::Entry::REGISTRY);
}

TEST(FuzzCorpus, LegacyEntry) {
    Replay("legacy", fuzzentry::Entry::LEGACY);
    Replay("legacy", fuzzentry::Entry::REGISTRY);
}

TEST(FuzzCorpus, SeriesEntry) {
    Replay("series", fuzzentry::Entry::SERIES);
}

TEST(FuzzCorpus, Hdf5Entry) {
    Replay("hdf5", fuzzentry::Entry::HDF5);
    Replay("hdf5", fuzzentry::Entry::REGISTRY);
}

TEST(FuzzCorpus, NumpyEntry) {
    Replay("numpy", fuzzentry::Entry::NUMPY);
    Replay("numpy", fuzzentry::Entry::REGISTRY);
}

}  // namespace
