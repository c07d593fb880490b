// Numbers formatted exactly as printf would with "%d", "%f" and "%10.6f", straight into the
// caller's buffer. The formatters are inline, since the scene's loops call them for every entry;
// the rare values that take another path are formatted in number_format.cpp. Where the text goes
// is the caller's. The numbers of a line can be taken four at a time, in vector registers where
// the target has them (x86-64), else one by one with the same results.
#ifndef IV_NUMBER_FORMAT_H
#define IV_NUMBER_FORMAT_H

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#if defined(__SSE2__) && defined(__x86_64__)
#include <emmintrin.h>
#endif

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

// Four 32-bit lanes, in a vector register where the target has one.
#if defined(__SSE2__) && defined(__x86_64__)
#define IV_VECTOR_LANES 1
using LANES4 = __m128i;
inline LANES4 lanes4(uint32_t a, uint32_t b, uint32_t c, uint32_t d)
{
    return _mm_set_epi32(int(d), int(c), int(b), int(a));
}
inline void store_lanes4(uint32_t (&out)[4], LANES4 v)
{
    _mm_storeu_si128(reinterpret_cast<__m128i *>(out), v);
}
#else
#define IV_VECTOR_LANES 0
struct LANES4 {
    uint32_t v[4];
};
inline LANES4 lanes4(uint32_t a, uint32_t b, uint32_t c, uint32_t d) { return {{a, b, c, d}}; }
inline void store_lanes4(uint32_t (&out)[4], LANES4 v) { std::memcpy(out, v.v, sizeof out); }
#endif

// Whether all four lanes are below 10^8.
inline bool all_below_1e8(LANES4 v)
{
#if IV_VECTOR_LANES
    // unsigned order is the signed order of the lanes with their top bits flipped
    const __m128i top = _mm_set1_epi32(INT32_MIN);
    const __m128i above = _mm_cmpgt_epi32(_mm_xor_si128(v, top),
                                          _mm_set1_epi32(int32_t(99999999u ^ 0x80000000u)));
    return _mm_movemask_epi8(above) == 0;
#else
    bool below = true;
    for (uint32_t lane : v.v)
        below &= lane < 100000000;
    return below;
#endif
}

#if IV_VECTOR_LANES
// split_digits8 of four values below 10^8 at once, left in two vector registers: the digits of
// the first two lanes in the halves of first, those of the last two in second. The same steps on
// the 32- and 16-bit lanes, the pairs of digits put together at the end.
[[gnu::always_inline]] inline void split_digits8x4(LANES4 v, __m128i &first, __m128i &second)
{
    // v / 10^4 is v * 0xD1B71759 >> 45, on the even lanes and then the odd ones
    const __m128i reciprocal = _mm_set1_epi32(int(0xD1B71759u));
    const __m128i even = _mm_srli_epi64(_mm_mul_epu32(v, reciprocal), 45);
    const __m128i odd = _mm_srli_epi64(_mm_mul_epu32(_mm_srli_epi64(v, 32), reciprocal), 45);
    const __m128i high = _mm_or_si128(even, _mm_slli_epi64(odd, 32));
    const __m128i low = _mm_sub_epi32(v, _mm_madd_epi16(high, _mm_set1_epi32(10000)));
    const __m128i fours = _mm_or_si128(high, _mm_slli_epi32(low, 16));
    const __m128i hundreds = _mm_srli_epi16(_mm_mulhi_epu16(fours, _mm_set1_epi16(5243)), 3);
    // multipliers the compiler cannot see, or it makes the multiplications longer chains of
    // shifts and adds
    __m128i hundred = _mm_set1_epi16(100);
    __m128i ten = _mm_set1_epi16(10);
    asm("" : "+x"(hundred), "+x"(ten));
    const __m128i rest = _mm_sub_epi16(fours, _mm_mullo_epi16(hundreds, hundred));
    // x * 6554 >> 16 is x / 10 below 100: the two digits of each 16-bit lane, in its two bytes
    auto split_tens = [ten](__m128i x) {
        const __m128i tens = _mm_mulhi_epu16(x, _mm_set1_epi16(6554));
        const __m128i ones = _mm_sub_epi16(x, _mm_mullo_epi16(tens, ten));
        return _mm_or_si128(tens, _mm_slli_epi16(ones, 8));
    };
    const __m128i high_pairs = split_tens(hundreds);
    const __m128i low_pairs = split_tens(rest);
    first = _mm_unpacklo_epi16(high_pairs, low_pairs);
    second = _mm_unpackhi_epi16(high_pairs, low_pairs);
}
#endif

