// make_vio - writes VIO vector-field files for the samples and the tests.
//
//   make_vio [--swap] [--pattern vortex|random|ramp] [--seed N] NX NY NZ OUT.vio
//   make_vio --help | --version
//
// The file holds nz x nx records of ny vectors (y fastest in the file).
// --swap writes the byte order opposite to this machine's.  The patterns:
// vortex, a magnetisation curling around the centre and rising out of the
// plane at its core; random, unit vectors from a seeded generator; ramp,
// the vector (i, j, k) of each node's indices, which tests can predict.

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <tamrin/version.h>

namespace {

constexpr const char *USAGE =
    "Usage: make_vio [--swap] [--pattern vortex|random|ramp] [--seed N] NX NY NZ OUT.vio\n";

// A wrong command line: the usage on standard error, status 2.
int Usage() {
    std::fputs(USAGE, stderr);
    return 2;
}

// --help and --version, asked for: the text on standard output, status 0
// (1 when it cannot be written).
int Answer(const std::string &text) {
    std::fputs(text.c_str(), stdout);
    return std::fflush(stdout) == 0 ? 0 : 1;
}

template <class T>
void Put(std::vector<unsigned char> &out, T value, bool swap) {
    unsigned char bytes[sizeof(T)];
    std::memcpy(bytes, &value, sizeof(T));
    if (swap) {
        for (std::size_t i = 0; i < sizeof(T) / 2; ++i)
            std::swap(bytes[i], bytes[sizeof(T) - 1 - i]);
    }
    out.insert(out.end(), bytes, bytes + sizeof(T));
}

}  // namespace

int main(int argc, char **argv) {
    bool swap = false;
    std::string pattern = "vortex";
    unsigned seed = 1;
    std::vector<std::string> pos;
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        return Answer(std::string(USAGE) +
                      "Writes a VIO file of NX x NY x NZ nodes.  --swap: the byte order opposite\n"
                      "to this machine's; --pattern: vortex (default), random unit vectors (from\n"
                      "--seed N, default 1), or ramp, the vector (i, j, k) of each node.\n");
    }
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0)
        return Answer(std::string("make_vio ") + tamrin::VERSION + "\n");
    for (int a = 1; a < argc; ++a) {
        std::string arg = argv[a];
        if (arg == "--swap") {
            swap = true;
        } else if (arg == "--pattern" && a + 1 < argc) {
            pattern = argv[++a];
        } else if (arg == "--seed" && a + 1 < argc) {
            seed = static_cast<unsigned>(std::strtoul(argv[++a], nullptr, 10));
        } else {
            pos.push_back(arg);
        }
    }
    if (pos.size() != 4) return Usage();
    const int nx = std::atoi(pos[0].c_str()), ny = std::atoi(pos[1].c_str()),
              nz = std::atoi(pos[2].c_str());
    if (nx < 1 || ny < 1 || nz < 1) return Usage();
    if (pattern != "vortex" && pattern != "random" && pattern != "ramp") return Usage();

    std::vector<unsigned char> header;
    const unsigned char magic[8] = {'V', 'e', 'c', 'F', 'i', 'l', 2, 0};
    header.insert(header.end(), magic, magic + 8);
    Put(header, 1.234, swap);
    for (int32_t v : {nx, nz, ny, 3, 520}) Put(header, v, swap);
    header.resize(72, 0);
    std::string text = "make_vio " + pattern + " field";
    header.insert(header.end(), text.begin(), text.end());
    header.resize(520, 0);

    FILE *out = std::fopen(pos[3].c_str(), "wb");
    if (out == nullptr) {
        std::perror(pos[3].c_str());
        return 1;
    }
    std::fwrite(header.data(), 1, header.size(), out);

    std::mt19937 gen(seed);
    std::normal_distribution<double> normal;
    std::vector<unsigned char> record;
    const double cx = (nx - 1) / 2.0, cy = (ny - 1) / 2.0;
    const double core = 0.08 * (nx < ny ? nx : ny) + 0.5;
    for (int k = 0; k < nz; ++k) {
        for (int i = 0; i < nx; ++i) {
            record.clear();
            for (int j = 0; j < ny; ++j) {
                // (mx, my, mz) in mesh terms; the file stores (d0, d1, d2) with
                // mesh value (d0, d2, -d1), so d0 = mx, d1 = -mz, d2 = my.
                double mx, my, mz;
                if (pattern == "ramp") {
                    mx = i;
                    my = j;
                    mz = k;
                } else if (pattern == "random") {
                    mx = normal(gen);
                    my = normal(gen);
                    mz = normal(gen);
                    double m = std::sqrt(mx * mx + my * my + mz * mz);
                    if (m == 0) m = 1;
                    mx /= m;
                    my /= m;
                    mz /= m;
                } else {
                    double dx = i - cx, dy = j - cy;
                    double r = std::sqrt(dx * dx + dy * dy);
                    mz = std::exp(-(r * r) / (2 * core * core));
                    double inplane = std::sqrt(1 - mz * mz);
                    mx = r > 0 ? -dy / r * inplane : 0;
                    my = r > 0 ? dx / r * inplane : 0;
                }
                Put(record, mx, swap);
                Put(record, -mz, swap);
                Put(record, my, swap);
            }
            std::fwrite(record.data(), 1, record.size(), out);
        }
    }
    if (std::fclose(out) != 0) {
        std::perror(pos[3].c_str());
        return 1;
    }
    return 0;
}
