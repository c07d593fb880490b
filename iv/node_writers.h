// The small node writers that the scene's files share: DEF names, binding nodes, single
// Material nodes, and what one part of the split scene (a face set with its lines and points)
// is called and carries. Each writer takes the scene's encoder first (ascii_encoder.h).
#ifndef IV_NODE_WRITERS_H
#define IV_NODE_WRITERS_H

#include <string>

#include "pdms/pdms.h"

namespace iv {

// What one part of the scene is called and what it carries besides its polygons, lines and
// points.
struct FACE_SET {
    const char            *group_name;      // null: not split by group
    const char            *material_name;   // null: no material of its own
    const pdms::MATERIAL  *material;        // its Material node, or null
    bool                   material_index;  // index into the object-wide Material node
};

// Inventor names end at white space, so blanks, tabs and other control characters become
// hyphens in a DEF name.
inline void append_def_name(std::string &out, const char *name)
{
    for (const unsigned char *s = reinterpret_cast<const unsigned char *>(name); *s; s++)
        out += (*s <= 0x20 || *s == 0x7F) ? '-' : char(*s);
}

// The part's name: "group:material", the one of them it has, or WAVEFRONT.
inline std::string face_set_name(const FACE_SET &set)
{
    std::string name;
    if (set.group_name && set.material_name) {
        append_def_name(name, set.group_name);
        name += ':';
        append_def_name(name, set.material_name);
    } else if (set.group_name) {
        append_def_name(name, set.group_name);
    } else if (set.material_name) {
        append_def_name(name, set.material_name);
    } else {
        name = "WAVEFRONT";
    }
    return name;
}

template <class ENC>
void wt_def(ENC &enc, const char *name)
{
    std::string def;
    append_def_name(def, name);
    enc.def(def.data(), def.size());
}

// A binding node: "<opening>\tvalue <value>\n}\n".
template <class ENC>
void wt_binding(ENC &enc, const char *opening, const char *value)
{
    enc.begin_node(opening, 1);
    enc.field("\tvalue ");
    enc.enum_value(value);
    enc.end_field("\n");
    enc.end_node("}\n");
}

template <class ENC>
void wt_color_or_black(ENC &enc, const float rgb[3], bool on)
{
    if (on)
        enc.color(rgb);
    else
        enc.literal("0 0 0");
}

// The Material node of one material. Where vertex colours replace the diffuse colour, that field
// is marked ignored, so that the colours in effect stay.
template <class ENC>
void wt_material_node(ENC &enc, const pdms::MATERIAL *m, bool diffuse_ignored = false)
{
    using pdms::ambient_on, pdms::diffuse_on, pdms::specular_on;
    auto color_field = [&enc](const char *opening, const float rgb[3], bool on, bool ignored) {
        enc.field(opening);
        enc.list(1);
        wt_color_or_black(enc, rgb, on);
        if (ignored)
            enc.end_ignored_field(" ~\n");
        else
            enc.end_field("\n");
    };
    enc.begin_node("\tMaterial { \n", 5);
    color_field("\t\tambientColor ", m->ambient, (m->illum_flags & ambient_on) != 0, false);
    color_field("\t\tdiffuseColor ", m->diffuse, (m->illum_flags & diffuse_on) != 0, diffuse_ignored);
    color_field("\t\tspecularColor ", m->specular, (m->illum_flags & specular_on) != 0, false);
    enc.field("\t\tshininess ");
    enc.list(1);
    enc.literal("5");
    enc.end_field("\n");
    enc.field("\t\ttransparency ");
    enc.list(1);
    enc.number(1.0f - m->dissolve);
    enc.end_field("\n");
    enc.end_node("\t}\n");
}

}  // namespace iv

#endif
