/*
 * Turns the text of a scenario script into timed events, and events back into script lines. A line
 * goes from read_line to parse_line, which takes the time and the verb from a Cursor and lets a
 * function for that verb fill the ScriptEvent from the rest. Anything wrong is thrown as a
 * LineError and caught in parse_script or parse_command, which return false with a message and
 * leave the caller's result as it was. Events must come in order of time, and equal times are
 * allowed. In the other direction script_line writes a time with six decimals, the verb's name and
 * its arguments.
 */
#include "board/run/script.h"

#include <charconv>
#include <cstdio>
#include <limits>
#include <string_view>
#include <utility>

namespace board {
namespace {

// Thrown inside the reader only; parse_script turns it into "NAME:LINE: reason".
struct LineError {
    // Holds no position: parse_script puts the name and line number before it, parse_command hands
    // it out bare.
    std::string reason;
};

// Being noreturn, it can end a function that must return a value, as in the default case of
// take_escape.
[[noreturn]] void fail(std::string reason) { throw LineError{std::move(reason)}; }

// A carriage return is no blank here, which is why parse_script strips it from the line's end
// first.
bool is_blank(char c) { return c == ' ' || c == '\t'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Gives -1 for anything that is no hex digit, so callers test for a negative value before they
// combine digits.
int hex_value(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Quotes script text for a message; control bytes are shown escaped so that the
// message stays one readable line.
std::string show(std::string_view s)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string r = "\"";
    for (char ch : s) {
        // Unsigned, since a plain char may be negative and would then index outside the digit
        // table.
        const auto c = static_cast<unsigned char>(ch);
        // Bytes from 0x80 up are left as they are, so UTF-8 text stays readable in the message.
        // Byte 0x1B comes out as \x1B: digits[1], then digits[11].
        if (c < 0x20 || c == 0x7f) {
            r += "\\x";
            r += digits[c >> 4];
            r += digits[c & 0xf];
        } else {
            r += ch;
        }
    }
    r += '"';
    return r;
}

// Lists for messages what take_escape accepts; the two must be changed together.
constexpr const char* escapes_help = "\\n \\r \\e \\t \\\\ \\\" \\# \\xNN";

// Decodes the escape starting at text[pos] (a backslash) and advances pos past it.
char take_escape(std::string_view text, std::size_t& pos)
{
    // Kept so that a message can quote the whole bad escape after pos has moved on.
    const std::size_t start = pos;
    if (pos + 1 >= text.size()) fail("a lone \\ at the end; escapes are " + std::string(escapes_help));
    const char e = text[pos + 1];
    // Moves past the backslash and the letter before the switch, so the one-letter cases can
    // return at once and the x case finds its digits at pos.
    pos += 2;
    switch (e) {
    case 'n': return '\n';
    case 'r': return '\r';
    case 'e': return '\x1b';
    case 't': return '\t';
    case '\\': return '\\';
    case '"': return '"';
    case '#': return '#';
    case 'x': {
        // Each digit has its own bounds check, so \x4 at the end of the text gives lo = -1 instead
        // of a read past the view.
        const int hi = pos < text.size() ? hex_value(text[pos]) : -1;
        const int lo = pos + 1 < text.size() ? hex_value(text[pos + 1]) : -1;
        if (hi < 0 || lo < 0)
            fail("bad escape " + show(text.substr(start, pos + 2 - start)) + ": \\x needs two hex digits");
        pos += 2;
        // For \x1B this is 1 * 16 + 11 = 27. Two digits are taken, no more, so \x1B2 is the escape
        // byte followed by the character 2.
        return static_cast<char>(hi * 16 + lo);
    }
    default:
        fail("bad escape " + show(text.substr(start, 2)) + "; escapes are " + escapes_help);
    }
}

// Checks bytes that stand raw in the text, not those an escape produced. A tab passes, and so do
// bytes from 0x80 up.
void refuse_control(char ch)
{
    const auto c = static_cast<unsigned char>(ch);
    if ((c < 0x20 && ch != '\t') || c == 0x7f)
        fail("control byte " + show(std::string_view(&ch, 1)) + " in the text; write it as an escape");
}

// Reads one line left to right.
class Cursor {
public:
    // Keeps only a view: the text must outlive the cursor and every word taken from it.
    explicit Cursor(std::string_view text) : text_(text) {}

    void skip_blanks()
    {
        while (pos_ < text_.size() && is_blank(text_[pos_])) ++pos_;
    }

    // True when only blanks and perhaps a comment are left.
    bool done()
    {
        // Moves the position as well as testing it; word() relies on this to start at a byte that
        // is neither a blank nor a '#'.
        skip_blanks();
        return pos_ == text_.size() || text_[pos_] == '#';
    }

    // The next word: up to a blank or the start of a comment. Empty at the end.
    std::string_view word()
    {
        if (done()) return {};
        const std::size_t start = pos_;
        while (pos_ < text_.size() && !is_blank(text_[pos_]) && text_[pos_] != '#') ++pos_;
        // Holds at least one byte, because done() has just ruled out the end, a blank and a '#'. A
        // '#' also ends a word, so 12#x reads as 12.
        return text_.substr(start, pos_ - start);
    }

    // Takes everything up to the comment, so callers can judge the first arguments before they
    // complain of extra ones. None of the words is empty.
    std::vector<std::string_view> words()
    {
        std::vector<std::string_view> r;
        while (!done()) r.push_back(word());
        return r;
    }

    // The key after "key": the first byte after the blanks, '#' included.
    char key()
    {
        // Remembered to see whether blanks were skipped: in "key #" the '#' is the key, in "key#"
        // it starts a comment and the key is missing.
        const std::size_t before = pos_;
        skip_blanks();
        // "key#..." has no blank before the '#', so there it is a comment.
        const bool missing = pos_ == text_.size() || (pos_ == before && text_[pos_] == '#');
        if (missing) fail(std::string("key needs one key: a character or one of ") + escapes_help);
        const std::size_t start = pos_;
        char k = 0;
        if (text_[pos_] == '\\') {
            k = take_escape(text_, pos_);
        } else {
            const auto c = static_cast<unsigned char>(text_[pos_]);
            // A character outside ASCII takes several bytes in UTF-8; the whole run is gathered so
            // that the message shows it unbroken.
            if (c >= 0x80) {
                std::size_t end = pos_;
                while (end < text_.size() && static_cast<unsigned char>(text_[end]) >= 0x80) ++end;
                fail("key takes one byte, " + show(text_.substr(pos_, end - pos_)) +
                     " is not ASCII; write bytes as \\xNN");
            }
            if (c < 0x20 || c == 0x7f)
                fail("key " + show(text_.substr(pos_, 1)) + " is a control byte; write it as an escape");
            k = text_[pos_++];
        }
        // Only a blank, a comment or the end may follow. "key a#note" gives a, while "key ab" is
        // refused with "ab" quoted from its start.
        if (pos_ < text_.size() && !is_blank(text_[pos_]) && text_[pos_] != '#') {
            std::size_t end = pos_;
            while (end < text_.size() && !is_blank(text_[end])) ++end;
            fail("key takes a single key, got " + show(text_.substr(start, end - start)) +
                 " (use type for several)");
        }
        if (!done()) fail("key takes a single key, unexpected " + show(word()) + " after it");
        return k;
    }

    // The rest of the line as text: quoted (blanks and '#' kept) or bare (blanks
    // around it dropped, '#' starts a comment). Escapes are resolved in both.
    std::string text(const std::string& verb, bool empty_ok)
    {
        skip_blanks();
        std::string out;
        // Only a quote at the very start opens a quoted text; one further on in a bare text is an
        // ordinary byte.
        if (pos_ < text_.size() && text_[pos_] == '"') {
            ++pos_;
            for (;;) {
                if (pos_ == text_.size()) fail("unterminated quote in the text of " + verb);
                const char c = text_[pos_];
                if (c == '"') break;
                // An escaped quote is consumed whole by take_escape, so the test for the closing
                // quote above sees only unescaped ones.
                if (c == '\\') {
                    out += take_escape(text_, pos_);
                } else {
                    refuse_control(c);
                    out += c;
                    ++pos_;
                }
            }
            // Steps over the closing quote, after which only blanks and a comment may follow.
            ++pos_;
            if (!done()) fail(verb + ": unexpected " + show(word()) + " after the closing quote");
        } else {
            std::size_t keep = 0;  // escaped blanks at the end are meant, raw ones not
            while (pos_ < text_.size() && text_[pos_] != '#') {
                const char c = text_[pos_];
                if (c == '\\') {
                    out += take_escape(text_, pos_);
                    keep = out.size();
                } else {
                    refuse_control(c);
                    out += c;
                    ++pos_;
                    if (!is_blank(c)) keep = out.size();
                }
            }
            // Cuts the raw blanks at the end. For ab\x20 followed by two raw blanks, out has 5
            // bytes but keep is 3, so the escaped blank stays and the others go.
            out.resize(keep);
        }
        // Tested after the escapes are resolved and for both forms, so an empty pair of quotes is
        // refused just like a missing text.
        if (out.empty() && !empty_ok) fail(verb + " needs text");
        return out;
    }

private:
    std::string_view text_;
    std::size_t pos_ = 0;
};

// Works on the digits alone, never through a floating-point number, so 0.25 becomes exactly 250000
// microseconds.
std::uint64_t parse_time(std::string_view t)
{
    const std::string want = ": want seconds such as 12 or 0.25";
    // The digit test below would refuse a minus sign too, but with a less telling message.
    if (!t.empty() && t[0] == '-') fail("time must not be negative, got " + show(t));
    const std::size_t dot = t.find('.');
    // Without a dot, find gives npos and substr(0, npos) is the whole word.
    const std::string_view whole = t.substr(0, dot);
    const std::string_view frac = dot == std::string_view::npos ? std::string_view{} : t.substr(dot + 1);
    auto digits_only = [](std::string_view s) {
        for (char c : s)
            if (!is_digit(c)) return false;
        return true;
    };
    // A dot needs digits on both sides: "5." and ".5" are refused, and so is "1.2.3", whose
    // fraction would be "2.3".
    if (whole.empty() || !digits_only(whole) || (dot != std::string_view::npos && (frac.empty() || !digits_only(frac))))
        fail("bad time " + show(t) + want);
    // Finer times are refused rather than rounded, even when the extra decimals are zeros.
    if (frac.size() > 6) fail("time " + show(t) + " has more than 6 decimals (the step is one microsecond)");

    constexpr std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
    std::uint64_t secs = 0;
    for (char c : whole) {
        const auto d = static_cast<std::uint64_t>(c - '0');
        // Asks before multiplying whether secs * 10 + d still fits, since unsigned arithmetic
        // would wrap without a sign of it.
        if (secs > (max - d) / 10) fail("time " + show(t) + " is too large");
        secs = secs * 10 + d;
    }
    std::uint64_t micros = 0;
    // Pads the fraction with zeros to six places: "25" runs through 2, 25, 250, 2500 and 25000 to
    // 250000.
    for (std::size_t i = 0; i < 6; ++i) micros = micros * 10 + (i < frac.size() ? static_cast<std::uint64_t>(frac[i] - '0') : 0);
    // The same test for the change to microseconds; the largest whole number of seconds that
    // passes is 18446744073709.
    if (secs > (max - micros) / 1000000) fail("time " + show(t) + " is too large");
    return secs * 1000000 + micros;
}

// A decimal number (or 0x.. where hex_ok) within lo..hi.
bool parse_number(std::string_view s, long lo, long hi, bool hex_ok, long& out)
{
    int base = 10;
    // A bare "0x" is too short for this branch and stays decimal, where it fails because the x is
    // left over.
    if (hex_ok && s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        s.remove_prefix(2);
        base = 16;
    }
    // from_chars takes a minus sign by itself, so without this test "-0" and "0x-0" would pass as
    // 0.
    if (s.empty() || s[0] == '-' || s[0] == '+') return false;
    long v = 0;
    const auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v, base);
    // The whole word must be used up, so "12a" fails, and a value too big for long fails through
    // ec. On failure `out` is not touched.
    if (ec != std::errc{} || ptr != s.data() + s.size() || v < lo || v > hi) return false;
    out = v;
    return true;
}

void want_no_args(const std::string& cmd, Cursor& cur)
{
    if (!cur.done()) fail(cmd + " takes no arguments, got " + show(cur.word()));
}

// One numeric argument in lo..hi, described for messages as "a number from lo to hi".
long one_number(const std::string& cmd, Cursor& cur, long lo, long hi)
{
    // Built first because both the missing and the bad number are reported with it.
    const std::string what = " needs a number from " + std::to_string(lo) + " to " + std::to_string(hi);
    const auto args = cur.words();
    if (args.empty()) fail(cmd + what);
    long v = 0;
    if (!parse_number(args[0], lo, hi, false, v)) fail(cmd + what + ", got " + show(args[0]));
    if (args.size() > 1) fail(cmd + " takes one number, unexpected " + show(args[1]));
    return v;
}

void parse_radio(Cursor& cur, ScriptEvent& ev)
{
    // Empty when the line ends after "radio"; no branch matches then and the last one lists the
    // choices.
    const std::string_view sub = cur.word();
    const std::string cmd = "radio " + std::string(sub);
    if (sub == "track") {
        ev.verb = ScriptVerb::RadioTrack;
        ev.number = one_number(cmd, cur, 1, 255);  // the track register holds a byte
    } else if (sub == "disc") {
        ev.verb = ScriptVerb::RadioDisc;
        ev.number = one_number(cmd, cur, 1, 255);
    } else if (sub == "next") {
        ev.verb = ScriptVerb::RadioNext;
        want_no_args(cmd, cur);
    } else if (sub == "random") {
        ev.verb = ScriptVerb::RadioRandom;
        const auto args = cur.words();
        if (args.empty() || (args[0] != "on" && args[0] != "off"))
            fail("radio random needs on or off" + (args.empty() ? std::string() : ", got " + show(args[0])));
        if (args.size() > 1) fail("radio random takes on or off only, unexpected " + show(args[1]));
        // Carries on as 1 and off as 0; script_line turns the number back into the word.
        ev.number = args[0] == "on" ? 1 : 0;
    } else if (sub == "select" || sub == "deselect") {
        // Two words share one verb and differ only in the number, 1 or 0, so code that looks at
        // the verb alone cannot tell them apart.
        ev.verb = ScriptVerb::RadioSelect;
        ev.number = sub == "select" ? 1 : 0;
        want_no_args(cmd, cur);
    } else if (sub == "reg") {
        ev.verb = ScriptVerb::RadioReg;
        const auto args = cur.words();
        // The co-processor's bank has 128 registers: a higher one would be a command
        // logged as done that changes nothing.
        if (args.size() < 2) fail("radio reg needs a register and a value (0 to 127 and 0 to 255, decimal or 0xNN)");
        // Both numbers may be given in hex here, unlike those that go through one_number. The
        // count was checked first, so args[1] exists.
        if (!parse_number(args[0], 0, 127, true, ev.number))
            fail("radio reg needs a register number from 0 to 127, got " + show(args[0]));
        if (!parse_number(args[1], 0, 255, true, ev.value))
            fail("radio reg needs a value from 0 to 255, got " + show(args[1]));
        if (args.size() > 2) fail("radio reg takes a register and a value only, unexpected " + show(args[2]));
    } else {
        const std::string choices = "radio needs track, disc, next, random, select, deselect or reg";
        fail(sub.empty() ? choices : choices + ", got " + show(sub));
    }
}

void parse_phone(Cursor& cur, ScriptEvent& ev)
{
    const std::string_view sub = cur.word();
    const std::string cmd = "phone " + std::string(sub);
    if (sub == "open") {
        ev.verb = ScriptVerb::PhoneOpen;
        want_no_args(cmd, cur);
    } else if (sub == "select") {
        ev.verb = ScriptVerb::PhoneSelect;
        ev.number = one_number(cmd, cur, 0, 999);
    } else if (sub == "line") {
        ev.verb = ScriptVerb::PhoneLine;
        // An empty text is accepted here, so "phone line" alone is an event with no bytes, while
        // raw needs at least one.
        ev.bytes = cur.text(cmd, true);
    } else if (sub == "raw") {
        ev.verb = ScriptVerb::PhoneRaw;
        ev.bytes = cur.text(cmd, false);
    } else {
        const std::string choices = "phone needs open, select, line or raw";
        fail(sub.empty() ? choices : choices + ", got " + show(sub));
    }
}

void parse_log(Cursor& cur, ScriptEvent& ev)
{
    ev.verb = ScriptVerb::Log;
    const auto args = cur.words();
    if (args.empty()) fail("log needs one or more hex bytes, such as 10 2F A0");
    for (const auto a : args) {
        // The first byte is there to read, as words() gives no empty words.
        const int hi = hex_value(a[0]);
        // For a single digit lo is 0 only so that it passes the test below; the value is then hi
        // alone.
        const int lo = a.size() == 2 ? hex_value(a[1]) : 0;
        if (a.size() > 2 || hi < 0 || lo < 0) fail("log needs hex bytes of 1 or 2 digits, such as 10 2F A0, got " + show(a));
        // "10 2F A" adds the bytes 16, 47 and 10: a lone A is 0x0A, not 0xA0.
        ev.bytes += static_cast<char>(a.size() == 2 ? hi * 16 + lo : hi);
    }
}

// Leaves the fault in ev.bytes as its words joined by one blank, however many blanks the script
// had between them.
void parse_fault(Cursor& cur, ScriptEvent& ev)
{
    ev.verb = ScriptVerb::Fault;
    const std::string choices =
        "fault needs decoder-reset, decoder-silent, changer silent|noisy|slow|ok, phone silent|ok or file-gone PATH";
    const std::string_view what = cur.word();
    if (what.empty()) fail(choices);
    // Handled before words() is called, which would split a path at its blanks and use up the
    // line.
    if (what == "file-gone") {
        // The path is the rest of the line, escapes as in a text: A\\t01.mp3, or A/t01.mp3.
        ev.bytes = "file-gone " + cur.text("fault file-gone", false);
        return;
    }
    const auto args = cur.words();
    if (what == "decoder-reset" || what == "decoder-silent") {
        if (!args.empty()) fail("fault " + std::string(what) + " takes no arguments, got " + show(args[0]));
        ev.bytes = what;
    } else if (what == "changer") {
        if (args.empty()) fail("fault changer needs silent, noisy, slow or ok");
        const auto mode = args[0];
        if (mode != "silent" && mode != "noisy" && mode != "slow" && mode != "ok")
            fail("fault changer needs silent, noisy, slow or ok, got " + show(mode));
        if (args.size() > 1) fail("fault changer takes one mode, unexpected " + show(args[1]));
        ev.bytes = "changer " + std::string(mode);
    } else if (what == "phone") {
        if (args.empty()) fail("fault phone needs silent or ok");
        if (args[0] != "silent" && args[0] != "ok") fail("fault phone needs silent or ok, got " + show(args[0]));
        if (args.size() > 1) fail("fault phone takes one mode, unexpected " + show(args[1]));
        ev.bytes = "phone " + std::string(args[0]);
    } else {
        fail(choices + ", got " + show(what));
    }
}

void parse_line(std::string_view line, ScriptEvent& ev)
{
    Cursor cur(line);
    const std::string_view time = cur.word();
    ev.micros = parse_time(time);
    // A rounded copy for those who want seconds; the order of events is judged by micros, which is
    // exact.
    ev.seconds = static_cast<double>(ev.micros) / 1e6;

    const std::string_view verb = cur.word();
    if (verb.empty()) fail("missing verb after the time");
    if (verb == "key") {
        ev.verb = ScriptVerb::Key;
        // Built with a count of one, so that the key \x00 makes a string of one byte and not an
        // empty one.
        ev.bytes = std::string(1, cur.key());
    } else if (verb == "type") {
        ev.verb = ScriptVerb::Type;
        ev.bytes = cur.text("type", false);
    } else if (verb == "radio") {
        parse_radio(cur, ev);
    } else if (verb == "phone") {
        parse_phone(cur, ev);
    } else if (verb == "log") {
        parse_log(cur, ev);
    } else if (verb == "fault") {
        parse_fault(cur, ev);
    } else if (verb == "power") {
        const std::string_view sub = cur.word();
        // The message names the wrong word only when there is one; "power" alone gives just the
        // first part.
        if (sub != "off") fail("power needs off" + (sub.empty() ? std::string() : ", got " + show(sub)));
        ev.verb = ScriptVerb::PowerOff;
        want_no_args("power off", cur);
    } else {
        fail("unknown verb " + show(verb));
    }
}

// One line without its end; false at the end of the input. A line longer than
// kMaxLine is cut there and `too_long` set: an endless line must not fill the memory.
bool read_line(std::istream& in, std::string& line, bool& too_long)
{
    line.clear();
    too_long = false;
    // Reading from the buffer skips the stream's own bookkeeping, so the end-of-file state is set
    // by hand below.
    std::streambuf* sb = in.rdbuf();
    for (;;) {
        const int c = sb->sbumpc();
        if (c == std::char_traits<char>::eof()) {
            in.setstate(std::ios::eofbit);
            // A last line without a newline still counts; with nothing gathered, the input is
            // over.
            return !line.empty();
        }
        if (c == '\n') return true;
        // Tested before the byte is added, so a line of exactly kMaxLine bytes passes if its
        // newline comes next. The rest of a longer line stays unread, and parse_script gives up
        // there.
        if (line.size() == kMaxLine) {
            too_long = true;
            return true;
        }
        line.push_back(static_cast<char>(c));
    }
}

} // namespace

bool parse_script(std::istream& in, const std::string& name, Script& out, std::string& error)
{
    // Filled apart from `out`, so a script that fails halfway leaves the caller's one unchanged.
    Script script;
    script.name = name;
    std::string line;
    int number = 0;
    std::string previous_time;
    std::uint64_t previous = 0;
    bool too_long = false;
    while (in.rdbuf() && read_line(in, line, too_long)) {
        // Blank and comment lines are counted too, so that messages agree with an editor's line
        // numbers.
        ++number;
        if (too_long) {
            error = name + ":" + std::to_string(number) + ": line longer than " + std::to_string(kMaxLine) + " bytes";
            return false;
        }
        // Lets files with CR LF line ends through: the CR is no blank and would otherwise count as
        // part of the last word or text.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        std::string_view text = line;
        // Left in place, the mark would be read as the start of the time and the first line
        // refused, even if it held only a comment.
        if (number == 1 && text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);  // editors' byte-order mark

        // A cursor of its own: parse_line starts again from the beginning of the text with another
        // one.
        Cursor probe(text);
        if (probe.done()) continue;

        const std::string_view time = probe.word();
        ScriptEvent ev;
        ev.line = number;
        try {
            parse_line(text, ev);
            if (!script.events.empty() && ev.micros < previous)
                fail("time " + show(time) + " is before the previous event's " + show(previous_time));
        } catch (const LineError& e) {
            error = name + ":" + std::to_string(number) + ": " + e.reason;
            return false;
        }
        // A copy, because `time` points into `line`, which the next read overwrites.
        previous_time = std::string(time);
        previous = ev.micros;
        script.events.push_back(std::move(ev));
    }
    // A stream without a buffer has its bad bit set, so it ends here as an error and not as an
    // empty script.
    if (in.bad()) {
        error = name + ": read error after line " + std::to_string(number);
        return false;
    }
    out = std::move(script);
    return true;
}

bool parse_command(std::string_view text, ScriptEvent& out, std::string& error)
{
    // A second line would be a second event: a command is one line or nothing.
    for (char c : text)
        if (c == '\n' || c == '\r') {
            error = "a command is one line";
            return false;
        }
    // Looked at before the time is put in front, so a command of only blanks or a comment is
    // called empty instead of lacking a verb.
    Cursor probe(text);
    if (probe.done()) {
        error = "empty command";
        return false;
    }
    // The time 0 makes it a full script line, so parse_line serves both callers; the event comes
    // out with micros at 0.
    const std::string line = "0 " + std::string(text);
    ScriptEvent ev;
    try {
        parse_line(line, ev);
    } catch (const LineError& e) {
        error = e.reason;
        return false;
    }
    out = std::move(ev);
    return true;
}

namespace {

// Text as the parser takes it back: quoted, every byte that is not plain printable
// ASCII (or is a quote or a backslash) written as an escape.
std::string quoted(std::string_view text)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string r = "\"";
    for (char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (ch == '"' || ch == '\\') {
            r += '\\';
            r += ch;
        } else if (c >= 0x20 && c < 0x7f) {
            // A '#' goes through unescaped, since between quotes it starts no comment.
            r += ch;
        } else {
            // Two digits are written even for small bytes, as take_escape demands: a newline
            // becomes \x0A.
            r += "\\x";
            r += digits[c >> 4];
            r += digits[c & 0xf];
        }
    }
    return r + '"';
}

std::string hex_bytes(std::string_view bytes)
{
    std::string r;
    // Room for a blank, two digits and the closing zero, and no more.
    char b[4];
    for (char ch : bytes) {
        std::snprintf(b, sizeof b, "%s%02X", r.empty() ? "" : " ", static_cast<unsigned char>(ch));
        r += b;
    }
    return r;
}

} // namespace

