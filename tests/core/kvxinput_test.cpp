// kvxinput_test.cpp - the KVX text reader: line splitting, header fields,
// line and number reading, the states and reports of NewMesh, and the
// round trip through tolvane.

#include <gtest/gtest.h>
#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <bit>
#include <csignal>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "../../fuzz/fuzz_entry.h"
#include "kvx_testsupport.h"
#include <tamrin/kvxwrite.h>
#include <tamrin/vecfile.h>

using namespace tamrin;

// Every allocation of this program is counted, so that a test can tell
// how many bytes a read asks for in all.  All plain and nothrow forms are
// replaced, so that each new meets the matching delete.
namespace {
std::size_t allocated_bytes = 0;
void *Allocate(std::size_t n) noexcept {
    allocated_bytes += n;
    return std::malloc(n != 0 ? n : 1);
}
void *AllocateOrThrow(std::size_t n) {
    if (void *p = Allocate(n)) return p;
    throw std::bad_alloc();
}
}  // namespace

// g++ sees the free below paired with the library's new once it inlines
// these replacements; the pairs stay matched.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void *operator new(std::size_t n) {
    return AllocateOrThrow(n);
}
void *operator new[](std::size_t n) {
    return AllocateOrThrow(n);
}
void *operator new(std::size_t n, const std::nothrow_t &) noexcept {
    return Allocate(n);
}
void *operator new[](std::size_t n, const std::nothrow_t &) noexcept {
    return Allocate(n);
}
void operator delete(void *p) noexcept {
    std::free(p);
}
void operator delete[](void *p) noexcept {
    std::free(p);
}
void operator delete(void *p, std::size_t) noexcept {
    std::free(p);
}
void operator delete[](void *p, std::size_t) noexcept {
    std::free(p);
}
void operator delete(void *p, const std::nothrow_t &) noexcept {
    std::free(p);
}
void operator delete[](void *p, const std::nothrow_t &) noexcept {
    std::free(p);
}
#pragma GCC diagnostic pop

namespace {

using kvxtest::ReportLog;
using kvxtest::WriteFile;

// ---------------------------------------------------------------------------
// Fixtures: KVX text as the converter writes it.

std::string Format(const char *fmt, double a, double b, double c) {
    char buf[128];
    std::snprintf(buf, sizeof buf, fmt, a, b, c);
    return buf;
}

std::string HeaderText(int nx, int ny) {
    FieldWriteOptions options;
    options.title = "field.kvx";
    return KvxHeaderText(nx, ny, 1, options);
}

std::string DataText(const std::vector<Vec3f> &values) {
    return KvxDataText(values);
}

const char *const TAIL = KVX_TRAILER;

// A small field: node n holds (n, -n / 4, 0.5 + n).
std::vector<Vec3f> SmallField(int count) {
    std::vector<Vec3f> v;
    for (int n = 0; n < count; ++n) v.emplace_back(n, -n / 4.0f, 0.5f + n);
    return v;
}

std::string ConverterText(int nx, int ny) {
    return HeaderText(nx, ny) + DataText(SmallField(nx * ny)) + TAIL;
}

// text with the first occurrence of from replaced by to.
std::string Replace(std::string text, const std::string &from, const std::string &to) {
    std::size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}

// A reader on a file holding text (the stream stays readable by the test
// through stream_out while the reader lives).
std::unique_ptr<KvxFileInput> ReaderOn(const std::string &name, const std::string &text,
                                       FILE **stream_out = nullptr) {
    std::string path = WriteFile(name, text);
    FILE *f = std::fopen(path.c_str(), "rb");
    if (stream_out != nullptr) *stream_out = f;
    return std::make_unique<KvxFileInput>(path.c_str(), f);
}

// The mesh of a KVX text, its nodes read into the loan's block when given.
std::unique_ptr<Mesh> ReadMesh(const std::string &name, const std::string &text,
                               NodeBlockLoan *loan = nullptr) {
    std::unique_ptr<KvxFileInput> reader = ReaderOn(name, text);
    reader->LendNodeBlock(loan);
    return std::unique_ptr<Mesh>(reader->NewMesh());
}

GridVec3f *AsGrid(const std::unique_ptr<Mesh> &m) {
    return dynamic_cast<GridVec3f *>(m.get());
}

bool IsEmptyMesh(const std::unique_ptr<Mesh> &m) {
    return dynamic_cast<EmptyMesh *>(m.get()) != nullptr;
}

std::string Path(const std::string &name) {
    return (kvxtest::ScratchDir() / name).string();
}

// ---------------------------------------------------------------------------
// SplitTextLine and IsKvxFile

TEST(SplitTextLine, Cases) {
    struct Case {
        const char *line, *key, *value;
    } cases[] = {
        {"# Begin: Header\n", "begin", "header"},
        {"#End:Segment", "end", "segment"},
        {"   # begin: Data Text ## a comment\n", "begin", "datatext"},
        {" # Desc: one blank before\n", "desc", "one blank before"},
        {" # Title: t\n", "title", "t"},
        {"# End: data-text!\n", "end", "datatext"},
        {"# ValueRangeMaxMag:  1.\n", "valuerangemaxmag", "1."},
        {"# x_Nodes :\t3 \t\r\n", "xnodes", "3"},
        {"# Title: my field ## with a comment  \n", "title", "my field"},
        {"# Title: a#b # c\n", "title", "a#b # c"},
        {"# Title:\n", "title", ""},
        {"# Title: ##\n", "title", ""},
        {"# Desc: a ## b  \n", "desc", "a ## b"},
        {"# Description:   several   words ##x\n", "description", "several   words ##x"},
        {"## Begin: Header\n", "begin", "header"},
        {"text before # key: value\n", "key", "value"},
        {"#: value only\n", "", "value only"},
        {"# T\xc3\xa9st: v\n", "tst", "v"},
        {"no hash: here\n", "", ""},
        {"# no colon at all\n", "", ""},
        {"a: b # c\n", "", ""},
        {"", "", ""},
        {"   \t\n", "", ""},
    };
    for (const Case &c : cases) {
        String key("junk"), value("junk");
        KvxFileInput::SplitTextLine(String(c.line), key, value);
        EXPECT_STREQ(key.GetStr(), c.key) << "line: " << c.line;
        EXPECT_STREQ(value.GetStr(), c.value) << "line: " << c.line;
    }
}

TEST(IsKvxFile, FirstLines) {
    struct Case {
        std::string text;
        int expected;
    } cases[] = {
        {"# KALVO: rectangular mesh v0.99\n# more\n", 1},
        {"#kalvo:rectangularmesh", 1},
        {" \t# K A L V O :\vRectangular\fMESH and more\r\n", 1},
        {"# KALVO rectangular mesh\n", 0},
        {"# KALVO: rectangular\nmesh\n", 0},
        {"\n# KALVO: rectangular mesh\n", 0},
        {"", 0},
        {std::string(1030, ' ') + "# KALVO: rectangular mesh\n", 0},
        {std::string(998, ' ') + "# KALVO: rectangular mesh\n", 1},
        {std::string("VecFil\2\0", 8), 0},
    };
    int n = 0;
    for (const Case &c : cases) {
        std::string path = WriteFile("first" + std::to_string(n++), c.text);
        FILE *f = std::fopen(path.c_str(), "rb");
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(KvxFileInput::IsKvxFile(f), c.expected) << c.text.substr(0, 40);
        std::fclose(f);
    }
}

// ---------------------------------------------------------------------------
// KvxSegmentHeader

TEST(KvxSegmentHeader, FieldValues) {
    ReportLog log;
    KvxSegmentHeader h;
    h.KvxSetFieldValue("xnodes", "5");
    h.KvxSetFieldValue("xnodes", "3.7");  // the later value, cut at the point
    h.KvxSetFieldValue("ynodes", " 12abc");
    h.KvxSetFieldValue("znodes", "abc");
    h.KvxSetFieldValue("xmin", "not a number");
    h.KvxSetFieldValue("xmax", "1.5e2 m");
    h.KvxSetFieldValue("ymin", "-0x10");
    h.KvxSetFieldValue("desc", "first");
    h.KvxSetFieldValue("desc", "");
    h.KvxSetFieldValue("desc", "second");
    h.KvxSetFieldValue("title", "one");
    h.KvxSetFieldValue("title", "two");
    h.KvxSetFieldValue("", "ignored");
    EXPECT_EQ(h.xnodes, 3);
    EXPECT_EQ(h.ynodes, 12);
    EXPECT_EQ(h.znodes, 0);
    EXPECT_EQ(h.xmin, 0.0);
    EXPECT_EQ(h.xmax, 150.0);
    EXPECT_EQ(h.ymin, -16.0);
    EXPECT_STREQ(h.desc.GetStr(), "firstsecond");
    EXPECT_STREQ(h.title.GetStr(), "two");
    for (int f : {KvxSegmentHeader::F_XNODES, KvxSegmentHeader::F_ZNODES, KvxSegmentHeader::F_XMIN,
                  KvxSegmentHeader::F_DESC})
        EXPECT_EQ(h.present[f], 1) << f;
    EXPECT_EQ(h.present[KvxSegmentHeader::F_ZMAX], 0);
    EXPECT_EQ(log.size(), 0u) << log.Text();
}

// A node count is the leading integer of its text, held at the limits of
// int when the text goes beyond them, never wrapped.
TEST(KvxSegmentHeader, NodeCountsSaturate) {
    constexpr int MAX = std::numeric_limits<int>::max(), MIN = std::numeric_limits<int>::min();
    struct Case {
        const char *text;
        int count;
    } cases[] = {
        {"2147483647", MAX},
        {"2147483648", MAX},
        {"4294967297", MAX},
        {"-2147483648", MIN},
        {"-4294967297", MIN},
        {"99999999999999999999999", MAX},
        {"+7", 7},
        {"0x10", 0},
    };
    for (const Case &c : cases) {
        KvxSegmentHeader h;
        h.KvxSetFieldValue("xnodes", c.text);
        EXPECT_EQ(h.xnodes, c.count) << c.text;
    }
}

TEST(KvxSegmentHeader, UnknownKeyIsReportedAndSkipped) {
    ReportLog log;
    KvxSegmentHeader h;
    h.KvxSetFieldValue("color", "red");
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].type, MSG_WARNING);
    EXPECT_EQ(log[0].message,
              "Nonfatal error occurred in KvxSegmentHeader::KvxSetFieldValue (File vecfile, line "
              "266)\nClass revision/date: 1.0.0/24-Mar-1997\nClass maintainer: " +
                  std::string(TAMRIN_MAINTAINER) +
                  "\nWARNING: Unknown kvx segment header field: color (skipping)");
    for (int f = 0; f < KvxSegmentHeader::F_COUNT; ++f) EXPECT_EQ(h.present[f], 0);
}

