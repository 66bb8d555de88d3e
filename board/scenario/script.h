// Scenario scripts: one event a line, "TIME VERB ARGS", TIME in virtual seconds.
//
// TIME is digits with at most 6 decimals ("1", "0.5", "12.250"), taken exactly in
// microseconds. '#' starts a comment wherever it stands, except inside a quoted text
// and as the key itself: in "key #" the first byte after the blanks is the key, so a
// comment after it needs its own '#' ("key #  # the hash key"). Blank lines, comment
// lines, CRLF endings and a leading byte-order mark are accepted.
// Escapes (key, type, phone line, phone raw, the path of fault file-gone): \n \r \e (ESC) \t \\ \" \# \xNN. A key is
// one byte: a raw non-ASCII character is refused (use \xNN), a space is written \x20. The text of "type", "phone line"
// and "phone raw" is the rest of the line, blanks around it dropped; in double quotes it keeps its blanks and '#': type
// "  3 # x". The verbs themselves are declared by the parts that own them (verbs.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <istream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace board {

struct VerbSpec;

struct ScriptEvent {
    double seconds = 0;        // as written
    std::uint64_t micros = 0;  // exact virtual time in microseconds (no float drift)
    const VerbSpec* verb = nullptr;
    std::string bytes;
    long number = 0;
    long value = 0;
    int line = 0;        // 1-based line number in the script
    bool typed = false;  // keys a person typed at the terminal, as they came
};

struct Script {
    std::string name;                 // file name, for messages
    std::vector<ScriptEvent> events;  // in file order; times never decrease
};

// Longest line a script may have, in bytes: far above any real one, and an endless
// line (a script read from a device) cannot fill the memory.
inline constexpr std::size_t kMaxLine = std::size_t{1} << 20;

// The verbs a script may use, in the order their families list them (verbs.h).
using VerbCatalog = std::span<const VerbSpec* const>;

// Parses a whole script. On the first bad line returns false and sets error to
// "NAME:LINE: what is wrong". Times must not decrease from one event to the next.
bool parse_script(std::istream& in, const std::string& name, VerbCatalog verbs, Script& out, std::string& error);

// One event without its time, as the front panel sends it ("radio next", "key n"):
// the grammar of a script line, on one line. False with `error` set to the reason.
bool parse_command(std::string_view text, VerbCatalog verbs, ScriptEvent& out, std::string& error);

// The event as a script line, "TIME VERB ARGS", that parses back to the same event:
// the event log writes what people did in this form, so a session replays as a script.
std::string script_line(const ScriptEvent& e);

// The event's verb as written in scripts ("key", "radio track", ...), for messages.
const char* verb_name(const ScriptEvent& e);

// Bytes as a script's quoted text that gives them back exactly: "\r\n*EAAI\r\n". So the
// event log can note what came from outside in a line a script takes as it is.
std::string script_quote(std::string_view bytes);

}  // namespace board
