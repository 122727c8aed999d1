// kvxread_bench.cpp - reading a KVX file of a 1000 x 1000 field into a
// mesh: the library's reader against the plain reader that takes one
// character at a time and converts every number with strtod.
//
//   kvxread_bench [NX NY [REPEATS]]
//
// Prints the time of each reader and the speed-up (the goal is at least 4)
// for the field in the converter's format ("% -14.8g" three times a line),
// the same for the field with "D" exponents and for a file of words of
// every form that the exact path takes, and the time per byte for three
// file sizes (it should stay flat).  Then, for 250 x 250, 1000 x 1000 and
// 2000 x 2000 fields, the reader on all CPUs against pread of the same file
// on as many threads as the process may use, each reading its share into a
// buffer of its own (goal: at most 1.5 times), and on one thread
// (TAMRIN_THREADS=1) against one read() of the same bytes in 1 MiB chunks
// (goal: at most 3 times; run the program under `taskset -c N` for the
// figure on one CPU); for 250 x 250, the reader's fixed cost besides: its
// time on one thread beyond what the bytes take at the 2000 x 2000 rate.
// For every file it checks that the readers store bit-identical values;
// exit status 1 when they do not.
// The files are written to the temporary directory and removed.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <tamrin/cpus.h>
#include <tamrin/kvxwrite.h>
#include "benchtable.h"
#include <tamrin/vecfile.h>

using namespace tamrin;

namespace {

// ---------------------------------------------------------------------------
// The baseline: lines read through a 1024-byte buffer with fgets and joined,
// data numbers collected one getc at a time and converted with strtod.

class PlainKvxReader {
  public:
    PlainKvxReader(const char *path, FILE *f) : name(path), in(f) {}
    ~PlainKvxReader() { std::fclose(in); }

    int ReadTextLine(String &line) {
        line = "";
        do {
            linebuf[LINE - 2] = '\0';
            if (std::fgets(linebuf, LINE, in) == nullptr) return 1;
            line.Append(String(linebuf));
        } while (linebuf[LINE - 2] != '\0' && linebuf[LINE - 2] != '\n');
        return 0;
    }

    int ReadNumber(float &out) {
        int c;
        do {
            c = std::getc(in);
            if (c == EOF) return 1;
        } while (std::isspace(c));
        int n = 0;
        while (n < LINE - 1) {
            numbuf[n++] = static_cast<char>(c == 'd' || c == 'D' ? 'e' : c);
            c = std::getc(in);
            if (c == EOF) return 1;
            if (std::isspace(c)) break;
        }
        if (n >= LINE - 1) return 1;
        numbuf[n] = '\0';
        out = static_cast<float>(std::strtod(numbuf, nullptr));
        return 0;
    }

    // The first segment into a grid; nullptr on any failure.
    GridVec3f *Read() {
        String line, key, value;
        std::unique_ptr<KvxSegmentHeader> header;
        int state = 0;
        while (ReadTextLine(line) == 0) {
            KvxFileInput::SplitTextLine(line, key, value);
            std::string k = key.GetStr(), v = value.GetStr();
            if (state == 0 && k == "begin" && v == "header") {
                header = std::make_unique<KvxSegmentHeader>();
                state = 1;
            } else if (state == 1 && k == "end" && v == "header") {
                state = 2;
            } else if (state == 1 && !k.empty()) {
                header->KvxSetFieldValue(k.c_str(), v.c_str());
            } else if (state == 2 && k == "begin" && v == "datatext") {
                break;
            }
        }
        if (state != 2 || !header->IsComplete()) return nullptr;
        const KvxSegmentHeader &h = *header;
        List<Vec3f> boundary;
        BoundingBox range(Vec3f(h.xmin, h.ymin, h.zmin), Vec3f(h.xmax, h.ymax, h.zmax));
        auto grid = std::make_unique<GridVec3f>(name.GetStr(), h.xnodes, h.ynodes, h.znodes, range,
                                                boundary);
        float scale = h.valuerangemaxmag > 1.49012e-8 ? 1.0 / h.valuerangemaxmag : 1.0;
        for (int k = 0; k < h.znodes; ++k)
            for (int j = 0; j < h.ynodes; ++j)
                for (int i = 0; i < h.xnodes; ++i) {
                    float c[3];
                    for (float &x : c)
                        if (ReadNumber(x) != 0) return nullptr;
                    Vec3f v(c[0], c[1], c[2]);
                    v *= scale;
                    (*grid)(i, j, k) = v;
                }
        return grid.release();
    }

