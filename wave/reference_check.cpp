// References that pointed outside their tables when their element was read: noted as the file
// is read and checked once it has been read whole.
#include <cstdint>
#include <cstdlib>

#include "wave/obj_reader.h"

namespace wave {

using namespace pdms;

struct UNCHECKED_POLY {
    uint32_t elem;  // index in the element table
    int      line;  // line of the statement
};
static UNCHECKED_POLY *unchecked;
static size_t num_unchecked, max_unchecked;

int note_unchecked(uint32_t elem, int line)
{
    if (num_unchecked == max_unchecked) {
        const size_t capacity = max_unchecked ? 2 * max_unchecked : 64;
        auto *grown = static_cast<UNCHECKED_POLY *>(
            std::realloc(unchecked, capacity * sizeof *unchecked));
        if (!grown)
            return 0;
        unchecked = grown;
        max_unchecked = capacity;
    }
    unchecked[num_unchecked++] = UNCHECKED_POLY{elem, line};
    return 1;
}

void forget_unchecked()
{
    std::free(unchecked);
    unchecked = nullptr;
    num_unchecked = max_unchecked = 0;
}

static bool in_table(const int32_t *list, int32_t length, uint32_t count)
{
    for (int32_t k = 0; k < length; k++)
        if (uint32_t(list[k]) >= count)
            return false;
    return true;
}

// Every reference of a polygon must lie in its table once the whole file is known; of a line
// or a point, every vertex reference.
void check_references(const OBJECT *wave)
{
    for (size_t k = 0; k < num_unchecked; k++) {
        const uint32_t elem = unchecked[k].elem;
        bool ok;
        if (wave->elems[elem].type == ELM_POLYGON) {
            const POLY_DATA *p = wave->elems[elem].poly;
            const int32_t normals = (p->flags & POLY_VNORMALS) ? p->nverts : 1;
            ok = in_table(p->vlist, p->nverts, wave->num_verts) &&
                 (!p->tvlist || in_table(p->tvlist, p->nverts, wave->num_tverts)) &&
                 (!p->nlist || in_table(p->nlist, normals, wave->num_norms));
        } else {
            const int32_t *vlist;
            const int32_t n = get_elm_verts(wave, elem, &vlist);
            ok = in_table(vlist, n, wave->num_verts);
        }
        if (!ok) {
            report_failure("ERROR: Bad element record - line %d\n", unchecked[k].line);
            rd_exit(1);
        }
    }
}

}  // namespace wave
