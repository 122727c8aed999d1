// threadrun_test.cpp - one job a thread: every job runs once, and the jobs
// that get no thread run on the calling thread.

#include <atomic>
#include <memory>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "threadrun.h"

namespace {

// A job whose copies (one for each thread made) fail with bad_alloc from
// the copy numbered fail_at on, as when memory for a thread runs out.
struct Job {
    struct Shared {
        int copies = 0, fail_at = 0;
        std::mutex mutex;
        std::vector<int> runs;
        std::vector<std::thread::id> where;
    };
    std::shared_ptr<Shared> shared;

    explicit Job(std::shared_ptr<Shared> s) : shared(std::move(s)) {}
    Job(const Job &other) : shared(other.shared) {
        if (++shared->copies >= shared->fail_at) throw std::bad_alloc();
    }
    Job(Job &&) noexcept = default;
    void operator()(int t) const {
        const std::lock_guard<std::mutex> lock(shared->mutex);
        ++shared->runs[static_cast<std::size_t>(t)];
        shared->where[static_cast<std::size_t>(t)] = std::this_thread::get_id();
    }
};

TEST(RunOnThreadsTest, JobsWithoutAThreadRunOnTheCallingThread) {
    constexpr int N = 6;
    for (int fail_at : {1, 3, 1000}) {
        auto shared = std::make_shared<Job::Shared>();
        shared->fail_at = fail_at;
        shared->runs.assign(N, 0);
        shared->where.assign(N, std::thread::id());
        Job job(shared);
        RunOnThreads(N, std::move(job));
        int on_caller = 0;
        for (int t = 0; t < N; ++t) {
            EXPECT_EQ(shared->runs[static_cast<std::size_t>(t)], 1)
                << "job " << t << ", fail_at " << fail_at;
            on_caller += shared->where[static_cast<std::size_t>(t)] == std::this_thread::get_id();
        }
        // Job 0 and those from the failed copy on: the copies before it made
        // threads (fail_at - 1 of them, at most N - 1).
        EXPECT_EQ(on_caller, N - std::min(fail_at - 1, N - 1)) << "fail_at " << fail_at;
    }
}

}  // namespace
