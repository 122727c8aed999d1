// kvxformat.cpp - fast, exact "% -14.8g" formatting of floats and the
// block-parallel writer of KVX data lines.
//
// Eight significant digits of a positive float v = m * 2^e (m a 24-bit
// integer) are found as follows.  The decimal exponent X of v is k or
// k + 1, where k = floor(log10(2^b)) and 2^b <= v < 2^(b+1).  First X is
// told by a comparison with 10^(k+1), and the scaled value v * 10^(7-X) is
// computed in double precision and rounded to an integer; its error is so
// small that this rounding is the exact one unless the value lies within
// 2^-23 of a half-way point (FastDigits).  Those few values, and the ties
// among them, take the exact path: the scaled value v * 10^(7-k) =
// m * 5^s * 2^(e+s) (s = 7 - k >= 0) or m * 2^(e+s) / 5^-s (s < 0) is split
// exactly into its integer part and a remainder, and the remainder is
// compared with one half.  All of this is integer arithmetic on at most 192
// bits, so the rounding (to nearest, ties to even) is the rounding of the
// exact binary value, as printf does it.  When the integer part has nine
// digits, X is k + 1 and the ninth digit is folded into the rounding.
//
// On processors with AVX2 the writer formats its lines a chunk at a time,
// eight values side by side through the same fast path (the same
// operations in the same order, so the same roundings), and lays out each
// field with a byte shuffle; lines it cannot do that way take FormatLine.
// The exhaustive benchmark checks both against every float.

#include <tamrin/kvxformat.h>

#include <tamrin/cpus.h>

#include "support/text8.h"
#include "support/threadrun.h"

#include <sys/types.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <type_traits>
#include <vector>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace tamrin {

