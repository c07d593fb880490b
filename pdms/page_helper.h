// Threads that ask the system for the pages of the store's new table room and pool blocks while
// the reading thread goes on filling what lies before them, so that the first write to each page
// finds it present instead of waiting for the system to clear it. The parallel reading runs them
// while it commits statements.
#ifndef PDMS_PAGE_HELPER_H
#define PDMS_PAGE_HELPER_H

namespace pdms {

// Installs the store's prefault handler and starts up to threads threads, which share the
// requests slice by slice; false, with nothing installed, when there is no thread for it.
bool page_helper_start(int threads);

// Removes the handler and ends the threads; requests not yet served are dropped.
void page_helper_stop();

// While one that fills lives, the page helper runs with one thread beside a pass on one thread
// (the face normals of norm_ops.cpp), so that with a second processor free the pass finds its
// fresh pages present. It does nothing where a handler is installed already (a program's own, or
// the running page helper) or no thread can be had.
class PAGE_FILLER {
public:
    explicit PAGE_FILLER(bool fills);
    ~PAGE_FILLER();
    PAGE_FILLER(const PAGE_FILLER &) = delete;
    PAGE_FILLER &operator=(const PAGE_FILLER &) = delete;

private:
    bool installed = false;
};

}  // namespace pdms

#endif
