// inplace_test.cpp - filling a fresh output in place: the same bytes as
// writes in order, the offset at the end, the files left alone, and what a
// failure or a signal's handler leaves (a prefix of whole pieces).

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "inplace.h"
#include "runend.h"
#include <tamrin/outputfile.h>
#include "reserve.h"
#include "testutil.h"

using namespace tamrin;

namespace {

constexpr std::int64_t MIB = std::int64_t{1} << 20;

// The ends of pieces of the given sizes, one after another.
std::vector<std::int64_t> Ends(const std::vector<std::int64_t> &sizes) {
    std::vector<std::int64_t> ends;
    std::int64_t at = 0;
    for (std::int64_t n : sizes) ends.push_back(at += n);
    return ends;
}

// n pieces of `size` bytes.
std::vector<std::int64_t> Even(int n, std::int64_t size) {
    return Ends(std::vector<std::int64_t>(static_cast<std::size_t>(n), size));
}

// The byte at offset `at` of the test's files: differs from piece to piece
// and within one, so that a piece written to the wrong place shows.
char ByteAt(std::int64_t at) {
    return static_cast<char>('a' + (at * 7 + at / 4093) % 26);
}

std::string Expected(std::int64_t size) {
    std::string s(static_cast<std::size_t>(size), '\0');
    for (std::int64_t i = 0; i < size; ++i) s[static_cast<std::size_t>(i)] = ByteAt(i);
    return s;
}

// Writes piece i of the file with these ends.
void WritePiece(const std::vector<std::int64_t> &ends, std::size_t i, char *dest) {
    for (std::int64_t at = i == 0 ? 0 : ends[i - 1]; at < ends[i]; ++at) *dest++ = ByteAt(at);
}

std::string Contents(int fd) {
    struct stat st {};
    if (fstat(fd, &st) != 0) return "(no file)";
    std::string s(static_cast<std::size_t>(st.st_size), '\0');
    if (pread(fd, s.data(), s.size(), 0) != static_cast<ssize_t>(s.size())) return "(unread)";
    return s;
}

// True when the file holds a prefix of the expected text that ends where a
// piece ends.
::testing::AssertionResult WholePiecesFromTheStart(int fd, const std::vector<std::int64_t> &ends) {
    const std::string got = Contents(fd);
    const auto size = static_cast<std::int64_t>(got.size());
    bool at_piece_end = size == 0;
    for (std::int64_t e : ends) at_piece_end = at_piece_end || e == size;
    if (!at_piece_end) return ::testing::AssertionFailure() << size << " is not a piece's end";
    if (got != Expected(size))
        return ::testing::AssertionFailure() << "the " << size << " bytes differ from the text";
    return ::testing::AssertionSuccess();
}

class InPlaceTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_GE(file.fd(), 0);
        if (!IsOnMemoryFileSystem(file.fd()))
            GTEST_SKIP() << "no memory file system: nothing is filled in place";
    }
    // Fills file with the test's pieces; its report in failure.
    InPlaceFill::State Fill(const std::vector<std::int64_t> &ends, int threads,
                            const OutputReservation *room = nullptr) {
        return Kept(FillOutputInPlace(
            file.fd(), ends, [&](std::size_t i, char *dest) { WritePiece(ends, i, dest); }, threads,
            room));
    }
    // The state of a filling; its report in failure.
    InPlaceFill::State Kept(const InPlaceFill &fill) {
        failure = fill.report;
        return fill.state;
    }

    ScratchFile file{"inplace_test"};
    std::string failure;
};

TEST_F(InPlaceTest, FillsTheSameBytesAsWritesInOrder) {
    struct Case {
        const char *what;
        std::vector<std::int64_t> ends;
        int threads;
    };
    std::vector<std::int64_t> with_empty;
    for (std::int64_t i = 0, at = 0; i < 600; ++i)
        with_empty.push_back(at += (i % 3 == 0 ? 0 : 4099));
    const Case cases[] = {
        {"pieces across pages, two threads", Even(300, 4099), 2},
        {"empty pieces among them, eight threads", with_empty, 8},
        {"a byte, large pieces, three bytes", Ends({1, 700000, 700000, 3}), 8},
        {"one piece", Ends({3 * MIB + 17}), 4},
        {"more threads than pieces", Ends({MIB, 5}), 16},
    };
    for (const Case &c : cases) {
        ScratchFile out("inplace_test");
        ASSERT_GE(out.fd(), 0);
        failure.clear();
        const std::vector<std::int64_t> &ends = c.ends;
        EXPECT_EQ(Kept(FillOutputInPlace(
                      out.fd(), ends, [&](std::size_t i, char *dest) { WritePiece(ends, i, dest); },
                      c.threads, nullptr)),
                  InPlaceFill::FILLED)
            << c.what << ": " << failure;
        EXPECT_TRUE(Contents(out.fd()) == Expected(ends.back())) << c.what;
        // The offset is at the end, as after writes: what follows is added.
        EXPECT_EQ(lseek(out.fd(), 0, SEEK_CUR), ends.back()) << c.what;
        ASSERT_EQ(write(out.fd(), "+", 1), 1);
        EXPECT_EQ(out.Stat().st_size, ends.back() + 1) << c.what;
        EXPECT_LE(out.Held(), ends.back() + 64 * 1024) << c.what;
    }
}

