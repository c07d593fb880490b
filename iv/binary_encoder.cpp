// The binary encoder's rare parts: long strings, the numbers of fixed texts and the names in
// opening texts. The per-entry parts are inline in binary_encoder.h.
#include <charconv>
#include <cstring>

#include "iv/binary_encoder.h"

namespace iv {

size_t binary_string_length(const char *s, size_t len)
{
    if (len <= BINARY_STRING_MAX)
        return len;
    size_t cut = BINARY_STRING_MAX;
    while (cut > 0 && (static_cast<unsigned char>(s[cut]) & 0xC0) == 0x80)
        cut--;
    return cut;
}

// A reader of the ASCII scene takes each number as a double and stores it as a float.
char *put_literal_floats(char *p, const char *numbers)
{
    const char *end = numbers + std::strlen(numbers);
    for (const char *s = numbers; s < end;) {
        if (*s == ' ' || *s == '\t') {
            s++;
            continue;
        }
        double value = 0;
        const std::from_chars_result r = std::from_chars(s, end, value);
        BINARY_ENCODER::put_float(p, float(value));
        p += 4;
        s = r.ptr > s ? r.ptr : s + 1;
    }
    return p;
}

void name_of_opening(const char *opening, const char **name, size_t *len)
{
    const char *s = opening + std::strspn(opening, " \t");
    *name = s;
    *len = std::strcspn(s, " \t\n{[");
}

}  // namespace iv
