// The return of pooled lists a caller took in a run and did not use (poly_ops.cpp), for the face
// normal pass of norm_ops.cpp, which takes its lists in runs before it knows how many it needs.
#ifndef PDMS_POOLED_LISTS_H
#define PDMS_POOLED_LISTS_H

#include "pdms/pdms.h"

namespace pdms {

// Gives back the lists of count entries of run from number kept on, so that the next list is
// placed where it would have been had the run held kept lists; kept is at least 1. Nothing may
// have been taken from obj's lists since the run.
void give_back_obj_int_lists(OBJECT *obj, int32_t count, const INT_LIST_RUN &run, uint32_t kept);

}  // namespace pdms

#endif
