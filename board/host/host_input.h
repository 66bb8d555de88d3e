// What comes in from the host while a person drives the player: keys typed at the
// terminal, bytes from the far end of serial port 0 on a pseudo-terminal or a device. It
// is taken only at whole multiples of 10 ms of virtual time, as the front panel takes its
// commands, and given to the board as the scenario's verbs: so a script line with that
// time brings the same input in at the very clock, and a session replays as it ran.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "board/core/device.h"
#include "board/scenario/script.h"

namespace board {

class Machine;
class Verbs;

class HostInput final : public Device {
public:
    static constexpr std::uint64_t kStepMicros = 10000;

    struct Source {
        std::function<std::string()> take;              // what came since, without blocking
        std::function<ScriptEvent(std::string)> event;  // the verb that brings it in
        bool typed = false;                             // a person's keys at the terminal
    };

    HostInput(const Machine& machine, const Verbs& verbs);
    void add(Source s) { sources_.push_back(std::move(s)); }
    bool empty() const { return sources_.empty(); }

    void advance_to(Clock now) override;
    Clock next_event() const override { return due_; }

private:
    void schedule_after(Clock now);

    const Machine& machine_;
    const Verbs& verbs_;
    std::vector<Source> sources_;
    std::uint64_t due_us_ = 0;
    Clock due_ = 0;
};

// The first whole multiple of `step_us` microseconds whose clock lies after `now`, from
// `from_us` on: the steps at which a person's input is taken.
std::uint64_t next_step_micros(const Machine& machine, Clock now, std::uint64_t from_us, std::uint64_t step_us);

}  // namespace board
