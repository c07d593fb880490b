#include "iv/iv.h"

// placeholder until the writer lands
namespace iv {
int rd_mtl4iv(pdms::OBJECT *, const char *) { return 0; }
int wt_object_iv(const char *, pdms::OBJECT *, int, int, const char *) { return 0; }
}
