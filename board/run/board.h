// The board: owns every device model and the virtual time they share (the README's
// "How the board keeps time").
#pragma once

#include <cmath>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "board/core/clock.h"
#include "board/host/console.h"
#include "board/core/device.h"
#include "board/services/dos_drive.h"
#include "board/host/events.h"
#include "board/core/interrupts.h"
#include "board/core/iobus.h"
#include "board/core/memory.h"
#include "board/run/options.h"
#include "board/core/pins.h"
#include "board/core/regs.h"
#include "board/core/schedule.h"
#include "board/run/script.h"

namespace board {

// The run is over before the program returned: power cut, time limit, input exhausted,
// a stop signal (status 128 + its number).
struct RunEnded {
    int status;
    std::string why;
};

// A fault of the program that the real board would not survive either (a free() of a
// pointer the heap never gave); reported on standard error, the run ends with status 3.
struct BoardFault : std::runtime_error {
    using std::runtime_error::runtime_error;
};

class SerialPort;
class PeripheralBlock;
class Phone;
class VcdTrace;
class Fat32Service;
class SoundOut;
class Vs1001Chip;
class BusLogLine;
class ChangerCoprocessor;
class CarRadio;
class Panel;

class Board {
public:
    // Throws std::runtime_error with one clear line when a file or folder is unusable.
    explicit Board(const BoardOptions& opts);
    ~Board();
    Board(const Board&) = delete;
    Board& operator=(const Board&) = delete;

    static Board& current() {
        if (!current_) no_board();
        return *current_;
    }
    static bool has_current() { return current_ != nullptr; }

    const BoardOptions& options() const { return opts_; }

    // Time.
    Clock now() const { return now_; }
    double hz() const { return hz_; }
    double seconds() const { return static_cast<double>(now_) / hz_; }
    Clock clocks_for_us(double us) const { return static_cast<Clock>(us * hz_ / 1e6); }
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
    // A script time, exact in microseconds, as a clock.
    Clock clock_of_micros(std::uint64_t micros) const {
        return static_cast<Clock>(std::round(static_cast<double>(micros) * hz_ / 1e6));
    }
    void sleep_ms(std::uint32_t ms);  // the task sleeps; paced to the wall clock unless fast
    // Each sleep of the task with the clocks it began and ended at: a benchmark's view of
    // the time the program works between its sleeps.
    void on_sleep(std::function<void(std::uint32_t ms, Clock from, Clock to)> fn) { sleep_tap_ = std::move(fn); }
    void relax() { advance(cost::kRelax); }

    // Blocking console input: time goes on while the program waits.
    int wait_key();
    std::string wait_line();

    // Parts.
    InterruptController& interrupts() { return irq_; }
    PhysicalMemory& memory() { return mem_; }
    FarHeap& heap() { return *heap_; }
    IoBus& io() { return io_; }
    Console& console() { return *console_; }
    EventLog& events() { return events_; }
    Schedule& schedule() { return schedule_; }
    DosDrive& drive_b() { return *drive_b_; }
    const DosDrive& drive_b() const { return *drive_b_; }
    DosDrive& drive_c() { return *drive_c_; }
    SerialPort& serial0() { return *serial0_; }
    Phone* phone() { return phone_.get(); }  // null unless the phone is on port 0
    Pins& pins() { return pins_; }
    PeripheralBlock& peripherals() { return *peripherals_; }
    Vs1001Chip& decoder() { return *decoder_; }
    Fat32Service& fat32() { return *fat32_; }
    BusLogLine& bus_log() { return *bus_log_; }
    ChangerCoprocessor& changer() { return *changer_; }
    CarRadio& radio() { return *radio_; }
    Panel* panel() { return panel_.get(); }
    void add_device(Device* d) {
        devices_.push_back(d);
        schedule_.changed();
    }

    // The one way into the devices for a scenario's verb, whoever gives it: the script
    // at its time, or a person at the front panel.
    void apply(const ScriptEvent& e);
    // Whether this board has the device the verb needs.
    bool models(const ScriptEvent& e) const;

    // Software interrupts into the BIOS and RTOS.
    void software_interrupt(std::uint8_t intno, CpuRegs& r);

    // Far pointers as the program forms them: real-mode addresses in physical memory,
    // selectors for host memory that the program hands to a service.
    struct FarPtr {
        std::uint16_t seg, off;
    };
    FarPtr far_of(const void* p);
    void* ptr_of(std::uint16_t seg, std::uint16_t off);

    // The command interpreter and the exit handlers of the runtime.
    int run_command(const std::string& line);
    const std::vector<std::string>& commands() const { return commands_; }
    void at_exit(void (*fn)());
    void run_exit_handlers();
    bool focus_held() const { return focus_; }
    void set_focus(bool held) { focus_ = held; }

    [[noreturn]] void end_run(int status, const std::string& why);
    void finish();  // flush devices at the end of the run

private:
    void advance_past_due(Clock target);  // advance_to where the schedule has something due
    void step_busy(Clock target);         // the part of it that only busy devices need
    void look();                          // sets the schedule from every device
    Clock next_events() const;            // what look() sets events() to, asked afresh
    Clock due_after_step() const;         // what look() sets due() to
    void check_schedule(Clock target) const;
    void wait_console(bool (Console::*ready)(), const char* what);
    void check_stop();  // a stop signal ends the run here
    void fire_script_events();
    void file_gone(const std::string& dos_path);  // the fault file-gone
    void time_script();
    Clock next_script_event() const;
    Clock next_console_event() const;
    void pace();

    [[noreturn]] static void no_board();
    static Board* current_;

    BoardOptions opts_;
    double hz_;
    Clock now_ = 0;
    Clock limit_ = kNever;
    Schedule schedule_;
    InterruptController irq_;
    PhysicalMemory mem_;
    std::unique_ptr<FarHeap> heap_;
    IoBus io_;
    Pins pins_;
    EventLog events_;
    std::unique_ptr<Console> console_;
    std::unique_ptr<DosDrive> drive_b_;
    std::unique_ptr<DosDrive> drive_c_;
    std::unique_ptr<SerialPort> serial0_;
    std::unique_ptr<Phone> phone_;
    std::unique_ptr<Fat32Service> fat32_;
    std::unique_ptr<SoundOut> sound_;
    std::vector<Device*> devices_;
    std::vector<Device*> busy_;  // the devices busy at the last look
    std::unique_ptr<PeripheralBlock> peripherals_;
    std::unique_ptr<VcdTrace> trace_;
    std::unique_ptr<Vs1001Chip> decoder_;
    std::unique_ptr<BusLogLine> bus_log_;
    std::unique_ptr<ChangerCoprocessor> changer_;
    std::unique_ptr<CarRadio> radio_;

    Script script_;
    std::size_t script_pos_ = 0;
    // Asked at every step of the clock, so worked out once: the clock of each event,
    // and of the first console event from each position on (kNever past the end).
    std::vector<Clock> script_at_;
    std::vector<Clock> console_at_;

    std::vector<std::string> commands_;
    std::vector<void (*)()> exit_handlers_;
    bool focus_ = false;
    bool finished_ = false;

    std::vector<const void*> selectors_;  // host pointers handed to services
    std::size_t next_selector_ = 0;

    long long wall_start_ns_ = 0;
    std::function<void(std::uint32_t, Clock, Clock)> sleep_tap_;
    std::string ended_;  // why the run ended early

    std::unique_ptr<Panel> panel_;  // last: taken down first, while the devices it reads still stand
};

} // namespace board
