// The processor's PIO pins as wires. Each pin has one level: the processor drives it
// while its PIO is an output; otherwise the device wired to it does, and an undriven
// pin floats high through its pull resistor. Listeners see every change with its time.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "board/clock.h"
#include "board/schedule.h"

namespace board {

class PinListener {
public:
    virtual ~PinListener() = default;
    virtual void pin_changed(unsigned pio, bool level, Clock at) = 0;
};

class Pins {
public:
    static constexpr unsigned kCount = 32;

    // Processor side (the PIO model): whether the PIO drives the pin, and at what level.
    void set_cpu_drive(unsigned pio, bool driving, bool level, Clock at);
    // Device side: a device's output wired to the pin.
    void set_device_drive(unsigned pio, bool driving, bool level, Clock at);

    bool level(unsigned pio) const { return pio < kCount && levels_[pio]; }
    bool cpu_driving(unsigned pio) const { return pio < kCount && cpu_[pio].driving; }
    // The same, one bit per pin (bit n = pin n): a PIO register is read and written
    // at every port access, and the SCI is bit-banged through it.
    std::uint32_t level_bits() const { return level_bits_; }
    std::uint32_t cpu_driving_bits() const { return cpu_bits_; }

    // A listener's events may move with every edge it sees, so each edge it is told of
    // tells the schedule too, unless it is `self_scheduled` and does so itself.
    void set_schedule(Schedule* s) { schedule_ = s; }
    void listen(unsigned pio, PinListener* l, bool self_scheduled = false) {
        listeners_[pio].push_back({l, self_scheduled});
    }
    // Names pins for the trace ("SCI_CS", ...); only named pins are traced.
    void name(unsigned pio, std::string n) { names_[pio] = std::move(n); }
    const std::string& name_of(unsigned pio) const { return names_[pio]; }
    // Every change of a named pin, for the VCD trace.
    void set_trace(std::function<void(unsigned pio, bool level, Clock at)> fn) { trace_ = std::move(fn); }

private:
    struct Drive {
        bool driving = false;
        bool level = true;
    };
    void settle(unsigned pio, Clock at);

    Drive cpu_[kCount];
    Drive dev_[kCount];
    bool levels_[kCount] = {true, true, true, true, true, true, true, true, true, true, true,
                            true, true, true, true, true, true, true, true, true, true, true,
                            true, true, true, true, true, true, true, true, true, true};
    std::uint32_t level_bits_ = 0xFFFFFFFFu;
    std::uint32_t cpu_bits_ = 0;
    struct Listener {
        PinListener* l;
        bool self_scheduled;
    };
    std::vector<Listener> listeners_[kCount];
    std::string names_[kCount];
    Schedule* schedule_ = nullptr;
    std::function<void(unsigned, bool, Clock)> trace_;
};

} // namespace board
