#include "board/core/machine.h"

#include <cmath>
#include <ctime>
#include <stdexcept>
#include <string>

namespace board {

namespace {

long long wall_ns() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

[[noreturn]] void stale_schedule() {
    throw std::logic_error("the board's schedule is stale: a device's event moved without telling it");
}

}  // namespace

namespace {
// A machine whose heap would leave its RAM cannot be built.
unsigned fitting(unsigned heap_kb) {
    if (heap_kb > Machine::kMaxHeapKb)
        throw std::runtime_error("--heap-kb must be at most " + std::to_string(Machine::kMaxHeapKb) +
                                 " (512 KiB of RAM, the program image below the heap)");
    return heap_kb;
}
}  // namespace

Machine::Machine(double hz, unsigned heap_kb)
    : hz_(hz), heap_(mem_, kHeapStart, fitting(heap_kb) * 1024u), pointers_(mem_) {
    io_.set_schedule(&schedule_);
    pins_.set_schedule(&schedule_);
    irq_.set_schedule(&schedule_);
    start_wall_clock();
}

Clock Machine::clock_of_micros(std::uint64_t micros) const {
    return static_cast<Clock>(std::round(static_cast<double>(micros) * hz_ / 1e6));
}

Clock Machine::next_events() const {
    Clock t = kNever;
    for (const Device* d : devices_) t = std::min(t, d->next_event());
    return t;
}

Clock Machine::due_after_step() const {
    if (irq_.may_deliver()) return 0;
    for (const Device* d : devices_)
        if (d->busy()) return 0;
    return next_events();
}

void Machine::relook() {
    if (schedule_.stale())
        for (Slot& s : slots_) ask(s);
    else if (schedule_.expected())
        for (Slot& s : slots_) s.next = s.device->next_event();
    settle();
}

void Machine::settle() {
    bool busy = false;
    Clock events = kNever;
    for (const Slot& s : slots_) {
        busy |= s.busy;
        events = std::min(events, s.next);
    }
    any_busy_ = busy;
    schedule_.set(!busy && !irq_.may_deliver() ? events : 0, events);
}

void Machine::check_schedule(Clock target) const {
    // Debug builds prove the schedule at every call that trusts it.
    if (due_after_step() <= target) stale_schedule();
}

void Machine::advance_past_due(Clock target) {
    // Devices at rest whose state was changed just now need no step, only a look.
    if (schedule_.stale() || schedule_.expected()) {
        relook();
        if (target < schedule_.due()) {
            advance_to(target);
            return;
        }
    }
    // A channel moving data holds the schedule at 0, and the port accesses meanwhile are
    // many: where nothing else comes due before the target, only the busy devices move.
    if (target < schedule_.events() && any_busy_ && !irq_.may_deliver()) {
#ifndef NDEBUG
        if (next_events() <= target) stale_schedule();
#endif
        if (target > now_) now_ = target;
        step(false);
        // What a busy device did may have brought another one's event to now (the bytes of
        // a transfer and the decoder): that one is stepped before anything else happens,
        // with the rest, as in one step of them all.
        if (schedule_.events() <= now_) step(true);
        irq_.deliver();
        return;
    }
    unsigned stalls = 0;
    for (;;) {
        // An interrupt to take is taken at the step: at the very clock of the next event,
        // which a device may have moved later without telling (as it may).
        if (irq_.may_deliver()) {
            for (Slot& s : slots_) s.next = s.device->next_event();
            settle();
        }
        const Clock t = std::min(target, schedule_.events());
        if (t > now_) {
            now_ = t;
            stalls = 0;
        } else if (++stalls > 1000000) {
            throw BoardFault("a device keeps asking for the clock at the same moment");
        }
        if (step(true) || now_ >= target) irq_.deliver();
        if (now_ >= target) return;
        // Nothing else due up to the target (no device busy, no interrupt to take): the
        // rest is time only, and idle devices may stay where they are.
        if (target < schedule_.due()) {
            now_ = target;
            return;
        }
        relook();
    }
}

bool Machine::step(bool due_too) {
    // As a step of every device in their order: a device with nothing due would do nothing.
    // Whoever a step changes from outside tells the schedule, and from then on the
    // devices still to come are asked afresh.
    schedule_.stepping();
    const Clock now = now_;
    bool hardware = false;
    for (Slot& s : slots_) {
        const bool was_busy = s.busy;
        if (schedule_.stale())
            ask(s);
        else if (schedule_.expected())
            s.next = s.device->next_event();
        s.stepped = due_too ? s.busy || s.next <= now : was_busy;
        if (s.stepped) {
            s.device->advance_to(now);
            hardware = hardware || s.hardware;
        }
    }
    watch();
    // Handlers run after this take the fast way when they can: the schedule must be set first.
    const bool all = schedule_.stale(), nexts = schedule_.expected();
    for (Slot& s : slots_) {
        if (all || s.stepped)
            ask(s);
        else if (nexts)
            s.next = s.device->next_event();
    }
    settle();
    return hardware;
}

void Machine::start_wall_clock() { wall_start_ns_ = wall_ns(); }

void Machine::pace() {
    if (before_pace_) before_pace_();
    const long long due = wall_start_ns_ + static_cast<long long>(static_cast<double>(now_) / hz_ * 1e9);
    const long long ahead = due - wall_ns();
    if (ahead > 0) {
        timespec ts{static_cast<time_t>(ahead / 1000000000LL), static_cast<long>(ahead % 1000000000LL)};
        nanosleep(&ts, nullptr);
    }
}

void Machine::sleep_ms(std::uint32_t ms) {
    watch();
    const Clock from = now_;
    advance_to(now_ + static_cast<Clock>(std::llround(static_cast<double>(ms) * hz_ / 1000.0)));
    if (sleep_tap_) sleep_tap_(ms, from, now_);
    if (real_time_) pace();
}

void Machine::end_run(int status, const std::string& why) {
    if (on_end_) on_end_(status, why);
    throw RunEnded{status, why};
}

}  // namespace board
