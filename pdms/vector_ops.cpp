// Vector operations of the store, in single precision unless a step says otherwise.
#include "pdms/pdms.h"

#include <cmath>
#include <cstdio>

namespace pdms {

// Returns the length before scaling, or 0 with v unchanged when the single-precision sum is 0,
// which also happens when tiny squares underflow. (3, 4, 0) sums to 25, returns 5 and becomes
// (0.6, 0.8, 0).
double normalize_vector(VECTOR *v)
{
    float s = v->x * v->x + v->y * v->y;
    s = s + v->z * v->z;
    double sum = s;
    if (sum == 0.0) return 0.0;
    double length = std::sqrt(sum);
    v->x = float(double(v->x) / length);
    v->y = float(double(v->y) / length);
    v->z = float(double(v->z) / length);
    return length;
}

// The sum is formed in single precision and widened only on return.
double dot_prod(const VECTOR *a, const VECTOR *b)
{
    float d = a->x * b->x + a->y * b->y;
    d = d + a->z * b->z;
    return d;
}

void vector_default(VECTOR *v)
{
    v->x = v->y = v->z = 0.0f;
}

// The normal is used at the length it has. Normal (0, 0, 1) through point (1, 2, 5) gives 0, 0, 1,
// -5, so points on the plane evaluate to 0.
void set_plane_eq(const VECTOR *point, const VECTOR *normal, float plane[4])
{
    plane[0] = normal->x;
    plane[1] = normal->y;
    plane[2] = normal->z;
    float d = plane[0] * point->x + plane[1] * point->y;
    d = d + plane[2] * point->z;
    plane[3] = -d;
    if (pdms_verbose >= 1)
        std::fprintf(stderr, "set_plane_eq: vertice %f %f %f yielding planar eq %f %f %f %f\n", point->x, point->y,
                     point->z, plane[0], plane[1], plane[2], plane[3]);
}

}  // namespace pdms
