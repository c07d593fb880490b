// UTF-16 decoding of an input, in blocks, to UTF-8.
#include "wave/utf16_input.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace wave {

static constexpr size_t RAW_SIZE = 64 << 10;
static constexpr uint32_t REPLACEMENT = 0xFFFD;

struct UTF16_INPUT {
    FILE          *fp;
    bool           big_endian;
    unsigned char *raw;       // bytes read and not yet decoded: raw[raw_pos, raw_len)
    size_t         raw_capacity, raw_len, raw_pos;
    bool           raw_end;   // the stream has no more bytes
    uint32_t       high;      // a high surrogate waiting for its low one; 0: none
    char           out[8];    // the decoded bytes not yet handed out: out[out_pos, out_len)
    size_t         out_len, out_pos;
};

UTF16_ORDER utf16_mark(const char *bytes, size_t n)
{
    if (n < 2)
        return UTF16_NONE;
    const auto b0 = static_cast<unsigned char>(bytes[0]), b1 = static_cast<unsigned char>(bytes[1]);
    if (b0 == 0xFF && b1 == 0xFE)
        return UTF16_LITTLE_ENDIAN;
    if (b0 == 0xFE && b1 == 0xFF)
        return UTF16_BIG_ENDIAN;
    return UTF16_NONE;
}

UTF16_INPUT *utf16_open(FILE *fp, UTF16_ORDER order, const char *rest, size_t n, bool at_end)
{
    auto *in = static_cast<UTF16_INPUT *>(std::calloc(1, sizeof(UTF16_INPUT)));
    if (!in)
        return nullptr;
    in->raw_capacity = std::max(RAW_SIZE, n);
    in->raw = static_cast<unsigned char *>(std::malloc(in->raw_capacity));
    if (!in->raw) {
        std::free(in);
        return nullptr;
    }
    in->fp = fp;
    in->big_endian = order == UTF16_BIG_ENDIAN;
    if (n)
        std::memcpy(in->raw, rest, n);
    in->raw_len = n;
    in->raw_end = at_end;
    return in;
}

void utf16_close(UTF16_INPUT *in)
{
    if (!in)
        return;
    std::free(in->raw);
    std::free(in);
}

// Makes two bytes available when the stream has them; returns how many are.
static size_t raw_available(UTF16_INPUT *in)
{
    size_t left = in->raw_len - in->raw_pos;
    if (left >= 2 || in->raw_end)
        return left;
    if (left)
        std::memmove(in->raw, in->raw + in->raw_pos, left);
    in->raw_pos = 0;
    const size_t wanted = in->raw_capacity - left;
    const size_t got = std::fread(in->raw + left, 1, wanted, in->fp);
    if (got < wanted)
        in->raw_end = true;
    in->raw_len = left + got;
    return in->raw_len;
}

static void emit(UTF16_INPUT *in, uint32_t c)
{
    char *p = in->out + in->out_len;
    if (c < 0x80) {
        *p++ = char(c);
    } else if (c < 0x800) {
        *p++ = char(0xC0 | (c >> 6));
        *p++ = char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        *p++ = char(0xE0 | (c >> 12));
        *p++ = char(0x80 | ((c >> 6) & 0x3F));
        *p++ = char(0x80 | (c & 0x3F));
    } else {
        *p++ = char(0xF0 | (c >> 18));
        *p++ = char(0x80 | ((c >> 12) & 0x3F));
        *p++ = char(0x80 | ((c >> 6) & 0x3F));
        *p++ = char(0x80 | (c & 0x3F));
    }
    in->out_len = size_t(p - in->out);
}

// Decodes the next code unit or pair into out; false at the end of the input.
static bool decode_next(UTF16_INPUT *in)
{
    const size_t available = raw_available(in);
    if (available < 2) {
        in->raw_pos += available;
        const bool pending = in->high != 0;
        in->high = 0;
        if (pending)
            emit(in, REPLACEMENT);  // a high surrogate at the end
        if (available)
            emit(in, REPLACEMENT);  // an odd last byte
        return pending || available;
    }
    const unsigned char *b = in->raw + in->raw_pos;
    in->raw_pos += 2;
    const uint32_t unit = in->big_endian ? uint32_t(b[0]) << 8 | b[1] : uint32_t(b[1]) << 8 | b[0];
    const bool is_high = unit >= 0xD800 && unit <= 0xDBFF;
    const bool is_low = unit >= 0xDC00 && unit <= 0xDFFF;
    if (in->high) {
        const uint32_t high = in->high;
        in->high = 0;
        if (is_low) {
            emit(in, 0x10000 + ((high - 0xD800) << 10) + (unit - 0xDC00));
            return true;
        }
        emit(in, REPLACEMENT);  // a high surrogate without its low one
    }
    if (is_high)
        in->high = unit;
    else
        emit(in, is_low ? REPLACEMENT : unit);
    return true;
}

size_t utf16_read(UTF16_INPUT *in, char *dst, size_t n)
{
    size_t done = 0;
    while (done < n) {
        if (in->out_pos == in->out_len) {
            in->out_pos = in->out_len = 0;
            if (!decode_next(in))
                break;
            continue;
        }
        const size_t k = std::min(n - done, in->out_len - in->out_pos);
        std::memcpy(dst + done, in->out + in->out_pos, k);
        in->out_pos += k;
        done += k;
    }
    return done;
}

}  // namespace wave
