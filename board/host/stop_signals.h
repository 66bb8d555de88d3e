// SIGINT, SIGTERM and SIGHUP end a run in order. The handler only notes the signal; the
// board sees it at its next step and ends the run the normal way (RunEnded), so the WAV
// file is completed and the terminal restored. A second one before that ends the
// process at once, the terminal restored.
#pragma once

namespace board {

// The host executable's: tests that run a board in their own process leave them alone.
void catch_stop_signals();
// The signal caught, 0 while none was.
int stop_signal();
// The signal's name, "SIGINT" and so on.
const char* stop_signal_name(int sig);

}  // namespace board
