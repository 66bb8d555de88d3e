// The program's console: standard output, and keys and lines from a real terminal,
// from a plain input stream, or from the scenario script at their virtual times.
#pragma once

#include <cstdio>
#include <deque>
#include <functional>
#include <string>
#include <string_view>

#include "board/core/clock.h"

namespace board {

// Puts the terminal back as the process found it; safe inside a signal handler.
void restore_terminal();

class Console {
public:
    enum class Source { Script, Terminal, Stream };

    Console(Source src, std::FILE* out);
    ~Console();
    Console(const Console&) = delete;
    Console& operator=(const Console&) = delete;

    Source source() const { return source_; }

    void write(const char* data, std::size_t len);
    // Sees everything written, as well (the front panel shows it), every status line too.
    void set_tap(std::function<void(const char*, std::size_t)> tap) { tap_ = std::move(tap); }
    // What went out so far into the file (the board flushes at every pace in real time).
    void flush();

    // Where the output is no terminal (a log, a pipe), a status line (a write that starts
    // with a carriage return and ends no line: it rewrites the line in place, every pass)
    // goes out at most once a `period` of the clock at `now`, and not again as it shows
    // already; one held back goes out before any other text and when the console ends, so
    // that a log holds what a person saw.
    void thin_status(const Clock* now, Clock period);

    // Script: bytes that the script types at this moment.
    void feed(const std::string& bytes) { queue_.insert(queue_.end(), bytes.begin(), bytes.end()); }
    // The script has no more console input to come.
    void set_script_done() { script_done_ = true; }

    // Non-blocking; -1 when no key waits.
    bool key_ready();
    int read_key();
    // One line (without its end), when a whole line has been typed.
    bool line_ready();
    std::string read_line();

    // Nothing waits and nothing more can come.
    bool exhausted();

    // A terminal's (or a stream's) input is taken only by take_host_input(), at the
    // board's steps, never at the program's own looks: so it reaches the program at
    // clocks that a script's line can name.
    void take_input_at_steps() { stepped_ = true; }
    // What the host has typed since, without blocking (feed() it to the program).
    std::string take_host_input();

    // While a prompt waits for its line: what is typed is the line's, edited as it
    // comes (Backspace or DEL take back a character, Ctrl-U the line) and, on a
    // terminal, echoed at once; past kLineMax bytes it is dropped until the line ends.
    // Otherwise keys come one by one, without echo.
    void set_cooked(bool on);
    bool prompt_open() const { return cooked_; }
    // Nothing is typed at the prompt yet, nor waits to be.
    bool line_clean() const { return line_.empty() && keep_char_ && !line_done_ && queue_.empty(); }
    // The line that `typed` (no line end in it) leaves at a prompt where nothing was typed:
    // the prompt's editing, Backspace and the line's bound, as the program receives it.
    static std::string edited(std::string_view typed);
    // The platform's console line: 128 bytes with the Enter that ends it.
    static constexpr std::size_t kLineMax = 127;
    // How far the board reads a host's input ahead of the program.
    static constexpr std::size_t kReadAhead = 4096;

private:
    void put(const char* data, std::size_t len);
    void put_held();
    void pull();  // move what the host has for us into the queue, without blocking
    std::string read_host(std::size_t room);
    void edit_line();
    static void edit_byte(std::string& line, bool& keep, char c, std::string& echo);
    void echo(const char* s, std::size_t n);
    void raw_mode();
    static void restore_mode();

    Source source_;
    std::FILE* out_;
    std::function<void(const char*, std::size_t)> tap_;
    const Clock* thin_now_ = nullptr;  // null: every status line goes out
    Clock thin_period_ = 0;
    Clock status_at_ = 0;      // when the last status line went out on time
    bool status_out_ = false;  // one has
    std::string held_;         // the newest status line not yet out
    std::string shown_;        // the status line out last, no other text after it
    std::deque<char> queue_;
    bool script_done_ = false;
    bool eof_ = false;
    bool tty_saved_ = false;
    bool stepped_ = false;
    bool cooked_ = false;
    std::string line_;  // the line being typed at a prompt
    bool line_done_ = false;
    bool keep_char_ = true;  // whether the character being typed fitted the line
};

}  // namespace board
