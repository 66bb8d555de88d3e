#include "board/host/console.h"

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace board {

namespace {

// One saved terminal state for the process: restored on every way out, signals included.
termios g_saved_tty;
volatile std::sig_atomic_t g_tty_dirty = 0;

void restore_tty() { restore_terminal(); }

termios g_raw_tty;

void on_fatal_signal(int sig) {
    restore_tty();
    std::signal(sig, SIG_DFL);
    std::raise(sig);
}

// Ctrl-Z: the shell gets its terminal back while the player is stopped, the player
// its raw keys when it goes on.
void on_suspend(int) {
    const bool raw = g_tty_dirty != 0;
    restore_terminal();
    std::signal(SIGTSTP, SIG_DFL);
    sigset_t s;
    sigemptyset(&s);
    sigaddset(&s, SIGTSTP);
    sigprocmask(SIG_UNBLOCK, &s, nullptr);
    std::raise(SIGTSTP);
    std::signal(SIGTSTP, on_suspend);
    if (raw) {
        tcsetattr(STDIN_FILENO, TCSANOW, &g_raw_tty);
        g_tty_dirty = 1;
    }
}

// A signal someone else already serves (the host's orderly end of a run) is left to it.
bool uncaught(int sig) {
    struct sigaction old {};
    return sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_DFL;
}

}  // namespace

void restore_terminal() {
    if (g_tty_dirty) {
        tcsetattr(STDIN_FILENO, TCSANOW, &g_saved_tty);
        g_tty_dirty = 0;
    }
}

Console::Console(Source src, std::FILE* out) : source_(src), out_(out) {
    if (source_ == Source::Terminal) raw_mode();
}

Console::~Console() {
    put_held();
    flush();
    restore_mode();
}

void Console::raw_mode() {
    if (!isatty(STDIN_FILENO)) return;
    if (!tty_saved_) {
        if (tcgetattr(STDIN_FILENO, &g_saved_tty) != 0) return;
        tty_saved_ = true;
        std::atexit(restore_tty);
        for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGABRT, SIGSEGV})
            if (uncaught(sig)) std::signal(sig, on_fatal_signal);
        if (uncaught(SIGTSTP)) std::signal(SIGTSTP, on_suspend);
    }
    termios t = g_saved_tty;
    t.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
    t.c_iflag &= static_cast<tcflag_t>(~ICRNL);  // Enter is a carriage return, as on the target
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
    g_raw_tty = t;
    g_tty_dirty = 1;
    tcsetattr(STDIN_FILENO, TCSANOW, &t);
}

void Console::restore_mode() { restore_tty(); }

// The terminal stays raw at a prompt too: the line is edited here, so that what was
// typed ahead of the prompt is the line's as much as what comes after it.
void Console::set_cooked(bool on) {
    if (on) flush();
    cooked_ = on;
}

void Console::echo(const char* s, std::size_t n) {
    if (source_ == Source::Terminal && n > 0) write(s, n);
}

void Console::thin_status(const Clock* now, Clock period) {
    if (isatty(fileno(out_))) return;
    thin_now_ = now;
    thin_period_ = period;
}

void Console::write(const char* data, std::size_t len) {
    if (tap_) tap_(data, len);
    if (thin_now_) {
        if (len > 0 && data[0] == '\r' && std::memchr(data, '\n', len) == nullptr) {
            const Clock now = *thin_now_;
            if (status_out_ && now - status_at_ < thin_period_) {
                held_.assign(data, len);
                return;
            }
            held_.clear();
            status_out_ = true;
            status_at_ = now;
            if (shown_.size() == len && shown_.compare(0, len, data, len) == 0) return;  // shown already
            shown_.assign(data, len);
        } else {
            put_held();
            shown_.clear();
        }
    }
    put(data, len);
}

void Console::put(const char* data, std::size_t len) {
    std::fwrite(data, 1, len, out_);
    if (source_ == Source::Terminal) std::fflush(out_);
}

// Out of its turn: the next one on time still waits its period from the last on time.
void Console::put_held() {
    if (!held_.empty() && held_ != shown_) {
        put(held_.data(), held_.size());
        shown_ = held_;
    }
    held_.clear();
}

void Console::flush() { std::fflush(out_); }