TEST(KvxSegmentHeader, CompletenessLeavesOutTheRange) {
    const char *required[] = {
        "title",           "desc",      "meshunit",  "xbase",           "ybase",
        "zbase",           "xstepsize", "ystepsize", "zstepsize",       "xnodes",
        "ynodes",          "znodes",    "valueunit", "valuemultiplier", "valuerangemaxmag",
        "valuerangeminmag"};
    for (const char *missing : required) {
        KvxSegmentHeader h;
        for (const char *key : required)
            if (key != missing) h.KvxSetFieldValue(key, "1");
        EXPECT_EQ(h.IsComplete(), 0) << missing;
        h.KvxSetFieldValue(missing, "1");
        EXPECT_EQ(h.IsComplete(), 1) << missing;
    }
}

// ---------------------------------------------------------------------------
// ReadTextLine and ReadTextData

TEST(ReadTextLine, LinesOfAnyLength) {
    for (int len : {0, 1, 1021, 1022, 1023, 1024, 2045, 2046, 2047, 5000}) {
        std::string line;
        for (int i = 0; i < len; ++i) line += static_cast<char>('a' + i % 26);
        auto reader = ReaderOn("lines", line + "\nnext\nlast");
        String got;
        ASSERT_EQ(reader->ReadTextLine(got), 0) << len;
        EXPECT_EQ(std::string(got.GetStr()), line + "\n") << len;
        ASSERT_EQ(reader->ReadTextLine(got), 0);
        EXPECT_STREQ(got.GetStr(), "next\n");
        ASSERT_EQ(reader->ReadTextLine(got), 0);  // a last line without a line end
        EXPECT_STREQ(got.GetStr(), "last");
        EXPECT_EQ(reader->ReadTextLine(got), 1);
    }
}

TEST(ReadTextLine, FileEndingInAContinuedLine) {
    // 1023 characters fill the line buffer; the file ending right there
    // leaves the continued line unfinished, which counts as end of file.
    auto exact = ReaderOn("cont1", std::string(1023, 'x'));
    String got;
    EXPECT_EQ(exact->ReadTextLine(got), 1);
    // Anything after the first 1023 characters completes it.
    auto longer = ReaderOn("cont2", std::string(1500, 'x'));
    EXPECT_EQ(longer->ReadTextLine(got), 0);
    EXPECT_EQ(got.Length(), 1500);
    EXPECT_EQ(longer->ReadTextLine(got), 1);
}

uint32_t Bits(float f) {
    return std::bit_cast<uint32_t>(f);
}

// What the C library makes of a data word: "d" read as "e", strtod, then
// single precision.
float Reference(const std::string &word) {
    std::string w = word;
    for (char &c : w)
        if (c == 'd' || c == 'D') c = 'e';
    return static_cast<float>(std::strtod(w.c_str(), nullptr));
}

TEST(ReadTextData, ConvertsAsStrtod) {
    const char *words[] = {
        "1.5D3", "1.5d3", "1.5D+03", "2d-1", "-7.25D-2", "d5", "1d", "+1.25", "0x1p-2", "-0X1.8P1",
        "inf", "-Infinity", "nan", "-nan", "nan(123)", "1e999", "-1e999", "1e-999", "1e-45",
        "7e-46", "1.4e-45", "3.4028235e38", "3.4028236e38", "0.1", "-0", "0",
        "123456789012345678901234567890", "1.", ".5", ".5e1", "-.5", "5e", "1e+", "abc", "-", "+",
        ".", "0x", "1.5abc", "1,5", "0.30000000000000004441", "1.00000005960464477539062500000001",
        "1.000000059604644775390625", "9007199254740993", "2.2250738585072011e-308", "4.9e-324",
        "1e-400", "00000.5", "-0.0000000000000000000000000000000000000000000001", "#", "e5",
        // Runs of eight digits and more, taken a word at a time.
        "12345678", "123456789", "-0.12345678", "0.123456789", "1234567812345678",
        "1234567890123456789", "12345678901234567890", "9007199254740992.5",
        "00000000000000000001.5", "0.00000000000000000001", "12345678.87654321e-3", "1234567a",
        "12345678a", "1234567.", "8.9999999e-22", "1.0000001e22", "1.0000001e23",
        // Near the limits of the one-operation path: 16 to 19 significant
        // digits with exponents, mantissas about 2^53 = 9007199254740992,
        // exponents about 22, and values at single-precision rounding
        // boundaries, where a double rounding would show.
        "9007199254740992", "9007199254740993", "9007199254740991e22", "9007199254740992e22",
        "9007199254740993e22", "9007199254740992e-22", "9007199254740993e-22",
        "-9007199254740992e-23", "9007199254740992e23", "900719925474099.2e1",
        "9007199254740.993e3", "0.9007199254740993e16", "1234567890123456789e-22",
        "1234567890123456789e3", "999999999999999999e-19", "9999999999999999999e-22",
        "0000000000000000009e22", "00000000000000000009e22", "1e22", "1e-22", "1e23", "1e-23",
        "4503599627370496.5", "4503599627370497e-1", "16777217", "16777217e0", "1677721.7e1",
        "16777216.999999999", "33554435e-1", "3.4028235677973366e38", "3.4028235677973362e38",
        "7.0064923216240854e-46", "1.4012984643248171e-45", "1.1754942807573643e-38",
        "1.0000000596046448", "1.00000005960464478e0", "-1.0000000596046447e0",
        "5.9604644775390625e-8", "0.000000059604644775390625", "9007199254740992.0e-7",
        // Seventeen digits as "%.17g" writes them, mantissas just above 2^53
        // whose value lies next to a single-precision midpoint: a mantissa
        // rounded to double before the scaling gives the other float.
        "12631156.500000001", "111081.28515625001", "1.2863730892800001e11",
        "1.2007010994981821e36"};
    std::string text;
    for (const char *w : words) text += std::string(w) + " 1 2\n";
    ReportLog log;
    auto reader = ReaderOn("words", text);
    for (const char *w : words) {
        Vec3f v;
        ASSERT_EQ(reader->ReadTextData(v), 0) << w;
        EXPECT_EQ(Bits(v.x), Bits(Reference(w))) << w << " read as " << v.x;
        EXPECT_EQ(v.y, 1.0f);
        EXPECT_EQ(v.z, 2.0f);
    }
    Vec3f v;
    EXPECT_EQ(reader->ReadTextData(v), 1);
    EXPECT_EQ(log.size(), 0u) << log.Text();
    EXPECT_EQ(Reference("1.5D3"), 1500.0f);
}

