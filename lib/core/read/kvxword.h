// kvxword.h - the data words of KVX text (internal to the core).
//
// The data section of a KVX file is a stream of words separated by white
// space (the six white-space characters of the C locale).  Each word is
// converted exactly as the C library's strtod converts it, then rounded to
// single precision; the readers, word by word and in ranges, take their
// words through the functions here, so that they agree bit for bit.
//
// KvxLeadingWhiteSpace
//     skips the white space before a word.
// KvxReadWord
//     converts one word and gives its length (KvxReadOtherWord: the same
//     for a word that the first path below has declined).
// KvxGatherWordStarts, KvxShortDecimals
//     find where the words of a block of text start, and take the first
//     path below for many words at once (the readers in ranges); where the
//     processor has AVX2 both use it, and the second looks each word's
//     shape up in a cache (KvxShapeCache), so that words that differ only
//     in their digits are taken apart in the same way without working it
//     out again.
//
// Words are converted on the first of these paths that takes them:
//  1. short plain decimals, the forms writers print (at most 15 characters
//     before the white space that ends them, an optional minus sign,
//     digits with at most one point, an exponent of at most three digits,
//     and a decimal exponent within 22 once the point is taken into
//     account), classified sixteen characters at once with SSE2 on x86-64
//     and converted with one exact double operation;
//  2. plain decimals of at most 19 digits with a decimal exponent within
//     22, digits taken eight at a time, converted the same way;
//  3. other plain decimals, through std::from_chars;
//  4. everything else (a leading plus sign, hexadecimal, infinity, NaN,
//     "d" exponents, words that are not numbers), through strtod itself.
// The one exact operation: a mantissa m <= 2^53 and 10^|e| with |e| <= 22
// are both exact doubles, so m * 10^e (or m / 10^-e) is rounded once, to
// the double that strtod gives.

#ifndef TAMRIN_KVXWORD_H
#define TAMRIN_KVXWORD_H

#include <bit>
#include <cfloat>
#include <cstddef>
#include <cstdint>

#include <tamrin/misc.h>

#include "support/text8.h"

#if defined(__x86_64__)
#include <emmintrin.h>
#endif

