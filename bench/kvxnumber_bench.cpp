// kvxnumber_bench.cpp - the KVX reader's data numbers against strtod, on
// many millions of random words near the limits of its one-operation path.
//
//   kvxnumber_bench [MILLIONS [SEED]]
//
// Words (default 24 million) are drawn from the forms where a fast decimal
// conversion can go wrong: 16 to 19 significant digits with exponents
// around +-22, mantissas a few units from 2^53, leading zeros that count
// as digits, points anywhere in the digits, 20 digits and more, exponents
// far out, "d" exponents, single-precision rounding boundaries, and
// mantissas just above 2^53 next to a single-precision midpoint.  Each
// word is read through KvxFileInput::ReadTextData from an in-memory stream
// and compared bit for bit with strtod rounded to single precision.
// Prints the number of words, the mismatches (the first few in full), the
// time of the reader against that of strtod over the same words, and the
// row of its goal, no mismatch (bench/benchtable.h).
// Exit status 0 when there is no mismatch.

#include <chrono>
#include <cmath>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <tamrin/vecfile.h>

#include "benchtable.h"

using namespace tamrin;

namespace {

constexpr int MAX_SHOWN = 10;
constexpr uint64_t TWO_53 = uint64_t{1} << 53;
// Words per block read through one reader.
constexpr int BLOCK_WORDS = 3 * 400000;

class WordMaker {
  public:
    explicit WordMaker(uint64_t seed) : rng_(seed) {}

    // Appends one word.
    void Append(std::string &out) {
        if (Pick(8) == 0) {
            AppendNearMidpoint(out);
            return;
        }
        std::string digits;
        switch (Pick(8)) {
            case 0:  // about 2^53
                digits = std::to_string(TWO_53 - 4 + Pick(9));
                break;
            case 1:  // 16 to 19 digits
                digits = RandomDigits(16 + Pick(4));
                break;
            case 2:  // leading zeros that count as digits
                digits = std::string(1 + Pick(6), '0') + RandomDigits(12 + Pick(8));
                break;
            case 3:  // 20 to 24 digits
                digits = RandomDigits(20 + Pick(5));
                break;
            case 4:  // a float rounding boundary: 2^24 + odd, or its halves
                digits = std::to_string((uint64_t{1} << 24) + 1 + 2 * Pick(1000));
                break;
            case 5:  // an exact double: a mantissa up to 2^53 in full
                digits = std::to_string(Pick64() % (TWO_53 + 1));
                break;
            default:  // any number of digits
                digits = RandomDigits(1 + Pick(19));
                break;
        }
        if (Pick(4) == 0) out += '-';
        if (Pick(64) == 0) out += '+';  // the general path
        // A point anywhere in the digits, or none.
        const std::size_t at = Pick(3) == 0 ? digits.size() : Pick(digits.size() + 1);
        out.append(digits, 0, at);
        if (at < digits.size() || Pick(8) == 0) out += '.';
        out.append(digits, at, std::string::npos);
        if (Pick(4) != 0) {
            static const char marks[] = {'e', 'E', 'e', 'E', 'e', 'E', 'd', 'D'};
            out += marks[Pick(8)];
            const int sign = static_cast<int>(Pick(3));
            if (sign == 1) out += '-';
            if (sign == 2) out += '+';
            // Mostly about 22, sometimes far out.
            const unsigned e = Pick(8) == 0 ? Pick(400) : Pick(46);
            if (Pick(16) == 0) out += '0';
            out += std::to_string(e);
        }
    }

  private:
    // A mantissa just above 2^53 whose value, scaled by its exponent, lies
    // next to the midpoint of two neighbouring floats: there a mantissa
    // rounded to double before the scaling would give the other float.
    void AppendNearMidpoint(std::string &out) {
        const int e = static_cast<int>(Pick(45)) - 22;
        const long double scale = std::pow(10.0L, e);
        const long double low = std::ldexp(1.0L, 53) * scale;
        const float f = static_cast<float>(low * (1 + Pick(1000000) / 1e6L));
        const long double mid = (static_cast<long double>(f) + std::nextafter(f, HUGE_VALF)) / 2;
        const uint64_t m = static_cast<uint64_t>(std::floor(mid / scale)) - 3 + Pick(7);
        const std::string digits = std::to_string(m);
        const std::size_t at = Pick(digits.size() + 1);
        if (Pick(4) == 0) out += '-';
        out.append(digits, 0, at);
        out += '.';
        out.append(digits, at, std::string::npos);
        out += 'e';
        out += std::to_string(e + static_cast<int>(digits.size() - at));
    }

