// Decimals whose whole part runs from none to many digits, across the eight that the reader takes
// in one step: read from a padded line as strtof and the unpadded reading read them.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "wave/numbers.h"

namespace {

// What one reading gives, with the value kept as bits so that -0 and 0 count as different.
struct READ {
    wave::NUMBER_STATUS status;
    size_t              used;
    uint32_t            bits;

    bool operator==(const READ &) const = default;
};

template <bool PADDED>
READ read(const std::string &text)
{
    std::vector<char> line(text.begin(), text.end());
    // The text always gets its terminating zero, and eight more bytes when padded: "12" takes 3
    // bytes or 11. Without padding, a read beyond the zero leaves the buffer.
    line.resize(line.size() + 1 + (PADDED ? 8 : 0), '\0');
    // Set beforehand so that the bits are defined even when the reader stores nothing.
    float value = 0.0f;
    const char *end = nullptr;
    const wave::NUMBER_STATUS status = wave::read_decimal<PADDED>(line.data(), &end, &value);
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return {status, size_t(end - line.data()), bits};
}

TEST(decimal_whole_parts, every_length_of_whole_part_as_strtof_reads_it)
{
    // Twenty digits, so the lengths cross 8 and 16. Length 0 leaves ".5", a bare sign or an empty
    // text.
    const std::string digits = "98765432109876543210";
    for (const char *sign : {"", "-", "+"}) {
        for (size_t length = 0; length <= digits.size(); length++) {
            for (const char *rest : {"", ".5", ".0625", ".", "e-3", "x", " 1"}) {
                const std::string text = sign + digits.substr(0, length) + rest;
                SCOPED_TRACE("<" + text + ">");
                const READ padded = read<true>(text);
                EXPECT_EQ(padded, read<false>(text));
                char *end;
                const float expected = std::strtof(text.c_str(), &end);
                // A refused text is compared only between the two readings, not with strtof.
                if (padded.status != wave::NUMBER_OK)
                    continue;
                uint32_t bits;
                std::memcpy(&bits, &expected, sizeof bits);
                EXPECT_EQ(padded.bits, bits);
                EXPECT_EQ(padded.used, size_t(end - text.c_str()));
            }
        }
    }
}

}  // namespace
