// The interface through which the board steps every device model with its clock.
#pragma once

#include "board/clock.h"

namespace board {

// A model that changes with time. advance_to brings it up to `now`; next_event tells
// when it next needs the clock to stop (an interrupt, a pin edge), kNever if not.
//
// Between its events a device that is not busy() is left where it is: most binding
// calls are port accesses with nothing due, and they then cost no step of any device.
// Every device still sees its own events, and the ones it is busy with. The board asks
// next_event() and busy() only after it stepped the devices or was told that something
// changed (see Schedule), so their answers must follow from the device's state alone.
class Device {
public:
    virtual ~Device() = default;
    virtual void advance_to(Clock now) = 0;
    virtual Clock next_event() const { return kNever; }
    virtual bool busy() const { return false; }  // wants every step (moves data as time goes)
    virtual void finish() {}  // end of the run: flush files
};

} // namespace board
