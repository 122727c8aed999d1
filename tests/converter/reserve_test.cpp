// reserve_test.cpp - room reserved for an output: the file's size and
// bytes never change, the room beyond its end is given back, and the cases
// where nothing is reserved.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <tamrin/cpus.h>
#include "reserve.h"
#include "runend.h"
#include "testutil.h"

using namespace tamrin;

namespace {

constexpr std::int64_t MIB = std::int64_t{1} << 20;

void WriteBytes(int fd, std::int64_t n, char c) {
    const std::string block(64 * 1024, c);
    for (std::int64_t done = 0; done < n;) {
        const auto k = static_cast<size_t>(std::min<std::int64_t>(n - done, block.size()));
        ASSERT_EQ(write(fd, block.data(), k), static_cast<ssize_t>(k));
        done += static_cast<std::int64_t>(k);
    }
}

// Waits (up to ten seconds) until the reservation has reached end.
bool ReachesEnd(const OutputReservation &r, std::int64_t end) {
    for (int i = 0; i < 10000 && r.ReservedEnd() < end; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return r.ReservedEnd() >= end;
}

// Tests of a reservation that is made: skipped on one CPU, where nothing
// is reserved, and where the file system reserves no room.
class MadeReservationTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (UsableCpuCount() < 2) GTEST_SKIP() << "one CPU: nothing is reserved";
        ASSERT_GE(file.fd(), 0);
    }
    // Starts room on file and waits until all of bytes is reserved.
    void Reserve(std::int64_t bytes) {
        ASSERT_TRUE(room.Start(file.fd(), bytes));
        ASSERT_TRUE(ReachesEnd(room, bytes));
        if (file.Held() < bytes / 2) GTEST_SKIP() << "this file system does not reserve room";
    }

    ScopedThreadCount unset{nullptr};
    ScratchFile file{"reserve_test"};
    OutputReservation room;
};

TEST_F(MadeReservationTest, ReservesBeyondTheEndAndGivesBackWhatWasNotWritten) {
    Reserve(8 * MIB + 100);
    // The file shows nothing of it.
    EXPECT_EQ(file.Stat().st_size, 0);
    WriteBytes(file.fd(), 3000, 'a');
    // Writes land in the room; the rest of it is given back by Stop.
    WriteBytes(file.fd(), 2 * MIB, 'b');
    room.Stop();
    EXPECT_EQ(file.Stat().st_size, 3000 + 2 * MIB);
    EXPECT_LE(file.Held(), 3000 + 2 * MIB + 64 * 1024);
    std::string head(3001, '\0');
    ASSERT_EQ(pread(file.fd(), head.data(), head.size(), 0), 3001);
    EXPECT_EQ(head, std::string(3000, 'a') + "b");
    room.Stop();  // twice is harmless
}

// A run that fails before it writes (a reader's exit) leaves an empty file
// that holds nothing, whether Stop or a signal's handler gives the room
// back.
TEST_F(MadeReservationTest, AnUnwrittenReservationIsGivenBackWhole) {
    Reserve(16 * MIB);
    room.Stop();
    EXPECT_EQ(file.Stat().st_size, 0);
    EXPECT_EQ(file.Held(), 0);
}

// One reservation runs at a time: a second is refused until the first
// stops, and so is a second start of the same one.
TEST_F(MadeReservationTest, OneReservationAtATime) {
    Reserve(4 * MIB);
    ScratchFile other("reserve_test");
    ASSERT_GE(other.fd(), 0);
    OutputReservation second;
    EXPECT_FALSE(second.Start(other.fd(), 4 * MIB));
    EXPECT_FALSE(room.Start(other.fd(), 4 * MIB));
    room.Stop();
    EXPECT_TRUE(second.Start(other.fd(), 4 * MIB));
    second.Stop();
    EXPECT_EQ(other.Held(), 0);
}

TEST_F(MadeReservationTest, ReleaseReservationsGivesTheRoomBack) {
    Reserve(16 * MIB);
    ReleaseReservations();
    EXPECT_EQ(file.Held(), 0);
    // The reservation stays stopped: nothing is reserved after the release.
    room.Stop();
    EXPECT_EQ(file.Held(), 0);
}

TEST(OutputReservationTest, NothingIsReservedWhereItCannotPay) {
    ScopedThreadCount unset(nullptr);
    int pipe_fds[2];
    ASSERT_EQ(pipe(pipe_fds), 0);
    ScratchFile file("reserve_test");
    ASSERT_GE(file.fd(), 0);
    struct Case {
        const char *what;
        int fd;
        std::int64_t bytes;
        int cpus;  // the thread's share, 0 for all
    };
    ScratchFile written("reserve_test"), appending("reserve_test", O_APPEND);
    ASSERT_GE(written.fd(), 0);
    ASSERT_GE(appending.fd(), 0);
    WriteBytes(written.fd(), 10, 'w');
    ScratchFile rewound("reserve_test");
    ASSERT_GE(rewound.fd(), 0);
    WriteBytes(rewound.fd(), 10, 'w');
    ASSERT_EQ(lseek(rewound.fd(), 0, SEEK_SET), 0);
    // A fresh file of the working folder's file system (a disk's, where the
    // build is), where the reservation does not pay.
    char disk_name[] = "reserve_test_disk.XXXXXX";
    const int disk = mkstemp(disk_name);
    ASSERT_GE(disk, 0);
    unlink(disk_name);
    const bool disk_is_memory = IsOnMemoryFileSystem(disk);
    const Case cases[] = {
        {"a fresh file of a disk", disk_is_memory ? -1 : disk, 8 * MIB, 0},
        {"a pipe", pipe_fds[1], 8 * MIB, 0},
        {"a file with bytes in it", written.fd(), 8 * MIB, 0},
        {"a file with bytes in it, at offset 0", rewound.fd(), 8 * MIB, 0},
        {"a file opened for appending", appending.fd(), 8 * MIB, 0},
        {"less than a MiB", file.fd(), MIB - 1, 0},
        {"no bytes", file.fd(), 0, 0},
        {"a negative count", file.fd(), -8 * MIB, 0},
        {"one CPU", file.fd(), 8 * MIB, 1},
        {"a closed descriptor", 1000, 8 * MIB, 0},
    };
    for (const Case &c : cases) {
        OutputReservation room;
        if (c.cpus > 0) {
            ThreadShare share(c.cpus);
            EXPECT_FALSE(room.Start(c.fd, c.bytes)) << c.what;
        } else {
            EXPECT_FALSE(room.Start(c.fd, c.bytes)) << c.what;
        }
        room.Stop();
        EXPECT_EQ(room.ReservedEnd(), 0) << c.what;
    }
    EXPECT_EQ(file.Held(), 0);
    EXPECT_EQ(appending.Held(), 0);
    close(pipe_fds[0]);
    close(pipe_fds[1]);
    close(disk);
}

}  // namespace
