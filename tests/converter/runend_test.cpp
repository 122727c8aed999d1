// runend_test.cpp - what a run-ending signal leaves when it comes at an
// exact moment of an output's life: while its temporary file is created,
// while it is renamed into place, while it is filled in place.
//
// This program's OutputFile is built with its moments open to the test
// (outputmoments.h): OutputMomentHook runs the test's action there, which
// raises the signal (in a death test's child, whose end is the signal's)
// or removes the pending outputs as a handler does.

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "inplace.h"
#include "runend.h"
#include "testutil.h"
#include "write/outputmoments.h"
#include <tamrin/outputfile.h>

using namespace tamrin;
namespace fs = std::filesystem;

namespace {

// What the test does at each moment of an OutputFile (nothing by default).
std::function<void(OutputMoment)> at_moment;

// A fresh folder of its own for each case.
fs::path Folder(const std::string &name) {
    const fs::path dir =
        fs::temp_directory_path() / ("tamrin-runend-test-" + std::to_string(getpid())) / name;
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

// The names in a folder.
std::vector<std::string> Names(const fs::path &dir) {
    std::vector<std::string> names;
    for (const auto &e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    return names;
}

std::string Contents(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Writes an output of target on the program's pending outputs, with the
// handlers of the run-ending signals installed: as a run of tolvane does.
void WriteOutputOnSignals(const std::string &target) {
    static PendingOutputs pending(1);
    RemoveOutputsOnSignals(&pending);
    OutputFile out(target, &pending);
    if (out.Stream() == nullptr) _exit(2);
    std::fputs("new\n", out.Stream());
    out.Commit();
    _exit(0);  // the signal did not end the run
}

class RunEndTest : public ::testing::Test {
  protected:
    void TearDown() override { at_moment = nullptr; }
};

// A SIGTERM at each moment of an output's life ends the run and leaves
// neither its temporary file nor a changed target: the older file of that
// name stays as it was.
TEST_F(RunEndTest, ASignalAtEachMomentOfAnOutputLeavesNoTrace) {
    const struct Case {
        const char *what;
        OutputMoment moment;
    } cases[] = {
        {"about to be created", OutputMoment::OPENING},
        {"created, not yet noted as created", OutputMoment::CREATED},
        {"complete, about to be renamed", OutputMoment::RENAMING},
    };
    int n = 0;
    for (const Case &c : cases) {
        const fs::path dir = Folder("moment" + std::to_string(n++));
        const fs::path target = dir / "out.kvx";
        std::ofstream(target) << "old\n";
        const OutputMoment moment = c.moment;
        at_moment = [moment](OutputMoment m) {
            if (m == moment) raise(SIGTERM);
        };
        EXPECT_EXIT(WriteOutputOnSignals(target.string()), ::testing::KilledBySignal(SIGTERM), "")
            << c.what;
        EXPECT_EQ(Names(dir), std::vector<std::string>{"out.kvx"}) << c.what;
        EXPECT_EQ(Contents(target), "old\n") << c.what;
    }
}

// A handler that removes the pending outputs while a file is about to be
// created: it says that a creation was under way (a handler that can wait
// tries again), and the file, created after the removal, is removed by
// its own OutputFile, which fails.
TEST_F(RunEndTest, ARemovalWhileAFileIsCreatedIsFinishedByItsOutputFile) {
    const fs::path dir = Folder("creating");
    PendingOutputs pending(1);
    int removals = 0;
    bool settled = true;
    at_moment = [&](OutputMoment m) {
        if (m == OutputMoment::OPENING) {
            ++removals;
            settled = pending.RemoveAll();
        }
    };
    OutputFile out((dir / "out.kvx").string(), &pending);
    EXPECT_EQ(removals, 1);
    EXPECT_FALSE(settled);
    EXPECT_EQ(out.Stream(), nullptr);
    EXPECT_FALSE(out.Error().empty());
    EXPECT_TRUE(Names(dir).empty());
    // Nothing is being created now: the removal is settled.
    EXPECT_TRUE(pending.RemoveAll());
}

constexpr std::int64_t MIB = std::int64_t{1} << 20;

char ByteAt(std::int64_t at) {
    return static_cast<char>('a' + at % 26);
}

// Fills fd in place with two pieces of a MiB on two threads, with the
// handlers of the run-ending signals installed; in the piece numbered
// `signalled`, once the pieces before it are written, half its bytes are
// written and SIGTERM is raised.
void FillOnSignals(int fd, std::size_t signalled) {
    RemoveOutputsOnSignals(nullptr);
    const std::vector<std::int64_t> ends = {MIB, 2 * MIB};
    std::atomic<std::size_t> written{0};
    const InPlaceFill fill = FillOutputInPlace(
        fd, ends,
        [&](std::size_t i, char *dest) {
            const std::int64_t from = i == 0 ? 0 : ends[i - 1];
            const std::int64_t half = from + (ends[i] - from) / 2;
            if (i == signalled)
                while (written.load() < i) {
                }
            for (std::int64_t at = from; at < ends[i]; ++at) {
                if (i == signalled && at == half) raise(SIGTERM);
                *dest++ = ByteAt(at);
            }
            ++written;
        },
        2, nullptr);
    _exit(fill.state == InPlaceFill::NOT_FILLED ? 3 : 0);
}

// SIGTERM in the middle of a filling in place: the file is cut back to the
// pieces complete from its start (a prefix of whole pieces, never the
// piece being written nor its full size with zeros in it).
TEST_F(RunEndTest, ASignalDuringAFillingInPlaceLeavesWholePieces) {
    for (std::size_t signalled : {0u, 1u}) {
        ScratchFile file("runend_test");
        ASSERT_GE(file.fd(), 0);
        if (!IsOnMemoryFileSystem(file.fd()))
            GTEST_SKIP() << "no memory file system: nothing is filled in place";
        EXPECT_EXIT(FillOnSignals(file.fd(), signalled), ::testing::KilledBySignal(SIGTERM), "")
            << "signal in piece " << signalled;
        const std::string got = Contents(file.path());
        EXPECT_TRUE(got.size() == 0 || (signalled == 1 && got.size() == MIB))
            << got.size() << " bytes after a signal in piece " << signalled;
        bool same = true;
        for (std::size_t at = 0; at < got.size(); ++at)
            same = same && got[at] == ByteAt(static_cast<std::int64_t>(at));
        EXPECT_TRUE(same) << "signal in piece " << signalled;
    }
}

}  // namespace

namespace tamrin {

void OutputMomentHook(OutputMoment moment) {
    if (at_moment) at_moment(moment);
}

}  // namespace tamrin
