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

// call(work, most_corners) from a pass on several threads, once every polygon that needs a
// normal has its place in the table and its list: from then on the pass takes no memory and
// cannot fail, and most_corners is what it gives *most_corners at the end. Not called by a pass
// that gets there otherwise, or not at all.
struct ONCE_SETTLED {
    void (*call)(void *work, int32_t most_corners);
    void *work;
};

// gen_single_normals(obj, most_corners), with along carried along.
int gen_single_normals(OBJECT *obj, int32_t *most_corners, ALONG_THE_TABLE along);
int gen_single_normals(OBJECT *obj, int32_t *most_corners, ALONG_THE_TABLE along, ONCE_SETTLED settled);

}  // namespace pdms

#endif
