// convert_test.cpp - the conversion of one file: naming rules, the failures
// that end one file and leave nothing behind, --update, the output file
// that appears whole or not at all, and the NumPy header.

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <climits>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "kvx_testsupport.h"
#include "testutil.h"
#include <tamrin/convert.h>
#include <tamrin/kvxwrite.h>
#include <tamrin/npywrite.h>
#include <tamrin/outputfile.h>
#include <tamrin/vecfile.h>

#include "support/jsonvalue.h"

using namespace tamrin;

namespace fs = std::filesystem;

namespace {

const OutputFormat &Format(const char *name) {
    const OutputFormat *f = FindOutputFormat(name);
    EXPECT_NE(f, nullptr) << name;
    return *f;
}

// A fresh folder of its own for each test.
fs::path Folder(const std::string &name) {
    fs::path dir = kvxtest::ScratchDir() / name;
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

std::string Put(const fs::path &path, const std::string &bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
    return path.string();
}

// The names in a folder, sorted.
std::vector<std::string> Names(const fs::path &dir) {
    std::vector<std::string> names;
    for (const auto &e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

TEST(ConvertNames, TitleAndOutputName) {
    struct Case {
        const char *input, *title, *kvx, *npy;
    } cases[] = {
        {"m000123.vio", "m000123.kvx", "m000123.kvx", "m000123.npy"},
        {"run/m000123.vio", "run/m000123.kvx", "m000123.kvx", "m000123.npy"},
        {"run.vio.bak", "run.kvx", "run.kvx", "run.npy"},
        {"old.vio.d/f.vio", "old.kvx", "f.kvx", "f.npy"},
        {"FIELD.VIO", "FIELD.VIO", "FIELD.kvx", "FIELD.npy"},
        {"dir.d/field.kvx", "dir.d/field.kvx", "field.kvx", "field.npy"},
        {"noext", "noext", "noext.kvx", "noext.npy"},
        {".hidden", ".hidden", ".hidden.kvx", ".hidden.npy"},
        {"a.b.c", "a.b.c", "a.b.kvx", "a.b.npy"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(TitleOfInput(c.input), c.title) << c.input;
        EXPECT_EQ(OutputName(c.input, Format("kvx")), c.kvx) << c.input;
        EXPECT_EQ(OutputName(c.input, Format("npy")), c.npy) << c.input;
    }
    EXPECT_EQ(FindOutputFormat("png "), nullptr);
}

// The extension rule of every writer that picks its format by the name
// (conversions, pictures, movies): any ASCII letter case, and a name of its
// own before it.
TEST(ConvertNames, HasExtension) {
    struct Case {
        const char *path, *extension;
        bool has;
    } cases[] = {
        {"a.npy", ".npy", true},  {"run/m01.NPY", ".npy", true},
        {"a.Mp4", ".MP4", true},  {".npy", ".npy", false},
        {"npy", ".npy", false},   {"a.npy.bak", ".npy", false},
        {"a.np", ".npy", false},  {"", ".npy", false},
        {"a.npz", ".npy", false}, {"a.\xc3\x89", ".\xc3\xa9", false},
    };
    for (const Case &c : cases) EXPECT_EQ(HasExtension(c.path, c.extension), c.has) << c.path;
    EXPECT_EQ(OutputFormatOfPath("out/f.VTI"), &Format("vti"));
    EXPECT_EQ(OutputFormatOfPath(".kvx"), nullptr);
}

// Where an output goes: beside its input without a folder (the input's own
// folder, the root included, never the working folder for an input named
// with one), into the folder given otherwise, and "-" is standard output.
TEST(ConvertNames, OutputPathIn) {
    struct Case {
        const char *folder, *input, *path;
    } cases[] = {
        {"", "x.vio", "x.npy"},
        {"", "/x.vio", "/x.npy"},
        {"", "/data/run/x.vio", "/data/run/x.npy"},
        {"", "run/x.vio", "run/x.npy"},
        {"out", "run/x.vio", "out/x.npy"},
        {"out/", "/data/x.vio", "out/x.npy"},
        {"/", "run/x.vio", "/x.npy"},
        {"-", "run/x.vio", "-"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(OutputPathIn(c.folder, c.input, Format("npy")), c.path)
            << "folder \"" << c.folder << "\", input " << c.input;
    EXPECT_TRUE(IsStandardOutput("-"));
    EXPECT_FALSE(IsStandardOutput("./-"));
    EXPECT_EQ(AsFilePath("-"), "./-");
    EXPECT_EQ(AsFilePath("-x"), "-x");
}

TEST(ConvertFile, AGoodFileAsTheSingleFileConverterWritesIt) {
    const fs::path dir = Folder("good");
    const std::string input = Put(dir / "ramp.vio", VioBytes(VioLayout()));
    const std::string output = (dir / "ramp.kvx").string();
    ConvertResult r = ConvertFile(input, output, Format("kvx"), ConvertOptions());
    ASSERT_EQ(r.status, ConvertResult::Converted) << r.message;
    EXPECT_TRUE(r.reports.empty());
    std::vector<Vec3f> values;
    for (int j = 0; j < 3; ++j)
        for (int i = 0; i < 2; ++i) {
            double d[3];
            VioRampVector(i, j, 0, d);
            values.emplace_back(d[0], d[2], -d[1]);
        }
    FieldWriteOptions titled;
    titled.title = TitleOfInput(input);
    EXPECT_EQ(ReadFile(output), KvxText(2, 3, 1, values, titled));
    EXPECT_EQ(Names(dir), (std::vector<std::string>{"ramp.kvx", "ramp.vio"}));
}

// An output that is the input itself, by any name, is refused before
// anything is read or written: the input stays as it was.
TEST(ConvertFile, NeverWritesOverItsInput) {
    const fs::path dir = Folder("overinput");
    fs::create_directories(dir / "sub");
    const std::string bytes = VioBytes(VioLayout());
    const std::string input = Put(dir / "a.vio", bytes);
    fs::create_hard_link(input, dir / "hard.kvx");
    fs::create_symlink("a.vio", dir / "soft.kvx");
    const std::string names[] = {
        input,
        (dir / "sub" / ".." / "a.vio").string(),
        (dir / "hard.kvx").string(),
        (dir / "soft.kvx").string(),
    };
    for (const std::string &output : names) {
        for (const char *format : {"kvx", "npy"}) {
            const ConvertResult r = ConvertFile(input, output, Format(format), ConvertOptions());
            EXPECT_EQ(r.status, ConvertResult::Failed) << output;
            EXPECT_EQ(r.cause, ConvertResult::OUTPUT) << output;
            EXPECT_EQ(r.message, "Unable to write " + output + ": it is the input " + input);
            EXPECT_EQ(ReadFile(input), bytes) << output;
        }
    }
    EXPECT_EQ(Names(dir), (std::vector<std::string>{"a.vio", "hard.kvx", "soft.kvx", "sub"}));
    EXPECT_TRUE(fs::is_symlink(dir / "soft.kvx"));
    // Another file, and a name that is no file yet, are written.
    const std::string copy = Put(dir / "copy.vio", bytes);
    EXPECT_EQ(ConvertFile(input, (dir / "sub" / "a.kvx").string(), Format("kvx"), ConvertOptions())
                  .status,
              ConvertResult::Converted);
    EXPECT_EQ(ConvertFile(copy, input, Format("kvx"), ConvertOptions()).status,
              ConvertResult::Converted);
}

// A KVX input keeps what its header says through a KVX output: title,
// description, units, bases, steps, value multiplier and range, and the
// file's numbers (not the values the reader scaled by the range), so that
// the output reads back to the input's values, stored and file's alike.
// Other formats carry the numbers too; the VIO input's header stays the
// converter's (the test above).
TEST(ConvertFile, AKvxInputKeepsItsHeaderAndItsNumbers) {
    const fs::path dir = Folder("kvxkvx");
    FieldWriteOptions told;
    told.title = "run 7, step 12";
    told.desc = "relaxed state";
    told.meshunit = "m";
    told.valueunit = "A/m";
    told.base[0] = 2.5e-9;
    told.base[1] = -1e-9;
    told.base[2] = 0.5e-9;
    told.step[0] = 5e-9;
    told.step[1] = 4e-9;
    told.step[2] = 1e-9;
    told.valuemultiplier = 1000;
    told.valuerangemaxmag = 8e5;
    told.valuerangeminmag = 3;
    const std::vector<Vec3f> numbers = {{8e5f, 0, 0}, {0, -4e5f, 1e-3f}, {3e5f, 4e5f, 0.1f}};
    const std::string text = KvxText(3, 1, 1, numbers, told);
    EXPECT_NE(text.find("# valuemultiplier: 1000\n# ValueRangeMaxMag:  8e+05\n"
                        "# ValueRangeMinMag:  3\n"),
              std::string::npos);
    const std::string input = Put(dir / "in.kvx", text);
    for (const char *format : {"kvx", "npy", "vti"}) {
        SCOPED_TRACE(format);
        const std::string output = (dir / (std::string("out.") + format)).string();
        ConvertResult r = ConvertFile(input, output, Format(format), ConvertOptions());
        ASSERT_EQ(r.status, ConvertResult::Converted) << r.message;
        const std::string bytes = ReadFile(output);
        if (std::string(format) == "kvx") {
            EXPECT_EQ(bytes, text);
            continue;
        }
        // The file's numbers, raw, at the end (before the VTI's tail).
        const std::string raw(reinterpret_cast<const char *>(numbers.data()),
                              numbers.size() * sizeof(Vec3f));
        EXPECT_NE(bytes.find(raw), std::string::npos);
    }
    // Read back, the stored values are scaled, the file's numbers not.
    ReadScope scope(ReadScope::Collect);
    VectorFieldRead read = ReadVectorField((dir / "out.kvx").c_str());
    auto *grid = dynamic_cast<GridVec3f *>(read.mesh.get());
    ASSERT_NE(grid, nullptr);
    EXPECT_EQ(grid->GetNodeBlock()[0].x, 1.0f);
    EXPECT_EQ(grid->GetFileValueBlock()[0].x, 8e5f);
}

// Every failure ends the one file: Failed with the report's cause, no
// output, no temporary file, an older output of the same name untouched,
// and (the sanitizer build checks at exit) nothing the read took leaked.
TEST(ConvertFile, FailuresLeaveNothingBehind) {
    VioLayout big;
    big.nx = 40;
    big.ny = 30;
    const std::string good_vio = VioBytes(big);
    VioLayout badmark;
    badmark.mark = 2.5;
    VioLayout lying;
    lying.nx = 1 << 20;
    lying.ny = 1 << 20;
    lying.nz = 1 << 10;
    lying.data.assign(30, 0.5);  // ten vectors where the header promises 2^50
    std::vector<Vec3f> six(6, Vec3f(1, 2, 3));
    const std::string kvx = KvxText(3, 2, 1, six);
    const std::string kvx_data_at = "# Begin: data text\n";
    struct Case {
        const char *name;
        std::string bytes;
        int layer;
        const char *cause;
    } cases[] = {
        {"short.vio", good_vio.substr(0, good_vio.size() - 100), ALL_LAYERS,
         "Premature End-Of-File on input (k=0, i=39)"},
        {"mark.vio", VioBytes(badmark), ALL_LAYERS, "Unknown binary byte order"},
        {"lying.vio", VioBytes(lying), ALL_LAYERS, "Premature End-Of-File on input (k=0, i=0)"},
        {"layer.vio", VioBytes(VioLayout()), 1, "No z layer 1 in the field (layers 0 to 0)"},
        {"short.kvx", kvx.substr(0, kvx.find(kvx_data_at) + kvx_data_at.size() + 50), ALL_LAYERS,
         nullptr},
        {"negative.kvx",
         [&] {
             std::string t = kvx;
             return t.replace(t.find("# xnodes: 3"), 11, "# xnodes: -3");
         }(),
         ALL_LAYERS, nullptr},
        {"nothing.dat", "just some text\n", ALL_LAYERS, nullptr},
    };
    for (const Case &c : cases) {
        const fs::path dir = Folder(std::string("fail-") + c.name);
        const std::string input = Put(dir / c.name, c.bytes);
        for (const char *format : {"kvx", "vti", "npy"}) {
            const std::string output =
                (dir / ("out-" + OutputName(input, Format(format)))).string();
            Put(output, "older output\n");
            ConvertOptions options;
            options.field.layer = c.layer;
            ConvertResult r = ConvertFile(input, output, Format(format), options);
            EXPECT_EQ(r.status, ConvertResult::Failed) << c.name;
            if (c.cause != nullptr) {
                EXPECT_EQ(r.message, c.cause) << c.name;
            }
            EXPECT_FALSE(r.message.empty()) << c.name;
            EXPECT_EQ(ReadFile(output), "older output\n") << c.name << " " << format;
            EXPECT_EQ(Names(dir).size(), 2u) << c.name << " " << format;
            fs::remove(output);
        }
    }
    ConvertResult missing = ConvertFile((kvxtest::ScratchDir() / "no-such.vio").string(),
                                        (kvxtest::ScratchDir() / "no-such.kvx").string(),
                                        Format("kvx"), ConvertOptions());
    EXPECT_EQ(missing.status, ConvertResult::Failed);
    EXPECT_NE(missing.message.find("Unable to open file"), std::string::npos) << missing.message;
    EXPECT_FALSE(fs::exists(kvxtest::ScratchDir() / "no-such.kvx"));
}

TEST(ConvertFile, AFailedWriteLeavesNoOutput) {
    if (!fs::exists("/dev/full")) GTEST_SKIP();
    const fs::path dir = Folder("unwritable");
    const std::string input = Put(dir / "f.vio", VioBytes(VioLayout()));
    // An output folder that does not exist cannot take the temporary file.
    ConvertResult r =
        ConvertFile(input, (dir / "missing" / "f.kvx").string(), Format("kvx"), ConvertOptions());
    EXPECT_EQ(r.status, ConvertResult::Failed);
    EXPECT_NE(r.message.find("No such file or directory"), std::string::npos) << r.message;
    EXPECT_EQ(Names(dir), std::vector<std::string>{"f.vio"});
}

// Stream writers that fail after a part of their output: one with a
// reason of its own, one that leaves the reason to errno.
Outcome FailWithReason(FILE *out, const GridVec3f &, const ConvertOptions &) {
    std::fputs("half", out);
    return Outcome::Failure("the ink ran out");
}
Outcome FailWithErrno(FILE *out, const GridVec3f &, const ConvertOptions &) {
    std::fputs("half", out);
    errno = ENOSPC;
    return Outcome::Failure("");
}

TEST(ConvertFile, AFailingWriterGivesItsReasonOrTheSystems) {
    const fs::path dir = Folder("writer-reason");
    const std::string input = Put(dir / "f.vio", VioBytes(VioLayout()));
    const std::string output = Put(dir / "f.out", "older output\n");
    const struct {
        FieldWriter write;
        const char *reason;
    } cases[] = {
        {FailWithReason, "the ink ran out"},
        {FailWithErrno, "No space left on device"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.reason);
        const OutputFormat format{"failing", ".out", c.write};
        ConvertResult r = ConvertFile(input, output, format, ConvertOptions());
        EXPECT_EQ(r.status, ConvertResult::Failed);
        EXPECT_EQ(r.message, "Unable to write " + output + ": " + c.reason);
        EXPECT_EQ(ReadFile(output), "older output\n");
        EXPECT_EQ(Names(dir), (std::vector<std::string>{"f.out", "f.vio"}));
    }
}

TEST(ConvertFile, UpdateSkipsAnOutputNotOlderThanItsInput) {
    const fs::path dir = Folder("update");
    const std::string input = Put(dir / "f.vio", VioBytes(VioLayout()));
    const std::string output = (dir / "f.kvx").string();
    ConvertOptions update;
    update.update = true;
    EXPECT_EQ(ConvertFile(input, output, Format("kvx"), update).status, ConvertResult::Converted);
    const auto written = fs::last_write_time(output);
    EXPECT_EQ(ConvertFile(input, output, Format("kvx"), update).status, ConvertResult::Skipped);
    EXPECT_EQ(fs::last_write_time(output), written);
    // On a file system whose time stamps are coarse (whole seconds), an
    // output written in the same second as its input has the same time: it
    // is up to date.
    fs::last_write_time(input, written);
    EXPECT_EQ(ConvertFile(input, output, Format("kvx"), update).status, ConvertResult::Skipped);
    // An input changed after the output makes it out of date.
    fs::last_write_time(input, written + std::chrono::seconds(1));
    EXPECT_EQ(ConvertFile(input, output, Format("kvx"), update).status, ConvertResult::Converted);
    EXPECT_EQ(ConvertFile(input, output, Format("kvx"), ConvertOptions()).status,
              ConvertResult::Converted);
}

TEST(ConvertFile, WarningsOfAGoodReadAreKept) {
    const fs::path dir = Folder("warnings");
    std::string text = KvxText(1, 1, 1, {Vec3f(1, 2, 3)});
    text.insert(text.find("# meshunit"), "# colour: blue\n");
    const std::string input = Put(dir / "w.kvx", text);
    ConvertResult r = ConvertFile(input, (dir / "w.npy").string(), Format("npy"), ConvertOptions());
    EXPECT_EQ(r.status, ConvertResult::Converted) << r.message;
    ASSERT_EQ(r.reports.size(), 1u);
    EXPECT_EQ(ReportLastLine(r.reports[0].text),
              "WARNING: Unknown kvx segment header field: colour (skipping)");
}

// A format added from outside the core that writes whole files itself,
// with an option of its own.
struct CountOptions {
    std::string word;
};
Outcome WriteCount(const std::string &path, GridVec3f &mesh, const ConvertOptions &options) {
    const auto *own = std::any_cast<CountOptions>(&options.format_options);
    if (own == nullptr || own->word.empty()) return Outcome::Failure("no word to write");
    int nx, ny, nz;
    std::ofstream(path) << own->word << " " << mesh.GetDimensions(nx, ny, nz) << "\n";
    return {};
}

TEST(ConvertFile, AFormatAddedFromOutsideWritesItsOwnFiles) {
    // A program's own table: the core's formats, then its own; a name
    // already there is replaced in its place.  The core's table is not
    // changed by it.
    OutputFormatTable formats;
    formats.Add({"count", ".count", nullptr, WriteCount});
    formats.Add({"vti", ".VTI", nullptr, WriteCount});
    ASSERT_NE(formats.Find("count"), nullptr);
    EXPECT_EQ(formats.Names(), "kvx, vti, npy, count");
    EXPECT_EQ(formats.OfPath("a/f.Count"), formats.Find("count"));
    EXPECT_EQ(formats.OfPath("f.vti")->write_file, WriteCount);
    EXPECT_EQ(FindOutputFormat("count"), nullptr);
    EXPECT_EQ(OutputFormatNames(), "kvx, vti, npy");
    EXPECT_NE(FindOutputFormat("vti")->write, nullptr);
    const fs::path dir = Folder("added");
    const std::string input = Put(dir / "f.vio", VioBytes(VioLayout()));
    const OutputFormat &count = *formats.Find("count");
    ConvertOptions options;
    options.format_options = CountOptions{"nodes"};
    ConvertResult r = ConvertFile(input, (dir / "f.count").string(), count, options);
    EXPECT_EQ(r.status, ConvertResult::Converted) << r.message;
    EXPECT_EQ(ReadFile((dir / "f.count").string()), "nodes 6\n");
    r = ConvertFile(input, (dir / "g.count").string(), count, ConvertOptions());
    EXPECT_EQ(r.status, ConvertResult::Failed);
    EXPECT_EQ(r.message, "no word to write");
    r = ConvertFile(input, "-", count, options);
    EXPECT_EQ(r.message, "The count format cannot be written to standard output");
}

TEST(OutputFile, AppearsOnlyWhenCommitted) {
    const fs::path dir = Folder("outputfile");
    const std::string target = (dir / "t.txt").string();
    Put(target, "old");
    {
        OutputFile out(target);
        ASSERT_NE(out.Stream(), nullptr) << out.Error();
        std::fputs("new", out.Stream());
        EXPECT_EQ(Names(dir).size(), 2u);
        // Not committed: the temporary file goes, the old target stays.
    }
    EXPECT_EQ(Names(dir), std::vector<std::string>{"t.txt"});
    EXPECT_EQ(ReadFile(target), "old");
    OutputFile out(target);
    std::fputs("new", out.Stream());
    EXPECT_TRUE(out.Commit()) << out.Error();
    EXPECT_EQ(ReadFile(target), "new");
    EXPECT_EQ(Names(dir), std::vector<std::string>{"t.txt"});
}

// Every name a folder takes can be written: the temporary name is cut
// short where the name is long, and stays apart from the others.
TEST(OutputFile, NamesUpToTheLongestAFolderTakes) {
    const fs::path dir = Folder("longnames");
    // 2-byte characters from an even and from an odd place, so that a cut
    // falls inside one whatever the length of the temporary name's tag.
    for (std::size_t bytes : {200u, 240u, 245u, 250u, 254u, 255u}) {
        for (const char *fill : {"x", "\xc3\xa9", "a\xc3\xa9"}) {
            std::string name = fill[0] == 'a' ? "a" : "";
            const char *repeated = fill[0] == 'a' ? fill + 1 : fill;
            while (name.size() + std::strlen(repeated) <= bytes) name += repeated;
            name.resize(bytes, 'y');
            const std::string target = (dir / name).string();
            OutputFile first(target), second(target);
            ASSERT_NE(first.Stream(), nullptr) << bytes << ": " << first.Error();
            ASSERT_NE(second.Stream(), nullptr) << bytes << ": " << second.Error();
            EXPECT_NE(first.TemporaryPath(), second.TemporaryPath());
            EXPECT_LE(fs::path(first.TemporaryPath()).filename().string().size(), 255u);
            // Cut at a character's start: a UTF-8 name keeps a UTF-8
            // temporary name.
            const std::string temporary = fs::path(first.TemporaryPath()).filename().string();
            EXPECT_EQ(ValidUtf8(temporary), temporary) << bytes;
            std::fputs("long", first.Stream());
            EXPECT_TRUE(first.Commit()) << bytes << ": " << first.Error();
            EXPECT_EQ(ReadFile(target), "long") << bytes;
            fs::remove(target);
        }
    }
    EXPECT_TRUE(Names(dir).empty());
    // A temporary path of PATH_MAX bytes or more fits no slot of a
    // PendingOutputs (a slot holds its name and the terminating NUL): it is
    // written unnoted, and nothing is written beyond the slots (which the
    // sanitizer build checks).  The targets' lengths run past the one whose
    // temporary path is PATH_MAX bytes; their folders do not exist.
    {
        PendingOutputs pending(1);
        for (std::size_t length = PATH_MAX - 48; length < PATH_MAX; ++length) {
            std::string deep = dir.string();
            while (deep.size() + 2 + 12 <= length) deep += "/d";
            const std::string target = deep + "/" + std::string(length - deep.size() - 1, 'f');
            ASSERT_EQ(target.size(), length);
            OutputFile out(target, &pending);
            EXPECT_EQ(out.Stream(), nullptr) << length;
        }
        EXPECT_TRUE(pending.RemoveAll());
    }
    // A name longer than a folder takes is refused, as it always was, and
    // leaves nothing behind.
    {
        OutputFile too_long((dir / std::string(256, 'z')).string());
        EXPECT_FALSE(too_long.Stream() != nullptr && too_long.Commit());
        EXPECT_EQ(too_long.Error(), SystemErrorText(ENAMETOOLONG));
    }
    EXPECT_TRUE(Names(dir).empty());
}

// A write that failed earlier fails the commit even when the close finds
// nothing left to write: here a write beyond the file size limit (in a
// child process, which keeps the limit to itself).
TEST(OutputFile, AnEarlierWriteErrorFailsTheCommit) {
    const fs::path dir = Folder("writeerror");
    const std::string target = (dir / "t.bin").string();
    Put(target, "old");
    const auto child = [&] {
        std::signal(SIGXFSZ, SIG_IGN);
        struct rlimit limit;
        limit.rlim_cur = limit.rlim_max = 4096;
        setrlimit(RLIMIT_FSIZE, &limit);
        OutputFile out(target);
        const std::string block(1 << 20, 'x');  // larger than the buffer: written at once
        const bool short_write =
            std::fwrite(block.data(), 1, block.size(), out.Stream()) < block.size();
        const bool committed = out.Commit();
        std::exit(short_write && !committed && !out.Error().empty() ? 0 : 1);
    };
    EXPECT_EXIT(child(), ::testing::ExitedWithCode(0), "");
    EXPECT_EQ(ReadFile(target), "old");
    EXPECT_EQ(Names(dir), std::vector<std::string>{"t.bin"});
}

// What a program's signal handler does with its pending outputs: the
// files noted there go, and later ones on it fail; files not noted there
// (another PendingOutputs', none, one beyond its room) are left alone, and
// nothing waits for a free slot.
TEST(OutputFile, WhatASignalHandlerDoes) {
    const fs::path dir = Folder("signal");
    const auto path = [&](const char *name) { return (dir / name).string(); };
    PendingOutputs pending(1), others(1);
    OutputFile noted(path("noted.txt"), &pending);
    OutputFile beyond_room(path("beyond.txt"), &pending);
    OutputFile unnoted(path("unnoted.txt"));
    OutputFile theirs(path("theirs.txt"), &others);
    for (const OutputFile *f : {&noted, &beyond_room, &unnoted, &theirs})
        ASSERT_NE(f->Stream(), nullptr) << f->Error();
    EXPECT_EQ(Names(dir).size(), 4u);
    EXPECT_TRUE(pending.RemoveAll());
    EXPECT_FALSE(fs::exists(noted.TemporaryPath()));
    EXPECT_TRUE(fs::exists(beyond_room.TemporaryPath()));
    EXPECT_TRUE(fs::exists(unnoted.TemporaryPath()));
    EXPECT_TRUE(fs::exists(theirs.TemporaryPath()));
    EXPECT_EQ(Names(dir).size(), 3u);
    OutputFile late(path("late.txt"), &pending);
    EXPECT_EQ(late.Stream(), nullptr);
    EXPECT_FALSE(late.Error().empty());
    OutputFile still(path("still.txt"), &others);
    EXPECT_NE(still.Stream(), nullptr) << still.Error();
    EXPECT_TRUE(unnoted.Commit()) << unnoted.Error();
    EXPECT_TRUE(fs::exists(path("unnoted.txt")));
}

// Texts written into formats that must be UTF-8: each byte outside a
// well-formed sequence becomes U+FFFD, well-formed ones stay.
TEST(ValidUtf8, ReplacesEveryByteOutsideAWellFormedSequence) {
    const std::string R = "\xEF\xBF\xBD";
    const struct Case {
        std::string in, out;
    } cases[] = {
        {"", ""},
        {"A/m", "A/m"},
        {"\xC2\xB5T \xE2\x84\xAB \xF0\x9F\x98\x80", "\xC2\xB5T \xE2\x84\xAB \xF0\x9F\x98\x80"},
        {"\xB5T", R + "T"},                                // Latin-1
        {"\xFF\xFE", R + R},                               // never in UTF-8
        {"\xC0\xAF", R + R},                               // overlong '/'
        {"\xE0\x80\xAF", R + R + R},                       // overlong, three bytes
        {"\xED\xA0\x80", R + R + R},                       // a surrogate
        {"\xF4\x90\x80\x80", R + R + R + R},               // beyond U+10FFFF
        {"\xE2\x84", R + R},                               // cut short at the end
        {"\xE2\x84T", R + R + "T"},                        // cut short before a letter
        {"\xF0\x9F\x98\x80\x80", "\xF0\x9F\x98\x80" + R},  // a stray continuation
        {std::string("a\0b", 3), std::string("a\0b", 3)},
    };
    for (const Case &c : cases) EXPECT_EQ(ValidUtf8(c.in), c.out) << c.in;
}

// The NumPy sidecar is JSON whatever the units hold: quotes, backslashes,
// line ends, DEL and bytes outside UTF-8 (as U+FFFD) come back as the text.
TEST(NpySidecar, IsJsonWhateverTheUnitsHold) {
    const std::string R = "\xEF\xBF\xBD";
    const struct Case {
        std::string unit, read;
    } cases[] = {
        {"A/m", "A/m"},     {"a\"b\\c", "a\"b\\c"},     {"n\nm\t\x7f\x01", "n\nm\t\x7f\x01"},
        {"\xB5m", R + "m"}, {"\xC2\xB5m", "\xC2\xB5m"},
    };
    FieldSlice slice;
    slice.nx = slice.ny = slice.nz = 1;
    for (const Case &c : cases) {
        FieldWriteOptions options;
        options.meshunit = c.unit;
        options.valueunit = c.unit + "/s";
        const std::string text = NpySidecarText(slice, options);
        JsonValue json;
        ASSERT_EQ(ParseJson(text, json), "") << text;
        ASSERT_NE(json.Find("meshunit"), nullptr) << text;
        EXPECT_EQ(json.Find("meshunit")->text, c.read) << text;
        EXPECT_EQ(json.Find("valueunit")->text, c.read + "/s") << text;
        EXPECT_EQ(ValidUtf8(text), text);
    }
}

TEST(NpyHeader, AlignedAndDescribingTheShape) {
    for (int nx : {1, 7, 100000, 2147483647}) {
        FieldSlice slice;
        slice.nx = nx;
        slice.ny = 3;
        slice.nz = 2;
        const std::string h = NpyHeader(slice);
        EXPECT_EQ(h.size() % 64, 0u) << nx;
        EXPECT_EQ(h.substr(0, 8), std::string("\x93NUMPY\x01\x00", 8));
        EXPECT_EQ(static_cast<unsigned char>(h[8]) + 256u * static_cast<unsigned char>(h[9]),
                  h.size() - 10);
        EXPECT_NE(h.find("'shape': (2, 3, " + std::to_string(nx) + ", 3), }"), std::string::npos);
        EXPECT_EQ(h.back(), '\n');
    }
}

}  // namespace