// With a reservation still running on the file, every piece waits for its
// room (a mapping could report no room only by SIGBUS); the room beyond
// the reservation's (the last bytes) is reserved by the filling.
TEST_F(InPlaceTest, FollowsARunningReservation) {
    ScopedThreadCount two("2");
    OutputReservation room;
    const std::vector<std::int64_t> ends = Even(200, 200000);  // 40 MB
    const std::int64_t target = ends.back() - 5000;
    // Pieces copied from the text, faster than the room is reserved.
    const std::string text = Expected(ends.back());
    if (!room.Start(file.fd(), target)) GTEST_SKIP() << "no reservation here";
    std::atomic<int> early{0};
    EXPECT_EQ(Kept(FillOutputInPlace(
                  file.fd(), ends,
                  [&](std::size_t i, char *dest) {
                      if (room.ReservedEnd() < std::min(ends[i], target)) ++early;
                      const std::int64_t from = i == 0 ? 0 : ends[i - 1];
                      std::memcpy(dest, text.data() + from,
                                  static_cast<std::size_t>(ends[i] - from));
                  },
                  4, &room)),
              InPlaceFill::FILLED)
        << failure;
    EXPECT_EQ(early, 0);
    room.Stop();
    EXPECT_TRUE(Contents(file.fd()) == text);
    EXPECT_LE(file.Held(), ends.back() + 64 * 1024);
}

// A reservation that ends short (stopped here as a signal's handler stops
// it; no room ends it the same way) ends the filling where its room ends:
// a failure, and the pieces complete from the start are kept.
TEST_F(InPlaceTest, ARoomThatEndsShortFailsTheFillingWithAPrefix) {
    ScopedThreadCount two("2");
    OutputReservation room;
    const std::vector<std::int64_t> ends = Even(400, 250000);  // 100 MB
    if (!room.Start(file.fd(), ends.back())) GTEST_SKIP() << "no reservation here";
    ReleaseReservations();
    EXPECT_EQ(Fill(ends, 4, &room), InPlaceFill::FAILED);
    EXPECT_FALSE(failure.empty());
    room.Stop();
    EXPECT_TRUE(WholePiecesFromTheStart(file.fd(), ends));
    EXPECT_LT(file.Stat().st_size, ends.back());
    // The offset where writes of the same prefix would have left it.
    EXPECT_EQ(lseek(file.fd(), 0, SEEK_CUR), file.Stat().st_size);
}

// A piece that begins within the reservation's target and ends beyond it
// waits for the room too: with the reservation stopped before it got
// there, the piece is not written.
TEST_F(InPlaceTest, APieceAcrossTheReservationsEndWaitsForItsRoom) {
    ScopedThreadCount two("2");
    OutputReservation room;
    const std::vector<std::int64_t> ends = Ends({64 * MIB + 20});
    if (!room.Start(file.fd(), 64 * MIB)) GTEST_SKIP() << "no reservation here";
    ReleaseReservations();
    bool written = false;
    EXPECT_EQ(Kept(FillOutputInPlace(
                  file.fd(), ends, [&](std::size_t, char *) { written = true; }, 2, &room)),
              InPlaceFill::FAILED);
    room.Stop();
    EXPECT_FALSE(written);
    EXPECT_EQ(file.Stat().st_size, 0);
}

