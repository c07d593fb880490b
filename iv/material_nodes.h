// The material nodes of the scene: the all-materials node, which lists every material for the
// modes that index it, and the Texture2 node of a material's colour map. The Material node of a
// single material is in node_writers.h.
#ifndef IV_MATERIAL_NODES_H
#define IV_MATERIAL_NODES_H

#include <string>

#include "iv/node_writers.h"
#include "pdms/pdms.h"

namespace iv {

// One list of the all-materials node: an entry per material, a comma after all but the last.
template <class ENC, class VALUE>
void wt_material_list(ENC &enc, const pdms::OBJECT *obj, const char *opening, VALUE value)
{
    enc.field(opening);
    enc.list(obj->num_materials);
    for (uint32_t i = 0; i < obj->num_materials; i++) {
        enc.text("\t\t\t");
        value(obj->materials[i]);
        enc.text(i + 1 < obj->num_materials ? ",\n" : "\n");
    }
    enc.end_field("\t\t]\n");
}

template <class ENC>
int wt_materials_node(ENC &enc, const pdms::OBJECT *obj)
{
    using pdms::MATERIAL;
    if (!obj->materials)
        return 0;
    auto color = [&enc](float(MATERIAL::*rgb)[3], uint32_t flag) {
        return [&enc, rgb, flag](const MATERIAL &m) {
            wt_color_or_black(enc, m.*rgb, (m.illum_flags & flag) != 0);
        };
    };
    enc.begin_node("\tMaterial { \n", 4);
    wt_material_list(enc, obj, "\t\tambientColor[ \n", color(&MATERIAL::ambient, pdms::ambient_on));
    wt_material_list(enc, obj, "\t\tdiffuseColor[ \n", color(&MATERIAL::diffuse, pdms::diffuse_on));
    wt_material_list(enc, obj, "\t\tspecularColor[ \n", color(&MATERIAL::specular, pdms::specular_on));
    wt_material_list(enc, obj, "\t\ttransparency[ \n",
                     [&enc](const MATERIAL &m) { enc.number(1.0f - m.dissolve); });
    enc.end_node("\t}\n");
    return 1;
}

// The image name of the Texture2 node of m, when m has a usable map; noted for the texture
// images.
bool texture_name(const pdms::MATERIAL *m, std::string *name);

// The closing quote of the name is followed by the node's closing brace on the same line.
template <class ENC>
void wt_texture_node(ENC &enc, const std::string &name)
{
    enc.begin_node("\tTexture2 { \n", 1);
    enc.field("\t\tfilename ");
    enc.string_value(name.data(), name.size());
    enc.end_field("");
    enc.end_node("\t}\n");
}

}  // namespace iv

#endif