namespace tamrin {

// The exact conversion needs double arithmetic without extended precision.
static_assert(FLT_EVAL_METHOD == 0);

// A data word of this many characters or more is refused.
constexpr std::size_t KVX_WORD_LIMIT = 1023;

// Converts the word of n characters at p (no white space in it, n below
// KVX_WORD_LIMIT) as strtod converts it; sets not_a_number when strtod
// takes nothing of it.  The general path of KvxReadWord.
double KvxConvertWord(const char *p, std::size_t n, bool &not_a_number);

namespace kvxword_internal {

inline bool IsDigit(unsigned char c) {
    return c >= '0' && c <= '9';
}

constexpr double POW10[23] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                              1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                              1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// m * 10^scale for m <= 2^53 and |scale| <= 22, rounded once.
[[gnu::always_inline]] inline double ScaledExactly(uint64_t m, int scale) {
    const double d = static_cast<double>(static_cast<int64_t>(m));  // exact, and one instruction
    return scale < 0 ? d / POW10[-scale] : d * POW10[scale];
}

// x, negated when negative is 1.
[[gnu::always_inline]] inline double WithSign(double x, unsigned negative) {
    return std::bit_cast<double>(std::bit_cast<uint64_t>(x) ^ (uint64_t{negative} << 63));
}

// The bytes that ShortDecimal reads: the longest word it takes, with the
// white space after it.
constexpr std::size_t SHORT_DECIMAL_BYTES = 16;

// A short plain decimal word taken apart: its value is m * 10^scale with
// m <= 2^53 and |scale| <= 22, negated when negative is 1; length
// characters long.
struct ShortWord {
    uint64_t m;
    int scale;
    unsigned negative;
    unsigned length;
};

// The value of w as strtod gives it, rounded to single precision.
[[gnu::always_inline]] inline float ShortWordValue(const ShortWord &w) {
    return static_cast<float>(WithSign(ScaledExactly(w.m, w.scale), w.negative));
}

// Path 2: stores the value and the word's length and returns true when the
// word at p (limit bytes readable) is a plain decimal of at most 19 digits
// (leading zeros included) with a mantissa m <= 2^53 and a decimal exponent
// within 22, followed by white space.
[[gnu::always_inline]] inline bool FastDecimal(const char *p, std::size_t limit, double &value,
                                               std::size_t &length) {
    constexpr int MAX_DIGITS = 19;
    if (limit == 0) return false;
    const bool negative = p[0] == '-';
    std::size_t i = negative ? 1 : 0;
    uint64_t m = 0;
    int digits = 0, scale = 0;
    // Digits, eight at a time while they last; returns the count taken.
    auto take_digits = [&]() {
        const std::size_t first = i;
        while (i + 8 <= limit && digits + 8 <= MAX_DIGITS) {
            const uint64_t w = LoadText8(p + i);
            if (!IsEightDigitText(w)) break;
            m = m * 100000000 + EightDigitValue(w);
            digits += 8;
            i += 8;
        }
        for (; i < limit && IsDigit(p[i]); ++i) {
            if (++digits > MAX_DIGITS) return std::size_t{0};  // the general path takes it
            m = m * 10 + static_cast<unsigned>(p[i] - '0');
        }
        return i - first;
    };
    std::size_t whole = take_digits();
    if (digits > MAX_DIGITS) return false;
    std::size_t fraction = 0;
    if (i < limit && p[i] == '.') {
        ++i;
        fraction = take_digits();
        if (digits > MAX_DIGITS) return false;
        scale = -static_cast<int>(fraction);
    }
    if (whole + fraction == 0) return false;
    if (i < limit && (p[i] == 'e' || p[i] == 'E')) {
        ++i;
        bool eneg = false;
        if (i < limit && (p[i] == '+' || p[i] == '-')) eneg = p[i++] == '-';
        if (i >= limit || !IsDigit(p[i])) return false;
        int e = 0;
        for (; i < limit && IsDigit(p[i]); ++i)
            if (e < 100000) e = e * 10 + (p[i] - '0');
        scale += eneg ? -e : e;
    }
    if (i >= limit || !IsWhiteSpace(p[i])) return false;
    if (m > (uint64_t{1} << 53)) return false;
    if (m != 0 && (scale < -22 || scale > 22)) return false;
    value = WithSign(ScaledExactly(m, m != 0 ? scale : 0), negative);
    length = i;
    return true;
}

// The number of blanks (' ') at the start of the n bytes at p.
inline std::size_t LeadingBlanks(const char *p, std::size_t n) {
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        const uint64_t other = LoadText8(p + i) ^ 0x2020202020202020ULL;
        if (other != 0) return i + static_cast<std::size_t>(std::countr_zero(other) >> 3);
    }
    while (i < n && p[i] == ' ') ++i;
    return i;
}

// The white-space characters among the eight of w: the high bit of each
// byte of the result is set for a white-space character (' ', or '\t'
// to '\r'), every other bit is clear.
inline uint64_t WhiteSpaceBits(uint64_t w) {
    constexpr uint64_t ones = 0x0101010101010101ULL, highs = 0x8080808080808080ULL;
    constexpr uint64_t lows = 0x7F7F7F7F7F7F7F7FULL;
    const uint64_t blank = w ^ (ones * ' ');
    const uint64_t is_blank = ~(((blank & lows) + lows) | blank) & highs;  // exact zero test
    const uint64_t low7 = w & lows;  // adding to bytes below 0x80 carries into no neighbour
    const uint64_t from_tab = (low7 + ones * (0x80 - '\t')) & highs;
    const uint64_t past_cr = (low7 + ones * (0x80 - '\r' - 1)) & highs;
    return is_blank | (from_tab & ~past_cr & ~w & highs);
}

// KvxWhiteSpaceMask64 eight characters at a time, on any machine: the
// high bit of each byte of WhiteSpaceBits gathered into the top byte
// (byte j's bit lands on bit 56 + j).
inline uint64_t WhiteSpaceMask64Bytewise(const char *p) {
    uint64_t mask = 0;
    for (int i = 0; i < 8; ++i)
        mask |= ((WhiteSpaceBits(LoadText8(p + 8 * i)) >> 7) * 0x0102040810204080ULL >> 56)
                << (8 * i);
    return mask;
}

#if defined(__x86_64__)

// The 16 characters at p, unaligned.
[[gnu::always_inline]] inline __m128i Load16(const char *p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
}

// Bit i set for each white-space character among the 16 of v.
[[gnu::always_inline]] inline unsigned WhiteSpaceMask16(__m128i v) {
    const __m128i from_tab = _mm_sub_epi8(v, _mm_set1_epi8('\t'));  // '\t'..'\r' become 0..4
    const __m128i control = _mm_cmpeq_epi8(_mm_min_epu8(from_tab, _mm_set1_epi8(4)), from_tab);
    const __m128i blank = _mm_cmpeq_epi8(v, _mm_set1_epi8(' '));
    return static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(control, blank)));
}