  private:
    static constexpr int LINE = 1024;
    String name;
    FILE *in;
    char linebuf[LINE];
    char numbuf[LINE];
};

// ---------------------------------------------------------------------------

// The header the KVX writer gives an nx x ny field with this title and
// description.
std::string Header(int nx, int ny, const char *title, const char *desc) {
    FieldSlice slice;
    slice.nx = nx;
    slice.ny = ny;
    slice.nz = 1;
    FieldWriteOptions options;
    options.title = title;
    options.desc = desc;
    return KvxHeader(slice, options);
}

// Writes a KVX file of an nx x ny field as the converter does; returns its
// size in bytes.  With fortran, every number is written with a "D"
// exponent, which the reader takes on its exact path.
long long WriteField(const std::string &path, int nx, int ny, bool fortran) {
    FILE *f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) {
        std::perror(path.c_str());
        std::exit(1);
    }
    std::fputs(Header(nx, ny, "bench.kvx", "Kvx file created from vio file by tolvane").c_str(), f);
    std::mt19937 rng(42);
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
    std::uniform_int_distribution<int> scale(-6, 6);
    char line[160];
    for (long long n = 0; n < static_cast<long long>(nx) * ny; ++n) {
        // Single-precision values, widened, as the converter prints them.
        double c[3];
        for (double &x : c) {
            int kind = rng() % 8;
            x = kind == 0
                    ? 0.0
                    : static_cast<float>(unit(rng) * std::pow(10.0, kind == 1 ? scale(rng) : 0));
        }
        if (fortran) {
            int len = std::snprintf(line, sizeof line, "%.8E %.8E %.8E\n", c[0], c[1], c[2]);
            std::replace(line, line + len, 'E', 'D');
        } else {
            std::snprintf(line, sizeof line, "% -14.8g % -14.8g % -14.8g\n", c[0], c[1], c[2]);
        }
        std::fputs(line, f);
    }
    std::fputs(KVX_TRAILER, f);
    long long size = std::ftell(f);
    std::fclose(f);
    return size;
}

