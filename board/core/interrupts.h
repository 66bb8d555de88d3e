// The processor's interrupt flag, the vector table and the interrupt controller.
#pragma once

#include <bitset>
#include <cstdint>

#include "board/core/schedule.h"

namespace board {

// A handler in the vector table: firmware code entered as an interrupt.
using Isr = void (*)();

class InterruptController {
public:
    InterruptController();
    ~InterruptController();
    InterruptController(const InterruptController&) = delete;
    InterruptController& operator=(const InterruptController&) = delete;

    // An interrupt that may be taken ends the board's fast way: whatever can make one
    // deliverable tells the schedule.
    void set_schedule(Schedule* s) { schedule_ = s; }

    bool enabled() const { return if_; }
    void set_enabled(bool on) {
        if (on && !if_ && pending_count_) changed();
        if_ = on;
    }

    Isr vector(std::uint8_t v) const { return vectors_[v]; }
    void set_vector(std::uint8_t v, Isr isr) { vectors_[v] = isr; }
    // The handler the platform installed before the program ran: it acknowledges.
    static Isr default_vector(std::uint8_t v);
    // The controller of the machine that runs: the latest one made, one machine at a time.
    static InterruptController* running() { return running_; }

    void raise(std::uint8_t v) {
        if (pending_.test(v)) return;
        pending_.set(v);
        ++pending_count_;
        changed();
    }
    bool pending(std::uint8_t v) const { return pending_.test(v); }
    bool in_service(std::uint8_t v) const { return in_service_.test(v); }
    // End of interrupt for the highest-priority source in service.
    void eoi_nonspecific();
    void eoi(std::uint8_t v) {
        in_service_.reset(v);
        changed();
    }

    // Runs every deliverable pending handler, each with the flag cleared, as the
    // processor does; a source stays blocked while it (or a higher one) is in service.
    void deliver();
    // Whether deliver() may have something to do.
    bool may_deliver() const { return if_ && pending_count_ != 0; }

    std::uint64_t delivered() const { return delivered_; }

private:
    bool deliverable(unsigned v) const;
    void changed() {
        if (schedule_) schedule_->changed();
    }

    static InterruptController* running_;
    InterruptController* before_;  // the one that ran before this one was made

    Isr vectors_[256];
    std::bitset<256> pending_;
    std::bitset<256> in_service_;
    unsigned pending_count_ = 0;
    Schedule* schedule_ = nullptr;
    bool if_ = true;
    std::uint64_t delivered_ = 0;
};

}  // namespace board
