// registry_test.cpp - the reader registry: start-up order, NewReader's
// rewinds and reports, RegisterChild's duplicate check.
//
// Tests that change the registry run in a child process (EXPECT_EXIT), so
// the registry of the test program itself keeps the two standard types.

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "kvx_testsupport.h"
#include <tamrin/vecfile.h>

using namespace tamrin;

namespace {

using kvxtest::ReportLog;
using kvxtest::WriteFile;

// Looked at while static objects start, possibly before the module that
// defines the two standard entries has started: the registry is made on
// first use, so this is safe whichever module the linker starts first.
const int registry_size_at_startup = VectorFieldFileInput::child_list().GetSize();

// A VIO file of 2 x 1 nodes holding (1, 2, 3) and (4, 5, 6).
std::string VioFile(const std::string &name) {
    VioLayout layout;
    layout.nx = 2;
    layout.ny = 1;
    layout.data = {1, 2, 3, 4, 5, 6};
    return WriteFile(name, VioBytes(layout));
}

int OpenDescriptors() {
    int n = 0;
    if (DIR *d = opendir("/proc/self/fd")) {
        while (readdir(d) != nullptr) ++n;
        closedir(d);
    }
    return n;
}

// The types of other programs' files, registered after the two standard
// ones in this order.
const std::vector<std::string> other_types = {
    "VTK XML image data (.vti) Input File", "VTK XML rectilinear grid (.vtr) Input File",
    "Legacy VTK (.vtk) Input File",         "NumPy array (.npy) Input File",
    "NumPy archive (.npz) Input File",      "HDF5 (.h5) Input File"};
const int registry_size = 2 + static_cast<int>(other_types.size());

TEST(Registry, KvxTextFirstThenVioThenTheOthers) {
    List<VectorFieldFileInputID> &registry = VectorFieldFileInput::child_list();
    ASSERT_EQ(registry.GetSize(), registry_size);
    for (int n = 2; n < registry_size; ++n)
        EXPECT_EQ(registry[n].description.GetStr(), other_types[n - 2]);
    EXPECT_STREQ(registry[0].description.GetStr(), "KALVO (.kvx) Input File");
    EXPECT_EQ(registry[0].type_test, &KvxFileInput::IsKvxFile);
    EXPECT_EQ(registry[0].creator, &KvxFileInput::MakeKvxFileInput);
    EXPECT_STREQ(registry[1].description.GetStr(), "VIO (.vio) Input File");
    EXPECT_EQ(registry[1].type_test, &VioFileInput::IsVioFile);
    EXPECT_EQ(registry[1].creator, &VioFileInput::MakeVioFileInput);
    EXPECT_GE(registry_size_at_startup, 0);
    EXPECT_LE(registry_size_at_startup, registry_size);
}

TEST(Registry, EntryCopiesOwnTheirDescription) {
    char text[] = "Some Type";
    VectorFieldFileInputID entry(text, nullptr, nullptr, nullptr);
    VectorFieldFileInputID copy(entry);
    VectorFieldFileInputID assigned;
    assigned = entry;
    text[0] = 'X';
    EXPECT_STREQ(entry.description.GetStr(), "Some Type");
    EXPECT_STREQ(copy.description.GetStr(), "Some Type");
    EXPECT_STREQ(assigned.description.GetStr(), "Some Type");
    EXPECT_NE(copy.description.GetStr(), entry.description.GetStr());
    EXPECT_EQ(VectorFieldFileInputID::class_doc.classname, std::string("VectorFieldFileInputID"));
    EXPECT_EQ(VectorFieldFileInputID::class_doc.revdate, std::string("18-Mar-1997"));
}

TEST(NewReader, PicksTheTypeAndStartsItAtTheFirstByte) {
    ReportLog log;
    // A VIO file is offered to the KVX test first, which reads a line and
    // refuses it; the VIO test sees the file from its first byte again.
    std::unique_ptr<VectorFieldFileInput> vio(
        VectorFieldFileInput::NewReader(VioFile("pick.vio").c_str()));
    ASSERT_NE(vio, nullptr);
    EXPECT_STREQ(vio->GetFileTypeDescription(), "VIO (.vio) Input File");
    std::unique_ptr<Mesh> mesh(vio->NewMesh());
    GridVec3f *grid = dynamic_cast<GridVec3f *>(mesh.get());
    ASSERT_NE(grid, nullptr);
    EXPECT_EQ((*grid)(1, 0, 0).x, 4.0f);

    std::string kvx = WriteFile("pick.kvx", KvxText(1, 1, 1, {Vec3f(1, 2, 3)}));
    std::unique_ptr<VectorFieldFileInput> reader(VectorFieldFileInput::NewReader(kvx.c_str()));
    auto *text = dynamic_cast<KvxFileInput *>(reader.get());
    ASSERT_NE(text, nullptr);
    String first;
    ASSERT_EQ(text->ReadTextLine(first), 0);
    EXPECT_STREQ(first.GetStr(), "# KALVO: rectangular mesh v0.99\n");
    EXPECT_EQ(log.size(), 0u) << log.Text();
}

TEST(NewReader, MissingFileGivesOneReport) {
    ReportLog log;
    std::string path = (kvxtest::ScratchDir() / "no such file").string();
    EXPECT_EQ(VectorFieldFileInput::NewReader(path.c_str()), nullptr);
    ASSERT_EQ(log.size(), 1u) << log.Text();
    EXPECT_EQ(log[0].type, MSG_WARNING);
    EXPECT_EQ(log[0].message,
              "Nonfatal error occurred in VectorFieldFileInput::NewReader (File vecfile, line "
              "125)\nClass revision/date: 1.0.0/17-Mar-1997\nClass maintainer: " +
                  std::string(TAMRIN_MAINTAINER) + "\nWARNING: Unable to open file " + path +
                  " for reading");
}

TEST(NewReader, UnknownTypesAreReportedAndClosed) {
    struct Case {
        const char *name;
        std::string bytes;
    } cases[] = {
        {"empty", ""},
        {"text", "hello\n"},
        {"almost-vio", std::string("VecFil\3\0", 8)},
        {"almost-kvx", "# KALVO: rectangular\n"},
    };
    for (const Case &c : cases) {
        std::string path = WriteFile(c.name, c.bytes);
        int before = OpenDescriptors();
        ReportLog log;
        EXPECT_EQ(VectorFieldFileInput::NewReader(path.c_str()), nullptr) << c.name;
        ASSERT_EQ(log.size(), 1u) << log.Text();
        EXPECT_EQ(log[0].type, MSG_INFO);
        EXPECT_EQ(log[0].message, "File " + path + " is of unknown type");
        EXPECT_EQ(OpenDescriptors(), before) << c.name;
    }
}

// The mesh read from path through NewReader: its first node's x, or NAN
// when there is no grid.
float FirstX(const std::string &path) {
    std::unique_ptr<VectorFieldFileInput> reader(VectorFieldFileInput::NewReader(path.c_str()));
    if (!reader) return NAN;
    std::unique_ptr<Mesh> mesh(reader->NewMesh());
    auto *grid = dynamic_cast<GridVec3f *>(mesh.get());
    return grid != nullptr ? (*grid)(0, 0, 0).x : NAN;
}

TEST(NewReader, StreamsShowEveryTypeTestTheSameFirstBytes) {
    // On a stream that cannot seek, the KVX test reads a line the VIO test
    // would otherwise miss: both see the same first bytes, and the reader
    // gets them again.  A named pipe (its writer already there) and a pipe
    // named through /proc/self/fd (as /dev/stdin and process substitution
    // name one), for both types.
    struct Case {
        const char *what;
        std::string bytes;
    } cases[] = {
        {"vio", VioBytes([] {
             VioLayout l;
             l.nx = 2;
             l.ny = 1;
             l.data = {7, 2, 3, 4, 5, 6};
             return l;
         }())},
        {"kvx", KvxText(1, 1, 1, {Vec3f(7, 2, 3)})},
    };
    for (const Case &c : cases) {
        const int before = OpenDescriptors();
        ReportLog log;
        // A named pipe with a writer.
        const std::string fifo = (kvxtest::ScratchDir() / (std::string("fifo-") + c.what)).string();
        std::remove(fifo.c_str());
        ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
        const int holder = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);  // lets the writer open
        const int writer = open(fifo.c_str(), O_WRONLY);
        ASSERT_GE(writer, 0);
        std::thread feed([&] {
            EXPECT_EQ(write(writer, c.bytes.data(), c.bytes.size()), ssize_t(c.bytes.size()));
            close(writer);
        });
        EXPECT_EQ(FirstX(fifo), 7.0f) << c.what << " through a named pipe: " << log.Text();
        feed.join();
        close(holder);
        // An anonymous pipe, opened by its name in /proc/self/fd.
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        ASSERT_EQ(write(fds[1], c.bytes.data(), c.bytes.size()), ssize_t(c.bytes.size()));
        close(fds[1]);
        EXPECT_EQ(FirstX("/proc/self/fd/" + std::to_string(fds[0])), 7.0f)
            << c.what << " through /proc/self/fd: " << log.Text();
        close(fds[0]);
        EXPECT_EQ(log.size(), 0u) << log.Text();
        EXPECT_EQ(OpenDescriptors(), before) << c.what;
    }
}

