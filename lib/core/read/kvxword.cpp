// kvxword.cpp - the general conversion of a KVX data word.

#include "read/kvxword.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include <tamrin/cpus.h>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace tamrin {

double KvxConvertWord(const char *p, std::size_t n, bool &not_a_number) {
    using kvxword_internal::IsDigit;
    not_a_number = false;
    unsigned char c0 = p[0];
    bool plain = IsDigit(c0) || c0 == '.' || (c0 == '-' && n > 1 && (IsDigit(p[1]) || p[1] == '.'));
    double value = 0.0;
    if (plain) {
        std::from_chars_result r = std::from_chars(p, p + n, value);
        if (r.ec == std::errc() && r.ptr == p + n) return value;
    }
    // The exact path: "d" and "D" read as "e", the word ends at a NUL byte
    // as it would in a C string.
    char word[KVX_WORD_LIMIT + 1];
    for (std::size_t i = 0; i < n; ++i) word[i] = (p[i] == 'd' || p[i] == 'D') ? 'e' : p[i];
    word[n] = '\0';
    char *end = nullptr;
    value = std::strtod(word, &end);
    not_a_number = end == word;
    return value;
}

namespace kvxword_internal {

int ShortDecimalsPlain(const char *p, const uint32_t *at, int count, std::size_t avail,
                       float *values, uint8_t *lengths) {
    int run = count;
    for (int j = 0; j < count; ++j) {
        ShortWord w;
        const bool quick = at[j] + SHORT_DECIMAL_BYTES <= avail && ShortDecimal(p + at[j], w);
        values[j] = quick ? ShortWordValue(w) : 0.0f;
        lengths[j] = quick ? static_cast<uint8_t>(w.length) : 0;
        if (!quick) run = std::min(run, j);
    }
    return run;
}

// KvxGatherWordStarts with the mask of 64 characters computed by mask(p).
template <class Mask>
inline int GatherWordStarts(Mask mask, const char *p, std::size_t &b, std::size_t last,
                            std::size_t avail, uint64_t &before, uint32_t *at, int count,
                            int most) {
    for (; count <= most - 32 && b <= last && b + 64 <= avail; b += 64) {
        const uint64_t space = mask(p + b);
        for (uint64_t starts = KvxWordStarts(space, before); starts != 0; starts &= starts - 1)
            at[count++] =
                static_cast<uint32_t>(b) + static_cast<uint32_t>(std::countr_zero(starts));
        before = space >> 63;
    }
    return count;
}

int GatherWordStartsPlain(const char *p, std::size_t &b, std::size_t last, std::size_t avail,
                          uint64_t &before, uint32_t *at, int count, int most) {
    return GatherWordStarts(KvxWhiteSpaceMask64, p, b, last, avail, before, at, count, most);
}

#if defined(__x86_64__)

namespace {

// The shuffle rows of the shapes.  MANTISSA[t][n]: the places [0, n) but t
// (the point, or t = n for none) in order, aligned on the right of 16
// places; EXPONENT[x][n]: the places [x, n), aligned the same way.  Places
// left over are 0x80, which a shuffle makes 0.  A word takes 15 places at
// most, so that every index is below 16.
struct ShuffleRows {
    alignas(16) unsigned char mantissa[16][16][16];
    alignas(16) unsigned char exponent[16][16][16];
};
constexpr ShuffleRows MakeShuffleRows() {
    ShuffleRows s{};
    for (int n = 0; n < 16; ++n) {
        for (int t = 0; t < 16; ++t) {
            unsigned char *m = s.mantissa[t][n], *x = s.exponent[t][n];
            for (int j = 0; j < 16; ++j) m[j] = x[j] = 0x80;
            int places = 0;
            for (int i = 0; i < n; ++i) places += i != t;
            for (int i = 0, j = 16 - places; i < n; ++i)
                if (i != t) m[j++] = static_cast<unsigned char>(i);
            for (int i = t; i < n; ++i) x[16 - (n - i)] = static_cast<unsigned char>(i);
        }
    }
    return s;
}
constexpr ShuffleRows SHUFFLE_ROWS = MakeShuffleRows();

// The white space among 16 or 32 characters by one lookup: each
// white-space character is the entry for its low four bits, and no other
// character equals the entry it looks up: the other entries are 0xFF,
// which only a character of 0x80 and above could equal, and those look
// up 0.
constexpr char NO = static_cast<char>(0xFF);
[[gnu::target("avx2"), gnu::always_inline]] inline __m128i WhiteSpaceTable16() {
    return _mm_setr_epi8(' ', NO, NO, NO, NO, NO, NO, NO, NO, '\t', '\n', '\v', '\f', '\r', NO, NO);
}
[[gnu::target("avx2"), gnu::always_inline]] inline unsigned WhiteSpaceMaskShuffled(__m128i v) {
    return static_cast<unsigned>(
        _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_shuffle_epi8(WhiteSpaceTable16(), v), v)));
}
[[gnu::target("avx2"), gnu::always_inline]] inline uint64_t WhiteSpaceMask64Shuffled(
    const char *p) {
    const __m256i table = _mm256_broadcastsi128_si256(WhiteSpaceTable16());
    const auto half = [&](const char *q) __attribute__((target("avx2"), always_inline)) {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(q));
        return static_cast<uint32_t>(
            _mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_shuffle_epi8(table, v), v)));
    };
    return half(p) | (uint64_t{half(p + 32)} << 32);
}

