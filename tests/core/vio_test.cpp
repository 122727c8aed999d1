// Tests of the VIO reader: header checks, byte order, data, and the grid
// mesh it builds.

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <thread>

#include <tamrin/fileio.h>
#include "../../fuzz/fuzz_entry.h"
#include "testutil.h"
#include <tamrin/vecfile.h>
#include <tamrin/vector.h>

using namespace tamrin;

namespace {

// Reads VIO files built in memory through the public reader and compares the grids, reports and
// exit statuses with values worked out here. Bytes from VioBytes go to a temporary file or a pipe,
// the reader makes a grid or refuses the header, and ExpectRampMesh checks the nodes against the
// ramp the file was filled with. A refused header gives a null grid and one warning. Data that
// ends early is fatal: it ends the process, or becomes a ReadFailure while a ReadScope is alive,
// so such tests use either a child process or a scope. The later tests check the mesh and vector
// classes directly.
FILE *OpenBytes(const TempFile &file) {
    return std::fopen(file.path().c_str(), "rb");
}

std::unique_ptr<GridVec3f> ReadGrid(const std::string &bytes) {
    // The temporary file is declared before the reader, so it outlives the whole read. The result
    // is null when the header is refused; data cut short does not return here but ends the process
    // or throws.
    TempFile file(bytes);
    VioFileInput reader(file.path().c_str(), OpenBytes(file));
    return std::unique_ptr<GridVec3f>(reader.NewGridMesh());
}

// A ramp field of the given size and byte order.
VioLayout RampLayout(int nx, int ny, int nz, bool swap) {
    // Fields not set here, such as the magic, the mark and the data, keep the defaults of a valid
    // file.
    VioLayout layout;
    layout.nx = nx;
    layout.ny = ny;
    layout.nz = nz;
    layout.swap = swap;
    return layout;
}

// Every node of mesh holds, bit for bit, the value the file order gives
// node (i, j, k) of the ramp: (d0, d2, -d1), each rounded to float.
void ExpectRampMesh(const GridVec3f &mesh, const VioLayout &layout, const std::string &how) {
    for (int k = 0; k < layout.nz; ++k)
        for (int j = 0; j < layout.ny; ++j)
            for (int i = 0; i < layout.nx; ++i) {
                double d[3];
                VioRampVector(i, j, k, d);
                // The file's second component becomes the mesh's z with its sign turned, and the
                // third becomes y. The sign is changed before rounding to float.
                const float want[3] = {float(d[0]), float(d[2]), float(-d[1])};
                const Vec3f &v = mesh(i, j, k);
                const float got[3] = {v.x, v.y, v.z};
                // A comparison of bytes also tells 0.0 from -0.0, which == would take as equal.
                if (std::memcmp(want, got, sizeof want) != 0) {
                    ADD_FAILURE() << how << ": node (" << i << ", " << j << ", " << k << ")";
                    // One failure for a mesh is enough; a shifted record would otherwise report
                    // thousands of nodes.
                    return;
                }
            }
}

TEST(ByteOrder, Reversals) {
    EXPECT_EQ(ReverseBytes4(0x01020304u), 0x04030201u);
    uint32_t arr[2] = {0x11223344u, 0xA0B0C0D0u};
    ReverseBytes4Array(arr, 2);
    EXPECT_EQ(arr[0], 0x44332211u);
    EXPECT_EQ(arr[1], 0xD0C0B0A0u);
    double mark = 1.234;
    // Two reversals must give back the same bits, whatever the host's byte order.
    EXPECT_EQ(ReverseBytes8(ReverseBytes8(mark)), mark);
    unsigned char raw[8];
    double reversed = ReverseBytes8(mark);
    std::memcpy(raw, &reversed, 8);
    // 1.234 is 0x3FF3BE76C8B43958 as a double. A little-endian host stores 58 first and 3F last,
    // so after one reversal 3F comes first and 58 last.
    EXPECT_EQ(raw[0], 0x3F);
    EXPECT_EQ(raw[7], 0x58);
    unsigned char pairs[5] = {1, 2, 3, 4, 5};
    // With an odd length the last byte has no partner and stays: 1 2 3 4 5 becomes 2 1 4 3 5.
    SwapBytes2(pairs, 5);
    EXPECT_EQ(pairs[0], 2);
    EXPECT_EQ(pairs[3], 3);
    EXPECT_EQ(pairs[4], 5);
}

TEST(VioReader, NativeAndReversedFilesGiveTheSameMesh) {
    // Records longer than the reader's piece of 8192 vectors (a thin field)
    // are read in several pieces; each node still lands in its place.
    struct Shape {
        // A record holds the ny vectors of one (k, i), so ny decides the number of pieces: 9000
        // vectors are read as 8192 and 808, and 20000 as 8192, 8192 and 3616.
        int nx, ny, nz;
    };
    for (Shape shape : {Shape{2, 3, 1}, Shape{2, 9000, 1}, Shape{1, 20000, 2}})
        for (bool swap : {false, true}) {
            const VioLayout layout = RampLayout(shape.nx, shape.ny, shape.nz, swap);
            ReportCapture capture;
            auto mesh = ReadGrid(VioBytes(layout));
            // The checks below dereference the mesh, so a null one has to end the test here.
            ASSERT_TRUE(mesh) << "swap " << swap << " ny " << shape.ny;
            EXPECT_TRUE(capture.reports().empty());
            int nx, ny, nz;
            // The call returns the number of nodes and also fills in the three dimensions, so both
            // results are checked.
            EXPECT_EQ(mesh->GetDimensions(nx, ny, nz), shape.nx * shape.ny * shape.nz);
            EXPECT_EQ(nx, shape.nx);
            EXPECT_EQ(ny, shape.ny);
            EXPECT_EQ(nz, shape.nz);
            ExpectRampMesh(*mesh, layout,
                           "swap " + std::to_string(swap) + " ny " + std::to_string(shape.ny));
        }
}

TEST(VioReader, FileVectorBecomesMeshValueAndDoublesRoundToFloat) {
    VioLayout layout;
    layout.nx = 1;
    layout.ny = 1;
    // Explicit data takes the place of the ramp. File vector (1, 2, 3) must come out as (1, 3,
    // -2).
    layout.data = {1, 2, 3};
    auto mesh = ReadGrid(VioBytes(layout));
    ASSERT_TRUE(mesh);
    EXPECT_EQ((*mesh)(0, 0, 0).x, 1.0f);
    EXPECT_EQ((*mesh)(0, 0, 0).y, 3.0f);
    EXPECT_EQ((*mesh)(0, 0, 0).z, -2.0f);

    // As floats, 1e-50 is too small and becomes zero, while 1e300 is too large and becomes
    // infinity. The second component lands in z and the third in y, so z is the zero and y the
    // infinity.
    layout.data = {0.1, 1e-50, 1e300};
    mesh = ReadGrid(VioBytes(layout));
    ASSERT_TRUE(mesh);
    EXPECT_EQ((*mesh)(0, 0, 0).x, 0.1f);
    // Floating-point equality does not separate -0.0 from 0.0, so this checks the value and not
    // the sign.
    EXPECT_EQ((*mesh)(0, 0, 0).z, -0.0f);
    EXPECT_TRUE(std::isinf((*mesh)(0, 0, 0).y));
}

// Nodes sit at whole coordinates and the box reaches half a step beyond the outer ones: 4 x 3 x 2
// nodes give -0.5 to 3.5 in x, to 2.5 in y and to 1.5 in z.
TEST(VioReader, RangeBoxBoundaryAndName) {
    VioLayout layout;
    layout.nx = 4;
    layout.ny = 3;
    layout.nz = 2;
    TempFile file(VioBytes(layout));
    VioFileInput reader(file.path().c_str(), OpenBytes(file));
    std::unique_ptr<GridVec3f> mesh(reader.NewGridMesh());
    ASSERT_TRUE(mesh);
    EXPECT_STREQ(mesh->GetName(), file.path().c_str());
    BoundingBox box;
    mesh->GetRange(box);
    EXPECT_EQ(box.min.x, -0.5f);
    EXPECT_EQ(box.min.z, -0.5f);
    EXPECT_EQ(box.max.x, 3.5f);
    EXPECT_EQ(box.max.y, 2.5f);
    EXPECT_EQ(box.max.z, 1.5f);
    List<Vec3f> b;
    mesh->GetBoundaryList(b);
    // The outline is a closed rectangle, so its first corner is repeated as a fifth point. The
    // size is asserted because the loop indexes the list.
    ASSERT_EQ(b.GetSize(), 5);
    const float expect[5][2] = {
        {-0.5f, -0.5f}, {3.5f, -0.5f}, {3.5f, 2.5f}, {-0.5f, 2.5f}, {-0.5f, -0.5f}};
    for (int p = 0; p < 5; ++p) {
        EXPECT_EQ(b[p].x, expect[p][0]);
        EXPECT_EQ(b[p].y, expect[p][1]);
        EXPECT_EQ(b[p].z, 0.0f);
    }
    // Node (i, j, k) of the file's k-outer, i, then j order.
    double d[3];
    // The three indices differ from the far corner only in j, and the record (k=1, i=3) is the
    // last one, so a reader that swapped i and k would store this value elsewhere.
    VioRampVector(3, 1, 1, d);
    EXPECT_EQ((*mesh)(3, 1, 1).x, float(d[0]));
    EXPECT_EQ((*mesh)(3, 1, 1).z, float(-d[1]));
    // A VIO file carries no texts and no lattice.
    const FieldInfo &info = mesh->GetInfo();
    EXPECT_FALSE(info.has_title || info.has_desc || info.has_meshunit || info.has_valueunit ||
                 info.has_base || info.has_step);
}

// Each case spoils one field, or cuts the file inside one field, and leaves the rest valid. The
// position in the report then tells which check refused the header, so the expected positions must
// follow the reader's source when its checks move.
TEST(VioReader, HeaderChecks) {
    struct Case {
        const char *what;
        // A plain function pointer is enough because the lambdas capture nothing.
        void (*change)(VioLayout &);
        // The cuts follow the header's layout: magic in bytes 0 to 7, mark in 8 to 15, then four
        // bytes each for nx, nz, ny, dimension and header length, a block up to byte 71, and the
        // text up to 519. A cut at 22, for example, leaves nx whole and nz half there.
        std::size_t cut;  // bytes kept, 0 for all
        // A pattern searched for anywhere in the report. The group (.|\n)* crosses the line breaks
        // between the position and the text, and a final $ demands that nothing follows the text.
        const char *expect;
    } cases[] = {
        {"bad magic", [](VioLayout &s) { s.magic[6] = 3; }, 0, "line 62\\)(.|\n)*Bad file header$"},
        {"short magic", [](VioLayout &) {}, 7, "line 60\\)(.|\n)*Premature End-Of-File on input$"},
        {"short mark", [](VioLayout &) {}, 12, "line 66\\)"},
        {"short nx", [](VioLayout &) {}, 18, "line 68\\)"},
        {"short nz", [](VioLayout &) {}, 22, "line 70\\)"},
        {"short ny", [](VioLayout &) {}, 26, "line 72\\)"},
        {"short dim", [](VioLayout &) {}, 30, "line 74\\)"},
        {"short headlen", [](VioLayout &) {}, 34, "line 76\\)"},
        {"short block", [](VioLayout &) {}, 60, "line 79\\)"},
        {"short text", [](VioLayout &) {}, 519, "line 81\\)"},
        {"mark 1.0", [](VioLayout &s) { s.mark = 1.0; }, 0,
         "line 86\\)(.|\n)*Unknown binary byte order$"},
        {"header length 512", [](VioLayout &s) { s.headlen = 512; }, 0,
         "line 98\\)(.|\n)*Bad file header$"},
        {"header length 1024", [](VioLayout &s) { s.headlen = 1024; }, 0, "line 98\\)"},
        {"no NUL in text", [](VioLayout &s) { s.text_nul = false; }, 0, "line 100\\)"},
        {"nx 0", [](VioLayout &s) { s.nx = 0; }, 0, "line 102\\)(.|\n)*Bad file header$"},
        {"nz 0", [](VioLayout &s) { s.nz = 0; }, 0, "line 102\\)"},
        {"ny -4", [](VioLayout &s) { s.ny = -4; }, 0, "line 102\\)"},
        {"dimension 0", [](VioLayout &s) { s.vecdim = 0; }, 0, "line 102\\)"},
        {"dimension 2", [](VioLayout &s) { s.vecdim = 2; }, 0,
         "line 104\\)(.|\n)*WARNING: Only 3D vectors \\(not 2D\\) currently supported$"},
    };
    for (const auto &c : cases) {
        VioLayout layout;
        c.change(layout);
        std::string bytes = VioBytes(layout);
        // The cut is made after the bytes are built, so everything before it is still a valid
        // header.
        if (c.cut) bytes.resize(c.cut);
        // A new capture for each case keeps the reports of earlier cases out of the count below.
        ReportCapture capture;
        auto mesh = ReadGrid(bytes);
        EXPECT_FALSE(mesh) << c.what;
        // Exactly one report is wanted: a refused header must not set off further complaints. The
        // assertion also guards the index that follows.
        ASSERT_EQ(capture.reports().size(), 1u) << c.what;
        const auto &r = capture.reports()[0];
        EXPECT_EQ(r.type, MSG_WARNING);
        EXPECT_TRUE(
            r.message.starts_with("Nonfatal error occurred in VioFile::ReadHeader (File "
                                  "fileio, line"))
            << r.message;
        EXPECT_TRUE(testing::internal::RE::PartialMatch(r.message, c.expect))
            << c.what << ": " << r.message;
    }
}

// The counterpart of the case without a NUL in HeaderChecks: the same file is accepted once its
// final text byte is zero, so the search for the terminator must include that byte.
TEST(VioReader, TextWhoseOnlyNulIsItsLastByteIsAccepted) {
    VioLayout layout;
    layout.text_nul = false;
    std::string bytes = VioBytes(layout);
    bytes[519] = '\0';  // the last of the 448 text bytes
    ReportCapture capture;
    EXPECT_TRUE(ReadGrid(bytes));
    EXPECT_TRUE(capture.reports().empty());
}

TEST(VioReader, ReversedHeaderNeedsNoNoticeAtDefaultVerbosity) {
    VioLayout layout;
    layout.swap = true;
    // One capture spans both reads, so a count of one at the end shows that only the read at the
    // raised verbosity gave the notice.
    ReportCapture capture;
    ASSERT_TRUE(ReadGrid(VioBytes(layout)));
    EXPECT_TRUE(capture.reports().empty());
    {
        ScopedVerbosity verbose(100);
        ASSERT_TRUE(ReadGrid(VioBytes(layout)));
    }
    ASSERT_EQ(capture.reports().size(), 1u);
    EXPECT_EQ(capture.reports()[0].type, MSG_INFO);
    EXPECT_EQ(capture.reports()[0].message, "Reversing binary byte order on input\n");
}

// NewMesh differs from NewGridMesh on a refused header: it hands back an empty mesh and not null,
// so its callers still get an object to own and use.
TEST(VioReader, NewMeshGivesEmptyMeshForARejectedHeader) {
    VioLayout layout;
    layout.headlen = 1;
    TempFile file(VioBytes(layout));
    ReportCapture capture;
    VioFileInput reader(file.path().c_str(), OpenBytes(file));
    std::unique_ptr<Mesh> mesh(reader.NewMesh());
    ASSERT_TRUE(mesh);
    EXPECT_STREQ(mesh->GetName(), "<empty>");
    EXPECT_EQ(std::string(reader.GetFileTypeDescription()), "VIO (.vio) Input File");
}

// The first read uses up the stream, so a reader serves for one mesh. Asking again gives null and
// a report, and does not end the process.
TEST(VioReader, SecondReadFindsNoStream) {
    TempFile file(VioBytes(VioLayout()));
    VioFileInput reader(file.path().c_str(), OpenBytes(file));
    std::unique_ptr<GridVec3f> first(reader.NewGridMesh());
    ASSERT_TRUE(first);
    // Made after the first read, so that only the second one's reports are counted.
    ReportCapture capture;
    std::unique_ptr<GridVec3f> second(reader.NewGridMesh());
    EXPECT_FALSE(second);
    ASSERT_EQ(capture.reports().size(), 1u);
    EXPECT_NE(capture.reports()[0].message.find("line 40)"), std::string::npos);
    EXPECT_NE(capture.reports()[0].message.find("File stream not initialized"), std::string::npos);
}

TEST(VioReader, DataCutShortIsFatalWithTheFirstShortRecord) {
    VioLayout layout;
    layout.nx = 3;
    layout.ny = 2;
    layout.nz = 2;
    std::string bytes = VioBytes(layout);
    // Keep records (k=0, i=0..2) and half of (k=1, i=0).
    bytes.resize(520 + 3 * 48 + 30);
    // No ReadScope is alive, so the fatal report ends the process with status 1; the macro runs
    // the read in a child process to observe that.
    EXPECT_EXIT(ReadGrid(bytes), ::testing::ExitedWithCode(1),
                "VioFile::FillArray \\(File fileio, line 133\\)(.|\n)*"
                "ERROR: Premature End-Of-File on input \\(k=1, i=0\\)");
}

TEST(ReadScopeTest, FatalReportAboutTheDataEndsTheReadNotTheProcess) {
    VioLayout layout;
    layout.nx = 3;
    layout.ny = 2;
    layout.nz = 2;
    std::string bytes = VioBytes(layout);
    bytes.resize(520 + 3 * 48 + 30);
    ReportCapture capture;
    {
        // In collecting mode the scope keeps nonfatal reports to itself, and a fatal report about
        // the data is thrown as a ReadFailure.
        ReadScope scope(ReadScope::Collect);
        try {
            ReadGrid(bytes);
            FAIL() << "a short file read without failing";
        } catch (const ReadFailure &failure) {
            EXPECT_NE(failure.Text().find("VioFile::FillArray (File fileio, line 133)"),
                      std::string::npos);
            EXPECT_EQ(ReportLastLine(failure.Text()),
                      "ERROR: Premature End-Of-File on input (k=1, i=0)");
        }
        // Catching the failure does not close the scope; it goes on collecting until its block
        // ends.
        EXPECT_TRUE(ReadScope::Active());
        PlainNonFatalError("kept %d", 1);
        {
            // A delivering scope inside (a read helper's) leaves its
            // reports to the collecting one.
            ReadScope inner;
            PlainNonFatalError("kept %d", 2);
            // The inner scope can still be asked for its last report, although the outer one also
            // receives it.
            EXPECT_EQ(inner.LastReport(), "kept 2");
        }
        // Two entries and not three: the fatal report travelled in the exception and is not among
        // the collected ones.
        ASSERT_EQ(scope.Reports().size(), 2u);
        EXPECT_EQ(scope.Reports()[0].text, "kept 1");
        EXPECT_EQ(scope.Reports()[1].text, "kept 2");
    }
    EXPECT_FALSE(ReadScope::Active());
    // Nothing reached the sink while the scope collected; the next good
    // read in the same process works.
    EXPECT_TRUE(capture.reports().empty());
    auto mesh = ReadGrid(VioBytes(layout));
    ASSERT_TRUE(mesh);
    int nx = 0, ny = 0, nz = 0;
    mesh->GetDimensions(nx, ny, nz);
    EXPECT_EQ(nx * ny * nz, 12);
}

// A scope turns only failures of the input into exceptions. A programming error must still exit
// with status 1, even with a scope alive.
TEST(ReadScopeTest, ProgrammingErrorsStillEndTheProcess) {
    EXPECT_EXIT(
        {
            ReadScope scope;
            PlainFatalError(-1, "%s: Mesh pointer not set.", ErrMessage[ERR_PROGRAMMING]);
        },
        ::testing::ExitedWithCode(1), "Programming error: Mesh pointer not set.");
}

TEST(VioFileTest, FillArrayNeedsAnOpenStreamAndAGridOfTheHeaderSize) {
    EXPECT_EXIT(
        {
            VioFile vio;
            GridVec3f grid("g", 2, 3, 1, BoundingBox(), List<Vec3f>());
            vio.FillArray(grid);
        },
        ::testing::ExitedWithCode(1),
        "VioFile::FillArray \\(File fileio, line 120\\)(.|\n)*ERROR: File stream not initialized");
    // The grid below is 3 x 2 x 1, which also has 6 nodes. Equal node counts are therefore not
    // enough: each dimension has to match the header.
    TempFile file(VioBytes(VioLayout()));  // 2 x 3 x 1 nodes
    EXPECT_EXIT(
        {
            VioFile vio;
            if (vio.OpenFileForInput(file.path().c_str()) != 0) std::exit(2);
            GridVec3f grid("g", 3, 2, 1, BoundingBox(), List<Vec3f>());
            vio.FillArray(grid);
        },
        ::testing::ExitedWithCode(1),
        "line 124\\)(.|\n)*ERROR: Grid not properly sized for incoming data\\.");
}

TEST(VioReader, HugeCountsInASmallFileAreRefusedBeforeAllocation) {
    VioLayout layout;
    // One record would be 40000 vectors of 24 bytes, 960000 bytes, so the 32 bytes given end
    // inside the very first record.
    layout.nx = 40000;
    layout.ny = 40000;
    layout.data = {1, 2, 3, 4};  // 32 bytes of data; the file is 552 bytes
    // The counts promise 19.2 GB of nodes.  Under an address-space limit
    // far below that, an allocation for them fails at once with its own
    // report (no memory), so only a refusal before allocating gives the
    // report of the first short record.
    EXPECT_EXIT(
        {
            ScopedAddressSpaceLimit limit(std::size_t{2} << 30);
            if (limit.Active() && std::calloc(std::size_t{40000} * 40000, 12) != nullptr)
                std::exit(2);  // the limit does not bite
            ReadGrid(VioBytes(layout));
        },
        ::testing::ExitedWithCode(1),
        "line 133\\)(.|\n)*Premature End-Of-File on input \\(k=0, i=0\\)");
}

TEST(VioReader, PipeInputIsReadAsItComes) {
    VioLayout layout;
    std::string bytes = VioBytes(layout);
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    // The 520 header bytes and 6 vectors of 24 make 664 bytes, few enough for the pipe to hold, so
    // the write completes although nothing reads yet.
    ASSERT_EQ(write(fds[1], bytes.data(), bytes.size()), ssize_t(bytes.size()));
    // The write end must be closed, or a reader wanting more bytes would wait for ever and not
    // meet the end of the input.
    close(fds[1]);
    VioFileInput reader("pipe", fdopen(fds[0], "rb"));
    std::unique_ptr<GridVec3f> mesh(reader.NewGridMesh());
    ASSERT_TRUE(mesh);
    EXPECT_EQ((*mesh)(1, 2, 0).x, 1.0f);
}

TEST(VioReader, ALyingHeaderOnAPipeCostsNothingBeforeTheData) {
    // A header promising 2^29 nodes in any shape, or more bytes than 64
    // bits count (2^62 nodes), then nothing: the read ends with the
    // short-data report, and neither the nodes nor anything per row or per
    // record has cost memory.
    struct Shape {
        int nx, ny, nz;
    };
    // The shapes place the huge count in different dimensions: one enormous record, or very many
    // records of a single vector. The last has 2^62 nodes, whose 24 bytes each exceed what 64 bits
    // can count.
    for (Shape shape : {Shape{1, 1 << 29, 1}, Shape{1, 1, 1 << 27}, Shape{1 << 29, 1, 1},
                        Shape{1 << 30, 1 << 30, 4}}) {
        VioLayout layout;
        layout.nx = shape.nx;
        layout.ny = shape.ny;
        layout.nz = shape.nz;
        // Three doubles, 24 bytes, are exactly one vector.
        layout.data = {1, 2, 3};
        const std::string bytes = VioBytes(layout);
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        ASSERT_EQ(write(fds[1], bytes.data(), bytes.size()), ssize_t(bytes.size()));
        close(fds[1]);
        // The peak is reset before the baseline is taken; otherwise the memory used by earlier
        // tests would count against this read.
        ResetPeakResident();
        [[maybe_unused]] const long before = ResidentBytes();
        std::string text;
        {
            ReadScope scope;
            VioFileInput reader("pipe", fdopen(fds[0], "rb"));
            try {
                // Should the read come back, the grid is freed and text stays empty, which fails
                // the comparison below.
                delete reader.NewGridMesh();
            } catch (const ReadFailure &failure) {
                text = ReportLastLine(failure.Text());
            }
        }
        // The one vector given fills the first record when that holds one.
        const char *first_short = shape.ny > 1   ? "(k=0, i=0)"
                                  : shape.nx > 1 ? "(k=0, i=1)"
                                                 : "(k=1, i=0)";
        EXPECT_EQ(text, std::string("ERROR: Premature End-Of-File on input ") + first_short)
            << shape.nx << "x" << shape.ny << "x" << shape.nz;
#if !defined(__SANITIZE_ADDRESS__)  // shadow memory makes the figure meaningless there
        // The allowance is 32 MiB. Even a single byte for each of the 2^27 records of the third
        // shape would take 128 MiB, so bookkeeping by record shows up as surely as the nodes
        // would.
        EXPECT_LT(PeakResidentBytes() - before, 32L << 20)
            << shape.nx << "x" << shape.ny << "x" << shape.nz;
#endif
    }
}

TEST(VioReader, APipeIsReadAheadBeforeTheMeshIsMade) {
    // 2 x 100000 nodes, 4.8 MB of data: a quarter is read ahead, the rest
    // follows it; cut after 3 MB, the second record is the first short one.
    VioLayout layout;
    layout.nx = 2;
    layout.ny = 100000;
    const std::string bytes = VioBytes(layout);
    // The three lengths are the whole file, a cut beyond the quarter read ahead (1.2 MB), and a
    // cut inside that quarter, so the end is met in both stages of the read.
    for (std::size_t keep : {bytes.size(), std::size_t{520 + 3000000}, std::size_t{520 + 1000}}) {
        // Millions of bytes do not fit in a pipe at once, so they must be fed while the reader
        // takes them; the pipe object therefore has to outlive the reader.
        fuzzentry::FedPipe pipe(bytes.substr(0, keep));
        FILE *stream = std::fopen(pipe.Name().c_str(), "rb");
        ASSERT_NE(stream, nullptr);
        std::string failed;
        std::unique_ptr<GridVec3f> mesh;
        {
            ReadScope scope;
            VioFileInput reader("pipe", stream);
            try {
                mesh.reset(reader.NewGridMesh());
            } catch (const ReadFailure &failure) {
                failed = ReportLastLine(failure.Text());
            }
        }
        if (keep == bytes.size()) {
            ASSERT_TRUE(mesh) << failed;
            // The first, a middle and the last vector of the second record, which starts 2.4 MB
            // into the data and so lies wholly behind the part read ahead.
            for (int j : {0, 49999, 99999}) {
                double d[3];
                VioRampVector(1, j, 0, d);
                EXPECT_EQ((*mesh)(1, j, 0).x, float(d[0])) << j;
                EXPECT_EQ((*mesh)(1, j, 0).z, float(-d[1])) << j;
            }
        } else {
            // The first record ends at 520 + 2400000 = 2400520. A file kept beyond that point has
            // its first record whole and fails at i=1; a shorter one fails at i=0.
            EXPECT_EQ(failed, std::string("ERROR: Premature End-Of-File on input ") +
                                  (keep > 2400520 ? "(k=0, i=1)" : "(k=0, i=0)"));
        }
    }
}

// Reads bytes from a pipe through NewGridMesh under an address-space limit
// of 256 MiB beyond what the process uses; ends the process (status 0
// after a read that came back).
[[noreturn]] void ReadPipeWithLittleAddressSpace(const std::string &bytes) {
    // The pipe and the stream are made before the limit is set, so only the read has to live
    // within it.
    fuzzentry::FedPipe pipe(bytes);
    FILE *stream = std::fopen(pipe.Name().c_str(), "rb");
    // The limit counts all the address space already in use, so it is set relative to that; a
    // fixed figure could lie below what the process holds from the start.
    const rlim_t cap = static_cast<rlim_t>(AddressSpaceBytes()) + (256u << 20);
    const rlimit limit{cap, cap};
    if (stream == nullptr || setrlimit(RLIMIT_AS, &limit) != 0) std::exit(2);
    VioFileInput reader("pipe", stream);
    delete reader.NewGridMesh();
    // Status 0 differs from the expected 1, so a read that returns makes the calling test fail.
    std::exit(0);
}

TEST(VioReaderDeathTest, ALyingHeaderOnAPipeNeedsNoAddressSpace) {
    // Under an address-space limit far below the 6 GB the header promises,
    // the read still ends with the short-data report: nothing was made for
    // the nodes before the data arrived.
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer reserves terabytes of shadow memory, so no "
                    "address-space limit can be set under it";
#endif
    VioLayout layout;
    layout.nx = 1;
    layout.ny = 1 << 29;
    layout.data = {1, 2, 3};
    // The limit is set in the child process of the death test and so does not touch the tests that
    // follow.
    EXPECT_EXIT(ReadPipeWithLittleAddressSpace(VioBytes(layout)), ::testing::ExitedWithCode(1),
                "ERROR: Premature End-Of-File on input \\(k=0, i=0\\)");
}

TEST(VioReader, AReadErrorIsNotTheEndOfTheFile) {
    // A directory opens as a stream on this system, but reading it fails.
    FILE *dir = std::fopen("/tmp", "rb");
    ASSERT_NE(dir, nullptr);
    ReportCapture capture;
    VioFileInput reader("/tmp", dir);
    EXPECT_FALSE(std::unique_ptr<GridVec3f>(reader.NewGridMesh()));
    ASSERT_EQ(capture.reports().size(), 1u);
    // The failure arises at the same place as a magic cut short, so only the system's error text
    // tells the two apart.
    EXPECT_NE(capture.reports()[0].message.find("line 60)"), std::string::npos);
    EXPECT_EQ(ReportLastLine(capture.reports()[0].message),
              "WARNING: Read error on input: Is a directory");
}

TEST(VioReader, TypeTest) {
    struct Case {
        std::string bytes;
        // The result of IsVioFile: 1 when the leading bytes are the magic, 0 otherwise. An empty
        // file and one that stops after the six letters both give 0.
        int expect;
    } cases[] = {
        {VioBytes(VioLayout()), 1},
        {std::string("VecFil\x02", 7), 1},  // the missing eighth byte counts as zero
        {"VecFil", 0},
        {"", 0},
        {"# KALVO: rectangular mesh v0.99\n", 0},
    };
    for (const auto &c : cases) {
        TempFile file(c.bytes);
        FILE *f = OpenBytes(file);
        // The size names the case in a failure message, since the bytes themselves may hold zeros
        // and unprintable characters.
        EXPECT_EQ(VioFileInput::IsVioFile(f), c.expect) << c.bytes.size();
        // The check leaves the stream open, so the caller closes it.
        std::fclose(f);
    }
}

// A failed open is not fatal: the call returns 1 and gives one warning that names the path.
// Success is 0, as the other VioFile tests rely on.
TEST(VioFileTest, OpenFileForInputReportsAMissingFile) {
    ReportCapture capture;
    VioFile vio;
    EXPECT_EQ(vio.OpenFileForInput("/nonexistent/field.vio"), 1);
    ASSERT_EQ(capture.reports().size(), 1u);
    EXPECT_NE(capture.reports()[0].message.find("VioFile::OpenFileForInput (File fileio, line 26)"),
              std::string::npos);
    EXPECT_NE(
        capture.reports()[0].message.find("WARNING: Unable to open file /nonexistent/field.vio"),
        std::string::npos);
}

// ---------------------------------------------------------------------------
// Grid and empty meshes

TEST(GridMesh, DimensionsAndLayout) {
    BoundingBox box;
    List<Vec3f> boundary;
    GridVec3f grid("g", 3, 2, 1, box, boundary);
    int nx, ny, nz;
    EXPECT_EQ(grid.GetDimensions(nx, ny, nz), 6);
    // Packing the dimensions into the digits 3, 2, 1 checks each value and its order in one
    // comparison.
    EXPECT_EQ(nx * 100 + ny * 10 + nz, 321);
    EXPECT_EQ(grid(2, 1, 0).MagSq(), 0.0);
    // Node (2, 1, 0) is the last of the six, so it must lie five places after the start of one
    // unbroken block.
    EXPECT_EQ(&grid(2, 1, 0), grid.GetNodeBlock() + 5);

    // One dimension of zero makes the whole grid empty: all three are then reported as 0, not 3, 2
    // and 0.
    GridVec3f flat("f", 3, 2, 0, box, boundary);
    EXPECT_EQ(flat.GetDimensions(nx, ny, nz), 0);
    EXPECT_EQ(nx + ny + nz, 0);
}

TEST(GridMesh, BoundaryGivenOutIsACopy) {
    List<Vec3f> boundary;
    boundary.Append(Vec3f(1, 2, 3));
    GridVec3f grid("g", 1, 1, 1, BoundingBox(), boundary);
    List<Vec3f> out;
    grid.GetBoundaryList(out);
    // If the grid shared its list with the caller, this point would show up in the second copy and
    // make its size 2.
    out.Append(Vec3f());
    List<Vec3f> again;
    grid.GetBoundaryList(again);
    EXPECT_EQ(again.GetSize(), 1);
}

TEST(GridMesh, DefaultsOfBothMeshes) {
    EmptyMesh empty;
    GridVec3f grid("name", 1, 1, 1, BoundingBox(), List<Vec3f>());
    EXPECT_STREQ(empty.GetName(), "<empty>");
    EXPECT_STREQ(grid.GetName(), "name");
    for (const Mesh *m : {static_cast<const Mesh *>(&empty), static_cast<const Mesh *>(&grid)}) {
        EXPECT_EQ(m->GetNodeSpacing(), 1.0);
        EXPECT_EQ(m->GetIncrement(), 1.0);
    }
    // The box starts with other values so that zeros afterwards prove GetRange wrote them.
    BoundingBox box(Vec3f(1, 1, 1), Vec3f(2, 2, 2));
    empty.GetRange(box);
    EXPECT_EQ(box.min.x, 0.0f);
    EXPECT_EQ(box.max.z, 0.0f);
    List<DisplayListItem> items;
    // The list starts with one item, so a size of 0 shows that the call empties it.
    items.Append(DisplayListItem());
    float xs = 3, ys = 4, zs = 5;
    EXPECT_EQ(empty.GetDisplayList(xs, ys, zs, box, items), 0);
    EXPECT_EQ(items.GetSize(), 0);
    // The steps 3, 4 and 5 go in and their sum is still 12 afterwards, as an empty mesh has no
    // reason to adjust them.
    EXPECT_EQ(xs + ys + zs, 12.0f);
}

// Halves round away from zero, so 2.5 gives 3 and -2.5 gives -3. Values beyond the range of a
// 32-bit int stop at its ends, and a NaN gives 0.
TEST(GridMesh, RoundSampleStep) {
    EmptyMesh m;
    struct Case {
        float in;
        double out;
    } cases[] = {{2.5f, 3},
                 {2.4999f, 2},
                 {2.49f, 2},
                 {-0.5f, -1},
                 {-2.5f, -3},
                 {0.2f, 0},
                 {1e30f, 2147483647.0},
                 {-1e30f, -2147483648.0},
                 {std::numeric_limits<float>::quiet_NaN(), 0}};
    for (const auto &c : cases) EXPECT_EQ(m.RoundSampleStep(c.in), c.out) << c.in;
}

// The numbers are exact in binary, so plain equality works. a goes from (1, 2, 3) to (1.5, 2.5,
// 3.5), back, and then to (2, 4, 6); the length of (3, 4, 12) is the root of 169.
TEST(Vec3fTest, Arithmetic) {
    Vec3f a(1, 2, 3), b(0.5f, 0.5f, 0.5f);
    a += b;
    EXPECT_EQ(a.x, 1.5f);
    a -= b;
    a *= 2;
    EXPECT_EQ(a.z, 6.0f);
    Vec3f d = a - b;
    EXPECT_EQ(d.y, 3.5f);
    Vec3f s = 0.5f * a;
    EXPECT_EQ(s.x, 1.0f);
    EXPECT_EQ(Vec3f(3, 4, 12).Mag(), 13.0);
    BoundingBox box(Vec3f(1, 2, 3), Vec3f(4, 6, 8));
    EXPECT_EQ(box.GetWidth(), 3.0f);
    EXPECT_EQ(box.GetHeight(), 4.0f);
    EXPECT_EQ(box.GetDepth(), 5.0f);
    EXPECT_EQ(box.GetDiagonal().z, 5.0f);
}

}  // namespace

