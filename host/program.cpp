#include "host/program.h"

#include <stdexcept>

#include "board/run/board.h"
#include "clib/entry.h"

namespace host {

int run_program(board::Board& b, const std::vector<std::string>& args) {
    if (&b != &board::Board::current()) throw std::logic_error("the program runs on the current board only");
    std::vector<std::string> store;
    store.emplace_back("KARDO.EXE");
    store.insert(store.end(), args.begin(), args.end());
    std::vector<char*> argv;
    argv.reserve(store.size() + 1);
    for (auto& s : store) argv.push_back(s.data());
    argv.push_back(nullptr);
    return fw::run_main(fw::main, static_cast<int>(store.size()), argv.data());
}

}  // namespace host
