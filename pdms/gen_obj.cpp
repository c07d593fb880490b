#include "pdms/pdms.h"

// placeholder until the store lands
namespace pdms {
int32_t pdms_verbose = 0;
void set_pdms_verbose() { pdms_verbose = 1; }
void clear_pdms_verbose() { pdms_verbose = 0; }
}
