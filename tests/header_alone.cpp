// A program of another project: it knows the store through pdms/pdms.h alone.
#include "pdms/pdms.h"

#include <cstdio>
#include <cstring>

using namespace pdms;

static int failures = 0;

// A failed check is reported and counted but does not stop the run, so one run can name several
// failures; main turns the count into the exit status.
static void check(bool ok, const char *what)
{
    if (!ok) {
        std::fprintf(stderr, "header_alone: %s failed\n", what);
        failures++;
    }
}

int main()
{
    OBJ_SIZES sizes;
    std::memset(&sizes, 0, sizeof sizes);
    default_obj_sizes(&sizes);
    OBJECT *obj = gen_object("triangle", &sizes);
    check(obj != nullptr, "gen_object");
    // Everything below reads through obj, so this failure ends the run at once.
    if (!obj) return 1;

    int group = add_group_name(obj, "body");
    check(group == 0, "add_group_name");
    for (int i = 0; i < 3; i++) {
        // The comparisons give the corners (0,0,0), (1,0,0) and (0,1,0) for i = 0, 1, 2, which is
        // why verts[2].y is expected to be 1 below.
        VERTEX v = {float(i == 1), float(i == 2), 0.0f, 1.0f, -1, group, 0};
        check(add_vert(obj, &v) == 1, "add_vert");
    }

    MATERIAL red;
    mtl_default(&red);
    // The member is a plain char *, hence the cast; a string literal must still never be written
    // through it.
    red.name = const_cast<char *>("red");
    red.aux_text = nullptr;
    red.num_maps = 0;
    red.maps = nullptr;
    red.diffuse[0] = 1.0f;
    int material = add_material(obj, &red);
    check(material == 0, "add_material");

    int32_t vlist[] = {0, 1, 2};
    POLY_DATA poly = {3, vlist, nullptr, nullptr, 0, 0};
    ELEMENT face;
    std::memset(&face, 0, sizeof face);
    elm_default(&face);
    face.type = ELM_POLYGON;
    face.poly = &poly;
    face.group = group;
    face.material = material;
    check(add_element(obj, &face) == 1, "add_element");

    check(obj->num_verts == 3 && obj->verts[2].y == 1.0f, "vertex table");
    check(obj->num_elems == 1 && get_elm_nv(&obj->elems[0]) == 3, "element table");
    // A different address with the same last index, 2, shows that the element holds its own copy
    // of the list rather than a pointer to this local array.
    check(get_elm_vlist(&obj->elems[0]) != vlist && get_elm_vlist(&obj->elems[0])[2] == 2, "polygon copy");
    check(std::strcmp(obj->group_names[obj->elems[0].group], "body") == 0, "group of the face");
    check(get_mtl_index(obj, "red") == obj->elems[0].material, "material of the face");
    check(std::strcmp(obj->name, "triangle") == 0, "object name");
    return failures ? 1 : 0;
}
