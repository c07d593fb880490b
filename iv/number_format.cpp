// The values that fmt_fixed does not format on its own path: floats of 2^23 and up that are
// integers, and those of 2^64 and up, infinities and NaNs, which the library formats. The common
// path is inline in number_format.h.
#include <charconv>
#include <cstring>

#include "iv/number_format.h"

namespace iv {

char *fmt_fixed_by_library(char *p, float value, int width)
{
    char *end = std::to_chars(p, p + FLOAT_ROOM, double(value), std::chars_format::fixed, 6).ptr;
    size_t len = size_t(end - p);
    if (len < size_t(width)) {
        size_t pad = size_t(width) - len;
        std::memmove(p + pad, p, len);
        std::memset(p, ' ', pad);
        end += pad;
    }
    return end;
}

// An integer-valued float of 2^23 up to 2^64, as fmt_fixed writes it.
char *fmt_fixed_integer(char *p, bool negative, uint64_t whole, int width)
{
    const int digits = count_digits(whole);
    for (int len = int(negative) + digits + 7; len < width; len++)
        *p++ = ' ';
    if (negative)
        *p++ = '-';
    p += digits;
    put_digits(p, whole);
    std::memcpy(p, ".000000", 7);
    return p + 7;
}

}  // namespace iv
