#include "board/run/board.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>
#include <unistd.h>

#include "board/peers/bus_log.h"
#include "board/peers/car_radio.h"
#include "board/devices/changer_coprocessor.h"
#include "board/services/fat32_service.h"
#include "board/panel/panel.h"
#include "board/devices/peripheral_block.h"
#include "board/peers/phone.h"
#include "board/devices/vs1001_chip.h"
#include "board/services/bios.h"
#include "board/services/command_interpreter.h"
#include "board/services/dos_files.h"
#include "board/services/fossil.h"
#include "board/services/pin_service.h"
#include "board/services/rtos.h"
#include "board/services/service_table.h"
#include "contract/platform.h"
#include "board/host/stop_signals.h"
#include "board/host/sound_out.h"
#include "board/host/vcd_trace.h"
#include "board/devices/serial.h"
#include "board/run/script_player.h"

namespace board {

Board* Board::current_ = nullptr;

namespace {

bool is_phone_verb(ScriptVerb v) {
    return v == ScriptVerb::PhoneOpen || v == ScriptVerb::PhoneSelect || v == ScriptVerb::PhoneLine ||
           v == ScriptVerb::PhoneRaw;
}

bool is_phone_fault(const ScriptEvent& e) { return e.verb == ScriptVerb::Fault && e.bytes.rfind("phone ", 0) == 0; }

bool verb_modelled(const ScriptEvent& e) {
    switch (e.verb) {
    case ScriptVerb::Key:
    case ScriptVerb::Type:
    case ScriptVerb::Log:
    case ScriptVerb::RadioTrack:
    case ScriptVerb::RadioDisc:
    case ScriptVerb::RadioNext:
    case ScriptVerb::RadioRandom:
    case ScriptVerb::RadioSelect:
    case ScriptVerb::RadioReg:
    case ScriptVerb::PowerOff: return true;
    case ScriptVerb::Fault:
        return e.bytes.rfind("decoder-", 0) == 0 || e.bytes.rfind("changer ", 0) == 0 ||
               e.bytes.rfind("phone ", 0) == 0 || e.bytes.rfind("file-gone ", 0) == 0;
    default: return is_phone_verb(e.verb);
    }
}

} // namespace

// The time limit of --max-seconds, after everything else due at its clock.
class TimeLimit final : public Device {
public:
    TimeLimit(Machine& m, Clock at) : m_(m), at_(at) {}
    void advance_to(Clock now) override {
        if (now >= at_) m_.end_run(124, "time limit reached");
    }
    Clock next_event() const override { return at_; }

private:
    Machine& m_;
    Clock at_;
};

void Board::no_board() { throw std::logic_error("no board is running"); }

Board::Board(const BoardOptions& opts) : opts_(opts), core_(opts.cpu_mhz * 1e6, opts.heap_kb) {
    if (current_) throw std::logic_error("one board at a time");
    if (!(opts_.cpu_mhz >= 1 && opts_.cpu_mhz <= 100))
        throw std::runtime_error("--cpu-mhz must lie between 1 and 100");
    if (opts_.heap_kb > Machine::kMaxHeapKb)
        throw std::runtime_error("--heap-kb must be at most " + std::to_string(Machine::kMaxHeapKb) +
                                 " (512 KiB of RAM, the program image below the heap)");
    const double hz_ = core_.hz();
    const Clock& now_ = core_.clock();
    Schedule& schedule_ = core_.schedule();
    Pins& pins_ = core_.pins();
    IoBus& io_ = core_.io();

    std::string err;
    events_.set_clock(&now_, hz_);
    if (!events_.open(opts_.events, err)) throw std::runtime_error(err);

    drive_b_ = std::make_unique<DosDrive>('B', opts_.drive_b);
    drive_c_ = std::make_unique<DosDrive>('C', opts_.drive_c);

    const double range = clock_range_seconds(hz_);
    auto past_the_clock = [&](const std::string& what) {
        char mhz[32];
        std::snprintf(mhz, sizeof mhz, "%g", opts_.cpu_mhz);
        return what + " is past the board's clock, which counts to " + std::to_string(static_cast<Clock>(range)) +
               " s at " + mhz + " MHz";
    };
    if (!(opts_.max_seconds >= 0)) throw std::runtime_error("--max-seconds: want seconds, 0 or more");
    if (opts_.max_seconds > range) {
        char v[32];
        std::snprintf(v, sizeof v, "%.15g", opts_.max_seconds);
        throw std::runtime_error(past_the_clock(std::string("--max-seconds ") + v));
    }

    // Port 0 as the installation would be cabled: the phone, or in bus-log mode the
    // co-processor's log.
    std::string serial = opts_.serial0;
    const bool bus_log = !opts_.program_args.empty() && opts_.program_args[0] == "-l";
    if (serial == "auto") serial = bus_log ? "none" : "phone";
    serial0_ = std::make_unique<SerialPort>(serial == "phone" ? "peer" : serial, events_, schedule_, now_, hz_);
    if (serial == "phone") phone_ = std::make_unique<Phone>(*serial0_, events_, now_, hz_);
    if (serial0_->backend() == SerialPort::Backend::Pty)
        std::fprintf(stderr, "kardo: serial port 0 is %s\n", serial0_->name().c_str());

    Console::Source src = Console::Source::Stream;
    Script script;
    if (!opts_.script.empty()) {
        if (not_a_regular_file(opts_.script))
            throw std::runtime_error("the script " + opts_.script + " is not a regular file");
        std::ifstream in(opts_.script);
        if (!in) throw std::runtime_error("cannot read the script " + opts_.script);
        if (!parse_script(in, opts_.script, script, err)) throw std::runtime_error(err);
        for (const auto& e : script.events) {
            const std::string at = opts_.script + ":" + std::to_string(e.line) + ": ";
            if ((is_phone_verb(e.verb) || is_phone_fault(e)) && !phone_)
                throw std::runtime_error(at + "\"" + verb_name(e.verb) + "\" needs the phone on serial port 0 (--serial0 phone)");
            if (!verb_modelled(e))
                throw std::runtime_error(at + "\"" + verb_name(e.verb) + "\" needs a device this board does not model yet");
            if (static_cast<double>(e.micros) / 1e6 > range)
                throw std::runtime_error(at + past_the_clock("time " + std::to_string(e.micros / 1000000) + " s"));
        }
        src = Console::Source::Script;
    } else if (isatty(STDIN_FILENO)) {
        src = Console::Source::Terminal;
    }
    console_ = std::make_unique<Console>(src, opts_.console_out ? opts_.console_out : stdout);
    core_.before_pace([this] { console_->flush(); });
    core_.set_real_time(!opts_.fast);
    core_.set_watch([this] { check_stop(); });
    core_.on_end([this](int, const std::string& why) {
        events_.add("board", why);
        ended_ = why;
    });

    add_device(serial0_.get());
    bus_log_ = std::make_unique<BusLogLine>(*serial0_, schedule_, hz_);
    add_device(bus_log_.get());

    for (const auto& [pio, name] : contract::pio::kTraced) pins_.name(pio, name);
    peripherals_ = std::make_unique<PeripheralBlock>(core_.clock(), pins_, io_, core_.memory(), core_.interrupts(), schedule_);
    io_.attach(PeripheralBlock::kFirstPort, 0xFFFF, peripherals_.get(), true);
    io_.make_direct();  // the binding's port calls reach peripherals() straight
    add_device(peripherals_.get());
    if (!opts_.trace.empty()) {
        trace_ = std::make_unique<VcdTrace>(opts_.trace, pins_, events_, hz_);
        add_device(trace_.get());
    }
    changer_ = std::make_unique<ChangerCoprocessor>(
        pins_, events_, schedule_, hz_,
        ChangerConfig{opts_.changer_clock_error, opts_.changer_latency, opts_.changer_seed, opts_.changer_noise,
                      opts_.changer_fault, opts_.changer_state, 1000, opts_.changer_log});
    pins_.listen(ChangerCoprocessor::kPioTx, changer_.get(), true);
    add_device(changer_.get());
    ChangerCoprocessor& coproc = *changer_;
    radio_ = std::make_unique<CarRadio>(
        RadioBus{[&coproc](unsigned r) { return coproc.reg(r); }, [&coproc](unsigned r, std::uint8_t v) { coproc.set_reg(r, v); }},
        events_);
    coproc.on_player_write([this](unsigned r, std::uint8_t v, Clock) { radio_->player_wrote(r, v); });
    // Cabled as the installation is for "-l": port 0 carries the co-processor's log.
    if (opts_.serial0 == "auto" && bus_log)
        radio_->on_bus([this](std::string_view frame) { bus_log_->send(frame, core_.now()); });
    decoder_ = std::make_unique<Vs1001Chip>(
        pins_, events_, schedule_, [this] { return peripherals_->transfer_clock(); }, hz_,
        Vs1001Config{opts_.wav, opts_.decoder_reset_ms, 5.0, opts_.decoder_fault == "never-requests"});
    io_.attach(Vs1001Chip::kDataPort, Vs1001Chip::kDataPort, decoder_.get());
    add_device(decoder_.get());
    if (!opts_.fast && !opts_.no_sound) {
        sound_ = SoundOut::open(opts_.sound_device, events_);
        if (sound_) decoder_->set_live_output([this](const std::int16_t* f, std::size_t n) { sound_->play(f, n); });
    }
    fat32_ = std::make_unique<Fat32Service>(core_, *drive_c_);
    bios_ = std::make_unique<BiosService>(
        events_,
        BiosValues{opts_.equipment, opts_.bios_version, opts_.boot_version, opts_.features_ax, opts_.features_bx,
                   opts_.features_dx},
        hz_);
    rtos_ = std::make_unique<RtosService>(core_, events_);
    pin_service_ = std::make_unique<PinService>(io_, events_);
    fossil_ = std::make_unique<FossilService>(core_, *serial0_);
    files_b_ = std::make_unique<DosFiles>(core_, *drive_b_);
    interpreter_ = std::make_unique<CommandInterpreter>(events_);
    services_ = std::make_unique<ServiceTable>(core_, events_);
    namespace vec = contract::vector;
    services_->attach(vec::kEquipment, bios_.get(), false);
    services_->attach(vec::kBios, bios_.get(), false);
    services_->attach(vec::kHal, bios_.get(), false);
    services_->attach(vec::kRtos, rtos_.get(), false);
    services_->attach(vec::kPins, pin_service_.get(), true);
    services_->attach(vec::kFossil, fossil_.get(), true);
    services_->attach(vec::kFat32, fat32_.get(), true);

    if (src == Console::Source::Script) {
        script_ = std::make_unique<ScriptPlayer>(
            std::move(script), core_, [this](const ScriptEvent& e) { apply(e); },
            [this] { console_->set_script_done(); });
        add_device(script_.get());
    }
    core_.start_wall_clock();
    if (!opts_.panel_host.empty()) {
        panel_ = std::make_unique<Panel>(*this, opts_.panel_host, opts_.panel_port);
        add_device(panel_.get());
        console_->set_tap([p = panel_.get()](const char* d, std::size_t n) { p->console_output(d, n); });
        events_.add("panel", "the front panel is at " + panel_->url());
        std::fprintf(stderr, "kardo: the front panel is at %s\n", panel_->url().c_str());
    }
    if (opts_.max_seconds > 0) {
        limit_ = std::make_unique<TimeLimit>(core_, static_cast<Clock>(opts_.max_seconds * hz_));
        add_device(limit_.get());
    }
    current_ = this;
}

Board::~Board() {
    finish();
    if (current_ == this) current_ = nullptr;
}

void Board::finish() {
    if (finished_) return;
    finished_ = true;
    if (panel_) panel_->close_pages(ended_.empty() ? "the program has ended" : ended_);
    for (Device* d : core_.devices()) d->finish();
    if (sound_)
        events_.add("sound", std::to_string(sound_->played()) + " frames played, " + std::to_string(sound_->dropped()) +
                                 " dropped");
    if (console_) console_->flush();
}

Clock Board::next_script_event() const { return script_ ? script_->next() : kNever; }

Clock Board::next_console_event() const { return script_ ? script_->next_console() : kNever; }

bool Board::models(const ScriptEvent& e) const {
    return verb_modelled(e) && ((!is_phone_verb(e.verb) && !is_phone_fault(e)) || phone_);
}

void Board::apply(const ScriptEvent& e) {
    switch (e.verb) {
    case ScriptVerb::Key:
    case ScriptVerb::Type: console_->feed(e.bytes); break;
    case ScriptVerb::PowerOff: end_run(0, "power off");
    case ScriptVerb::Fault:
        if (e.bytes.rfind("changer ", 0) == 0)
            changer_->set_fault(std::string_view(e.bytes).substr(8));
        else if (is_phone_fault(e))
            phone_->set_fault(std::string_view(e.bytes).substr(6));
        else if (e.bytes.rfind("file-gone ", 0) == 0)
            file_gone(e.bytes.substr(10));
        else
            decoder_->inject_fault(e.bytes);
        break;
    case ScriptVerb::Log: bus_log_->send(e.bytes, now()); break;
    case ScriptVerb::PhoneOpen: phone_->open(); break;
    case ScriptVerb::PhoneSelect: phone_->select(e.number); break;
    case ScriptVerb::PhoneLine: phone_->send_line(e.bytes); break;
    case ScriptVerb::PhoneRaw: phone_->send_raw(e.bytes); break;
    case ScriptVerb::RadioTrack: radio_->track(static_cast<unsigned>(e.number)); break;
    case ScriptVerb::RadioDisc: radio_->disc(static_cast<unsigned>(e.number)); break;
    case ScriptVerb::RadioNext: radio_->next(); break;
    case ScriptVerb::RadioRandom: radio_->random(e.number != 0); break;
    case ScriptVerb::RadioSelect: radio_->select(e.number != 0); break;
    case ScriptVerb::RadioReg:
        radio_->set_register(static_cast<unsigned>(e.number), static_cast<std::uint8_t>(e.value));
        break;
    default: break;  // refused before it got here
    }
}

void Board::file_gone(const std::string& dos_path) {
    const bool was = drive_c_->remove(dos_path);
    events_.add("drive C", "fault file-gone " + script_quote(dos_path) +
                                (was ? ": the file is gone" : ": no such file, nothing changes"));
}

void Board::check_stop() {
    if (const int sig = stop_signal()) end_run(128 + sig, std::string("stopped by ") + stop_signal_name(sig));
}

void Board::wait_console(bool (Console::*ready)(), const char* what) {
    const Clock step = clocks_for_us(1000);
    while (!((*console_).*ready)()) {
        check_stop();
        // A person at the panel may still type: nothing ends the wait but the input.
        if (console_->exhausted() && !panel_) {
            if (next_script_event() == kNever) {
                console_->set_cooked(false);
                end_run(0, std::string("the program waits for ") + what + " and the script has no more");
            }
            advance_to(next_script_event());
        } else if (console_->source() == Console::Source::Script && (next_console_event() != kNever || !panel_)) {
            advance_to(panel_ ? std::min({next_console_event(), now() + step, panel_->next_event()}) : next_console_event());
        } else {
            // The panel's input comes at its own steps: the wait ends at the very one, as
            // the script's would, so that a session replays as it ran.
            advance_to(panel_ ? std::min(now() + step, panel_->next_event()) : now() + step);
            core_.pace();  // a person is typing: never race ahead of the wall clock here
        }
    }
}

int Board::wait_key() {
    wait_console(&Console::key_ready, "a key");
    return console_->read_key();
}

std::string Board::wait_line() {
    console_->set_cooked(true);
    wait_console(&Console::line_ready, "a line");
    std::string line = console_->read_line();
    console_->set_cooked(false);
    return line;
}

int Board::run_command(const std::string& line) { return interpreter_->run(line); }
const std::vector<std::string>& Board::commands() const { return interpreter_->commands(); }
bool Board::focus_held() const { return bios_->focus_held(); }
void Board::set_focus(bool held) { bios_->set_focus(held); }

void Board::at_exit(void (*fn)()) { exit_handlers_.push_back(fn); }

void Board::run_exit_handlers() {
    while (!exit_handlers_.empty()) {
        auto fn = exit_handlers_.back();
        exit_handlers_.pop_back();
        fn();
    }
}

void Board::end_run(int status, const std::string& why) { core_.end_run(status, why); }

void Board::software_interrupt(std::uint8_t intno, CpuRegs& r) { services_->call(intno, r); }

} // namespace board
