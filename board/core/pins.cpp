/*
 * Carries the slower cases of a pin's level change and keeps the masks that the inline paths test.
 * Adding a listener, naming a pin and setting the trace each end in rewatch(), so they may come in
 * any order. A change on a watched pin goes straight to its direct listener or through tell_all().
 */
#include "board/core/pins.h"

namespace board {

void Pins::listen(unsigned pio, PinListener* l, bool self_scheduled) {
    listeners_[pio].push_back({l, self_scheduled});
    rewatch();
}

void Pins::attach_shifter(unsigned clock, unsigned data_in, unsigned data_out, ShiftListener* owner) {
    // The reset leaves `clock` at 0, so no edge shifts until start().
    shifter_ = {};
    shifter_.clock_pin = 1u << clock;
    shifter_.data_in = data_in;
    shifter_.data_out = data_out;
    shifter_.owner = owner;
}

void Pins::shift_out(Clock at) {
    // set_device_drive of the output pin, which its owner already drives: only its level
    // may change, and only where the processor does not drive the pin.
    const PinShifter& s = shifter_;
    const std::uint32_t m = 1u << s.data_out;
    // With out_first 1 and out_count 8, edges 1 picks bit 7 and edges 8 picks bit 0.
    const std::uint32_t lv = ((s.out >> (s.out_first + s.out_count - 1 - s.edges)) & 1) ? m : 0;
    // A watched pin needs its change told, which the direct store below does not do.
    if (!(dev_bits_ & m) || ((watched_ | shifter_.clock) & m)) return drive_device(s.data_out, lv != 0, at);
    dev_levels_ = (dev_levels_ & ~m) | lv;
    if (!(cpu_bits_ & m)) level_bits_ = (level_bits_ & ~m) | lv;
}

void Pins::drive_device(unsigned pio, bool level, Clock at) { set_device_drive(pio, true, level, at); }

void Pins::name(unsigned pio, std::string n) {
    names_[pio] = std::move(n);
    rewatch();
}

void Pins::set_trace(std::function<void(unsigned, bool, Clock)> fn) {
    trace_ = std::move(fn);
    rewatch();
}

void Pins::rewatch() {
    watched_ = 0;
    for (unsigned p = 0; p < kCount; ++p) {
        const bool traced = trace_ && !names_[p].empty();
        if (!listeners_[p].empty() || traced) watched_ |= 1u << p;
        const bool direct = !traced && listeners_[p].size() == 1 && listeners_[p][0].self_scheduled;
        direct_to_[p] = direct ? listeners_[p][0].l : nullptr;
    }
}

void Pins::flip_each(std::uint32_t pins, Clock at) {
    while (pins) {
        // Isolates the lowest set bit: 0b1010 gives 0b0010, hence the rising order.
        const std::uint32_t m = pins & (0u - pins);
        pins ^= m;
        flip_cpu_outputs(m, at);
    }
}

void Pins::tell_all(unsigned pio, bool level, Clock at) {
    if (trace_ && !names_[pio].empty()) trace_(pio, level, at);
    if ((1u << pio) & shifter_.clock) shift(level, at);
    // Indexed, since an added listener may reallocate the vector; one added to this pin hears this
    // edge too.
    for (std::size_t i = 0; i < listeners_[pio].size(); ++i) {
        const Listener h = listeners_[pio][i];  // a listener may add another
        h.l->pin_changed(pio, level, at);
        if (!h.self_scheduled && schedule_) schedule_->changed();
    }
}

}  // namespace board