// Works out the shape of the word whose first 16 characters are v, and
// whose digit values (0 at every other place) are digits, into s, for the
// same words as ShortDecimal: false when it is no short decimal whatever
// its digits.  Digits' values do not enter it, so that the shape holds for
// every word of the same text with other digits.
[[gnu::target("avx2"), gnu::noinline]] bool FindShape(__m128i v, __m128i digits,
                                                      KvxShapeCache::Shape &s) {
    ShortLayout l;
    if (!LayoutOf(MasksOf(v), l)) return false;
    std::memcpy(s.shuffle, SHUFFLE_ROWS.mantissa[l.t][l.epos], 16);
    std::memcpy(s.shuffle + 16, SHUFFLE_ROWS.exponent[l.xs][l.length], 16);
    _mm_store_si128(reinterpret_cast<__m128i *>(s.text), _mm_sub_epi8(v, digits));
    s.length = static_cast<uint8_t>(l.length);
    s.negative = static_cast<uint8_t>(l.negative);
    s.exponent_negative = static_cast<uint8_t>(l.exp_negative);
    s.fraction_digits = static_cast<uint8_t>(l.has_point ? l.epos - l.t - 1 : 0);
    return true;
}

}  // namespace

// The two factors of m * 10^s, |s| <= 22, rounded once: m * 10^s / 1 for
// s >= 0, m * 1 / 10^-s below; index s + 22.
struct ScaleFactor {
    double times, over;
};
struct ScaleFactors {
    ScaleFactor at[45];
};
constexpr ScaleFactors MakeScaleFactors() {
    ScaleFactors f{};
    for (int s = -22; s <= 22; ++s)
        f.at[s + 22] = {s >= 0 ? POW10[s] : 1.0, s >= 0 ? 1.0 : POW10[-s]};
    return f;
}
constexpr ScaleFactors SCALE_FACTORS = MakeScaleFactors();

// The slot of the cache for the word whose first 16 characters are v: a
// hash of the places of its non-digits through the white space that ends
// it (the places [0, length], set in through), and of one bit of each of
// those characters, which tells '+' from '-' and '.' from 'e' (words that
// differ only there, as exponents of both signs in one column, would
// otherwise take each other's slot again and again).  Sets the word's
// digit values, 0 at every other place, in digits.
[[gnu::target("avx2"), gnu::always_inline]] inline unsigned SlotOf(__m128i v, __m128i &digits,
                                                                   unsigned &through) {
    const __m128i d = _mm_sub_epi8(v, _mm_set1_epi8('0'));
    const __m128i is_digit = _mm_cmpeq_epi8(_mm_min_epu8(d, _mm_set1_epi8(9)), d);
    digits = _mm_and_si128(d, is_digit);
    const unsigned end =
        static_cast<unsigned>(std::countr_zero(WhiteSpaceMaskShuffled(v) | 0x10000u));
    through = (2u << end) - 1;
    const unsigned other = ~static_cast<unsigned>(_mm_movemask_epi8(is_digit)) & through;
    const unsigned bit1 = static_cast<unsigned>(_mm_movemask_epi8(_mm_slli_epi16(v, 6))) & other;
    return ((other | (bit1 << 16)) * 0x9E3779B1u) >> (32 - KvxShapeCache::SIZE_BITS);
}

