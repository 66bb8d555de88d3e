// What a row of the wiring (wiring.cpp) builds a part with and attaches it by: the
// machine core, the options, the event log, the parts made above it, and the board's
// tables of devices, ports, pins, services and verbs.
#pragma once

#include <memory>
#include <utility>

#include "board/run/board.h"

namespace board {

class Assembly {
public:
    explicit Assembly(Board& b) : b_(b) {}

    Machine& core() { return b_.core_; }
    const BoardOptions& options() const { return b_.opts_; }
    EventLog& log() { return b_.events_; }
    Verbs& verbs() { return b_.verbs_; }

    // A part owned by the board from now on, found by its type.
    template <class T, class... Args>
    T& make(Args&&... args) {
        auto p = std::make_shared<T>(std::forward<Args>(args)...);
        T& ref = *p;
        b_.parts_.push_back({typeid(T), std::move(p)});
        return ref;
    }
    // One made elsewhere (a factory that may give none).
    template <class T>
    T& adopt(std::unique_ptr<T> p) {
        T& ref = *p;
        b_.parts_.push_back({typeid(T), std::shared_ptr<T>(std::move(p))});
        return ref;
    }
    template <class T>
    T& get() {
        return b_.part<T>();
    }
    template <class T>
    T* find() {
        return b_.find<T>();
    }

    // Stepped with the clock, after the devices attached before it.
    Assembly& step(Device& d) {
        b_.core_.add_device(&d);
        return *this;
    }
    // A part of the run, not of the board (the script, a person's input, the panel): the
    // processor takes no interrupt at its steps.
    Assembly& step_run(Device& d) {
        b_.core_.add_device(&d, Machine::Kind::Run);
        return *this;
    }
    Assembly& ports(std::uint16_t first, std::uint16_t last, PortDevice& d, bool self_scheduled = false) {
        b_.core_.io().attach(first, last, &d, self_scheduled);
        return *this;
    }
    Assembly& listen(unsigned pio, PinListener& l, bool self_scheduled) {
        b_.core_.pins().listen(pio, &l, self_scheduled);
        return *this;
    }
    Assembly& service(std::uint8_t vector, Service& s, bool touches_devices) {
        b_.services_.attach(vector, &s, touches_devices);
        return *this;
    }

    // The parts the board itself reaches without a lookup.
    void set_console(Console& c) { b_.console_ = &c; }
    void set_peripherals(PeripheralBlock& p) { b_.peripherals_ = &p; }
    void set_script(ScriptPlayer& s) { b_.script_ = &s; }
    void set_panel(Panel& p) { b_.panel_ = &p; }
    void set_input(Device& d) { b_.input_ = &d; }
    // Stop signals end the run only where the part that asked for it ends it.
    void hold_stops() { b_.stops_held_ = true; }
    // Why the run ended early ("" while it goes on), for whoever must say so at its end.
    const std::string& ended() const { return b_.ended_; }
    void check_stop() { b_.check_stop(); }
    ScriptPlayer* script() { return b_.script_; }
    Panel* panel() { return b_.panel_; }

private:
    Board& b_;
};

}  // namespace board
