// A handler of our own in front of the actions a set of signals had before: the handler does its
// part, then passes the signal on to the earlier action, so that a signal that ends the process
// still ends it, by that signal. A signal the process ignores stays ignored: a run under nohup
// goes on after SIGHUP. Used by the guarded file (signal_cleanup.cpp) and the progress line.
#ifndef IV_SIGNAL_CHAIN_H
#define IV_SIGNAL_CHAIN_H

#include <csignal>
#include <cstddef>

namespace iv {

template <size_t N>
class SIGNAL_CHAIN {
public:
    explicit constexpr SIGNAL_CHAIN(const int (&signals)[N]) : signals_(signals) {}

    // Puts handler in front of each signal's action, except where it is there already or the
    // signal is ignored. While it runs, the other signals of the set wait.
    void install(void (*handler)(int))
    {
        struct sigaction action = {};
        action.sa_handler = handler;
        action.sa_mask = set();
        for (size_t i = 0; i < N; i++) {
            if (handled_[i] || sigaction(signals_[i], nullptr, &earlier_[i]) != 0 ||
                earlier_[i].sa_handler == SIG_IGN)
                continue;
            handled_[i] = sigaction(signals_[i], &action, nullptr) == 0;
        }
    }

    // From the handler: sig's earlier action back in place, and sig raised again, which that
    // action meets once the handler has returned. Only calls that a signal handler may make.
    void pass_on(int sig) const
    {
        for (size_t i = 0; i < N; i++)
            if (signals_[i] == sig)
                sigaction(sig, &earlier_[i], nullptr);
        raise(sig);
    }

    // Puts the earlier actions back, where handler is still the one in place.
    void restore(void (*handler)(int))
    {
        for (size_t i = 0; i < N; i++) {
            struct sigaction now;
            if (handled_[i] && sigaction(signals_[i], nullptr, &now) == 0 && now.sa_handler == handler)
                sigaction(signals_[i], &earlier_[i], nullptr);
            handled_[i] = false;
        }
    }

    sigset_t set() const
    {
        sigset_t signals;
        sigemptyset(&signals);
        for (size_t i = 0; i < N; i++)
            sigaddset(&signals, signals_[i]);
        return signals;
    }

private:
    const int (&signals_)[N];
    struct sigaction earlier_[N] = {};
    bool handled_[N] = {};
};

}  // namespace iv

#endif
