// An Ericsson T610 on serial port 0, as the accessory menu sees it: it answers the
// AT commands of the accessory menu, keeps the entry and the submenu it was sent, and
// sends the user's choices as result lines.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "board/core/clock.h"
#include "board/devices/serial.h"

namespace board {

class EventLog;

// What the phone shows, its texts in UTF-8.
struct PhoneScreen {
    std::string entry;     // the accessory entry in the phone's menu; "" while none
    bool submenu = false;  // the submenu below is on the screen
    std::string title;     // the submenu last sent
    long state = 0;        // its second field
    long selected = 0;     // its pre-selected item, from 1
    std::vector<std::string> items;
};

// The phone as the user, the scenario, the tests and the front panel reach it.
class PhoneControls {
public:
    virtual ~PhoneControls() = default;
    // The user opens the accessory entry (*EAAI). False when the menu has none.
    virtual bool open() = 0;
    // The user picks item n (from 1) of the submenu shown (*EAMI: n). False when no
    // submenu is shown or it has no such item.
    virtual bool select(long n) = 0;
    // The user leaves the submenu (*EAMI: 0). False when none is shown.
    virtual bool back() = 0;
    // Any line from the phone, CR LF added; any bytes as they are.
    virtual void send_line(std::string_view text) = 0;
    virtual void send_raw(std::string_view bytes) = 0;
    virtual const PhoneScreen& screen() const = 0;
};

class Phone : public SerialPeer, public PhoneControls {
public:
    // The phone's own line: a fixed rate, as an accessory cable sets it.
    static constexpr LineFormat kLine{19200, 8, 'N', 1};
    static constexpr double kAnswerMs = 10;          // from a command's CR to its answer (assumed)
    static constexpr std::size_t kMaxCommand = 250;  // the longest command it takes
    static constexpr std::size_t kMaxTitle = 15;

    Phone(SerialPort& port, EventLog& log, const Clock& now, double hz);

    // The port's face.
    void from_port(std::uint8_t b, Clock at, const LineFormat& f) override;

    // The user's face.
    bool open() override;
    bool select(long n) override;
    bool back() override;
    void send_line(std::string_view text) override;
    void send_raw(std::string_view bytes) override;
    const PhoneScreen& screen() const override { return screen_; }

    // Faults: "silent" (the phone out of reach: it takes no command, answers nothing
    // and sends none of the user's choices), "ok" (none). False for another name.
    // Logged in the event log.
    bool set_fault(std::string_view mode);
    bool silent() const { return silent_; }

    // Every command the phone took, and those it answered with ERROR and why.
    struct Refusal {
        std::string command, why;
    };
    const std::vector<std::string>& accepted() const { return accepted_; }
    const std::vector<Refusal>& refused() const { return refused_; }

private:
    void command(const std::string& line, Clock at);
    std::string check(const std::string& line);  // "" when taken, else why not
    void answer(const char* result, Clock at);
    void send(std::string_view bytes, Clock not_before);
    bool line_matches(const LineFormat& f);
    void show();

    SerialPort& port_;
    EventLog& log_;
    const Clock& now_;
    double hz_;
    std::string line_;  // the command being received
    bool line_overflow_ = false;
    PhoneScreen screen_;
    std::string shown_;  // the screen as last logged
    std::vector<std::string> accepted_;
    std::vector<Refusal> refused_;
    bool mismatch_logged_ = false;
    bool silent_ = false;
};

}  // namespace board
