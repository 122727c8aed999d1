// cpus.h - how many threads the library's parallel paths may use.
//
// UsableCpuCount is the one place that decides it: the number of CPUs the
// process may run on (its affinity mask, so that a process pinned with
// taskset or a container's CPU set starts no thread it cannot run), or the
// value of the environment variable TAMRIN_THREADS when that holds a
// positive decimal integer.

#ifndef TAMRIN_CPUS_H
#define TAMRIN_CPUS_H

namespace tamrin {

// The environment variable that overrides the CPU count.
inline constexpr const char *TAMRIN_THREADS_VARIABLE = "TAMRIN_THREADS";

// The value of TAMRIN_THREADS when it holds a positive decimal integer
// (clamped to 4096), else 0 (unset or any other value).  A path that
// splits its work by size uses this many threads wherever the work splits
// into that many parts, small work included.
int ThreadCountOverride();

// True when the processor and its system run AVX2 code (x86-64 only): the
// paths built for it are taken only then.
bool CpuHasAvx2();

// The number of threads worth running at once, at least 1: the override
// when there is one, else the number of CPUs in the calling thread's
// affinity mask, else the number of CPUs the system reports.
int UsableCpuCount();

// The thread count a path that splits its work by size uses when
// TAMRIN_THREADS is set, whatever the size: the override within the calling
// thread's share (a batch job's), so UsableCpuCount; 0 when it is not set.
int ForcedThreadCount();

// The threads for work of `bytes` bytes that splits into parts of at least
// bytes_per_thread bytes, at most `most` (at least 1): ForcedThreadCount
// when TAMRIN_THREADS is set, else one for every bytes_per_thread within
// UsableCpuCount; both within `most`.
int SplitThreadCount(long long bytes, long long bytes_per_thread, int most);

// While a ThreadShare lives, UsableCpuCount on its thread gives at most
// its share: a job among several that run at once (the batch converter's)
// gives the parallel paths inside it (reading, formatting) its part of the
// CPUs instead of all of them.  Shares nest; the innermost one counts.
class ThreadShare {
  public:
    explicit ThreadShare(int cpus);
    ~ThreadShare();
    ThreadShare(const ThreadShare &) = delete;
    ThreadShare &operator=(const ThreadShare &) = delete;

  private:
    int saved_;
};

}  // namespace tamrin

#endif  // TAMRIN_CPUS_H