std::string script_line(const ScriptEvent& e)
{
    char stamp[40];
    // The zeros in %06 matter: 1050000 microseconds give 1.050000, where an unpadded 1.50000 would
    // be read back as one and a half seconds.
    std::snprintf(stamp, sizeof stamp, "%llu.%06llu ", static_cast<unsigned long long>(e.micros / 1000000),
                  static_cast<unsigned long long>(e.micros % 1000000));
    std::string r = stamp;
    r += verb_name(e.verb);
    switch (e.verb) {
    case ScriptVerb::Key: {
        // The key stands as it is where the parser takes it back so ('#' and '"' too).
        const char k = e.bytes.empty() ? '\0' : e.bytes[0];
        const auto c = static_cast<unsigned char>(k);
        char b[8];
        // A single backslash would be read back as the start of an escape, so it is doubled. A
        // blank is not above 0x20 and becomes \x20 below, because key() skips raw blanks.
        if (k == '\\')
            std::snprintf(b, sizeof b, " \\\\");
        else if (c > 0x20 && c < 0x7f)
            std::snprintf(b, sizeof b, " %c", k);
        else
            std::snprintf(b, sizeof b, " \\x%02X", c);
        r += b;
        break;
    }
    case ScriptVerb::Type:
    case ScriptVerb::PhoneLine:
    // Quoted even when plain, which keeps blanks at either end, a '#' and an empty phone line
    // intact.
    case ScriptVerb::PhoneRaw: r += ' ' + quoted(e.bytes); break;
    case ScriptVerb::RadioTrack:
    case ScriptVerb::RadioDisc:
    case ScriptVerb::PhoneSelect: r += ' ' + std::to_string(e.number); break;
    case ScriptVerb::RadioRandom: r += e.number ? " on" : " off"; break;
    case ScriptVerb::RadioSelect:
        // verb_name knows only "radio select" for this verb, so for 0 the line is built anew from
        // the stamp.
        if (!e.number) r = stamp + std::string("radio deselect");
        break;
    // Decimal whatever the script used: 0x10 is written as 16.
    case ScriptVerb::RadioReg: r += ' ' + std::to_string(e.number) + ' ' + std::to_string(e.value); break;
    case ScriptVerb::Log: r += ' ' + hex_bytes(e.bytes); break;
    case ScriptVerb::Fault: r += ' ' + e.bytes; break;
    case ScriptVerb::RadioNext:
    case ScriptVerb::PhoneOpen:
    case ScriptVerb::PowerOff: break;
    }
    return r;
}

