// displaylist_bench - extraction and rotation of display lists.
//
// Measures, for grids of 1000 x 1000 and 2000 x 2000 nodes sampled at every
// node:
//   - the first extraction into a new list (must grow linearly, not
//     quadratically: the 2000 case may take at most 4.5 times the 1000 case),
//     and the list's capacity afterwards (exactly a multiple of 170, as
//     growing one increment at a time gives).  The ratio is taken both
//     from fresh processes and from the benchmark loop, in both of which
//     every list gets fresh memory from the system;
//   - extracting again into the same list (must allocate nothing and keep
//     the storage);
//   - a quarter turn of a frame holding the whole grid (one walk of each
//     list, in place, nothing allocated), against one plain walk.
// After the runs it prints the ratios and whether each goal is met.

#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "benchtable.h"
#include <tamrin/display.h>

using namespace tamrin;

// ---------------------------------------------------------------------------
// Allocation counting: every operator new of the program goes through here.

namespace {
long long allocation_count = 0;

void *CountedAlloc(std::size_t size) {
    ++allocation_count;
    return std::malloc(size == 0 ? 1 : size);
}

// Out of line, so that the compiler does not pair a free with a new.
__attribute__((noinline)) void CountedFree(void *p) {
    std::free(p);
}
}  // namespace

void *operator new(std::size_t size) {
    void *p = CountedAlloc(size);
    if (p == nullptr) throw std::bad_alloc();
    return p;
}
void *operator new[](std::size_t size) {
    void *p = CountedAlloc(size);
    if (p == nullptr) throw std::bad_alloc();
    return p;
}
void *operator new(std::size_t size, const std::nothrow_t &) noexcept {
    return CountedAlloc(size);
}
void *operator new[](std::size_t size, const std::nothrow_t &) noexcept {
    return CountedAlloc(size);
}
void operator delete(void *p) noexcept {
    CountedFree(p);
}
void operator delete[](void *p) noexcept {
    CountedFree(p);
}
void operator delete(void *p, std::size_t) noexcept {
    CountedFree(p);
}
void operator delete[](void *p, std::size_t) noexcept {
    CountedFree(p);
}
void operator delete(void *p, const std::nothrow_t &) noexcept {
    CountedFree(p);
}
void operator delete[](void *p, const std::nothrow_t &) noexcept {
    CountedFree(p);
}

