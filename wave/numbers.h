// Decimal numbers read in place from the readers' lines. The readers and the digit step under
// them are inline, since a face statement reads one to three integers per vertex and a vertex
// statement three numbers; the general conversion of the rare long or large number is in
// numbers.cpp. What a number means is the readers'.
#ifndef WAVE_NUMBERS_H
#define WAVE_NUMBERS_H

#include <bit>
#include <cstdint>
#include <cstring>

#include "wave/wave.h"

namespace wave {

// The run of decimal digits at p, up to eight of them, as a number, and in *count how many there
// are. Reads the eight bytes at p, which the text must have.
inline uint32_t eight_digits(const char *p, int *count)
{
    uint64_t chunk;
    std::memcpy(&chunk, p, sizeof chunk);
    if constexpr (std::endian::native == std::endian::big)
        chunk = __builtin_bswap64(chunk);  // the first character in the low byte
    // Each byte minus '0'; a byte is a digit when that is at most 9. A borrow or carry only runs
    // from a byte into the bytes after it, so every byte up to the first non-digit is exact.
    const uint64_t values = chunk - 0x3030303030303030u;
    const uint64_t non_digits = (values | (values + 0x7676767676767676u)) & 0x8080808080808080u;
    const int n = non_digits ? __builtin_ctzll(non_digits) / 8 : 8;
    *count = n;
    if (n == 0)
        return 0;
    // the n digits in the top bytes, zeros before them, then all eight combined in three steps
    uint64_t v = values << (8 * (8 - n));
    v = v * 10 + (v >> 8);
    v = ((v & 0x000000FF000000FFu) * (100 + (1000000ull << 32)) +
         ((v >> 16) & 0x000000FF000000FFu) * (1 + (10000ull << 32))) >> 32;
    return uint32_t(v);
}

// Appends the digits at p to *mantissa and advances p past them; *ndigits counts them.
template <bool PADDED>
inline const char *take_digits(const char *p, uint64_t *mantissa, size_t *ndigits)
{
    if constexpr (PADDED) {
        static constexpr uint32_t powers[9] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000};
        for (;;) {
            int n;
            const uint32_t digits = eight_digits(p, &n);
            *mantissa = *mantissa * powers[n] + digits;  // wraps as the digit-by-digit product does
            *ndigits += size_t(n);
            p += n;
            if (n < 8)
                return p;
        }
    }
    const char *first = p;
    for (unsigned digit; (digit = unsigned(*p - '0')) <= 9; p++)
        *mantissa = *mantissa * 10 + digit;
    *ndigits += size_t(p - first);
    return p;
}

// The value of the decimal prefix [digits, end) without its sign, which read_decimal found,
// converted in general: correctly rounded, and overflow told apart.
NUMBER_STATUS convert_decimal(const char *digits, const char *end, bool negative, float *value);

// read_float; PADDED: the text is a line of the line reader, which may be read beyond its end.
// Inline, since a vertex statement reads three numbers: what is left to convert_decimal is rare.
template <bool PADDED>
inline NUMBER_STATUS read_decimal(const char *s, const char **end, float *value)
{
    // Find the longest decimal prefix, gathering its digits on the way. Digits that form an
    // integer below 2^24, scaled by a power of ten up to 10, make one correctly rounded float
    // operation on two exact operands: the form of nearly every coordinate.
    const char *p = s;
    bool negative = false;
    if (*p == '+' || *p == '-')
        negative = *p++ == '-';
    const char *digits = p;
    uint64_t mantissa = 0;  // the digits as one integer; it wraps only beyond 19 of them
    size_t ndigits = 0;
    if constexpr (PADDED) {
        // the whole part has nearly always fewer than eight digits: its first eight need no product
        int n;
        mantissa = eight_digits(p, &n);
        ndigits = size_t(n);
        p += n;
        if (n == 8)
            p = take_digits<true>(p, &mantissa, &ndigits);
    } else {
        p = take_digits<false>(p, &mantissa, &ndigits);
    }
    int scale = 0;  // mantissa times ten to this is the value
    if (*p == '.') {
        const size_t whole = ndigits;
        p = take_digits<PADDED>(p + 1, &mantissa, &ndigits);
        const size_t fraction = ndigits - whole;
        scale = fraction > 100000 ? -100000 : -int(fraction);
    }
    if (ndigits == 0) {
        *end = s;
        *value = 0.0f;
        return NUMBER_NONE;
    }
    if (*p == 'e' || *p == 'E') {
        const char *q = p + 1;
        bool negative_exponent = false;
        if (*q == '+' || *q == '-')
            negative_exponent = *q++ == '-';
        if (*q >= '0' && *q <= '9') {
            int exponent = 0;
            while (*q >= '0' && *q <= '9') {
                if (exponent < 100000)
                    exponent = exponent * 10 + (*q - '0');
                q++;
            }
            scale += negative_exponent ? -exponent : exponent;
            p = q;
        }
    }
    *end = p;

    if (ndigits <= 19 && mantissa < (1u << 24) && scale >= -10 && scale <= 10) {
        static constexpr float powers[11] = {1e0f, 1e1f, 1e2f, 1e3f, 1e4f, 1e5f, 1e6f, 1e7f, 1e8f, 1e9f, 1e10f};
        const float magnitude = scale < 0 ? float(mantissa) / powers[-scale] : float(mantissa) * powers[scale];
        *value = negative ? -magnitude : magnitude;
        return NUMBER_OK;
    }
    return convert_decimal(digits, p, negative, value);
}

// A decimal integer as strtol reads it: white space, an optional sign, digits. *end is set past
// the digits, or to s when there are none. A value that does not fit 32 bits is reported as such
// and never wraps around into range. s lies in a line of the line reader.
enum INT_STATUS { INT_OK, INT_NONE, INT_RANGE };

inline INT_STATUS parse_int(const char *s, const char **end, int64_t *value)
{
    const char *p = s;
    while (*p == ' ' || unsigned(*p - '\t') <= unsigned('\r' - '\t'))
        p++;
    bool negative = false;
    if (*p == '+' || *p == '-')
        negative = *p++ == '-';
    int n;
    const uint32_t head = eight_digits(p, &n);
    if (n == 0) {
        *end = s;
        *value = 0;
        return INT_NONE;
    }
    if (n < 8) {
        *end = p + n;
        *value = negative ? -int64_t(head) : int64_t(head);
        return INT_OK;
    }
    while (*p == '0')
        p++;
    // a 32-bit value has at most ten digits; a longer one wraps here and saturates below
    const char *first = p;
    uint64_t magnitude = 0;
    for (unsigned digit; (digit = unsigned(*p - '0')) <= 9; p++)
        magnitude = magnitude * 10 + digit;
    *end = p;
    if (p - first > 10) {
        *value = negative ? INT64_MIN : INT64_MAX;
        return INT_RANGE;
    }
    *value = negative ? -int64_t(magnitude) : int64_t(magnitude);
    return *value > INT32_MAX || *value < INT32_MIN ? INT_RANGE : INT_OK;
}

}  // namespace wave

#endif
