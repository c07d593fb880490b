// The file a scene is written to. A regular file, or a name where no file is yet, gets the scene
// through a new file in the same folder, which takes the output's place only once the scene is
// whole and closed: a run that fails or is ended by a signal leaves the output as it was. A
// device, a pipe or a socket is written directly.
#ifndef IV_SCENE_FILE_H
#define IV_SCENE_FILE_H

#include <cstdio>
#include <string>
#include <thread>
#include <sys/stat.h>

namespace iv {

struct SCENE_FILE {
    FILE       *stream = nullptr;  // what the scene is written to
    std::string path;              // the output as given
    std::string target;            // the file written or replaced: the output, links followed
    std::string temp;              // the new file beside the target, empty when writing the target
    int         existing_fd = -1;  // the regular file being replaced, open while it is
    bool        replacing = false; // the new file is to take an existing file's place
    std::thread dropping;          // gives back the cached pages of the file being replaced
    bool        in_place = false;  // no new file could be made: the target is written over
    off_t       old_length = 0;    // in place: the target's length before
    bool        known = false;     // st describes the file that is written or replaced
    struct stat st;
};

// Results are 0, or the system's error number of the call that failed.

// Opens the scene's file for the output at path; on failure nothing was made.
int open_scene_file(SCENE_FILE *f, const char *path);

// Closes the scene's file. With ok (every write succeeded) the scene takes the output's place;
// without it, or when that fails, the new file is removed (a target written in place too).
int close_scene_file(SCENE_FILE *f, bool ok);

// Closes the scene's file before anything was written to it, leaving the output as it was.
void discard_scene_file(SCENE_FILE *f);

}  // namespace iv

#endif
