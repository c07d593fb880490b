// The face-normal pass with work over the element table carried along (norm_ops.cpp), which then
// finds the elements in cache rather than reading the whole table once more.
#ifndef PDMS_NORMALS_ALONG_H
#define PDMS_NORMALS_ALONG_H

#include <cstdint>

#include "pdms/pdms.h"

namespace pdms {

// read(work, begin, end) on the elements [begin, end), stretch after stretch from the first, each
// just after the pass has given its polygons their normals. Where the pass does not take the
// whole table in one pass on its thread, read stops short of the end or is not called.
struct ALONG_THE_TABLE {
    void (*read)(void *work, uint32_t begin, uint32_t end);
    void *work;
};

// gen_single_normals(obj, most_corners), with along carried along.
int gen_single_normals(OBJECT *obj, int32_t *most_corners, ALONG_THE_TABLE along);

}  // namespace pdms

#endif
