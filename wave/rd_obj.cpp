// The OBJ reader: the line reader both readers share, decimal numbers, and the reading run.
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <string>

#include "wave/wave.h"

namespace wave {

using namespace pdms;

// ---------------------------------------------------------------------------------------------
// Line reader

static constexpr size_t BLOCK_SIZE = 1 << 20;

int line_reader_open(LINE_READER *in, FILE *fp, int *line_counter)
{
    *in = LINE_READER{};
    in->fp = fp;
    in->line_counter = line_counter;
    in->at_start = true;
    in->block = static_cast<char *>(std::malloc(BLOCK_SIZE + 1));
    if (!in->block) {
        in->failed = true;
        return 0;
    }
    return 1;
}

void line_reader_close(LINE_READER *in)
{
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
    in->block_len = std::fread(in->block, 1, BLOCK_SIZE, in->fp);
    if (in->block_len < BLOCK_SIZE) {
        in->at_end = true;
        if (std::ferror(in->fp))
            in->failed = true;
    }
    if (in->at_start && in->block_len > 0) {
        in->at_start = false;
        if (in->block_len >= 3 && std::memcmp(in->block, "\xEF\xBB\xBF", 3) == 0)
            in->pos = 3;
    }
    return in->block_len > in->pos && !in->failed;
}

static bool append_line(LINE_READER *in, size_t *len, const char *bytes, size_t n)
{
    if (*len + n + 1 > in->line_cap) {
        size_t cap = in->line_cap ? in->line_cap : 256;
        while (cap < *len + n + 1)
            cap *= 2;
        char *grown = static_cast<char *>(std::realloc(in->line, cap));
        if (!grown) {
            in->failed = true;
            return false;
        }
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

long getline(LINE_READER *in, char **text)
{
    if (in->pos < in->block_len) {
        char *start = in->block + in->pos;
        size_t avail = in->block_len - in->pos;
        char *nl = static_cast<char *>(std::memchr(start, '\n', avail));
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

// ---------------------------------------------------------------------------------------------
// Numbers

NUMBER_STATUS read_float(const char *s, const char **end, float *value)
{
    // find the longest decimal prefix
    const char *p = s;
    bool negative = false;
    if (*p == '+' || *p == '-')
        negative = *p++ == '-';
    const char *digits = p;
    size_t ndigits = 0;
    while (*p >= '0' && *p <= '9')
        p++, ndigits++;
    if (*p == '.') {
        p++;
        while (*p >= '0' && *p <= '9')
            p++, ndigits++;
    }
    if (ndigits == 0) {
        *end = s;
        *value = 0.0f;
        return NUMBER_NONE;
    }
    if (*p == 'e' || *p == 'E') {
        const char *q = p + 1;
        if (*q == '+' || *q == '-')
            q++;
        if (*q >= '0' && *q <= '9') {
            while (*q >= '0' && *q <= '9')
                q++;
            p = q;
        }
    }
    *end = p;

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

// ---------------------------------------------------------------------------------------------
// Fatal ends

static rd_exit_handler exit_handler = nullptr;

void set_rd_exit_handler(rd_exit_handler handler)
{
    exit_handler = handler;
}

void rd_exit(int status)
{
    if (exit_handler)
        exit_handler(status);
    std::fflush(stderr);
    std::exit(status);
}

}  // namespace wave

// placeholder until the reader lands
namespace wave {
pdms::OBJECT *rd_obj(const char *) { rd_exit(1); }
}
