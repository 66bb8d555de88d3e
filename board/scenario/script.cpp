#include "board/scenario/script.h"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <string_view>
#include <utility>

#include "board/scenario/verbs.h"

namespace board {

namespace {

[[noreturn]] void fail(std::string reason) { ScriptArgs::fail(std::move(reason)); }
std::string show(std::string_view s) { return ScriptArgs::show(s); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

std::uint64_t parse_time(std::string_view t) {
    const std::string want = ": want seconds such as 12 or 0.25";
    if (!t.empty() && t[0] == '-') fail("time must not be negative, got " + show(t));
    const std::size_t dot = t.find('.');
    const std::string_view whole = t.substr(0, dot);
    const std::string_view frac = dot == std::string_view::npos ? std::string_view{} : t.substr(dot + 1);
    auto digits_only = [](std::string_view s) { return std::ranges::all_of(s, is_digit); };
    if (whole.empty() || !digits_only(whole) || (dot != std::string_view::npos && (frac.empty() || !digits_only(frac))))
        fail("bad time " + show(t) + want);
    if (frac.size() > 6) fail("time " + show(t) + " has more than 6 decimals (the step is one microsecond)");

    constexpr std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
    std::uint64_t secs = 0;
    for (char c : whole) {
        const auto d = static_cast<std::uint64_t>(c - '0');
        if (secs > (max - d) / 10) fail("time " + show(t) + " is too large");
        secs = secs * 10 + d;
    }
    std::uint64_t micros = 0;
    for (std::size_t i = 0; i < 6; ++i)
        micros = micros * 10 + (i < frac.size() ? static_cast<std::uint64_t>(frac[i] - '0') : 0);
    if (secs > (max - micros) / 1000000) fail("time " + show(t) + " is too large");
    return secs * 1000000 + micros;
}

void parse_line(std::string_view line, VerbCatalog verbs, ScriptEvent& ev) {
    ScriptArgs args(line);
    const std::string_view time = args.word();
    ev.micros = parse_time(time);
    ev.seconds = static_cast<double>(ev.micros) / 1e6;
    parse_verb(verbs, args, ev);
}

// One line without its end; false at the end of the input. A line longer than
// kMaxLine is cut there and `too_long` set: an endless line must not fill the memory.
bool read_line(std::istream& in, std::string& line, bool& too_long) {
    line.clear();
    too_long = false;
    std::streambuf* sb = in.rdbuf();
    for (;;) {
        const int c = sb->sbumpc();
        if (c == std::char_traits<char>::eof()) {
            in.setstate(std::ios::eofbit);
            return !line.empty();
        }
        if (c == '\n') return true;
        if (line.size() == kMaxLine) {
            too_long = true;
            return true;
        }
        line.push_back(static_cast<char>(c));
    }
}

}  // namespace

bool parse_script(std::istream& in, const std::string& name, VerbCatalog verbs, Script& out, std::string& error) {
    Script script;
    script.name = name;
    std::string line;
    int number = 0;
    std::string previous_time;
    std::uint64_t previous = 0;
    bool too_long = false;
    while (in.rdbuf() && read_line(in, line, too_long)) {
        ++number;
        if (too_long) {
            error = name + ":" + std::to_string(number) + ": line longer than " + std::to_string(kMaxLine) + " bytes";
            return false;
        }
        if (!line.empty() && line.back() == '\r') line.pop_back();
        std::string_view text = line;
        if (number == 1 && text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);  // editors' byte-order mark

        ScriptArgs probe(text);
        if (probe.done()) continue;

        const std::string_view time = probe.word();
        ScriptEvent ev;
        ev.line = number;
        try {
            parse_line(text, verbs, ev);
            if (!script.events.empty() && ev.micros < previous)
                fail("time " + show(time) + " is before the previous event's " + show(previous_time));
        } catch (const ScriptArgs::Error& e) {
            error = name + ":" + std::to_string(number) + ": " + e.reason;
            return false;
        }
        previous_time = std::string(time);
        previous = ev.micros;
        script.events.push_back(std::move(ev));
    }
    if (in.bad()) {
        error = name + ": read error after line " + std::to_string(number);
        return false;
    }
    out = std::move(script);
    return true;
}

bool parse_command(std::string_view text, VerbCatalog verbs, ScriptEvent& out, std::string& error) {
    // A second line would be a second event: a command is one line or nothing.
    for (char c : text)
        if (c == '\n' || c == '\r') {
            error = "a command is one line";
            return false;
        }
    ScriptArgs probe(text);
    if (probe.done()) {
        error = "empty command";
        return false;
    }
    const std::string line = "0 " + std::string(text);
    ScriptEvent ev;
    try {
        parse_line(line, verbs, ev);
    } catch (const ScriptArgs::Error& e) {
        error = e.reason;
        return false;
    }
    out = std::move(ev);
    return true;
}

std::string script_line(const ScriptEvent& e) {
    char stamp[40];
    std::snprintf(stamp, sizeof stamp, "%llu.%06llu ", static_cast<unsigned long long>(e.micros / 1000000),
                  static_cast<unsigned long long>(e.micros % 1000000));
    std::string r = stamp;
    r += verb_name(e);
    if (e.verb && e.verb->write) e.verb->write(e, r);
    return r;
}

const char* verb_name(const ScriptEvent& e) { return e.verb ? e.verb->keyword : "?"; }

std::string script_quote(std::string_view bytes) {
    static const char digits[] = "0123456789ABCDEF";
    std::string r = "\"";
    for (const char ch : bytes) {
        const auto c = static_cast<unsigned char>(ch);
        switch (c) {
        case '\r': r += "\\r"; continue;
        case '\n': r += "\\n"; continue;
        case '\t': r += "\\t"; continue;
        case '\\': r += "\\\\"; continue;
        case '"': r += "\\\""; continue;
        default: break;
        }
        if (c < 0x20 || c >= 0x7F) {
            r += "\\x";
            r += digits[c >> 4];
            r += digits[c & 0xF];
        } else {
            r += ch;
        }
    }
    r += '"';
    return r;
}

}  // namespace board
