// Threads that ask the system for the pages of the store's new table room and pool blocks while
// the reading thread goes on filling what lies before them, so that the first write to each page
// finds it present instead of waiting for the system to clear it. The parallel reading runs them
// while it commits statements.
#ifndef WAVE_PAGE_HELPER_H
#define WAVE_PAGE_HELPER_H

namespace wave {

// Installs the store's prefault handler and starts up to threads threads, which share the
// requests slice by slice; false, with nothing installed, when there is no thread for it.
bool page_helper_start(int threads);

// Removes the handler and ends the threads; requests not yet served are dropped.
void page_helper_stop();

}  // namespace wave

#endif