TEST(ReadTextData, NumberLengthLimit) {
    // "0.000...01" with 1022 and 1023 characters.
    auto number = [](int len) { return "0." + std::string(len - 3, '0') + "1"; };
    {
        ReportLog log;
        auto reader = ReaderOn("n1022", number(1022) + "\t" + number(1022) + "\n1\n");
        Vec3f v;
        EXPECT_EQ(reader->ReadTextData(v), 0);
        EXPECT_EQ(v.x, Reference(number(1022)));
        EXPECT_EQ(v.z, 1.0f);
        EXPECT_EQ(log.size(), 0u);
    }
    {
        ReportLog log;
        std::string path = Path("n1023");
        auto reader = ReaderOn("n1023", number(1023) + " 1 1\n");
        Vec3f v;
        EXPECT_EQ(reader->ReadTextData(v), 1);
        ASSERT_EQ(log.size(), 1u);
        EXPECT_NE(log[0].message.find("KvxFileInput::ReadTextData (File vecfile, line 450)"),
                  std::string::npos);
        EXPECT_NE(log[0].message.find("WARNING: Bad data in file " + path +
                                      "; Single value >1024 characters long"),
                  std::string::npos)
            << log[0].message;
    }
    {
        // 1022 characters and then the end of the file: no white space
        // follows, so the number is incomplete, but not too long.
        ReportLog log;
        auto reader = ReaderOn("n1022eof", "1 1 " + number(1022));
        Vec3f v;
        EXPECT_EQ(reader->ReadTextData(v), 1);
        EXPECT_EQ(log.size(), 0u);
    }
}

// ---------------------------------------------------------------------------
// NewMesh

void ExpectBox(const BoundingBox &b, Vec3f lo, Vec3f hi) {
    EXPECT_EQ(b.min.x, lo.x);
    EXPECT_EQ(b.min.y, lo.y);
    EXPECT_EQ(b.min.z, lo.z);
    EXPECT_EQ(b.max.x, hi.x);
    EXPECT_EQ(b.max.y, hi.y);
    EXPECT_EQ(b.max.z, hi.z);
}

TEST(NewMesh, ReadsTheConverterOutput) {
    ReportLog log;
    std::string path = Path("conv.kvx");
    auto mesh = ReadMesh("conv.kvx", ConverterText(3, 2));
    GridVec3f *grid = AsGrid(mesh);
    ASSERT_NE(grid, nullptr);
    EXPECT_EQ(log.size(), 0u) << log.Text();
    int nx, ny, nz;
    EXPECT_EQ(grid->GetDimensions(nx, ny, nz), 6);
    EXPECT_EQ(nx, 3);
    EXPECT_EQ(ny, 2);
    EXPECT_EQ(nz, 1);
    EXPECT_STREQ(grid->GetName(), path.c_str());
    std::vector<Vec3f> field = SmallField(6);
    for (int j = 0; j < 2; ++j)
        for (int i = 0; i < 3; ++i) {
            const Vec3f &v = (*grid)(i, j, 0);
            const Vec3f &want = field[j * 3 + i];
            EXPECT_EQ(v.x, want.x);
            EXPECT_EQ(v.y, want.y);
            EXPECT_EQ(v.z, want.z);
        }
    BoundingBox range;
    grid->GetRange(range);
    ExpectBox(range, Vec3f(-0.5f, -0.5f, -0.5f), Vec3f(2.5f, 1.5f, 0.5f));
    List<Vec3f> boundary;
    grid->GetBoundaryList(boundary);
    const Vec3f corners[5] = {
        {-0.5f, -0.5f, 0}, {-0.5f, 1.5f, 0}, {2.5f, 1.5f, 0}, {2.5f, -0.5f, 0}, {-0.5f, -0.5f, 0}};
    ASSERT_EQ(boundary.GetSize(), 5);
    for (int n = 0; n < 5; ++n) {
        EXPECT_EQ(boundary[n].x, corners[n].x) << n;
        EXPECT_EQ(boundary[n].y, corners[n].y) << n;
        EXPECT_EQ(boundary[n].z, corners[n].z) << n;
    }
}

TEST(NewMesh, HeaderTextsAndLatticeReachTheGrid) {
    std::string text = ConverterText(2, 1);
    text = Replace(text, "# Desc: Kvx file created from vio file by tolvane\n",
                   "# Desc: first\n# Desc: second\n");
    text = Replace(text, "# meshunit: unknown\n", "# meshunit: m\n");
    text = Replace(text, "# xbase: 0\n", "# xbase: 2.5e-9\n");
    text = Replace(text, "# zstepsize: 1\n", "# zstepsize: 3e-9\n");
    ReportLog log;
    auto mesh = ReadMesh("info.kvx", text);
    GridVec3f *grid = AsGrid(mesh);
    ASSERT_NE(grid, nullptr);
    const FieldInfo &info = grid->GetInfo();
    EXPECT_TRUE(info.has_title && info.has_desc && info.has_meshunit && info.has_valueunit);
    EXPECT_STREQ(info.title.GetStr(), "field.kvx");
    EXPECT_STREQ(info.desc.GetStr(), "firstsecond");
    EXPECT_STREQ(info.meshunit.GetStr(), "m");
    EXPECT_STREQ(info.valueunit.GetStr(), "Ms");
    ASSERT_TRUE(info.has_base && info.has_step);
    EXPECT_EQ(info.base[0], 2.5e-9);
    EXPECT_EQ(info.base[1], 0.0);
    EXPECT_EQ(info.step[0], 1.0);
    EXPECT_EQ(info.step[2], 3e-9);
}

TEST(NewMesh, MarkersInOtherSpellingsAndDExponents) {
    std::string text = ConverterText(2, 1);
    text = Replace(text, "# Begin: data text\n", "  # begin: Data Text ## the data\n");
    text = Replace(text, "# End: segment\n", "#End:Segment\n");
    std::string data = DataText(SmallField(2));
    text = Replace(text, data, "1.5D3 2d-1\n-1.5d+2\n  0 0 0\n");
    ReportLog log;
    auto mesh = ReadMesh("spell.kvx", text);
    GridVec3f *grid = AsGrid(mesh);
    ASSERT_NE(grid, nullptr);
    EXPECT_EQ(log.size(), 0u) << log.Text();
    EXPECT_EQ((*grid)(0, 0, 0).x, 1500.0f);
    EXPECT_EQ((*grid)(0, 0, 0).y, 0.2f);
    EXPECT_EQ((*grid)(0, 0, 0).z, -150.0f);
}

