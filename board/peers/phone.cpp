/*
 * Plays the phone's end of a serial line. Bytes from the port gather in line_ until a CR;
 * command() then has check() judge the line and, if it is good, change screen_, before OK or ERROR
 * is sent a little later. The user's actions test the same screen_ and send result lines of their
 * own. Both directions drop everything while the phone is silent or the port's format differs from
 * the phone's. A refused command leaves screen_ as it was, because check() stores nothing until
 * its last test has passed.
 */
#include "board/peers/phone.h"

#include <cctype>
#include <cmath>
#include <cstdio>

#include "board/host/events.h"
#include "board/scenario/script.h"

namespace board {

namespace {

// Bytes the menu's text may hold: ASCII from the space on but the quote and the
// backslash, and the accented letters of ISO 8859-1 it has glyphs for.
bool in_charset(std::uint8_t c) {
    if (c >= 0x20 && c < 0x80) return c != '"' && c != '\\';
    switch (c) {
    case 0xC4:
    case 0xD6:
    case 0xDC:
    case 0xDF:
    case 0xE0:
    case 0xE1:
    case 0xE4:
    case 0xE7:
    case 0xE8:
    case 0xE9:
    case 0xF1:
    case 0xF6:
    case 0xFC: return true;
    default: return false;
    }
}

// Latin-1 codes equal the Unicode code points, so no table is needed: a byte from 0x80 up is split
// into two. 0xE4 gives 0xC0 | 3 = 0xC3, then 0x80 | 0x24 = 0xA4.
std::string latin1_to_utf8(std::string_view s) {
    std::string out;
    for (const char ch : s) {
        // Where char is signed, 0xE4 would be negative and pass for ASCII in the test below.
        const auto c = static_cast<std::uint8_t>(ch);
        if (c < 0x80) {
            out.push_back(ch);
        } else {
            out.push_back(static_cast<char>(0xC0 | (c >> 6)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    return out;
}

// Only s is raised to capitals, so the prefix must be given in capitals.
bool starts_with_nocase(std::string_view s, std::string_view prefix) {
    if (s.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i)
        if (std::toupper(static_cast<unsigned char>(s[i])) != prefix[i]) return false;
    return true;
}

// The quoted flag tells "" from a field left out, both of which have empty text: text_field
// insists on quotes and number refuses them.
struct Field {
    std::string text;
    bool quoted = false;
};

// The arguments of a command, split at commas outside quotes. "" when well formed,
// else what is wrong.
std::string split(std::string_view args, std::vector<Field>& out) {
    out.clear();
    std::string cur;
    bool in_quote = false, quoted = false, after_quote = false;
    for (const char c : args) {
        // Inside quotes a comma is plain text: "a,b",1 makes two fields, a,b and 1.
        if (in_quote) {
            if (c == '"') {
                in_quote = false;
                after_quote = true;
            } else {
                cur.push_back(c);
            }
            continue;
        }
        if (c == ',') {
            out.push_back({cur, quoted});
            cur.clear();
            quoted = after_quote = false;
            continue;
        }
        if (c == '"') {
            // A quote may only open a field, and only once: ab"c" and "a""b" are both refused.
            if (quoted || !cur.empty()) return "a quote inside a field";
            in_quote = quoted = true;
            continue;
        }
        if (after_quote) return "text after a closing quote";
        cur.push_back(c);
    }
    if (in_quote) return "a quote is not closed";
    // No comma follows the last field, so it is added here. Empty arguments therefore give one
    // empty, unquoted field, not zero fields.
    out.push_back({cur, quoted});
    return "";
}

bool number(const Field& f, long& v) {
    // Five digits keep the value at 99999 or less, so the sum cannot overflow a long. A sign is
    // refused too, so a parsed number is never negative.
    if (f.quoted || f.text.empty() || f.text.size() > 5) return false;
    v = 0;
    for (const char c : f.text) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + (c - '0');
    }
    return true;
}

std::string text_field(const Field& f, const char* what, std::size_t max) {
    if (!f.quoted) return std::string(what) + " is not in quotes";
    // The length is counted in Latin-1 bytes, before the conversion to UTF-8, so an accented
    // letter counts as one.
    if (f.text.size() > max) return std::string(what) + " is longer than " + std::to_string(max) + " characters";
    for (const char c : f.text)
        if (!in_charset(static_cast<std::uint8_t>(c)))
            return std::string(what) + " holds a byte the phone cannot show (" + script_quote(std::string(1, c)) + ")";
    return "";
}

}  // namespace

// now is kept as a reference and read afresh at each user action, so the clock must outlive the
// phone; hz turns milliseconds into clocks.
Phone::Phone(SerialPort& port, EventLog& log, const Clock& now, double hz)
    : port_(port), log_(log), now_(now), hz_(hz) {
    port_.attach(this);
}

bool Phone::line_matches(const LineFormat& f) {
    if (f == kLine) return true;
    // Logged once in the phone's life: the flag is never reset, and later mismatches lose their
    // bytes without a word.
    if (!mismatch_logged_)
        log_.add("phone", "the port runs at " + f.text() + ", the phone at " + kLine.text() + ": bytes are lost");
    mismatch_logged_ = true;
    return false;
}

void Phone::from_port(std::uint8_t b, Clock at, const LineFormat& f) {
    if (!line_matches(f)) return;
    if (silent_) return;
    if (b == '\n') return;  // a command ends with CR; the LF after it is no part of it
    if (b != '\r') {
        // One character more than the limit is kept, so that check() can see a line of 251 is too
        // long. From the 252nd on, characters are dropped and the overflow flag is set instead.
        if (line_.size() <= kMaxCommand)
            line_.push_back(static_cast<char>(b));
        else
            line_overflow_ = true;
        return;
    }
    const std::string line = std::move(line_);
    const bool overflow = line_overflow_;
    // A moved-from string has no certain content, hence the clear. Both members are reset before
    // any return below, so the next command starts afresh.
    line_.clear();
    line_overflow_ = false;
    if (line.empty()) return;
    // This comes before the overflow test, so an overlong line that does not begin with AT is
    // logged but gets no ERROR.
    if (!starts_with_nocase(line, "AT")) {
        log_.add("phone", "ignores a line that is no command: " + script_quote(line));
        return;
    }
    if (overflow) {
        refused_.push_back({line, "longer than 250 characters"});
        log_.add("phone", "ERROR for a command longer than 250 characters");
        answer("ERROR", at);
        return;
    }
    command(line, at);
}

void Phone::command(const std::string& line, Clock at) {
    const std::string why = check(line);
    if (!why.empty()) {
        refused_.push_back({line, why});
        log_.add("phone", "ERROR for " + script_quote(line) + ": " + why);
        answer("ERROR", at);
        return;
    }
    accepted_.push_back(line);
    answer("OK", at);
    show();
}

std::string Phone::check(const std::string& line) {
    if (line.size() > kMaxCommand) return "longer than 250 characters";
    // Skips the "AT", which from_port has already found; on a shorter line substr would throw.
    const std::string_view cmd = std::string_view(line).substr(2);
    std::vector<Field> f;
    // The query must be caught before the prefix test below, which would take its ? for an
    // unquoted entry and refuse it.
    if (cmd.empty() || cmd == "*EAM=?") return "";
    if (cmd.starts_with("*EAM=")) {
        if (auto bad = split(cmd.substr(5), f); !bad.empty()) return bad;
        if (f.size() != 1) return "the entry takes one field, got " + std::to_string(f.size());
        if (auto bad = text_field(f[0], "the entry", kMaxTitle); !bad.empty()) return bad;
        // An entry of "" is accepted and removes the accessory entry, after which open() returns
        // false.
        screen_.entry = latin1_to_utf8(f[0].text);
        return "";
    }
    if (cmd.starts_with("*EASM=")) {
        if (auto bad = split(cmd.substr(6), f); !bad.empty()) return bad;
        if (f.size() < 4) return "a submenu needs a title, a state, a selection and a count";
        if (auto bad = text_field(f[0], "the title", kMaxTitle); !bad.empty()) return bad;
        long state = 0, selected = 0, count = 0;
        if (!number(f[1], state)) return "the state is not a number";
        if (!number(f[2], selected)) return "the selected item is not a number";
        if (!number(f[3], count)) return "the number of items is not a number";
        if (count < 1) return "a submenu needs at least one item";
        // The subtraction cannot wrap, as at least four fields were required above.
        // "Car",1,2,3,"A","B","C" has seven fields, so three items follow, and B is selected.
        if (f.size() - 4 != static_cast<std::size_t>(count))
            return "the count says " + std::to_string(count) + " items, " + std::to_string(f.size() - 4) + " follow";
        if (selected < 1 || selected > count)
            return "the selected item " + std::to_string(selected) + " is not one of the " + std::to_string(count);
        std::vector<std::string> items;
        for (std::size_t i = 4; i < f.size(); ++i) {
            const std::string what = "item " + std::to_string(i - 3);
            if (auto bad = text_field(f[i], what.c_str(), kMaxCommand); !bad.empty()) return bad;
            items.push_back(latin1_to_utf8(f[i].text));
        }
        // Every field has passed by now, so the submenu is replaced as a whole.
        screen_.submenu = true;
        screen_.title = latin1_to_utf8(f[0].text);
        screen_.state = state;
        screen_.selected = selected;
        screen_.items = std::move(items);
        return "";
    }
    return "not a command this phone knows";
}

// kAnswerMs becomes clocks: with hz at 16,000,000 the answer waits 10 * 16,000,000 / 1000 =
// 160,000 clocks after the CR.
void Phone::answer(const char* result, Clock at) {
    send(std::string("\r\n") + result + "\r\n", at + static_cast<Clock>(std::llround(kAnswerMs * hz_ / 1000.0)));
}

void Phone::send(std::string_view bytes, Clock not_before) {
    if (silent_ || !line_matches(port_.format())) return;
    // The port returns how many bytes it took; the rest are logged as lost and not tried again.
    const std::size_t n = port_.send(bytes, not_before);
    if (n < bytes.size())
        log_.add("phone", std::to_string(bytes.size() - n) + " bytes find no room on the line and are lost");
}

void Phone::show() {
    std::string s;
    if (screen_.submenu) {
        s = "shows \"" + screen_.title + "\" (item " + std::to_string(screen_.selected) + " of " +
            std::to_string(screen_.items.size()) + "):";
        for (std::size_t i = 0; i < screen_.items.size(); ++i) {
            // selected counts from 1 and i from 0. With item 2 of three selected, the list reads A
            // | [B] | C.
            const bool sel = static_cast<long>(i + 1) == screen_.selected;
            s += i == 0 ? " " : " | ";
            s += sel ? "[" + screen_.items[i] + "]" : screen_.items[i];
        }
    } else if (!screen_.entry.empty()) {
        s = "shows its menu with the entry \"" + screen_.entry + "\"";
    } else {
        s = "shows its menu without an accessory entry";
    }
    // A command that leaves this text the same logs nothing, even if it changed the state, which
    // the text does not include.
    if (s == shown_) return;
    shown_ = s;
    log_.add("phone", s);
}

bool Phone::open() {
    if (screen_.entry.empty()) {
        log_.add("phone", "phone open: the menu has no accessory entry to open");
        return false;
    }
    log_.add("phone", "phone open");
    // The result of open() says whether the menu had an entry, not whether these bytes got out:
    // send() may still drop them.
    send("\r\n*EAAI\r\n", now_);
    return true;
}

bool Phone::select(long n) {
    if (n == 0) return back();
    // The submenu stays on the screen after a choice; it goes only through back().
    if (!screen_.submenu || n < 1 || n > static_cast<long>(screen_.items.size())) {
        log_.add("phone", "phone select " + std::to_string(n) + ": the screen has no such item");
        return false;
    }
    log_.add("phone",
             "phone select " + std::to_string(n) + " (" + screen_.items[static_cast<std::size_t>(n - 1)] + ")");
    send("\r\n*EAMI: " + std::to_string(n) + "\r\n", now_);
    return true;
}

bool Phone::back() {
    if (!screen_.submenu) {
        log_.add("phone", "phone select 0: no submenu to leave");
        return false;
    }
    log_.add("phone", "phone select 0 (back)");
    // Only the flag is cleared: title and items keep the last submenu, and select() refuses items
    // until another one arrives.
    screen_.submenu = false;
    show();
    send("\r\n*EAMI: 0\r\n", now_);
    return true;
}

void Phone::send_line(std::string_view text) {
    log_.add("phone", "phone line " + script_quote(text));
    send(std::string(text) + "\r\n", now_);
}

void Phone::send_raw(std::string_view bytes) {
    log_.add("phone", "phone raw " + script_quote(bytes));
    send(bytes, now_);
}

bool Phone::set_fault(std::string_view mode) {
    if (mode != "silent" && mode != "ok") return false;
    const bool was = silent_;
    silent_ = mode == "silent";
    // A command half received when the phone went out of reach is lost.
    line_.clear();
    line_overflow_ = false;
    if (silent_ != was) log_.add("phone", silent_ ? "fault silent" : "fault silent ended");
    return true;
}

}  // namespace board
