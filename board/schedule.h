// When the next binding call has to step the devices.
//
// Most binding calls are port accesses with nothing due, and asking every device for its
// next event at each of them costs more than the access itself. So the board keeps the
// earliest clock at which a device, the script or the time limit has something due (or
// 0 while a device is busy or an interrupt may be taken), and until then a call only
// moves the clock. The note stays right as long as everything
// that may bring an event forward, or make a device busy, outside the device's own
// advance_to says so with changed(): port accesses and pin edges do by default, and a
// device that takes this on itself (the hot PIO registers, the SCI pins) must. A change
// made at the current clock needs no step of the devices, only a fresh look at their
// events: changed() asks for that, and the board sets the note again. Debug builds check
// the note at every call that trusts it.
#pragma once

#include "board/clock.h"

namespace board {

class Schedule {
public:
    Clock due() const { return due_; }
    bool stale() const { return stale_; }
    void set(Clock due) {
        due_ = due;
        stale_ = false;
    }
    void changed() {
        due_ = 0;
        stale_ = true;
    }

private:
    Clock due_ = 0;
    bool stale_ = true;
};

} // namespace board
