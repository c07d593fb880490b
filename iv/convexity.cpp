// The convexity test of the scene's shape hints: linear in the corners of each polygon, and only
// for polygons of four corners or more, until the first one that is not convex.
#include "iv/convexity.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <sched.h>
#include <thread>
#include <vector>
#include <exception>

namespace iv {

using namespace pdms;

namespace {

struct POINT3 {
    double x, y, z;
};

inline POINT3 minus(const POINT3 &a, const POINT3 &b) { return POINT3{a.x - b.x, a.y - b.y, a.z - b.z}; }

inline double dot(const POINT3 &a, const POINT3 &b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

inline POINT3 cross(const POINT3 &a, const POINT3 &b)
{
    return POINT3{a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

}  // namespace

// The test on the corners that point(k) gives, k in 0 .. count - 1, and the edges from each to
// the next that edge(k) gives.
template <class POINT, class EDGE>
static bool corners_convex(int32_t count, POINT point, EDGE edge)
{
    // the Newell normal
    POINT3 n{0, 0, 0};
    for (int32_t k = 0; k < count; k++) {
        const POINT3 a = point(k), b = point(k + 1 < count ? k + 1 : 0);
        n.x += (a.y - b.y) * (a.z + b.z);
        n.y += (a.z - b.z) * (a.x + b.x);
        n.z += (a.x - b.x) * (a.y + b.y);
    }
    if (!(dot(n, n) > 0))
        return true;  // no plane to turn in: nothing is drawn

    // Which way each corner turns along the normal. Rounding makes a straight corner turn by a
    // hair either way, so a turn below this share of the largest counts as straight.
    constexpr double STRAIGHT = 1e-9;
    double most = 0, least = 0;  // the largest turn each way
    POINT3 prev = edge(count - 1);
    for (int32_t k = 0; k < count; k++) {
        const POINT3 next = edge(k);
        const double turn = dot(cross(prev, next), n);
        most = turn > most ? turn : most;
        least = turn < least ? turn : least;
        prev = next;
    }
    const double largest = most > -least ? most : -least;
    if (most > STRAIGHT * largest && -least > STRAIGHT * largest)
        return false;
    // Corners that all turn one way go round the normal once or more; four of them, each turning
    // by less than half a turn, cannot go round twice. Otherwise they go round once when, in the
    // plane that the normal's largest component is dropped from, the first coordinate of the
    // edges changes sign twice.
    if (count == 4)
        return true;
    const double ax = std::fabs(n.x), ay = std::fabs(n.y), az = std::fabs(n.z);
    const bool drop_x = ax >= ay && ax >= az;
    int sign_changes = 0, first_sign = 0, last_sign = 0;
    for (int32_t k = 0; k < count; k++) {
        const POINT3 e = edge(k);
        const double u = drop_x ? e.y : e.x;
        const int sign = u > 0 ? 1 : u < 0 ? -1 : 0;
        if (sign != 0) {
            if (last_sign != 0 && sign != last_sign)
                sign_changes++;
            if (first_sign == 0)
                first_sign = sign;
            last_sign = sign;
        }
    }
    if (first_sign != 0 && last_sign != first_sign)
        sign_changes++;  // round the end back to the first edge
    return sign_changes <= 2;
}

bool polygon_convex(const VERTEX *verts, const int32_t *vlist, int32_t count)
{
    if (count < 4)
        return true;
    auto from_table = [verts, vlist](int32_t k) {
        const VERTEX &v = verts[vlist[k]];
        return POINT3{v.x, v.y, v.z};
    };
    // Most polygons are small: their corners are read from the table once, and their edges made
    // once. Larger ones are read as the test goes.
    constexpr int32_t SMALL = 16;
    if (count > SMALL)
        return corners_convex(count, from_table, [&from_table, count](int32_t k) {
            return minus(from_table(k + 1 < count ? k + 1 : 0), from_table(k));
        });
    POINT3 corners[SMALL], edges[SMALL];
    for (int32_t k = 0; k < count; k++)
        corners[k] = from_table(k);
    for (int32_t k = 0; k < count; k++)
        edges[k] = minus(corners[k + 1 < count ? k + 1 : 0], corners[k]);
    return corners_convex(count, [&corners](int32_t k) { return corners[k]; },
                          [&edges](int32_t k) { return edges[k]; });
}

// Whether the polygons of elements [first, last) that the scene draws are convex; stops at the
// first that is not, or when another part of the test has found one.
static bool polygons_convex(const OBJECT *obj, int group_sep, uint32_t first, uint32_t last,
                            const std::atomic<bool> *found)
{
    for (uint32_t i = first; i < last; i++) {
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
        if ((i & 0xFFFF) == 0 && found && found->load(std::memory_order_relaxed))
            return true;  // the answer is known
    }
    return true;
}

static int usable_processors()
{
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0)
        return CPU_COUNT(&set);
    return 1;
}

// Large tables are split among up to four threads; the answer is the same.
bool scene_polygons_convex(const OBJECT *obj, int group_sep)
{
    constexpr uint32_t PER_THREAD = 100000;  // fewer elements are not worth a thread
    const uint32_t n = obj->num_elems;
    const int parts = std::min<int64_t>({4, usable_processors(), n / PER_THREAD});
    if (parts <= 1)
        return polygons_convex(obj, group_sep, 0, n, nullptr);
    std::atomic<bool> found{false};
    std::vector<std::thread> threads;
    auto part = [&](int k) {
        const uint32_t first = uint32_t(uint64_t(n) * uint64_t(k) / uint64_t(parts));
        const uint32_t last = uint32_t(uint64_t(n) * uint64_t(k + 1) / uint64_t(parts));
        if (!polygons_convex(obj, group_sep, first, last, &found))
            found = true;
    };
    try {
        for (int k = 1; k < parts; k++)
            threads.emplace_back(part, k);
    } catch (const std::exception &) {
        // fewer threads: the parts without one are tested here
    }
    part(0);
    for (int k = int(threads.size()) + 1; k < parts; k++)
        part(k);
    for (std::thread &t : threads)
        t.join();
    return !found;
}

}  // namespace iv
