// The vertex, texture vertex and normal references of a face, line or point statement, read
// into the lists of the element to be added: the short forms of nearly every face in one pass,
// every other text by the general reading, which says what it cannot take.
#include <cstdint>

#include "pdms/pdms.h"
#include "wave/numbers.h"
#include "wave/obj_reader.h"
#include "wave/plain_statements.h"

namespace wave {

using pdms::MAX_VPE;

// The short forms, read into the lists against the tables as they stand; 0 for any other text.
// A short text in the block with room enough to limit is read at once.
template <bool IN_BLOCK>
static inline int ld_short_elems(const char *text, const char *limit, const char **end, int32_t *vlist,
                                 int32_t *tvlist, int32_t *nlist, int *tex_used, int *norm_used)
{
    const uint32_t num_verts = wave->num_verts, num_tverts = wave->num_tverts, num_norms = wave->num_norms;
    bool any_vt, any_vn;
    // the references are positive and of at most seven digits: table_index without its branches
    uint32_t outside = 0;
    auto take = [&](int k, uint32_t v, uint32_t vt, uint32_t vn) {
        vlist[k] = int32_t(v - 1);
        tvlist[k] = int32_t(vt - (vt != 0));
        nlist[k] = int32_t(vn - (vn != 0));
        outside |= uint32_t(v > num_verts) | uint32_t(vt > num_tverts) | uint32_t(vn > num_norms);
    };
    int count = 0;
    if (IN_BLOCK && limit && limit - text >= SHORT_AT_ONCE_READS)
        count = read_short_refs_at_once(text, end, &any_vt, &any_vn, take);
    if (count == 0)
        count = read_short_refs<IN_BLOCK>(text, end, &any_vt, &any_vn, take);
    if (count == 0)
        return 0;
    *tex_used = any_vt;
    *norm_used = any_vn;
    index_outside = outside != 0;
    return count;
}

int ld_block_elems(const char *text, const char *limit, const char **end, int32_t *vlist, int32_t *tvlist,
                   int32_t *nlist, int *tex_used, int *norm_used)
{
    return ld_short_elems<true>(text, limit, end, vlist, tvlist, nlist, tex_used, norm_used);
}

int ld_elems(const char *text, int32_t *vlist, int32_t *tvlist, int32_t *nlist, int *tex_used,
             int *norm_used)
{
    const char *short_end;
    if (const int count =
            ld_short_elems<false>(text, nullptr, &short_end, vlist, tvlist, nlist, tex_used, norm_used))
        return count;
    *tex_used = 0;
    *norm_used = 0;
    // the table sizes as they stand before this statement, which adds to none of them
    const uint32_t num_verts = wave->num_verts, num_tverts = wave->num_tverts, num_norms = wave->num_norms;
    bool outside = false;
    index_outside = false;
    int64_t count = 0;
    const char *p = text;
    for (;;) {
        const char *end;
        int64_t v;
        const INT_STATUS v_status = parse_int(p, &end, &v);
        if (v_status != INT_RANGE && v == 0)
            break;  // no number, the end of the text, or the index 0
        p = end;

        int64_t vt = 0, vn = 0;
        INT_STATUS vt_status = INT_NONE, vn_status = INT_NONE;
        if (*p == '/') {
            p++;
            if (*p != '/') {
                vt_status = parse_int(p, &end, &vt);
                if (vt_status == INT_NONE) {
                    report(1, "WARNING: couldn't convert text vertex on line %d\n", curr_line);
                    return 0;
                }
                *tex_used = 1;
                p = end;
            }
            if (*p == '/') {
                p++;
                vn_status = parse_int(p, &end, &vn);
                if (vn_status == INT_NONE) {
                    report(1, "WARNING: couldn't convert normal index on line %d\n", curr_line);
                    return 0;
                }
                *norm_used = 1;
                p = end;
            }
        }

        if (count < MAX_VPE) {
            vlist[count] = table_index(v, v_status, num_verts, &outside);
            // a vertex without a texture vertex or normal index gets 0 in that list
            if (tvlist)
                tvlist[count] = vt_status == INT_NONE ? 0 : table_index(vt, vt_status, num_tverts, &outside);
            if (nlist)
                nlist[count] = vn_status == INT_NONE ? 0 : table_index(vn, vn_status, num_norms, &outside);
        }
        count++;
    }

    index_outside = outside;
    if (count <= MAX_VPE)
        return int(count);
    report_failure("LD_ELEMS: %lld vertices detected for element %u ", static_cast<long long>(count),
                   wave->num_elems);
    report_failure("truncated to %d MAX_VPE\n", int(MAX_VPE));
    report_failure("NON-FATAL ERROR: line %d\n", curr_line);
    return MAX_VPE;
}

}  // namespace wave
