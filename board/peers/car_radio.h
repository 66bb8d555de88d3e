// The car radio behind the changer co-processor. It sees the co-processor's registers
// as the Unilink bus carries them: its commands set the request registers (12 to 15), and
// each update strobe (register 63) the player writes refreshes its display from the
// report registers. The display's character set is ISO 8859-1.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>

namespace board {

class EventLog;

// What the radio reaches of the co-processor: its registers.
struct RadioBus {
    std::function<std::uint8_t(unsigned reg)> read;
    std::function<void(unsigned reg, std::uint8_t value)> write;
};

// What the radio's display shows.
struct RadioDisplay {
    std::string text;  // the eight characters, as UTF-8
    int disc = 0;
    int track = 0;
    int count = 0;  // tracks on the disc
    int minutes = 0, seconds = 0;
    bool random = false;
    bool selected = true;  // the changer is the radio's source
};

class CarRadio {
public:
    // The registers of the report, the requests and the strobe.
    static constexpr unsigned kDisc = 1, kCount = 4, kTrack = 5, kSeconds = 6, kMinutes = 7;
    static constexpr unsigned kDiscRequest = 12, kTrackRequest = 13, kRelative = 14, kFlags = 15;
    static constexpr unsigned kStrobe = 63, kText = 64, kTextLength = 8;
    static constexpr std::uint8_t kRandomBit = 0x02, kSelectedBit = 0x80;

    // The radio is on and has the changer as its source; its random mode is what the
    // co-processor kept.
    CarRadio(RadioBus bus, EventLog& log);

    // --- the face for the scenario, the front panel and tests -----------------------
    // Each command is one line of the event log in the scenario's grammar ("radio: track
    // 3" is "radio track 3"), so that a session driven by hand replays as a script.
    void track(unsigned n);  // track N of the current disc
    void disc(unsigned d);   // disc D, track 1
    void next();             // the relative-track request
    void random(bool on);
    void select(bool on);
    void set_register(unsigned reg, std::uint8_t value);  // the co-processor sets it
    // The buttons: the neighbouring track of the display's (up wraps after the disc's last
    // track to 1, down stays at 1), random switched over.
    void track_up();
    void track_down();
    void toggle_random() { random(!display_.random); }

    const RadioDisplay& display() const { return display_; }
    // Called after each display update (a front panel follows the display this way).
    void on_display(std::function<void(const RadioDisplay&)> fn) { on_display_ = std::move(fn); }
    // The bus traffic as the co-processor logs it, one frame a call (see bus_log.h): AD R V
    // for each register a command sets, AE S and the display after strobe S, AF 01 or
    // AF 00 when the radio selects or deselects the changer.
    void on_bus(std::function<void(std::string_view frame)> fn) { on_bus_ = std::move(fn); }

    // --- the co-processor's side: a register the player wrote ------------------------
    void player_wrote(unsigned reg, std::uint8_t value);

private:
    void command(const std::string& grammar);
    void send(unsigned reg, std::uint8_t value);
    void logged(std::initializer_list<std::uint8_t> head, const std::uint8_t* rest = nullptr, std::size_t n = 0);
    void flags_to_bus();
    void refresh();

    RadioBus bus_;
    EventLog& log_;
    RadioDisplay display_;
    std::function<void(const RadioDisplay&)> on_display_;
    std::function<void(std::string_view)> on_bus_;
};

// The eight display bytes as UTF-8: ISO 8859-1, its control codes shown as '?'.
std::string latin1_display_text(const std::uint8_t* bytes, std::size_t n);

}  // namespace board
