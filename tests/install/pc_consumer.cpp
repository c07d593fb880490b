// A program of another project, built with `pkg-config --cflags --libs pdms` against an installed
// pdms: it copies a small object and checks that the copy has tables of its own.
#include <pdms/pdms.h>

#include <cstdio>
#include <cstring>

int main()
{
    pdms::OBJ_SIZES sizes{};
    pdms::default_obj_sizes(&sizes);
    pdms::OBJECT *box = pdms::gen_object("box", &sizes);
    if (!box)
        return 1;
    // The index returned here goes into the corners and the face; the copy is later checked by
    // looking the name up again through the face's group.
    int lid = pdms::add_group_name(box, "lid");

    pdms::MATERIAL oak;
    pdms::mtl_default(&oak);
    oak.name = const_cast<char *>("oak");
    oak.aux_text = nullptr;
    oak.num_maps = 0;
    oak.maps = nullptr;
    int material = pdms::add_material(box, &oak);

    // A unit square at z = 1, its corners in order round the edge, so corner 2 is (1, 1, 1) and
    // the copy's verts[2].x must be 1.
    const pdms::VERTEX corners[] = {{0, 0, 1, 1, material, lid, 0}, {1, 0, 1, 1, material, lid, 0},
                                    {1, 1, 1, 1, material, lid, 0}, {0, 1, 1, 1, material, lid, 0}};
    // The results of add_vert and add_element are not looked at here: an entry that was not added
    // shows up in the counts of 4 and 1 checked on the copy.
    for (const pdms::VERTEX &v : corners)
        pdms::add_vert(box, &v);
    int32_t vlist[] = {0, 1, 2, 3};
    pdms::POLY_DATA poly = {4, vlist, nullptr, nullptr, 0, 0};
    pdms::ELEMENT face{};
    pdms::elm_default(&face);
    face.type = pdms::ELM_POLYGON;
    face.poly = &poly;
    face.group = lid;
    face.material = material;
    pdms::add_element(box, &face);

    pdms::OBJECT *copy = pdms::copy_object(nullptr, box);
    // The order matters: && stops at the first false term, so a null copy is never dereferenced
    // and the counts are known before verts[2] and elems[0] are read.
    bool ok = copy && copy != box && copy->verts != box->verts &&
              copy->num_verts == 4 && copy->verts[2].x == 1.0f &&
              copy->num_elems == 1 && pdms::get_elm_nv(&copy->elems[0]) == 4 &&
              pdms::get_elm_vlist(&copy->elems[0]) != pdms::get_elm_vlist(&box->elems[0]) &&
              std::strcmp(copy->group_names[copy->elems[0].group], "lid") == 0 &&
              pdms::get_mtl_index(copy, "oak") == copy->elems[0].material &&
              std::strcmp(copy->name, "box") == 0;
    if (ok)
        std::printf("copied %s: %u vertices, %u polygon, material %s\n", copy->name,
                    copy->num_verts, copy->num_elems, copy->materials[0].name);
    else
        std::fprintf(stderr, "pc_consumer: the copy differs from its source\n");
    // Comes after the last use of box and copy, whose names and counts are printed above; ok is a
    // plain bool and outlives them.
    pdms::free_pdms();
    return ok ? 0 : 1;
}
