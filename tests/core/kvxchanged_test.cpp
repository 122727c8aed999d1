// kvxchanged_test.cpp - the KVX reader on a file rewritten while it is
// read (a viewer following a run whose files are written again).  This
// program's own pread stands in for the C library's, so that the file can
// be changed between two readings of the same bytes by the reader.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kvx_testsupport.h"
#include "scopedthreads.h"
#include <tamrin/kvxwrite.h>
#include <tamrin/vecfile.h>

using namespace tamrin;

namespace {

// What the next reads of a file descriptor do: the `nth` read at offset
// `at` of `fd` first runs `change`.
struct ReadHook {
    int fd = -1;
    off_t at = 0;
    int nth = 0;
    int seen = 0;
    bool fired = false;
    std::function<void()> change;
};
ReadHook hook;

ssize_t HookedRead(int fd, void *buffer, size_t n, off_t offset) {
    if (fd == hook.fd && offset == hook.at && ++hook.seen == hook.nth) {
        hook.fired = true;
        hook.change();
    }
    return static_cast<ssize_t>(syscall(SYS_pread64, fd, buffer, n, offset));
}

}  // namespace

extern "C" ssize_t pread(int fd, void *buffer, size_t n, off_t offset) {
    return HookedRead(fd, buffer, n, offset);
}
extern "C" ssize_t pread64(int fd, void *buffer, size_t n, off64_t offset) {
    return HookedRead(fd, buffer, n, offset);
}

namespace {

struct Read {
    bool grid = false;
    bool changed = false;  // the file was rewritten during the read
    std::vector<unsigned char> bits;
    std::vector<std::string> reports;
};

// Reads the first segment of path on one thread; when armed, the file's
// bytes at `at` become `bytes` at the third read of the data section's
// first range (its values, its count, then its values again: a range of
// more words than are kept is read twice).
Read ReadOnce(const std::string &path, long long data_start, long long at = -1,
              const std::string &bytes = "") {
    ScopedThreadCount threads("1");
    kvxtest::ReportLog log;
    FILE *f = std::fopen(path.c_str(), "rb");
    EXPECT_NE(f, nullptr) << path;
    if (f == nullptr) return {};
    if (at >= 0) {
        hook = ReadHook{fileno(f), static_cast<off_t>(data_start), 3, 0, false, [&] {
                            const int w = open(path.c_str(), O_WRONLY);
                            ASSERT_GE(w, 0);
                            ASSERT_EQ(pwrite(w, bytes.data(), bytes.size(), at),
                                      static_cast<ssize_t>(bytes.size()));
                            close(w);
                        }};
    }
    Read out;
    {  // the reader closes the stream
        KvxFileInput reader(path.c_str(), f);
        std::unique_ptr<Mesh> mesh(reader.NewMesh());
        if (auto *grid = dynamic_cast<GridVec3f *>(mesh.get())) {
            out.grid = true;
            int nx, ny, nz;
            const int n = grid->GetDimensions(nx, ny, nz);
            const auto *p = reinterpret_cast<const unsigned char *>(grid->GetNodeBlock());
            out.bits.assign(p, p + sizeof(Vec3f) * n);
        }
    }
    out.changed = hook.fired;
    hook = ReadHook{};
    for (const CapturedReport &r : log.reports()) out.reports.push_back(r.message);
    return out;
}

TEST(NewMesh, FileRewrittenBetweenTheCountAndTheSecondReadingIsReadAgainWhole) {
    // One-character words: the data section's first range (a quarter of a
    // section of 1 MiB, read on one thread) holds one word more than a
    // range keeps the values of, so that it is counted, then read again
    // into the grid.  Between the two, two of its words become one: the
    // range gives a word fewer than counted, and every word after it would
    // land one node component too far, the last one left unset.  The
    // count checked again, the threaded reading gives up and the word by
    // word reading reads the file as it is now.
    FieldWriteOptions options;
    options.title = "field.kvx";
    const int nx = 100, ny = 100, nz = 10;
    const std::string header = KvxHeaderText(nx, ny, nz, options);
    const long long section = 1 << 20;
    const std::size_t words = (section - std::strlen(KVX_TRAILER)) / 2;
    ASSERT_GT(words, std::size_t{3} * nx * ny * nz);
    std::string data;
    for (std::size_t w = 0; w < words; ++w) data += std::to_string(w % 7) + " ";
    const std::string text = header + data + KVX_TRAILER;
    ASSERT_EQ(static_cast<long long>(text.size() - header.size()), section);
    const long long at = static_cast<long long>(header.size()) + 200000;
    const std::string merged = text.substr(at, 1) + text.substr(at + 2, 1) + "  ";
    ASSERT_EQ(text.substr(at + 1, 1), " ");

    const std::string path = kvxtest::WriteFile("changed.kvx", text);
    const long long start = static_cast<long long>(header.size());
    const Read changed = ReadOnce(path, start, at, merged);
    ASSERT_TRUE(changed.changed) << "the range was not read a third time";
    // The file as it is now, read without a change.
    const Read now = ReadOnce(path, start);
    ASSERT_TRUE(now.grid);
    EXPECT_TRUE(changed.grid);
    EXPECT_TRUE(changed.bits == now.bits) << "the nodes of the file as rewritten";
    EXPECT_EQ(changed.reports, now.reports);

    // The change is made as described: the rewritten file gives two words
    // merged into one.
    std::string expected = text;
    expected.replace(at, merged.size(), merged);
    FILE *f = std::fopen(path.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    std::string back(text.size(), '\0');
    EXPECT_EQ(std::fread(back.data(), 1, back.size(), f), back.size());
    std::fclose(f);
    EXPECT_TRUE(back == expected);
}

}  // namespace
