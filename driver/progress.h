// The progress line of a long run on a terminal: "meshport: reading 45%", then "meshport:
// writing 80%", redrawn in place by a thread of its own at most ten times a second. Every other
// text written to standard error while the line is up first erases it; so does the end of each
// phase. Nothing is shown when standard error is not a terminal, so scripts see the same texts.
#ifndef DRIVER_PROGRESS_H
#define DRIVER_PROGRESS_H

#include <cstdint>

#include "pdms/pdms.h"

// Inputs smaller than this are read and written before a line would be worth showing.
constexpr int64_t PROGRESS_INPUT = int64_t(64) << 20;

// Whether the run shows progress: standard error is a terminal and the input (path, or standard
// input when null) a regular file of PROGRESS_INPUT bytes or more. *size receives its size.
bool wants_progress(const char *in_path, int64_t *size);

// Shows the line of one phase while it runs, as the bytes the reader has taken in or the writer
// has formatted out of total. Returns false when no thread could be had; the run then goes on
// without the line.
enum PROGRESS_PHASE { PROGRESS_READING, PROGRESS_WRITING };
bool begin_progress(PROGRESS_PHASE phase, int64_t total);

// The bytes of obj's scene, estimated for the writer's percentage.
int64_t scene_size_estimate(const pdms::OBJECT *obj, int binary);

// Erases the line and stops its thread; nothing when no line is up. Also run at exit.
void end_progress();

#endif
