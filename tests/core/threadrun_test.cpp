// threadrun_test.cpp - one job a thread: every job runs once, and the jobs
// that get no thread run on the calling thread.

#include <atomic>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/threadrun.h"

using namespace tamrin;

namespace {

// A stand-in for pthread_create that refuses every thread from the one
// numbered fail_at on (from 1), as when the system has no more threads.
int fail_at = 0, started = 0;
int StartUntilFailAt(pthread_t *id, const pthread_attr_t *attr, void *(*run)(void *), void *arg) {
    if (++started >= fail_at) return EAGAIN;
    return pthread_create(id, attr, run, arg);
}

struct Shared {
    std::mutex mutex;
    std::vector<int> runs;
    std::vector<std::thread::id> where;
};

TEST(RunOnThreadsTest, JobsWithoutAThreadRunOnTheCallingThread) {
    constexpr int N = 6;
    for (int fail : {1, 3, 1000}) {
        fail_at = fail;
        started = 0;
        Shared shared;
        shared.runs.assign(N, 0);
        shared.where.assign(N, std::thread::id());
        RunOnThreads(
            N,
            [&](int t) {
                const std::lock_guard<std::mutex> lock(shared.mutex);
                ++shared.runs[static_cast<std::size_t>(t)];
                shared.where[static_cast<std::size_t>(t)] = std::this_thread::get_id();
            },
            StartUntilFailAt);
        int on_caller = 0;
        for (int t = 0; t < N; ++t) {
            EXPECT_EQ(shared.runs[static_cast<std::size_t>(t)], 1)
                << "job " << t << ", fail_at " << fail;
            on_caller += shared.where[static_cast<std::size_t>(t)] == std::this_thread::get_id();
        }
        // Job 0 and those from the refused thread on: the threads before it
        // started (fail - 1 of them, at most N - 1).
        EXPECT_EQ(on_caller, N - std::min(fail - 1, N - 1)) << "fail_at " << fail;
    }
}

TEST(RunOnThreadsTest, AnExceptionOnTheCallingThreadWaitsForTheOtherJobs) {
    // Job 0 throws at once; the others are still running then, and use
    // the shared job: RunOnThreads leaves only when they have finished.
    std::atomic<int> finished{0};
    const auto job = [&](int t) {
        if (t == 0) throw std::runtime_error("job 0");
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        finished.fetch_add(1);
    };
    EXPECT_THROW(RunOnThreads(4, job), std::runtime_error);
    EXPECT_EQ(finished.load(), 3);
}

}  // namespace
