// The material library lookup's record of what it read, for the writer and the texture images.
#ifndef IV_MATERIAL_LIBRARY_H
#define IV_MATERIAL_LIBRARY_H

#include <sys/stat.h>

namespace iv {

// Whether st is the file of a material library that rd_mtl4iv read in this run.
bool is_material_library(const struct stat &st);

// The libraries rd_mtl4iv read, in the order read (mtl_library_path of iv.h is the first).
int         num_mtl_libraries_read();
const char *mtl_library_read(int i);

// The library whose definition gave the material of a texture map, by the map's own file name
// (the pointer in the material table); null when no library read in this run did.
const char *mtl_library_of_map(const char *map_file);

}  // namespace iv

#endif
