// Whether the polygons of a scene are convex, so that a reader may draw each as a fan of
// triangles from its first corner; otherwise the scene asks readers to triangulate them.
#ifndef IV_CONVEXITY_H
#define IV_CONVEXITY_H

#include <cstdint>

#include "pdms/pdms.h"

namespace iv {

// A polygon of count corners (indices into verts) is convex when, seen along its Newell normal,
// every corner turns the same way (corners that do not turn are passed over) and the corners go
// round the normal once. Triangles and smaller are always convex.
bool polygon_convex(const pdms::VERTEX *verts, const int32_t *vlist, int32_t count);

// Whether every polygon the scene draws is convex; with group_sep only those of a valid group
// are drawn. A polygon naming a vertex outside the table is not looked at. Stops at the first
// polygon that is not. A large table is tested on several threads.
bool scene_polygons_convex(const pdms::OBJECT *obj, int group_sep);


}  // namespace iv

#endif