namespace {

constexpr int ITEM_INCREMENT = 170;

// One grid per size, built once: the VIO-style range box and boundary.
GridVec3f &Grid(int n) {
    static std::map<int, std::unique_ptr<GridVec3f>> grids;
    auto &slot = grids[n];
    if (!slot) {
        BoundingBox range(Vec3f(-0.5f, -0.5f, -0.5f), Vec3f(n - 0.5f, n - 0.5f, 0.5f));
        List<Vec3f> boundary;
        boundary.Append(Vec3f(-0.5f, -0.5f, 0));
        boundary.Append(Vec3f(n - 0.5f, -0.5f, 0));
        boundary.Append(Vec3f(n - 0.5f, n - 0.5f, 0));
        boundary.Append(Vec3f(-0.5f, n - 0.5f, 0));
        boundary.Append(Vec3f(-0.5f, -0.5f, 0));
        slot = std::make_unique<GridVec3f>("bench", n, n, 1, range, boundary);
        Vec3f *block = slot->GetNodeBlock();
        for (long long i = 0; i < static_cast<long long>(n) * n; ++i)
            block[i] = Vec3f(static_cast<float>(i % 7), static_cast<float>(i % 5), 0.25f);
    }
    return *slot;
}

long MinorFaults() {
    rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt;
}

int Extract(GridVec3f &grid, List<DisplayListItem> &list) {
    BoundingBox range;
    grid.GetRange(range);
    float xs = 1, ys = 1, zs = 0;
    return grid.GetDisplayList(xs, ys, zs, range, list);
}

void BM_FirstExtraction(benchmark::State &state) {
    GridVec3f &grid = Grid(static_cast<int>(state.range(0)));
    int items = 0, capacity = 0;
    long faults = 0;
    for (auto _ : state) {
        long before = MinorFaults();
        List<DisplayListItem> list;
        items = Extract(grid, list);
        capacity = list.GetCapacity();
        benchmark::DoNotOptimize(list[0]);
        faults += MinorFaults() - before;
    }
    state.counters["page_faults"] =
        static_cast<double>(faults) / static_cast<double>(state.iterations());
    const int expected = (items + ITEM_INCREMENT - 1) / ITEM_INCREMENT * ITEM_INCREMENT;
    state.counters["items"] = items;
    state.counters["capacity"] = capacity;
    state.counters["capacity_ok"] = capacity == expected ? 1 : 0;
}

void BM_ReExtraction(benchmark::State &state) {
    GridVec3f &grid = Grid(static_cast<int>(state.range(0)));
    List<DisplayListItem> list;
    Extract(grid, list);
    const int capacity = list.GetCapacity();
    const DisplayListItem *storage = &list[0];
    long long allocations = 0;
    for (auto _ : state) {
        long long before = allocation_count;
        Extract(grid, list);
        allocations += allocation_count - before;
        benchmark::DoNotOptimize(list[0]);
    }
    state.counters["allocs_per_extraction"] =
        static_cast<double>(allocations) / static_cast<double>(state.iterations());
    state.counters["storage_kept"] = list.GetCapacity() == capacity && &list[0] == storage ? 1 : 0;
}

// A frame holding every node of the grid, in the standard system.
std::unique_ptr<DisplayFrame> WholeGridFrame(GridVec3f &grid) {
    auto frame = std::make_unique<DisplayFrame>();
    frame->SetMesh(&grid);
    frame->SetupFrame(640, 480, CS_DISPLAY_STANDARD);
    frame->SetSampleStepSize(1);  // every node
    return frame;
}

void BM_QuarterTurn(benchmark::State &state) {
    GridVec3f &grid = Grid(static_cast<int>(state.range(0)));
    std::unique_ptr<DisplayFrame> frame = WholeGridFrame(grid);
    const DisplayListItem *items = &frame->GetDisplayList()[0];
    const Vec3f *points = &frame->GetBoundaryList()[0];
    long long allocations = 0;
    int target = CS_DISPLAY_ROT_90;
    for (auto _ : state) {
        long long before = allocation_count;
        frame->ChangeCoords(target);
        allocations += allocation_count - before;
        target = target % 4 + 1;
    }
    state.counters["items"] = frame->GetDisplayList().GetSize();
    state.counters["allocs_per_turn"] =
        static_cast<double>(allocations) / static_cast<double>(state.iterations());
    state.counters["in_place"] =
        &frame->GetDisplayList()[0] == items && &frame->GetBoundaryList()[0] == points ? 1 : 0;
}

// The reference for one walk of the display list: every item read and
// written once, in place (x and y of position and value exchanged).
void BM_OneWalk(benchmark::State &state) {
    GridVec3f &grid = Grid(static_cast<int>(state.range(0)));
    List<DisplayListItem> list;
    Extract(grid, list);
    for (auto _ : state) {
        const int count = list.GetSize();
        for (int n = 0; n < count; ++n) {
            DisplayListItem &item = list[n];
            std::swap(item.position.x, item.position.y);
            std::swap(item.value.x, item.value.y);
        }
        benchmark::ClobberMemory();
    }
}

BENCHMARK(BM_FirstExtraction)->Arg(1000)->Arg(2000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReExtraction)->Arg(1000)->Arg(2000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QuarterTurn)->Arg(1000)->Arg(2000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OneWalk)->Arg(1000)->Arg(2000)->Unit(benchmark::kMillisecond);

// Keeps the mean time per iteration and the counters of every run, for
// the summary.
class SummaryReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run> &runs) override {
        for (const Run &run : runs) {
            if (run.iterations == 0) continue;
            Result &r = results[run.benchmark_name()];
            r.seconds = run.real_accumulated_time / static_cast<double>(run.iterations);
            for (const auto &[name, counter] : run.counters) r.counters[name] = counter.value;
        }
        ConsoleReporter::ReportRuns(runs);
    }

    struct Result {
        double seconds = 0;
        std::map<std::string, double> counters;
    };
    std::map<std::string, Result> results;
};

void PrintRatio(const SummaryReporter &rep, const std::string &name, double limit) {
    auto small = rep.results.find(name + "/1000");
    auto large = rep.results.find(name + "/2000");
    if (small == rep.results.end() || large == rep.results.end()) return;
    const double ratio = large->second.seconds / small->second.seconds;
    std::printf("%-20s 1000x1000 %8.2f ms  2000x2000 %8.2f ms  ratio %.2f", name.c_str(),
                small->second.seconds * 1e3, large->second.seconds * 1e3, ratio);
    if (limit > 0) {
        std::printf("  (limit %.1f: %s)\n", limit, ratio <= limit ? "met" : "NOT MET");
        PrintTableRow(name + " 2000 x 2000", "the same at 1000 x 1000", ratio, limit);
    } else {
        std::printf("\n");
    }
}

void PrintCounter(const SummaryReporter &rep, const std::string &run, const std::string &counter,
                  double want) {
    auto it = rep.results.find(run);
    if (it == rep.results.end()) return;
    auto c = it->second.counters.find(counter);
    if (c == it->second.counters.end()) return;
    std::printf("%-28s %-22s %12.0f  (%s)\n", run.c_str(), counter.c_str(), c->second,
                c->second == want ? "ok" : "NOT OK");
}

// The first extraction of a process: a child builds the grid, then times
// one extraction into a new list and sends back the time and the page
// faults.  These children are started before the parent builds any grid,
// so each starts with the allocator state of a new program.
struct FirstRun {
    double ms = 0;
    long faults = 0;
};

