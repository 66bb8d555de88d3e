// The scenario reader over arbitrary bytes: it accepts a script or names one bad line,
// and what it accepts keeps the order and shapes the board relies on.
#include <sstream>
#include <string>

#include "board/scenario/script.h"
#include "board/scenario/verbs.h"
#include "board/run/wiring.h"
#include "fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using fuzz::require;
    std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
    board::Script script;
    std::string error;
    if (!board::parse_script(in, "s.txt", board::script_verbs(), script, error)) {
        require(error.starts_with("s.txt:"), "an error without the script's name");
        require(error.find('\n') == std::string::npos, "an error of more than one line");
        return 0;
    }
    require(error.empty(), "an error beside an accepted script");
    int line = 0;
    std::uint64_t at = 0;
    for (const auto& ev : script.events) {
        require(ev.line > line, "events out of line order");
        require(ev.micros >= at, "an event before the previous one");
        require(ev.verb != nullptr, "an event without its verb");
        require(std::string(ev.verb->keyword) != "key" || ev.bytes.size() == 1, "a key of other than one byte");
        line = ev.line;
        at = ev.micros;
        // What the event log writes of it reads back as the same event.
        board::ScriptEvent back;
        require(board::parse_command(board::script_line(ev).substr(board::script_line(ev).find(' ') + 1),
                                     board::script_verbs(), back, error) &&
                    back.verb == ev.verb && back.bytes == ev.bytes && back.number == ev.number &&
                    back.value == ev.value,
                "an event that does not read back from its script line");
    }
    return 0;
}
