// The fixed texts that a run of the built program writes to standard error, for the tests that
// compare its whole output. MESHPORT_VERSION is the project's version, defined by the build.
#ifndef TESTS_RUN_TEXTS_H
#define TESTS_RUN_TEXTS_H

#include <string>

namespace run_texts {

inline const std::string RULE(75, '_');
inline const std::string BANNER = "\n" + RULE + "\n" +
                                  "Meshport version 1.0 (build " MESHPORT_VERSION ")\n"
                                  "Documentation: README.md of the Meshport sources\n"
                                  "Problems and questions: the Meshport issue tracker\n" +
                                  RULE + "\n";
inline const std::string READ_DONE = "GEOMETRY HAS BEEN READ ... READING MATERIAL FILE \n";
inline const std::string COMPLETE = "\nmeshport: complete\n";
inline const std::string NORMALS =
    "Generating normals for all polygons without explicitnormals defined\n"
    "NOTE: smoothing groups are currently not accounted for\n";
inline const std::string NORMALS_GROWN = "REALLOC: added more normals storage (3000 new max)\n";
inline const std::string NO_MATERIALS = "\nINFO: no materials defined in file\n\n";
inline const std::string TO_STDOUT = "Writing to stdout\n";

}  // namespace run_texts

#endif
