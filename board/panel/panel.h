// The front panel's hook into the board: at its steps the board takes the commands that
// pages sent (at the virtual time they are taken, through the same path as the script's
// verbs) and publishes what the page shows. The HTTP server runs on threads of its own
// and never touches a device.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "board/core/device.h"
#include "board/panel/panel_feed.h"
#include "board/panel/panel_server.h"
#include "board/panel/terminal_lines.h"

namespace board {

class CarRadio;
class EventLog;
class Machine;
class PhoneControls;
class Verbs;
class Vs1001Chip;

// What the panel shows and drives: the board's time, the decoder's state, the radio's
// display, the phone's screen (null where no phone is cabled), and the verbs its
// commands go through, as the script's do.
struct PanelParts {
    Machine& machine;
    EventLog& log;
    Verbs& verbs;
    const Vs1001Chip& decoder;
    const CarRadio& radio;
    const PhoneControls* phone;
    bool fast;
};

class Panel : public Device {
public:
    // Commands are taken at whole multiples of this much virtual time, so that the
    // event log's script lines replay at the very clock they were taken at.
    static constexpr std::uint64_t kPollMicros = 10000;
    static constexpr std::chrono::milliseconds kPublishEvery{50};  // the page's updates, at most 20 a second

    // Serves the page on host:port (0: any free port). Throws std::runtime_error when it
    // cannot.
    Panel(PanelParts parts, const std::string& host, int port);
    ~Panel() override;
    Panel(const Panel&) = delete;
    Panel& operator=(const Panel&) = delete;

    // Its commands come at its own steps, after the script's at the same clock: a session
    // replayed from the event log keeps that order.
    void advance_to(Clock now) override {
        if (now >= due_) poll();
    }
    Clock next_event() const override { return due_; }

    // At the board's step once next_event() has come.
    void poll();
    // What the program writes on its console.
    void console_output(const char* data, std::size_t n) { term_.write(data, n); }
    // The end of the run: the pages are told why, then let go.
    void close_pages(const std::string& why);

    // Why the panel does not take a command (status 0 when it does).
    PanelRefusal refusal(const ScriptEvent& e) const;

    PanelFeed& feed() { return feed_; }
    int port() const { return port_; }
    const std::string& url() const { return url_; }

private:
    void schedule_next();
    void gather(PanelUpdate& u);
    void section(PanelUpdate& u, const std::string& name, std::string json);

    PanelParts parts_;
    PanelFeed feed_;
    TerminalLines term_;
    std::unique_ptr<PanelServer> server_;
    int port_ = 0;
    std::string url_;

    std::uint64_t due_us_ = 0;
    Clock due_ = 0;
    std::chrono::steady_clock::time_point published_{};
    std::map<std::string, std::string> sent_;  // section -> the JSON last published
    PanelUpdate held_;                         // an update the lock did not take yet
    bool finished_ = false;
};

}  // namespace board