const char* verb_name(ScriptVerb v)
{
    // There is no default case, so a compiler can warn of a verb without a name; the "?" below
    // answers only values outside the list.
    switch (v) {
    case ScriptVerb::Key: return "key";
    case ScriptVerb::Type: return "type";
    case ScriptVerb::RadioTrack: return "radio track";
    case ScriptVerb::RadioDisc: return "radio disc";
    case ScriptVerb::RadioNext: return "radio next";
    case ScriptVerb::RadioRandom: return "radio random";
    case ScriptVerb::RadioSelect: return "radio select";
    case ScriptVerb::RadioReg: return "radio reg";
    case ScriptVerb::PhoneOpen: return "phone open";
    case ScriptVerb::PhoneSelect: return "phone select";
    case ScriptVerb::PhoneLine: return "phone line";
    case ScriptVerb::PhoneRaw: return "phone raw";
    case ScriptVerb::Log: return "log";
    case ScriptVerb::Fault: return "fault";
    case ScriptVerb::PowerOff: return "power off";
    }
    return "?";
}

// Unlike quoted() above, this one writes CR, LF and tab by their letters; other control bytes and
// those from 0x7F up become \xNN.
std::string script_quote(std::string_view bytes)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string r = "\"";
    for (const char ch : bytes) {
        const auto c = static_cast<unsigned char>(ch);
        // Each `continue` goes on with the next byte of the loop, so only bytes without a short
        // escape reach the test below the switch.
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

} // namespace board
