// Words of a statement line, for the OBJ and MTL readers and the parallel reading's workers: a
// word is a run of characters other than blanks and tabs; a name may hold blanks.
#ifndef WAVE_WORDS_H
#define WAVE_WORDS_H

#include <cstddef>

namespace wave {

inline bool is_blank(char c)
{
    return c == ' ' || c == '\t';
}

inline const char *skip_blanks(const char *s)
{
    while (is_blank(*s))
        s++;
    return s;
}

inline size_t word_length(const char *s)
{
    const char *p = s;
    while (*p && !is_blank(*p))
        p++;
    return size_t(p - s);
}

// The length of the length bytes at s without the blanks, tabs and carriage returns that end
// them: a name that runs to the end of its line, as exporters write names with blanks.
inline size_t trimmed_length(const char *s, size_t length)
{
    while (length > 0 && (is_blank(s[length - 1]) || s[length - 1] == '\r'))
        length--;
    return length;
}

}  // namespace wave

#endif
