// threadrun.h - running one job a thread (internal to the core).

#ifndef TAMRIN_THREADRUN_H
#define TAMRIN_THREADRUN_H

#include <pthread.h>

#include <cstddef>
#include <new>
#include <vector>

// The stack of each thread that RunOnThreads starts.  The C library keeps
// the stacks of threads that have ended (40 MiB of them) for the threads
// started next; stacks of the usual default size (8 MiB) fit five there,
// so that every further thread had its stack mapped afresh, which waits
// on the page faults of the threads already at work: a few hundred
// microseconds to 4 ms a thread on a busy machine, before the calling
// thread could start the next one.  The jobs keep little on the stack.
constexpr std::size_t RUN_THREAD_STACK = std::size_t{1} << 20;

// How RunOnThreads starts a thread: pthread_create, or a stand-in that
// refuses some (for tests).
using StartThreadFunction = int (*)(pthread_t *, const pthread_attr_t *, void *(*)(void *), void *);

// Runs job(t) for every t in [0, n), each on a thread of its own, the
// calling thread taking job 0; a job that cannot get a thread (the system
// refuses one, or memory for it runs out) runs on the calling thread after
// job 0.  The threads share job, calling it at once.  Returns when every
// job has finished.
template <class Job>
void RunOnThreads(int n, Job job, StartThreadFunction start_thread = pthread_create) {
    struct Start {
        Job *job;
        int t;
    };
    std::vector<Start> starts;
    std::vector<pthread_t> workers;
    int started = 1;
    try {
        starts.reserve(static_cast<std::size_t>(n > 1 ? n - 1 : 0));
        workers.reserve(starts.capacity());
    } catch (const std::bad_alloc &) {
        for (int t = 0; t < n; ++t) job(t);  // every job on the calling thread
        return;
    }
    pthread_attr_t attr;
    const bool sized = pthread_attr_init(&attr) == 0;
    if (sized) pthread_attr_setstacksize(&attr, RUN_THREAD_STACK);
    const auto run = [](void *start) -> void * {
        const Start *s = static_cast<const Start *>(start);
        (*s->job)(s->t);
        return nullptr;
    };
    for (; started < n; ++started) {
        starts.push_back({&job, started});
        pthread_t id;
        if (start_thread(&id, sized ? &attr : nullptr, run, &starts.back()) != 0) break;
        workers.push_back(id);
    }
    if (sized) pthread_attr_destroy(&attr);
    job(0);
    for (int t = started; t < n; ++t) job(t);
    for (pthread_t w : workers) pthread_join(w, nullptr);
}

#endif  // TAMRIN_THREADRUN_H