// The words of every form a reader must convert exactly as strtod does,
// nodes at a time: doubles of random bits with 17 digits, floats with 9,
// the exact midpoints between neighbouring floats (where rounding to
// double and then to single precision must tie as strtod's result does),
// long and padded digit runs, subnormals, overflow, and the forms that go
// the exact path (plus signs, hexadecimal, infinity, NaN, "d" exponents).
long long WriteWords(const std::string &path, int nodes) {
    static const char *const forms[] = {
        "+1.5",     "0x1.8p3", "-0X1P-2",   "inf",  "-Infinity", "nan",
        "-nan",     "1.5d3",   "2D-1",      "1e39", "-1e309",    "1e-400",
        "4.9e-324", "1e-45",   "7e-46",     ".5",   "5.",        "-.5e-3",
        "000123.5", "-0",      "0.0e99999", "1e+",  "1.5e",      "3.4028235677973366e38"};
    std::mt19937_64 rng(7);
    std::string words;
    char buf[64];
    for (int w = 0; w < 3 * nodes; ++w) {
        const uint64_t r = rng();
        switch (w % 8) {
            case 0: {
                double d;
                uint64_t bits = r;
                std::memcpy(&d, &bits, sizeof d);
                if (!std::isfinite(d)) d = 1.0;
                std::snprintf(buf, sizeof buf, "%.17g", d);
                break;
            }
            case 1:
            case 2: {
                float x;
                uint32_t bits = static_cast<uint32_t>(r);
                std::memcpy(&x, &bits, sizeof x);
                if (!std::isfinite(x)) x = 0.5f;
                std::snprintf(buf, sizeof buf, w % 8 == 1 ? "%.9g" : "%.9e", x);
                break;
            }
            case 3: {
                float x = static_cast<float>(static_cast<int64_t>(r)) * 1e-12f;
                double mid =
                    (static_cast<double>(x) + static_cast<double>(std::nextafter(x, INFINITY))) / 2;
                std::snprintf(buf, sizeof buf, "%.17g", mid);
                break;
            }
            case 4:
                std::snprintf(buf, sizeof buf, "%llu.%llue-%d", static_cast<unsigned long long>(r),
                              static_cast<unsigned long long>(r >> 7), static_cast<int>(r % 50));
                break;
            case 5:
                std::snprintf(buf, sizeof buf, "%s", forms[r % (sizeof forms / sizeof *forms)]);
                break;
            default:
                std::snprintf(
                    buf, sizeof buf, "%.8g",
                    static_cast<double>(static_cast<float>(static_cast<int64_t>(r) * 1e-19)));
                break;
        }
        words += buf;
        words += (w % 3 == 2) ? "\n" : " ";
    }
    FILE *f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) {
        std::perror(path.c_str());
        std::exit(1);
    }
    std::fputs(Header(nodes, 1, "words.kvx", "words").c_str(), f);
    std::fputs(words.c_str(), f);
    std::fputs(KVX_TRAILER, f);
    long long size = std::ftell(f);
    std::fclose(f);
    return size;
}

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double>(b - a).count();
}

std::unique_ptr<Mesh> ReadFast(const std::string &path, double &secs) {
    Clock::time_point t0 = Clock::now();
    std::unique_ptr<VectorFieldFileInput> reader(VectorFieldFileInput::NewReader(path.c_str()));
    std::unique_ptr<Mesh> mesh(reader ? reader->NewMesh() : nullptr);
    secs = Seconds(t0, Clock::now());
    return mesh;
}

std::unique_ptr<Mesh> ReadPlain(const std::string &path, double &secs) {
    Clock::time_point t0 = Clock::now();
    PlainKvxReader reader(path.c_str(), std::fopen(path.c_str(), "rb"));
    std::unique_ptr<Mesh> mesh(reader.Read());
    secs = Seconds(t0, Clock::now());
    return mesh;
}

// Number of nodes whose stored bits differ (all of them if a mesh is
// missing or the sizes differ).
long long Differences(const Mesh *a, const Mesh *b, long long nodes) {
    auto *ga = dynamic_cast<const GridVec3f *>(a);
    auto *gb = dynamic_cast<const GridVec3f *>(b);
    if (ga == nullptr || gb == nullptr) return nodes;
    int ax, ay, az, bx, by, bz;
    if (ga->GetDimensions(ax, ay, az) != nodes || gb->GetDimensions(bx, by, bz) != nodes)
        return nodes;
    long long differing = 0;
    for (long long n = 0; n < nodes; ++n)
        differing +=
            std::memcmp(ga->GetNodeBlock() + n, gb->GetNodeBlock() + n, sizeof(Vec3f)) != 0;
    return differing;
}