// Another program that cuts the file short while it is filled makes the
// filling fail instead of ending this process by SIGBUS; the handler that
// was there before is put back.
TEST_F(InPlaceTest, AFileCutShortByAnotherProgramFailsTheFilling) {
    const std::vector<std::int64_t> ends = Even(64, 100000);
    const int other = open(file.path().c_str(), O_WRONLY);
    ASSERT_GE(other, 0);
    struct sigaction before {};
    ASSERT_EQ(sigaction(SIGBUS, nullptr, &before), 0);
    std::atomic<bool> cut{false};
    const InPlaceFill::State status = Kept(FillOutputInPlace(
        file.fd(), ends,
        [&](std::size_t i, char *dest) {
            if (i == 20 && !cut.exchange(true)) {
                EXPECT_EQ(ftruncate(other, ends[9]), 0);
            }
            WritePiece(ends, i, dest);
        },
        3, nullptr));
    close(other);
    EXPECT_EQ(status, InPlaceFill::FAILED);
    EXPECT_NE(failure.find("cut short"), std::string::npos) << failure;
    EXPECT_TRUE(WholePiecesFromTheStart(file.fd(), ends));
    EXPECT_LE(file.Stat().st_size, ends[9]);
    // The descriptor's offset is at the end of what is left, as after
    // writes in order that stopped there.
    EXPECT_EQ(lseek(file.fd(), 0, SEEK_CUR), file.Stat().st_size);
    struct sigaction after {};
    ASSERT_EQ(sigaction(SIGBUS, nullptr, &after), 0);
    EXPECT_EQ(after.sa_handler, before.sa_handler);
}

// A cut that no write runs into (after the last byte was written) is seen
// too: the run does not report a whole file.
TEST_F(InPlaceTest, ACutAfterTheLastWriteFailsTheFilling) {
    const std::vector<std::int64_t> ends = Ends({2 * MIB});
    const int other = open(file.path().c_str(), O_WRONLY);
    ASSERT_GE(other, 0);
    const InPlaceFill::State status = Kept(FillOutputInPlace(
        file.fd(), ends,
        [&](std::size_t i, char *dest) {
            WritePiece(ends, i, dest);
            EXPECT_EQ(ftruncate(other, MIB), 0);
        },
        2, nullptr));
    close(other);
    EXPECT_EQ(status, InPlaceFill::FAILED);
    EXPECT_NE(failure.find("cut short"), std::string::npos) << failure;
    EXPECT_TRUE(Contents(file.fd()) == Expected(MIB));
    EXPECT_EQ(lseek(file.fd(), 0, SEEK_CUR), file.Stat().st_size);
}

// A reservation made on another file is none of this one's: its room is
// not waited for (here it stopped short, which would fail the filling).
TEST_F(InPlaceTest, AReservationOnAnotherFileIsNotFollowed) {
    ScopedThreadCount two("2");
    ScratchFile other("inplace_test");
    ASSERT_GE(other.fd(), 0);
    OutputReservation room;
    const std::vector<std::int64_t> ends = Even(40, 100000);
    if (!room.Start(other.fd(), 64 * MIB)) GTEST_SKIP() << "no reservation here";
    ReleaseReservations();
    EXPECT_EQ(Fill(ends, 2, &room), InPlaceFill::FILLED) << failure;
    room.Stop();
    EXPECT_TRUE(Contents(file.fd()) == Expected(ends.back()));
}

// What a signal's handler leaves (CutInPlaceFills, called here from the
// middle of the filling): the pieces complete from the start, at once.
TEST_F(InPlaceTest, CutInPlaceFillsLeavesWholePiecesFromTheStart) {
    const std::vector<std::int64_t> ends = Even(100, 30000);
    std::atomic<bool> cut{false};
    ::testing::AssertionResult at_cut = ::testing::AssertionSuccess();
    const InPlaceFill::State status = Kept(FillOutputInPlace(
        file.fd(), ends,
        [&](std::size_t i, char *dest) {
            if (i == 50 && !cut.exchange(true)) {
                CutInPlaceFills();
                at_cut = WholePiecesFromTheStart(file.fd(), ends);
            }
            WritePiece(ends, i, dest);
        },
        2, nullptr));
    EXPECT_TRUE(at_cut);
    EXPECT_EQ(status, InPlaceFill::FAILED);
    EXPECT_TRUE(WholePiecesFromTheStart(file.fd(), ends));
    CutInPlaceFills();  // nothing is filled now: harmless
}