TEST(NewReader, WhatCannotBeReadAsAFieldIsRefusedWithoutWaiting) {
    // A named pipe without a writer would block an ordinary open forever.
    const std::string fifo = (kvxtest::ScratchDir() / "fifo-nobody").string();
    std::remove(fifo.c_str());
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    struct Case {
        std::string path, why;
    } cases[] = {
        {fifo, " (a pipe without a writer)"},
        {kvxtest::ScratchDir().string(), " (a directory)"},
    };
    for (const Case &c : cases) {
        const int before = OpenDescriptors();
        ReportLog log;
        EXPECT_EQ(VectorFieldFileInput::NewReader(c.path.c_str()), nullptr);
        ASSERT_EQ(log.size(), 1u) << log.Text();
        EXPECT_EQ(log[0].type, MSG_WARNING);
        EXPECT_NE(log[0].message.find("(File vecfile, line 125)"), std::string::npos);
        EXPECT_EQ(ReportLastLine(log[0].message),
                  "WARNING: Unable to open file " + c.path + " for reading" + c.why);
        EXPECT_EQ(OpenDescriptors(), before) << c.path;
    }
    // A character device is read as a stream: /dev/null holds no type.
    ReportLog log;
    EXPECT_EQ(VectorFieldFileInput::NewReader("/dev/null"), nullptr);
    EXPECT_EQ(log.Text(), "File /dev/null is of unknown type\n");
}