// The inverses of 5^z modulo 2^64, z = 0..15: an exact multiple x of 10^z
// divided by 10^z is ((x >> z) * inverse) modulo 2^64.
constexpr uint64_t InverseOf(uint64_t odd) {
    uint64_t x = odd;  // right in 3 bits; each step doubles the bits
    for (int i = 0; i < 5; ++i) x *= 2 - odd * x;
    return x;
}
constexpr uint64_t Power5(int z) {
    return z == 0 ? 1 : 5 * Power5(z - 1);
}
constexpr uint64_t INVERSE_POW5[16] = {
    InverseOf(Power5(0)),  InverseOf(Power5(1)),  InverseOf(Power5(2)),  InverseOf(Power5(3)),
    InverseOf(Power5(4)),  InverseOf(Power5(5)),  InverseOf(Power5(6)),  InverseOf(Power5(7)),
    InverseOf(Power5(8)),  InverseOf(Power5(9)),  InverseOf(Power5(10)), InverseOf(Power5(11)),
    InverseOf(Power5(12)), InverseOf(Power5(13)), InverseOf(Power5(14)), InverseOf(Power5(15))};
static_assert(INVERSE_POW5[15] * Power5(15) == 1);

// BELOW[k]: the 16 bytes of a mask of places [0, k).
struct Mask16Table {
    alignas(16) unsigned char bytes[17][16];
};
constexpr Mask16Table MakeMask16Table() {
    Mask16Table t{};
    for (int k = 0; k <= 16; ++k)
        for (int i = 0; i < 16; ++i) t.bytes[k][i] = i < k ? 0xFF : 0;
    return t;
}
inline constexpr Mask16Table BELOW = MakeMask16Table();
[[gnu::always_inline]] inline __m128i PlacesBelow(unsigned k) {
    return _mm_load_si128(reinterpret_cast<const __m128i *>(BELOW.bytes[k]));
}

// The classes of the 16 characters of v: bit i set for place i.
struct CharacterMasks {
    unsigned space, digit, point, expo, minus, plus;  // expo: 'e' or 'E'
};
[[gnu::always_inline]] inline CharacterMasks MasksOf(__m128i v) {
    const auto mask = [](__m128i m) { return static_cast<unsigned>(_mm_movemask_epi8(m)); };
    const __m128i d = _mm_sub_epi8(v, _mm_set1_epi8('0'));
    return {WhiteSpaceMask16(v),
            mask(_mm_cmpeq_epi8(_mm_min_epu8(d, _mm_set1_epi8(9)), d)),
            mask(_mm_cmpeq_epi8(v, _mm_set1_epi8('.'))),
            mask(_mm_cmpeq_epi8(_mm_or_si128(v, _mm_set1_epi8(0x20)), _mm_set1_epi8('e'))),
            mask(_mm_cmpeq_epi8(v, _mm_set1_epi8('-'))),
            mask(_mm_cmpeq_epi8(v, _mm_set1_epi8('+')))};
}

