// Numbers formatted exactly as printf would with "%d", "%f" and "%10.6f", straight into the
// caller's buffer. The formatters are inline, since the scene's loops call them for every entry;
// the rare values that take another path are formatted in number_format.cpp. Where the text goes
// is the caller's.
#ifndef IV_NUMBER_FORMAT_H
#define IV_NUMBER_FORMAT_H

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace iv {


constexpr size_t FLOAT_ROOM = 64;  // "-340282346638528859811704183484516925440.000000"

inline constexpr char DIGIT_PAIRS[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

inline int count_digits(uint64_t v)
{
    static constexpr uint64_t POWERS[] = {
        1ull, 10ull, 100ull, 1000ull, 10000ull, 100000ull, 1000000ull, 10000000ull,
        100000000ull, 1000000000ull, 10000000000ull, 100000000000ull, 1000000000000ull,
        10000000000000ull, 100000000000000ull, 1000000000000000ull, 10000000000000000ull,
        100000000000000000ull, 1000000000000000000ull, 10000000000000000000ull,
    };
    v |= 1;  // zero has one digit; no power of ten above 1 is odd
    int bits = 64 - __builtin_clzll(v);
    int guess = (bits * 1233) >> 12;  // the count, or one less
    return guess + (v >= POWERS[guess]);
}

// Writes the decimal digits of v so that they end just before end.
inline void put_digits(char *end, uint64_t v)
{
    while (v >= 100) {
        end -= 2;
        std::memcpy(end, DIGIT_PAIRS + 2 * (v % 100), 2);
        v /= 100;
    }
    if (v >= 10)
        std::memcpy(end - 2, DIGIT_PAIRS + 2 * v, 2);
    else
        end[-1] = char('0' + v);
}

// The eight decimal digits of v below 10^8, leading zeros included, as the values 0..9 in the
// bytes of the result, most significant digit in the lowest byte. Each step splits every lane
// in two: 10^4, then 100 (x * 10486 >> 20 is x / 100 below 10^4), then 10 (x * 103 >> 10 is
// x / 10 below 100).
inline uint64_t split_digits8(uint32_t v)
{
    uint64_t lanes = v / 10000 | uint64_t(v % 10000) << 32;
    uint64_t high = (lanes * 10486 >> 20) & 0x0000007F0000007Full;
    lanes = high | (lanes - high * 100) << 16;
    high = (lanes * 103 >> 10) & 0x000F000F000F000Full;
    return high | (lanes - high * 10) << 8;
}

// Stores the eight bytes of split_digits8's order at p, lowest byte first.
inline void put_bytes8(char *p, uint64_t bytes)
{
    if constexpr (std::endian::native == std::endian::big)
        bytes = __builtin_bswap64(bytes);
    std::memcpy(p, &bytes, 8);
}

constexpr uint64_t ASCII_ZEROS = 0x3030303030303030ull;

// The leading zeros of split_digits8's result; zero itself keeps one digit.
inline int leading_zeros8(uint64_t digits)
{
    return digits ? __builtin_ctzll(digits) / 8 : 7;
}

// Writes v below 10^8 without leading zeros; p must have 8 bytes.
inline char *fmt_digits8(char *p, uint32_t v)
{
    uint64_t digits = split_digits8(v);
    int zeros = leading_zeros8(digits);
    put_bytes8(p, (digits | ASCII_ZEROS) >> (8 * zeros));
    return p + 8 - zeros;
}

// p must have 11 bytes.
inline char *fmt_int(char *p, int value)
{
    uint32_t magnitude = uint32_t(value);
    if (value < 0) {
        *p++ = '-';
        magnitude = 0u - magnitude;
    }
    if (magnitude < 100000000)
        return fmt_digits8(p, magnitude);
    p += count_digits(magnitude);
    put_digits(p, magnitude);
    return p;
}

// The values fmt_fixed leaves to other paths (number_format.cpp).
char *fmt_fixed_by_library(char *p, float value, int width);
char *fmt_fixed_integer(char *p, bool negative, uint64_t whole, int width);

// A float widened to double, six decimals, right-aligned in width (wider values are not cut).
// p must have FLOAT_ROOM bytes; width is at most 16.
//
// A finite float is m * 2^e exactly, with m below 2^24, so its millionths m * 10^6 * 2^e are
// found in 64-bit integers and rounded half to even, as printf rounds the exact binary value.
// Below 2^-44 a float's millionths stay under one half (m * 10^6 < 2^44), so it prints as zero.
// Integers of 2^64 and up, and infinities and NaNs, go to the library. Signs and lengths of
// model coordinates follow no pattern, so the common path has no branch on them.
//
// UNIT: the values are mostly below ten in magnitude (normals, texture coordinates), which
// then take a shorter path; the bytes are the same either way.
template <bool UNIT = false>
inline char *fmt_fixed(char *p, float value, int width)
{
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    const uint32_t negative = bits >> 31;
    const uint32_t biased = (bits >> 23) & 0xFF;
    const uint64_t fraction = bits & 0x7FFFFF;
    const uint64_t m = biased ? fraction | (uint64_t(1) << 23) : fraction;
    const int e = biased ? int(biased) - 150 : -149;

    if (e >= 0) {
        if (e > 40)
            return fmt_fixed_by_library(p, value, width);
        return fmt_fixed_integer(p, negative, m << e, width);
    }
    const int shift = -e;
    uint64_t q = 0;  // the rounded millionths, below 2^43
    if (shift <= 44) {
        const uint64_t scaled = m * 1000000;
        const uint64_t rest = scaled & ((uint64_t(1) << shift) - 1);
        const uint64_t half = uint64_t(1) << (shift - 1);
        q = scaled >> shift;
        q += rest + (q & 1) > half;  // above one half, or one half and q odd
    }
    const uint32_t whole = uint32_t(q / 1000000);  // below 2^23
    const uint32_t millionths = uint32_t(q % 1000000);
    if constexpr (UNIT) {
        if (whole < 10) {
            const int len = int(negative) + 8;
            std::memcpy(p, "                ", 16);
            p += len < width ? width - len : 0;
            *p = '-';
            p += negative;
            p[0] = char('0' + whole);
            p[1] = '.';
            put_bytes8(p + 2, (split_digits8(millionths) | ASCII_ZEROS) >> 16);
            return p + 8;
        }
    }

    const uint64_t whole_digits = split_digits8(whole);
    const int zeros = leading_zeros8(whole_digits);
    const int len = int(negative) + (8 - zeros) + 7;
    std::memcpy(p, "                ", 16);
    p += len < width ? width - len : 0;
    *p = '-';
    p += negative;
    put_bytes8(p, (whole_digits | ASCII_ZEROS) >> (8 * zeros));
    p += 8 - zeros;
    *p = '.';
    put_bytes8(p + 1, (split_digits8(millionths) | ASCII_ZEROS) >> 16);
    return p + 7;
}

}  // namespace iv

#endif
