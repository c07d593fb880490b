// wave: the Wavefront readers. rd_obj reads an OBJ file into a new OBJECT; rd_wave_mtl reads a
// material library into an object's material table. Both read through the same line reader and
// report on standard error, gated by pdms_verbose.
#ifndef WAVE_WAVE_H
#define WAVE_WAVE_H

#include <cstdint>
#include <cstdio>
#include <string>

#include "pdms/pdms.h"

namespace wave {

// ---------------------------------------------------------------------------------------------
// Line reader (line_reader)
// Reads a stream in large blocks and hands out logical lines of any length. A backslash right
// before a line end joins the next physical line to this one; a carriage return right before a
// line end or the end of the input is dropped; a UTF-8 byte order mark at the very start is
// skipped, and a UTF-16 one has the input read as the UTF-8 text it stands for. A last line
// without a line end is still a line.

struct UTF16_INPUT;

struct LINE_READER {
    FILE    *fp;
    char    *block;         // the current input block
    size_t   block_len;     // bytes in block
    size_t   pos;           // next byte of block to hand out
    char    *line;          // a line that had to be assembled (across blocks, or joined)
    size_t   line_cap;
    int     *line_counter;  // advanced once for each joined physical line; may be null
    bool     at_start;      // nothing read yet: a byte order mark may follow
    bool     at_end;        // the stream has no more bytes
    bool     failed;        // reading failed, or no memory for a line
    int      error;         // the system's error number of a failed read; 0: no memory
    UTF16_INPUT *utf16;     // the decoder of a UTF-16 input, else null
};

// Set up a reader of fp; nothing is read yet. Returns 0 when no memory was left.
int  line_reader_open(LINE_READER *in, FILE *fp, int *line_counter);
void line_reader_close(LINE_READER *in);  // releases the buffers; fp stays open

// The next logical line: its text, NUL-terminated, in *text (valid until the next call), and its
// length as result; -1 at the end of the input or after a failure (in->failed tells which).
long getline(LINE_READER *in, char **text);

// The bytes of the current block from the next line on, or null when the block is used up; the
// block ends at *limit with a newline that is not the input's, and readable padding. A reader
// that takes a whole line from there moves on with line_reader_skip, to the line after it.
inline const char *line_reader_ahead(const LINE_READER *in, const char **limit)
{
    if (in->pos >= in->block_len)
        return nullptr;
    *limit = in->block + in->block_len;
    return in->block + in->pos;
}

inline void line_reader_skip(LINE_READER *in, const char *next)
{
    in->pos = size_t(next - in->block);
}

// ---------------------------------------------------------------------------------------------
// Numbers (numbers)
// Only decimal forms count: an optional sign, digits, an optional point and digits, an optional
// exponent. The longest such prefix of the text is read; no prefix reads as 0.

enum NUMBER_STATUS { NUMBER_OK, NUMBER_NONE, NUMBER_OVERFLOW };

// Reads the number at s as single precision into *value and sets *end past it (to s when there
// is none). Leading white space is not skipped. On overflow *value is left alone.
NUMBER_STATUS read_float(const char *s, const char **end, float *value);

// ---------------------------------------------------------------------------------------------
// Fatal input errors end the run through rd_exit: normally exit(status). A harness may install a
// handler of its own, which must not return (it may throw); null restores the default.

using rd_exit_handler = void (*)(int status);
void set_rd_exit_handler(rd_exit_handler handler);
[[noreturn]] void rd_exit(int status);

// ---------------------------------------------------------------------------------------------
// The OBJ reader (rd_obj)

// Reads the file at path, or standard input when path is null, into a new object. Ends the run
// through rd_exit on an input that cannot be read or a malformed statement.
pdms::OBJECT *rd_obj(const char *path);

// The same run on a stream that is already open, from its current position; path only names the
// input in messages (null: "stdin"). The stream stays open.
pdms::OBJECT *rd_obj_stream(FILE *fp, const char *path);

// 1 when the last reading run met an `s` statement (whatever its value), else 0: a file without
// one leaves every polygon in smoothing group 0 without meaning flat shading.
int get_smth_stated();

// How far the reading run has come: the bytes of its input taken in so far. Any thread may ask,
// also while a run reads.
int64_t rd_obj_progress();

// The counting pass: sets max_verts, max_tverts, max_norms and max_elems of sizes. Returns 1.
int scan_obj(const char *path, pdms::OBJ_SIZES *sizes);

// ---------------------------------------------------------------------------------------------
// The material libraries an OBJ file names (mtl_libraries)
// A mtllib statement names one library when the rest of its line is the name of one that
// locate_mtl_library finds; otherwise each of its words is a library, a backslash before a blank
// keeping the blank in the word. Each library is listed once, in the order named.

// The libraries that the reading run of obj named, the object's mtllib first; for an object
// that the last run did not fill, its mtllib alone. *count is 0 when there is none.
const char *const *mtl_libraries(const pdms::OBJECT *obj, int *count);

// Where a library that the OBJ file at obj_path names is found: a relative name beside the OBJ
// file first, then as given; an absolute name, the name WF_MTL_LIB gives, or obj_path null: as
// given. Returns the readable path, or the name as given when neither can be read.
std::string locate_mtl_library(const char *name, const char *obj_path);

// A library must be a readable regular file (or a link to one): a directory cannot be read, and
// a device or a pipe may never end.
bool mtl_library_readable(const char *path);

// ---------------------------------------------------------------------------------------------
// The material library reader (rd_mtl)

// Loads every definition of the library at path into obj's materials. Returns the number of
// definitions, or -1 when path is null or the file cannot be opened.
int rd_wave_mtl(pdms::OBJECT *obj, const char *path);

// The library's spare line reader: at most size - 1 characters, no joining; -1 at end of file.
int mtl_getline(char *buffer, int size, FILE *fp);

// The entries of the material table that the last rd_wave_mtl call's definitions went to, in
// the order of the definitions; *count of them.
const int32_t *mtl_entries_defined(int *count);

// Tests: the next count library opens of rd_wave_mtl fail as if the system had refused them
// with the error number error; fail_library_opens(0, 0) turns failures off.
void fail_library_opens(int count, int error);

}  // namespace wave

#endif
