// The board's own voice: one line per event, virtual time first, then the device.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "board/core/clock.h"

namespace board {

class EventLog {
public:
    EventLog() = default;
    ~EventLog();
    EventLog(const EventLog&) = delete;
    EventLog& operator=(const EventLog&) = delete;

    // "" keeps the log in memory only; "-" is standard error.
    bool open(const std::string& path, std::string& error);
    void set_clock(const Clock* now, double hz) {
        now_ = now;
        hz_ = hz;
    }
    Clock now() const { return now_ ? *now_ : 0; }  // the time its lines are stamped with

    void add(std::string_view device, std::string_view what);
    // A line that the user must see even without the log: also on standard error.
    void alert(std::string_view device, std::string_view what);
    const std::vector<std::string>& lines() const { return lines_; }

private:
    std::FILE* out_ = nullptr;
    std::string path_;
    bool own_ = false;
    bool cut_ = false;  // a write failed: said once, the rest kept in memory only
    const Clock* now_ = nullptr;
    double hz_ = 20e6;
    std::vector<std::string> lines_;
};

}  // namespace board
