// The processor's interrupt flag, the vector table and the interrupt controller.
#pragma once

#include <bitset>
#include <cstdint>

namespace board {

// A handler in the vector table: firmware code entered as an interrupt.
using Isr = void (*)();

class InterruptController {
public:
    InterruptController();

    bool enabled() const { return if_; }
    void set_enabled(bool on) { if_ = on; }

    Isr vector(std::uint8_t v) const { return vectors_[v]; }
    void set_vector(std::uint8_t v, Isr isr) { vectors_[v] = isr; }
    // The handler the platform installed before the program ran: it acknowledges.
    static Isr default_vector(std::uint8_t v);

    void raise(std::uint8_t v) {
        if (pending_.test(v)) return;
        pending_.set(v);
        ++pending_count_;
    }
    bool pending(std::uint8_t v) const { return pending_.test(v); }
    bool in_service(std::uint8_t v) const { return in_service_.test(v); }
    // End of interrupt for the highest-priority source in service.
    void eoi_nonspecific();
    void eoi(std::uint8_t v) { in_service_.reset(v); }

    // Runs every deliverable pending handler, each with the flag cleared, as the
    // processor does; a source stays blocked while it (or a higher one) is in service.
    void deliver();
    // The cheap test in front of deliver() at every binding call.
    bool may_deliver() const { return if_ && pending_count_ != 0; }

    std::uint64_t delivered() const { return delivered_; }

private:
    bool deliverable(unsigned v) const;

    Isr vectors_[256];
    std::bitset<256> pending_;
    std::bitset<256> in_service_;
    unsigned pending_count_ = 0;
    bool if_ = true;
    std::uint64_t delivered_ = 0;
};

} // namespace board