namespace {

__extension__ typedef unsigned __int128 U128;
__extension__ typedef __int128 S128;

constexpr uint64_t SPACES = 0x2020202020202020ULL;
constexpr uint32_t TEN_TO_7 = 10000000;
constexpr uint32_t TEN_TO_8 = 100000000;

// 5^i for i = 0 .. 55, exact (5^55 < 2^128).
struct Pow5Table {
    U128 v[56];
};
constexpr Pow5Table MakePow5Table() {
    Pow5Table t{};
    U128 p = 1;
    for (U128 &x : t.v) {
        x = p;
        p *= 5;
    }
    return t;
}
constexpr Pow5Table POW5 = MakePow5Table();

// 10^i as the nearest double, i = POW10_MIN .. 52: the bounds and scale
// factors of the fast path and the quotient estimate of ScaleDown.
constexpr int POW10_MIN = -44;
constexpr double POW10_DOUBLE[] = {
    1e-44, 1e-43, 1e-42, 1e-41, 1e-40, 1e-39, 1e-38, 1e-37, 1e-36, 1e-35, 1e-34, 1e-33, 1e-32,
    1e-31, 1e-30, 1e-29, 1e-28, 1e-27, 1e-26, 1e-25, 1e-24, 1e-23, 1e-22, 1e-21, 1e-20, 1e-19,
    1e-18, 1e-17, 1e-16, 1e-15, 1e-14, 1e-13, 1e-12, 1e-11, 1e-10, 1e-9,  1e-8,  1e-7,  1e-6,
    1e-5,  1e-4,  1e-3,  1e-2,  1e-1,  1e0,   1e1,   1e2,   1e3,   1e4,   1e5,   1e6,   1e7,
    1e8,   1e9,   1e10,  1e11,  1e12,  1e13,  1e14,  1e15,  1e16,  1e17,  1e18,  1e19,  1e20,
    1e21,  1e22,  1e23,  1e24,  1e25,  1e26,  1e27,  1e28,  1e29,  1e30,  1e31,  1e32,  1e33,
    1e34,  1e35,  1e36,  1e37,  1e38,  1e39,  1e40,  1e41,  1e42,  1e43,  1e44,  1e45,  1e46,
    1e47,  1e48,  1e49,  1e50,  1e51,  1e52};
static_assert(sizeof POW10_DOUBLE / sizeof POW10_DOUBLE[0] == 52 - POW10_MIN + 1);

// The nearest double to 10^i.
constexpr double Pow10Double(int i) {
    return POW10_DOUBLE[i - POW10_MIN];
}

// Replaces the last n (0 .. 8) characters of an 8-character word by blanks.
inline uint64_t BlankLast(uint64_t w, int n) {
    const uint64_t keep = (~0ULL >> (4 * n)) >> (4 * n);
    return (w & keep) | (SPACES & ~keep);
}

// Two decimal digits of 0 <= x < 100, as a 2-character text.
inline void TwoDigits(char *out, int x) {
    out[0] = static_cast<char>('0' + x / 10);
    out[1] = static_cast<char>('0' + x % 10);
}

// The integer part q of a scaled value and how its remainder compares with
// one half (above, tie) and with zero (exact).
struct Scaled {
    uint64_t q;
    bool above;
    bool tie;
    bool exact;
};

// floor(P / 2^r) and the remainder class for P = ph * 2^64 + pl, r >= 1.
inline Scaled ShiftSplit(U128 ph, uint64_t pl, int r) {
    Scaled out;
    if (r >= 64) {
        const int rr = r - 64;
        out.q = static_cast<uint64_t>(ph >> rr);
        if (rr == 0) {
            const uint64_t half = 1ULL << 63;
            out.above = pl > half;
            out.tie = pl == half;
            out.exact = pl == 0;
        } else {
            const U128 rem = ph & ((static_cast<U128>(1) << rr) - 1);
            const U128 half = static_cast<U128>(1) << (rr - 1);
            out.above = rem > half || (rem == half && pl != 0);
            out.tie = rem == half && pl == 0;
            out.exact = rem == 0 && pl == 0;
        }
    } else {
        out.q = static_cast<uint64_t>((ph << (64 - r)) | (pl >> r));
        const uint64_t rem = pl & ((1ULL << r) - 1);
        const uint64_t half = 1ULL << (r - 1);
        out.above = rem > half;
        out.tie = rem == half;
        out.exact = rem == 0;
    }
    return out;
}

// v * 10^s split exactly, for v = m * 2^e, m < 2^24, 0 <= s <= 55.
inline Scaled ScaleUp(uint32_t m, int e, int s) {
    const int sh = e + s;
    const U128 p5 = POW5.v[s];
    if (sh >= 0) {
        // An integer already: only happens for s <= 1 and small shifts.
        return Scaled{static_cast<uint64_t>((m * p5) << sh), false, false, true};
    }
    const int r = -sh;
    if (s <= 27) {
        // 5^s < 2^63, so the product fits in 88 bits.
        const U128 p = static_cast<U128>(m) * static_cast<uint64_t>(p5);
        return ShiftSplit(p >> 64, static_cast<uint64_t>(p), r);
    }
    const U128 lo = static_cast<U128>(m) * static_cast<uint64_t>(p5);
    const U128 hi = static_cast<U128>(m) * static_cast<uint64_t>(p5 >> 64);
    return ShiftSplit(hi + (lo >> 64), static_cast<uint64_t>(lo), r);
}

// v * 10^-t split exactly, for v = m * 2^e, 1 <= t <= 31, e >= t.
inline Scaled ScaleDown(uint32_t m, int e, int t, double v) {
    const U128 a = static_cast<U128>(m) << (e - t);
    const U128 d = POW5.v[t];
    // The estimate is within 2^-20 of the true quotient, so it is off by at
    // most one; the remainder corrects it.
    uint64_t q = static_cast<uint64_t>(v / Pow10Double(t));
    S128 rem = static_cast<S128>(a - static_cast<U128>(q) * d);
    if (rem < 0) {
        --q;
        rem += static_cast<S128>(d);
    } else if (rem >= static_cast<S128>(d)) {
        ++q;
        rem -= static_cast<S128>(d);
    }
    // d is odd, so the remainder is never exactly one half.
    const U128 twice = static_cast<U128>(rem) * 2;
    return Scaled{q, twice > d, false, rem == 0};
}

// Eight significant digits q and the decimal exponent k of a value: the
// value rounds to q * 10^(k-7).  q is 10^7 .. 10^8; 10^8 is the carry of
// rounding up 99999999.5 and is mended by the caller.
struct Digits {
    uint32_t q;
    int k;
};

// The digits by exact integer arithmetic, for v = m * 2^e (m normalised to
// 24 bits) and dv = v, whose decimal exponent is k or k + 1.
inline Digits ExactDigits(uint32_t m, int e, int k, double dv) {
    const int s = 7 - k;
    const Scaled sc = s >= 0 ? ScaleUp(m, e, s) : ScaleDown(m, e, -s, dv);
    // With nine digits the exponent is k + 1 and the ninth digit joins the
    // remainder.  Selected without branches: which case applies is as good
    // as random.
    const bool nine = sc.q >= TEN_TO_8;
    const uint64_t q9 = sc.q / 10;
    const uint64_t last = sc.q - q9 * 10;
    const uint64_t q8 = nine ? q9 : sc.q;
    const uint64_t inexact = sc.exact ? 0 : 1;
    const uint64_t up9 = (last > 5) | ((last == 5) & (inexact | (q9 & 1)));
    const uint64_t up8 = sc.above | (sc.tie & (sc.q & 1));
    return Digits{static_cast<uint32_t>(q8 + (nine ? up9 : up8)), k + nine};
}

// Distance from one half within which FastDigits gives up.
constexpr double FAST_MARGIN = 0x1p-23;

// y rounded to the nearest integer (ties to even) by the addition of 2^52,
// which leaves the integer in the low bits, for 0 <= y < 2^51; sets bad
// when y lies within FAST_MARGIN of a half-way point.
inline uint64_t RoundScaled(double y, bool &bad) {
    constexpr double SHIFTER = 0x1p52;
    const double t = y + SHIFTER;
    const double rounded = t - SHIFTER;  // exact, as is y - rounded
    bad = std::fabs(y - rounded) > 0.5 - FAST_MARGIN;
    return std::bit_cast<uint64_t>(t) - std::bit_cast<uint64_t>(SHIFTER);
}

// The digits by double arithmetic, for the value dv whose decimal exponent
// is k or k + 1; false when only the exact arithmetic can tell.  Whether it
// is k + 1 is told by comparing dv with 10^(k+1) rounded: wrong only for a
// value within 2^-53 of 10^(k+1), which rounds to 10^7 of exponent k + 1
// either way (from just below 10^8 by the caller's carry, from just above
// 10^7 directly).  The scaled value y = dv * 10^(7-k), below 10^8 but in
// that case, is computed with two roundings, of the power of ten and of the
// product, so within 10^8 * 2^-52 < 2^-25 of the true one.  Rounding it to
// the nearest integer gives the true value's rounding unless it lies within
// that distance of a half-way point; FAST_MARGIN is four times as wide, and
// exact halves (ties) are among the values left to the exact arithmetic.
inline bool FastDigits(double dv, int k, Digits &out) {
    k += dv >= Pow10Double(k + 1);
    bool bad;
    out.q = static_cast<uint32_t>(RoundScaled(dv * Pow10Double(7 - k), bad));
    out.k = k;
    return !bad;
}

// floor(b * log10(2)) for |b| < 1000: the decimal exponent of 2^b.  The
// AVX2 lanes compute the same with the same two constants.
constexpr int DECIMAL_EXPONENT_FACTOR = 78913;
constexpr int DECIMAL_EXPONENT_SHIFT = 18;
constexpr int DecimalExponentOfPow2(int b) {
    return (b * DECIMAL_EXPONENT_FACTOR) >> DECIMAL_EXPONENT_SHIFT;
}

// Formats the finite, non-zero float with the given bits, dv its magnitude,
// into buf + 1 (buf holds blanks).
[[gnu::always_inline]] inline void FormatDigits(char *buf, uint32_t bits, double dv) {
    const uint32_t biased = (bits >> 23) & 0xff, frac = bits & 0x7fffff;
    // 2^b <= v < 2^(b+1); a subnormal's leading bit is that of frac.
    const int b = biased != 0 ? static_cast<int>(biased) - 127 : -118 - std::countl_zero(frac);
    const int k0 = DecimalExponentOfPow2(b);
    Digits dg;
    if (!FastDigits(dv, k0, dg)) [[unlikely]] {
        // v = m * 2^e, m normalised to 24 bits: the implicit leading bit of
        // a normal, the shifted fraction of a subnormal (exponent 2^-126).
        const uint32_t m = biased != 0 ? frac | 0x800000 : frac;
        const int e = biased != 0 ? static_cast<int>(biased) - 150 : -149;
        const int lead = std::countl_zero(m) - 8;
        dg = ExactDigits(m << lead, e - lead, k0, dv);
    }
    uint32_t q = dg.q;
    int k = dg.k;
    // Rounding up 99999999.5 gives 10^8: one digit more, exponent + 1.
    const bool carry = q == TEN_TO_8;
    q = carry ? TEN_TO_7 : q;
    k += carry;

    const uint64_t w = EightDigitText(q);
    char digits[8];
    StoreText8(digits, w);
    // Trailing '0' digits (the first digit is never '0').
    const int tz = std::countl_zero((w ^ 0x3030303030303030ULL) | 1) >> 3;

    if (k < -4 || k >= 8) {
        // d.ddddddde+XX, trailing zeros of the fraction dropped.
        buf[1] = digits[0];
        int pos = 2;
        const int nf = 7 - tz;
        if (nf > 0) {
            buf[2] = '.';
            StoreText8(buf + 3, BlankLast(w >> 8, tz + 1));
            pos = 3 + nf;
        }
        const int ax = k < 0 ? -k : k;
        buf[pos] = 'e';
        buf[pos + 1] = k < 0 ? '-' : '+';
        TwoDigits(buf + pos + 2, ax);
    } else if (k >= 0) {
        // k + 1 integer digits, then 7 - k fraction digits.
        const int tzf = std::min(tz, 7 - k);
        const int nf = 7 - k - tzf;
        if (nf > 0) {
            StoreText8(buf + 1, w);
            buf[k + 2] = '.';
            StoreText8(buf + k + 3, BlankLast(w >> (8 * (k + 1)), k + 1 + tzf));
        } else {
            StoreText8(buf + 1, BlankLast(w, 7 - k));
        }
    } else {
        // 0.000ddddddd: -k - 1 zeros after the point.
        buf[1] = '0';
        buf[2] = '.';
        std::memcpy(buf + 3, "000", 3);
        StoreText8(buf + 3 + (-k - 1), BlankLast(w, tz));
    }
}

// Bytes written by FormatField: the field and three blanks.  The field is
// composed in place, with stores only, so that nothing is read back.
constexpr int FIELD_STORE = KVX_VALUE_WIDTH + 3;
// Bytes written by FormatLine: the line and two blanks.
constexpr int LINE_STORE = KVX_DATA_LINE_LENGTH + 2;

// Writes the field for v and three blanks: FIELD_STORE bytes at buf.
[[gnu::always_inline]] inline void FormatField(char *buf, float v) {
    std::memset(buf, ' ', FIELD_STORE);
    uint32_t bits;
    std::memcpy(&bits, &v, 4);
    buf[0] = (bits >> 31) != 0 ? '-' : ' ';
    const uint32_t magnitude = bits & 0x7fffffff;
    // Zeros, infinities and NaNs in one test.
    if (magnitude - 1 >= 0x7f7fffff) [[unlikely]] {
        if (magnitude == 0)
            buf[1] = '0';
        else
            std::memcpy(buf + 1, magnitude != 0x7f800000 ? "nan" : "inf", 3);
        return;
    }
    FormatDigits(buf, bits, std::fabs(static_cast<double>(v)));
}

// Writes one data line and two blanks: LINE_STORE bytes at out.
inline char *FormatLine(char *out, const Vec3f &v) {
    FormatField(out, v.x);
    FormatField(out + KVX_VALUE_WIDTH + 1, v.y);
    FormatField(out + 2 * (KVX_VALUE_WIDTH + 1), v.z);
    out[KVX_DATA_LINE_LENGTH - 1] = '\n';
    return out + KVX_DATA_LINE_LENGTH;
}

#if defined(__x86_64__)

// Data lines with AVX2, a chunk of lines at a time in two passes.  The
// first takes the chunk's values eight at a time, whatever line they belong
// to: FastDigits side by side in double lanes, the eight digits side by
// side in integer lanes, and the choice of each field's layout.  The second
// lays out each field with one byte shuffle of its digits and its other
// characters (sign, point, exponent), the shuffle chosen from a table by
// the layout's kind and the count of significant digits.  The passes'
// iterations do not depend on each other, so the processor overlaps them.
// A line with a value the lanes do not handle (a subnormal, an infinity, a
// NaN) or that lies too close to a half-way point is left to FormatLine.
namespace avx2 {

// Byte places in a field's shuffle source: the eight digits, then these.
enum : uint8_t {
    SRC_POINT = 8,
    SRC_E = 9,
    SRC_EXP_SIGN = 10,
    SRC_EXP_TENS = 11,
    SRC_EXP_ONES = 12,
    SRC_ZERO = 13,
    SRC_SIGN = 14,
    SRC_BLANK = 15,
};

// Layout kinds: 0 .. 3 for exponents -4 .. -1 (0.000ddd), 4 .. 11 for 0 .. 7
// (integer digits, a point, fraction digits), then the exponent form and
// the zero.
constexpr int KIND_EXPONENT = 12;
constexpr int KIND_ZERO = 13;
constexpr int KIND_COUNT = 14;

struct FieldPatterns {
    alignas(16) uint8_t p[KIND_COUNT * 8][16];
};

// The shuffle for each kind and count of significant digits (1 .. 8, at
// place nd - 1): output byte j takes source byte p[j].  Bytes 0 .. 13 are
// the field, 14 the blank after it, 15 a blank the next field overwrites.
constexpr FieldPatterns MakeFieldPatterns() {
    FieldPatterns t{};
    for (int kind = 0; kind < KIND_COUNT; ++kind) {
        for (int nd = 1; nd <= 8; ++nd) {
            uint8_t *o = t.p[kind * 8 + nd - 1];
            for (int j = 0; j < 16; ++j) o[j] = SRC_BLANK;
            o[0] = SRC_SIGN;
            if (kind == KIND_ZERO) {
                o[1] = SRC_ZERO;
            } else if (kind == KIND_EXPONENT) {
                o[1] = 0;
                int pos = 2;
                if (nd > 1) {
                    o[2] = SRC_POINT;
                    for (int i = 1; i < nd; ++i) o[2 + i] = static_cast<uint8_t>(i);
                    pos = 2 + nd;
                }
                o[pos] = SRC_E;
                o[pos + 1] = SRC_EXP_SIGN;
                o[pos + 2] = SRC_EXP_TENS;
                o[pos + 3] = SRC_EXP_ONES;
            } else if (kind >= 4) {
                // k + 1 integer digits, all written; the fraction's digits
                // up to the last significant one.
                const int k = kind - 4;
                for (int i = 0; i <= k; ++i) o[1 + i] = static_cast<uint8_t>(i);
                if (nd > k + 1) {
                    o[k + 2] = SRC_POINT;
                    for (int i = k + 1; i < nd; ++i) o[2 + i] = static_cast<uint8_t>(i);
                }
            } else {
                const int zeros = 3 - kind;  // -k - 1 for k = kind - 4
                o[1] = SRC_ZERO;
                o[2] = SRC_POINT;
                for (int i = 0; i < zeros; ++i) o[3 + i] = SRC_ZERO;
                for (int i = 0; i < nd; ++i) o[3 + zeros + i] = static_cast<uint8_t>(i);
            }
        }
    }
    return t;
}
constexpr FieldPatterns PATTERNS = MakeFieldPatterns();

// Source bytes 8 .. 15 for each decimal exponent k and sign, at place
// (k + EXTRA_BIAS) * 2 + negative: '.', 'e', the exponent's sign and two
// digits, '0', the value's sign, ' '.
constexpr int EXTRA_BIAS = 48;
struct ExtrasTable {
    uint64_t v[4 * EXTRA_BIAS];
};
constexpr ExtrasTable MakeExtrasTable() {
    ExtrasTable t{};
    for (int k = -EXTRA_BIAS; k < EXTRA_BIAS; ++k) {
        for (int negative = 0; negative < 2; ++negative) {
            const int ax = k < 0 ? -k : k;
            t.v[(k + EXTRA_BIAS) * 2 + negative] =
                uint64_t{'.'} | uint64_t{'e'} << 8 | uint64_t(k < 0 ? '-' : '+') << 16 |
                uint64_t('0' + ax / 10) << 24 | uint64_t('0' + ax % 10) << 32 |
                uint64_t{'0'} << 40 | uint64_t(negative ? '-' : ' ') << 48 | uint64_t{' '} << 56;
        }
    }
    return t;
}
constexpr ExtrasTable EXTRAS = MakeExtrasTable();

// For each biased exponent field of a float: the bound 10^(k0+1) that tells
// whether the decimal exponent is k0 or k0 + 1, and the scale factors
// 10^(7-k0) and 10^(6-k0), where k0 = floor(b * log10(2)) as in
// FormatDigits.  Indexed by the bits, not by k0, so that the scale is
// loaded beside the bound instead of after it; one 32-byte entry a field,
// so that one load brings all three.
struct alignas(32) ExponentEntry {
    double next, scale, scale_next, unused;
};
struct ExponentTable {
    ExponentEntry e[256];
};
constexpr ExponentTable MakeExponentTable() {
    ExponentTable t{};
    for (int biased = 0; biased < 256; ++biased) {
        // Fields 0 and 255 (subnormals, infinities, NaNs) are left to
        // FormatLine; their entries only keep the lanes in the tables.
        const int b = std::clamp(biased, 1, 254) - 127;
        const int k0 = DecimalExponentOfPow2(b);
        t.e[biased] = {Pow10Double(k0 + 1), Pow10Double(7 - k0), Pow10Double(6 - k0), 0.0};
    }
    return t;
}
constexpr ExponentTable EXPONENTS = MakeExponentTable();

// The entry of a float's exponent field.
[[gnu::target("avx2"), gnu::always_inline]] inline __m256d EntryOf(uint32_t bits) {
    return _mm256_load_pd(&EXPONENTS.e[(bits >> 23) & 0xff].next);
}
struct ExponentLanes {
    __m256d next, scale, scale_next;
};
// The entries of four floats' exponent fields (fields[0 .. 3]) as three
// registers of four lanes.
[[gnu::target("avx2"), gnu::always_inline]] inline ExponentLanes LookupFour(
    const uint32_t *fields) {
    const __m256d e0 = EntryOf(fields[0]), e1 = EntryOf(fields[1]);
    const __m256d e2 = EntryOf(fields[2]), e3 = EntryOf(fields[3]);
    const __m256d n01 = _mm256_unpacklo_pd(e0, e1);  // next 0, 1; scale_next 0, 1
    const __m256d s01 = _mm256_unpackhi_pd(e0, e1);  // scale 0, 1
    const __m256d n23 = _mm256_unpacklo_pd(e2, e3);
    const __m256d s23 = _mm256_unpackhi_pd(e2, e3);
    return {_mm256_permute2f128_pd(n01, n23, 0x20), _mm256_permute2f128_pd(s01, s23, 0x20),
            _mm256_permute2f128_pd(n01, n23, 0x31)};
}

// Values prepared at a time: the lines of a chunk (a multiple of eight
// values), about 13 KiB of work space.
constexpr int CHUNK_LINES = 256;
constexpr int CHUNK_VALUES = 3 * CHUNK_LINES;
static_assert(CHUNK_VALUES % 8 == 0);

// What the first pass leaves for each value of a chunk: its digits, the
// places of its shuffle in PATTERNS and of its other bytes in EXTRAS, and
// whether its line must be left to FormatLine.
struct Chunk {
    alignas(32) uint64_t digits[CHUNK_VALUES];
    alignas(32) int32_t pattern[CHUNK_VALUES];
    alignas(32) int32_t extras[CHUNK_VALUES];
    alignas(8) uint8_t odd[CHUNK_VALUES];
};

// The 64-bit lanes of a and b as eight 32-bit lanes (the low half of each).
[[gnu::target("avx2"), gnu::always_inline]] inline __m256i LowHalves(__m256i a, __m256i b) {
    const __m256i pick = _mm256_setr_epi32(0, 2, 4, 6, 0, 2, 4, 6);
    return _mm256_permute2x128_si256(_mm256_permutevar8x32_epi32(a, pick),
                                     _mm256_permutevar8x32_epi32(b, pick), 0x20);
}

// Scaled values rounded to integers (in the low 32 bits of each lane's
// bits), as RoundScaled; sets the 64-bit lanes of bad where a value lies
// too close to a half-way point.
[[gnu::target("avx2"), gnu::always_inline]] inline __m256d RoundLanes(__m256d y, __m256d &bad) {
    const __m256d shifter = _mm256_set1_pd(0x1p52);
    const __m256d t = _mm256_add_pd(y, shifter);
    const __m256d off =
        _mm256_andnot_pd(_mm256_set1_pd(-0.0), _mm256_sub_pd(y, _mm256_sub_pd(t, shifter)));
    bad = _mm256_cmp_pd(off, _mm256_set1_pd(0.5 - FAST_MARGIN), _CMP_GT_OQ);
    return t;
}

// The rounded integers of RoundLanes (the low halves of t's lanes) with
// the carry mended: rounding up 99999999.5 gives 10^8, which is 10^7 of
// the next exponent; carry is -1 in the low half of such a lane.
[[gnu::target("avx2"), gnu::always_inline]] inline __m256i CarryLanes(__m256d t, __m256i &carry) {
    const __m256i q = _mm256_castpd_si256(t);
    carry = _mm256_cmpeq_epi32(q, _mm256_set1_epi64x(TEN_TO_8));
    return _mm256_blendv_epi8(q, _mm256_set1_epi64x(TEN_TO_7), carry);
}

// The eight digits of each q < 10^8 in the low half of four 64-bit lanes
// (the high halves are not read), the first digit lowest: q / 10^4 and
// q % 10^4 in the 32-bit halves, each split by 100 into 16-bit halves and
// those by 10 into bytes (x / 100 is (x * 5243) >> 19 for x < 10^4, x / 10
// is (x * 6554) >> 16 for x < 100).
[[gnu::target("avx2"), gnu::always_inline]] inline __m256i DigitLanes(__m256i q) {
    const __m256i hi = _mm256_srli_epi64(_mm256_mul_epu32(q, _mm256_set1_epi64x(0xD1B71759)), 45);
    const __m256i lo = _mm256_sub_epi64(q, _mm256_mul_epu32(hi, _mm256_set1_epi64x(10000)));
    const __m256i x4 = _mm256_or_si256(hi, _mm256_slli_epi64(lo, 32));
    const __m256i h2 = _mm256_srli_epi32(_mm256_mulhi_epu16(x4, _mm256_set1_epi32(5243)), 3);
    const __m256i r2 = _mm256_sub_epi32(x4, _mm256_mullo_epi16(h2, _mm256_set1_epi32(100)));
    const __m256i x2 = _mm256_or_si256(h2, _mm256_slli_epi32(r2, 16));
    const __m256i h1 = _mm256_mulhi_epu16(x2, _mm256_set1_epi16(6554));
    const __m256i r1 = _mm256_sub_epi16(x2, _mm256_mullo_epi16(h1, _mm256_set1_epi16(10)));
    return _mm256_add_epi8(_mm256_or_si256(h1, _mm256_slli_epi16(r1, 8)), _mm256_set1_epi8('0'));
}

// The count of significant digits (up to the last one that is not '0')
// of each 64-bit lane of digit text.
[[gnu::target("avx2"), gnu::always_inline]] inline __m256i SignificantLanes(__m256i digits) {
    // 1 in each byte that is not '0', then spread down to the lower bytes.
    __m256i x =
        _mm256_andnot_si256(_mm256_cmpeq_epi8(digits, _mm256_set1_epi8('0')), _mm256_set1_epi8(1));
    x = _mm256_or_si256(x, _mm256_srli_epi64(x, 8));
    x = _mm256_or_si256(x, _mm256_srli_epi64(x, 16));
    x = _mm256_or_si256(x, _mm256_srli_epi64(x, 32));
    return _mm256_sad_epu8(x, _mm256_setzero_si256());
}

// Prepares the eight values at p as values j .. j + 7 of the chunk.
[[gnu::target("avx2"), gnu::always_inline]] inline void PrepareEight(const float *p, Chunk &c,
                                                                     int j) {
    const __m256i bits = _mm256_castps_si256(_mm256_loadu_ps(p));
    const __m256i mag = _mm256_and_si256(bits, _mm256_set1_epi32(0x7fffffff));
    const __m256i zero = _mm256_cmpeq_epi32(mag, _mm256_setzero_si256());
    // Subnormals (exponent field 0 but not zero), infinities and NaNs.
    const __m256i field = _mm256_srli_epi32(mag, 23);
    const __m256i special = _mm256_or_si256(
        _mm256_andnot_si256(zero, _mm256_cmpeq_epi32(field, _mm256_setzero_si256())),
        _mm256_cmpeq_epi32(field, _mm256_set1_epi32(0xff)));
    // Zeros and the special values are computed as 1 (so that no lane
    // raises a floating-point exception the plain formatter would not) and
    // laid out as zeros or left to FormatLine; the table entries that the
    // raw fields pick for them below are nonsense, and unused.
    const __m256i m =
        _mm256_blendv_epi8(mag, _mm256_set1_epi32(0x3f800000), _mm256_or_si256(zero, special));
    const __m256i biased = _mm256_srli_epi32(m, 23);
    const __m256i k0 =
        _mm256_srai_epi32(_mm256_mullo_epi32(_mm256_sub_epi32(biased, _mm256_set1_epi32(127)),
                                             _mm256_set1_epi32(DECIMAL_EXPONENT_FACTOR)),
                          DECIMAL_EXPONENT_SHIFT);

    // FastDigits in each lane: the exponent is k0 + 1 where dv >= next.
    // The table is indexed by the raw fields: a zero's entry is nonsense,
    // and so are its digits, but a zero's layout needs neither.
    uint32_t fields[8];
    std::memcpy(fields, p, sizeof fields);
    const ExponentLanes lo = LookupFour(fields), hi = LookupFour(fields + 4);
    const __m256d dv_lo = _mm256_cvtps_pd(_mm256_castps256_ps128(_mm256_castsi256_ps(m)));
    const __m256d dv_hi = _mm256_cvtps_pd(_mm256_extractf128_ps(_mm256_castsi256_ps(m), 1));
    const __m256d up_lo = _mm256_cmp_pd(dv_lo, lo.next, _CMP_GE_OQ);
    const __m256d up_hi = _mm256_cmp_pd(dv_hi, hi.next, _CMP_GE_OQ);
    const __m256d scale_lo = _mm256_blendv_pd(lo.scale, lo.scale_next, up_lo);
    const __m256d scale_hi = _mm256_blendv_pd(hi.scale, hi.scale_next, up_hi);
    __m256d bad_lo, bad_hi;
    const __m256d t_lo = RoundLanes(_mm256_mul_pd(dv_lo, scale_lo), bad_lo);
    const __m256d t_hi = RoundLanes(_mm256_mul_pd(dv_hi, scale_hi), bad_hi);
    const __m256i odd = _mm256_or_si256(
        special, _mm256_andnot_si256(
                     zero, LowHalves(_mm256_castpd_si256(bad_lo), _mm256_castpd_si256(bad_hi))));
    // The rounded integers q are the low halves of the lanes of t, which
    // is all that DigitLanes reads.
    __m256i carry_lo, carry_hi;
    const __m256i digits_lo = DigitLanes(CarryLanes(t_lo, carry_lo));
    const __m256i digits_hi = DigitLanes(CarryLanes(t_hi, carry_hi));
    // k = k0 + (dv >= next) + carry, the masks being -1.
    const __m256i k =
        _mm256_sub_epi32(k0, LowHalves(_mm256_add_epi32(_mm256_castpd_si256(up_lo), carry_lo),
                                       _mm256_add_epi32(_mm256_castpd_si256(up_hi), carry_hi)));
    _mm256_store_si256(reinterpret_cast<__m256i *>(c.digits + j), digits_lo);
    _mm256_store_si256(reinterpret_cast<__m256i *>(c.digits + j + 4), digits_hi);
    const __m256i significant = LowHalves(SignificantLanes(digits_lo), SignificantLanes(digits_hi));

    // The shuffle: kind * 8 + significant digits - 1.
    __m256i kind = _mm256_add_epi32(k, _mm256_set1_epi32(4));
    const __m256i fixed = _mm256_and_si256(_mm256_cmpgt_epi32(kind, _mm256_set1_epi32(-1)),
                                           _mm256_cmpgt_epi32(_mm256_set1_epi32(12), kind));
    kind = _mm256_blendv_epi8(_mm256_set1_epi32(KIND_EXPONENT), kind, fixed);
    const __m256i pattern =
        _mm256_blendv_epi8(_mm256_add_epi32(_mm256_slli_epi32(kind, 3),
                                            _mm256_sub_epi32(significant, _mm256_set1_epi32(1))),
                           _mm256_set1_epi32(KIND_ZERO * 8), zero);
    _mm256_store_si256(reinterpret_cast<__m256i *>(c.pattern + j), pattern);
    const __m256i extras =
        _mm256_sub_epi32(_mm256_slli_epi32(_mm256_add_epi32(k, _mm256_set1_epi32(EXTRA_BIAS)), 1),
                         _mm256_srai_epi32(bits, 31));
    _mm256_store_si256(reinterpret_cast<__m256i *>(c.extras + j), extras);
    // One byte a value, non-zero for the odd ones.
    const __m128i odd16 =
        _mm_packs_epi32(_mm256_castsi256_si128(odd), _mm256_extracti128_si256(odd, 1));
    _mm_storel_epi64(reinterpret_cast<__m128i *>(c.odd + j), _mm_packs_epi16(odd16, odd16));
}

// Formats the count (at most CHUNK_LINES) lines at nodes into out, which
// has room for LINE_STORE - KVX_DATA_LINE_LENGTH bytes more.
[[gnu::target("avx2")]] char *FormatChunk(char *out, const Vec3f *nodes, int count, Chunk &c) {
    // The nodes as one array of floats, three a node.
    static_assert(sizeof(Vec3f) == 3 * sizeof(float) && std::is_standard_layout_v<Vec3f>);
    const float *values = &nodes[0].x;
    const int n = 3 * count;
    int j = 0;
    for (; j + 8 <= n; j += 8) PrepareEight(values + j, c, j);
    if (j < n) {
        // The last one to seven values, padded with ones.
        float rest[8] = {1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f};
        std::memcpy(rest, values + j, sizeof(float) * static_cast<size_t>(n - j));
        PrepareEight(rest, c, j);
    }
    for (int line = 0; line < count; ++line, out += KVX_DATA_LINE_LENGTH) {
        const int v = 3 * line;
        if ((c.odd[v] | c.odd[v + 1] | c.odd[v + 2]) != 0) {
            FormatLine(out, nodes[line]);
            continue;
        }
        for (int i = 0; i < 3; ++i) {
            const __m128i src = _mm_unpacklo_epi64(
                _mm_loadl_epi64(reinterpret_cast<const __m128i *>(c.digits + v + i)),
                _mm_loadl_epi64(reinterpret_cast<const __m128i *>(EXTRAS.v + c.extras[v + i])));
            const __m128i pattern =
                _mm_load_si128(reinterpret_cast<const __m128i *>(PATTERNS.p[c.pattern[v + i]]));
            _mm_storeu_si128(reinterpret_cast<__m128i *>(out + i * (KVX_VALUE_WIDTH + 1)),
                             _mm_shuffle_epi8(src, pattern));
        }
        out[KVX_DATA_LINE_LENGTH - 1] = '\n';
    }
    return out;
}

}  // namespace avx2

// Formats count lines with the chunks above.
[[gnu::target("avx2")]] char *FormatLinesAvx2(char *out, const Vec3f *nodes, long count) {
    avx2::Chunk chunk;
    for (long done = 0; done < count; done += avx2::CHUNK_LINES) {
        const int n = static_cast<int>(std::min<long>(avx2::CHUNK_LINES, count - done));
        out = avx2::FormatChunk(out, nodes + done, n, chunk);
    }
    return out;
}

#endif

// One line after another with FormatLine.
char *FormatLinesScalar(char *out, const Vec3f *nodes, long count) {
    for (long i = 0; i < count; ++i) out = FormatLine(out, nodes[i]);
    return out;
}

// Formats count lines into out, which has room for LINE_STORE -
// KVX_DATA_LINE_LENGTH bytes more than the lines, in chunks where the
// processor runs AVX2; returns the end of the lines.
char *FormatLines(char *out, const Vec3f *nodes, long count) {
#if defined(__x86_64__)
    if (CpuHasAvx2()) return FormatLinesAvx2(out, nodes, count);
#endif
    return FormatLinesScalar(out, nodes, count);
}

bool WriteAll(FILE *out, const char *text, size_t bytes) {
    return std::fwrite(text, 1, bytes, out) == bytes;
}

// Buffers of the parallel writer: 8 x 0.35 MiB = 2.8 MiB at most.
constexpr int MAX_FORMAT_THREADS = 4;
constexpr int SLOTS_PER_THREAD = 2;
// Lines per chunk of the single-threaded writer (64 KiB on the stack).
constexpr long SERIAL_LINES = 1456;

// Bytes of the file a write of the single-threaded writer covers when it
// writes to a descriptor: each write starts where the last ended, and all
// but the first and the last start at a multiple of this size.  A disk's
// file system that caches a file in large folios (ext4) takes such writes
// in folios of up to this size; the writes of the stream (a block of its
// own buffer, then the rest of the text at an odd page) took one page at a
// time, its buffer heads and accounting each: 45 MB into ext4 took 33 ms
// by 65,520-byte writes against 21 ms by 256 KiB writes at multiples of
// 256 KiB (docs/design.md).
constexpr size_t WINDOW_BYTES = size_t{256} << 10;

// Writes the na bytes at a and then the nb bytes at b to fd, in one call
// where the system takes them at once, through partial writes and
// interruptions; false, with errno telling why, when a write fails.
bool WriteFully(int fd, const char *a, size_t na, const char *b = nullptr, size_t nb = 0) {
    while (na + nb > 0) {
        iovec parts[2] = {{const_cast<char *>(a), na}, {const_cast<char *>(b), nb}};
        const ssize_t w = na > 0 ? writev(fd, parts, nb > 0 ? 2 : 1) : write(fd, b, nb);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        size_t done = static_cast<size_t>(w);
        const size_t of_a = std::min(done, na);
        a += of_a;
        na -= of_a;
        done -= of_a;
        b += done;
        nb -= done;
    }
    return true;
}

// Writes through out's descriptor with write_to(fd, at), at being the
// descriptor's offset (negative where it has none): the stream's buffer is
// emptied first, and its position is set to the descriptor's after (how a
// stream and its descriptor take turns), so that what is written through
// it afterwards follows.  Returns write_to's status (errno telling why it
// failed), or -1, having written nothing, for a stream without a
// descriptor or whose buffer cannot be emptied.
template <class WriteTo>
int WriteToDescriptor(FILE *out, WriteTo write_to) {
    const int fd = fileno(out);
    if (fd < 0 || std::fflush(out) != 0) return -1;
    const off_t at = lseek(fd, 0, SEEK_CUR);
    const int status = write_to(fd, at);
    const int err = errno;  // why a write failed
    const off_t now = at >= 0 ? lseek(fd, 0, SEEK_CUR) : -1;
    const bool placed = now < 0 || fseeko(out, now, SEEK_SET) == 0;
    if (status != 0) errno = err;
    return status != 0 || !placed ? 1 : 0;
}

// The single-threaded writer on the descriptor fd, whose offset is at
// (negative: not a file that has one): the lines are formatted into a
// window of WINDOW_BYTES of the file at a time, each written once it is
// full.  buf has room for WINDOW_BYTES + LINE_STORE bytes.
int WriteSerialTo(int fd, off_t at, char *buf, const Vec3f *nodes, long count) {
    // The window holds the file's bytes from a multiple of its size on:
    // those before `begin` are already in the file, those from `end` on are
    // to come.
    size_t begin = at > 0 ? static_cast<size_t>(at % static_cast<off_t>(WINDOW_BYTES)) : 0;
    size_t end = begin;
    for (long done = 0; done < count;) {
        // The lines up to the window's end and the one that crosses it
        // (end < WINDOW_BYTES here, so the lines end before WINDOW_BYTES +
        // one line).
        const size_t room = WINDOW_BYTES - end;
        const long n = std::min<long>(
            count - done,
            static_cast<long>((room + KVX_DATA_LINE_LENGTH - 1) / KVX_DATA_LINE_LENGTH));
        end = static_cast<size_t>(FormatLines(buf + end, nodes + done, n) - buf);
        done += n;
        if (end < WINDOW_BYTES) continue;
        if (!WriteFully(fd, buf + begin, WINDOW_BYTES - begin)) return 1;
        // The part of the last line beyond the window starts the next.
        std::memmove(buf, buf + WINDOW_BYTES, end - WINDOW_BYTES);
        end -= WINDOW_BYTES;
        begin = 0;
    }
    return WriteFully(fd, buf + begin, end - begin) ? 0 : 1;
}

int WriteSerial(FILE *out, const Vec3f *nodes, long count) {
    // Straight to the stream's descriptor when it has one.
    if (count * KVX_DATA_LINE_LENGTH >= static_cast<long>(WINDOW_BYTES)) {
        std::unique_ptr<char[]> window(new (std::nothrow) char[WINDOW_BYTES + LINE_STORE]);
        const int status = !window ? -1 : WriteToDescriptor(out, [&](int fd, off_t at) {
            return WriteSerialTo(fd, at, window.get(), nodes, count);
        });
        if (status >= 0) return status;
    }
    char buf[(SERIAL_LINES - 1) * KVX_DATA_LINE_LENGTH + LINE_STORE];
    for (long done = 0; done < count;) {
        const long n = std::min(SERIAL_LINES, count - done);
        const char *end = FormatLines(buf, nodes + done, n);
        if (!WriteAll(out, buf, static_cast<size_t>(end - buf))) return 1;
        done += n;
    }
    return 0;
}

// Formatting threads fill a ring of block buffers; block b goes to slot
// b % slots and is formatted by thread b % threads; the calling thread
// writes the blocks in order and frees each slot for the block `slots`
// further on.
class ParallelLineWriter {
  public:
    ParallelLineWriter(const Vec3f *nodes, long count, int threads)
        : nodes_(nodes),
          count_(count),
          blocks_((count + KVX_BLOCK_LINES - 1) / KVX_BLOCK_LINES),
          threads_(threads),
          // No more buffers than blocks: a small field needs only a few.
          slots_(static_cast<size_t>(
              std::min<long>(static_cast<long>(threads) * SLOTS_PER_THREAD, blocks_))) {
        for (size_t i = 0; i < slots_.size(); ++i) {
            // Left uninitialised: the formatting threads write every byte
            // they hand on, and touch the pages first, in parallel.
            slots_[i].text.reset(
                new char[(KVX_BLOCK_LINES - 1) * KVX_DATA_LINE_LENGTH + LINE_STORE]);
            slots_[i].next_block = static_cast<long>(i);
        }
    }

