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

#include "iv/signal_cleanup.h"

namespace iv {

static const int GUARDED_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};
constexpr int NUM_GUARDED = int(sizeof GUARDED_SIGNALS / sizeof GUARDED_SIGNALS[0]);

static struct sigaction earlier[NUM_GUARDED];  // each signal's action before the guard
static bool handled[NUM_GUARDED];              // our handler is in place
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
    for (int i = 0; i < NUM_GUARDED; i++)
        if (GUARDED_SIGNALS[i] == sig)
            sigaction(sig, &earlier[i], nullptr);
    raise(sig);
    errno = saved_errno;
}

// A signal the process ignores stays ignored: a run under nohup goes on after SIGHUP.
static void install_handlers()
{
    struct sigaction action = {};
    action.sa_handler = remove_guarded;
    sigemptyset(&action.sa_mask);
    for (int sig : GUARDED_SIGNALS)
        sigaddset(&action.sa_mask, sig);
    for (int i = 0; i < NUM_GUARDED; i++) {
        if (handled[i] || sigaction(GUARDED_SIGNALS[i], nullptr, &earlier[i]) != 0 ||
            earlier[i].sa_handler == SIG_IGN)
            continue;
        handled[i] = sigaction(GUARDED_SIGNALS[i], &action, nullptr) == 0;
    }
}

static void restore_handlers()
{
    for (int i = 0; i < NUM_GUARDED; i++)
        if (handled[i]) {
            sigaction(GUARDED_SIGNALS[i], &earlier[i], nullptr);
            handled[i] = false;
        }
}

void hold_signals()
{
    if (hold_depth++ > 0)
        return;
    sigset_t set;
    sigemptyset(&set);
    for (int sig : GUARDED_SIGNALS)
        sigaddset(&set, sig);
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
        install_handlers();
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
    install_handlers();
    release_signals();
}

void unguard_file()
{
    hold_signals();
    guarded.store(nullptr);
    guarded_fd.store(-1);
    restore_handlers();
    guarded_path.clear();
    release_signals();
}

}  // namespace iv
