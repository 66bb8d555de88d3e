/*
 * Defines the log verb: parse_bytes turns hex words into the event's bytes, kLog's second function
 * writes them back as hex, and the handler sends them down the line at the machine's current time.
 */
#include "board/peers/bus_log_verbs.h"

#include "board/core/machine.h"
#include "board/peers/bus_log.h"

namespace board {

namespace {

void parse_bytes(ScriptArgs& a, ScriptEvent& e) {
    const auto args = a.words();
    if (args.empty()) ScriptArgs::fail("log needs one or more hex bytes, such as 10 2F A0");
    for (const auto w : args) {
        const int hi = ScriptArgs::hex_value(w[0]);
        // A single digit is the whole value, so lo stays 0 to pass the check: "F" gives 15, "2F"
        // gives 2 * 16 + 15 = 47.
        const int lo = w.size() == 2 ? ScriptArgs::hex_value(w[1]) : 0;
        if (w.size() > 2 || hi < 0 || lo < 0)
            ScriptArgs::fail("log needs hex bytes of 1 or 2 digits, such as 10 2F A0, got " + ScriptArgs::show(w));
        e.bytes += static_cast<char>(w.size() == 2 ? hi * 16 + lo : hi);
    }
}

constexpr VerbSpec kLog{"log", "log", parse_bytes,
                        [](const ScriptEvent& e, std::string& out) { out += ' ' + script_hex(e.bytes); }};
const VerbSpec* const kVerbs[] = {&kLog};

}  // namespace

VerbCatalog bus_log_verbs() { return kVerbs; }

void own_bus_log_verbs(Verbs& verbs, BusLogLine& line, const Machine& machine) {
    // The handler holds references, so line and machine must outlive its use.
    verbs.own(kLog, [&line, &machine](const ScriptEvent& e) { line.send(e.bytes, machine.now()); });
}

}  // namespace board