// The numbered reports of NewMesh: each row names its line, its message
// (with the file's path for %s) and whether a grid comes back.
TEST(NewMesh, NumberedReports) {
    const std::string good = ConverterText(3, 2);
    const std::string header = HeaderText(3, 2);
    const std::string data = DataText(SmallField(6));
    struct Case {
        const char *name;
        std::string text;
        int line;
        const char *message;
        bool grid;
    } cases[] = {
        {"empty", "", 476, "Premature EOF in file %s (no segment header found)", false},
        {"noheader", "# KALVO: rectangular mesh\n# Begin: Segment\n", 476,
         "Premature EOF in file %s (no segment header found)", false},
        {"noheaderend", header.substr(0, header.find("# End: Header")), 490,
         "Premature EOF in file %s (missing segment header end mark)", false},
        {"incomplete", Replace(good, "# ValueRangeMinMag:  1e-8\n", ""), 500,
         "Incomplete segment header in file %s; Skipping", false},
        {"nodata", Replace(good, "# Begin: data text", "# Begin: data"), 508,
         "Premature EOF in file %s (no data section found)", false},
        {"shortdata", header + data.substr(0, data.rfind(' ', data.size() - 16)), 548,
         "Premature EOF in file %s in data section", false},
        {"noendws", header + "0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 1", 548,
         "Premature EOF in file %s in data section", false},
        {"noend", header + data, 560, "Premature EOF in file %s (no segment end marker)", true},
        {"noendmark", header + data + "# End: data text\n", 560,
         "Premature EOF in file %s (no segment end marker)", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ReportLog log;
        std::string path = Path(c.name);
        auto mesh = ReadMesh(c.name, c.text);
        ASSERT_NE(mesh, nullptr);
        EXPECT_EQ(AsGrid(mesh) != nullptr, c.grid);
        EXPECT_EQ(IsEmptyMesh(mesh), !c.grid);
        ASSERT_EQ(log.size(), 1u) << log.Text();
        char message[512];
        std::snprintf(message, sizeof message, c.message, path.c_str());
        EXPECT_EQ(log[0].type, MSG_WARNING);
        EXPECT_EQ(log[0].message,
                  "Nonfatal error occurred in KvxFileInput::NewMesh (File vecfile, "
                  "line " +
                      std::to_string(c.line) +
                      ")\nClass revision/date: 1.0.0/18-Mar-1997\nClass "
                      "maintainer: " +
                      TAMRIN_MAINTAINER + "\nWARNING: " + message);
    }
}

TEST(NewMesh, TooLongNumberGives450Then548) {
    std::string number = "0." + std::string(1020, '0') + "1";  // 1023 characters
    std::string text = HeaderText(1, 1) + "1 " + number + " 1\n" + TAIL;
    ReportLog log;
    auto mesh = ReadMesh("long1023", text);
    EXPECT_TRUE(IsEmptyMesh(mesh));
    ASSERT_EQ(log.size(), 2u) << log.Text();
    EXPECT_NE(log[0].message.find("line 450"), std::string::npos);
    EXPECT_NE(log[1].message.find("line 548"), std::string::npos);

    ReportLog log2;
    number.erase(2, 1);  // 1022 characters
    auto accepted = ReadMesh("long1022", HeaderText(1, 1) + "1 " + number + " 1\n" + TAIL);
    ASSERT_NE(AsGrid(accepted), nullptr);
    EXPECT_EQ((*AsGrid(accepted))(0, 0, 0).y, 0.0f);  // 1e-1021 in single precision
    EXPECT_EQ(log2.size(), 0u) << log2.Text();
}

TEST(NewMesh, ManyDescLinesAreJoinedInLinearWork) {
    // Joining each desc line onto the text so far copies that text again,
    // which for thousands of lines is work (and memory traffic) quadratic
    // in the size of the header.
    std::string line = "# Desc: " + std::string(100, 'x') + "\n";
    std::string many;
    for (int n = 0; n < 4000; ++n) many += line;
    std::string text =
        Replace(ConverterText(2, 1), "# Desc: Kvx file created from vio file by tolvane\n", many);
    auto reader = ReaderOn("manydesc", text);
    ReportLog log;
    const std::size_t before = allocated_bytes;
    std::unique_ptr<Mesh> mesh(reader->NewMesh());
    const std::size_t used = allocated_bytes - before;
    ASSERT_NE(AsGrid(mesh), nullptr);
    EXPECT_EQ(log.size(), 0u) << log.Text();
    EXPECT_LT(used, 32 * text.size()) << used << " bytes asked for, file of " << text.size();
}

TEST(NewMesh, UnknownHeaderFieldIsSkipped) {
    ReportLog log;
    auto mesh =
        ReadMesh("color", Replace(ConverterText(3, 2), "# meshunit", "# Color: red\n# meshunit"));
    EXPECT_NE(AsGrid(mesh), nullptr);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log.Count("Unknown kvx segment header field: color (skipping)"), 1);
}

TEST(NewMesh, WordsThatAreNotNumbersAreReportedOnce) {
    // One number too few: the "#" of "# End: data text" becomes the last z.
    const std::vector<Vec3f> field = SmallField(6);
    std::string text = HeaderText(3, 2) + DataText(SmallField(5)) +
                       Format("% -14.8g % -14.8g\n", field[5].x, field[5].y, 0) + TAIL;
    {
        ReportLog log;
        std::string path = Path("fewer");
        auto mesh = ReadMesh("fewer", text);
        GridVec3f *grid = AsGrid(mesh);
        ASSERT_NE(grid, nullptr);
        EXPECT_EQ((*grid)(2, 1, 0).z, 0.0f);
        EXPECT_EQ((*grid)(2, 1, 0).y, field[5].y);
        ASSERT_EQ(log.size(), 1u) << log.Text();
        EXPECT_EQ(log[0].type, MSG_WARNING);
        EXPECT_NE(log[0].message.find("KvxFileInput::NewMesh (File vecfile, line 552)"),
                  std::string::npos);
        EXPECT_NE(log[0].message.find("WARNING: Bad data in file " + path +
                                      "; \"#\" at node (2, 1, 0), component z, is not a number "
                                      "(read as 0)"),
                  std::string::npos)
            << log[0].message;
    }
    {
        // Several bad words: one report, naming the first.
        std::string data = DataText(SmallField(6));
        std::string bad = Replace(Replace(data, "0.5", "abc"), "2.5", "-");
        ReportLog log;
        auto mesh = ReadMesh("bad2", HeaderText(3, 2) + bad + TAIL);
        ASSERT_NE(AsGrid(mesh), nullptr);
        EXPECT_EQ((*AsGrid(mesh))(0, 0, 0).z, 0.0f);
        ASSERT_EQ(log.size(), 1u) << log.Text();
        EXPECT_EQ(log.Count("\"abc\" at node (0, 0, 0), component z"), 1) << log.Text();
    }
}

TEST(NewMesh, ScaleByValueRangeMaxMag) {
    struct Case {
        const char *maxmag;
        float x;
    } cases[] = {{"2", 1.0f},    {"0.5", 4.0f}, {"0", 2.0f},
                 {"1e-9", 2.0f}, {"nan", 2.0f}, {"1.49012e-8", 2.0f}};
    for (const Case &c : cases) {
        std::string text = HeaderText(1, 1) + "2 0 -2\n" + TAIL;
        text = Replace(text, "ValueRangeMaxMag:  1.", std::string("ValueRangeMaxMag: ") + c.maxmag);
        auto mesh = ReadMesh("scale", text);
        ASSERT_NE(AsGrid(mesh), nullptr) << c.maxmag;
        EXPECT_EQ((*AsGrid(mesh))(0, 0, 0).x, c.x) << c.maxmag;
        EXPECT_EQ((*AsGrid(mesh))(0, 0, 0).z, -c.x) << c.maxmag;
    }
}

TEST(NewMesh, MissingOrUnusableRangeGivesTheNodeBox) {
    std::string text = ConverterText(4, 3);
    text = Replace(text, "# xmin: -0.5\n", "");             // missing
    text = Replace(text, "# ymin: -0.5\n", "# ymin: 7\n");  // used as given
    text = Replace(text, "# zmin: -0.5\n", "# zmin: nan\n");
    text = Replace(text, "# xmax: 3.5\n", "# xmax: 1e999\n");  // overflows a double
    text = Replace(text, "# ymax: 2.5\n", "# ymax: 1e300\n");  // overflows a float
    text = Replace(text, "# zmax:  0.5\n", "# zmax: -inf\n");
    ReportLog log;
    auto mesh = ReadMesh("range", text);
    ASSERT_NE(AsGrid(mesh), nullptr);
    BoundingBox range;
    mesh->GetRange(range);
    ExpectBox(range, Vec3f(-0.5f, 7.0f, -0.5f), Vec3f(3.5f, 2.5f, 0.5f));
    List<Vec3f> boundary;
    mesh->GetBoundaryList(boundary);
    ASSERT_EQ(boundary.GetSize(), 5);
    EXPECT_EQ(boundary[2].x, 3.5f);
    EXPECT_EQ(boundary[2].y, 2.5f);
    EXPECT_EQ(boundary[2].z, 0.0f);
    EXPECT_EQ(log.size(), 0u) << log.Text();

    // znodes 2 without a z range: -0.5 to 1.5, zmid 0.5.
    std::string deep = HeaderText(1, 1) + "1 1 1\n2 2 2\n" + TAIL;
    deep = Replace(deep, "# znodes: 1", "# znodes: 2");
    deep = Replace(deep, "# zmin: -0.5\n", "");
    deep = Replace(deep, "# zmax:  0.5\n", "");
    auto deepmesh = ReadMesh("deep", deep);
    ASSERT_NE(AsGrid(deepmesh), nullptr);
    deepmesh->GetRange(range);
    EXPECT_EQ(range.min.z, -0.5f);
    EXPECT_EQ(range.max.z, 1.5f);
    deepmesh->GetBoundaryList(boundary);
    EXPECT_EQ(boundary[0].z, 0.5f);
    EXPECT_EQ((*AsGrid(deepmesh))(0, 0, 1).x, 2.0f);
}

