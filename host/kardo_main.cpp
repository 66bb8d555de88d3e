// kardo: runs KARDO.EXE on the model of its board.
#include <cstdio>
#include <exception>
#include <string>

#include "board/board.h"
#include "board/options.h"
#include "host/program.h"

int main(int argc, char** argv) {
    board::BoardOptions opts;
    std::string error, help;
    switch (board::parse_options(argc, argv, opts, error, help)) {
    case 1: std::fputs(help.c_str(), stdout); return 0;
    case 2: std::fprintf(stderr, "kardo: %s\n", error.c_str()); return 2;
    default: break;
    }
    try {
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
    } catch (const std::exception& e) {
        std::fprintf(stderr, "kardo: %s\n", e.what());
        return 2;
    }
}
