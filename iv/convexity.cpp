// The convexity test of the scene's shape hints: linear in the corners of each polygon, and only
// for polygons of four corners or more, until the first one that is not convex.
#include "iv/convexity.h"

#include <cmath>

namespace iv {

using namespace pdms;

namespace {

struct POINT3 {
    double x, y, z;
};

inline POINT3 corner(const VERTEX *verts, const int32_t *vlist, int32_t k)
{
    const VERTEX &v = verts[vlist[k]];
    return POINT3{v.x, v.y, v.z};
}

inline POINT3 minus(const POINT3 &a, const POINT3 &b) { return POINT3{a.x - b.x, a.y - b.y, a.z - b.z}; }

inline double length(const POINT3 &a) { return std::sqrt(a.x * a.x + a.y * a.y + a.z * a.z); }

}  // namespace

bool polygon_convex(const VERTEX *verts, const int32_t *vlist, int32_t count)
{
    if (count < 4)
        return true;

    // the Newell normal, in double precision
    POINT3 n{0, 0, 0};
    for (int32_t k = 0; k < count; k++) {
        const POINT3 a = corner(verts, vlist, k), b = corner(verts, vlist, (k + 1) % count);
        n.x += (a.y - b.y) * (a.z + b.z);
        n.y += (a.z - b.z) * (a.x + b.x);
        n.z += (a.x - b.x) * (a.y + b.y);
    }
    const double n_length = length(n);
    if (!(n_length > 0))
        return true;  // no plane to turn in: nothing is drawn

    // Which way each corner turns; rounding makes a straight corner turn by a hair either way,
    // so turns below this share of the two edges' lengths count as straight.
    constexpr double STRAIGHT = 1e-9;
    // The corners go round the normal once when, in the plane that the normal's largest
    // component is dropped from, the first coordinate of the edges changes sign twice.
    const double ax = std::fabs(n.x), ay = std::fabs(n.y), az = std::fabs(n.z);
    auto first_coordinate = [ax, ay, az](const POINT3 &e) { return ax >= ay && ax >= az ? e.y : e.x; };

    bool left = false, right = false;
    int sign_changes = 0, first_sign = 0, last_sign = 0;
    POINT3 prev = minus(corner(verts, vlist, 0), corner(verts, vlist, count - 1));
    for (int32_t k = 0; k < count; k++) {
        const POINT3 next = minus(corner(verts, vlist, (k + 1) % count), corner(verts, vlist, k));
        const POINT3 c{prev.y * next.z - prev.z * next.y, prev.z * next.x - prev.x * next.z,
                       prev.x * next.y - prev.y * next.x};
        const double turn = (c.x * n.x + c.y * n.y + c.z * n.z) / n_length;
        if (std::fabs(turn) > STRAIGHT * length(prev) * length(next)) {
            (turn > 0 ? left : right) = true;
            if (left && right)
                return false;
        }
        const double u = first_coordinate(next);
        const int sign = u > 0 ? 1 : u < 0 ? -1 : 0;
        if (sign != 0) {
            if (last_sign != 0 && sign != last_sign)
                sign_changes++;
            if (first_sign == 0)
                first_sign = sign;
            last_sign = sign;
        }
        prev = next;
    }
    if (first_sign != 0 && last_sign != first_sign)
        sign_changes++;  // round the end back to the first edge
    return sign_changes <= 2;
}

bool scene_polygons_convex(const OBJECT *obj, int group_sep)
{
    for (uint32_t i = 0; i < obj->num_elems; i++) {
        const ELEMENT &e = obj->elems[i];
        if (e.type != ELM_POLYGON || !e.poly || e.poly->nverts < 4 || !e.poly->vlist)
            continue;
        if (group_sep && (e.group < 0 || uint32_t(e.group) >= obj->num_group_names))
            continue;
        const POLY_DATA &p = *e.poly;
        bool in_table = true;
        for (int32_t k = 0; k < p.nverts && in_table; k++)
            in_table = uint32_t(p.vlist[k]) < obj->num_verts;
        if (in_table && !polygon_convex(obj->verts, p.vlist, p.nverts))
            return false;
    }
    return true;
}

}  // namespace iv
