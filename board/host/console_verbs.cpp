/*
 * Turns console input into scenario events and back into script text: each verb's spec pairs a
 * reader that fills the event's bytes with a writer that prints them. Both verbs end in
 * Console::feed, so a key and a text differ only in how a script spells them.
 */
#include "board/host/console_verbs.h"

#include <cstdio>
#include <utility>

#include "board/host/console.h"

namespace board {

namespace {

void write_key(const ScriptEvent& e, std::string& out) {
    // The key stands as it is where the parser takes it back so ('#' and '"' too).
    const char k = e.bytes.empty() ? '\0' : e.bytes[0];
    // Taken as unsigned, for a negative char would be sign-extended by %02X: byte 0xE9 must come
    // out as \xE9.
    const auto c = static_cast<unsigned char>(k);
    char b[8];
    if (k == '\\')
        std::snprintf(b, sizeof b, " \\\\");
    else if (c > 0x20 && c < 0x7f)
        std::snprintf(b, sizeof b, " %c", k);
    else
        std::snprintf(b, sizeof b, " \\x%02X", c);
    out += b;
}

void write_text(const ScriptEvent& e, std::string& out) { out += ' ' + script_text(e.bytes); }

constexpr VerbSpec kKey{"key",     "key", [](ScriptArgs& a, ScriptEvent& e) { e.bytes = std::string(1, a.key()); },
                        write_key, true,  true};
constexpr VerbSpec kType{"type",     "type", [](ScriptArgs& a, ScriptEvent& e) { e.bytes = a.text("type", false); },
                         write_text, true,   true};
const VerbSpec* const kVerbs[] = {&kKey, &kType};

}  // namespace

VerbCatalog console_verbs() { return kVerbs; }

void own_console_verbs(Verbs& verbs, Console& console) {
    // Held by reference: the console must outlive these handlers.
    for (const VerbSpec* v : kVerbs) verbs.own(*v, [&console](const ScriptEvent& e) { console.feed(e.bytes); });
}

ScriptEvent console_input(std::string bytes) {
    ScriptEvent e;
    e.verb = bytes.size() == 1 ? &kKey : &kType;
    e.bytes = std::move(bytes);
    return e;
}

}  // namespace board
