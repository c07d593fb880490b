// Deep copies of polygon data, and their release.
#include "pdms/pdms.h"

#include <cstdio>
#include <cstring>

namespace pdms {

int32_t *add_int_list(int32_t count, const int32_t *src)
{
    if (count < 0 || (count > 0 && !src)) return nullptr;
    size_t bytes = size_t(count) * sizeof(int32_t);
    int32_t *list = static_cast<int32_t *>(pdms_malloc(bytes));
    if (!list) {
        if (pdms_verbose >= 1) std::fprintf(stderr, "ERROR: out of memory ... trying to add %d bytes\n", int(bytes));
        return nullptr;
    }
    if (count) std::memcpy(list, src, bytes);
    return list;
}

// Releases a copy that could not be completed, so that a failed copy leaves nothing behind.
static POLY_DATA *drop_poly_data(POLY_DATA *p)
{
    pdms_free(p->vlist);
    pdms_free(p->tvlist);
    pdms_free(p->nlist);
    pdms_free(p);
    return nullptr;
}

POLY_DATA *add_poly_data(OBJECT *obj, const POLY_DATA *src)
{
    if (!src) return nullptr;
    int element = int(obj->num_elems);
    POLY_DATA *p = static_cast<POLY_DATA *>(pdms_malloc(sizeof(POLY_DATA)));
    if (!p) {
        if (pdms_verbose >= 1)
            std::fprintf(stderr, "ERROR: out of memory ... trying to add %d bytes for element #%d\n",
                         int(sizeof(POLY_DATA)), element);
        return nullptr;
    }
    p->smth_grp = src->smth_grp;
    p->flags = src->flags;
    p->vlist = p->tvlist = p->nlist = nullptr;

    int32_t count = src->nverts < 0 ? 0 : src->nverts;
    if (count > MAX_VPE) {
        if (pdms_verbose >= 3)
            std::fprintf(stderr, "ADD_POLY_DATA: element #%d has %d vertices, only %d kept\n", element, count,
                         MAX_VPE);
        count = MAX_VPE;
    }
    p->nverts = count;

    if (count == 0) {
        if (pdms_verbose >= 3) std::fprintf(stderr, "ADD_POLY_DATA: element #%d has 0 vertices\n", element);
        return p;
    }
    if (!(p->vlist = add_int_list(count, src->vlist))) {
        if (pdms_verbose >= 1) std::fprintf(stderr, "ERROR:add_poly_data: cannot add element %d\n", element);
        return drop_poly_data(p);
    }
    if (src->tvlist && !(p->tvlist = add_int_list(count, src->tvlist))) {
        if (pdms_verbose >= 1) std::fprintf(stderr, "ERROR: add_poly_data: cannot add tvlist el#%d\n", element);
        return drop_poly_data(p);
    }
    if (src->nlist && !(p->nlist = add_int_list(src->flags & POLY_VNORMALS ? count : 1, src->nlist))) {
        if (pdms_verbose >= 1) std::fprintf(stderr, "ERROR: add_poly_data: cannot add nlist el#%d\n", element);
        return drop_poly_data(p);
    }

    if (pdms_verbose >= 3) [[unlikely]] {
        std::fprintf(stderr, "ADD_POLY_DATA: element #%d, %d vertices, flags 0x%02x, vertices:", element,
                     src->nverts, unsigned(src->flags & 0xffu));
        for (int32_t i = 0; i < count; i++) std::fprintf(stderr, " %d", p->vlist[i]);
        std::fprintf(stderr, "\n");
    }
    return p;
}

void free_poly_data(POLY_DATA *p)
{
    if (!p) return;
    pdms_free(p->vlist);
    pdms_free(p->tvlist);
    pdms_free(p->nlist);
    p->vlist = p->tvlist = p->nlist = nullptr;
    p->nverts = 0;
}

}  // namespace pdms
