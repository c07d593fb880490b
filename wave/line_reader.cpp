// The line reader that the OBJ and MTL readers share: it reads its stream in large blocks and
// hands out logical lines of any length, joined at backslashes, in place where it can. What a
// line says is the readers' (rd_obj.cpp, rd_mtl.cpp).
#include <bit>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "wave/utf16_input.h"
#include "wave/wave.h"

namespace wave {

// Small enough that a block is still in the cache when the lines that were copied into it are
// parsed.
static constexpr size_t BLOCK_SIZE = 128 << 10;

// Every line handed out is followed by this many readable bytes beyond its terminator, so that
// the OBJ reader can take eight digits at a time without looking for the end first.
static constexpr size_t LINE_PADDING = 8;

int line_reader_open(LINE_READER *in, FILE *fp, int *line_counter)
{
    *in = LINE_READER{};
    in->fp = fp;
    in->line_counter = line_counter;
    in->at_start = true;
    in->block = static_cast<char *>(std::calloc(BLOCK_SIZE + 1 + LINE_PADDING, 1));
    if (!in->block) {
        in->failed = true;
        return 0;
    }
    return 1;
}

void line_reader_close(LINE_READER *in)
{
    utf16_close(in->utf16);
    in->utf16 = nullptr;
    std::free(in->block);
    std::free(in->line);
    in->block = in->line = nullptr;
    in->line_cap = 0;
}

// Reads the next block; false at the end of the input or on a read error.
static bool refill(LINE_READER *in)
{
    if (in->at_end || in->failed)
        return false;
    in->pos = 0;
    if (in->utf16) {
        in->block_len = utf16_read(in->utf16, in->block, BLOCK_SIZE);
    } else {
        in->block_len = std::fread(in->block, 1, BLOCK_SIZE, in->fp);
        if (in->at_start && in->block_len > 0) {
            in->at_start = false;
            if (in->block_len >= 3 && std::memcmp(in->block, "\xEF\xBB\xBF", 3) == 0) {
                in->pos = 3;
            } else if (UTF16_ORDER order = utf16_mark(in->block, in->block_len)) {
                in->utf16 = utf16_open(in->fp, order, in->block + 2, in->block_len - 2,
                                       in->block_len < BLOCK_SIZE);
                if (!in->utf16) {
                    in->failed = true;  // no memory
                    return false;
                }
                in->block_len = utf16_read(in->utf16, in->block, BLOCK_SIZE);
            }
        }
    }
    in->block[in->block_len] = '\n';  // ends the scan of a line that the block cuts
    if (in->block_len < BLOCK_SIZE) {
        in->at_end = true;
        if (std::ferror(in->fp)) {
            in->error = errno ? errno : EIO;
            in->failed = true;
        }
    }
    return in->block_len > in->pos && !in->failed;
}

static bool append_line(LINE_READER *in, size_t *len, const char *bytes, size_t n)
{
    if (*len + n + 1 > in->line_cap) {
        size_t cap = in->line_cap ? in->line_cap : 256;
        while (cap < *len + n + 1)
            cap *= 2;
        char *grown = static_cast<char *>(std::realloc(in->line, cap + LINE_PADDING));
        if (!grown) {
            in->failed = true;
            return false;
        }
        std::memset(grown + in->line_cap, 0, cap + LINE_PADDING - in->line_cap);
        in->line = grown;
        in->line_cap = cap;
    }
    std::memcpy(in->line + *len, bytes, n);
    *len += n;
    return true;
}

// The slow path: the line crosses a block boundary or is joined by a backslash, so it is
// assembled in in->line.
static long getline_assembled(LINE_READER *in, char **text)
{
    size_t len = 0;
    size_t segment = 0;  // where the current physical line starts in in->line
    bool any = false;    // a byte of this line was taken, so it is a line even without a newline
    for (;;) {
        if (in->pos >= in->block_len && !refill(in)) {
            if (in->failed || !any)
                return -1;
            break;
        }
        any = true;
        const char *start = in->block + in->pos;
        size_t avail = in->block_len - in->pos;
        const char *nl = static_cast<const char *>(std::memchr(start, '\n', avail));
        if (!nl) {
            if (!append_line(in, &len, start, avail))
                return -1;
            in->pos = in->block_len;
            continue;
        }
        if (!append_line(in, &len, start, size_t(nl - start)))
            return -1;
        in->pos += size_t(nl - start) + 1;
        if (len > segment && in->line[len - 1] == '\r')
            len--;
        if (len > 0 && in->line[len - 1] == '\\') {
            len--;
            segment = len;
            if (in->line_counter)
                (*in->line_counter)++;
            continue;
        }
        in->line[len] = '\0';
        *text = in->line;
        return long(len);
    }
    // the input ended without a newline
    if (len > segment && in->line[len - 1] == '\r')
        len--;
    if (!append_line(in, &len, "", 0))
        return -1;
    in->line[len] = '\0';
    *text = in->line;
    return long(len);
}

// The first newline in [p, end), or null; reads up to seven bytes beyond end. Lines are short,
// so eight bytes at a time beat a call per line.
static inline char *find_newline(char *p, const char *end)
{
    for (; p < end; p += 8) {
        uint64_t chunk;
        std::memcpy(&chunk, p, sizeof chunk);
        if constexpr (std::endian::native == std::endian::big)
            chunk = __builtin_bswap64(chunk);
        // the newline bytes become zero; the lowest zero byte is found exactly
        const uint64_t x = chunk ^ 0x0A0A0A0A0A0A0A0Au;
        const uint64_t zeros = (x - 0x0101010101010101u) & ~x & 0x8080808080808080u;
        if (zeros) {
            char *nl = p + __builtin_ctzll(zeros) / 8;
            return nl < end ? nl : nullptr;
        }
    }
    return nullptr;
}

long getline(LINE_READER *in, char **text)
{
    if (in->pos < in->block_len) {
        char *start = in->block + in->pos;
        char *nl = find_newline(start, in->block + in->block_len);
        if (nl) {
            size_t len = size_t(nl - start);
            if (len > 0 && start[len - 1] == '\r')
                len--;
            if (len == 0 || start[len - 1] != '\\') {
                // the whole line lies in the block: hand it out in place
                start[len] = '\0';
                in->pos += size_t(nl - start) + 1;
                *text = start;
                return long(len);
            }
        }
    }
    return getline_assembled(in, text);
}

}  // namespace wave
