// Ctrl-C and SIGTERM end a program that reads traces the way the end of its
// input ends it: the handler only notes the signal (and tells live captures
// to stop waiting), the reading loop asks stop_requested() after each packet
// and, once it is set, reads no more and finishes as at the end of the last
// trace: every result so far is written, every output closed whole. A
// second Ctrl-C ends the program at once.
#ifndef SUITE_CLI_SIGNALS_H
#define SUITE_CLI_SIGNALS_H

#include <signal.h>

#include <cstring>
#include <initializer_list>

namespace cli {

inline volatile sig_atomic_t stop_signal = 0;
inline void (*stop_hook)(void) = nullptr;

extern "C" inline void on_stop_signal(int sig) {
    if (stop_signal && sig == SIGINT) {
        signal(SIGINT, SIG_DFL);
        raise(SIGINT);
        return;
    }
    stop_signal = sig;
    if (stop_hook) stop_hook();
}

// Installs the handlers. hook (may be null) is called from the handler too:
// it must be async-signal-safe (trace_interrupt is). Interrupted system calls
// restart, so a read cut by the signal is not taken for a failed one.
inline void catch_stop_signals(void (*hook)(void)) {
    stop_hook = hook;
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = on_stop_signal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    for (int sig : {SIGINT, SIGTERM}) {
        struct sigaction old;
        // a signal ignored by whoever started us (nohup, a background job) stays ignored
        if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
        sigaction(sig, &sa, nullptr);
    }
}

inline bool stop_requested() { return stop_signal != 0; }

// The exit status of a run that was stopped: none (status as it is) when no
// signal came or when it ended a live capture, the normal way to end one;
// 128 plus the signal when it cut a file read short, whose result is
// incomplete.
inline int stopped_status(int status, bool live) {
    if (!stop_signal || live) return status;
    return status ? status : 128 + stop_signal;
}

}  // namespace cli

#endif
