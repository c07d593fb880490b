// The material nodes: the image name of a Texture2 node, and the public writers of the material
// nodes, which write ASCII.
#include <algorithm>
#include <cstdio>
#include <string>

#include "iv/ascii_encoder.h"
#include "iv/iv.h"
#include "iv/material_nodes.h"
#include "iv/texture_images.h"

namespace iv {

using namespace pdms;

// The image name of the Texture2 node of m, when m has a usable map; noted for the texture
// images.
bool texture_name(const MATERIAL *m, std::string *name)
{
    const char *filename = nullptr;
    for (int32_t i = 0; i < m->num_maps && m->maps; i++) {
        const TEX_MAP &map = m->maps[i];
        bool colour = map.type == MAP_KA || map.type == MAP_KD || map.type == MAP_KS ||
                      map.type == MAP_DECAL;
        if (colour && map.filename) {
            filename = map.filename;
            break;
        }
    }
    if (!filename) {
        if (pdms_verbose >= 1)
            std::fputs("\tNo texture for this material\n", stderr);
        return false;
    }

    // Files written on Windows name their images with backslashes, which no reader elsewhere
    // takes for separators. Then only the last path component's extension is replaced:
    // maps\old.set\wood -> maps/old.set/wood.rgb.
    name->assign(filename);
    std::replace(name->begin(), name->end(), '\\', '/');
    const size_t slash = name->rfind('/');
    const size_t dot = name->rfind('.');
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash))
        name->erase(dot);
    *name += ".rgb";
    note_texture_image(name->c_str(), filename);
    return true;
}

int wt_iv_materials(const OBJECT *obj)
{
    ASCII_ENCODER enc;
    return wt_materials_node(enc, obj);
}

int wt_iv_mtl(const MATERIAL *m)
{
    ASCII_ENCODER enc;
    wt_material_node(enc, m);
    return 1;
}

int wt_iv_tex(const MATERIAL *m)
{
    std::string name;
    if (!texture_name(m, &name))
        return 0;
    ASCII_ENCODER enc;
    wt_texture_node(enc, name);
    return 1;
}

}  // namespace iv
