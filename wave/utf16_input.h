// UTF-16 input: a file that begins with a UTF-16 byte order mark is read as the UTF-8 text it
// stands for, so that the line reader and the parallel reading see the bytes they know. An
// unpaired surrogate and an odd last byte become U+FFFD.
#ifndef WAVE_UTF16_INPUT_H
#define WAVE_UTF16_INPUT_H

#include <cstddef>
#include <cstdio>

namespace wave {

enum UTF16_ORDER { UTF16_NONE, UTF16_LITTLE_ENDIAN, UTF16_BIG_ENDIAN };

// The byte order that the first n bytes of an input announce.
UTF16_ORDER utf16_mark(const char *bytes, size_t n);

struct UTF16_INPUT;

// Starts decoding fp; rest holds the n bytes already read after the mark, and at_end says that
// fp has no more. Null when there is no memory.
UTF16_INPUT *utf16_open(FILE *fp, UTF16_ORDER order, const char *rest, size_t n, bool at_end);
void         utf16_close(UTF16_INPUT *in);

// Reads up to n bytes of the decoded text into dst, as fread would: fewer than n only at the end
// of the input or after a read error (ferror of the stream tells which).
size_t utf16_read(UTF16_INPUT *in, char *dst, size_t n);

}  // namespace wave

#endif
