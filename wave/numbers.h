// Decimal numbers read in place from the readers' lines. The integer reader and the digit step
// under it are inline, since a face statement reads one to three integers per vertex; the
// floating-point reader is in numbers.cpp. What a number means is the readers'.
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

// read_float; PADDED: the text is a line of the line reader, which may be read beyond its end.
template <bool PADDED>
NUMBER_STATUS read_decimal(const char *s, const char **end, float *value);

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
