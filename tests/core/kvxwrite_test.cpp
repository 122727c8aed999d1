// kvxwrite_test.cpp - the KVX writer: the header numbers for every field
// size, layer selection, options, failed writes, and the text read back.

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "testutil.h"
#include <tamrin/kvxwrite.h>
#include <tamrin/vecfile.h>

using namespace tamrin;

namespace {

// What WriteKvx writes, read back through NewReader: the grid, or nullptr
// (with a failed expectation) when the write, the reader or the grid
// failed or the read made any report.
std::unique_ptr<GridVec3f> WrittenAndReadBack(const GridVec3f &mesh,
                                              const FieldWriteOptions &options) {
    // The status starts at -1, which the check for 0 rejects, so a status that was not filled in
    // cannot pass for success.
    int status = -1;
    TempFile file(WrittenKvx(mesh, options, &status), ".kvx");
    EXPECT_EQ(status, 0);
    // Capturing begins only after the file is written, so the check for no reports below covers
    // opening the file and reading the mesh, not the write.
    ReportCapture capture;
    std::unique_ptr<VectorFieldFileInput> reader(
        VectorFieldFileInput::NewReader(file.path().c_str()));
    if (reader == nullptr) {
        ADD_FAILURE() << "no reader: " << capture.Text();
        return nullptr;
    }
    std::unique_ptr<Mesh> back(reader->NewMesh());
    EXPECT_EQ(capture.reports().size(), 0u) << capture.Text();
    // The type is tested while back still owns the mesh: a mesh of another type is freed on
    // return. Only a proven grid is released into the new pointer, so the static_cast below cannot
    // meet a wrong type.
    if (dynamic_cast<GridVec3f *>(back.get()) == nullptr) return nullptr;
    return std::unique_ptr<GridVec3f>(static_cast<GridVec3f *>(back.release()));
}

// The value of the header line of key, as written.
std::string Line(const std::string &text, const std::string &key) {
    // The search takes the first line of the key. The 3 added below counts "# " and the colon: for
    // "# xmax:  0.5" found at 0, start is 7. The spaces after the colon stay in the result, so the
    // tests pin them too.
    const std::size_t at = text.find("# " + key + ":");
    // The marker keeps an absent line apart from a line with an empty value.
    if (at == std::string::npos) return "<missing>";
    const std::size_t start = at + key.size() + 3;
    return text.substr(start, text.find('\n', start) - start);
}

TEST(KvxWrite, RangeLinesAsTheConverterPrintsThemForEveryCount) {
    // The converter has always printed n - 0.5 with "%.1f".
    for (int n : {1, 2, 10, 512, 99999, 16777217, 2147483647}) {
        char expected[64];
        // The subtraction is done in double, which holds n - 0.5 exactly for every int. 16777217
        // is 2^24 + 1, the first whole number a float cannot hold, so a writer that went through
        // float would print the wrong xmax here.
        std::snprintf(expected, sizeof expected, " %.1f", n - 0.5);
        const std::string header = KvxHeaderText(n, 3);
        EXPECT_EQ(Line(header, "xmax"), expected) << n;
        EXPECT_EQ(Line(header, "xnodes"), " " + std::to_string(n));
        EXPECT_EQ(Line(header, "xmin"), " -0.5");
        // The zmax line has two spaces after its colon where the other lines have one. Readers of
        // the text may not care, but the comparison here does.
        EXPECT_EQ(Line(header, "zmax"), "  0.5");
        EXPECT_EQ(Line(header, "xbase"), " 0");
        EXPECT_EQ(Line(header, "zstepsize"), " 1");
    }
}

TEST(KvxWrite, LayersAndTheirZRange) {
    // A layer is 3 * 2 = 6 nodes and the layers lie one after the other in the block, so layer 2
    // starts at node 12. With unit steps its z range runs half a step each way from its base, 1.5
    // to 2.5.
    const std::unique_ptr<GridVec3f> mesh = NumberedGrid(3, 2, 4);
    const Vec3f *block = mesh->GetNodeBlock();
    struct Case {
        int layer;
        const char *znodes, *zbase, *zmin, *zmax;
        int first, count;
    } cases[] = {
        {ALL_LAYERS, " 4", " 0", " -0.5", "  3.5", 0, 24},
        {0, " 1", " 0", " -0.5", "  0.5", 0, 6},
        {2, " 1", " 2", " 1.5", "  2.5", 12, 6},
        {3, " 1", " 3", " 2.5", "  3.5", 18, 6},
    };
    for (const Case &c : cases) {
        FieldWriteOptions options;
        options.layer = c.layer;
        int status = -1;
        const std::string text = WrittenKvx(*mesh, options, &status);
        EXPECT_EQ(status, 0);
        EXPECT_EQ(Line(text, "znodes"), c.znodes) << c.layer;
        EXPECT_EQ(Line(text, "zbase"), c.zbase) << c.layer;
        EXPECT_EQ(Line(text, "zmin"), c.zmin) << c.layer;
        EXPECT_EQ(Line(text, "zmax"), c.zmax) << c.layer;
        const std::vector<Vec3f> nodes(block + c.first, block + c.first + c.count);
        const std::string data = KvxDataText(nodes);
        // Matching from the Begin line through the trailer to the very end leaves no room for
        // nodes of other layers, before or after the chosen one.
        EXPECT_TRUE(text.ends_with("# Begin: data text\n" + data + KVX_TRAILER)) << c.layer;
    }
}

TEST(KvxWrite, ALayerTheMeshLacksWritesNothing) {
    const std::unique_ptr<GridVec3f> mesh = NumberedGrid(2, 2, 2);
    // The mesh has layers 0 and 1, so 2 is the first index past the end.
    for (int layer : {2, -2, 1000}) {
        FieldWriteOptions options;
        options.layer = layer;
        // Here the status starts at 0, so the expected 1 has to come from the call.
        int status = 0;
        EXPECT_EQ(WrittenKvx(*mesh, options, &status), "") << layer;
        EXPECT_EQ(status, 1) << layer;
    }
}

TEST(KvxWrite, OptionsNameTheTextsAndTheGeometry) {
    const std::unique_ptr<GridVec3f> mesh = NumberedGrid(2, 3, 2);
    FieldWriteOptions options;
    options.title = "run 7";
    options.desc = "relaxed state";
    options.meshunit = "m";
    options.valueunit = "A/m";
    // The range reaches half a step beyond the outer nodes. In x, two nodes at 1 and 1.25 with
    // step 0.25 give 1 - 0.125 = 0.875 and 1.25 + 0.125 = 1.375.
    options.base[0] = 1;
    options.step[0] = 0.25;
    options.base[1] = 1e-9;
    options.step[1] = 2.5e-9;
    options.base[2] = -1;
    options.step[2] = 0.5;
    options.layer = 1;
    int status = -1;
    const std::string text = WrittenKvx(*mesh, options, &status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(Line(text, "Title"), " run 7");
    EXPECT_EQ(Line(text, "Desc"), " relaxed state");
    EXPECT_EQ(Line(text, "meshunit"), " m");
    EXPECT_EQ(Line(text, "valueunit"), " A/m");
    EXPECT_EQ(Line(text, "xbase"), " 1");
    EXPECT_EQ(Line(text, "xstepsize"), " 0.25");
    EXPECT_EQ(Line(text, "xmin"), " 0.875");
    EXPECT_EQ(Line(text, "xmax"), " 1.375");
    EXPECT_EQ(Line(text, "ybase"), " 1e-09");
    EXPECT_EQ(Line(text, "ystepsize"), " 2.5e-09");
    // Writing layer 1 alone moves the z base to that layer: -1 + 1 * 0.5 = -0.5. The range is then
    // -0.5 -/+ 0.25, while the base in the options stays -1.
    EXPECT_EQ(Line(text, "zbase"), " -0.5");
    EXPECT_EQ(Line(text, "zmin"), " -0.75");
    EXPECT_EQ(Line(text, "zmax"), "  -0.25");
}

TEST(KvxWrite, ReadsBackAsTheSameField) {
    const std::unique_ptr<GridVec3f> mesh = NumberedGrid(5, 4, 3);
    const std::unique_ptr<GridVec3f> back = WrittenAndReadBack(*mesh, FieldWriteOptions());
    GridVec3f *grid = back.get();
    ASSERT_NE(grid, nullptr);
    int nx, ny, nz;
    // The call returns the node count, 5 * 4 * 3 = 60, which the loop below relies on as its bound
    // for both blocks.
    EXPECT_EQ(grid->GetDimensions(nx, ny, nz), 60);
    EXPECT_EQ(nz, 3);
    // Eight significant digits hold every value of this field exactly.
    for (int n = 0; n < 60; ++n) {
        const Vec3f a = mesh->GetNodeBlock()[n], b = grid->GetNodeBlock()[n];
        EXPECT_TRUE(a.x == b.x && a.y == b.y && a.z == b.z) << n;
    }
}

TEST(KvxWrite, ControlCharactersInTextsAreEscapedSoTheFileReadsBack) {
    struct Case {
        // Newline, return and tab get their short escapes, other control bytes two upper-case hex
        // digits; UTF-8 bytes and backslashes pass unchanged. The text with a zero byte is built
        // with its length, 13, because a plain literal would be cut at that byte.
        std::string text, written;
    } cases[] = {
        {"inj\n# End: Header\n.kvx", "inj\\n# End: Header\\n.kvx"},
        {"a\rb\tc", "a\\rb\\tc"},
        {std::string("nul\0bel\a\x1b[1m\x7f", 13), "nul\\x00bel\\x07\\x1B[1m\\x7F"},
        {"caf\xc3\xa9 back\\slash", "caf\xc3\xa9 back\\slash"},
    };
    for (const Case &c : cases) EXPECT_EQ(KvxHeaderValue(c.text), c.written);

    // Every text of the header goes through the escape; the file then reads
    // back whole, with the escaped texts.
    const std::unique_ptr<GridVec3f> mesh = NumberedGrid(2, 2, 1);
    FieldWriteOptions options;
    // The title and the unit put a closing line of the file after a line break. Written raw, it
    // would stand as a line of its own and end the header or segment early.
    const std::string title = cases[0].text, desc = "two\nlines", unit = "A/m\n# End: segment";
    options.title = title.c_str();
    options.desc = desc.c_str();
    options.meshunit = unit.c_str();
    options.valueunit = unit.c_str();
    const std::unique_ptr<GridVec3f> back = WrittenAndReadBack(*mesh, options);
    GridVec3f *grid = back.get();
    ASSERT_NE(grid, nullptr);
    // The reader does not turn the escapes back, so the grid holds the text as written, with a
    // backslash and an n.
    EXPECT_STREQ(grid->GetInfo().title.GetStr(), cases[0].written.c_str());
    EXPECT_STREQ(grid->GetInfo().desc.GetStr(), "two\\nlines");
    EXPECT_STREQ(grid->GetInfo().valueunit.GetStr(), "A/m\\n# End: segment");
}

TEST(KvxWrite, AFailedWriteIsReported) {
    // On Linux this device opens normally but every write to it fails for lack of space. Because
    // stdio buffers, the error may come up only when the buffer is flushed, so the writer has to
    // notice it before it returns its status.
    FILE *full = std::fopen("/dev/full", "w");
    if (full == nullptr) GTEST_SKIP() << "no /dev/full";
    const std::unique_ptr<GridVec3f> mesh = NumberedGrid(40, 40, 1);
    EXPECT_EQ(WriteKvx(full, *mesh, FieldWriteOptions()), 1);
    std::fclose(full);
}

}  // namespace