// Each word's shape is found in the cache by SlotOf; a word whose text
// differs from the shape there (another shape with the same hash, or none
// yet) has its shape worked out and put in that slot.  The digits are then
// placed by the shape's shuffle, in both lanes at once, and summed in
// pairs, fours and eights.  One loop takes each word from its text to the
// two factors of its value, with nothing stored between its steps: the
// path of a word the cache holds is short and branches the same way word
// after word.  The one rounding division of each word waits for a second
// loop, which divides four words at once: a division takes long, and
// inside the first loop each one held up the words after it.
[[gnu::target("avx2")]] int ShortDecimalsByShape(KvxShapeCache &cache, const char *p,
                                                 const uint32_t *at, int count, std::size_t avail,
                                                 float *values, uint8_t *lengths) {
    constexpr int MOST = 128;  // the words of a batch taken at once
    alignas(32) double numerators[MOST], denominators[MOST];
    int run = count;  // the words before the first one declined
    // Word j declined: no value, and none divided.
    const auto decline = [&](int first, int j) __attribute__((always_inline)) {
        numerators[j] = 0.0;
        denominators[j] = 1.0;
        lengths[first + j] = 0;
        run = std::min(run, first + j);
    };
    for (int first = 0; first < count; first += MOST) {
        const int n = std::min(MOST, count - first);
        for (int j = 0; j < n;) {
            // The words from j on, up to one that the cache does not hold
            // or that lies too near the end of the text; no call in this
            // loop, so that its constants stay in registers.
            for (; j < n; ++j) {
                const int w = first + j;
                if (at[w] + SHORT_DECIMAL_BYTES > avail) [[unlikely]]
                    break;
                const __m128i v = Load16(p + at[w]);
                __m128i digits;
                unsigned through;
                const KvxShapeCache::Shape &s = cache.shapes[SlotOf(v, digits, through)];
                const unsigned same = static_cast<unsigned>(_mm_movemask_epi8(
                    _mm_cmpeq_epi8(_mm_sub_epi8(v, digits),
                                   _mm_load_si128(reinterpret_cast<const __m128i *>(s.text)))));
                if ((same & through) != through) [[unlikely]]
                    break;
                const __m256i placed = _mm256_shuffle_epi8(
                    _mm256_broadcastsi128_si256(digits),
                    _mm256_load_si256(reinterpret_cast<const __m256i *>(s.shuffle)));
                const __m256i pairs =
                    _mm256_maddubs_epi16(placed, _mm256_set1_epi16(0x010A));  // 10a + b
                const __m256i fours =
                    _mm256_madd_epi16(pairs, _mm256_set1_epi32(0x00010064));  // 100a + b
                const __m256i eights =
                    _mm256_madd_epi16(_mm256_packus_epi32(fours, fours),
                                      _mm256_set1_epi32(0x00012710));  // 10000a + b
                const uint64_t halves =
                    static_cast<uint64_t>(_mm_cvtsi128_si64(_mm256_castsi256_si128(eights)));
                const uint64_t m = (halves & 0xFFFFFFFFu) * 100000000 + (halves >> 32);
                const int e = _mm256_extract_epi32(eights, 5);
                const int negate = -static_cast<int>(s.exponent_negative);  // 0 or all ones
                const int scale = ((e ^ negate) - negate) - s.fraction_digits;
                // A zero mantissa is 0 whatever its exponent.
                const bool within = static_cast<unsigned>(scale + 22) <= 44;
                if (!within && m != 0) [[unlikely]] {
                    decline(first, j);
                    continue;
                }
                const ScaleFactor &f = SCALE_FACTORS.at[within ? scale + 22 : 22];
                numerators[j] =
                    WithSign(static_cast<double>(static_cast<int64_t>(m)), s.negative) * f.times;
                denominators[j] = f.over;
                lengths[w] = s.length;
            }
            if (j == n) break;
            // The word at j: when it is a short decimal whose shape the
            // cache missed, its shape is put in the slot and it goes round
            // again, now in the cache; any other word, or one too near the
            // end, is declined.
            const int w = first + j;
            if (at[w] + SHORT_DECIMAL_BYTES <= avail) {
                const __m128i v = Load16(p + at[w]);
                __m128i digits;
                unsigned through;
                const unsigned slot = SlotOf(v, digits, through);  // sets digits
                if (FindShape(v, digits, cache.shapes[slot])) continue;
            }
            decline(first, j);
            ++j;
        }
        int j = 0;
        for (; j + 4 <= n; j += 4)
            _mm_storeu_ps(values + first + j,
                          _mm256_cvtpd_ps(_mm256_div_pd(_mm256_load_pd(numerators + j),
                                                        _mm256_load_pd(denominators + j))));
        for (; j < n; ++j) values[first + j] = static_cast<float>(numerators[j] / denominators[j]);
    }
    return run;
}

// Flattened: the loop, and the mask inside it, built for AVX2.
[[gnu::target("avx2"), gnu::flatten]] int GatherWordStartsAvx2(const char *p, std::size_t &b,
                                                               std::size_t last, std::size_t avail,
                                                               uint64_t &before, uint32_t *at,
                                                               int count, int most) {
    return GatherWordStarts(
        [](const char *q) __attribute__((target("avx2"))) { return WhiteSpaceMask64Shuffled(q); },
        p, b, last, avail, before, at, count, most);
}

#endif  // __x86_64__

}  // namespace kvxword_internal

int KvxShortDecimals(KvxShapeCache &cache, const char *p, const uint32_t *at, int count,
                     std::size_t avail, float *values, uint8_t *lengths) {
#if defined(__x86_64__)
    if (CpuHasAvx2())
        return kvxword_internal::ShortDecimalsByShape(cache, p, at, count, avail, values, lengths);
#endif
    return kvxword_internal::ShortDecimalsPlain(p, at, count, avail, values, lengths);
}

int KvxGatherWordStarts(const char *p, std::size_t &b, std::size_t last, std::size_t avail,
                        uint64_t &before, uint32_t *at, int count, int most) {
#if defined(__x86_64__)
    if (CpuHasAvx2())
        return kvxword_internal::GatherWordStartsAvx2(p, b, last, avail, before, at, count, most);
#endif
    return kvxword_internal::GatherWordStartsPlain(p, b, last, avail, before, at, count, most);
}

}  // namespace tamrin
