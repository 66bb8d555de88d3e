// The board: owns every device model and the virtual time they share (the README's
// "How the board keeps time").
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "board/core/machine.h"
#include "board/host/console.h"
#include "board/host/events.h"
#include "board/core/regs.h"
#include "board/run/options.h"
#include "board/run/script.h"
#include "board/services/dos_drive.h"

namespace board {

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
class ServiceTable;
class BiosService;
class RtosService;
class PinService;
class FossilService;
class DosFiles;
class CommandInterpreter;
class ScriptPlayer;
class TimeLimit;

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
    Machine& machine() { return core_; }
    Clock now() const { return core_.now(); }
    double hz() const { return core_.hz(); }
    double seconds() const { return core_.seconds(); }
    Clock clocks_for_us(double us) const { return core_.clocks_for_us(us); }
    std::uint32_t ticks() const { return core_.ticks(); }
    [[gnu::always_inline]] void advance(Clock c) { core_.advance(c); }
    [[gnu::always_inline]] void advance_to(Clock target) { core_.advance_to(target); }
    [[gnu::always_inline]] bool advance_if_nothing_due(Clock c) { return core_.advance_if_nothing_due(c); }
    Clock clock_of_micros(std::uint64_t micros) const { return core_.clock_of_micros(micros); }
    void sleep_ms(std::uint32_t ms) { core_.sleep_ms(ms); }
    void on_sleep(std::function<void(std::uint32_t ms, Clock from, Clock to)> fn) { core_.on_sleep(std::move(fn)); }
    void relax() { core_.relax(); }

    // Blocking console input: time goes on while the program waits.
    int wait_key();
    std::string wait_line();

    // Parts.
    InterruptController& interrupts() { return core_.interrupts(); }
    PhysicalMemory& memory() { return core_.memory(); }
    FarHeap& heap() { return core_.heap(); }
    IoBus& io() { return core_.io(); }
    Console& console() { return *console_; }
    EventLog& events() { return events_; }
    Schedule& schedule() { return core_.schedule(); }
    DosDrive& drive_b() { return *drive_b_; }
    const DosDrive& drive_b() const { return *drive_b_; }
    DosDrive& drive_c() { return *drive_c_; }
    SerialPort& serial0() { return *serial0_; }
    Phone* phone() { return phone_.get(); }  // null unless the phone is on port 0
    Pins& pins() { return core_.pins(); }
    PeripheralBlock& peripherals() { return *peripherals_; }
    Vs1001Chip& decoder() { return *decoder_; }
    Fat32Service& fat32() { return *fat32_; }
    BusLogLine& bus_log() { return *bus_log_; }
    ChangerCoprocessor& changer() { return *changer_; }
    CarRadio& radio() { return *radio_; }
    Panel* panel() { return panel_.get(); }
    void add_device(Device* d) { core_.add_device(d); }

    // The one way into the devices for a scenario's verb, whoever gives it: the script
    // at its time, or a person at the front panel.
    void apply(const ScriptEvent& e);
    // Whether this board has the device the verb needs.
    bool models(const ScriptEvent& e) const;

    // Software interrupts into the platform's services.
    void software_interrupt(std::uint8_t intno, CpuRegs& r);
    ServiceTable& services() { return *services_; }
    BiosService& bios() { return *bios_; }
    DosFiles& files_b() { return *files_b_; }
    CommandInterpreter& interpreter() { return *interpreter_; }

    using FarPtr = FarPointers::FarPtr;
    FarPtr far_of(const void* p) { return core_.pointers().far_of(p); }
    void* ptr_of(std::uint16_t seg, std::uint16_t off) { return core_.pointers().ptr_of(seg, off); }

    // The command interpreter and the exit handlers of the runtime.
    int run_command(const std::string& line);
    const std::vector<std::string>& commands() const;
    void at_exit(void (*fn)());
    void run_exit_handlers();
    bool focus_held() const;
    void set_focus(bool held);

    [[noreturn]] void end_run(int status, const std::string& why);
    void finish();  // flush devices at the end of the run

private:
    void wait_console(bool (Console::*ready)(), const char* what);
    void check_stop();  // a stop signal ends the run here
    void file_gone(const std::string& dos_path);  // the fault file-gone
    Clock next_script_event() const;
    Clock next_console_event() const;

    [[noreturn]] static void no_board();
    static Board* current_;

    BoardOptions opts_;
    Machine core_;
    EventLog events_;
    std::unique_ptr<Console> console_;
    std::unique_ptr<DosDrive> drive_b_;
    std::unique_ptr<DosDrive> drive_c_;
    std::unique_ptr<SerialPort> serial0_;
    std::unique_ptr<Phone> phone_;
    std::unique_ptr<Fat32Service> fat32_;
    std::unique_ptr<SoundOut> sound_;
    std::unique_ptr<PeripheralBlock> peripherals_;
    std::unique_ptr<VcdTrace> trace_;
    std::unique_ptr<Vs1001Chip> decoder_;
    std::unique_ptr<BusLogLine> bus_log_;
    std::unique_ptr<ChangerCoprocessor> changer_;
    std::unique_ptr<CarRadio> radio_;

    std::unique_ptr<ScriptPlayer> script_;
    std::unique_ptr<TimeLimit> limit_;

    std::unique_ptr<BiosService> bios_;
    std::unique_ptr<RtosService> rtos_;
    std::unique_ptr<PinService> pin_service_;
    std::unique_ptr<FossilService> fossil_;
    std::unique_ptr<DosFiles> files_b_;
    std::unique_ptr<CommandInterpreter> interpreter_;
    std::unique_ptr<ServiceTable> services_;
    std::vector<void (*)()> exit_handlers_;
    bool finished_ = false;

    std::string ended_;  // why the run ended early

    std::unique_ptr<Panel> panel_;  // last: taken down first, while the devices it reads still stand
};

} // namespace board