// Where the parts of a short decimal lie among its characters.
struct ShortLayout {
    unsigned length;    // before the white space that ends the word
    unsigned negative;  // 1 for a minus sign in front
    unsigned epos;      // the exponent's letter, or length for none
    unsigned has_exp, exp_negative;
    unsigned xs;            // the exponent's first digit, or length for none
    unsigned t, has_point;  // the point, or epos for none
};

// Lays out the short decimal whose characters the masks give; false when
// they make none (see the top of this file), whatever the digits are.
[[gnu::always_inline]] inline bool LayoutOf(const CharacterMasks &c, ShortLayout &l) {
    const unsigned end = static_cast<unsigned>(std::countr_zero(c.space | 0x10000u));
    if (end == 16) return false;
    const unsigned word = (1u << end) - 1;
    const unsigned negative = c.minus & 1u;
    // The exponent's letter at epos, its sign at epos + 1 if any, its
    // digits [xs, end); the mantissa [0, epos) with its point at t.
    const unsigned epos = static_cast<unsigned>(std::countr_zero((c.expo & word) | (1u << end)));
    const unsigned has_exp = epos < end;
    const unsigned esign = has_exp & ((c.minus | c.plus) >> (epos + 1));
    const unsigned xs = has_exp ? epos + 1 + esign : end;
    const unsigned before_exp = (1u << epos) - 1;
    const unsigned mpoint = c.point & before_exp;
    const unsigned allowed =
        c.digit | mpoint | negative | (has_exp << epos) | (esign << (epos + 1));
    const bool ok = (word & ~allowed) == 0 && (mpoint & (mpoint - 1)) == 0 &&
                    (c.digit & before_exp) != 0 && (!has_exp || end - xs - 1 < 3);
    if (!ok) return false;
    l.length = end;
    l.negative = negative;
    l.epos = epos;
    l.has_exp = has_exp;
    l.exp_negative = has_exp & (c.minus >> (epos + 1));
    l.xs = xs;
    l.t = static_cast<unsigned>(std::countr_zero(mpoint | (1u << epos)));
    l.has_point = mpoint != 0;
    return true;
}

// Path 1, for a word at p with SHORT_DECIMAL_BYTES readable: stores the
// parts of its value and its length in w and returns true when the word is
// a short plain decimal (see the top of this file).  The characters are
// classified at once into bit masks, which are checked together (LayoutOf,
// which the lookup by shapes shares); the digits, with
// the point taken out, are placed in one vector at fixed places (the
// whole digits moved up by one place onto the point's) and read as one
// 16-digit number u, aligned on the left: byte 0 is always 0, so u < 10^15
// holds the mantissa followed by z zeros, which are divided out exactly.
// Few branches, all of them taken the same way word after word in a file
// of such words.
[[gnu::always_inline]] inline bool ShortDecimal(const char *p, ShortWord &w) {
    const __m128i v = Load16(p);
    const __m128i d = _mm_sub_epi8(v, _mm_set1_epi8('0'));
    const __m128i is_digit = _mm_cmpeq_epi8(_mm_min_epu8(d, _mm_set1_epi8(9)), d);
    ShortLayout l;
    if (!LayoutOf(MasksOf(v), l)) return false;
    const unsigned end = l.length, epos = l.epos, t = l.t, xs = l.xs;
    const unsigned ne = end - xs;  // the exponent's digits

    // The mantissa's digit values (the minus sign and the point are no
    // digits), the whole ones moved up by one place.
    const __m128i mantissa = _mm_and_si128(_mm_and_si128(d, is_digit), PlacesBelow(epos));
    const __m128i whole = _mm_and_si128(mantissa, PlacesBelow(t));
    const __m128i fraction = _mm_andnot_si128(PlacesBelow(t), mantissa);
    const __m128i digits = _mm_or_si128(_mm_slli_si128(whole, 1), fraction);
    const uint64_t first = static_cast<uint64_t>(_mm_cvtsi128_si64(digits));
    const uint64_t second =
        static_cast<uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(digits, digits)));
    const uint64_t u = uint64_t{ValueOfEightDigits(first)} * 100000000 + ValueOfEightDigits(second);
    const unsigned has_point = l.has_point;
    const unsigned z = 15 - (epos - has_point);  // 15 - the place of the last digit
    const uint64_t m = (u >> z) * INVERSE_POW5[z];

    // The exponent's digits, at most three, read from the text.
    int e = ne >= 1 ? p[xs] - '0' : 0;
    e = ne >= 2 ? e * 10 + (p[xs + 1] - '0') : e;
    e = ne >= 3 ? e * 10 + (p[xs + 2] - '0') : e;
    const int fraction_digits = has_point ? static_cast<int>(epos - t - 1) : 0;
    const int scale = (l.exp_negative ? -e : e) - fraction_digits;
    if (m != 0 && (scale < -22 || scale > 22)) return false;
    w.m = m;
    w.scale = m != 0 ? scale : 0;
    w.negative = l.negative;
    w.length = end;
    return true;
}

