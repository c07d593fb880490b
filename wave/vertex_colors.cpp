// The colours of "v x y z r g b" statements. They go to the store as the file gives them; whether
// the file counts its colours from 0 to 1 or from 0 to 255 is known only at its end, when any
// colour number above 1 has the file's colours divided by 255.
#include "wave/obj_reader.h"

namespace wave {

using namespace pdms;

static bool above_one;  // a colour number of this run went above 1

void add_vertex_color(const float rgb[3])
{
    above_one = above_one || rgb[0] > 1.0f || rgb[1] > 1.0f || rgb[2] > 1.0f;
    const VERTEX_COLOR color{rgb[0], rgb[1], rgb[2]};
    if (!add_vert_color(wave, wave->num_verts - 1, &color))
        out_of_memory();
}

void scale_vertex_colors()
{
    if (!above_one)
        return;
    for (uint32_t v = 0; v < wave->num_verts; v++) {
        VERTEX_COLOR c;
        if (!get_vert_color(wave, v, &c))
            continue;
        c = VERTEX_COLOR{c.r / 255.0f, c.g / 255.0f, c.b / 255.0f};
        add_vert_color(wave, v, &c);  // the vertex has its room already
    }
}

void forget_vertex_colors() { above_one = false; }

}  // namespace wave
