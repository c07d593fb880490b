// The scaling of face normals to unit length, one at a time and several at once. Every way
// divides the same double-precision components by the same correctly rounded square root and
// rounds each quotient to single precision, so every way gives the same bits.
#include "pdms/unit_normals.h"

#include <cmath>
#include <cstring>

#if defined(__x86_64__) && defined(__SSE2__)
#include <immintrin.h>
#define PDMS_X86_VECTORS 1
#endif

namespace pdms {

static inline float square_sum(float x, float y, float z)
{
    float s = x * x + y * y;
    return s + z * z;
}

// A sum of squares that gives a direction: neither 0 nor infinite nor a NaN.
static inline bool has_direction(float s)
{
    return s > 0.0f && s <= 3.40282347e38f;
}

VECTOR unit_normal(VECTOR n)
{
    const double length = normalize_vector(&n);
    if (length == 0.0 || !std::isfinite(length)) return VECTOR{0.0f, 0.0f, 1.0f};
    return n;
}

static void scale_one_by_one(VECTOR *v, uint32_t count)
{
    for (uint32_t i = 0; i < count; i++) v[i] = unit_normal(v[i]);
}

#if PDMS_X86_VECTORS
// Two sums at a time: their lengths in one square root, their six components in three divisions.
static void scale_two_at_once(VECTOR *v, uint32_t count)
{
    uint32_t i = 0;
    for (; i + 2 <= count; i += 2) {
        float f[6];
        std::memcpy(f, &v[i], sizeof f);
        const float s0 = square_sum(f[0], f[1], f[2]), s1 = square_sum(f[3], f[4], f[5]);
        const __m128d length = _mm_sqrt_pd(_mm_set_pd(double(s1), double(s0)));
        const __m128d l0 = _mm_unpacklo_pd(length, length), l1 = _mm_unpackhi_pd(length, length);
        const __m128 a = _mm_cvtpd_ps(_mm_div_pd(_mm_set_pd(double(f[1]), double(f[0])), l0));
        const __m128 b = _mm_cvtpd_ps(_mm_div_pd(_mm_set_pd(double(f[3]), double(f[2])), length));
        const __m128 c = _mm_cvtpd_ps(_mm_div_pd(_mm_set_pd(double(f[5]), double(f[4])), l1));
        _mm_storel_pi(reinterpret_cast<__m64 *>(&f[0]), a);
        _mm_storel_pi(reinterpret_cast<__m64 *>(&f[2]), b);
        _mm_storel_pi(reinterpret_cast<__m64 *>(&f[4]), c);
        std::memcpy(&v[i], f, sizeof f);
        if (!has_direction(s0)) v[i] = VECTOR{0.0f, 0.0f, 1.0f};
        if (!has_direction(s1)) v[i + 1] = VECTOR{0.0f, 0.0f, 1.0f};
    }
    scale_one_by_one(v + i, count - i);
}

// Four sums at a time: their twelve components read as three vectors of four, each divided by
// the lengths of the sums they belong to.
__attribute__((target("avx2"))) static void scale_four_at_once(VECTOR *v, uint32_t count)
{
    uint32_t i = 0;
    for (; i + 4 <= count; i += 4) {
        float *f = &v[i].x;
        const __m128 a = _mm_loadu_ps(f), b = _mm_loadu_ps(f + 4), c = _mm_loadu_ps(f + 8);
        const float s[4] = {square_sum(f[0], f[1], f[2]), square_sum(f[3], f[4], f[5]),
                            square_sum(f[6], f[7], f[8]), square_sum(f[9], f[10], f[11])};
        const __m256d length = _mm256_sqrt_pd(_mm256_cvtps_pd(_mm_loadu_ps(s)));
        // a: x0 y0 z0 x1, b: y1 z1 x2 y2, c: z2 x3 y3 z3
        const __m256d la = _mm256_permute4x64_pd(length, 0x40);
        const __m256d lb = _mm256_permute4x64_pd(length, 0xa5);
        const __m256d lc = _mm256_permute4x64_pd(length, 0xfe);
        _mm_storeu_ps(f, _mm256_cvtpd_ps(_mm256_div_pd(_mm256_cvtps_pd(a), la)));
        _mm_storeu_ps(f + 4, _mm256_cvtpd_ps(_mm256_div_pd(_mm256_cvtps_pd(b), lb)));
        _mm_storeu_ps(f + 8, _mm256_cvtpd_ps(_mm256_div_pd(_mm256_cvtps_pd(c), lc)));
        for (int k = 0; k < 4; k++)
            if (!has_direction(s[k])) v[i + k] = VECTOR{0.0f, 0.0f, 1.0f};
    }
    scale_one_by_one(v + i, count - i);
}
#endif

using SCALING = void (*)(VECTOR *, uint32_t);

static SCALING best_scaling()
{
#if PDMS_X86_VECTORS
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2")) return scale_four_at_once;
    return scale_two_at_once;
#else
    return scale_one_by_one;
#endif
}

static SCALING scaling = best_scaling();

void scale_to_unit(VECTOR *v, uint32_t count)
{
    scaling(v, count);
}

bool set_unit_scaling(int lanes)
{
    switch (lanes) {
    case 0: scaling = best_scaling(); return true;
    case 1: scaling = scale_one_by_one; return true;
#if PDMS_X86_VECTORS
    case 2: scaling = scale_two_at_once; return true;
    case 4:
        if (!__builtin_cpu_supports("avx2")) return false;
        scaling = scale_four_at_once;
        return true;
#endif
    default: return false;
    }
}

}  // namespace pdms