#else

// Elsewhere every word takes the paths after the first.
inline bool ShortDecimal(const char *, ShortWord &) {
    return false;
}

#endif  // __x86_64__

}  // namespace kvxword_internal

// Bit i set for each white-space character among the 64 at p.
[[gnu::always_inline]] inline uint64_t KvxWhiteSpaceMask64(const char *p) {
#if defined(__x86_64__)
    using kvxword_internal::Load16;
    using kvxword_internal::WhiteSpaceMask16;
    uint64_t mask = 0;
    for (int i = 0; i < 4; ++i) mask |= uint64_t{WhiteSpaceMask16(Load16(p + 16 * i))} << (16 * i);
    return mask;
#else
    return kvxword_internal::WhiteSpaceMask64Bytewise(p);
#endif
}

// The words that start among the 64 characters whose white-space mask is
// space, when the character before them is white space as far as
// space_before (0 or 1) says.
inline uint64_t KvxWordStarts(uint64_t space, uint64_t space_before) {
    return ~space & ((space << 1) | space_before);
}

// Gathers the starts of the words among the blocks of 64 characters of p
// from b on into at[count], at[count + 1] and so on: block after block
// while a block lies within avail, starts no later than last, and leaves
// room for the 32 words a block may hold among the `most` of at.  before
// says whether the character before block b is white space, and goes on
// for the next block; b moves past the blocks taken.  Returns the new
// count.  Runs on AVX2 where the processor has it.
int KvxGatherWordStarts(const char *p, std::size_t &b, std::size_t last, std::size_t avail,
                        uint64_t &before, uint32_t *at, int count, int most);

// The number of white-space characters at the start of the n bytes at p.
[[gnu::always_inline]] inline std::size_t KvxLeadingWhiteSpace(const char *p, std::size_t n) {
    using namespace kvxword_internal;
    std::size_t i = 0;
#if defined(__x86_64__)
    for (; i + 16 <= n; i += 16) {
        const unsigned other = ~WhiteSpaceMask16(Load16(p + i)) & 0xFFFFu;
        if (other != 0) return i + static_cast<std::size_t>(std::countr_zero(other));
    }
#endif
    i += LeadingBlanks(p + i, n - i);
    while (i < n && IsWhiteSpace(p[i])) i += 1 + LeadingBlanks(p + i + 1, n - i - 1);
    return i;
}

