// A thread that asks the system for the pages of the store's new table room and pool blocks
// while the reading thread goes on filling what lies before them, so that the first write to
// each page finds it present instead of waiting for the system to clear it. The parallel
// reading runs it while it commits statements.
#ifndef WAVE_PAGE_HELPER_H
#define WAVE_PAGE_HELPER_H

namespace wave {

// Installs the store's prefault handler and starts the thread; false, with nothing installed,
// when there is no thread for it.
bool page_helper_start();

// Removes the handler and ends the thread; requests not yet served are dropped.
void page_helper_stop();

}  // namespace wave

#endif