    ~ParallelLineWriter() { Stop(); }

    // Starts the formatting threads; throws std::system_error when a thread
    // cannot be created (those already started are stopped and joined).
    void Start() {
        starts_.reserve(static_cast<size_t>(threads_));
        workers_.reserve(static_cast<size_t>(threads_));
        for (int t = 0; t < threads_; ++t) {
            starts_.push_back({&worker_, t});
            pthread_t id;
            if (!StartJobThread(id, starts_.back())) {
                Stop();
                throw std::system_error(
                    std::make_error_code(std::errc::resource_unavailable_try_again));
            }
            workers_.push_back(id);
        }
    }

    // Writes every block in order, straight to the stream's descriptor
    // when it has one; returns 0 on success, 1 after a failed write.
    int WriteTo(FILE *out) {
        int status =
            WriteToDescriptor(out, [this](int fd, off_t at) { return WriteBlocks(fd, at); });
        if (status < 0) status = WriteBlocks(out);
        Stop();
        return status;
    }

  private:
    struct Slot {
        std::unique_ptr<char[]> text;
        size_t bytes = 0;
        long next_block = 0;  // the block this slot may take next
        bool ready = false;   // holds next_block, formatted
    };

    Slot &SlotOf(long block) { return slots_[static_cast<size_t>(block) % slots_.size()]; }

