#include "board/scenario/script_player.h"

#include "board/core/machine.h"
#include "board/scenario/verbs.h"

namespace board {

ScriptPlayer::ScriptPlayer(Script script, const Machine& machine, Apply apply, std::function<void()> console_done)
    : script_(std::move(script)), apply_(std::move(apply)), console_done_(std::move(console_done)) {
    const std::size_t n = script_.events.size();
    at_.resize(n);
    console_at_.assign(n + 1, kNever);
    for (std::size_t i = 0; i < n; ++i) at_[i] = machine.clock_of_micros(script_.events[i].micros);
    for (std::size_t i = n; i-- > 0;) console_at_[i] = script_.events[i].verb->console ? at_[i] : console_at_[i + 1];
    // Events at time 0 fire at the program's first binding call: ending the run here
    // would leave no program to end.
    if (next_console() == kNever) console_done_();
}

void ScriptPlayer::advance_to(Clock now) {
    while (pos_ < at_.size() && at_[pos_] <= now) apply_(script_.events[pos_++]);
    if (next_console() == kNever) console_done_();
}

}  // namespace board
