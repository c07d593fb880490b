// The identity transforms and matrix copying.
#include "pdms/pdms.h"

#include <cstring>

namespace pdms {

const MATRIX ident = {1.0, 0.0, 0.0, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0, 0.0, 1.0};
const MATRIX body_ident = {1.0, 0.0, 0.0, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0, 0.0, 1.0};

void copy_mat(MATRIX dst, const MATRIX src) { std::memcpy(dst, src, sizeof(MATRIX)); }

}  // namespace pdms