// split_digits8 of four values below 10^8 at once.
[[gnu::always_inline]] inline void split_digits8x4(LANES4 v, uint64_t (&digits)[4])
{
#if IV_VECTOR_LANES
    __m128i first, second;
    split_digits8x4(v, first, second);
    digits[0] = uint64_t(_mm_cvtsi128_si64(first));
    digits[1] = uint64_t(_mm_cvtsi128_si64(_mm_unpackhi_epi64(first, first)));
    digits[2] = uint64_t(_mm_cvtsi128_si64(second));
    digits[3] = uint64_t(_mm_cvtsi128_si64(_mm_unpackhi_epi64(second, second)));
#else
    for (int k = 0; k < 4; k++)
        digits[k] = split_digits8(v.v[k]);
#endif
}

// Stores the eight bytes of split_digits8's order at p, lowest byte first.
inline void put_bytes8(char *p, uint64_t bytes)
{
    if constexpr (std::endian::native == std::endian::big)
        bytes = __builtin_bswap64(bytes);
    std::memcpy(p, &bytes, 8);
}

constexpr uint64_t ASCII_ZEROS = 0x3030303030303030ull;

// The leading zeros of split_digits8's result; zero itself keeps one digit. The bit set in
// the last digit's byte makes that so without a test: a nonzero digit before it has a lower bit.
inline int leading_zeros8(uint64_t digits)
{
    return __builtin_ctzll(digits | uint64_t(1) << 56) / 8;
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

// The millionths of a float's magnitude, rounded as printf rounds them, for magnitudes below
// 2^23 (the millionths are then below 2^43); NO_MILLIONTHS for larger ones, infinities and
// NaNs. bits are the float's.
//
// A finite float is m * 2^e exactly, with m below 2^24, so its millionths m * 10^6 * 2^e are
// found in 64-bit integers and rounded half to even, as printf rounds the exact binary value.
// Below 2^-44 a float's millionths stay under one half (m * 10^6 < 2^44), so it prints as zero.
constexpr uint64_t NO_MILLIONTHS = UINT64_MAX;

inline uint64_t rounded_millionths(uint32_t bits)
{
    const uint32_t biased = (bits >> 23) & 0xFF;
    const uint64_t fraction = bits & 0x7FFFFF;
    const uint64_t m = biased ? fraction | (uint64_t(1) << 23) : fraction;
    const int e = biased ? int(biased) - 150 : -149;
    if (e >= 0)
        return NO_MILLIONTHS;
    const int shift = -e;
    if (shift > 44)
        return 0;
    const uint64_t scaled = m * 1000000;
    const uint64_t rest = scaled & ((uint64_t(1) << shift) - 1);
    const uint64_t half = uint64_t(1) << (shift - 1);
    const uint64_t q = scaled >> shift;
    return q + (rest + (q & 1) > half);
}

inline uint32_t float_bits(float value)
{
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

// Whether a value of these millionths fills at most ten bytes with six decimals: its whole part
// has three digits at most, or two with a minus sign.
inline bool fits_ten(bool negative, uint64_t millionths)
{
    return millionths < (negative ? 100000000u : 1000000000u);
}

// The signs and rounded millionths of four floats, and the shapes that all of them fit.
struct FIXED4 {
    LANES4 millionths;  // as rounded_millionths gives them, where ten holds
    uint32_t negative;  // bit k: the k-th float has its sign bit set
    bool ten;           // every one fits_ten
    bool unit;          // every one's millionths are below 10^7
#if IV_VECTOR_LANES
    __m128i signs;      // all ones in the lanes of the floats with their sign bit set
#endif
};

// Where the target has vector registers, the four at once in doubles: a float times 10^6 is
// exact in a double, and adding 1.5 * 2^52 to it rounds it to an integer, half to even, in the
// low bits of the sum, as rounded_millionths does.
[[gnu::always_inline]] inline FIXED4 fixed4(float a, float b, float c, float d)
{
    FIXED4 out;
#if IV_VECTOR_LANES
    const __m128 f = _mm_set_ps(d, c, b, a);
    const __m128d scale = _mm_set1_pd(1e6);
    const __m128d magic = _mm_set1_pd(6755399441055744.0);
    const __m128d sum_low = _mm_add_pd(_mm_mul_pd(_mm_cvtps_pd(f), scale), magic);
    const __m128d sum_high = _mm_add_pd(_mm_mul_pd(_mm_cvtps_pd(_mm_movehl_ps(f, f)), scale), magic);
    // The bounds of the rounded millionths are those of the floats: no float lies between
    // 10^k and the least value that rounds to 10^(k+6) millionths (for 10^k of 10, 100 and
    // 1000). NaNs are within no bounds.
    auto all_between = [f](float below, float above) {
        const __m128 in = _mm_and_ps(_mm_cmpgt_ps(f, _mm_set1_ps(below)),
                                     _mm_cmplt_ps(f, _mm_set1_ps(above)));
        return _mm_movemask_ps(in) == 15;
    };
    out.ten = all_between(-100.0f, 1000.0f);
    out.unit = all_between(-10.0f, 10.0f);
    const __m128i rounded = _mm_castps_si128(_mm_shuffle_ps(
        _mm_castpd_ps(sum_low), _mm_castpd_ps(sum_high), _MM_SHUFFLE(2, 0, 2, 0)));
    const __m128i sign = _mm_srai_epi32(rounded, 31);
    out.millionths = _mm_sub_epi32(_mm_xor_si128(rounded, sign), sign);
    out.negative = uint32_t(_mm_movemask_ps(f));
    out.signs = _mm_srai_epi32(_mm_castps_si128(f), 31);
#else
    const float values[4] = {a, b, c, d};
    out.negative = 0;
    out.ten = out.unit = true;
    for (int k = 0; k < 4; k++) {
        const uint32_t bits = float_bits(values[k]);
        const uint64_t q = rounded_millionths(bits);
        out.negative |= (bits >> 31) << k;
        out.ten &= fits_ten(bits >> 31, q);
        out.unit &= q < 10000000;
        out.millionths.v[k] = uint32_t(q);
    }
#endif
    return out;
}

#if !IV_VECTOR_LANES
inline LANES4 lanes_mod_1e8(LANES4 v)
{
    for (uint32_t &lane : v.v)
        lane %= 100000000;
    return v;
}
#endif

// "%10.6f" of a value that fits_ten, as exactly ten bytes at p. low are split_digits8 of its
// millionths modulo 10^8, the last two digits of the whole part and the six decimals.
inline void put_fixed_ten(char *p, bool negative, uint32_t millionths, uint64_t low)
{
    const uint64_t hundreds = millionths / 100000000;
    const int blanks = (millionths < 100000000) + (millionths < 10000000);
    // the hundreds digit, two more digits, the point, four decimals
    uint64_t bytes = hundreds | (low & 0xFFFF) << 8 | (low >> 16) << 32 | 0x303030302E303030ull;
    const uint64_t blanked = (uint64_t(1) << (8 * blanks)) - 1;
    bytes = (bytes & ~blanked) | (0x2020202020202020ull & blanked);
    // a minus sign takes the place of the last blank
    bytes ^= uint64_t(negative ? '-' ^ ' ' : 0) << ((8 * blanks - 8) & 63);
    put_bytes8(p, bytes);
    p[8] = char('0' + (low >> 48 & 0xFF));
    p[9] = char('0' + (low >> 56));
}

#if IV_VECTOR_LANES
// Fields of the four values of a FIXED4 built in vector registers: the ten bytes of field k
// ("%10.6f") are heads[k / 2] in their first eight and tails[k / 2] in their last eight, from
// the half k % 2 of each (the two agree on the six bytes between).
struct TEN_FIELDS {
    __m128i heads[2], tails[2];
};

// w in both halves of a vector.
inline __m128i both_halves(uint64_t w) { return _mm_set1_epi64x(int64_t(w)); }

// unit_bytes of the two values whose split digits are in the halves of digits.
[[gnu::always_inline]] inline __m128i unit_words(__m128i digits)
{
    return _mm_or_si128(_mm_or_si128(_mm_and_si128(_mm_srli_epi64(digits, 8), both_halves(0xFF)),
                                     _mm_and_si128(digits, both_halves(~uint64_t(0xFFFF)))),
                        both_halves(0x3030303030302E30ull));
}

// All ones in the halves of the negative values: those of the first two values, then of the
// last two.
[[gnu::always_inline]] inline void negative_halves(const FIXED4 &line, __m128i (&negative)[2])
{
    negative[0] = _mm_unpacklo_epi32(line.signs, line.signs);
    negative[1] = _mm_unpackhi_epi32(line.signs, line.signs);
}

// The fields of values whose shape is ten.
[[gnu::always_inline]] inline TEN_FIELDS ten_fields(const FIXED4 &line)
{
    // the hundreds digit is millionths / 10^8 (millionths * 1441151881 >> 57), on the even lanes
    // and then the odd ones; the other eight digits are split from the rest
    const __m128i reciprocal = _mm_set1_epi32(1441151881);
    const __m128i e8 = _mm_set1_epi32(100000000);
    const __m128i even = _mm_srli_epi64(_mm_mul_epu32(line.millionths, reciprocal), 57);
    const __m128i odd =
        _mm_srli_epi64(_mm_mul_epu32(_mm_srli_epi64(line.millionths, 32), reciprocal), 57);
    const __m128i products =
        _mm_or_si128(_mm_mul_epu32(even, e8), _mm_slli_epi64(_mm_mul_epu32(odd, e8), 32));
    __m128i digits[2], negative[2];
    split_digits8x4(_mm_sub_epi32(line.millionths, products), digits[0], digits[1]);
    negative_halves(line, negative);
    const __m128i hundreds[2] = {_mm_unpacklo_epi64(even, odd), _mm_unpackhi_epi64(even, odd)};
    TEN_FIELDS out;
    for (int k = 0; k < 2; k++) {
        const __m128i d = digits[k];
        // the ones digit, the point, six decimals
        out.tails[k] = unit_words(d);
        // the three digits of the whole part; its leading zeros before the ones are blanks, and
        // a minus sign takes the place of the last blank
        const __m128i whole =
            _mm_or_si128(hundreds[k], _mm_slli_epi64(_mm_and_si128(d, both_halves(0xFFFF)), 8));
        const __m128i zero = _mm_cmpeq_epi8(whole, _mm_setzero_si128());
        const __m128i blank = _mm_and_si128(
            _mm_and_si128(zero, _mm_or_si128(_mm_slli_epi64(zero, 8), both_halves(0xFF))),
            both_halves(0xFFFF));
        const __m128i minus =
            _mm_and_si128(_mm_andnot_si128(_mm_srli_epi64(blank, 8), blank), negative[k]);
        // the whole part, the point, four decimals
        const __m128i head =
            _mm_or_si128(_mm_or_si128(whole, _mm_slli_epi64(_mm_srli_epi64(d, 16), 32)),
                         both_halves(0x303030302E303030ull));
        const __m128i change =
            _mm_or_si128(_mm_and_si128(blank, both_halves(('0' ^ ' ') * 0x0101ull)),
                         _mm_and_si128(minus, both_halves((' ' ^ '-') * 0x0101ull)));
        out.heads[k] = _mm_xor_si128(head, change);
    }
    return out;
}

// The fields of values whose shape is unit: two blanks, or a blank and a minus sign, then the
// eight bytes of unit_bytes.
[[gnu::always_inline]] inline TEN_FIELDS ten_unit_fields(const FIXED4 &line)
{
    __m128i digits[2], negative[2];
    split_digits8x4(line.millionths, digits[0], digits[1]);
    negative_halves(line, negative);
    TEN_FIELDS out;
    for (int k = 0; k < 2; k++) {
        out.tails[k] = unit_words(digits[k]);
        const __m128i blanks = _mm_or_si128(_mm_slli_epi64(out.tails[k], 16), both_halves(0x2020));
        out.heads[k] =
            _mm_xor_si128(blanks, _mm_and_si128(negative[k], both_halves((' ' ^ '-') << 8)));
    }
    return out;
}

// Stores the half of words at p, as eight bytes.
[[gnu::always_inline]] inline void put_half(char *p, __m128i words, int half)
{
    // the high half moved down and stored as the low one: a store of any alignment, made one
    // instruction by the compiler
    const __m128i low = half ? _mm_unpackhi_epi64(words, words) : words;
    _mm_storel_epi64(reinterpret_cast<__m128i *>(p), low);
}

// Stores field k of fields as ten bytes at p.
[[gnu::always_inline]] inline void put_ten_field(char *p, const TEN_FIELDS &fields, int k)
{
    put_half(p + 2, fields.tails[k / 2], k % 2);
    put_half(p, fields.heads[k / 2], k % 2);
}
#endif

// The eight bytes of a value whose millionths are below 10^7, a whole part of one digit, from
// split_digits8 of the millionths: the digit, the point, six decimals.
inline uint64_t unit_bytes(uint64_t digits)
{
    return (digits >> 8 & 0xFF) | (digits & ~uint64_t(0xFFFF)) | 0x3030303030302E30ull;
}

// "%f" of such a value; p must have 9 bytes.
inline char *put_fixed_unit(char *p, bool negative, uint64_t digits)
{
    *p = '-';
    p += negative;
    put_bytes8(p, unit_bytes(digits));
    return p + 8;
}

// "%10.6f" of such a value, as ten bytes at p.
inline void put_fixed_ten_unit(char *p, bool negative, uint64_t digits)
{
    p[0] = ' ';
    p[1] = char(' ' + ('-' - ' ') * negative);
    put_bytes8(p + 2, unit_bytes(digits));
}

// The values fmt_fixed leaves to other paths (number_format.cpp).
char *fmt_fixed_by_library(char *p, float value, int width);
char *fmt_fixed_integer(char *p, bool negative, uint64_t whole, int width);

// A float widened to double, six decimals, right-aligned in width (wider values are not cut).
// p must have FLOAT_ROOM bytes; width is at most 16.
//
// Integers of 2^23 up to 2^64 are written from their bits; those of 2^64 and up, and
// infinities and NaNs, go to the library. Signs and lengths of model coordinates follow no
// pattern, so the common path has no branch on them.
//
// UNIT: the values are mostly below ten in magnitude (normals, texture coordinates), which
// then take a shorter path; the bytes are the same either way.
template <bool UNIT = false>
inline char *fmt_fixed(char *p, float value, int width)
{
    const uint32_t bits = float_bits(value);
    const uint32_t negative = bits >> 31;
    const uint64_t q = rounded_millionths(bits);
    if (q == NO_MILLIONTHS) {
        const int e = int((bits >> 23) & 0xFF) - 150;
        if (e > 40)
            return fmt_fixed_by_library(p, value, width);
        return fmt_fixed_integer(p, negative, uint64_t((bits & 0x7FFFFF) | 0x800000) << e, width);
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
