// The machine core: what every device shares and nothing else. The clock and its
// schedule, the interrupt controller, the I/O bus, the PIO pins, physical memory with
// its far heap and far pointers, and the devices stepped with the clock, in the order
// they were attached (the README's "How the board keeps time").
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "board/core/clock.h"
#include "board/core/device.h"
#include "board/core/far_pointers.h"
#include "board/core/faults.h"
#include "board/core/interrupts.h"
#include "board/core/iobus.h"
#include "board/core/memory.h"
#include "board/core/pins.h"
#include "board/core/schedule.h"

namespace board {

class Machine {
public:
    // Below the heap: the vectors, the RTOS and the program's image.
    static constexpr std::uint32_t kHeapStart = 0x20000;
    static constexpr std::uint32_t kMaxHeapKb = (PhysicalMemory::kRamTop - kHeapStart) / 1024;

    // `hz` the processor clock; `heap_kb` at most kMaxHeapKb.
    Machine(double hz, unsigned heap_kb);
    Machine(const Machine&) = delete;
    Machine& operator=(const Machine&) = delete;

    // --- time ---------------------------------------------------------------------
    Clock now() const { return now_; }
    // The clock itself, for parts that stamp what they do with it.
    const Clock& clock() const { return now_; }
    double hz() const { return hz_; }
    double seconds() const { return static_cast<double>(now_) / hz_; }
    Clock clocks_for_us(double us) const { return static_cast<Clock>(us * hz_ / 1e6); }
    // A script time, exact in microseconds, as a clock.
    Clock clock_of_micros(std::uint64_t micros) const;
    std::uint32_t ticks() const {
        // The count wraps after 2^32 ms as the platform's does; the cast of the
        // milliseconds to 64 bits is defined where one to 32 bits would not be.
        return static_cast<std::uint32_t>(
            static_cast<std::uint64_t>(static_cast<long double>(now_) * 1000.0L / static_cast<long double>(hz_)));
    }

    // Time moves by three calls (the README's "How the board keeps time" tells how):
    // advance by a cost in clocks, advance_to a clock, and advance_if_nothing_due, the
    // port accesses' fast path, which moves the clock only where the schedule has nothing
    // due on the way (an interrupt to take included) and otherwise does nothing and
    // says false. It is free of calls, so a port access that takes it needs no stack frame.
    [[gnu::always_inline]] void advance(Clock c) { advance_to(now_ + c); }
    [[gnu::always_inline]] void advance_to(Clock target) {
        if (target >= schedule_.due()) [[unlikely]] {
            advance_past_due(target);
            return;
        }
#ifndef NDEBUG
        check_schedule(target);
#endif
        if (target > now_) now_ = target;
    }
    [[gnu::always_inline]] bool advance_if_nothing_due(Clock c) {
        const Clock t = now_ + c;
        if (t >= schedule_.due()) return false;
#ifndef NDEBUG
        check_schedule(t);
#endif
        now_ = t;
        return true;
    }
    void relax() { advance(cost::kRelax); }

    // The task sleeps: time goes on, paced to the wall clock in a real-time run.
    void sleep_ms(std::uint32_t ms);
    // Each sleep of the task with the clocks it began and ended at: a benchmark's view of
    // the time the program works between its sleeps.
    void on_sleep(std::function<void(std::uint32_t ms, Clock from, Clock to)> fn) { sleep_tap_ = std::move(fn); }
    // Whether sleeps keep pace with the wall clock (a person listens), and what must be
    // done before the machine waits for it (the console flushed).
    void set_real_time(bool on) { real_time_ = on; }
    void before_pace(std::function<void()> fn) { before_pace_ = std::move(fn); }
    void start_wall_clock();
    // Waits until the wall clock has caught up with virtual time.
    void pace();

    // Between two steps of the devices, and before every sleep: where a stop signal
    // ends the run.
    void set_watch(std::function<void()> fn) { watch_ = std::move(fn); }
    void watch() {
        if (watch_) watch_();
    }
    // Ends the run: whoever runs it hears why first.
    [[noreturn]] void end_run(int status, const std::string& why);
    void on_end(std::function<void(int status, const std::string& why)> fn) { on_end_ = std::move(fn); }

    // --- what the devices share ------------------------------------------------------
    Schedule& schedule() { return schedule_; }
    InterruptController& interrupts() { return irq_; }
    IoBus& io() { return io_; }
    Pins& pins() { return pins_; }
    PhysicalMemory& memory() { return mem_; }
    FarHeap& heap() { return heap_; }
    FarPointers& pointers() { return pointers_; }

    // Stepped with the clock from now on, after those attached before. A part of the
    // board's hardware, or of the run around it (the script, the front panel, the time
    // limit): the processor takes an interrupt at a step of the hardware or at the end of
    // the program's call, never at a step of the run's own, so that a session replays the
    // same whether its input came from a person at those steps or from a script.
    enum class Kind { Hardware, Run };
    void add_device(Device* d, Kind kind = Kind::Hardware) {
        devices_.push_back(d);
        slots_.push_back({d, kNever, false, false, kind == Kind::Hardware});
        schedule_.changed();
    }
    const std::vector<Device*>& devices() const { return devices_; }

private:
    // A device with its answers as last asked. Between looks only the devices that have
    // something due (or are busy) are stepped, and only they are asked again, unless the
    // schedule was told of a change: then the rest are asked too.
    struct Slot {
        Device* device;
        Clock next = kNever;
        bool busy = false;
        bool stepped = false;
        bool hardware = true;
    };
    static void ask(Slot& s) {
        s.busy = s.device->busy();
        s.next = s.device->next_event();
    }

    void advance_past_due(Clock target);  // advance_to where the schedule has something due
    // The busy devices (and those due), then a look at them; whether any of the hardware moved.
    bool step(bool due_too);
    void relook();                 // asks the devices again where a change was told, then settles
    void settle();                 // sets the schedule from the answers kept
    Clock next_events() const;     // what settle() sets events() to, asked afresh
    Clock due_after_step() const;  // what settle() sets due() to
    void check_schedule(Clock target) const;

    double hz_;
    Clock now_ = 0;
    Schedule schedule_;
    InterruptController irq_;
    PhysicalMemory mem_;
    FarHeap heap_;
    FarPointers pointers_;
    IoBus io_;
    Pins pins_;
    std::vector<Device*> devices_;
    std::vector<Slot> slots_;  // the same, in the same order
    bool any_busy_ = false;    // at the last look

    bool real_time_ = false;
    long long wall_start_ns_ = 0;
    std::function<void()> before_pace_;
    std::function<void(std::uint32_t, Clock, Clock)> sleep_tap_;
    std::function<void()> watch_;
    std::function<void(int, const std::string&)> on_end_;
};

}  // namespace board