    // Block b's slot once the block is formatted.
    const Slot &Formatted(long b) {
        Slot &slot = SlotOf(b);
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [&] { return slot.ready; });
        return slot;
    }

    // Frees block b's slot for the block `slots` further on.
    void Release(long b) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            Slot &slot = SlotOf(b);
            slot.ready = false;
            slot.next_block = b + static_cast<long>(slots_.size());
        }
        changed_.notify_all();
    }

    int WriteBlocks(FILE *out) {
        for (long b = 0; b < blocks_; ++b) {
            const Slot &slot = Formatted(b);
            if (!WriteAll(out, slot.text.get(), slot.bytes)) return 1;
            Release(b);
        }
        return 0;
    }

    // The blocks to fd, whose offset is at (negative: none), in writes
    // that end at multiples of WINDOW_BYTES of the file (see WriteSerialTo):
    // the part of a block beyond the last multiple it reaches stays in its
    // slot and goes out with the next block's first write, so each slot is
    // freed one block later.  The last block is written to its end.
    int WriteBlocks(int fd, off_t at) {
        const auto window = static_cast<off_t>(WINDOW_BYTES);
        off_t from = at < 0 ? 0 : at;  // where the carried text goes
        const char *carried = nullptr;
        size_t carried_bytes = 0;
        for (long b = 0; b < blocks_; ++b) {
            const Slot &slot = Formatted(b);
            const off_t end = from + static_cast<off_t>(carried_bytes + slot.bytes);
            off_t upto = end - end % window;
            if (at < 0 || b == blocks_ - 1 || upto < from + static_cast<off_t>(carried_bytes))
                upto = end;
            const size_t head = static_cast<size_t>(upto - from) - carried_bytes;
            if (!WriteFully(fd, carried, carried_bytes, slot.text.get(), head)) return 1;
            if (b > 0) Release(b - 1);
            carried = slot.text.get() + head;
            carried_bytes = slot.bytes - head;
            from = upto;
        }
        return 0;
    }

    void Work(int thread) {
        for (long b = thread; b < blocks_; b += threads_) {
            Slot &slot = SlotOf(b);
            {
                std::unique_lock<std::mutex> lock(mutex_);
                changed_.wait(lock, [&] { return stop_ || (!slot.ready && slot.next_block == b); });
                if (stop_) return;
            }
            const long first = b * KVX_BLOCK_LINES;
            const long n = std::min(KVX_BLOCK_LINES, count_ - first);
            char *end = FormatLines(slot.text.get(), nodes_ + first, n);
            {
                std::lock_guard<std::mutex> lock(mutex_);
                slot.bytes = static_cast<size_t>(end - slot.text.get());
                slot.ready = true;
            }
            changed_.notify_all();
        }
    }

    void Stop() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
        }
        changed_.notify_all();
        for (pthread_t t : workers_) pthread_join(t, nullptr);
        workers_.clear();
    }

    const Vec3f *const nodes_;
    const long count_;
    const long blocks_;
    const int threads_;
    std::vector<Slot> slots_;
    // What each formatting thread runs: Work(t).
    struct Worker {
        ParallelLineWriter *writer;
        void operator()(int t) const { writer->Work(t); }
    };
    const Worker worker_{this};
    std::vector<JobStart<Worker>> starts_;
    std::vector<pthread_t> workers_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool stop_ = false;
};

}  // namespace

