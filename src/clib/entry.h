// How the runtime starts the program: main with its command line, then the exit
// handlers it registered.
#ifndef CLIB_ENTRY_H
#define CLIB_ENTRY_H

namespace fw {

// The program's own entry point (src/main).
int main(int argc, char* argv[]);

// The runtime around `program` on the current board: a fresh random seed, the program
// with `argc`/`argv`, then its exit handlers. Returns the exit status as DOS reports
// it, the low byte of the program's value. A run the board ends (power off, time
// limit) passes through as the board's exception, the program's streams closed.
int run_main(int (*program)(int, char**), int argc, char* argv[]);

}  // namespace fw

#endif
