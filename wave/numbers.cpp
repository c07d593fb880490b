// The general conversion of a decimal number to single precision, with overflow told apart,
// for the numbers that the readers in numbers.h do not convert themselves.
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "wave/numbers.h"

namespace wave {

NUMBER_STATUS convert_decimal(const char *digits, const char *end, bool negative, float *value)
{
    float magnitude = 0.0f;
    auto [ptr, ec] = std::from_chars(digits, end, magnitude, std::chars_format::general);
    if (ec == std::errc::result_out_of_range) {
        // from_chars does not tell overflow from underflow; strtof does
        std::string copy(digits, end);
        errno = 0;
        magnitude = std::strtof(copy.c_str(), nullptr);
        if (errno == ERANGE && magnitude > 1.0f)
            return NUMBER_OVERFLOW;
    } else if (ec != std::errc() || ptr != end) {
        // cannot happen for a prefix of the form read_decimal finds; read what strtof reads
        std::string copy(digits, end);
        magnitude = std::strtof(copy.c_str(), nullptr);
    }
    *value = negative ? -magnitude : magnitude;
    return NUMBER_OK;
}

NUMBER_STATUS read_float(const char *s, const char **end, float *value)
{
    return read_decimal<false>(s, end, value);
}

}  // namespace wave
