// otherformats_test.cpp - what the readers of other programs' files share:
// type detection after KVX and VIO, the array named after a colon, the
// refusal of an array for a file of one field, the JSON reader.  The
// readers themselves are tested against VTK's and NumPy's own writers in
// tests/python.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "kvx_testsupport.h"
#include "read/arrayread.h"
#include "read/otherformats.h"
#include "support/jsonvalue.h"
#include <tamrin/series.h>
#include <tamrin/vecfile.h>

using namespace tamrin;

namespace {

using kvxtest::WriteFile;

// The description of the type NewReader picks for the bytes, or "" for none.
std::string TypeOf(const std::string &name, const std::string &bytes) {
    const std::string path = WriteFile(name, bytes);
    ReadScope scope(ReadScope::Collect);
    std::unique_ptr<VectorFieldFileInput> reader(VectorFieldFileInput::NewReader(path.c_str()));
    return reader ? reader->GetFileTypeDescription() : "";
}

TEST(OtherFormats, TypesAreToldByContentAfterKvxAndVio) {
    struct Case {
        // The name endings often disagree with the bytes or say nothing, as with a.dat, so only
        // the content can give the expected type. Signatures cut short by a byte or more must give
        // no type. The bytes are a C string and end at the first zero: the .npy case writes seven
        // bytes, up to \x01.
        const char *name, *bytes, *type;
    } cases[] = {
        {"a.vti", "<?xml version=\"1.0\"?>\n<VTKFile type=\"ImageData\" header_type=\"UInt64\">",
         "VTK XML image data (.vti) Input File"},
        {"a.dat", "<VTKFile header_type='UInt32' type='RectilinearGrid'>",
         "VTK XML rectilinear grid (.vtr) Input File"},
        // header_type is not the type.
        {"b.vti", "<VTKFile header_type=\"ImageData\" type=\"PolyData\">", ""},
        {"a.npy", "\x93NUMPY\x01\x00", "NumPy array (.npy) Input File"},
        {"a.npz", "PK\x03\x04", "NumPy archive (.npz) Input File"},
        // A KVX first line wins over anything after it.
        {"k.vti", "# KALVO: rectangular mesh\n<VTKFile type=\"ImageData\">",
         "KALVO (.kvx) Input File"},
        {"v.npy", "VecFil\x02", "VIO (.vio) Input File"},
        {"none.npy", "\x93NUMP", ""},
        {"none.npz", "PK\x03", ""},
        {"a.dat", "\x89HDF\r\n\x1a\n", "HDF5 (.h5) Input File"},
        {"cut.h5", "\x89HDF\r\n\x1a", ""},
        {"a.dat", "# vtk DataFile Version 3.0\n", "Legacy VTK (.vtk) Input File"},
        {"cut.vtk", "# vtk DataFile Versio", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(TypeOf(c.name, c.bytes), c.type);
    }
}

// The type tests' reading of a signature: all of its bytes, however long,
// or no match.
TEST(OtherFormats, ASignatureMatchesWholeOrNotAtAll) {
    std::string signature(150, 's');
    // The bytes are i * 7 modulo 256. Byte 0 is zero and byte 38 is a newline (266 - 256 = 10), so
    // neither a C string comparison nor a read of one line could compare the whole signature.
    for (std::size_t i = 0; i < signature.size(); ++i) signature[i] = static_cast<char>(i * 7);
    std::string late = signature;
    // One bit is changed near the end, at byte 140 of 150, so a test that compared only a leading
    // part would wrongly accept it.
    late[140] ^= 1;
    const struct Case {
        std::string content;
        bool match;
    } cases[] = {
        {signature + "more", true},
        {signature, true},
        {signature.substr(0, 149), false},
        {late, false},
        {"", false},
    };
    for (const Case &c : cases) {
        // Each case writes the same file name again, which is why the stream is closed at the end
        // of every pass.
        const std::string path = WriteFile("signature.bin", c.content);
        FILE *f = std::fopen(path.c_str(), "rb");
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(StartsWith(f, signature), c.match) << c.content.size();
        std::fclose(f);
    }
}

TEST(OtherFormats, ArrayNamedAfterAColon) {
    // Both files have to be there before the split, which depends on what exists: the last case,
    // whose file is missing, comes back whole with an empty array.
    const std::string path = WriteFile("split.vti", "x");
    const std::string odd = WriteFile("odd:name.vti", "x");
    struct Case {
        // A name that is itself a file is not split, even with a colon in it. For "odd:name.vti:m"
        // the part before the first colon is no file, so the second colon divides it. In ":a:b"
        // the file ends at the first colon, and the later one belongs to the array name.
        std::string path, file, array;
    } cases[] = {
        {path, path, ""},
        {path + ":m", path, "m"},
        {path + ":/group/m@3", path, "/group/m@3"},
        {path + ":a:b", path, "a:b"},
        {odd, odd, ""},
        {odd + ":m", odd, "m"},
        {"/no/such/file.vti:m", "/no/such/file.vti:m", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        std::string file, array;
        SplitArrayPath(c.path, file, array);
        EXPECT_EQ(file, c.file);
        EXPECT_EQ(array, c.array);
    }
}

TEST(OtherFormats, AnArrayOfAFileOfOneFieldIsAFailure) {
    ReadScope quiet(ReadScope::Collect);
    const std::string path = WriteFile("one.kvx", KvxText(1, 1, 1, {Vec3f(1, 2, 3)}));
    ReadRequest request;
    // The same request succeeds without an array first, so the failure that follows can only come
    // from the array name.
    EXPECT_TRUE(ReadVectorField(path.c_str(), request));
    request.array = "m";
    VectorFieldRead read = ReadVectorField(path.c_str(), request);
    EXPECT_FALSE(read);
    EXPECT_NE(read.report.find("holds one field, not an array named m"), std::string::npos)
        << read.report;
    // The colon form of the same through the one-argument read.
    read = ReadVectorField((path + ":m").c_str());
    // The one-argument read splits the name itself, so it reaches the same refusal without a
    // request.
    EXPECT_FALSE(read);
}

// The header-only shape reader takes every name the full read takes (an
// array after a colon included) and agrees with it on each: success, the
// node counts, the cause of a failure.
TEST(OtherFormats, ShapeReadTakesTheNamesOfTheFullRead) {
    ReadScope quiet(ReadScope::Collect);
    std::string values;
    // The extent "0 2 0 1 0 0" has 3 * 2 * 1 = 6 nodes, and three components each make the 18
    // values.
    for (int i = 0; i < 18; ++i) values += std::to_string(i % 5) + " ";
    // The arrays m and h have three components and can be read as fields; s has one value per
    // node, so naming it must fail. The plain file name succeeds although two arrays would fit.
    const std::string vti = WriteFile(
        "two.vti",
        "<?xml version=\"1.0\"?>\n"
        "<VTKFile type=\"ImageData\" version=\"1.0\" byte_order=\"LittleEndian\">\n"
        "<ImageData WholeExtent=\"0 2 0 1 0 0\" Origin=\"0 0 0\" Spacing=\"1 1 1\">\n"
        "<Piece Extent=\"0 2 0 1 0 0\"><PointData>\n"
        "<DataArray type=\"Float32\" Name=\"m\" NumberOfComponents=\"3\" format=\"ascii\">" +
            values +
            "</DataArray>\n"
            "<DataArray type=\"Float32\" Name=\"h\" NumberOfComponents=\"3\" format=\"ascii\">" +
            values +
            "</DataArray>\n"
            "<DataArray type=\"Float32\" Name=\"s\" format=\"ascii\">1 2 3 4 5 6</DataArray>\n"
            "</PointData></Piece></ImageData></VTKFile>\n");
    const std::string kvx =
        WriteFile("shape.kvx", KvxText(2, 1, 1, {Vec3f(1, 0, 0), Vec3f(0, 1, 0)}));
    const struct Case {
        std::string path;
        bool ok;
    } cases[] = {
        {vti, true},         {vti + ":m", true},
        {vti + ":h", true},  {vti + ":s", false},
        {vti + ":x", false}, {kvx, true},
        {kvx + ":m", false}, {"/no/such/file.vti:m", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        const FieldShapeRead shape = ReadFieldShape(c.path.c_str());
        const VectorFieldRead read = ReadVectorField(c.path.c_str());
        EXPECT_EQ(shape.ok, c.ok) << shape.report;
        EXPECT_EQ(bool(read), c.ok) << read.report;
        // The mesh is looked at only when the full read succeeded. If it failed against
        // expectation, the check above has already said so, and the null mesh is not touched.
        if (c.ok && read) {
            int nx, ny, nz;
            static_cast<GridVec3f *>(read.mesh.get())->GetDimensions(nx, ny, nz);
            EXPECT_EQ(std::vector<int>({shape.nx, shape.ny, shape.nz}),
                      std::vector<int>({nx, ny, nz}));
        } else {
            // The whole report is compared, so the shape reader must give the same cause in the
            // same words as the full read.
            EXPECT_EQ(shape.report, read.report);
        }
        // With a request, the name is the file's own, never split: as the
        // full read of the same name and request ("two.vti:m" is no file).
        const FieldShapeRead exact = ReadFieldShape(c.path.c_str(), ReadRequest());
        const VectorFieldRead exact_read = ReadVectorField(c.path.c_str(), ReadRequest());
        EXPECT_EQ(exact.ok, bool(exact_read)) << exact.report;
        // Only names without a colon can succeed here: "two.vti" still reads, while "two.vti:m",
        // good above, now names a file that does not exist. This relies on the scratch directory's
        // path having no colon.
        EXPECT_EQ(exact.ok, c.ok && c.path.find(':') == std::string::npos);
        if (!exact.ok) {
            EXPECT_EQ(exact.report, exact_read.report);
        }
    }
}

TEST(Json, ValuesAndRefusals) {
    JsonValue v;
    // ParseJson returns an empty string for success and the cause otherwise. The raw literal hands
    // the backslashes to the parser untouched, so it is the parser, not the C++ compiler, that
    // decodes the escapes.
    ASSERT_EQ(ParseJson(R"( {"step": [1e-9, 2, -3.5], "unit": "A\/m \u00e9\ud83d\ude00",
                              "t": true, "n": null, "o": {}} )",
                        v),
              "");
    ASSERT_EQ(v.type, JsonValue::OBJECT);
    const JsonValue *step = v.Find("step");
    ASSERT_TRUE(step != nullptr && step->items.size() == 3);
    EXPECT_EQ(step->items[0].number, 1e-9);
    EXPECT_EQ(step->items[2].number, -3.5);
    EXPECT_EQ(v.Find("unit")->text, "A/m \xc3\xa9\xf0\x9f\x98\x80");
    EXPECT_TRUE(v.Find("t")->boolean);
    // A member whose value is null is found and has the type NUL; only a member that is absent
    // gives a null pointer.
    EXPECT_EQ(v.Find("n")->type, JsonValue::NUL);
    EXPECT_EQ(v.Find("missing"), nullptr);
    struct Bad {
        std::string text, why;
    } bad[] = {
        {"{\"a\": 1,}", "line 1: a member name expected"},
        {"[1, 2", "line 1: ',' or ']' expected"},
        {"{\"a\"\n: nan}", "line 2: a value expected"},
        {"\"a\nb\"", "line 1: a control character in a string"},
        {"1 2", "line 1: text after the value"},
        {std::string(100, '['), "line 1: nested too deep"},
        {"\"\\x\"", "line 1: a bad escape in a string"},
    };
    for (const Bad &b : bad) {
        SCOPED_TRACE(b.text);
        EXPECT_EQ(ParseJson(b.text, v), b.why);
    }
    EXPECT_EQ(JsonString("a\"b\\c\n"), "\"a\\\"b\\\\c\\u000a\"");
}

}  // namespace

namespace {

TEST(SeriesFiles, CollectionAndSeriesJson) {
    const std::string pvd = WriteFile(
        "run.pvd", VtkCollectionText({"a.vti", "sub/b.npy", "/abs/c.vio"}, {0, 2.5e-9, 7}));
    // The folder keeps its final slash, so an entry's name can be appended directly. Relative
    // names are taken from the folder of the series file, and "/abs/c.vio" stays as it is.
    const std::string folder = pvd.substr(0, pvd.rfind('/') + 1);
    // The text starts with a UTF-8 byte order mark, which must not hide the JSON from either the
    // type check or the reader. The second entry has no time: it is accepted, with time 0 and
    // has_time false.
    const std::string json =
        WriteFile("run.series",
                  "\xEF\xBB\xBF {\"file-series-version\": \"1.0\", \"files\": ["
                  "{\"name\": \"a.vti\", \"time\": 0.5}, {\"name\": \"b.npy\"}]}");
    struct Case {
        std::string path;
        std::vector<SeriesEntry> want;
    } cases[] = {
        {pvd,
         {{folder + "a.vti", 0, true},
          {folder + "sub/b.npy", 2.5e-9, true},
          {"/abs/c.vio", 7, true}}},
        {json, {{folder + "a.vti", 0.5, true}, {folder + "b.npy", 0, false}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_TRUE(IsSeriesFile(c.path));
        std::vector<SeriesEntry> got;
        const Outcome read = ReadSeriesFile(c.path, got);
        ASSERT_TRUE(read) << read.report;
        // The counts must agree before the loop, which indexes both lists by the size of got.
        ASSERT_EQ(got.size(), c.want.size());
        for (std::size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].file, c.want[i].file);
            // Times are compared exactly, so 2.5e-9 must survive being printed into the collection
            // and parsed again.
            EXPECT_EQ(got[i].time, c.want[i].time);
            EXPECT_EQ(got[i].has_time, c.want[i].has_time);
        }
    }
}

TEST(SeriesFiles, Refusals) {
    struct Case {
        // In n.pvd the closing tags are absent too, yet the expected cause is the entry without a
        // file, so that is found first. x.pvd stops inside a tag and is bad XML. In k.series the
        // time is the string "1", which is refused rather than converted.
        const char *name, *text, *why;
    } cases[] = {
        {"e.pvd", "<VTKFile type=\"Collection\"><Collection></Collection></VTKFile>",
         "the collection names no data set"},
        {"t.pvd",
         "<VTKFile type=\"Collection\"><Collection><DataSet timestep=\"x\" file=\"a\"/>"
         "</Collection></VTKFile>",
         "bad timestep \"x\""},
        {"n.pvd", "<VTKFile type=\"Collection\"><Collection><DataSet timestep=\"1\"/>",
         "a DataSet has no file"},
        {"x.pvd", "<VTKFile type=\"Collection\"><Collection", "bad XML at line 1"},
        {"j.series", "{\"files\": [{\"time\": 1}]}", "an entry of \"files\" has no \"name\""},
        {"k.series", "{\"files\": [{\"name\": \"a\", \"time\": \"1\"}]}", "is not a number"},
        {"l.series", "{\"files\": []}", "the series names no file"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = WriteFile(c.name, c.text);
        std::vector<SeriesEntry> got;
        const Outcome read = ReadSeriesFile(path, got);
        EXPECT_FALSE(read);
        EXPECT_NE(read.report.find(c.why), std::string::npos) << read.report;
    }
    // A field file is no series file.
    EXPECT_FALSE(IsSeriesFile(WriteFile("f.vti", "<VTKFile type=\"ImageData\">")));
    // Being JSON is not enough: this object has no "files" member. The .vti above likewise has the
    // VTKFile root but not the type Collection.
    EXPECT_FALSE(IsSeriesFile(WriteFile("f.json", "{\"step\": [1, 1, 1]}")));
}

}  // namespace

// A regular file read by its head: the rest comes from the file when asked
// for (ReadAt, Complete), and a read past the end is refused; a pipe is
// read whole at once.
TEST(FileBytesTest, HeadThenTheRestOfAFileOrAPipeWhole) {
    std::string text;
    // The letters repeat every 26 bytes, so a piece taken from a wrong offset shows up unless it
    // is off by a multiple of 26.
    for (int i = 0; i < 5000; ++i) text += static_cast<char>('a' + i % 26);
    const std::string path = WriteFile("head.bin", text);
    FILE *stream = std::fopen(path.c_str(), "rb");
    ASSERT_NE(stream, nullptr);
    FileBytes bytes;
    std::string error;
    ASSERT_TRUE(bytes.Load(stream, error, 100)) << error;
    EXPECT_EQ(bytes.loaded(), 100u);
    // The size is that of the whole file from the start, though only 100 bytes are in memory.
    EXPECT_EQ(bytes.size(), text.size());
    EXPECT_FALSE(bytes.IsComplete());
    EXPECT_EQ(bytes.text(), text.substr(0, 100));
    struct Case {
        // The piece at 90 takes 10 bytes from the head and 190 from the file. In the last case
        // offset + n wraps round to 4, which would pass a plain check against the size of 5000.
        std::size_t offset, n;
        bool ok;
    } cases[] = {
        {0, 50, true},              // from memory
        {90, 200, true},            // across the head's end
        {3000, 2000, true},         // from the file, to its end
        {5000, 0, true},            // nothing at the end
        {4990, 11, false},          // one byte past the end
        {5001, 0, false},           // beyond the end
        {SIZE_MAX - 5, 10, false},  // no wrap round
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.offset) + "+" + std::to_string(c.n));
        std::string got(c.n, '\0');
        // Clearing the error keeps the message of one refused read from satisfying the check of
        // the next.
        error.clear();
        EXPECT_EQ(bytes.ReadAt(c.offset, c.n, reinterpret_cast<unsigned char *>(got.data()), error),
                  c.ok);
        if (c.ok) {
            EXPECT_EQ(got, text.substr(c.offset, c.n));
        } else {
            EXPECT_EQ(error, "the file ends early");
        }
    }
    // Complete still needs the open stream, as did the reads above, so the file is closed only
    // after it.
    ASSERT_TRUE(bytes.Complete(error)) << error;
    EXPECT_TRUE(bytes.IsComplete());
    EXPECT_EQ(bytes.text(), text);
    std::fclose(stream);

    // A pipe cannot seek, so the rest could not be fetched later by offset. The limit of 100
    // therefore does not cut the load, and the bytes are complete without a call to Complete.
    FILE *pipe = popen(("cat " + path).c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    FileBytes piped;
    ASSERT_TRUE(piped.Load(pipe, error, 100)) << error;
    EXPECT_TRUE(piped.IsComplete());
    EXPECT_EQ(piped.text(), text);
    // A stream from popen is closed with pclose, which also waits for the child process; fclose
    // would not.
    pclose(pipe);
}
