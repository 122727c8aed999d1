// cpus.cpp - the CPU count of the process.

#include <tamrin/cpus.h>

#include <sched.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace tamrin {

namespace {

constexpr int MAX_THREADS = 4096;

// The share of the calling thread (0: none), set by ThreadShare.
thread_local int thread_share = 0;

// The positive integer that the whole of text spells, clamped to
// MAX_THREADS; 0 for anything else.
int ParseThreadCount(const char *text) {
    const char *end = text + std::strlen(text);
    long value = 0;
    auto [ptr, ec] = std::from_chars(text, end, value);
    if (ptr == text || ptr != end) return 0;
    if (ec == std::errc::result_out_of_range) return text[0] == '-' ? 0 : MAX_THREADS;
    if (ec != std::errc() || value < 1) return 0;
    return value > MAX_THREADS ? MAX_THREADS : static_cast<int>(value);
}

// The CPUs in the affinity mask, or 0 when it cannot be read.  The mask is
// grown until it holds every CPU the kernel knows of.
int AffinityCount() {
    for (int cpus = 1024; cpus <= (1 << 20); cpus *= 2) {
        cpu_set_t *set = CPU_ALLOC(cpus);
        if (set == nullptr) return 0;
        const std::size_t size = CPU_ALLOC_SIZE(cpus);
        CPU_ZERO_S(size, set);
        const int status = sched_getaffinity(0, size, set);
        const int count = status == 0 ? CPU_COUNT_S(size, set) : 0;
        CPU_FREE(set);
        if (status == 0) return count;
        if (errno != EINVAL) return 0;  // EINVAL: the mask is too small
    }
    return 0;
}

}  // namespace

int ThreadCountOverride() {
    const char *text = std::getenv(TAMRIN_THREADS_VARIABLE);
    return text != nullptr ? ParseThreadCount(text) : 0;
}

namespace {

int ProcessCpuCount() {
    if (const int n = ThreadCountOverride(); n > 0) return n;
    if (const int n = AffinityCount(); n > 0) return n;
    const unsigned n = std::thread::hardware_concurrency();
    return n > 0 ? static_cast<int>(n) : 1;
}

}  // namespace

bool CpuHasAvx2() {
#if defined(__x86_64__)
    static const bool have = (__builtin_cpu_init(), __builtin_cpu_supports("avx2"));
    return have;
#else
    return false;
#endif
}

int UsableCpuCount() {
    const int n = ProcessCpuCount();
    return thread_share > 0 && thread_share < n ? thread_share : n;
}

ThreadShare::ThreadShare(int cpus) : saved_(thread_share) {
    thread_share = cpus > 0 ? cpus : 1;
}

ThreadShare::~ThreadShare() {
    thread_share = saved_;
}

int ForcedThreadCount() {
    return ThreadCountOverride() > 0 ? UsableCpuCount() : 0;
}

int SplitThreadCount(long long bytes, long long bytes_per_thread, int most) {
    const int forced = ForcedThreadCount();
    const long long wanted =
        forced > 0 ? forced : std::min<long long>(bytes / bytes_per_thread, UsableCpuCount());
    return static_cast<int>(std::clamp<long long>(wanted, 1, std::max(most, 1)));
}

}  // namespace tamrin
