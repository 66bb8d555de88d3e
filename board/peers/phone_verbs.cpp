/*
 * Turns what a script says about the phone into calls on Phone. Parsers put a number or a text
 * into the ScriptEvent, and own_phone_verbs binds handlers that pass it on. Syntax is judged while
 * parsing, but whether an action fits the screen is left to Phone when the event runs.
 */
#include "board/peers/phone_verbs.h"

#include "board/peers/phone.h"

namespace board {

namespace {

void write_text(const ScriptEvent& e, std::string& out) { out += ' ' + script_text(e.bytes); }

void parse_mode(ScriptArgs& a, ScriptEvent& e) {
    const auto args = a.words();
    if (args.empty()) ScriptArgs::fail("fault phone needs silent or ok");
    if (args[0] != "silent" && args[0] != "ok")
        ScriptArgs::fail("fault phone needs silent or ok, got " + ScriptArgs::show(args[0]));
    if (args.size() > 1) ScriptArgs::fail("fault phone takes one mode, unexpected " + ScriptArgs::show(args[1]));
    // The mode travels as its own word, and Phone::set_fault compares the same two words, so a new
    // mode has to be added in both places.
    e.bytes = args[0];
}

constexpr VerbSpec kOpen{"phone open", "open", [](ScriptArgs& a, ScriptEvent&) { a.no_args("phone open"); },
                         nullptr,      false,  true};
constexpr VerbSpec kSelect{"phone select",
                           "select",
                           [](ScriptArgs& a, ScriptEvent& e) { e.number = a.one_number("phone select", 0, 999); },
                           [](const ScriptEvent& e, std::string& out) { out += ' ' + std::to_string(e.number); },
                           false,
                           true};
constexpr VerbSpec kLine{"phone line", "line",
                         [](ScriptArgs& a, ScriptEvent& e) { e.bytes = a.text("phone line", true); }, write_text};
constexpr VerbSpec kRaw{"phone raw", "raw", [](ScriptArgs& a, ScriptEvent& e) { e.bytes = a.text("phone raw", false); },
                        write_text};
constexpr VerbSpec kFault{"fault phone", "phone silent|ok", parse_mode,
                          [](const ScriptEvent& e, std::string& out) { out += ' ' + e.bytes; }};
const VerbSpec* const kVerbs[] = {&kOpen, &kSelect, &kLine, &kRaw};
// The fault has a catalogue of its own, apart from the "phone" verbs, yet its handler is bound
// along with theirs below.
const VerbSpec* const kFaults[] = {&kFault};

}  // namespace

VerbCatalog phone_verbs() { return kVerbs; }
VerbCatalog phone_faults() { return kFaults; }

// The handlers ignore the bool results: Phone logs an impossible choice itself. They hold the
// phone by reference, so it must outlive them.
void own_phone_verbs(Verbs& verbs, Phone& phone) {
    verbs.own(kOpen, [&phone](const ScriptEvent&) { phone.open(); });
    verbs.own(kSelect, [&phone](const ScriptEvent& e) { phone.select(e.number); });
    verbs.own(kLine, [&phone](const ScriptEvent& e) { phone.send_line(e.bytes); });
    verbs.own(kRaw, [&phone](const ScriptEvent& e) { phone.send_raw(e.bytes); });
    verbs.own(kFault, [&phone](const ScriptEvent& e) { phone.set_fault(e.bytes); });
}

}  // namespace board