// Lengths in the units of the base and step sizes become node units, so the
// range box and the nodes (node i at i) agree; a file whose base is 0 and
// step 1 keeps its range as written; one whose base and step cannot convert
// has the node box, as its range cannot be placed among the nodes.
TEST(NewMesh, RangeInPhysicalUnitsBecomesNodeUnits) {
    struct Case {
        const char *base, *step, *min, *max;
        float lo, hi;
    } cases[] = {
        {"2.5e-9", "5e-9", "0", "3.2e-7", -0.5f, 63.5f},  // cells of 5 nm, base at a centre
        {"0", "5e-9", "-2.5e-9", "3.175e-7", -0.5f, 63.5f},
        {"0", "1", "-0.5", "63.5", -0.5f, 63.5f},  // what tolvane writes
        {"0", "1", "7", "9.25", 7.0f, 9.25f},
        {"1", "0", "-0.5", "63.5", -0.5f, 63.5f},  // no usable step
        {"1", "0", "0", "3.2e-7", -0.5f, 63.5f},
        {"nan", "2", "-0.5", "63.5", -0.5f, 63.5f},
        {"nan", "5e-9", "0", "3.2e-7", -0.5f, 63.5f},
        {"2.5e-9", "inf", "0", "3.2e-7", -0.5f, 63.5f},
        // Nodes in falling order: node 0 at the top of the range.
        {"3.175e-7", "-5e-9", "0", "3.2e-7", -0.5f, 63.5f},
        {"1", "-2", "-0.5", "63.5", -31.25f, 0.75f},
    };
    for (const Case &c : cases) {
        std::string text = ConverterText(64, 1);
        text = Replace(text, "# xbase: 0\n", std::string("# xbase: ") + c.base + "\n");
        text = Replace(text, "# xstepsize: 1\n", std::string("# xstepsize: ") + c.step + "\n");
        text = Replace(text, "# xmin: -0.5\n", std::string("# xmin: ") + c.min + "\n");
        text = Replace(text, "# xmax: 63.5\n", std::string("# xmax: ") + c.max + "\n");
        ReportLog log;
        auto mesh = ReadMesh("units", text);
        ASSERT_NE(AsGrid(mesh), nullptr) << c.base << " " << c.step;
        BoundingBox range;
        mesh->GetRange(range);
        EXPECT_FLOAT_EQ(range.min.x, c.lo) << c.base << " " << c.step;
        EXPECT_FLOAT_EQ(range.max.x, c.hi) << c.base << " " << c.step;
        EXPECT_EQ(range.min.y, -0.5f);
        List<Vec3f> boundary;
        mesh->GetBoundaryList(boundary);
        EXPECT_FLOAT_EQ(boundary[2].x, c.hi);
        EXPECT_EQ(log.size(), 0u) << log.Text();
    }
}

// The reader scales the stored values by ValueRangeMaxMag and keeps the
// file's numbers besides, bit for bit as a single-precision read of them;
// the factor from a stored vector back to the value unit undoes the scale
// and applies the multiplier; the value in the unit is the file's number
// times the multiplier.  A scale of 1 keeps one block.
TEST(NewMesh, FileNumbersScaledValuesAndValuesInTheUnit) {
    struct Case {
        const char *maxmag, *multiplier;
        float scale;    // what the stored values are the numbers times
        double factor;  // value_factor
        double unit;    // what a number is times in the unit
    } cases[] = {
        {"2", "3", 0.5f, 6.0, 3.0},
        {"8e5", "1", static_cast<float>(1 / 8e5), 1 / double(static_cast<float>(1 / 8e5)), 1.0},
        {"3", "1e3", static_cast<float>(1.0 / 3), 1e3 / double(static_cast<float>(1.0 / 3)), 1e3},
        {"1e-9", "2", 1.0f, 2.0, 2.0},  // a range this small scales nothing
        {"1", "0", 1.0f, 1.0, 1.0},     // a multiplier of 0 is taken as 1
        {"0.5", "nan", 2.0f, 0.5, 1.0},
    };
    const std::string numbers = "8e5 -0.1 3.0000001\n1e-7 16777217 -2.5e5\n";
    const Vec3f file[2] = {{8e5f, -0.1f, 3.0000001f}, {1e-7f, 16777217.0f, -2.5e5f}};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.maxmag) + " " + c.multiplier);
        std::string text = HeaderText(2, 1) + numbers + TAIL;
        text = Replace(text, "# valuemultiplier: 1",
                       std::string("# valuemultiplier: ") + c.multiplier);
        text = Replace(text, "ValueRangeMaxMag:  1.", std::string("ValueRangeMaxMag: ") + c.maxmag);
        auto mesh = ReadMesh("physical", text);
        const GridVec3f *grid = AsGrid(mesh);
        ASSERT_NE(grid, nullptr);
        const FieldInfo &info = grid->GetInfo();
        EXPECT_EQ(info.value_scale, c.scale);
        EXPECT_EQ(info.value_factor, c.factor);
        EXPECT_EQ(info.ValueMultiplier(), c.unit);
        EXPECT_TRUE(info.has_valuemultiplier && info.has_valuerange);
        EXPECT_EQ(grid->GetFileValueBlock() == grid->GetNodeBlock(), c.scale == 1.0f);
        for (int i = 0; i < 2; ++i) {
            Vec3f stored, number;
            double unit[3];
            ASSERT_TRUE(grid->GetNodeValue(i, 0, 0, stored));
            ASSERT_TRUE(mesh->GetFileNodeValue(i, 0, 0, number));
            ASSERT_TRUE(mesh->GetNodeValueInUnit(i, 0, 0, unit));
            EXPECT_EQ(std::memcmp(&number, &file[i], sizeof number), 0);
            const Vec3f scaled = c.scale * file[i];
            EXPECT_EQ(std::memcmp(&stored, &scaled, sizeof stored), 0);
            EXPECT_EQ(unit[0], file[i].x * c.unit);
            EXPECT_EQ(unit[2], file[i].z * c.unit);
        }
        Vec3f v;
        double unit[3];
        EXPECT_FALSE(mesh->GetFileNodeValue(2, 0, 0, v));
        EXPECT_FALSE(mesh->GetNodeValueInUnit(0, 1, 0, unit));
    }
    // Scaled on several threads, each taking a share of the nodes.
    for (const char *threads : {"1", "3", "7"}) {
        ScopedThreadCount count(threads);
        std::string text = HeaderText(7, 1);
        for (int n = 0; n < 7; ++n) text += std::to_string(n) + " " + std::to_string(-n) + " 3e5\n";
        text = Replace(text + TAIL, "ValueRangeMaxMag:  1.", "ValueRangeMaxMag: 8");
        auto mesh = ReadMesh("threads", text);
        ASSERT_NE(AsGrid(mesh), nullptr) << threads;
        for (int n = 0; n < 7; ++n) {
            const Vec3f file(static_cast<float>(n), static_cast<float>(-n), 3e5f);
            const Vec3f stored = 0.125f * file;
            EXPECT_EQ(std::memcmp(&AsGrid(mesh)->GetFileValueBlock()[n], &file, sizeof file), 0);
            EXPECT_EQ(std::memcmp(&AsGrid(mesh)->GetNodeBlock()[n], &stored, sizeof file), 0);
        }
    }
    auto plain = ReadMesh("plain", ConverterText(2, 1));
    ASSERT_NE(AsGrid(plain), nullptr);
    EXPECT_EQ(AsGrid(plain)->GetInfo().value_factor, 1.0);
    EXPECT_EQ(AsGrid(plain)->GetFileValueBlock(), AsGrid(plain)->GetNodeBlock());
    Vec3f v;
    EXPECT_FALSE(EmptyMesh().GetFileNodeValue(0, 0, 0, v));
}