bool FirstExtractionInChild(int n, FirstRun &out) {
    int fds[2];
    if (pipe(fds) != 0) return false;
    pid_t pid = fork();
    if (pid < 0) return false;
    if (pid == 0) {
        close(fds[0]);
        GridVec3f &grid = Grid(n);
        long before = MinorFaults();
        auto start = std::chrono::steady_clock::now();
        List<DisplayListItem> list;
        Extract(grid, list);
        auto stop = std::chrono::steady_clock::now();
        FirstRun run;
        run.ms = std::chrono::duration<double, std::milli>(stop - start).count();
        run.faults = MinorFaults() - before;
        ssize_t written = write(fds[1], &run, sizeof run);
        _exit(written == static_cast<ssize_t>(sizeof run) ? 0 : 1);
    }
    close(fds[1]);
    ssize_t got = read(fds[0], &out, sizeof out);
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return got == static_cast<ssize_t>(sizeof out) && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Median of several fresh processes.
FirstRun MedianFirstExtraction(int n, int runs) {
    std::vector<FirstRun> all;
    for (int r = 0; r < runs; ++r) {
        FirstRun run;
        if (FirstExtractionInChild(n, run)) all.push_back(run);
    }
    if (all.empty()) return FirstRun();
    std::sort(all.begin(), all.end(),
              [](const FirstRun &a, const FirstRun &b) { return a.ms < b.ms; });
    return all[all.size() / 2];
}

struct FreshRatio {
    FirstRun small, large;
};

FreshRatio MeasureFreshProcesses(int runs) {
    return FreshRatio{MedianFirstExtraction(1000, runs), MedianFirstExtraction(2000, runs)};
}

void PrintFreshProcessRatio(const FreshRatio &fresh) {
    if (fresh.small.ms <= 0) return;
    const double ratio = fresh.large.ms / fresh.small.ms;
    std::printf("%-20s 1000x1000 %8.2f ms  2000x2000 %8.2f ms  ratio %.2f  (limit 4.5: %s)\n",
                "first, fresh process", fresh.small.ms, fresh.large.ms, ratio,
                ratio <= 4.5 ? "met" : "NOT MET");
    PrintTableRow("display list 2000 x 2000, fresh process", "the same at 1000 x 1000", ratio, 4.5);
    std::printf("%-20s 1000x1000 %8ld      2000x2000 %8ld      ratio %.2f\n", "  page faults",
                fresh.small.faults, fresh.large.faults,
                static_cast<double>(fresh.large.faults) / static_cast<double>(fresh.small.faults));
}

// A quarter turn against one plain walk of the same list.
void PrintWalks(const SummaryReporter &rep) {
    for (const char *size : {"/1000", "/2000"}) {
        auto turn = rep.results.find(std::string("BM_QuarterTurn") + size);
        auto walk = rep.results.find(std::string("BM_OneWalk") + size);
        if (turn == rep.results.end() || walk == rep.results.end()) continue;
        std::printf("%-20s %s: turn %.2f ms, one walk %.2f ms, turn / walk %.2f\n", "quarter turn",
                    size + 1, turn->second.seconds * 1e3, walk->second.seconds * 1e3,
                    turn->second.seconds / walk->second.seconds);
    }
}

}  // namespace

int main(int argc, char **argv) {
    // A fixed mmap threshold: every list of either size then gets fresh
    // pages from the system, in the benchmark loop as in a new process.
    // (With the allocator's adaptive threshold a 1000 x 1000 list would
    // reuse the heap memory freed by the previous iteration while a
    // 2000 x 2000 one never can, which compares unlike with unlike.)
    mallopt(M_MMAP_THRESHOLD, 128 * 1024);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    const int processes = BenchRepetitions(7);
    const FreshRatio fresh = MeasureFreshProcesses(processes);
    SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    std::printf("\nSummary (first extraction: median of %d fresh processes, and the loop)\n",
                processes);
    PrintFreshProcessRatio(fresh);
    PrintRatio(reporter, "BM_FirstExtraction", 4.5);
    PrintRatio(reporter, "BM_ReExtraction", 0);
    PrintRatio(reporter, "BM_QuarterTurn", 0);
    PrintWalks(reporter);
    for (const char *size : {"/1000", "/2000"}) {
        PrintCounter(reporter, std::string("BM_FirstExtraction") + size, "capacity_ok", 1);
        PrintCounter(reporter, std::string("BM_ReExtraction") + size, "allocs_per_extraction", 0);
        PrintCounter(reporter, std::string("BM_ReExtraction") + size, "storage_kept", 1);
        PrintCounter(reporter, std::string("BM_QuarterTurn") + size, "allocs_per_turn", 0);
        PrintCounter(reporter, std::string("BM_QuarterTurn") + size, "in_place", 1);
    }
    return 0;
}
