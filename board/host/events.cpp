/*
 * Stamps each event with the clock in seconds, writes it to the output that open chose, if there
 * is one, and keeps it in memory. Before set_clock gives a clock, lines are stamped zero. One
 * failed write ends the output for good, while the lines in memory go on.
 */
#include "board/host/events.h"

#include <cerrno>
#include <cstring>

namespace board {

EventLog::~EventLog() {
    if (own_ && out_) std::fclose(out_);
}

bool EventLog::open(const std::string& path, std::string& error) {
    if (path.empty()) return true;
    if (path == "-") {
        out_ = stderr;
        return true;
    }
    out_ = std::fopen(path.c_str(), "w");
    if (!out_) {
        error = "cannot write the event log " + path + ": " + std::strerror(errno);
        return false;
    }
    own_ = true;
    path_ = path;
    return true;
}

void EventLog::add(std::string_view device, std::string_view what) {
    const Clock t = now_ ? *now_ : 0;
    char stamp[32];
    // At 20e6 Hz, clock 30000000 gives 1.500000.
    std::snprintf(stamp, sizeof stamp, "%.6f ", static_cast<double>(t) / hz_);
    std::string line = stamp;
    line.append(device).append(": ").append(what);
    if (out_ && !cut_ && (std::fprintf(out_, "%s\n", line.c_str()) < 0 || std::fflush(out_) != 0)) {
        cut_ = true;
        if (out_ != stderr)
            std::fprintf(stderr, "kardo: the event log %s is cut short: %s\n", path_.c_str(), std::strerror(errno));
    }
    lines_.push_back(std::move(line));
}

void EventLog::alert(std::string_view device, std::string_view what) {
    add(device, what);
    // A string_view need not end in a NUL, so the precision bounds what is printed.
    std::fprintf(stderr, "kardo: %.*s: %.*s\n", static_cast<int>(device.size()), device.data(),
                 static_cast<int>(what.size()), what.data());
}

}  // namespace board
