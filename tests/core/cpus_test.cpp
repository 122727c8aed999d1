// cpus_test.cpp - the CPU count that the parallel paths follow.

#include <sched.h>

#include <cstdlib>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include <tamrin/cpus.h>
#include "testutil.h"

using namespace tamrin;

namespace {

int AffinityCpus() {
    cpu_set_t set;
    CPU_ZERO(&set);
    EXPECT_EQ(sched_getaffinity(0, sizeof set, &set), 0);
    return CPU_COUNT(&set);
}

TEST(UsableCpuCountTest, FollowsTheAffinityMask) {
    ScopedThreadCount unset(nullptr);
    EXPECT_EQ(UsableCpuCount(), AffinityCpus());
    // A thread pinned to one CPU may use one, whatever the machine has.
    int pinned = 0;
    std::thread t([&] {
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(sched_getcpu(), &one);
        ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
        pinned = UsableCpuCount();
    });
    t.join();
    EXPECT_EQ(pinned, 1);
}

TEST(UsableCpuCountTest, EnvironmentOverride) {
    struct Case {
        const char *value;
        int expected;  // 0: the affinity count
    };
    const Case cases[] = {
        {"3", 3},  {"1", 1},  {"100000", 4096}, {"99999999999999999999", 4096},
        {"0", 0},  {"-2", 0}, {"", 0},          {"abc", 0},
        {"4 ", 0}, {" 4", 0}, {"2x", 0},        {"-99999999999999999999", 0},
    };
    for (const Case &c : cases) {
        ScopedThreadCount set(c.value);
        EXPECT_EQ(UsableCpuCount(), c.expected > 0 ? c.expected : AffinityCpus())
            << "TAMRIN_THREADS=\"" << c.value << "\"";
    }
}

TEST(UsableCpuCountTest, AThreadShareCapsItsThreadOnly) {
    ScopedThreadCount set("6");
    EXPECT_EQ(ForcedThreadCount(), 6);
    {
        ThreadShare share(2);
        EXPECT_EQ(UsableCpuCount(), 2);
        EXPECT_EQ(ForcedThreadCount(), 2);  // a batch job's readers too
        {
            ThreadShare larger(50);  // never more than the process may use
            EXPECT_EQ(UsableCpuCount(), 6);
        }
        EXPECT_EQ(UsableCpuCount(), 2);
        int other = 0;
        std::thread t([&] { other = UsableCpuCount(); });
        t.join();
        EXPECT_EQ(other, 6);
        ThreadShare none(0);  // a share is at least one CPU
        EXPECT_EQ(UsableCpuCount(), 1);
    }
    EXPECT_EQ(UsableCpuCount(), 6);
    ScopedThreadCount unset(nullptr);
    EXPECT_EQ(ForcedThreadCount(), 0);
}

// Work split by size: one thread for every part within the CPUs and the
// cap, a forced count within the cap, and always one at least.
TEST(SplitThreadCountTest, ByTheSizeOrTheForcedCountWithinTheCap) {
    const long long MIB = 1LL << 20;
    {
        ScopedThreadCount unset(nullptr);
        ThreadShare share(6);
        EXPECT_EQ(SplitThreadCount(4 * MIB, MIB, 16), 4);
        EXPECT_EQ(SplitThreadCount(100 * MIB, MIB, 16), std::min(6, AffinityCpus()));  // the CPUs
        EXPECT_EQ(SplitThreadCount(100 * MIB, MIB, 3), 3);  // the cap (one a record)
        EXPECT_EQ(SplitThreadCount(MIB / 2, MIB, 16), 1);
        EXPECT_EQ(SplitThreadCount(100 * MIB, MIB, 0), 1);
    }
    ScopedThreadCount set("5");
    EXPECT_EQ(SplitThreadCount(10, MIB, 16), 5);  // small work too
    EXPECT_EQ(SplitThreadCount(100 * MIB, MIB, 2), 2);
}

}  // namespace
