/*
 * Notes the first stop signal in an atomic flag, which stop_signal reads, and lets a further one,
 * whichever of the three it is, end the process. The flag is never reset, so a process gets one
 * orderly stop.
 */
#include "board/host/stop_signals.h"

#include <atomic>
#include <csignal>

#include "board/host/console.h"

namespace board {

namespace {

std::atomic<int> g_caught{0};
static_assert(std::atomic<int>::is_always_lock_free, "the handler may only touch a lock-free flag");

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};

void on_stop_signal(int sig) {
    int none = 0;
    if (g_caught.compare_exchange_strong(none, sig)) return;
    // The orderly end did not come in time: end now, as the signal itself would.
    restore_terminal();
    // The signal is blocked while its own handler runs: the raised one acts on return, by then
    // with the default action.
    std::signal(sig, SIG_DFL);
    std::raise(sig);
}

}  // namespace

void catch_stop_signals() {
    struct sigaction sa {};
    sa.sa_handler = on_stop_signal;
    sigemptyset(&sa.sa_mask);
    for (int sig : kStopSignals) sigaction(sig, &sa, nullptr);
}

int stop_signal() { return g_caught.load(std::memory_order_relaxed); }

const char* stop_signal_name(int sig) {
    switch (sig) {
    case SIGINT: return "SIGINT";
    case SIGTERM: return "SIGTERM";
    case SIGHUP: return "SIGHUP";
    default: return "a signal";
    }
}

}  // namespace board
