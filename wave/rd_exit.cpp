// Fatal ends of a reading run: the reader's threads are stopped, then the process ends, or a
// harness's handler takes over.
#include <cstdio>
#include <cstdlib>

#include "wave/chunk_reader.h"
#include "wave/wave.h"

namespace wave {

static rd_exit_handler exit_handler = nullptr;

void set_rd_exit_handler(rd_exit_handler handler)
{
    exit_handler = handler;
}

void rd_exit(int status)
{
    chunk_reader_abandon();
    if (exit_handler)
        exit_handler(status);
    std::fflush(stderr);
    std::exit(status);
}

}  // namespace wave