// A block lent to the read (NodeBlockLoan) is the grid's block of the
// file's numbers, filled in place; a scaling reader keeps its scaled
// values in a block of its own.  A grid of another node count takes no
// loan, a loan is taken once, only the read it is lent to takes it, and
// the grid never frees the lent block.
TEST(NewMesh, LentBlockHoldsTheFileNumbers) {
    const Vec3f nan(std::nanf(""), std::nanf(""), std::nanf(""));
    for (const char *threads : {"1", "3"}) {
        for (const char *maxmag : {"1", "8"}) {
            SCOPED_TRACE(std::string(threads) + " threads, ValueRangeMaxMag " + maxmag);
            ScopedThreadCount count(threads);
            std::string text = HeaderText(7, 1);
            for (int n = 0; n < 7; ++n)
                text += std::to_string(n) + " " + std::to_string(-n) + " 3e5\n";
            text = Replace(text + TAIL, "ValueRangeMaxMag:  1.",
                           std::string("ValueRangeMaxMag: ") + maxmag);
            std::vector<Vec3f> block(9, nan);
            NodeBlockLoan loan(&block[1], 7);
            auto mesh = ReadMesh("lent", text, &loan);
            ASSERT_NE(AsGrid(mesh), nullptr);
            EXPECT_TRUE(loan.Taken());
            const GridVec3f &grid = *AsGrid(mesh);
            EXPECT_EQ(grid.GetFileValueBlock(), &block[1]);
            EXPECT_EQ(grid.GetNodeBlock() == &block[1], std::string(maxmag) == "1");
            for (int n = 0; n < 7; ++n) {
                const Vec3f file(static_cast<float>(n), static_cast<float>(-n), 3e5f);
                const Vec3f stored = (std::string(maxmag) == "1" ? 1.0f : 0.125f) * file;
                EXPECT_EQ(std::memcmp(&block[1 + n], &file, sizeof file), 0) << n;
                EXPECT_EQ(std::memcmp(&grid.GetNodeBlock()[n], &stored, sizeof file), 0) << n;
            }
            EXPECT_TRUE(std::isnan(block[0].x) && std::isnan(block[8].z));
            // Taken once: the next grid gets a block of its own.
            auto again = ReadMesh("again", text, &loan);
            ASSERT_NE(AsGrid(again), nullptr);
            EXPECT_NE(AsGrid(again)->GetFileValueBlock(), &block[1]);
        }
    }
    std::vector<Vec3f> block(6, nan);
    {
        NodeBlockLoan two(block.data(), 2);
        NodeBlockLoan inner(block.data() + 2, 4);
        auto other = ReadMesh("other", ConverterText(2, 1), &inner);  // 2 nodes: not the loan's 4
        ASSERT_NE(AsGrid(other), nullptr);
        EXPECT_NE(AsGrid(other)->GetFileValueBlock(), block.data() + 2);
        // A read lent nothing takes no block, whatever loans are about.
        auto unlent = ReadMesh("unlent", ConverterText(2, 1));
        ASSERT_NE(AsGrid(unlent), nullptr);
        EXPECT_NE(AsGrid(unlent)->GetFileValueBlock(), block.data());
        EXPECT_FALSE(inner.Taken() || two.Taken());
        auto four = ReadMesh("four", ConverterText(2, 2), &inner);
        ASSERT_NE(AsGrid(four), nullptr);
        EXPECT_EQ(AsGrid(four)->GetFileValueBlock(), block.data() + 2);
        // Sized again, the grid lets the block go and takes one of its own.
        AsGrid(four)->SetDimensions(3, 1, 1);
        EXPECT_NE(AsGrid(four)->GetNodeBlock(), block.data() + 2);
    }
    GridVec3f after("after", 2, 1, 1, BoundingBox(), List<Vec3f>());
    EXPECT_NE(after.GetNodeBlock(), block.data());  // the loans ended with their scope
}

TEST(NewMesh, CountsTheFileCannotHoldAreRefusedAtOnce) {
    // Were these counts allocated, the process would end (an array that
    // large overflows) or run out of memory; the file holds one node.
    // 40000 x 40000 nodes promise 19.2 GB: under an address-space limit far
    // below that an allocation for them fails at once and ends the process
    // with its own report, so the refusal before allocating shows.
    ScopedAddressSpaceLimit limit(std::size_t{2} << 30);
    if (limit.Active()) {
        void *promised = std::calloc(std::size_t{40000} * 40000, sizeof(Vec3f));
        const bool granted = promised != nullptr;
        std::free(promised);
        ASSERT_FALSE(granted) << "the address-space limit does not bite";
    }
    struct Case {
        const char *nx, *ny;
    } cases[] = {{"2000000000", "2000000000"},
                 {"40000", "40000"},
                 {"1000", "1000"},
                 {"99999999999", "1"},
                 {"2", "1"}};
    for (const Case &c : cases) {
        std::string text = HeaderText(1, 1) + "0 0 0\n";
        text = Replace(text, "# xnodes: 1", std::string("# xnodes: ") + c.nx);
        text = Replace(text, "# ynodes: 1", std::string("# ynodes: ") + c.ny);
        ReportLog log;
        auto mesh = ReadMesh("huge", text);
        EXPECT_TRUE(IsEmptyMesh(mesh)) << c.nx;
        ASSERT_EQ(log.size(), 1u) << log.Text();
        EXPECT_EQ(log.Count("line 548)"), 1) << log.Text();
    }
    // Six bytes per node are enough.
    ReportLog log;
    auto mesh = ReadMesh("tight", HeaderText(2, 1) + "1 2 3\n4 5 6\n");
    ASSERT_NE(AsGrid(mesh), nullptr);
    EXPECT_EQ((*AsGrid(mesh))(1, 0, 0).z, 6.0f);
    EXPECT_EQ(log.Count("line 560)"), 1);
}

TEST(NewMesh, ZeroCountGivesAnEmptyGrid) {
    std::string text = Replace(HeaderText(1, 1), "# xnodes: 1", "# xnodes: 0") + TAIL;
    ReportLog log;
    auto mesh = ReadMesh("zero", text);
    ASSERT_NE(AsGrid(mesh), nullptr);
    int nx, ny, nz;
    EXPECT_EQ(AsGrid(mesh)->GetDimensions(nx, ny, nz), 0);
    EXPECT_EQ(log.size(), 0u) << log.Text();
}

TEST(NewMeshDeathTest, NegativeCountIsFatal) {
    std::string text = Replace(ConverterText(1, 1), "# ynodes: 1", "# ynodes: -1");
    std::string path = WriteFile("negative", text);
    EXPECT_EXIT(
        {
            KvxFileInput reader(path.c_str(), std::fopen(path.c_str(), "rb"));
            delete reader.NewMesh();
        },
        ::testing::ExitedWithCode(1), "Array3D::Allocate.*line 91.*ERROR: Bad parameter");
}

TEST(NewMesh, SecondCallReadsTheNextSegmentFromWhereTheFirstEnded) {
    std::string first = ConverterText(2, 1);
    std::string second = Replace(ConverterText(1, 1), "# KALVO: rectangular mesh v0.99\n", "");
    second = Replace(second, DataText(SmallField(1)), "9 8 7\n");
    FILE *stream = nullptr;
    auto reader = ReaderOn("twosegs", first + second, &stream);
    std::unique_ptr<Mesh> one(reader->NewMesh());
    ASSERT_NE(AsGrid(one), nullptr);
    // The stream stands right behind "# End: segment".
    EXPECT_EQ(std::ftell(stream), static_cast<long>(first.size()));
    std::unique_ptr<Mesh> two(reader->NewMesh());
    ASSERT_NE(AsGrid(two), nullptr);
    EXPECT_EQ((*AsGrid(two))(0, 0, 0).x, 9.0f);
    ReportLog log;
    std::unique_ptr<Mesh> three(reader->NewMesh());
    EXPECT_TRUE(IsEmptyMesh(three));
    EXPECT_EQ(log.Count("line 476)"), 1);
}

TEST(NewMesh, ReadsFromAPipe) {
    // A stream whose size is unknown: no size check, the data are gathered
    // as they arrive; the mesh is the same.
    const std::string text = ConverterText(5, 4);
    for (std::size_t keep : {text.size(), text.size() - 60}) {
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        ASSERT_EQ(write(fds[1], text.data(), keep), static_cast<ssize_t>(keep));
        close(fds[1]);
        ReportLog log;
        KvxFileInput reader("pipe", fdopen(fds[0], "rb"));
        std::unique_ptr<Mesh> mesh(reader.NewMesh());
        if (keep == text.size()) {
            ASSERT_NE(AsGrid(mesh), nullptr);
            EXPECT_EQ((*AsGrid(mesh))(4, 3, 0).z, SmallField(20)[19].z);
            EXPECT_EQ(log.size(), 0u) << log.Text();
        } else {
            EXPECT_TRUE(IsEmptyMesh(mesh));
            EXPECT_EQ(log.Count("line 548)"), 1) << log.Text();
        }
    }
}