// The seconds that reading the whole file with pread on `threads` threads
// takes, each thread reading its share (a contiguous part, cut at 4 KiB
// pages) in 1 MiB chunks into a page-aligned buffer of its own, as a
// program that only wants the bytes in memory fast would; -1 when the file
// cannot be opened.  The threads, their buffers and the open are timed.
double ParallelPreadSeconds(const std::string &path, int threads) {
    constexpr std::size_t chunk = std::size_t{1} << 20;
    const Clock::time_point t0 = Clock::now();
    const int fd = open(path.c_str(), O_RDONLY);
    if (fd < 0) return -1;
    struct stat st;
    if (fstat(fd, &st) != 0) {
        close(fd);
        return -1;
    }
    const long long size = st.st_size, pages = (size + 4095) / 4096;
    const auto share = [&](int t) { return std::min(size, pages * t / threads * 4096); };
    const auto read_share = [&](int t) {
        std::unique_ptr<char, decltype(&std::free)> buffer(
            static_cast<char *>(std::aligned_alloc(4096, chunk)), &std::free);
        for (long long at = share(t), end = share(t + 1); at < end;) {
            const ssize_t got =
                pread(fd, buffer.get(),
                      static_cast<std::size_t>(std::min<long long>(chunk, end - at)), at);
            if (got <= 0) break;
            at += got;
        }
    };
    std::vector<std::thread> started;
    for (int t = 1; t < threads; ++t) started.emplace_back(read_share, t);
    read_share(0);
    for (std::thread &s : started) s.join();
    close(fd);
    return Seconds(t0, Clock::now());
}

struct Result {
    double fast, plain;
    long long differing;
};

Result Compare(const std::string &path, long long nodes, int repeats) {
    std::vector<double> fast, plain;
    long long differing = 0;
    for (int r = 0; r < repeats; ++r) {
        double tf, tp;
        std::unique_ptr<Mesh> mf = ReadFast(path, tf);
        std::unique_ptr<Mesh> mp = ReadPlain(path, tp);
        fast.push_back(tf);
        plain.push_back(tp);
        if (r == 0) differing = Differences(mf.get(), mp.get(), nodes);
    }
    return {Median(fast), Median(plain), differing};
}

}  // namespace

