// The line reader against a model of its contract, on arbitrary bytes: the lines getline hands
// out must be exactly those of the model, with the same count of joined physical lines, each
// NUL-terminated at its length. Every input is read on its own, and some also after filler
// lines that put a block boundary of the reader inside them. The library's spare reader
// mtl_getline must stay inside its buffer and come to the end.
#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/harness.h"

namespace {

// The reader reads blocks whose size is a power of two up to a megabyte, so a megabyte of filler
// ends on a block boundary. The filler is lines of 63 '#', the first one shorter.
constexpr size_t FILLER_END = size_t(1) << 20;
constexpr size_t FILLER_LINE = 64;
const std::string filler_text(FILLER_LINE - 1, '#');

struct LINE {
    std::string text;
    int joined;  // physical lines joined to this one by a backslash
};

[[noreturn]] void mismatch(const char *what, size_t line)
{
    std::fprintf(stderr, "fuzz_line_reader: %s at line %zu\n", what, line);
    std::abort();
}

// UTF-16 after its byte order mark, as UTF-8: an unpaired surrogate or an odd last byte is
// U+FFFD.
std::string utf8_of_utf16(std::string_view bytes, bool big_endian)
{
    std::vector<uint32_t> units;
    for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
        const auto b0 = uint8_t(bytes[i]), b1 = uint8_t(bytes[i + 1]);
        units.push_back(big_endian ? uint32_t(b0) << 8 | b1 : uint32_t(b1) << 8 | b0);
    }
    std::vector<uint32_t> code_points;
    for (size_t i = 0; i < units.size(); i++) {
        const uint32_t u = units[i];
        const bool high = u >= 0xD800 && u < 0xDC00, low = u >= 0xDC00 && u < 0xE000;
        if (high && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] < 0xE000) {
            code_points.push_back(0x10000 + ((u - 0xD800) << 10) + (units[i + 1] - 0xDC00));
            i++;
        } else {
            code_points.push_back(high || low ? 0xFFFD : u);
        }
    }
    if (bytes.size() % 2)
        code_points.push_back(0xFFFD);
    std::string text;
    for (uint32_t c : code_points) {
        if (c < 0x80) {
            text += char(c);
        } else if (c < 0x800) {
            text += char(0xC0 | c >> 6);
            text += char(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            text += char(0xE0 | c >> 12);
            text += char(0x80 | (c >> 6 & 0x3F));
            text += char(0x80 | (c & 0x3F));
        } else {
            text += char(0xF0 | c >> 18);
            text += char(0x80 | (c >> 12 & 0x3F));
            text += char(0x80 | (c >> 6 & 0x3F));
            text += char(0x80 | (c & 0x3F));
        }
    }
    return text;
}

// The contract, byte by byte: a newline ends a line unless the last character stored for it
// is a backslash, which is removed and the next physical line continues the line; a carriage
// return right before a newline or the end of the input is not stored; a UTF-8 byte order mark
// at the very start is skipped, and after a UTF-16 one the input is its UTF-8 text; a last line
// without a newline is a line.
std::vector<LINE> model_lines(std::string_view input, bool at_start)
{
    std::string decoded;
    if (at_start && input.substr(0, 3) == "\xEF\xBB\xBF") {
        input.remove_prefix(3);
    } else if (at_start && (input.substr(0, 2) == "\xFF\xFE" || input.substr(0, 2) == "\xFE\xFF")) {
        decoded = utf8_of_utf16(input.substr(2), input[0] == '\xFE');
        input = decoded;
    }
    std::vector<LINE> lines;
    std::string stored;
    size_t segment = 0;  // where the current physical line starts in stored
    int joined = 0;
    bool taken = false;  // a byte of this line was taken
    for (char c : input) {
        taken = true;
        if (c != '\n') {
            stored += c;
            continue;
        }
        if (stored.size() > segment && stored.back() == '\r')
            stored.pop_back();
        if (!stored.empty() && stored.back() == '\\') {
            stored.pop_back();
            segment = stored.size();
            joined++;
            continue;
        }
        lines.push_back({stored, joined});
        stored.clear();
        segment = 0;
        joined = 0;
        taken = false;
    }
    if (taken) {
        if (stored.size() > segment && stored.back() == '\r')
            stored.pop_back();
        lines.push_back({stored, joined});
    }
    return lines;
}