char *FormatKvxValue(char *out, float v) {
    char buf[FIELD_STORE];
    FormatField(buf, v);
    std::memcpy(out, buf, KVX_VALUE_WIDTH);
    return out + KVX_VALUE_WIDTH;
}

char *FormatKvxDataLine(char *out, const Vec3f &v) {
    char buf[LINE_STORE];
    FormatLine(buf, v);
    std::memcpy(out, buf, KVX_DATA_LINE_LENGTH);
    return out + KVX_DATA_LINE_LENGTH;
}

char *FormatKvxDataLines(char *out, const Vec3f *nodes, long count) {
    if (count <= 0) return out;
    // The chunks write a little beyond their last line: into the room of
    // the last line here, which is written after them.
    out = FormatLines(out, nodes, count - 1);
    return FormatKvxDataLine(out, nodes[count - 1]);
}

int WriteKvxDataLines(FILE *out, const Vec3f *nodes, long count, int max_threads) {
    if (count <= 0) return 0;
    const long blocks = (count + KVX_BLOCK_LINES - 1) / KVX_BLOCK_LINES;
    if (max_threads < 0) max_threads = UsableCpuCount() - 1;
    // The other cores format while the calling thread writes; more than a
    // few formatting threads only wait for the writer.
    const int threads = static_cast<int>(
        std::min<long>({static_cast<long>(max_threads), MAX_FORMAT_THREADS, blocks}));
    if (blocks < 2 || threads < 1) return WriteSerial(out, nodes, count);
    std::unique_ptr<ParallelLineWriter> writer;
    try {
        writer = std::make_unique<ParallelLineWriter>(nodes, count, threads);
        writer->Start();
    } catch (const std::bad_alloc &) {
        return WriteSerial(out, nodes, count);
    } catch (const std::system_error &) {
        return WriteSerial(out, nodes, count);
    }
    return writer->WriteTo(out);
}

}  // namespace tamrin
