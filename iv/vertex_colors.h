// Vertex colours in the scene. When any vertex has a colour, the scene's default material
// carries the colours of all its vertices, once, in place of its diffuse colour (white for a
// vertex without one), bound per vertex through the coordinate indices; the Material nodes of
// the parts then leave their diffuse colour ignored, so that the vertices' colours stay.
#ifndef IV_VERTEX_COLORS_H
#define IV_VERTEX_COLORS_H

#include "pdms/pdms.h"
#include "iv/parallel_output.h"

namespace iv {

inline bool has_vertex_colors(const pdms::OBJECT *obj) { return pdms::num_vert_colors(obj) > 0; }

// The diffuse field of the default material: one line per vertex of the scene.
template <class ENC>
void wt_vertex_color_field(ENC &enc, const pdms::OBJECT *obj)
{
    uint32_t num_colors = 0;
    const pdms::VERTEX_COLOR *colors = pdms::get_vert_colors(obj, &num_colors);
    enc.field("diffuseColor\t[\n");
    enc.list(obj->num_verts);
    out_ranges(obj->num_verts, entry_lines<ENC>([colors, num_colors](ENC &e, uint32_t i) {
        const pdms::VERTEX_COLOR c = i < num_colors ? colors[i] : pdms::VERTEX_COLOR{1.0f, 1.0f, 1.0f};
        e.vector_entry(c.r, c.g, c.b);
    }));
    enc.end_field("\t]\n");
}

}  // namespace iv

#endif