// Reads bytes with getline and compares every line with the model's; the first filler_lines
// lines must be the filler's, the first of them first_length long.
void check_getline(const char *bytes, size_t size, size_t filler_lines, size_t first_length,
                   const std::vector<LINE> &expected)
{
    FILE *fp = fuzz::open_bytes(reinterpret_cast<const uint8_t *>(bytes), size);
    int counter = 0;
    wave::LINE_READER in;
    if (!wave::line_reader_open(&in, fp, &counter))
        mismatch("no memory for the reader", 0);
    char *text = nullptr;
    size_t index = 0;
    for (long length; (length = wave::getline(&in, &text)) >= 0; index++) {
        if (text[length] != '\0')
            mismatch("a line not terminated at its length", index);
        if (std::memchr(text, '\n', size_t(length)))
            mismatch("a newline inside a line", index);
        if (index < filler_lines) {
            const size_t want = index == 0 ? first_length : FILLER_LINE - 1;
            if (size_t(length) != want || std::memcmp(text, filler_text.data(), want) != 0 ||
                counter != 0)
                mismatch("a filler line came out changed", index);
            continue;
        }
        const size_t k = index - filler_lines;
        if (k >= expected.size())
            mismatch("a line beyond the input's last", index);
        if (std::string_view(text, size_t(length)) != expected[k].text)
            mismatch("a line that differs from the input's", index);
        if (counter != expected[k].joined)
            mismatch("a count of joined lines that differs", index);
        counter = 0;
    }
    if (in.failed)
        mismatch("reading failed", index);
    if (index != filler_lines + expected.size())
        mismatch("lines missing at the end", index);
    if (wave::getline(&in, &text) != -1)
        mismatch("a line after the end", index);
    wave::line_reader_close(&in);
    std::fclose(fp);
}

// mtl_getline stores at most size - 1 characters and a NUL, never a newline, and every call
// but the last takes something from the stream.
void check_mtl_getline(const uint8_t *data, size_t size, int buffer_size)
{
    FILE *fp = fuzz::open_bytes(data, size);
    std::vector<char> buffer(static_cast<size_t>(buffer_size));
    for (size_t calls = 0;; calls++) {
        if (calls > size + 1)
            mismatch("mtl_getline does not reach the end", calls);
        std::memset(buffer.data(), 'x', buffer.size());
        const int result = wave::mtl_getline(buffer.data(), buffer_size, fp);
        const char *text = buffer.data();
        const auto *nul = static_cast<const char *>(std::memchr(text, '\0', buffer.size()));
        if (!nul)
            mismatch("mtl_getline left its buffer unterminated", calls);
        if (std::memchr(text, '\n', size_t(nul - text)))
            mismatch("mtl_getline stored a newline", calls);
        if (result >= buffer_size)
            mismatch("mtl_getline counted more than it may store", calls);
        if (result < 0)
            break;
    }
    std::fclose(fp);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzz::setup_harness();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string_view input(reinterpret_cast<const char *>(data), size);
    const uint32_t hash = fuzz::input_hash(data, size);

    check_getline(input.data(), size, 0, 0, model_lines(input, true));

    // One input in four is read again after filler that ends where a block boundary leaves
    // `inside` bytes of the input before it.
    if (hash % 4 == 0) {
        const size_t inside = size ? (hash >> 2) % (std::min(size, FILLER_END - 1) + 1) : 0;
        const size_t filler = FILLER_END - inside;
        const size_t lines = (filler + FILLER_LINE - 1) / FILLER_LINE;
        const size_t first_length = filler - (lines - 1) * FILLER_LINE - 1;
        static std::vector<char> bytes;
        bytes.resize(filler + size);
        std::memset(bytes.data(), '#', filler);
        for (size_t end = filler; end >= FILLER_LINE; end -= FILLER_LINE)
            bytes[end - 1] = '\n';
        bytes[first_length] = '\n';
        std::memcpy(bytes.data() + filler, data, size);
        check_getline(bytes.data(), bytes.size(), lines, first_length, model_lines(input, false));
    }

    static const int buffer_sizes[] = {2, 3, 7, 64, 2048};
    check_mtl_getline(data, size, buffer_sizes[(hash >> 8) % 5]);
    return 0;
}
