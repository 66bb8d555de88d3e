// The scenario's verbs. Each part of the board declares the verbs it owns (how their
// arguments read and write back, whether the front panel may send them) and, when the
// board is wired, what each does at its time; a verb whose part is not on this board is
// refused with the reason. A script, the panel and the tests all drive a part this way.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "board/scenario/script.h"

namespace board {

// The rest of a script line after a verb's keyword, read left to right. A reader that
// finds something wrong calls fail(), which ends the line's parse with that reason.
class ScriptArgs {
public:
    explicit ScriptArgs(std::string_view text, std::size_t pos = 0) : text_(text), pos_(pos) {}

    // What fail() throws; the parse turns it into "NAME:LINE: reason".
    struct Error {
        std::string reason;
    };
    [[noreturn]] static void fail(std::string reason);
    // Text quoted for a message, control bytes escaped so that it stays one line.
    static std::string show(std::string_view s);

    void skip_blanks();
    // True when only blanks and perhaps a comment are left.
    bool done();
    // The next word: up to a blank or the start of a comment. Empty at the end.
    std::string_view word();
    std::vector<std::string_view> words();
    // One key: the first byte after the blanks, '#' included, or an escape.
    char key();
    // The rest of the line as text: quoted (blanks and '#' kept) or bare (blanks around
    // it dropped, '#' starts a comment). Escapes are resolved in both.
    std::string text(const std::string& verb, bool empty_ok);

    // Nothing more may follow `verb`.
    void no_args(const std::string& verb);
    // One decimal number within lo..hi.
    long one_number(const std::string& verb, long lo, long hi);
    // A decimal number (or 0x.. where hex_ok) within lo..hi.
    static bool number(std::string_view s, long lo, long hi, bool hex_ok, long& out);
    static int hex_value(char c);

    std::size_t pos() const { return pos_; }

private:
    std::string_view text_;
    std::size_t pos_ = 0;
};

// How a verb's arguments are written so that the parser takes them back exactly.
std::string script_text(std::string_view bytes);  // quoted, every unusual byte an escape
std::string script_hex(std::string_view bytes);   // "10 2F A0"

struct VerbSpec {
    const char* keyword;  // the words after the time: "key", "radio track", "fault changer"
    const char* usage;    // how the verb's family lists it: "track", "changer silent|noisy|slow|ok"
    void (*parse)(ScriptArgs& args, ScriptEvent& e);
    // The arguments, each after a blank, as the parser takes them back; null: none.
    void (*write)(const ScriptEvent& e, std::string& out) = nullptr;
    bool console = false;  // input for the program's console
    bool panel = false;    // a control of the front panel
};
// The verbs a board knows, in the order their families list them.
using VerbCatalog = std::span<const VerbSpec* const>;

// Reads one script line's verb and arguments, from `args` just after the time.
void parse_verb(VerbCatalog verbs, ScriptArgs& args, ScriptEvent& e);

// What this board does with its verbs.
class Verbs {
public:
    using Apply = std::function<void(const ScriptEvent&)>;

    explicit Verbs(VerbCatalog catalog) : catalog_(catalog) {}

    VerbCatalog catalog() const { return catalog_; }
    // The part that owns `v` takes it so.
    void own(const VerbSpec& v, Apply apply);
    // No part of this board owns `v`: why it is refused ("needs the phone on ...").
    void absent(const VerbSpec& v, std::string why);
    // Why the board cannot take `v`; null when it can.
    const std::string* missing(const VerbSpec& v) const;
    // Why `v` was declared absent; null unless it was.
    const std::string* why_absent(const VerbSpec& v) const;
    void apply(const ScriptEvent& e) const;
    // Hears every event before its part takes it, whoever gave it (a recording).
    void tap(Apply tap) { tap_ = std::move(tap); }

private:
    VerbCatalog catalog_;
    Apply tap_;
    std::map<const VerbSpec*, Apply> owned_;
    std::map<const VerbSpec*, std::string> absent_;
};

}  // namespace board