TEST(NewReader, SevenByteVioSignatureIsAccepted) {
    // The missing eighth byte counts as zero, so the VIO type takes the
    // file; its header read then fails.
    std::string path = WriteFile("seven", std::string("VecFil\2", 7));
    ReportLog log;
    std::unique_ptr<VectorFieldFileInput> reader(VectorFieldFileInput::NewReader(path.c_str()));
    ASSERT_NE(reader, nullptr);
    EXPECT_STREQ(reader->GetFileTypeDescription(), "VIO (.vio) Input File");
    EXPECT_EQ(log.size(), 0u);
}

TEST(NewReader, ThreadsOpeningFilesAtOnceEachSeeEveryType) {
    // Every walk of the registry must see both entries, however the walks
    // of other threads interleave with it.
    const std::string vio = VioFile("threads.vio");
    const std::string kvx = WriteFile("threads.kvx", KvxText(1, 1, 1, {Vec3f(1, 2, 3)}));
    constexpr int THREADS = 8, OPENS = 400;
    std::vector<int> wrong(THREADS, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t) {
        threads.emplace_back([&, t] {
            for (int n = 0; n < OPENS; ++n) {
                const bool text = (n + t) % 2 == 0;
                std::unique_ptr<VectorFieldFileInput> reader(
                    VectorFieldFileInput::NewReader(text ? kvx.c_str() : vio.c_str()));
                const char *want = text ? KvxFileInput::description : VioFileInput::description;
                if (reader == nullptr || std::strcmp(reader->GetFileTypeDescription(), want) != 0)
                    ++wrong[t];
            }
        });
    }
    for (std::thread &t : threads) t.join();
    for (int t = 0; t < THREADS; ++t) EXPECT_EQ(wrong[t], 0) << "thread " << t;
}

