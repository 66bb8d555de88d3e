/*
 * Describes the board as a table of rows, each with a name, a condition on the options, the verbs
 * it brings, a text for when it is absent and a function that builds the part in an Assembly. The
 * functions connect a new part to others through get and find, so a row must stand below those
 * whose parts it uses. The small functions before the table settle what serial port 0 is cabled to
 * and turn options into the parts' settings. At the end, script_verbs joins the verbs of all rows,
 * and load_script checks a script against the board's parts and its clock.
 */
#include "board/run/wiring.h"

#include <cstdio>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "board/devices/changer_coprocessor.h"
#include "board/devices/changer_verbs.h"
#include "board/devices/peripheral_block.h"
#include "board/devices/serial.h"
#include "board/devices/serial_verbs.h"
#include "board/devices/vs1001_chip.h"
#include "board/devices/vs1001_verbs.h"
#include "board/host/console_verbs.h"
#include "board/host/host_input.h"
#include "board/host/recorder.h"
#include "board/host/sound_out.h"
#include "board/host/stop_signals.h"
#include "board/host/vcd_trace.h"
#include "board/panel/panel.h"
#include "board/peers/bus_log.h"
#include "board/peers/bus_log_verbs.h"
#include "board/peers/car_radio.h"
#include "board/peers/car_radio_verbs.h"
#include "board/peers/phone.h"
#include "board/peers/phone_verbs.h"
#include "board/run/assembly.h"
#include "board/scenario/script_player.h"
#include "board/services/bios.h"
#include "board/services/command_interpreter.h"
#include "board/services/dos_files.h"
#include "board/services/drive_verbs.h"
#include "board/services/fat32_service.h"
#include "board/services/fossil.h"
#include "board/services/pin_service.h"
#include "board/services/rtos.h"
#include "contract/platform.h"

