/*
 * Carries bytes from the far end into the port as scenario events: the verb's spec reads and
 * prints the text, and the handler logs the bytes and sends them.
 */
#include "board/devices/serial_verbs.h"

#include <utility>

#include "board/devices/serial.h"
#include "board/host/events.h"

namespace board {

namespace {

constexpr VerbSpec kIn{"serial0 in", "in TEXT",
                       [](ScriptArgs& a, ScriptEvent& e) { e.bytes = a.text("serial0 in", false); },
                       [](const ScriptEvent& e, std::string& out) { out += ' ' + script_quote(e.bytes); }};
const VerbSpec* const kVerbs[] = {&kIn};

}  // namespace

VerbCatalog serial_verbs() { return kVerbs; }

// The handler keeps references, so the port and the log must outlive its use in `verbs`.
void own_serial_verbs(Verbs& verbs, SerialPort& port, EventLog& log) {
    verbs.own(kIn, [&port, &log](const ScriptEvent& e) {
        // The log's line reads as the verb, so that what came is plain in either run.
        log.add("serial0", "in " + script_quote(e.bytes));
        // With 0 the bytes start now, or after the last one still on the wire.
        const std::size_t took = port.send(e.bytes, 0);
        if (took < e.bytes.size())
            log.add("serial0", "the line is full: " + std::to_string(e.bytes.size() - took) + " bytes lost");
    });
}

ScriptEvent serial_input(std::string bytes) {
    ScriptEvent e;
    e.verb = &kIn;
    e.bytes = std::move(bytes);
    return e;
}

}  // namespace board
