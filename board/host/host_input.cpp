#include "board/host/host_input.h"

#include <utility>

#include "board/core/machine.h"
#include "board/scenario/verbs.h"

namespace board {

std::uint64_t next_step_micros(const Machine& machine, Clock now, std::uint64_t from_us, std::uint64_t step_us) {
    std::uint64_t us = from_us / step_us * step_us;
    while (machine.clock_of_micros(us) <= now) us += step_us;
    return us;
}

HostInput::HostInput(const Machine& machine, const Verbs& verbs) : machine_(machine), verbs_(verbs) {
    schedule_after(machine_.now());
}

void HostInput::schedule_after(Clock now) {
    due_us_ = next_step_micros(machine_, now, due_us_, kStepMicros);
    due_ = machine_.clock_of_micros(due_us_);
}

void HostInput::advance_to(Clock now) {
    if (now < due_) return;
    const std::uint64_t at_us = due_us_;
    const bool on_time = now == due_;
    schedule_after(now);
    // A step the clock went past (it never does: events are stepped at their clock) would
    // take the input where no script line can name it; it waits for the next.
    if (!on_time) return;
    for (const Source& s : sources_) {
        std::string got = s.take();
        if (got.empty()) continue;
        ScriptEvent e = s.event(std::move(got));
        e.micros = at_us;
        e.seconds = static_cast<double>(at_us) / 1e6;
        e.typed = s.typed;
        verbs_.apply(e);
    }
}

}  // namespace board
