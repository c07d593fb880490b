// The vertex, texture vertex and normal references of a face, line or point statement, read
// into the lists of the element to be added: the short forms of nearly every face in one pass,
// every other text by the general reading, which says what it cannot take.
#include <cstdint>

#include "pdms/pdms.h"
#include "wave/numbers.h"
#include "wave/obj_reader.h"

namespace wave {

using pdms::MAX_VPE;

// The end of a line's text in the line reader's block: its newline, or the carriage return
// before it, which the line reader drops too.
static inline bool at_line_end(const char *p)
{
    return *p == '\n' || (*p == '\r' && p[1] == '\n');
}

// The short form of nearly every face: vertices "v", "v/vt", "v//vn" or "v/vt/vn" apart by
// blanks, every reference positive and of at most seven digits, read in one pass without the
// general reading's cases; 0 for any other text, which the general reading takes. IN_BLOCK: the
// text runs to its line's end in the line reader's block, where *end is set, rather than to a
// NUL.
template <bool IN_BLOCK>
static inline int ld_short_elems(const char *text, const char **end, int32_t *vlist, int32_t *tvlist,
                                 int32_t *nlist, int *tex_used, int *norm_used)
{
    auto ends = [](const char *q) { return IN_BLOCK ? at_line_end(q) : *q == '\0'; };
    const uint32_t num_verts = wave->num_verts, num_tverts = wave->num_tverts, num_norms = wave->num_norms;
    bool outside = false;
    uint32_t any_vt = 0, any_vn = 0;
    int count = 0;
    const char *p = text;
    for (;;) {
        while (*p == ' ')
            p++;
        int n;
        const uint32_t v = eight_digits(p, &n);
        if (n == 0 && ends(p))
            break;
        if (unsigned(n - 1) >= 7 || v == 0 || count == MAX_VPE)
            return 0;
        p += n;
        uint32_t vt = 0, vn = 0;
        if (*p == '/') {
            p++;
            if (*p != '/') {
                vt = eight_digits(p, &n);
                if (unsigned(n - 1) >= 7 || vt == 0)
                    return 0;
                p += n;
            }
            if (*p == '/') {
                vn = eight_digits(p + 1, &n);
                if (unsigned(n - 1) >= 7 || vn == 0)
                    return 0;
                p += 1 + n;
            }
        }
        if (*p != ' ' && !ends(p))
            return 0;
        vlist[count] = table_index(v, INT_OK, num_verts, &outside);
        tvlist[count] = vt ? table_index(vt, INT_OK, num_tverts, &outside) : 0;
        nlist[count] = vn ? table_index(vn, INT_OK, num_norms, &outside) : 0;
        any_vt |= vt;
        any_vn |= vn;
        count++;
    }
    *end = p;
    *tex_used = any_vt != 0;
    *norm_used = any_vn != 0;
    index_outside = outside;
    return count;
}

int ld_block_elems(const char *text, const char **end, int32_t *vlist, int32_t *tvlist, int32_t *nlist,
                   int *tex_used, int *norm_used)
{
    return ld_short_elems<true>(text, end, vlist, tvlist, nlist, tex_used, norm_used);
}

int ld_elems(const char *text, int32_t *vlist, int32_t *tvlist, int32_t *nlist, int *tex_used,
             int *norm_used)
{
    const char *short_end;
    if (const int count = ld_short_elems<false>(text, &short_end, vlist, tvlist, nlist, tex_used, norm_used))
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
