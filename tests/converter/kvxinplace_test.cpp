// kvxinplace_test.cpp - tolvane's KVX output filled in place: the bytes
// WriteKvx writes, or the file left alone where it is not filled in place.

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>

#include "kvxinplace.h"
#include "runend.h"
#include "testutil.h"
#include <tamrin/kvxwrite.h>

using namespace tamrin;

namespace {

// Filled in place (a fresh file of a memory file system, a MiB or more):
// the bytes WriteKvx writes; what is not filled is left untouched.
TEST(KvxInPlace, FilledInPlaceAsWritten) {
    ScopedThreadCount four("4");  // the default count is the CPUs', maybe one
    const std::unique_ptr<GridVec3f> mesh = NumberedGrid(200, 150, 2);  // 2.7 MB of text
    const std::unique_ptr<GridVec3f> small = NumberedGrid(100, 100, 1);
    struct Case {
        const char *what;
        const GridVec3f *mesh;
        int layer, threads;
        InPlaceFill::State state;
    };
    const Case cases[] = {
        {"both layers", mesh.get(), ALL_LAYERS, -1, InPlaceFill::FILLED},
        {"one layer on four threads", mesh.get(), 1, 3, InPlaceFill::FILLED},
        {"no thread besides the caller", mesh.get(), ALL_LAYERS, 0, InPlaceFill::NOT_FILLED},
        {"no such layer", mesh.get(), 2, -1, InPlaceFill::NOT_FILLED},
        {"less than a MiB", small.get(), ALL_LAYERS, -1, InPlaceFill::NOT_FILLED},
    };
    for (const Case &c : cases) {
        ScratchFile file("kvxwrite_test");
        ASSERT_GE(file.fd(), 0);
        if (!IsOnMemoryFileSystem(file.fd()))
            GTEST_SKIP() << "no memory file system: nothing is filled in place";
        FieldWriteOptions options;
        options.layer = c.layer;
        options.threads = c.threads;
        const InPlaceFill fill = WriteKvxInPlace(file.fd(), *c.mesh, options, nullptr);
        ASSERT_EQ(fill.state, c.state) << c.what << ": " << fill.report;
        if (c.state != InPlaceFill::FILLED) {
            EXPECT_EQ(file.Stat().st_size, 0) << c.what;
            continue;
        }
        int status = -1;
        const std::string expected = WrittenKvx(*c.mesh, options, &status);
        std::string got(static_cast<std::size_t>(file.Stat().st_size), '\0');
        ASSERT_EQ(pread(file.fd(), got.data(), got.size(), 0), static_cast<ssize_t>(got.size()));
        EXPECT_TRUE(got == expected)
            << c.what << ": " << got.size() << " bytes, " << expected.size() << " expected";
    }
}

}  // namespace
