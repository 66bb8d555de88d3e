// The scenario script at its times: a device whose events are the script's lines.
#pragma once

#include <cstddef>
#include <functional>
#include <vector>

#include "board/core/device.h"
#include "board/scenario/script.h"

namespace board {

class Machine;

class ScriptPlayer final : public Device {
public:
    using Apply = std::function<void(const ScriptEvent&)>;

    // `apply` takes each event at its time; `console_done` hears once that no more
    // console input is to come from the script.
    ScriptPlayer(Script script, const Machine& machine, Apply apply, std::function<void()> console_done);

    void advance_to(Clock now) override;
    Clock next_event() const override { return next(); }

    // The clock of the next event, and of the next console event (kNever past the end).
    Clock next() const { return pos_ < at_.size() ? at_[pos_] : kNever; }
    Clock next_console() const { return pos_ < console_at_.size() ? console_at_[pos_] : kNever; }
    const Script& script() const { return script_; }

private:
    Script script_;
    Apply apply_;
    std::function<void()> console_done_;
    std::size_t pos_ = 0;
    // Asked at every step of the clock, so worked out once: the clock of each event,
    // and of the first console event from each position on.
    std::vector<Clock> at_;
    std::vector<Clock> console_at_;
};

}  // namespace board
