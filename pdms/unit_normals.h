// Face normals scaled to unit length many at a time (norm_ops.cpp): the normal pass writes each
// polygon's unscaled sum into the table and has a stretch of them scaled at once, several in one
// vector operation where the processor has them. The result is that of one at a time, bit for bit.
#ifndef PDMS_UNIT_NORMALS_H
#define PDMS_UNIT_NORMALS_H

#include <cstdint>

#include "pdms/pdms.h"

namespace pdms {

// The sum n scaled to unit length: each component in double precision divided by the length of
// the single-precision sum of squares; +z where that is 0 or not finite.
VECTOR unit_normal(VECTOR n);

// unit_normal of each of the count sums at v, in place.
void scale_to_unit(VECTOR *v, uint32_t count);

// The ways scale_to_unit can take: the best the processor has (0), one at a time (1), two at once
// (2), four at once (4, where the processor has it). For tests; false when it cannot take that way.
bool set_unit_scaling(int lanes);

}  // namespace pdms

#endif
