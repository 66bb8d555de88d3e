#include "board/core/interrupts.h"

#include <array>
#include <cstdio>
#include <utility>

#include "board/core/faults.h"

namespace board {

InterruptController* InterruptController::running_ = nullptr;

namespace {

template <std::uint8_t V>
void platform_isr() {
    // What the RTOS leaves in an unused vector: acknowledge and return. A vector holds a
    // bare function, so the handler finds its controller as the processor would: the one
    // it runs on.
    if (InterruptController* c = InterruptController::running()) c->eoi(V);
}

template <std::size_t... I>
constexpr std::array<Isr, 256> make_defaults(std::index_sequence<I...>) {
    return {&platform_isr<static_cast<std::uint8_t>(I)>...};
}

constexpr std::array<Isr, 256> kDefaults = make_defaults(std::make_index_sequence<256>{});

}  // namespace

InterruptController::InterruptController() : before_(running_) {
    for (unsigned v = 0; v < 256; ++v) vectors_[v] = kDefaults[v];
    running_ = this;
}

InterruptController::~InterruptController() {
    if (running_ == this) running_ = before_;
}

Isr InterruptController::default_vector(std::uint8_t v) { return kDefaults[v]; }

void InterruptController::eoi_nonspecific() {
    for (unsigned v = 0; v < 256; ++v) {
        if (in_service_.test(v)) {
            eoi(static_cast<std::uint8_t>(v));
            return;
        }
    }
}

bool InterruptController::deliverable(unsigned v) const {
    // Lower vector numbers have priority; equal or lower ones wait for the EOI.
    for (unsigned s = 0; s <= v; ++s)
        if (in_service_.test(s)) return false;
    return true;
}

void InterruptController::deliver() {
    if (!may_deliver()) return;
    for (unsigned v = 0; v < 256 && if_; ++v) {
        if (!pending_.test(v) || !deliverable(v)) continue;
        // The processor would jump to whatever the vector holds: the run cannot go on.
        if (!vectors_[v]) {
            char what[64];
            std::snprintf(what, sizeof what, "interrupt 0x%02X taken with no handler in its vector", v);
            throw BoardFault(what);
        }
        pending_.reset(v);
        --pending_count_;
        in_service_.set(v);
        ++delivered_;
        if_ = false;
        vectors_[v]();
        if_ = true;                     // IRET restores the flags pushed on entry, and they had IF set
        v = static_cast<unsigned>(-1);  // a handler may have raised others: rescan
    }
}

}  // namespace board
