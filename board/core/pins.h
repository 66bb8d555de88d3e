// The processor's PIO pins as wires. Each pin has one level: the processor drives it
// while its PIO is an output; otherwise the device wired to it does, and an undriven
// pin floats high through its pull resistor. Listeners see every change with its time.
//
// The SCI is bit-banged through these pins, a few hundred edges per refill of the
// decoder feed, so the wires are kept as one bit per pin and an edge nobody listens to
// costs a few instructions.
#pragma once

#include <bit>
#include <cassert>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "board/core/clock.h"
#include "board/core/schedule.h"

namespace board {

class PinListener {
public:
    virtual ~PinListener() = default;
    virtual void pin_changed(unsigned pio, bool level, Clock at) = 0;
};

// The owner of a shift register at the pins (see Pins::shifter).
class ShiftListener {
public:
    virtual ~ShiftListener() = default;
    // The register's rising clock edges have come to `edges` (its `notify`), the bits
    // shifted in so far the last lowest.
    virtual void shifted(unsigned edges, std::uint32_t bits, Clock at) = 0;
};

// A serial interface's shift register, as a device has it behind its pins: while its
// owner has it on (a frame is under way), each rising edge of `clock` shifts the level of
// `data_in` into `bits`, and each of the `out_count` falling edges after the rising edge
// numbered out_first drives the next bit of `out`, the highest first, on `data_out`
// (bit out_first + out_count - 1 - edges). The owner hears of
// the `notify`-th rising edge. The pins keep it beside their levels: the SCI's clock
// edges, a few hundred a refill of the decoder feed, cost no call.
struct PinShifter {
    std::uint32_t clock = 0;      // the clock pin's bit while on, else 0: the pins' one test
    std::uint32_t clock_pin = 0;  // the clock pin's bit; 0 while none is attached
    unsigned data_in = 0, data_out = 0;
    ShiftListener* owner = nullptr;
    unsigned edges = 0;  // rising edges since it was put on
    std::uint32_t bits = 0;
    unsigned notify = 0;
    std::uint32_t out = 0;
    unsigned out_first = 0, out_count = 0;

    void start() { clock = clock_pin; }
    void stop() { clock = 0; }
    bool on() const { return clock != 0; }
};

class Pins {
public:
    static constexpr unsigned kCount = 32;

    // Processor side (the PIO model): whether the PIO drives the pin, and at what level.
    void set_cpu_drive(unsigned pio, bool driving, bool level, Clock at) {
        set_drive(cpu_bits_, cpu_levels_, pio, driving, level, at);
    }
    // Device side: a device's output wired to the pin.
    void set_device_drive(unsigned pio, bool driving, bool level, Clock at) {
        set_drive(dev_bits_, dev_levels_, pio, driving, level, at);
    }

    // The processor's outputs among `pins` change level, one after the other in rising
    // order: the PIO data register's write of the latch bits that flip. The processor
    // drives these pins, so each level is its own and flips with it.
    [[gnu::always_inline]] void flip_cpu_outputs(std::uint32_t pins, Clock at) {
        if (pins & (pins - 1)) return flip_each(pins, at);
        assert((cpu_bits_ & pins) == pins && !((cpu_levels_ ^ level_bits_) & pins));
        cpu_levels_ ^= pins;
        level_bits_ ^= pins;
        if (watched_ & pins) return tell(static_cast<unsigned>(std::countr_zero(pins)), (level_bits_ & pins) != 0, at);
        if (pins & shifter_.clock) shift((level_bits_ & pins) != 0, at);
    }

    bool level(unsigned pio) const { return pio < kCount && ((level_bits_ >> pio) & 1); }
    bool cpu_driving(unsigned pio) const { return pio < kCount && ((cpu_bits_ >> pio) & 1); }
    // The same, one bit per pin (bit n = pin n): a PIO register is read and written
    // at every port access.
    std::uint32_t level_bits() const { return level_bits_; }
    std::uint32_t cpu_driving_bits() const { return cpu_bits_; }

    // A listener's events may move with every edge it sees, so each edge it is told of
    // tells the schedule too, unless it is `self_scheduled` and does so itself.
    void set_schedule(Schedule* s) { schedule_ = s; }
    void listen(unsigned pio, PinListener* l, bool self_scheduled = false);
    // The shift register clocked by pin `clock` (one to a board), told after the pin's
    // trace and before its listeners: it is its device's, which was attached before.
    void attach_shifter(unsigned clock, unsigned data_in, unsigned data_out, ShiftListener* owner);
    PinShifter& shifter() { return shifter_; }
    // Names pins for the trace ("SCI_CS", ...); only named pins are traced.
    void name(unsigned pio, std::string n);
    const std::string& name_of(unsigned pio) const { return names_[pio]; }
    // Every change of a named pin, for the VCD trace.
    void set_trace(std::function<void(unsigned pio, bool level, Clock at)> fn);

private:
    void set_drive(std::uint32_t& drives, std::uint32_t& levels, unsigned pio, bool driving, bool level, Clock at) {
        if (pio >= kCount) return;
        const std::uint32_t m = 1u << pio;
        drives = driving ? drives | m : drives & ~m;
        levels = level ? levels | m : levels & ~m;
        settle(pio, at);
    }
    void settle(unsigned pio, Clock at) {
        // The processor's output wins over a device: on the board the device's output is
        // only wired to pins the program keeps as inputs.
        const std::uint32_t m = 1u << pio;
        const std::uint32_t lv = (cpu_bits_ & m) ? cpu_levels_ & m : (dev_bits_ & m) ? dev_levels_ & m : m;
        if (lv == (level_bits_ & m)) return;
        level_bits_ ^= m;
        if (watched_ & m) return tell(pio, lv != 0, at);
        if (m & shifter_.clock) shift(lv != 0, at);
    }
    [[gnu::always_inline]] void shift(bool rising, Clock at) {
        PinShifter& s = shifter_;
        if (rising) {
            s.bits = s.bits << 1 | ((level_bits_ >> s.data_in) & 1);
            if (++s.edges == s.notify) [[unlikely]]
                s.owner->shifted(s.edges, s.bits, at);
        } else if (s.edges - s.out_first < s.out_count) {
            shift_out(at);
        }
    }
    [[gnu::noinline]] void shift_out(Clock at);
    [[gnu::noinline]] void drive_device(unsigned pio, bool level, Clock at);
    void tell(unsigned pio, bool level, Clock at) {
        // Most watched pins have one listener that keeps its own schedule: the SCI's.
        if (PinListener* l = direct_to_[pio]) {
            if ((1u << pio) & shifter_.clock) shift(level, at);
            return l->pin_changed(pio, level, at);
        }
        tell_all(pio, level, at);
    }
    void tell_all(unsigned pio, bool level, Clock at);
    void flip_each(std::uint32_t pins, Clock at);
    void rewatch();

    std::uint32_t cpu_bits_ = 0, cpu_levels_ = 0xFFFFFFFFu;
    std::uint32_t dev_bits_ = 0, dev_levels_ = 0xFFFFFFFFu;
    std::uint32_t level_bits_ = 0xFFFFFFFFu;
    std::uint32_t watched_ = 0;  // pins with a listener, or traced
    // The listener of a pin that has just one, self-scheduled, and is not traced.
    PinListener* direct_to_[kCount] = {};

    struct Listener {
        PinListener* l;
        bool self_scheduled;
    };
    std::vector<Listener> listeners_[kCount];
    PinShifter shifter_;
    std::string names_[kCount];
    std::function<void(unsigned, bool, Clock)> trace_;
    Schedule* schedule_ = nullptr;
};

}  // namespace board
