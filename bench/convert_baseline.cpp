// convert_baseline - the plain stdio way of converting a VIO file to KVX
// text, against which tolvane's speed is measured.
//
//   convert_baseline [input.vio |<input.vio] >output.kvx
//
// It reads the 520-byte header, then one record of ny vectors per fread
// into a node array (x fastest), and prints the same header and the same
// "% -14.8g % -14.8g % -14.8g\n" lines as tolvane, one printf per line.  The
// output is byte for byte tolvane's; its error handling is only as much as
// a benchmark needs (a message and status 1).

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace {

int Fail(const char *what) {
    std::fprintf(stderr, "convert_baseline: %s\n", what);
    return 1;
}

template <class T>
T Reversed(T value) {
    unsigned char b[sizeof(T)];
    std::memcpy(b, &value, sizeof(T));
    for (size_t i = 0; i < sizeof(T) / 2; ++i) std::swap(b[i], b[sizeof(T) - 1 - i]);
    std::memcpy(&value, b, sizeof(T));
    return value;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc > 2) return Fail("usage: convert_baseline [input.vio]");
    FILE *in = stdin;
    std::string title = "unknown.kvx";
    if (argc == 2) {
        in = std::fopen(argv[1], "rb");
        if (in == nullptr) return Fail("cannot open the input");
        title = argv[1];
        const size_t at = title.find(".vio");
        if (at != std::string::npos) title = title.substr(0, at) + ".kvx";
    }

    unsigned char header[520];
    if (std::fread(header, 1, sizeof header, in) != sizeof header) return Fail("short header");
    if (std::memcmp(header, "VecFil\2\0", 8) != 0) return Fail("bad magic");
    double mark;
    std::memcpy(&mark, header + 8, 8);
    bool swap = false;
    if (mark != 1.234) {
        swap = true;
        if (Reversed(mark) != 1.234) return Fail("unknown byte order");
    }
    int32_t ints[5];  // nx, nz, ny, vector dimension, header length
    std::memcpy(ints, header + 16, sizeof ints);
    if (swap) {
        for (int32_t &v : ints) v = Reversed(v);
    }
    const int nx = ints[0], nz = ints[1], ny = ints[2];
    if (ints[4] != 520 || ints[3] != 3 || nx < 1 || ny < 1 || nz < 1) return Fail("bad header");
    if (nz != 1) {
        std::fprintf(stderr, "Illegal z dimension in input file: %d (should be 1)\n", nz);
        return 1;
    }

    // Node (i, j) at index j * nx + i; the file holds y fastest.
    std::vector<float> nodes(static_cast<size_t>(nx) * static_cast<size_t>(ny) * 3);
    std::vector<double> record(static_cast<size_t>(ny) * 3);
    for (int i = 0; i < nx; ++i) {
        if (std::fread(record.data(), 24, static_cast<size_t>(ny), in) != static_cast<size_t>(ny)) {
            return Fail("short data");
        }
        for (int j = 0; j < ny; ++j) {
            double d[3] = {record[3 * j], record[3 * j + 1], record[3 * j + 2]};
            if (swap) {
                for (double &v : d) v = Reversed(v);
            }
            float *node = &nodes[3 * (static_cast<size_t>(j) * nx + i)];
            node[0] = static_cast<float>(d[0]);
            node[1] = static_cast<float>(d[2]);
            node[2] = static_cast<float>(-d[1]);
        }
    }
    if (in != stdin) std::fclose(in);

    std::printf("# KALVO: rectangular mesh v0.99\n");
    std::printf("# Segment count: 1\n");
    std::printf("# Begin: Segment\n");
    std::printf("# Begin: Header\n");
    std::printf("# Title: %s\n", title.c_str());
    std::printf("# Desc: Kvx file created from vio file by tolvane\n");
    std::printf("# meshunit: unknown\n");
    std::printf("# xbase: 0\n# ybase: 0\n# zbase: 0\n");
    std::printf("# xstepsize: 1\n# ystepsize: 1\n# zstepsize: 1\n");
    std::printf("# xnodes: %d\n", nx);
    std::printf("# ynodes: %d\n", ny);
    std::printf("# znodes: 1\n");
    std::printf("# xmin: -0.5\n# ymin: -0.5\n# zmin: -0.5\n");
    std::printf("# xmax: %.1f\n# ymax: %.1f\n# zmax:  0.5\n", nx - 0.5, ny - 0.5);
    std::printf("# valueunit: Ms\n");
    std::printf("# valuemultiplier: 1\n");
    std::printf("# ValueRangeMaxMag:  1.\n");
    std::printf("# ValueRangeMinMag:  1e-8\n");
    std::printf("# End: Header\n");
    std::printf("# Begin: data text\n");
    const size_t count = static_cast<size_t>(nx) * static_cast<size_t>(ny);
    for (size_t n = 0; n < count; ++n) {
        const float *v = &nodes[3 * n];
        std::printf("% -14.8g % -14.8g % -14.8g\n", static_cast<double>(v[0]),
                    static_cast<double>(v[1]), static_cast<double>(v[2]));
    }
    std::printf("# End: data text\n");
    std::printf("# End: segment\n");
    return std::fflush(stdout) == 0 ? 0 : 1;
}