// What the host has for us now, without blocking: at most `room` bytes. An input that
// never ends (< /dev/zero, yes |) always has more: only so much is read ahead of the
// program, the rest waits where it is.
std::string Console::read_host(std::size_t room) {
    std::string got;
    while (got.size() < room) {
        pollfd p{STDIN_FILENO, POLLIN, 0};
        if (poll(&p, 1, 0) <= 0 || !(p.revents & (POLLIN | POLLHUP))) break;
        char buf[256];
        const std::size_t want = std::min(sizeof buf, room - got.size());
        ssize_t n = ::read(STDIN_FILENO, buf, want);
        if (n <= 0) {
            // A terminal in raw mode reads 0 with nothing typed; only a stream ends.
            if (source_ == Source::Stream || n < 0) eof_ = true;
            break;
        }
        got.append(buf, static_cast<std::size_t>(n));
        if (n < static_cast<ssize_t>(want)) break;
    }
    return got;
}

void Console::pull() {
    if (source_ == Source::Script || eof_ || stepped_) return;
    const std::string got = read_host(queue_.size() < kReadAhead ? kReadAhead - queue_.size() : 0);
    queue_.insert(queue_.end(), got.begin(), got.end());
}

std::string Console::take_host_input() {
    if (source_ == Source::Script || eof_) return {};
    return read_host(queue_.size() < kReadAhead ? kReadAhead - queue_.size() : 0);
}

bool Console::key_ready() {
    pull();
    return !queue_.empty();
}

int Console::read_key() {
    pull();
    if (queue_.empty()) return -1;
    unsigned char c = static_cast<unsigned char>(queue_.front());
    queue_.pop_front();
    return c;
}

void Console::edit_byte(std::string& line, bool& keep, char c, std::string& echo) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '\b' || u == 0x7F || u == 0x15) {
        const bool whole = u == 0x15;
        while (!line.empty()) {
            // A character is its UTF-8 lead byte and its continuation bytes.
            while (line.size() > 1 && (static_cast<unsigned char>(line.back()) & 0xC0) == 0x80) line.pop_back();
            line.pop_back();
            echo += "\b \b";
            if (!whole) break;
        }
    } else if (u >= 0x20 || c == '\t') {
        // A full line takes nothing more until it ends, as the platform's line input:
        // an endless input with no line end must not grow it. A character is kept
        // whole or not at all, its continuation bytes going where its lead went.
        if ((u & 0xC0) != 0x80) {
            const std::size_t bytes = u >= 0xF0 ? 4 : u >= 0xE0 ? 3 : u >= 0xC0 ? 2 : 1;
            keep = line.size() + bytes <= kLineMax;
        }
        if (keep && line.size() < kLineMax) {
            line.push_back(c);
            echo += c;
        }
    }
    // Other control bytes (a cursor key's escape) have no place in a number.
}

std::string Console::edited(std::string_view typed) {
    std::string line, echo;
    bool keep = true;
    for (const char c : typed) edit_byte(line, keep, c, echo);
    return line;
}

void Console::edit_line() {
    std::string out;
    while (!line_done_ && !queue_.empty()) {
        const char c = queue_.front();
        queue_.pop_front();
        if (c == '\n' || c == '\r') {
            // "\r\n" is one line end.
            if (c == '\r' && !queue_.empty() && queue_.front() == '\n') queue_.pop_front();
            line_done_ = true;
            keep_char_ = true;
            out += '\n';
        } else {
            edit_byte(line_, keep_char_, c, out);
        }
    }
    echo(out.data(), out.size());
}

bool Console::line_ready() {
    pull();
    edit_line();
    if (line_done_) return true;
    // The last line of a stream or script may have no end: take it as it is.
    return !line_.empty() && queue_.empty() && (eof_ || script_done_);
}

std::string Console::read_line() {
    edit_line();
    std::string line;
    line.swap(line_);
    line_done_ = false;
    if (source_ != Source::Terminal) {
        // The platform's line input echoes what was typed.
        write(line.data(), line.size());
        write("\n", 1);
    }
    return line;
}

bool Console::exhausted() {
    pull();
    if (!queue_.empty()) return false;
    switch (source_) {
    case Source::Script: return script_done_;
    case Source::Stream: return eof_;
    case Source::Terminal: return false;
    }
    return false;
}

}  // namespace board
