// How the host starts the program on a board: the program's main runs with its
// command line, then the exit handlers it registered, as the runtime does.
#ifndef CLIB_ENTRY_H
#define CLIB_ENTRY_H

#include <string>
#include <vector>

namespace board {
class Board;
}

namespace fw {

// The program's own entry point (src/main).
int main(int argc, char* argv[]);

// Runs main on `b` with argv[0] "KARDO.EXE" followed by `args`, then the exit
// handlers. Returns the process exit status: the low byte of main's value, as DOS
// reports it. board::RunEnded passes through (power off, time limit).
int run_program(board::Board& b, const std::vector<std::string>& args);

} // namespace fw

#endif
