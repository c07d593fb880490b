// The material library lookup's record of what it read, for the writer.
#ifndef IV_MATERIAL_LIBRARY_H
#define IV_MATERIAL_LIBRARY_H

#include <sys/stat.h>

namespace iv {

// Whether st is the file of a material library that rd_mtl4iv read in this run.
bool is_material_library(const struct stat &st);

}  // namespace iv

#endif