// Feeds a stream without end: head once, then chunk again and again, from
// a thread of this process, until the reading side is closed.
FILE *EndlessStream(const std::string &head, const std::string &chunk) {
    int fds[2];
    if (pipe(fds) != 0) return nullptr;
    std::signal(SIGPIPE, SIG_IGN);
    std::thread([fd = fds[1], head, chunk] {
        std::string block;
        while (block.size() < 65536) block += chunk;
        bool ok = write(fd, head.data(), head.size()) == static_cast<ssize_t>(head.size());
        while (ok) ok = write(fd, block.data(), block.size()) > 0;
        close(fd);
    }).detach();
    return fdopen(fds[0], "rb");
}

// Reads the endless stream head, chunk, chunk ... through NewMesh with an
// address-space limit of 128 MiB beyond what the process uses, inside a
// read scope when scoped.  Ends the process: status 3 after a ReadFailure
// (its text on standard error), 0 after a read that came back.
[[noreturn]] void ReadEndlessStream(const std::string &head, const std::string &chunk,
                                    bool scoped) {
    FILE *stream = EndlessStream(head, chunk);
    const rlim_t cap = static_cast<rlim_t>(AddressSpaceBytes()) + (128u << 20);
    const rlimit limit{cap, cap};
    if (stream == nullptr || setrlimit(RLIMIT_AS, &limit) != 0) std::exit(2);
    KvxFileInput reader("endless", stream);
    if (!scoped) {
        delete reader.NewMesh();
        std::exit(0);
    }
    ReadScope scope;
    try {
        delete reader.NewMesh();
    } catch (const ReadFailure &failure) {
        std::fprintf(stderr, "read failed: %s\n", failure.what());
        std::exit(3);
    }
    std::exit(0);
}

TEST(NewMeshDeathTest, MemoryThatRunsOutIsReportedNeverAnAbort) {
    // A line without end (its text is joined in a standard string) and the
    // data of a stream whose size is unknown (gathered in a standard
    // vector) under an address-space limit: the read ends with the report
    // "Insufficent working memory", status 1, not with an uncaught
    // std::bad_alloc; inside a read scope it is the failure of the read.
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer reserves terabytes of shadow memory, so no "
                    "address-space limit can be set under it, and its operator new "
                    "aborts instead of throwing";
#endif
    struct Case {
        const char *what;
        std::string head, chunk;
    } cases[] = {
        {"endless line",
         "# KALVO: rectangular mesh v0.99\n# Begin: Segment\n# Title: ", "aaaaaaaaaaaaaaaa"},
        {"endless data on a pipe", HeaderText(40000, 40000), "1 2 3\n"},
    };
    for (const Case &c : cases) {
        for (bool scoped : {false, true}) {
            EXPECT_EXIT(ReadEndlessStream(c.head, c.chunk, scoped),
                        ::testing::ExitedWithCode(scoped ? 3 : 1),
                        std::string(scoped ? "read failed: " : "") +
                            "Fatal error occurred in KvxFileInput::(NewMesh|ReadTextLine)(.|\n)*"
                            "ERROR: Insufficent working memory")
                << c.what << (scoped ? " in a read scope" : "");
        }
    }
}

// ---------------------------------------------------------------------------
// Round trip: a VIO file through tolvane, read back through NewReader.

TEST(RoundTrip, TolvaneThenNewReaderGivesTheFieldBack) {
    const char *tolvane = std::getenv("TAMRIN_TOLVANE");
    if (tolvane == nullptr) GTEST_SKIP() << "TAMRIN_TOLVANE not set";
    std::mt19937_64 rng(1997);
    std::uniform_real_distribution<double> mantissa(-1.0, 1.0);
    std::uniform_int_distribution<int> exponent(-30, 30);
    struct Size {
        int nx, ny;
    } sizes[] = {{1, 1}, {7, 5}, {64, 33}};
    for (const Size &s : sizes) {
        SCOPED_TRACE(std::to_string(s.nx) + "x" + std::to_string(s.ny));
        // File order: x outer, y inner; three doubles per node.
        std::vector<double> doubles;
        for (int n = 0; n < s.nx * s.ny * 3; ++n) {
            int kind = n % 7;
            double d = mantissa(rng) * std::pow(10.0, exponent(rng));
            doubles.push_back(kind == 0 ? 0.0 : kind == 1 ? mantissa(rng) : d);
        }
        VioLayout layout;
        layout.nx = s.nx;
        layout.ny = s.ny;
        layout.data = doubles;
        std::string vio = WriteFile("round.vio", VioBytes(layout));
        std::string kvx = Path("round.kvx");
        std::string command = std::string(tolvane) + " " + vio + " > " + kvx;
        ASSERT_EQ(std::system(command.c_str()), 0);

        ReportLog log;
        std::unique_ptr<VectorFieldFileInput> reader(VectorFieldFileInput::NewReader(kvx.c_str()));
        ASSERT_NE(reader, nullptr);
        EXPECT_STREQ(reader->GetFileTypeDescription(), "KALVO (.kvx) Input File");
        std::unique_ptr<Mesh> mesh(reader->NewMesh());
        GridVec3f *grid = AsGrid(mesh);
        ASSERT_NE(grid, nullptr);
        EXPECT_EQ(log.size(), 0u) << log.Text();
        BoundingBox range;
        grid->GetRange(range);
        ExpectBox(range, Vec3f(-0.5f, -0.5f, -0.5f),
                  Vec3f(static_cast<float>(s.nx - 0.5), static_cast<float>(s.ny - 0.5), 0.5f));
        int mismatches = 0;
        for (int i = 0; i < s.nx; ++i)
            for (int j = 0; j < s.ny; ++j) {
                const double *d = &doubles[3 * (i * s.ny + j)];
                const float field[3] = {static_cast<float>(d[0]), static_cast<float>(d[2]),
                                        static_cast<float>(-d[1])};
                const Vec3f &v = (*grid)(i, j, 0);
                const float got[3] = {v.x, v.y, v.z};
                for (int c = 0; c < 3; ++c) {
                    char eight[32];
                    std::snprintf(eight, sizeof eight, "%.8g", static_cast<double>(field[c]));
                    float want = static_cast<float>(std::strtod(eight, nullptr));
                    bool close = std::fabs(got[c] - field[c]) <= 1.2e-7 * std::fabs(field[c]);
                    if (Bits(got[c]) != Bits(want) || !close) ++mismatches;
                }
            }
        EXPECT_EQ(mismatches, 0);
    }
}

}  // namespace

// ---------------------------------------------------------------------------
// The data section of a regular file on several threads

namespace {

// What one read of a file gives: the mesh's size and node bits (none for
// an empty mesh), every report, and where the stream stands afterwards.
struct ReadOutcome {
    bool grid = false;
    int nx = 0, ny = 0, nz = 0;
    std::vector<unsigned char> bits;
    std::vector<std::string> reports;
    long position = -1;
    int segments = 0;  // meshes read before the stream ran out
};

// Reads every segment of the file, with TAMRIN_THREADS set to threads;
// through a pipe (word by word, whatever its size) when piped.
ReadOutcome ReadWithThreads(const std::string &path, const char *threads, bool piped = false) {
    ScopedThreadCount count(threads);
    ReadOutcome out;
    ReportLog log;
    std::unique_ptr<fuzzentry::FedPipe> pipe;
    if (piped) pipe = std::make_unique<fuzzentry::FedPipe>(fuzzentry::FileBytes(path.c_str()));
    FILE *f = std::fopen(piped ? pipe->Name().c_str() : path.c_str(), "rb");
    KvxFileInput reader(path.c_str(), f);
    for (int s = 0; s < 3; ++s) {
        std::unique_ptr<Mesh> mesh(reader.NewMesh());
        if (s == 0) out.position = std::ftell(f);
        if (GridVec3f *grid = AsGrid(mesh)) {
            ++out.segments;
            out.grid = true;
            const int n = grid->GetDimensions(out.nx, out.ny, out.nz);
            const auto *p = reinterpret_cast<const unsigned char *>(grid->GetNodeBlock());
            out.bits.insert(out.bits.end(), p, p + sizeof(Vec3f) * n);
        }
    }
    for (const CapturedReport &r : log.reports()) out.reports.push_back(r.message);
    return out;
}

// The text of values, one word a line, or all on one line between mixed
// white space.
std::string OneWordALine(const std::vector<Vec3f> &values) {
    std::string text;
    for (const Vec3f &v : values) text += Format("%.9g\n%.9g\n%.9g\n", v.x, v.y, v.z);
    return text;
}
std::string OneLine(const std::vector<Vec3f> &values) {
    std::string text;
    for (const Vec3f &v : values) text += Format("%.9g \t%.9g\r\n\v%.9g   ", v.x, v.y, v.z);
    return text + "\n";
}

}  // namespace

