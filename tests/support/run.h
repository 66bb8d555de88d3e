// Runs the real program on a board inside the test process and collects what the
// peers saw.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "board/run/board.h"
#include "board/run/options.h"
#include "board/devices/vs1001_chip.h"
#include "board/services/dos_drive.h"

namespace testlib {

// Options for a board in a test: empty drives in fresh temporary folders, always a
// script (so the console never touches the terminal the tests run in), fast.
board::BoardOptions test_options(const std::string& script = "");

// A console captured in memory: file() is what BoardOptions::console_out takes, and
// the capture must outlive the board that writes to it.
class ConsoleCapture {
public:
    ConsoleCapture();
    ~ConsoleCapture();
    ConsoleCapture(const ConsoleCapture&) = delete;
    ConsoleCapture& operator=(const ConsoleCapture&) = delete;

    std::FILE* file() { return out_; }
    // Everything written to file() so far (a running board's console is flushed first by
    // whoever holds it: Rig::console does).
    std::string text();

private:
    char* buf_ = nullptr;
    std::size_t len_ = 0;
    std::FILE* out_ = nullptr;
};

// One board for a test, its console captured in memory: built from test_options with
// `tweak` applied, or from the caller's own options.
class Rig {
public:
    explicit Rig(const std::function<void(board::BoardOptions&)>& tweak = {}, const std::string& script = "");
    explicit Rig(board::BoardOptions opts);
    ~Rig();
    Rig(const Rig&) = delete;
    Rig& operator=(const Rig&) = delete;

    board::Board& b() { return *board_; }
    board::Vs1001Chip& chip();
    std::string console();

private:
    ConsoleCapture console_;
    std::unique_ptr<board::Board> board_;
};

struct RunResult {
    int status = -1;                                          // process exit status the host would report
    std::string ended;                                        // why the run ended early ("" when main returned)
    std::string console;                                      // everything the program printed
    std::vector<std::string> events;                          // the board's event log
    std::map<std::string, board::DosDrive::FileReads> files;  // reads from the files of B:
    std::uint32_t heap_high_water = 0;
    std::uint32_t heap_in_use_at_end = 0;
    double seconds = 0;              // virtual time at the end
    std::uint64_t decoder_gaps = 0;  // the decoder starved while a stream played
    std::uint64_t decoder_resets = 0;
};

// The tracks the console announced ("Starting track N: FILE"), in order.
struct Announced {
    int index;
    std::string file;
};
std::vector<Announced> announced(const std::string& console);

// Whether one of `lines` (an event log) holds `part`.
bool has_line(const std::vector<std::string>& lines, const std::string& part);

// Called with the board before the program starts: taps on its devices.
using BoardHook = std::function<void(board::Board&)>;

// Calls `step` until `done` holds, at most `cap` times: true when `done` ended it, so a
// test asserts that its wait ended by its condition and not by the cap.
bool wait_until(const std::function<bool()>& done, int cap, const std::function<void()>& step);

// `script` is the scenario's text; options.fast is set for the caller. `inspect` sees the
// board once the run has ended, before it goes.
RunResult run_player(board::BoardOptions opts, const std::string& script, const std::vector<std::string>& args = {},
                     const BoardHook& attach = {}, const BoardHook& inspect = {});

// Runs a program (argv[0] its path) to its end, standard input from /dev/null and its
// output into files: its exit status, or 128 + the signal that ended it.
int run_process(const std::vector<std::string>& argv, const std::string& out, const std::string& err);

// The tracks the console announced, "N" each, "Nx" when it could not be opened:
// "0 1x 2".
std::string track_starts(const std::string& console);

// What a terminal shows of a console transcript, line by line, the unfinished last one
// too: a status line rewritten in place is its last state, a prompt's echo and its line
// written once from a script look the same.
std::vector<std::string> shown(const std::string& console);

}  // namespace testlib
