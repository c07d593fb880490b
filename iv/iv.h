// iv: the Open Inventor writer. wt_object_iv writes a whole object as one scene, in Inventor 2.0
// ASCII or in binary Inventor; rd_mtl4iv finds and reads the material library that the scene's
// materials come from.
#ifndef IV_IV_H
#define IV_IV_H

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "pdms/pdms.h"

namespace iv {

// Finds the material libraries of obj and reads them into obj's materials, in the order the OBJ
// file names them. obj_path is the OBJ file the object was read from (null for standard input);
// a relative library path is looked for beside it first. Returns 0 when no library was read,
// else the number of definitions read, or -1 when no library could be read.
int rd_mtl4iv(pdms::OBJECT *obj, const char *obj_path);

// The path of the first library that rd_mtl4iv read, or null when it read none.
const char *mtl_library_path();

// Writes obj to the file at out_path, or to standard output when it is null, splitting the
// polygons by group and/or material. in_path names the input in the scene's Info node (null:
// standard input). A file at out_path that is the input or the material library that
// rd_mtl4iv had read is left alone. Polygons without normals get face normals, or with smooth,
// normals shaded smooth within their smoothing groups (gen_smooth_normals; one_surface: all in
// one group). binary: the same scene graph in binary Inventor. Returns 1 when the whole scene was
// written and closed, 0 otherwise.
int wt_object_iv(const char *out_path, pdms::OBJECT *obj, int group_sep, int mtl_sep,
                 const char *in_path, int smooth = 0, int one_surface = 0, int binary = 0);

// A scene that replaced a file leaves that file's close (where the file system frees its
// blocks, which can take a while) to a thread of its own; this waits until it is done. A
// program calls it before it ends, after its own last work.
void wait_for_replaced_file();

// How far the scene being written has come: its bytes formatted so far. Any thread may ask, also
// while a scene is written.
int64_t wt_progress();

// The long lists of a scene (its points, vectors and colours, and the index lists of its face
// sets where they print no warnings) are formatted on several threads from min_entries entries
// (0: the usual threshold), by threads workers (0: one per usable processor, up to 8; 1: none),
// in ranges of range_entries (0: the usual size), into buffers of buffer_bytes (0: the usual
// size; at least MIN_BUFFER_BYTES). The scene's bytes are the same. For tests and benchmarks.
constexpr size_t MIN_BUFFER_BYTES = size_t(16) << 10;
void set_parallel_writing(uint32_t min_entries, int threads = 0, uint32_t range_entries = 0,
                          size_t buffer_bytes = 0);

// A new scene file's room is allocated ahead of the writing, bytes at a time (0: the usual step),
// once the scene is longer than that; the file holds no more room than without it once closed.
// For tests.
void set_allocation_step(size_t bytes);

// Entry and node writers; meaningful only while wt_object_iv has the output open. Each returns
// the number of bytes written, or a negative number when the write failed.
int wt_iv_vertex(const pdms::OBJECT *obj, const pdms::VERTEX *v);
int wt_iv_tvert(const pdms::TVERTEX *tv);
int wt_iv_norm(const pdms::VECTOR *n);

// Writes the face set of group g and material m (-1: any). Returns the number of polygons in it
// when g or m is given (0: nothing written), else 0.
int wt_iv_elements(pdms::OBJECT *obj, int32_t g, int32_t m);

int wt_iv_materials(const pdms::OBJECT *obj);  // 1, or 0 when obj has no material table
int wt_iv_mtl(const pdms::MATERIAL *m);        // 1
int wt_iv_tex(const pdms::MATERIAL *m);        // 1 when a Texture2 node was written

// For writing single nodes outside wt_object_iv: wt_iv_begin directs the writers above to
// stream, which stays the caller's; wt_iv_end flushes and returns 1, or 0 when a write failed.
void wt_iv_begin(FILE *stream);
int  wt_iv_end();

}  // namespace iv

#endif