// While one lives, the allocator fills the memory it gives out with a
// pattern (glibc's M_PERTURB; the sanitizer build's allocator ignores it,
// and gives out fresh zero pages beyond the first 4 KiB of a block), so
// that a node that a reader leaves unwritten shows.
class PerturbedAllocations {
  public:
    PerturbedAllocations() { Set(0xA5); }
    ~PerturbedAllocations() { Set(0); }
    PerturbedAllocations(const PerturbedAllocations &) = delete;
    PerturbedAllocations &operator=(const PerturbedAllocations &) = delete;

  private:
    static void Set(int byte) {
#ifdef M_PERTURB
        mallopt(M_PERTURB, byte);
#else
        (void)byte;
#endif
    }
};

TEST(NewMesh, EveryNodeIsReadIntoMemoryThatHeldOtherValues) {
    // The grid's nodes are not cleared before the reading writes them:
    // every node must hold its value over memory that held others, on one
    // thread and on several, for ranges whose values are kept and for
    // ranges read twice (one-character words, more than a range keeps).
    PerturbedAllocations perturbed;
    FieldWriteOptions options;
    options.title = "field.kvx";
    struct File {
        std::string text;
        std::vector<Vec3f> field;
    };
    std::vector<File> files;
    for (const float shift : {0.0f, 7.0f}) {
        std::vector<Vec3f> field = SmallField(33 * 31 * 3);
        for (Vec3f &v : field) v.x += shift;
        files.push_back({KvxHeaderText(33, 31, 3, options) + DataText(field) + TAIL, field});
    }
    File digits{KvxHeaderText(1000, 300, 1, options), {}};
    for (int n = 0; n < 1000 * 300; ++n) {
        const int d[3] = {(3 * n) % 10, (3 * n + 1) % 10, (3 * n + 2) % 10};
        for (const int digit : d) digits.text += static_cast<char>('0' + digit) + std::string(" ");
        digits.field.emplace_back(static_cast<float>(d[0]), static_cast<float>(d[1]),
                                  static_cast<float>(d[2]));
    }
    files.push_back({digits.text + TAIL, digits.field});
    for (const File &file : files) {
        const std::string path = WriteFile("perturbed.kvx", file.text);
        std::vector<unsigned char> want(sizeof(Vec3f) * file.field.size());
        std::memcpy(want.data(), file.field.data(), want.size());
        for (const char *threads : {"1", "3"}) {
            const ReadOutcome read = ReadWithThreads(path, threads);
            EXPECT_TRUE(read.bits == want) << file.field.size() << " nodes, " << threads;
            EXPECT_EQ(read.segments, 1) << file.field.size() << " nodes, " << threads;
        }
    }
}

TEST(NewMesh, ThreadedReadGivesTheBitsReportsAndPositionOfTheOneThreadRead) {
    struct Case {
        const char *name;
        std::string text;
    };
    auto header = [](int nx, int ny, int nz) {
        FieldWriteOptions options;
        options.title = "field.kvx";
        return KvxHeaderText(nx, ny, nz, options);
    };
    const std::vector<Vec3f> field = SmallField(33 * 31 * 3);
    auto first = [&](int n) { return std::vector<Vec3f>(field.begin(), field.begin() + n); };
    const std::string data33 = DataText(first(33 * 31));
    const std::string long_word(1100, '7');
    // One-character words, more in a range of two or three threads than a
    // thread keeps the values of before its range's place is known.
    std::string digits;
    for (int w = 0; w < 3 * 1000 * 300; ++w)
        digits += w == 800000 ? "x\n" : std::to_string(w % 10) + " ";
    // The same with words that no short path takes, every 997th, so that
    // such words lie across the windows of ranges larger than a window;
    // and with a word too long in the second window of a range.
    std::string mixed;
    for (int w = 0; w < 3 * 1000 * 300; ++w)
        mixed += w % 997 == 0 ? "1234567890123456789012345e-30 " : std::to_string(w % 10) + " ";
    std::string mixed_too_long = mixed;
    std::string clean_digits;
    for (int w = 0; w < 3 * 1000 * 300; ++w) clean_digits += std::to_string(w % 10) + " ";
    mixed_too_long.insert(mixed_too_long.find(' ', 530000) + 1, long_word + " ");
    const std::vector<Case> cases = {
        {"1xN", header(1, 77, 1) + DataText(first(77)) + TAIL},
        {"Nx1", header(77, 1, 1) + DataText(first(77)) + TAIL},
        {"33x31", header(33, 31, 1) + data33 + TAIL},
        {"33x31x3", header(33, 31, 3) + DataText(field) + TAIL},
        {"one word a line", header(33, 31, 1) + OneWordALine(first(33 * 31)) + TAIL},
        {"one line", header(33, 31, 1) + OneLine(first(33 * 31)) + TAIL},
        {"words of every form",
         header(3, 3, 1) +
             "+1 0x1p-3 inf -INF nan 1d5 1.5D-3 .5 -0\n1e-50 1e39 3.4028235e38 "
             "0.000000000000000000000000000000000000000000001 123456789012345678901234 7 8 9 "
             "1e+22 1e-22\n2.5e-310 5 6 7 8 9\n" +
             TAIL},
        {"bad words",
         header(33, 31, 1) + Replace(Replace(data33, "12.5", "abc"), "40", "-") + TAIL},
        {"bad word in the last, incomplete node",
         header(33, 31, 1) + DataText(first(33 * 31 - 1)) + "1 zz\n"},
        {"bad word, then a word too long",
         header(33, 31, 1) + Replace(Replace(data33, "3.5", "x3"), "300 ", long_word + " ") + TAIL},
        {"word too long in the node of a bad word",
         header(33, 31, 1) + Replace(data33, "300 ", "q " + long_word + " ") + TAIL},
        {"short data", header(33, 31, 1) + DataText(first(33 * 31 - 10)) + TAIL},
        {"short data, no trailer", header(33, 31, 1) + DataText(first(33 * 31 - 10))},
        {"last word at the end of the file",
         header(33, 31, 1) + data33.substr(0, data33.size() - 1)},
        {"more words than nodes, then a second segment", header(33, 31, 1) + data33 + "1 2 3\n" +
                                                             TAIL + header(2, 1, 1).substr(32) +
                                                             "9 8 7 6 5 4\n" + TAIL},
        {"no data at all", header(33, 31, 1)},
        {"one-character words", header(1000, 300, 1) + digits + TAIL},
        {"long words among one-character words", header(1000, 300, 1) + mixed + TAIL},
        {"a word too long in a range's second window",
         header(1000, 300, 1) + mixed_too_long + TAIL},
        {"a large segment, more words, then a second segment",
         header(1000, 300, 1) + clean_digits + "1 2 3\n" + TAIL + header(2, 1, 1).substr(32) +
             "9 8 7 6 5 4\n" + TAIL},
    };
    PerturbedAllocations perturbed;  // a node left unwritten shows
    for (const Case &c : cases) {
        const std::string path = WriteFile("threads.kvx", c.text);
        const ReadOutcome one = ReadWithThreads(path, "1");
        // A large file is read in ranges even on one thread: the word by
        // word reading of a pipe gives the same.
        const ReadOutcome piped = ReadWithThreads(path, "1", true);
        EXPECT_TRUE(piped.bits == one.bits) << c.name << ", piped";
        EXPECT_EQ(piped.reports, one.reports) << c.name << ", piped";
        EXPECT_EQ(piped.segments, one.segments) << c.name << ", piped";
        for (const char *threads : {"2", "7", "64"}) {
            const ReadOutcome many = ReadWithThreads(path, threads);
            const std::string what = std::string(c.name) + ", " + threads + " threads";
            EXPECT_EQ(many.grid, one.grid) << what;
            EXPECT_EQ(many.nx, one.nx) << what;
            EXPECT_EQ(many.ny, one.ny) << what;
            EXPECT_EQ(many.nz, one.nz) << what;
            EXPECT_TRUE(many.bits == one.bits) << what;
            EXPECT_EQ(many.reports, one.reports) << what;
            EXPECT_EQ(many.position, one.position) << what;
            EXPECT_EQ(many.segments, one.segments) << what;
        }
    }
}
