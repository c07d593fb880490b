// The OBJ reader's own internals, shared by its files: the reading run and the statement
// handlers (rd_obj.cpp) with the references of faces (element_refs.cpp) and the frequent
// statements read in the line reader's block (block_statements.cpp), the libraries that
// the file names (mtl_libraries.cpp), the parallel reading's commit loop (chunk_commit.cpp),
// the check of references that pointed past their tables (reference_check.cpp) and the
// counting pass (scan_obj.cpp). Not for other modules: they use wave.h.
#ifndef WAVE_OBJ_READER_H
#define WAVE_OBJ_READER_H

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "pdms/pdms.h"
#include "wave/numbers.h"
#include "wave/wave.h"

namespace wave {

// ---------------------------------------------------------------------------------------------
// The reading run's state and steps (rd_obj.cpp)

extern const char    *buff;       // the current line, its indentation skipped
extern int            curr_line;  // physical line number; joined lines count too
extern pdms::OBJECT  *wave;       // the object being filled
extern int32_t        curr_material, curr_group, curr_vflags;  // what each vertex receives
extern int32_t        rdwave_vlist[pdms::MAX_VPE];   // the lists of the element being added
extern int32_t        rdwave_tvlist[pdms::MAX_VPE];
extern int32_t        rdwave_nlist[pdms::MAX_VPE];
extern bool           index_outside;  // the element refers outside a table as it stands

// The input's bytes taken in so far, for rd_obj_progress: the position in the file of the end of
// the last block or chunk read through.
extern std::atomic<int64_t> input_taken;

[[gnu::format(printf, 2, 3)]] void report(int level, const char *format, ...);
// A message that says why the run fails, or what of the input it cannot keep: with -v, and
// also without it unless the run is quiet.
[[gnu::format(printf, 1, 2)]] void report_failure(const char *format, ...);
[[noreturn]] void out_of_memory();

// Opens the input of a run, or takes standard input when path is null; ends the run when it
// cannot be opened. input_failed ends it after a read that failed with the system's error
// number error (0: no memory for a line).
FILE *open_input(const char *path);
[[noreturn]] void input_failed(const char *path, int error);

void dispatch();                              // handles the statement in buff
void read_lines(FILE *fp, const char *path);  // the one-pass reading
// Adds the element of the current attributes whose lists are in rdwave_vlist and the others.
void add_wave_element(int32_t type, int nverts, int tex_used, int norm_used);
// The polygon element of the current attributes that add_wave_element stores, for faces added
// in a run: its poly is the polygon data of the rdwave lists, whose count, texture and normal
// lists and flags each face sets.
const pdms::ELEMENT &polygon_attributes();
// Adds the vertex of a v (kind ' '), vt ('t') or vn ('n') statement: a vertex with the weight
// and the current attributes, a texture vertex, or a normal. Inline: the block reading adds
// one for nearly every other line.
inline void add_wave_vertex(char kind, const float xyz[3], float weight)
{
    bool added;
    if (kind == 'n') {
        const pdms::VECTOR normal{xyz[0], xyz[1], xyz[2]};
        added = pdms::add_normal(wave, &normal);
    } else if (kind == 't') {
        const pdms::TVERTEX tvert{xyz[0], xyz[1], xyz[2]};
        added = pdms::add_tvert(wave, &tvert);
    } else {
        const pdms::VERTEX vert{xyz[0], xyz[1], xyz[2], weight, curr_material, curr_group, curr_vflags};
        added = pdms::add_vert(wave, &vert);
    }
    if (!added)
        out_of_memory();
}

// The frequent statements read straight from the line reader's block (block_statements.cpp):
// the line at text, whose block ends at limit, when it is a v, vt, vn or f statement that its
// handler would take without a message. Returns where the next line starts, or null when the
// line must go through getline and dispatch (nothing is added then).
const char *read_block_statement(const char *text, const char *limit);

// The references of a face, line or point statement's text (element_refs.cpp), read into the
// lists for add_wave_element against the tables as they stand; sets index_outside. Returns
// the number of vertices, at most MAX_VPE, or 0 when the text has none or cannot be read.
int ld_elems(const char *text, int32_t *vlist, int32_t *tvlist, int32_t *nlist, int *tex_used,
             int *norm_used);

// ld_elems's reading of the short forms of nearly every face, for a text that runs to its line's
// end in the line reader's block (its newline, or the carriage return before it), where *end is
// set; 0 for any other text, which then goes through getline and ld_elems. A short line whose
// block runs on far enough to limit is read at once; a null limit reads it vertex by vertex.
int ld_block_elems(const char *text, const char *limit, const char **end, int32_t *vlist, int32_t *tvlist,
                   int32_t *nlist, int *tex_used, int *norm_used);

// The 0-based index of a file's reference i into a table of count entries: i counts from 1, or
// back from the last entry when negative. A result outside the table sets index_outside; one
// that no 32-bit index can hold becomes -1.
inline int32_t table_index(int64_t i, INT_STATUS status, uint32_t count, bool *outside)
{
    const int64_t index = i < 0 ? int64_t(count) + i : i - 1;
    if (status == INT_RANGE || index < 0 || index >= int64_t(count)) [[unlikely]] {
        *outside = true;
        if (status == INT_RANGE || index < INT32_MIN || index > INT32_MAX)
            return -1;
    }
    return int32_t(index);
}


// Vertex colours (vertex_colors.cpp): the colour of the vertex just added, as the file gives it;
// once the whole file is read, a file whose colour numbers go above 1 counts from 0 to 255.
void add_vertex_color(const float rgb[3]);
void scale_vertex_colors();
void forget_vertex_colors();

// ---------------------------------------------------------------------------------------------
// The material libraries of a run (mtl_libraries.cpp)

// Starts the list of the run that fills obj from the OBJ file at path (null: standard input).
void start_mtl_libraries(pdms::OBJECT *obj, const char *path);

// Adds the libraries that one mtllib statement names, text being the rest of its line without
// what ends it; the first library of the run becomes the object's mtllib. Returns 0 when there
// was no memory for a name.
int add_mtl_libraries(const char *text, size_t length);

// ---------------------------------------------------------------------------------------------
// The parallel reading (chunk_commit.cpp)

// Commits the statements of each chunk in file order, as read_lines would dispatch them. Falls
// back to read_lines when the threads cannot be started.
void read_chunks(FILE *fp, const char *path, int workers);

// ---------------------------------------------------------------------------------------------
// References checked at the end (reference_check.cpp)
// A reference may point forward to an entry defined later in the file, so an element that
// referred outside a table when it was read is checked once the whole input has been read.

int  note_unchecked(uint32_t elem, int line);  // 0 when there is no memory for the note
void check_references(const pdms::OBJECT *obj);  // ends the run at the first bad polygon
void forget_unchecked();

}  // namespace wave

#endif