    unsigned Pick(std::size_t n) { return static_cast<unsigned>(rng_() % n); }
    uint64_t Pick64() { return rng_(); }
    std::string RandomDigits(int n) {
        std::string d(static_cast<std::size_t>(n), '0');
        for (char &c : d) c = static_cast<char>('0' + Pick(10));
        if (d[0] == '0') d[0] = static_cast<char>('1' + Pick(9));
        return d;
    }

    std::mt19937_64 rng_;
};

uint32_t Bits(float v) {
    uint32_t b;
    std::memcpy(&b, &v, 4);
    return b;
}

// strtod of the word with "d" read as "e", rounded to single precision.
float Reference(const char *word, std::size_t n) {
    char buf[64];
    if (n >= sizeof buf) n = sizeof buf - 1;
    for (std::size_t i = 0; i < n; ++i) buf[i] = (word[i] == 'd' || word[i] == 'D') ? 'e' : word[i];
    buf[n] = '\0';
    return static_cast<float>(std::strtod(buf, nullptr));
}

}  // namespace

int main(int argc, char **argv) {
    const double millions = argc > 1 ? std::atof(argv[1]) : 24;
    const uint64_t seed = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 20261222;
    const long long wanted = static_cast<long long>(millions * 1e6);
    WordMaker maker(seed);

    long long words = 0, mismatches = 0;
    double read_time = 0, strtod_time = 0;
    int shown = 0;
    std::string text;
    std::vector<std::size_t> starts;
    std::vector<float> values;
    while (words < wanted) {
        text.clear();
        starts.clear();
        for (int w = 0; w < BLOCK_WORDS; ++w) {
            starts.push_back(text.size());
            maker.Append(text);
            text += (w % 3 == 2) ? '\n' : ' ';
        }
        starts.push_back(text.size());

        FILE *stream = fmemopen(text.data(), text.size(), "rb");
        if (stream == nullptr) {
            std::perror("fmemopen");
            return 2;
        }
        values.assign(BLOCK_WORDS, 0.0f);
        auto start = std::chrono::steady_clock::now();
        {
            KvxFileInput reader("random words", stream);
            for (int w = 0; w < BLOCK_WORDS; w += 3) {
                Vec3f v;
                if (reader.ReadTextData(v) != 0) {
                    std::printf("the reader stopped at word %lld\n", words + w);
                    return 1;
                }
                values[w] = v.x;
                values[w + 1] = v.y;
                values[w + 2] = v.z;
            }
        }
        read_time += SecondsSince(start);

        start = std::chrono::steady_clock::now();
        for (int w = 0; w < BLOCK_WORDS; ++w) {
            const char *word = text.data() + starts[w];
            const std::size_t n = starts[w + 1] - starts[w] - 1;
            const float want = Reference(word, n);
            if (Bits(want) != Bits(values[w])) {
                ++mismatches;
                if (shown++ < MAX_SHOWN)
                    std::printf("mismatch \"%.*s\": strtod %.9g, reader %.9g\n",
                                static_cast<int>(n), word, static_cast<double>(want),
                                static_cast<double>(values[w]));
            }
        }
        strtod_time += SecondsSince(start);
        words += BLOCK_WORDS;
    }

    std::printf("words: %lld (seed %" PRIu64 ")\n", words, seed);
    std::printf("mismatches: %lld\n", mismatches);
    std::printf("reader: %.2f s, %.1f ns per word\n", read_time, read_time * 1e9 / words);
    std::printf("strtod and the comparison: %.2f s, %.1f ns per word\n", strtod_time,
                strtod_time * 1e9 / words);
    PrintTableRow("KVX number words differing from strtod", "words read",
                  static_cast<double>(mismatches) / static_cast<double>(words), 0);
    return mismatches == 0 ? 0 : 1;
}