TEST_F(InPlaceTest, LeavesAloneWhatItCannotFill) {
    const std::vector<std::int64_t> ends = Even(40, 100000);
    int pipe_fds[2];
    ASSERT_EQ(pipe(pipe_fds), 0);
    ScratchFile written("inplace_test"), appending("inplace_test", O_APPEND), moved("inplace_test"),
        busy("inplace_test");
    ASSERT_EQ(write(written.fd(), "w", 1), 1);
    ASSERT_EQ(lseek(moved.fd(), 5, SEEK_SET), 5);
    // The same empty file as `file`, handed over for reading only.
    const int read_only = open(file.path().c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(read_only, 0);
    struct Case {
        const char *what;
        int fd;
        std::vector<std::int64_t> ends;
        int threads;
    };
    const Case cases[] = {
        {"a pipe", pipe_fds[1], ends, 4},
        {"a file with bytes in it", written.fd(), ends, 4},
        {"a file opened for appending", appending.fd(), ends, 4},
        {"an offset not at the start", moved.fd(), ends, 4},
        {"less than a MiB", file.fd(), Ends({MIB - 1}), 4},
        {"no pieces", file.fd(), {}, 4},
        {"one thread", file.fd(), ends, 1},
        {"a closed descriptor", 1000, ends, 4},
        {"a descriptor opened for reading only", read_only, ends, 4},
    };
    for (const Case &c : cases) {
        bool written_to = false;
        EXPECT_EQ(
            Kept(FillOutputInPlace(
                c.fd, c.ends, [&](std::size_t, char *) { written_to = true; }, c.threads, nullptr)),
            InPlaceFill::NOT_FILLED)
            << c.what;
        EXPECT_FALSE(written_to) << c.what;
    }
    EXPECT_EQ(Contents(written.fd()), "w");
    EXPECT_EQ(lseek(moved.fd(), 0, SEEK_CUR), 5);
    for (const ScratchFile *f : {&file, &appending, &moved}) {
        EXPECT_EQ(f->Stat().st_size, 0);
        EXPECT_EQ(f->Held(), 0);
    }
    close(pipe_fds[0]);
    close(pipe_fds[1]);
    close(read_only);

    // Beyond the file size limit: left to the writes, which report it.
    struct rlimit old_limit;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old_limit), 0);
    struct rlimit limit = old_limit;
    limit.rlim_cur = static_cast<rlim_t>(ends.back() - 1);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
    EXPECT_EQ(Fill(ends, 4), InPlaceFill::NOT_FILLED);
    EXPECT_EQ(file.Stat().st_size, 0);
    // A limit of the file's very size lets it be filled.
    limit.rlim_cur = static_cast<rlim_t>(ends.back());
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
    EXPECT_EQ(Fill(ends, 4), InPlaceFill::FILLED) << failure;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &old_limit), 0);
    EXPECT_TRUE(Contents(file.fd()) == Expected(ends.back()));
    ASSERT_EQ(ftruncate(file.fd(), 0), 0);
    ASSERT_EQ(lseek(file.fd(), 0, SEEK_SET), 0);

    // One filling at a time: a second one meanwhile is refused.
    InPlaceFill::State nested = InPlaceFill::FILLED;
    EXPECT_EQ(Kept(FillOutputInPlace(
                  file.fd(), ends,
                  [&](std::size_t i, char *dest) {
                      if (i == 3)
                          nested = FillOutputInPlace(
                                       busy.fd(), ends, [](std::size_t, char *) {}, 2, nullptr)
                                       .state;
                      WritePiece(ends, i, dest);
                  },
                  2, nullptr)),
              InPlaceFill::FILLED);
    EXPECT_EQ(nested, InPlaceFill::NOT_FILLED);
    EXPECT_EQ(busy.Stat().st_size, 0);
}

// A file of a disk's file system is written as usual.
TEST(InPlaceDiskTest, AFileOnADiskIsLeftToTheWrites) {
    char name[] = "inplace_test.XXXXXX";  // in the build folder
    const int fd = mkstemp(name);
    ASSERT_GE(fd, 0);
    unlink(name);
    if (IsOnMemoryFileSystem(fd)) {
        close(fd);
        GTEST_SKIP() << "the build folder is in memory";
    }
    const std::vector<std::int64_t> ends = Even(40, 100000);
    EXPECT_EQ(FillOutputInPlace(
                  fd, ends, [](std::size_t, char *) {}, 4, nullptr)
                  .state,
              InPlaceFill::NOT_FILLED);
    struct stat st {};
    ASSERT_EQ(fstat(fd, &st), 0);
    EXPECT_EQ(st.st_size, 0);
    close(fd);
}

}  // namespace
