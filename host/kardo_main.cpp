// kardo: runs KARDO.EXE on the model of its board.
#include <csignal>
#include <cstdio>
#include <exception>
#include <string>
#include <unistd.h>

#include "board/run/board.h"
#include "board/run/options.h"
#include "board/host/stop_signals.h"
#include "host/program.h"

namespace {

// The board exists only inside this function, so finish() must be called here on each of the
// handled ways out. The status is the program's own, the one RunEnded carries, or 3 for a board
// fault. Another exception goes on to main and ends as 2.
int run(const board::BoardOptions& opts) {
    board::Board b(opts);
    try {
        const int rc = host::run_program(b, opts.program_args);
        b.finish();
        return rc;
    } catch (const board::RunEnded& e) {
        b.finish();
        return e.status;
    } catch (const board::BoardFault& e) {
        b.finish();
        std::fprintf(stderr, "kardo: board fault: %s\n", e.what());
        return 3;
    }
}

}  // namespace

int main(int argc, char** argv) {
    board::BoardOptions opts;
    std::string error, help;
    switch (board::parse_options(argc, argv, opts, error, help)) {
    case 1: std::fputs(help.c_str(), stdout); return 0;
    case 2: std::fprintf(stderr, "kardo: %s\n", error.c_str()); return 2;
    default: break;
    }
    if (opts.fast && opts.script.empty() && opts.max_seconds == 0 && opts.panel_host.empty() && !isatty(STDIN_FILENO))
        std::fputs("kardo: nothing ends this run (--fast with no --script, no --max-seconds and no terminal): "
                   "only a key on standard input, the program itself or a signal such as Ctrl-C ends it\n",
                   stderr);
    // Set up before the board is built, so that a stop during the run is still known to
    // stop_signal() after run() has returned.
    board::catch_stop_signals();
    int rc = 2;
    try {
        rc = run(opts);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "kardo: %s\n", e.what());
        return 2;
    }
    if (const int sig = board::stop_signal()) {
        // Files complete, terminal restored: now end as the signal would have, so that
        // a shell or a supervisor sees what stopped the player.
        std::fflush(nullptr);
        // The default action must be back first: with the handler still installed, raise() would
        // return and the process would end with rc instead.
        std::signal(sig, SIG_DFL);
        std::raise(sig);
    }
    return rc;
}