// A type test that reads the whole file and refuses it, a second one that
// notes what it sees, and a creator that notes where the stream stands.
int seen_position = -1, seen_first = -1, made_position = -1;
int Greedy(FILE *f) {
    while (std::fgetc(f) != EOF) {
    }
    return 0;
}
int Observer(FILE *f) {
    seen_position = static_cast<int>(std::ftell(f));
    seen_first = std::fgetc(f);
    return 1;
}
VectorFieldFileInput *Recorder(const char *name, FILE *f) {
    made_position = static_cast<int>(std::ftell(f));
    return KvxFileInput::MakeKvxFileInput(name, f);
}
int AcceptAll(FILE *) {
    return 1;
}
VectorFieldFileInput *NoReader(const char *, FILE *) {
    return nullptr;
}

TEST(RegistryDeathTest, EveryTestAndTheCreatorStartAtTheFirstByte) {
    std::string path = WriteFile("rewinds", "first line\nsecond line\n");
    EXPECT_EXIT(
        {
            VectorFieldFileInput::child_list().Clear();
            VectorFieldFileInputID greedy("greedy", Greedy, NoReader,
                                          VectorFieldFileInput::RegisterChild);
            VectorFieldFileInputID observer("observer", Observer, Recorder,
                                            VectorFieldFileInput::RegisterChild);
            std::unique_ptr<VectorFieldFileInput> reader(
                VectorFieldFileInput::NewReader(path.c_str()));
            bool ok =
                reader != nullptr && seen_position == 0 && seen_first == 'f' && made_position == 0;
            std::exit(ok ? 0 : 2);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(RegistryDeathTest, NoReaderFromTheCreatorClosesTheStream) {
    std::string path = WriteFile("noreader", "x");
    EXPECT_EXIT(
        {
            VectorFieldFileInput::child_list().Clear();
            VectorFieldFileInputID all("all", AcceptAll, NoReader,
                                       VectorFieldFileInput::RegisterChild);
            int before = OpenDescriptors();
            VectorFieldFileInput *reader = VectorFieldFileInput::NewReader(path.c_str());
            std::exit(reader == nullptr && OpenDescriptors() == before ? 0 : 2);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(RegistryDeathTest, EmptyRegistryKnowsNoType) {
    std::string path = VioFile("unregistered.vio");
    EXPECT_EXIT(
        {
            VectorFieldFileInput::child_list().Clear();
            VectorFieldFileInput *reader = VectorFieldFileInput::NewReader(path.c_str());
            std::exit(reader == nullptr ? 0 : 2);
        },
        ::testing::ExitedWithCode(0), "File .*unregistered.vio is of unknown type");
}

// ReadVectorField: a good file gives its mesh; every kind of bad file gives
// a failure with the report that says why, and the process goes on.  The
// fatal ones (short VIO data, a negative KVX count) come back undelivered;
// the others were delivered as they were made.  Under the sanitizers this
// also shows that a failed read leaves nothing allocated behind.
TEST(ReadVectorField, BadFilesComeBackAsFailures) {
    VioLayout shortLayout;
    shortLayout.nx = 4;
    shortLayout.ny = 4;
    std::string shortVio = VioBytes(shortLayout);
    shortVio.resize(shortVio.size() - 20);
    std::string negative = KvxText(1, 1, 1, {Vec3f(1, 2, 3)});
    negative.replace(negative.find("xnodes: 1"), 9, "xnodes: -1");
    // 1000 nodes promised, one given.
    const std::string lying = KvxText(1, 1000, 1, {Vec3f(1, 2, 3)});
    const std::string dir = (kvxtest::ScratchDir() / "a-directory").string();
    std::filesystem::create_directories(dir);
    struct Case {
        const char *name;
        std::string path;
        bool fatal;
        const char *last_line;  // the report's last line holds this
        std::size_t delivered;
    } cases[] = {
        {"short vio", WriteFile("short.vio", shortVio), true, "ERROR: Premature End-Of-File", 0},
        {"negative count", WriteFile("negative.kvx", negative), true, "ERROR: Bad parameter", 0},
        // The words after the one node (the file's closing lines) are read
        // as a pipe's are: "#" is not a number, then the data end early.
        {"lying counts", WriteFile("lying.kvx", lying), false, "in data section", 2},
        {"directory", dir, false, "for reading (a directory)", 1},
        {"missing", dir + "/none.vio", false, "Unable to open file", 1},
        {"text", WriteFile("text.vio", "hello\n"), false, "is of unknown type", 1},
    };
    for (const Case &c : cases) {
        ReportLog log;
        VectorFieldRead read = ReadVectorField(c.path.c_str());
        EXPECT_FALSE(read) << c.name;
        EXPECT_EQ(read.mesh, nullptr) << c.name;
        EXPECT_EQ(read.fatal, c.fatal) << c.name;
        EXPECT_NE(ReportLastLine(read.report).find(c.last_line), std::string::npos)
            << c.name << ": " << read.report;
        EXPECT_EQ(log.size(), c.delivered) << c.name << ": " << log.Text();
        EXPECT_FALSE(ReadScope::Active()) << c.name;
    }
    ReportLog log;
    VectorFieldRead good = ReadVectorField(VioFile("good.vio").c_str());
    ASSERT_TRUE(good);
    EXPECT_TRUE(good.report.empty());
    EXPECT_EQ(dynamic_cast<GridVec3f &>(*good.mesh)(1, 0, 0).x, 4.0f);
    EXPECT_EQ(log.size(), 0u) << log.Text();
}

// A report procedure runs outside the scope: a fatal report it makes is
// not thrown back into the reader that made the first report.
TEST(ReadScopeDeathTest, PauseLetsFatalReportsEndTheProcess) {
    EXPECT_EXIT(
        {
            ReadScope scope;
            const ReadScope::Pause pause;
            if (ReadScope::Active()) std::exit(3);
            PlainFatalError(1, "ended");
        },
        ::testing::ExitedWithCode(1), "ended");
}

TEST(RegistryDeathTest, DuplicateDescriptionIsFatal) {
    EXPECT_EXIT(VectorFieldFileInputID again("VIO (.vio) Input File", AcceptAll, NoReader,
                                             VectorFieldFileInput::RegisterChild),
                ::testing::ExitedWithCode(1),
                "Fatal error occurred in VectorFieldFileInput::RegisterChild \\(File vecfile, "
                "line 108\\).*ERROR: Type VIO \\(\\.vio\\) Input File already registered");
}

TEST(RegistryDeathTest, DescriptionsDifferingInCaseAreDistinct) {
    EXPECT_EXIT(
        {
            VectorFieldFileInputID other("vio (.vio) input file", AcceptAll, NoReader,
                                         VectorFieldFileInput::RegisterChild);
            std::exit(VectorFieldFileInput::child_list().GetSize() == registry_size + 1 ? 0 : 2);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
