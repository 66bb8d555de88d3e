// One board per fuzz process, on empty drives in memory where the host has it, its
// console thrown away.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>

#include "board/run/board.h"

namespace fuzz {

class ProcessBoard {
public:
    explicit ProcessBoard(const char* name, const std::function<void(board::BoardOptions&)>& tweak = {});
    ~ProcessBoard();
    ProcessBoard(const ProcessBoard&) = delete;
    ProcessBoard& operator=(const ProcessBoard&) = delete;

    board::Board& b() { return *board_; }
    const std::filesystem::path& drive_b() const { return b_; }
    const std::filesystem::path& drive_c() const { return c_; }

private:
    std::filesystem::path base_, b_, c_;
    std::FILE* out_ = nullptr;
    std::unique_ptr<board::Board> board_;
};

}  // namespace fuzz