int main(int argc, char **argv) {
    int nx = argc > 2 ? std::atoi(argv[1]) : 1000;
    int ny = argc > 2 ? std::atoi(argv[2]) : 1000;
    int repeats = argc > 3 ? std::atoi(argv[3]) : BenchRepetitions(5);
    if (nx < 1 || ny < 1 || repeats < 1) {
        std::fprintf(stderr, "Usage: kvxread_bench [NX NY [REPEATS]]\n");
        return 1;
    }
    std::string dir = std::filesystem::temp_directory_path().string();
    std::string path = dir + "/kvxread_bench-" + std::to_string(getpid()) + ".kvx";
    int status = 0;

    long long bytes = WriteField(path, nx, ny, false);
    long long nodes = static_cast<long long>(nx) * ny;
    Result r = Compare(path, nodes, repeats);
    std::printf("KVX file of %d x %d nodes, %.1f MB, median of %d runs\n", nx, ny, bytes / 1e6,
                repeats);
    std::printf("  reader (blocks + from_chars):  %8.1f ms  %7.1f MB/s\n", r.fast * 1e3,
                bytes / 1e6 / r.fast);
    std::printf("  baseline (getc + strtod):      %8.1f ms  %7.1f MB/s\n", r.plain * 1e3,
                bytes / 1e6 / r.plain);
    std::printf("  speed-up: %.2fx   nodes with differing bits: %lld\n", r.plain / r.fast,
                r.differing);
    PrintTableRow("KVX read " + std::to_string(nx) + " x " + std::to_string(ny),
                  "getc + strtod reader", r.plain / r.fast, 4.0, false);
    if (r.differing != 0) status = 1;

    bytes = WriteField(path, nx, ny, true);
    r = Compare(path, nodes, repeats);
    std::printf("Same field with D exponents (exact path), %.1f MB\n", bytes / 1e6);
    std::printf("  reader: %.1f ms   baseline: %.1f ms   speed-up: %.2fx   differing: %lld\n",
                r.fast * 1e3, r.plain * 1e3, r.plain / r.fast, r.differing);
    if (r.differing != 0) status = 1;

    const int word_nodes = 200000;
    bytes = WriteWords(path, word_nodes);
    r = Compare(path, word_nodes, 1);
    std::printf(
        "Words of every form (17-digit doubles, float midpoints, hexadecimal, inf, nan,\n"
        "d exponents, overflow, subnormals), %d nodes, %.1f MB\n",
        word_nodes, bytes / 1e6);
    std::printf("  reader: %.1f ms   baseline: %.1f ms   differing: %lld\n", r.fast * 1e3,
                r.plain * 1e3, r.differing);
    if (r.differing != 0) status = 1;

    // All three files are written before any is timed, so that no reading
    // competes with the write-back of a file just written.
    std::printf("Time per byte (reader) by file size:\n");
    const int parts[] = {4, 2, 1};
    std::string paths[3];
    long long sizes[3];
    for (int p = 0; p < 3; ++p) {
        paths[p] = path + "." + std::to_string(p);
        sizes[p] = WriteField(paths[p], nx, std::max(1, ny / parts[p]), false);
    }
    for (int p = 0; p < 3; ++p) {
        std::vector<double> t;
        for (int i = 0; i < repeats; ++i) {
            double s;
            ReadFast(paths[p], s);
            t.push_back(s);
        }
        std::printf("  %d x %d  %7.1f MB  %6.2f ns/byte\n", nx, std::max(1, ny / parts[p]),
                    sizes[p] / 1e6, Median(t) * 1e9 / sizes[p]);
        std::remove(paths[p].c_str());
    }
    std::remove(path.c_str());

    // On all CPUs against pread on as many threads, and on one thread
    // against one read(), side by side.
    const int cpus = UsableCpuCount();
    const std::string threads_anchor =
        "pread on " + std::to_string(cpus) + (cpus == 1 ? " thread" : " threads");
    std::printf("Against %s and read() of the same bytes:\n", threads_anchor.c_str());
    double rate = 0;  // seconds a byte on one thread, at the largest size
    for (int n : {2000, 1000, 250}) {
        const std::string name = path + ".cpus";
        bytes = WriteField(name, n, n, false);
        ReadFloorSeconds(name);
        std::vector<double> floor, spread, all, one;
        long long differing = 0;
        // Small files are read more often: their times are short.
        const int runs = n < 1000 ? 8 * repeats : repeats;
        for (int i = 0; i < runs; ++i) {
            double s;
            floor.push_back(ReadFloorSeconds(name));
            spread.push_back(ParallelPreadSeconds(name, cpus));
            std::unique_ptr<Mesh> many = ReadFast(name, s);
            all.push_back(s);
            ScopedThreadCount single("1");
            std::unique_ptr<Mesh> lone = ReadFast(name, s);
            one.push_back(s);
            if (i == 0) differing = Differences(many.get(), lone.get(), 1LL * n * n);
        }
        if (differing != 0) status = 1;
        const double f = Median(floor), p = Median(spread), a = Median(all), o = Median(one);
        std::printf(
            "  %d x %d  %.1f MB: %s %.2f ms, all CPUs %.2f ms; read() %.2f ms, one thread"
            " %.2f ms (%.2f ns/byte); nodes differing %lld\n",
            n, n, bytes / 1e6, threads_anchor.c_str(), p * 1e3, a * 1e3, f * 1e3, o * 1e3,
            o * 1e9 / bytes, differing);
        const std::string size = std::to_string(n) + " x " + std::to_string(n);
        PrintTableRow("KVX read " + size + ", all CPUs", threads_anchor + " of the same file",
                      a / p, 1.5);
        PrintTableRow("KVX read " + size + ", one thread", "read() of the same bytes", o / f, 3.0);
        if (rate == 0) {
            rate = o / bytes;
        } else if (n < 1000) {
            std::printf("  %s on one thread: %.2f ms beyond the bytes at the %s rate\n",
                        size.c_str(), (o - rate * bytes) * 1e3, "2000 x 2000");
        }
        std::remove(name.c_str());
    }
    return status;
}
