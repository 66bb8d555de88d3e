// The scenario reader over arbitrary bytes: it accepts a script or names one bad line,
// and what it accepts keeps the order and shapes the board relies on.
#include <sstream>
#include <string>

#include "board/run/script.h"
#include "fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using fuzz::require;
    std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
    board::Script script;
    std::string error;
    if (!board::parse_script(in, "s.txt", script, error)) {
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
        require(ev.verb != board::ScriptVerb::Key || ev.bytes.size() == 1, "a key of other than one byte");
        line = ev.line;
        at = ev.micros;
        require(board::verb_name(ev.verb) != nullptr, "a verb without a name");
    }
    return 0;
}
