// The console's output as a terminal shows it: a carriage return goes back to the start
// of the line and what follows overwrites it (so the status line rewrites itself in
// place), a line feed ends the line. The front panel shows these lines.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace board {

class TerminalLines {
public:
    static constexpr std::size_t kWidth = 1024;  // characters kept of one line
    static constexpr std::size_t kKept = 500;    // ended lines kept until taken

    // Bytes as the program printed them: UTF-8, with control characters.
    void write(const char* data, std::size_t n);

    // The lines ended since the last call (at most kKept, the newest), as UTF-8.
    std::vector<std::string> take_lines();
    // The line being written, as shown, and whether it changed since the last call.
    std::string line() const;
    bool take_line_changed();

private:
    void put(char32_t c);
    void end_line();

    std::u32string cur_;
    std::size_t col_ = 0;
    std::vector<std::string> ended_;
    bool changed_ = false;
    char32_t partial_ = 0;  // a UTF-8 sequence split between writes
    int need_ = 0;
    unsigned char next_lo_ = 0x80, next_hi_ = 0xBF;  // the bytes that may come next in it
};

}  // namespace board