namespace board {

namespace {

namespace vec = contract::vector;

// Looks at the first program argument only; a "-l" further on does not count.
bool bus_log_mode(const BoardOptions& o) { return !o.program_args.empty() && o.program_args[0] == "-l"; }

// Port 0 as the installation would be cabled: the phone, or in bus-log mode the
// co-processor's log.
std::string serial_line(const BoardOptions& o) {
    // An explicit --serial0 wins over the mode; only "auto" lets the program's arguments decide.
    if (o.serial0 != "auto") return o.serial0;
    return bus_log_mode(o) ? "none" : "phone";
}

// The phone row uses this as its condition and the bus-log row its opposite, so a board has one of
// the two and never both.
bool phone_cabled(const BoardOptions& o) { return serial_line(o) == "phone"; }

// Port 0's far end is the host's (a pseudo-terminal, a device) or the script's: no peer
// model answers there.
bool host_line(const BoardOptions& o) {
    // "pty", "script" and a device's path all count, since everything but the two fixed names is
    // the host's or the script's.
    const std::string line = serial_line(o);
    return line != "phone" && line != "none";
}

// The board's own verbs: the supply cut, and the end of a recorded session. The latter is
// console input as far as the script goes: until it comes, a prompt waits for its Enter
// as it did at the person's terminal.
constexpr VerbSpec kPowerOff{"power off", "off", [](ScriptArgs& a, ScriptEvent&) { a.no_args("power off"); },
                             nullptr,     false, true};
constexpr VerbSpec kEnd{"end", "end", [](ScriptArgs& a, ScriptEvent&) { a.no_args("end"); }, nullptr, true, false};
// Holds pointers, so the specs listed here are the same objects that the power supply row passes
// to own().
const VerbSpec* const kPowerVerbs[] = {&kPowerOff, &kEnd};
VerbCatalog power_verbs() { return kPowerVerbs; }

// Used both to end the run and in what the recorder is given, so the two agree on the wording.
constexpr const char* kTimeLimitReached = "time limit reached";

// The time limit of --max-seconds, after everything else due at its clock.
class TimeLimit final : public Device {
public:
    // Keeps a reference: the machine must outlive this device.
    TimeLimit(Machine& m, Clock at) : m_(m), at_(at) {}
    void advance_to(Clock now) override {
        // Compares with >= because a step may carry the clock past the limit. The run then ends
        // with status 124.
        if (now >= at_) m_.end_run(124, kTimeLimitReached);
    }
    // Names the limit as the one clock at which this device has something to do.
    Clock next_event() const override { return at_; }

private:
    Machine& m_;
    Clock at_;
};

// Reads the script and holds it to this board: every verb's part present, every time
// within the clock.
Script load_script(Assembly& a) {
    // Problems leave this function as a runtime_error whose text names the script, so a bad script
    // stops the setup before the run begins.
    const BoardOptions& o = a.options();
    std::ifstream in(o.script);
    if (!in) throw std::runtime_error("cannot read the script " + o.script);
    Script script;
    std::string err;
    // Parsed with the verbs of all parts, present or not, so that a verb of an absent part is
    // known and gets its own reason below.
    if (!parse_script(in, o.script, script_verbs(), script, err)) throw std::runtime_error(err);
    // The limit follows from the clock rate: the faster the clock, the fewer seconds it can count.
    const double range = clock_range_seconds(a.core().hz());
    for (const auto& e : script.events) {
        const std::string at = o.script + ":" + std::to_string(e.line) + ": ";
        // The reason follows the quoted verb, as in: "phone line" needs the phone on serial port
        // 0. That is why the texts in the table begin with "needs".
        if (const std::string* why = a.verbs().why_absent(*e.verb))
            throw std::runtime_error(at + "\"" + verb_name(e) + "\" " + *why);
        // The comparison keeps the fraction, while the message gives whole seconds: 12700000
        // microseconds are shown as 12 s.
        if (static_cast<double>(e.micros) / 1e6 > range)
            throw std::runtime_error(at +
                                     past_the_clock(o.cpu_mhz, "time " + std::to_string(e.micros / 1000000) + " s"));
    }
    return script;
}

Vs1001Config decoder_config(const BoardOptions& o) {
    // The values go by position, so a change in the order of the fields of Vs1001Config must be
    // followed here. Any fault text other than "never-requests" gives false.
    return {o.wav, o.decoder_reset_ms, 5.0, o.decoder_fault == "never-requests"};
}

ChangerConfig changer_config(const BoardOptions& o) {
    // By position as well; the 1000 is fixed here and has no option.
    return {o.changer_clock_error, o.changer_latency, o.changer_seed, o.changer_noise,
            o.changer_fault,       o.changer_state,   1000,           o.changer_log};
}

// A row that has both a condition and verbs also carries a text that says what the verbs need.
// Keep to that in new rows, as load_script shows such texts to the user.
constexpr Row kBoard[] = {
    {"power supply",
     nullptr,
     {power_verbs},
     nullptr,
     [](Assembly& a) {
         // Both verbs end the run with status 0 and differ only in the reason they give. They hold
         // the machine by reference.
         Machine& m = a.core();
         a.verbs().own(kPowerOff, [&m](const ScriptEvent&) { m.end_run(0, "power off"); });
         a.verbs().own(kEnd, [&m](const ScriptEvent&) { m.end_run(0, "the session ends here"); });
     }},
    {"files of drive B:",
     nullptr,
     {},
     nullptr,
     [](Assembly& a) { a.make<DosFiles>(a.core(), DosDrive('B', a.options().drive_b)); }},
    {"FAT32 service of drive C:",
     nullptr,
     {drive_faults},
     nullptr,
     [](Assembly& a) {
         // The drive's verbs are tied to the drive inside this service, so a fault in the script
         // acts on the files the program sees.
         auto& c = a.make<Fat32Service>(a.core(), DosDrive('C', a.options().drive_c));
         a.service(vec::kFat32, c, true);
         own_drive_verbs(a.verbs(), c.drive(), a.log());
     }},
    {"serial port 0",
     nullptr,
     {},
     nullptr,
     [](Assembly& a) {
         const std::string line = serial_line(a.options());
         Machine& m = a.core();
         // A port cabled to the phone is opened as "peer"; the phone itself is attached by a row
         // further down. Other names go to the port as they are.
         auto& port = a.make<SerialPort>(line == "phone" ? "peer" : line, a.log(), m.schedule(), m.clock(), m.hz());
         // The system picks a pseudo-terminal's name when it is opened, so the user has to be told
         // where to connect.
         if (port.backend() == SerialPort::Backend::Pty)
             std::fprintf(stderr, "kardo: serial port 0 is %s\n", port.name().c_str());
         a.step(port);
     }},
    {"the far end of serial port 0 on the host or in the script",
     host_line,
     {serial_verbs},
     "needs serial port 0 cabled to the host or to the script (--serial0 pty, a device, or script)",
     [](Assembly& a) { own_serial_verbs(a.verbs(), a.get<SerialPort>(), a.log()); }},
    {"phone",
     phone_cabled,
     {phone_verbs, phone_faults},
     "needs the phone on serial port 0 (--serial0 phone)",
     [](Assembly& a) {
         // Takes the port made above, which opened as "peer" under the same condition that lets
         // this row in.
         auto& phone = a.make<Phone>(a.get<SerialPort>(), a.log(), a.core().clock(), a.core().hz());
         own_phone_verbs(a.verbs(), phone);
     }},
    {"scenario script",
     [](const BoardOptions& o) { return !o.script.empty(); },
     {},
     nullptr,
     [](Assembly& a) { a.make<Script>(load_script(a)); }},
    {"console",
     nullptr,
     {console_verbs},
     nullptr,
     [](Assembly& a) {
         const BoardOptions& o = a.options();
         // A script comes first, even when standard input is a terminal. The test is for the
         // Script itself, so the row that loads it must stay above this one.
         const Console::Source src = a.find<Script>()       ? Console::Source::Script
                                     : isatty(STDIN_FILENO) ? Console::Source::Terminal
                                                            : Console::Source::Stream;
         auto& console = a.make<Console>(src, o.console_out ? o.console_out : stdout);
         // Passes the address of the running clock, and the clock rate as the interval, which
         // makes one virtual second.
         if (o.thin_status) console.thin_status(&a.core().clock(), static_cast<Clock>(a.core().hz()));
         a.set_console(console);
         // Writes out what is buffered before the machine paces itself, so that text does not sit
         // through the wait.
         a.core().before_pace([&console] { console.flush(); });
         own_console_verbs(a.verbs(), console);
     }},
    // Port 0 carries the phone or the co-processor's log, never both: bus-log bytes where the
    // phone is would go into the phone's reader.
    {"the co-processor's bus-log line",
     [](const BoardOptions& o) { return !phone_cabled(o); },
     {bus_log_verbs},
     "needs serial port 0 without the phone (the bus-log mode: kardo -- -l, or --serial0 none)",
     [](Assembly& a) {
         auto& line = a.make<BusLogLine>(a.get<SerialPort>(), a.core().schedule(), a.core().hz());
         a.step(line);
         own_bus_log_verbs(a.verbs(), line, a.core());
     }},
    {"peripheral block",
     nullptr,
     {},
     nullptr,
     [](Assembly& a) {
         Machine& m = a.core();
         // The pins get their names before the row below hands them to the trace.
         for (const auto& [pio, name] : contract::pio::kTraced) m.pins().name(pio, name);
         auto& pcb = a.make<PeripheralBlock>(m.clock(), m.pins(), m.io(), m.memory(), m.interrupts(), m.schedule());
         a.ports(PeripheralBlock::kFirstPort, 0xFFFF, pcb, true);
         m.io().make_direct();  // the binding's port calls reach the block straight
         a.set_peripherals(pcb);
         a.step(pcb);
     }},
    {"pin trace",
     [](const BoardOptions& o) { return !o.trace.empty(); },
     {},
     nullptr,
     [](Assembly& a) { a.step(a.make<VcdTrace>(a.options().trace, a.core().pins(), a.log(), a.core().hz())); }},
    {"changer co-processor",
     nullptr,
     {changer_faults},
     nullptr,
     [](Assembly& a) {
         Machine& m = a.core();
         auto& changer = a.make<ChangerCoprocessor>(m.pins(), a.log(), m.schedule(), m.clock(), m.hz(),
                                                    changer_config(a.options()));
         // One object is both the listener on its input pin and a device that is stepped, so it
         // can react to edges and also act at times of its own.
         a.listen(ChangerCoprocessor::kPioTx, changer, true).step(changer);
         own_changer_verbs(a.verbs(), changer);
     }},
    {"car radio",
     nullptr,
     {radio_verbs},
     nullptr,
     [](Assembly& a) {
         auto& changer = a.get<ChangerCoprocessor>();
         // Radio and co-processor refer to each other: the radio reads and sets registers through
         // these two functions, and the player's writes come back through the callback below. The
         // co-processor must therefore exist first.
         auto& radio = a.make<CarRadio>(RadioBus{[&changer](unsigned r) { return changer.reg(r); },
                                                 [&changer](unsigned r, std::uint8_t v) { changer.set_reg(r, v); }},
                                        a.log());
         changer.on_player_write([&radio](unsigned r, std::uint8_t v, Clock) { radio.player_wrote(r, v); });
         // Cabled as the installation is for "-l": port 0 carries the co-processor's log.
         if (a.options().serial0 == "auto" && bus_log_mode(a.options()) && a.find<BusLogLine>()) {
             // Reached only with serial0 left at "auto": with an explicit "none" the line exists
             // and takes its verbs, but the radio's frames are not sent to it.
             auto& line = a.get<BusLogLine>();
             const Machine& m = a.core();
             radio.on_bus([&line, &m](std::string_view frame) { line.send(frame, m.now()); });
         }
         own_radio_verbs(a.verbs(), radio);
     }},
    {"decoder chip",
     nullptr,
     {decoder_faults},
     nullptr,
     [](Assembly& a) {
         Machine& m = a.core();
         auto& pcb = a.get<PeripheralBlock>();
         // The chip gets a function for the transfer clock, not a value, so it can ask the
         // peripheral block for the present one whenever it needs it.
         auto& chip = a.make<Vs1001Chip>(
             m.pins(), a.log(), m.schedule(), [&pcb] { return pcb.transfer_clock(); }, m.hz(),
             decoder_config(a.options()));
         // First and last port are the same: the chip answers on a single port.
         a.ports(Vs1001Chip::kDataPort, Vs1001Chip::kDataPort, chip, true).step(chip);
         own_decoder_verbs(a.verbs(), chip);
     }},
    {"sound card",
     [](const BoardOptions& o) { return !o.fast && !o.no_sound; },
     {},
     nullptr,
     [](Assembly& a) {
         // When no sound card opens, the pointer is empty and the run goes on without live output;
         // the decoder is left as it was.
         if (auto sound = SoundOut::open(a.options().sound_device, a.log())) {
             // Ownership moves to the assembly; the reference stays for the decoder's callback,
             // which plays through it during the run.
             SoundOut& out = a.adopt(std::move(sound));
             a.get<Vs1001Chip>().set_live_output([&out](const std::int16_t* f, std::size_t n) { out.play(f, n); });
         }
     }},
    {"BIOS",
     nullptr,
     {},
     nullptr,
     [](Assembly& a) {
         auto& bios = a.make<BiosService>(a.log(), a.options().bios, a.core().hz());
         // One object answers at three vectors, so what it keeps is shared between them.
         a.service(vec::kEquipment, bios, false).service(vec::kBios, bios, false).service(vec::kHal, bios, false);
     }},
    {"RTOS",
     nullptr,
     {},
     nullptr,
     [](Assembly& a) { a.service(vec::kRtos, a.make<RtosService>(a.core(), a.log()), false); }},
    {"pin functions",
     nullptr,
     {},
     nullptr,
     [](Assembly& a) { a.service(vec::kPins, a.make<PinService>(a.core().io(), a.log()), true); }},
    {"FOSSIL driver",
     nullptr,
     {},
     nullptr,
     [](Assembly& a) { a.service(vec::kFossil, a.make<FossilService>(a.core(), a.get<SerialPort>()), true); }},
    {"command interpreter", nullptr, {}, nullptr, [](Assembly& a) { a.make<CommandInterpreter>(a.log()); }},
    {"the script at its times",
     [](const BoardOptions& o) { return !o.script.empty(); },
     {},
     nullptr,
     [](Assembly& a) {
         Console& console = a.get<Console>();
         Verbs& verbs = a.verbs();
         // The script is moved into the player. What stays in the assembly is an emptied Script,
         // so rows below may ask whether there is one but must not read its events.
         auto& player = a.make<ScriptPlayer>(
             std::move(a.get<Script>()), a.core(), [&verbs](const ScriptEvent& e) { verbs.apply(e); },
             [&console] { console.set_script_done(); });
         a.set_script(player);
         a.step_run(player);
     }},
    // After the script's lines at a clock, as a replay takes them from the script.
    {"a person's input from the host, at its steps",
     nullptr,
     {},
     nullptr,
     [](Assembly& a) {
         Console& console = a.get<Console>();
         SerialPort& port = a.get<SerialPort>();
         const bool terminal = console.source() == Console::Source::Terminal;
         // A stream (a pipe, a file) is taken at the steps only when the run is recorded:
         // else it comes as the program looks, as it always has.
         const bool keys = terminal || (console.source() == Console::Source::Stream && !a.options().record.empty());
         // With neither keys nor a host line there is nothing to feed in, and the assembly gets no
         // input at all. This is the case for a scripted console with the phone on port 0.
         if (!keys && !port.has_host_line()) return;
         auto& input = a.make<HostInput>(a.core(), a.verbs());
         if (keys) {
             // Tells the console that its input now comes at the steps, before the source that
             // fetches it is added.
             console.take_input_at_steps();
             input.add({[&console] { return console.take_host_input(); }, console_input, terminal});
         }
         if (port.has_host_line()) input.add({[&port] { return port.take_host_input(); }, serial_input, false});
         a.set_input(input);
         a.step_run(input);
     }},
    {"recording",
     [](const BoardOptions& o) { return !o.record.empty(); },
     {},
     nullptr,
     [](Assembly& a) {
         const BoardOptions& o = a.options();
         Machine& m = a.core();
         // A reference, not a copy: the reason for the end is not known yet and is read through it
         // later.
         const std::string& ended = a.ended();
         Recorder::Ends ends{&kEnd,
                             [] {
                                 const int sig = stop_signal();
                                 // An empty text means that no stop signal has come, as
                                 // stop_signal() is then 0.
                                 return sig ? std::string("stopped by ") + stop_signal_name(sig) : std::string();
                             },
                             [&m] {
                                 const int sig = stop_signal();
                                 // Follows the shells' custom for a run ended by a signal: SIGINT,
                                 // number 2, gives 130.
                                 m.end_run(128 + sig, std::string("stopped by ") + stop_signal_name(sig));
                             },
                             [&ended] { return ended; }, kTimeLimitReached};
         auto& recorder = a.make<Recorder>(o.record, recording_header(o), m, a.get<Console>(), std::move(ends));
         // The recorder sees events where the verbs are applied, so lines from a script and input
         // from a person reach it the same way.
         a.verbs().tap([&recorder](const ScriptEvent& e) { recorder.record(e); });
         a.hold_stops();
         a.step_run(recorder);
     }},
    {"front panel",
     [](const BoardOptions& o) { return !o.panel_host.empty(); },
     {},
     nullptr,
     [](Assembly& a) {
         const BoardOptions& o = a.options();
         // The phone is asked for with find because its row may be left out, and the panel then
         // gets a null pointer; get is for parts whose rows have no condition.
         auto& panel = a.make<Panel>(
             PanelParts{a.core(), a.log(), a.verbs(), a.get<Vs1001Chip>(), a.get<CarRadio>(), a.find<Phone>(), o.fast},
             o.panel_host, o.panel_port);
         a.set_panel(panel);
         a.step_run(panel);
         a.get<Console>().set_tap([&panel](const char* d, std::size_t n) { panel.console_output(d, n); });
         a.log().add("panel", "the front panel is at " + panel.url());
         // The address is taken from the panel and not from the options, since port 0 there means
         // any free one.
         std::fprintf(stderr, "kardo: the front panel is at %s\n", panel.url().c_str());
     }},
    {"time limit",
     [](const BoardOptions& o) { return o.max_seconds > 0; },
     {},
     nullptr,
     [](Assembly& a) {
         Machine& m = a.core();
         // Seconds times clock rate: at 20000000 clocks a second, a limit of 2.5 s is clock
         // 50000000. Keep this row last, so that the limit comes after all else due at that clock.
         a.step_run(a.make<TimeLimit>(m, static_cast<Clock>(a.options().max_seconds * m.hz())));
     }},
};

}  // namespace

// The table lasts as long as the program, so the span stays valid for every caller.
std::span<const Row> board_wiring() { return kBoard; }

VerbCatalog script_verbs() {
    // Built on the first call and kept, so what is returned does not point into a vector that is
    // gone.
    static const std::vector<const VerbSpec*> all = [] {
        std::vector<const VerbSpec*> v;
        // These are the catalogs that the rows of kBoard carry. One added to a row must be added
        // here too, or scripts could not use its verbs. Each function is called twice for its
        // begin and end, so it must return the same storage both times.
        for (VerbCatalog (*c)() : {console_verbs, radio_verbs, phone_verbs, bus_log_verbs, serial_verbs, decoder_faults,
                                   changer_faults, phone_faults, drive_faults, power_verbs})
            v.insert(v.end(), c().begin(), c().end());
        return v;
    }();
    return all;
}

}  // namespace board
