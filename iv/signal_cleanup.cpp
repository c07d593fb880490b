// The guarded file and the signals that remove it. The handler does only what a signal handler
// may: it unlinks the file, puts back the signal's earlier action and raises the signal again,
// which that action then meets once the handler has returned.
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include "iv/signal_chain.h"
#include "iv/signal_cleanup.h"

namespace iv {

static const int GUARDED_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};
static SIGNAL_CHAIN guarding(GUARDED_SIGNALS);

static std::string guarded_path;
static std::atomic<const char *> guarded{nullptr};
static std::atomic<int> guarded_fd{-1};
static sigset_t held_mask;                      // the mask before the outermost hold
static int hold_depth = 0;

static void remove_guarded(int sig)
{
    const int saved_errno = errno;
    const int fd = guarded_fd.exchange(-1);
    if (const char *path = guarded.exchange(nullptr); path && unlink(path) != 0 && fd >= 0) {
        [[maybe_unused]] const int ignored = ftruncate(fd, 0);
    }
    guarding.pass_on(sig);
    errno = saved_errno;
}

void hold_signals()
{
    if (hold_depth++ > 0)
        return;
    const sigset_t set = guarding.set();
    pthread_sigmask(SIG_BLOCK, &set, &held_mask);
}

void release_signals()
{
    if (--hold_depth == 0)
        pthread_sigmask(SIG_SETMASK, &held_mask, nullptr);
}

int make_guarded_file(std::string *pattern)
{
    hold_signals();
    int fd = mkostemp(pattern->data(), O_CLOEXEC);
    const int error = errno;
    if (fd >= 0) {
        guarded_path = *pattern;
        guarded.store(guarded_path.c_str());
        guarding.install(remove_guarded);
    }
    release_signals();
    errno = error;
    return fd;
}

void guard_file(const char *path, int fd)
{
    hold_signals();
    guarded_fd.store(fd);
    guarded_path = path;
    guarded.store(guarded_path.c_str());
    guarding.install(remove_guarded);
    release_signals();
}

void unguard_file()
{
    hold_signals();
    guarded.store(nullptr);
    guarded_fd.store(-1);
    guarding.restore(remove_guarded);
    guarded_path.clear();
    release_signals();
}

}  // namespace iv