// The shapes of the short decimals met last, for KvxShortDecimals.  A
// word's shape is its text with every digit read as '0', through the white
// space that ends it: the words of one shape are taken apart the same way
// (where the sign, the point, the exponent and their digits are), so that
// this is worked out once for each shape and then only looked up.  A
// cache belongs to one thread; a new one is empty.
struct KvxShapeCache {
    // 256 shapes (16 KiB, within a first-level data cache): values of many
    // magnitudes printed with "%.8g" give over a hundred shapes, which 64
    // slots kept evicting one another.  A slot's number fits in a byte.
    static constexpr int SIZE_BITS = 8;
    static constexpr int SIZE = 1 << SIZE_BITS;
    static_assert(SIZE <= 256);
    struct Shape {
        // Picks the mantissa's digit values (lane 0) and the exponent's
        // (lane 1), each aligned on the right of its 16 places, from the
        // word's digit values.
        alignas(32) unsigned char shuffle[32];
        // The shape's text over places [0, length]: its white space at
        // place length is no 0, so that an empty slot, all 0, holds no
        // shape.
        alignas(16) unsigned char text[16];
        uint8_t length, negative, exponent_negative, fraction_digits;
    };
    Shape shapes[SIZE]{};
};

// Takes apart the short decimals (path 1) among count words of a block of
// text: word j starts at p + at[j], and the text is readable up to p +
// avail.  Stores the value of word j, rounded to single precision, in
// values[j] and its length in lengths[j], or 0 there when the word is no
// short decimal or fewer than SHORT_DECIMAL_BYTES of it are readable.
// Returns the number of words before the first one with 0.  Where the
// processor has AVX2 the words' shapes are looked up in cache
// (ShortDecimalsByShape); elsewhere each word takes ShortDecimal.
int KvxShortDecimals(KvxShapeCache &cache, const char *p, const uint32_t *at, int count,
                     std::size_t avail, float *values, uint8_t *lengths);

namespace kvxword_internal {
// KvxShortDecimals with ShortDecimal for each word.
int ShortDecimalsPlain(const char *p, const uint32_t *at, int count, std::size_t avail,
                       float *values, uint8_t *lengths);
// KvxGatherWordStarts with KvxWhiteSpaceMask64.
int GatherWordStartsPlain(const char *p, std::size_t &b, std::size_t last, std::size_t avail,
                          uint64_t &before, uint32_t *at, int count, int most);
#if defined(__x86_64__)
// KvxGatherWordStarts on AVX2; only for processors with it.
int GatherWordStartsAvx2(const char *p, std::size_t &b, std::size_t last, std::size_t avail,
                         uint64_t &before, uint32_t *at, int count, int most);
// KvxShortDecimals through the cache of shapes; only for processors with
// AVX2.
int ShortDecimalsByShape(KvxShapeCache &cache, const char *p, const uint32_t *at, int count,
                         std::size_t avail, float *values, uint8_t *lengths);
#endif
}  // namespace kvxword_internal

// KvxReadWord for a word that the short path has declined: paths 2 to 4.
[[gnu::always_inline]] inline std::size_t KvxReadOtherWord(const char *p, std::size_t limit,
                                                           float &out, bool &not_a_number) {
    using namespace kvxword_internal;
    not_a_number = false;
    std::size_t n = 0;
    double quick;
    if (FastDecimal(p, limit, quick, n)) {
        out = static_cast<float>(quick);
        return n;
    }
    while (n < limit && !IsWhiteSpace(p[n])) ++n;
    if (n == limit) return limit;
    out = static_cast<float>(KvxConvertWord(p, n, not_a_number));
    return n;
}

// Converts the data word at p, of which limit bytes (at most
// KVX_WORD_LIMIT) are readable, as strtod converts it, rounded to single
// precision.  Returns the word's length n, with the white space that ends
// it at p[n]; returns limit, converting nothing, when no white space comes
// within the limit (a word too long, or one that the input ends inside).
// Sets not_a_number as KvxConvertWord does.
[[gnu::always_inline]] inline std::size_t KvxReadWord(const char *p, std::size_t limit, float &out,
                                                      bool &not_a_number) {
    using namespace kvxword_internal;
    if (ShortWord w; limit >= SHORT_DECIMAL_BYTES && ShortDecimal(p, w)) {
        not_a_number = false;
        out = ShortWordValue(w);
        return w.length;
    }
    return KvxReadOtherWord(p, limit, out, not_a_number);
}

}  // namespace tamrin

#endif  // TAMRIN_KVXWORD_H
