// The interface through which the board steps every device model with its clock.
#pragma once

#include "board/core/clock.h"

namespace board {

// A model that changes with time. advance_to brings it up to `now`; next_event tells
// when it next needs the clock to stop (an interrupt, a pin edge), kNever if not; busy
// says it wants every step (it moves data as time goes). The board asks next_event()
// and busy() only after it stepped the devices or its schedule was told of a change, so
// their answers must follow from the device's state alone (the README's "How the board
// keeps time").
class Device {
public:
    virtual ~Device() = default;
    virtual void advance_to(Clock now) = 0;
    virtual Clock next_event() const { return kNever; }
    virtual bool busy() const { return false; }
    virtual void finish() {}  // end of the run: flush files
};

}  // namespace board
