// The program's console: standard output, and keys and lines from a real terminal,
// from a plain input stream, or from the scenario script at their virtual times.
#pragma once

#include <cstdio>
#include <deque>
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
    void flush();

    // Script: bytes that the script types at this moment.
    void feed(const std::string& bytes) { queue_.insert(queue_.end(), bytes.begin(), bytes.end()); }
    // The script has no more console input to come.
    void set_script_done() { script_done_ = true; }

    // Non-blocking; -1 when no key waits.
    bool key_ready();
    int read_key();
    // One cooked line (without its end), when a whole line has arrived.
    bool line_ready();
    std::string read_line();

    // Nothing waits and nothing more can come.
    bool exhausted();

    // Terminal: raw keys, or the cooked line while a prompt waits for a number.
    void set_cooked(bool on);

private:
    void pull();  // move what the host has for us into the queue, without blocking
    void raw_mode();
    void restore_mode();

    Source source_;
    std::FILE* out_;
    std::deque<char> queue_;
    bool script_done_ = false;
    bool eof_ = false;
    bool tty_saved_ = false;
    bool cooked_ = false;
};

} // namespace board
