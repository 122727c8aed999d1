// text8.h - eight bytes of text as one 64-bit word (internal).
//
// The readers and the writers scan and write text eight characters at a
// time: a word holds eight characters, the first one in its lowest byte
// whatever the machine's byte order.  Decimal digits get helpers here:
// IsEightDigitText tests a word for eight ASCII digits, EightDigitValue
// reads them (ValueOfEightDigits reads eight digit values 0 to 9), and
// EightDigitText makes the word of a number's eight digits.

#ifndef TAMRIN_TEXT8_H
#define TAMRIN_TEXT8_H

#include <bit>
#include <cstdint>
#include <cstring>

namespace tamrin {

// The eight characters at p as one word, the first one lowest.
inline uint64_t LoadText8(const char *p) {
    uint64_t w;
    std::memcpy(&w, p, 8);
    if constexpr (std::endian::native == std::endian::big) w = __builtin_bswap64(w);
    return w;
}

// Stores the eight characters of w at p, the lowest byte first.
inline void StoreText8(char *p, uint64_t w) {
    if constexpr (std::endian::native == std::endian::big) w = __builtin_bswap64(w);
    std::memcpy(p, &w, 8);
}

// True when all eight characters of w are ASCII digits.
inline bool IsEightDigitText(uint64_t w) {
    return ((w & 0xF0F0F0F0F0F0F0F0ULL) |
            (((w + 0x0606060606060606ULL) & 0xF0F0F0F0F0F0F0F0ULL) >> 4)) == 0x3333333333333333ULL;
}

// The value of eight digits given as bytes 0 to 9, the first one lowest:
// pairs, then quadruples, then the two halves are combined in parallel
// lanes.
inline uint32_t ValueOfEightDigits(uint64_t w) {
    w = (w * 10) + (w >> 8);  // two-digit values in the even bytes
    const uint64_t mask = 0x000000FF000000FFULL;
    const uint64_t mul1 = 100 + (1000000ULL << 32);
    const uint64_t mul2 = 1 + (10000ULL << 32);
    return static_cast<uint32_t>((((w & mask) * mul1) + (((w >> 16) & mask) * mul2)) >> 32);
}

// The value of eight ASCII digits, the first one lowest.
inline uint32_t EightDigitValue(uint64_t w) {
    return ValueOfEightDigits(w - 0x3030303030303030ULL);
}

// The eight decimal digits of q < 10^8, leading zeros included, as a word
// (the first digit lowest): the halves, quarters and digits are split in
// parallel lanes (x / 100 is (x * 10486) >> 20 for x < 10^4, x / 10 is
// (x * 103) >> 10 for x < 100).  Each split puts the quotient h in the low
// lane and the remainder x - d * h in the high one as (x << b) +
// h * (1 - (d << b)): equal modulo 2^64, and one multiplication shorter.
inline uint64_t EightDigitText(uint32_t q) {
    const uint64_t halves = q / 10000;
    uint64_t x = (static_cast<uint64_t>(q) << 32) + halves * (1 - (10000ULL << 32));
    const uint64_t hundreds = ((x * 10486) >> 20) & 0x0000007F0000007FULL;
    x = (x << 16) + hundreds * (1 - (100ULL << 16));
    const uint64_t tens = ((x * 103) >> 10) & 0x000F000F000F000FULL;
    x = (x << 8) + tens * (1 - (10ULL << 8));
    return x + 0x3030303030303030ULL;
}

}  // namespace tamrin

#endif  // TAMRIN_TEXT8_H
