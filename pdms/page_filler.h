// A thread that asks the system for the pages of the tables and pool blocks a pass fills next
// (norm_ops.cpp), so that a pass on one thread with a second processor free finds its fresh
// pages present rather than waiting at each for the system to clear it.
#ifndef PDMS_PAGE_FILLER_H
#define PDMS_PAGE_FILLER_H

namespace pdms {

// While one that fills lives, it is the store's prefault handler, its thread taking the requests
// in turn, a slice at a time. It does nothing where a program has a handler of its own installed
// or no thread can be had. Requests not yet served when it ends are dropped.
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
