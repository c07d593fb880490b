// The floating-point reader: the longest decimal prefix of a text as single precision, with
// overflow told apart. The integer reader is inline in numbers.h.
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "wave/numbers.h"

namespace wave {

// Appends the digits at p to *mantissa and advances p past them; *ndigits counts them.
template <bool PADDED>
static inline const char *take_digits(const char *p, uint64_t *mantissa, size_t *ndigits)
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

template <bool PADDED>
NUMBER_STATUS read_decimal(const char *s, const char **end, float *value)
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
    p = take_digits<PADDED>(p, &mantissa, &ndigits);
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
        static const float powers[11] = {1e0f, 1e1f, 1e2f, 1e3f, 1e4f, 1e5f, 1e6f, 1e7f, 1e8f, 1e9f, 1e10f};
        const float magnitude = scale < 0 ? float(mantissa) / powers[-scale] : float(mantissa) * powers[scale];
        *value = negative ? -magnitude : magnitude;
        return NUMBER_OK;
    }

    float magnitude = 0.0f;
    auto [ptr, ec] = std::from_chars(digits, p, magnitude, std::chars_format::general);
    if (ec == std::errc::result_out_of_range) {
        // from_chars does not tell overflow from underflow; strtof does
        std::string copy(digits, p);
        errno = 0;
        magnitude = std::strtof(copy.c_str(), nullptr);
        if (errno == ERANGE && magnitude > 1.0f)
            return NUMBER_OVERFLOW;
    } else if (ec != std::errc() || ptr != p) {
        // cannot happen for a prefix of the form above; read what strtof reads
        std::string copy(digits, p);
        magnitude = std::strtof(copy.c_str(), nullptr);
    }
    *value = negative ? -magnitude : magnitude;
    return NUMBER_OK;
}

template NUMBER_STATUS read_decimal<true>(const char *s, const char **end, float *value);

NUMBER_STATUS read_float(const char *s, const char **end, float *value)
{
    return read_decimal<false>(s, end, value);
}

}  // namespace wave