namespace {

// The file's bytes through a pipe, written by a thread of its own: the
// reader then takes the one-thread path.
std::unique_ptr<GridVec3f> ReadGridFromPipe(const std::string &bytes) {
    // Declared first so that it is destroyed last, after the reader has finished with the stream.
    fuzzentry::FedPipe pipe(bytes);
    FILE *stream = std::fopen(pipe.Name().c_str(), "rb");
    if (stream == nullptr) return nullptr;
    VioFileInput reader("pipe", stream);
    return std::unique_ptr<GridVec3f>(reader.NewGridMesh());
}

// A grid of this size has nx * nz records of ny vectors. 33 x 31 x 3 makes 99 records, three
// groups of 32 and 3 more, and k changes at records 33 and 66, inside a group.
struct GridSize {
    int nx, ny, nz;
};
// Sizes that are not multiples of the record group (32 records), with
// threads' runs that start and end inside a group and cross from one k to
// the next; records of 30000 vectors (720 KB) are read in pieces, the last
// one partial, once eight threads share the buffers.
const GridSize odd_sizes[] = {{1, 77, 1}, {77, 1, 1}, {33, 31, 1}, {33, 31, 3}, {65, 7, 2},
                              {8, 30000, 1}};

}  // namespace

TEST(VioReader, GroupedAndThreadedReadsStoreEveryNodeAsTheFileOrderGivesIt) {
    for (const GridSize &size : odd_sizes) {
        for (bool swap : {false, true}) {
            const VioLayout layout = RampLayout(size.nx, size.ny, size.nz, swap);
            const std::string bytes = VioBytes(layout);
            const std::string name = std::to_string(size.nx) + " x " + std::to_string(size.ny) +
                                     " x " + std::to_string(size.nz) + (swap ? " swapped" : "");
            // A null pointer stands for TAMRIN_THREADS being unset; the cast gives the list one
            // element type. Whatever the count, the mesh must be the same bit for bit.
            for (const char *threads : {static_cast<const char *>(nullptr), "1", "3", "8"}) {
                ScopedThreadCount count(threads);
                ReportCapture capture;
                auto mesh = ReadGrid(bytes);
                ASSERT_TRUE(mesh) << name;
                ExpectRampMesh(*mesh, layout,
                               name + ", TAMRIN_THREADS=" + (threads ? threads : "unset"));
                EXPECT_TRUE(capture.reports().empty()) << capture.Text();
            }
            auto piped = ReadGridFromPipe(bytes);
            ASSERT_TRUE(piped) << name;
            ExpectRampMesh(*piped, layout, name + " from a pipe");
        }
    }
}

