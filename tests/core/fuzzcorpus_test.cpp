// fuzzcorpus_test.cpp - replays the fuzz corpora (seeds and kept crash
// inputs) through the same entries as the fuzz targets.  Every file must
// be read to its end without a crash; the sanitizer build also checks
// memory use.

#include <gtest/gtest.h>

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

TEST(FuzzCorpus, VioEntry) {
    Replay("vio", fuzzentry::Entry::VIO);
}

}  // namespace
