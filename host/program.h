// KARDO.EXE on the board: the one place that knows both the board and the firmware.
#pragma once

#include <string>
#include <vector>

namespace board {
class Board;
}

namespace host {

// Runs the program's main on `b` (the current board) with argv[0] "KARDO.EXE" followed
// by `args`, then its exit handlers. Returns the process exit status: the low byte of
// main's value, as DOS reports it. board::RunEnded passes through (power off, time limit).
int run_program(board::Board& b, const std::vector<std::string>& args);

}  // namespace host
