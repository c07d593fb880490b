// Face normals: one computed normal for every polygon that carries no vertex normals.
#include "pdms/pdms.h"

#include <cmath>

namespace pdms {

int gen_single_normals(OBJECT *obj)
{
    for (uint32_t i = 0; i < obj->num_elems; i++) {
        ELEMENT *e = &obj->elems[i];
        POLY_DATA *p = e->poly;
        if (e->type != ELM_POLYGON || !p || (p->flags & POLY_VNORMALS)) continue;

        // A degenerate polygon, one outside the vertex table, or one whose coordinates are so
        // large that the sum overflows has no usable direction; it faces +z.
        VECTOR n;
        double length = calc_normal(obj, e, &n);
        if (length == 0.0 || !std::isfinite(length)) n = {0.0f, 0.0f, 1.0f};

        if (!add_normal(obj, &n)) return -int(obj->num_norms);
        if (p->nlist) {
            pdms_free(p->nlist);
            p->nlist = nullptr;
        }
        int32_t *nlist = alloc_obj_int_list(obj, 1);
        if (!nlist) return -int(obj->num_norms);
        nlist[0] = int32_t(obj->num_norms - 1);
        p->nlist = nlist;
        p->flags &= ~POLY_VNORMALS;
    }
    return int(obj->num_norms);
}

double calc_normal(const OBJECT *obj, const ELEMENT *e, VECTOR *normal)
{
    if (e->type != ELM_POLYGON) return 0.0;

    // The reader does not hold face indices against the table sizes; such a polygon, like one
    // without vertex data, has no normal of its own.
    const POLY_DATA *p = e->poly;
    if (!p || p->nverts <= 0 || !p->vlist) {
        vector_default(normal);
        return 0.0;
    }
    for (int32_t k = 0; k < p->nverts; k++) {
        if (p->vlist[k] < 0 || uint32_t(p->vlist[k]) >= obj->num_verts) {
            vector_default(normal);
            return 0.0;
        }
    }
    return calc_norm(p->vlist, p->nverts, obj->verts, normal);
}

// Newell's method. Every difference, sum and product is rounded to single precision and the
// components are summed edge by edge in polygon order: the normals are reproducible bit for bit.
double calc_norm(const int32_t *vlist, int32_t count, const VERTEX *verts, VECTOR *normal)
{
    float x = 0.0f, y = 0.0f, z = 0.0f;
    if (count <= 0) {
        vector_default(normal);
        return 0.0;
    }
    for (int32_t i = 1; i < count; i++) {
        const VERTEX &p = verts[vlist[i - 1]];
        const VERTEX &q = verts[vlist[i]];
        x += (p.y - q.y) * (p.z + q.z);
        y += (p.z - q.z) * (p.x + q.x);
        z += (p.x - q.x) * (p.y + q.y);
    }

    // close the polygon: last vertex to first
    const VERTEX &p = verts[vlist[count - 1]];
    const VERTEX &q = verts[vlist[0]];
    x += (p.y - q.y) * (p.z + q.z);
    y += (p.z - q.z) * (p.x + q.x);
    z += (p.x - q.x) * (p.y + q.y);

    normal->x = x;
    normal->y = y;
    normal->z = z;
    return normalize_vector(normal);
}

}  // namespace pdms
