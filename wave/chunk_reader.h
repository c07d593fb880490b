// The OBJ reader's parallel reading of a large input: one thread cuts the stream into chunks
// that end at line ends, worker threads split each chunk into its lines exactly as the line
// reader does and parse the frequent statements (v, vt, vn, f) into PREPARED records, and the
// reading thread takes the chunks back in file order and commits their statements. The store,
// the reader's state and every message stay on the reading thread.
#ifndef WAVE_CHUNK_READER_H
#define WAVE_CHUNK_READER_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace wave {

enum PREPARED_KIND : uint8_t {
    PREPARED_LINE,     // any other statement: its line, for the dispatcher
    PREPARED_VERTEX,   // v, with its four numbers
    PREPARED_TVERTEX,  // vt, with its three numbers
    PREPARED_NORMAL,   // vn, with its three numbers
    PREPARED_FACE,     // f, with its references as written (from 1, or back from the end)
};

struct PREPARED {
    uint32_t line;  // the chunk's lines before this statement's last physical line
    uint8_t  kind;
    uint8_t  tex_used;   // PREPARED_FACE: every vertex has a texture vertex reference
    uint8_t  norm_used;  // PREPARED_FACE: every vertex has a normal reference
    union {
        float xyzw[4];  // vertex statements
        struct {
            uint64_t offset;  // PREPARED_LINE: the line's text in the chunk, its indentation
                              // skipped; PREPARED_FACE: its references in refs (all vertex
                              // references, then the texture vertex ones, then the normal ones)
            uint32_t nverts;  // PREPARED_FACE: 1 to MAX_VPE
        } at;
    };
};

struct CHUNK {
    char    *text;      // whole lines of the input (its last line may lack its line end), then
                        // CHUNK_PADDING + 1 readable bytes; the lines are NUL-terminated in place
    size_t   length;    // input bytes in text
    size_t   capacity;  // room for input bytes, the padding not counted
    uint64_t lines;     // logical lines plus joined physical lines: what the line count advances by
    bool     out_of_memory;  // a worker found no memory for the records
    bool     parsed;
    int64_t  input_end;  // the input file's position once the chunk was filled, -1 unknown
    std::vector<PREPARED> statements;  // in file order; comments and empty lines are left out
    std::vector<int32_t>  refs;
};

// Every line handed to the statement handlers is followed by this many readable bytes beyond
// its terminator, so that numbers can be read eight digits at a time.
constexpr size_t CHUNK_PADDING = 8;

// A worker's part (chunk_parse.cpp): splits chunk->text into its logical lines and fills the
// records. May throw std::bad_alloc.
void prepare_chunk(CHUNK *chunk);

struct CHUNK_READER;

// How many workers a run on fp should use: 0 when the one-pass reader serves better (not a
// regular file, a small input, a single usable core).
int chunk_workers(FILE *fp);

// Starts reading fp from its current position; null when the threads could not be started
// (nothing has been read then).
CHUNK_READER *chunk_reader_open(FILE *fp, int workers);

// The next chunk in file order, its records ready; null after the last one. The chunk stays
// valid until chunk_reader_release.
CHUNK *chunk_reader_next(CHUNK_READER *reader);
void   chunk_reader_release(CHUNK_READER *reader, CHUNK *chunk);

// After the last chunk: the system's error number when the input could not be read to its end
// (else 0), and whether a chunk found no memory for its bytes.
int  chunk_reader_read_error(const CHUNK_READER *reader);
bool chunk_reader_out_of_memory(const CHUNK_READER *reader);

// Stops the threads and releases everything; the stream stays open.
void chunk_reader_close(CHUNK_READER *reader);

// Stops the reading in progress, if any, before the process ends from a statement handler.
void chunk_reader_abandon();

// Tests and fuzzing: a chunk_size above 0 makes every run, on any stream, use the parallel
// reader with chunks of that many bytes (each extended to the next line end), the given number
// of workers and, when page_helpers is above 0, that many page helper threads; 0 restores the
// choice by chunk_workers and the processors.
void set_chunk_reading(size_t chunk_size, int workers, int page_helpers = 0);

}  // namespace wave

#endif
