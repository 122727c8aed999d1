// threadrun.h - running one job a thread (internal to the core).

#ifndef TAMRIN_THREADRUN_H
#define TAMRIN_THREADRUN_H

#include <new>
#include <system_error>
#include <thread>
#include <vector>

// Runs job(t) for every t in [0, n), each on a thread of its own, the
// calling thread taking job 0; a job that cannot get a thread (the system
// refuses one, or memory for it runs out) runs on the calling thread after
// job 0.  Returns when every job has finished.
template <class Job>
void RunOnThreads(int n, Job job) {
    std::vector<std::thread> workers;
    int started = 1;
    try {
        workers.reserve(static_cast<std::size_t>(n > 1 ? n - 1 : 0));
        for (; started < n; ++started) workers.emplace_back(job, started);
    } catch (const std::system_error &) {
    } catch (const std::bad_alloc &) {
    }
    job(0);
    for (int t = started; t < n; ++t) job(t);
    for (std::thread &w : workers) w.join();
}

#endif  // TAMRIN_THREADRUN_H
