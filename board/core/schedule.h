// The board's schedule: the earliest clock at which anything has something due, and
// whether it must be looked at afresh. The README's "How the board keeps time" tells how
// it is kept.
#pragma once

#include "board/core/clock.h"

namespace board {

class Schedule {
public:
    Clock due() const { return due_; }
    // The earliest event of a device, the script or the time limit, as of the last look:
    // while busy devices hold due() at 0, the others need no step before it.
    Clock events() const { return events_; }
    bool stale() const { return stale_; }
    // Whether a device brought its own event forward by expect() since the last look.
    bool expected() const { return expected_; }
    // The board, after it looked at the devices.
    void set(Clock due, Clock events) {
        due_ = due;
        events_ = events;
        stale_ = false;
        expected_ = false;
    }
    // The board, as it steps devices: nothing is trusted until the step is done, and
    // what the steps change is told afresh.
    void stepping() {
        due_ = 0;
        stale_ = false;
        expected_ = false;
    }
    // Anyone who changed a device from outside its own advance_to.
    void changed() {
        due_ = 0;
        stale_ = true;
    }
    // A device whose only change is a new event at `at`, and that knows it: the schedule
    // stays right without another look at every device.
    void expect(Clock at) {
        if (at < due_) due_ = at;
        if (at < events_) events_ = at;
        expected_ = true;
    }

private:
    Clock due_ = 0;
    Clock events_ = 0;
    bool stale_ = true;
    bool expected_ = false;
};

}  // namespace board
