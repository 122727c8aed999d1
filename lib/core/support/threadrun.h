// threadrun.h - starting threads for the parallel paths (internal to the
// core).

#ifndef TAMRIN_THREADRUN_H
#define TAMRIN_THREADRUN_H

#include <pthread.h>

#include <cstddef>
#include <new>
#include <vector>

namespace tamrin {

// The stack of each thread that the library and the converter start: small
// enough that the C library's cache of the stacks of ended threads keeps
// them for the threads started next (docs/design.md, Threads), large enough
// for the jobs (the largest, a band of the PNG writer, keeps 64 KiB).
constexpr std::size_t RUN_THREAD_STACK = std::size_t{1} << 20;

// How a thread is started: pthread_create, or a stand-in that refuses some
// (for tests).
using StartThreadFunction = int (*)(pthread_t *, const pthread_attr_t *, void *(*)(void *), void *);

// Starts run(arg) on a thread of its own with a stack of RUN_THREAD_STACK;
// false when the system refuses the thread.
inline bool StartThread(pthread_t &id, void *(*run)(void *), void *arg,
                        StartThreadFunction start_thread = pthread_create) {
    pthread_attr_t attr;
    const bool sized = pthread_attr_init(&attr) == 0;
    if (sized) pthread_attr_setstacksize(&attr, RUN_THREAD_STACK);
    const bool started = start_thread(&id, sized ? &attr : nullptr, run, arg) == 0;
    if (sized) pthread_attr_destroy(&attr);
    return started;
}

// What a thread started by StartJobThread runs: (*job)(t).  It must live
// until the thread has been joined.
template <class Job>
struct JobStart {
    const Job *job;
    int t;
};

// Starts (*start.job)(start.t) on a thread of its own, as StartThread does.
template <class Job>
bool StartJobThread(pthread_t &id, const JobStart<Job> &start,
                    StartThreadFunction start_thread = pthread_create) {
    const auto run = [](void *arg) -> void * {
        const JobStart<Job> *s = static_cast<const JobStart<Job> *>(arg);
        (*s->job)(s->t);
        return nullptr;
    };
    return StartThread(id, run, const_cast<JobStart<Job> *>(&start), start_thread);
}

// Runs job(t) for every t in [0, n), each on a thread of its own, the
// calling thread taking job 0; a job that cannot get a thread (the system
// refuses one, or memory for it runs out) runs on the calling thread after
// job 0.  The threads share job, calling it at once.  Returns when every
// job has finished; an exception from a job on the calling thread leaves
// once the threads have finished theirs, and one from a job on another
// thread ends the process.
template <class Job>
void RunOnThreads(int n, Job job, StartThreadFunction start_thread = pthread_create) {
    // The threads started, joined on the way out, whichever way that is:
    // they use job and starts.
    struct Workers {
        std::vector<pthread_t> ids;
        ~Workers() {
            for (pthread_t id : ids) pthread_join(id, nullptr);
        }
    };
    std::vector<JobStart<Job>> starts;
    Workers workers;
    int room = n > 1 ? n - 1 : 0;  // the threads worth starting
    try {
        starts.reserve(static_cast<std::size_t>(room));
        workers.ids.reserve(static_cast<std::size_t>(room));
    } catch (const std::bad_alloc &) {
        room = 0;
    }
    int started = 1;
    for (; started <= room; ++started) {
        starts.push_back({&job, started});
        pthread_t id;
        if (!StartJobThread(id, starts.back(), start_thread)) break;
        workers.ids.push_back(id);
    }
    job(0);
    for (int t = started; t < n; ++t) job(t);
}

}  // namespace tamrin

#endif  // TAMRIN_THREADRUN_H
