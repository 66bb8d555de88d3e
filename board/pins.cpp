#include "board/pins.h"

namespace board {

void Pins::set_cpu_drive(unsigned pio, bool driving, bool level, Clock at) {
    if (pio >= kCount) return;
    cpu_[pio] = {driving, level};
    if (driving)
        cpu_bits_ |= 1u << pio;
    else
        cpu_bits_ &= ~(1u << pio);
    settle(pio, at);
}

void Pins::set_device_drive(unsigned pio, bool driving, bool level, Clock at) {
    if (pio >= kCount) return;
    dev_[pio] = {driving, level};
    settle(pio, at);
}

void Pins::settle(unsigned pio, Clock at) {
    // The processor's output wins over a device: on the board the device's output is
    // only wired to pins the program keeps as inputs.
    const bool lv = cpu_[pio].driving ? cpu_[pio].level : dev_[pio].driving ? dev_[pio].level : true;
    if (lv == levels_[pio]) return;
    levels_[pio] = lv;
    level_bits_ ^= 1u << pio;
    if (trace_ && !names_[pio].empty()) trace_(pio, lv, at);
    for (std::size_t i = 0; i < listeners_[pio].size(); ++i) {
        const Listener h = listeners_[pio][i];  // a listener may add another
        h.l->pin_changed(pio, lv, at);
        if (!h.self_scheduled && schedule_) schedule_->changed();
    }
}

} // namespace board
