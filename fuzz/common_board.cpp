/*
 * Builds a board over two drive folders named after the target and the process id, so that fuzz
 * processes running side by side keep apart, and removes both board and folders at the end.
 */
#include "common_board.h"

#include <fstream>
#include <string>
#include <unistd.h>

namespace fuzz {

ProcessBoard::ProcessBoard(const char* name, const std::function<void(board::BoardOptions&)>& tweak) {
    // Tables and state files are written anew for every input: in memory where possible.
    std::error_code ec;
    const auto tmp = std::filesystem::is_directory("/dev/shm", ec) ? std::filesystem::path("/dev/shm")
                                                                   : std::filesystem::temp_directory_path();
    base_ = tmp / ("kardo-fuzz-" + std::string(name) + "-" + std::to_string(::getpid()));
    b_ = base_ / "b";
    c_ = base_ / "c";
    std::filesystem::create_directories(b_);
    std::filesystem::create_directories(c_);
    std::ofstream(base_ / "scenario.txt") << "";
    board::BoardOptions o;
    o.drive_b = b_.string();
    o.drive_c = c_.string();
    o.script = (base_ / "scenario.txt").string();
    o.fast = true;
    o.serial0 = "none";
    out_ = std::fopen("/dev/null", "w");
    o.console_out = out_;
    // Runs after the defaults, so that a target can override them, and before the board is built
    // from them.
    if (tweak) tweak(o);
    board_ = std::make_unique<board::Board>(o);
}

ProcessBoard::~ProcessBoard() {
    // The board was given the console stream and the folders, so it goes before they do.
    board_.reset();
    if (out_) std::fclose(out_);
    std::error_code ec;
    std::filesystem::remove_all(base_, ec);
}

}  // namespace fuzz
