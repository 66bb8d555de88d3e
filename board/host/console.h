// The program's console: standard output, and keys and lines from a real terminal,
// from a plain input stream, or from the scenario script at their virtual times.
#pragma once

#include <cstdio>
#include <deque>
#include <functional>
#include <string>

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
    // Sees everything written, as well (the front panel shows it).
    void set_tap(std::function<void(const char*, std::size_t)> tap) { tap_ = std::move(tap); }
    void flush();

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

    // While a prompt waits for its line: what is typed is the line's, edited as it
    // comes (Backspace or DEL take back a character, Ctrl-U the line) and, on a
    // terminal, echoed at once; past kLineMax bytes it is dropped until the line ends.
    // Otherwise keys come one by one, without echo.
    void set_cooked(bool on);
    // The platform's console line: 128 bytes with the Enter that ends it.
    static constexpr std::size_t kLineMax = 127;

private:
    void pull();  // move what the host has for us into the queue, without blocking
    void edit_line();
    void echo(const char* s, std::size_t n);
    void raw_mode();
    void restore_mode();

    Source source_;
    std::FILE* out_;
    std::function<void(const char*, std::size_t)> tap_;
    std::deque<char> queue_;
    bool script_done_ = false;
    bool eof_ = false;
    bool tty_saved_ = false;
    std::string line_;  // the line being typed at a prompt
    bool line_done_ = false;
    bool keep_char_ = true;  // whether the character being typed fitted the line
};

} // namespace board
