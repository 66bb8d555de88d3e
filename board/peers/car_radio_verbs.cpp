/*
 * Turns the script's radio requests into calls on the CarRadio. Each VerbSpec pairs a parser,
 * which checks the words and leaves its numbers in the ScriptEvent, with a writer that turns those
 * numbers back into text; verbs without arguments have no writer. own_radio_verbs then binds each
 * spec to a handler that reads the same event fields. The handlers cast without checking, so the
 * ranges are enforced while parsing.
 */
#include "board/peers/car_radio_verbs.h"

#include "board/peers/car_radio.h"

namespace board {

namespace {

void write_number(const ScriptEvent& e, std::string& out) { out += ' ' + std::to_string(e.number); }

void parse_random(ScriptArgs& a, ScriptEvent& e) {
    const auto args = a.words();
    // The empty test comes first because args[0] is read in the same condition; the lines below
    // count on fail not returning.
    if (args.empty() || (args[0] != "on" && args[0] != "off"))
        ScriptArgs::fail("radio random needs on or off" +
                         (args.empty() ? std::string() : ", got " + ScriptArgs::show(args[0])));
    if (args.size() > 1) ScriptArgs::fail("radio random takes on or off only, unexpected " + ScriptArgs::show(args[1]));
    // "on" is kept as 1 and "off" as 0; the writer and the handler both take non-zero as on.
    e.number = args[0] == "on" ? 1 : 0;
}

void parse_reg(ScriptArgs& a, ScriptEvent& e) {
    const auto args = a.words();
    // The co-processor's bank has 128 registers: a higher one would be a command
    // logged as done that changes nothing.
    if (args.size() < 2)
        ScriptArgs::fail("radio reg needs a register and a value (0 to 127 and 0 to 255, decimal or 0xNN)");
    if (!ScriptArgs::number(args[0], 0, 127, true, e.number))
        ScriptArgs::fail("radio reg needs a register number from 0 to 127, got " + ScriptArgs::show(args[0]));
    // This range lets the handler narrow the value to std::uint8_t without loss: 256 would arrive
    // as 0.
    if (!ScriptArgs::number(args[1], 0, 255, true, e.value))
        ScriptArgs::fail("radio reg needs a value from 0 to 255, got " + ScriptArgs::show(args[1]));
    if (args.size() > 2)
        ScriptArgs::fail("radio reg takes a register and a value only, unexpected " + ScriptArgs::show(args[2]));
}

// The track and disc registers hold a byte.
constexpr VerbSpec kTrack{
    "radio track", "track", [](ScriptArgs& a, ScriptEvent& e) { e.number = a.one_number("radio track", 1, 255); },
    write_number,  false,   true};
constexpr VerbSpec kDisc{
    "radio disc", "disc", [](ScriptArgs& a, ScriptEvent& e) { e.number = a.one_number("radio disc", 1, 255); },
    write_number, false,  true};
constexpr VerbSpec kNext{"radio next", "next", [](ScriptArgs& a, ScriptEvent&) { a.no_args("radio next"); },
                         nullptr,      false,  true};
constexpr VerbSpec kRandom{
    "radio random", "random",
    parse_random,   [](const ScriptEvent& e, std::string& out) { out += e.number ? " on" : " off"; },
    false,          true};
constexpr VerbSpec kSelect{"radio select", "select", [](ScriptArgs& a, ScriptEvent&) { a.no_args("radio select"); },
                           nullptr,        false,    true};
constexpr VerbSpec kDeselect{
    "radio deselect", "deselect", [](ScriptArgs& a, ScriptEvent&) { a.no_args("radio deselect"); },
    nullptr,          false,      true};
// Both numbers are written in decimal: register 16 with value 255 gives " 16 255".
constexpr VerbSpec kReg{"radio reg", "reg", parse_reg, [](const ScriptEvent& e, std::string& out) {
                            out += ' ' + std::to_string(e.number) + ' ' + std::to_string(e.value);
                        }};
// A verb added here needs its own() call below as well: the Board constructor throws for a
// catalogued verb that is neither taken nor marked absent.
const VerbSpec* const kVerbs[] = {&kTrack, &kDisc, &kNext, &kRandom, &kSelect, &kDeselect, &kReg};

}  // namespace

VerbCatalog radio_verbs() { return kVerbs; }

// The handlers hold the radio by reference, so it has to live as long as they can be called.
void own_radio_verbs(Verbs& verbs, CarRadio& radio) {
    verbs.own(kTrack, [&radio](const ScriptEvent& e) { radio.track(static_cast<unsigned>(e.number)); });
    verbs.own(kDisc, [&radio](const ScriptEvent& e) { radio.disc(static_cast<unsigned>(e.number)); });
    verbs.own(kNext, [&radio](const ScriptEvent&) { radio.next(); });
    verbs.own(kRandom, [&radio](const ScriptEvent& e) { radio.random(e.number != 0); });
    verbs.own(kSelect, [&radio](const ScriptEvent&) { radio.select(true); });
    verbs.own(kDeselect, [&radio](const ScriptEvent&) { radio.select(false); });
    verbs.own(kReg, [&radio](const ScriptEvent& e) {
        radio.set_register(static_cast<unsigned>(e.number), static_cast<std::uint8_t>(e.value));
    });
}

}  // namespace board