TEST(VioReader, ThreadedReadOfAShortFileReportsTheFirstShortRecord) {
    // VioFile reads without the size check that NewGridMesh makes first, so
    // every reading thread may meet the end of the file.
    VioLayout layout;
    layout.nx = 33;
    layout.ny = 31;
    layout.nz = 3;
    const std::string full = VioBytes(layout);
    // 31 vectors of 24 bytes, 744 bytes a record.
    const std::size_t record = 31 * 24;
    // Cuts inside the first record, at a record's end inside a group, at
    // the end of a k, and inside the last record.
    for (std::size_t cut : {std::size_t{5}, 40 * record, 33 * record, 99 * record - 1}) {
        // The number of whole records kept is also the index of the first short one. For 40
        // records this is k = 40 / 33 = 1 and i = 40 % 33 = 7; the last cut keeps 98 and gives
        // (k=2, i=32).
        const std::size_t r = cut / record;
        const std::string expected =
            "ERROR: Premature End-Of-File on input (k=" + std::to_string(r / 33) +
            ", i=" + std::to_string(r % 33) + ")";
        for (const char *threads : {"1", "4", "8"}) {
            ScopedThreadCount count(threads);
            TempFile file(full.substr(0, 520 + cut));
            ReportCapture capture;
            // The scope turns the fatal report into an exception, so all cuts and thread counts
            // can run in one process.
            ReadScope scope;
            VioFile vio;
            ASSERT_EQ(vio.OpenFileForInput(file.path().c_str()), 0);
            // The grid must have the header's dimensions, or FillArray would end with the size
            // error before reading any data.
            GridVec3f grid("g", 33, 31, 3, BoundingBox(), List<Vec3f>());
            try {
                vio.FillArray(grid);
                ADD_FAILURE() << "cut at " << cut << " read without failing";
            } catch (const ReadFailure &failure) {
                EXPECT_NE(failure.Text().find("VioFile::FillArray (File fileio, line 133)"),
                          std::string::npos);
                // Several threads may find their records short, in an order that varies between
                // runs. The report must still name the earliest record in file order, as a single
                // thread would.
                EXPECT_EQ(ReportLastLine(failure.Text()), expected)
                    << "cut at " << cut << ", " << threads << " threads";
            }
        }
    }
}
