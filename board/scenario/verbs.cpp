#include "board/scenario/verbs.h"

#include <charconv>
#include <cstdio>
#include <stdexcept>
#include <utility>

namespace board {

void ScriptArgs::fail(std::string reason) { throw Error{std::move(reason)}; }

std::string ScriptArgs::show(std::string_view s) {
    static const char digits[] = "0123456789ABCDEF";
    std::string r = "\"";
    for (char ch : s) {
        const auto c = static_cast<unsigned char>(ch);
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

int ScriptArgs::hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

namespace {

using Args = ScriptArgs;

[[noreturn]] void fail(std::string reason) { ScriptArgs::fail(std::move(reason)); }
std::string show(std::string_view s) { return ScriptArgs::show(s); }

bool is_blank(char c) { return c == ' ' || c == '\t'; }

constexpr const char* escapes_help = "\\n \\r \\e \\t \\\\ \\\" \\# \\xNN";

// Decodes the escape starting at text[pos] (a backslash) and advances pos past it.
char take_escape(std::string_view text, std::size_t& pos) {
    const std::size_t start = pos;
    if (pos + 1 >= text.size()) fail("a lone \\ at the end; escapes are " + std::string(escapes_help));
    const char e = text[pos + 1];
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
        const int hi = pos < text.size() ? Args::hex_value(text[pos]) : -1;
        const int lo = pos + 1 < text.size() ? Args::hex_value(text[pos + 1]) : -1;
        if (hi < 0 || lo < 0)
            fail("bad escape " + show(text.substr(start, pos + 2 - start)) + ": \\x needs two hex digits");
        pos += 2;
        return static_cast<char>(hi * 16 + lo);
    }
    default: fail("bad escape " + show(text.substr(start, 2)) + "; escapes are " + escapes_help);
    }
}

void refuse_control(char ch) {
    const auto c = static_cast<unsigned char>(ch);
    if ((c < 0x20 && ch != '\t') || c == 0x7f)
        fail("control byte " + show(std::string_view(&ch, 1)) + " in the text; write it as an escape");
}

}  // namespace

void ScriptArgs::skip_blanks() {
    while (pos_ < text_.size() && is_blank(text_[pos_])) ++pos_;
}

bool ScriptArgs::done() {
    skip_blanks();
    return pos_ == text_.size() || text_[pos_] == '#';
}

std::string_view ScriptArgs::word() {
    if (done()) return {};
    const std::size_t start = pos_;
    while (pos_ < text_.size() && !is_blank(text_[pos_]) && text_[pos_] != '#') ++pos_;
    return text_.substr(start, pos_ - start);
}

std::vector<std::string_view> ScriptArgs::words() {
    std::vector<std::string_view> r;
    while (!done()) r.push_back(word());
    return r;
}

char ScriptArgs::key() {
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
        if (c >= 0x80) {
            std::size_t end = pos_;
            while (end < text_.size() && static_cast<unsigned char>(text_[end]) >= 0x80) ++end;
            fail("key takes one byte, " + show(text_.substr(pos_, end - pos_)) + " is not ASCII; write bytes as \\xNN");
        }
        if (c < 0x20 || c == 0x7f)
            fail("key " + show(text_.substr(pos_, 1)) + " is a control byte; write it as an escape");
        k = text_[pos_++];
    }
    if (pos_ < text_.size() && !is_blank(text_[pos_]) && text_[pos_] != '#') {
        std::size_t end = pos_;
        while (end < text_.size() && !is_blank(text_[end])) ++end;
        fail("key takes a single key, got " + show(text_.substr(start, end - start)) + " (use type for several)");
    }
    if (!done()) fail("key takes a single key, unexpected " + show(word()) + " after it");
    return k;
}

std::string ScriptArgs::text(const std::string& verb, bool empty_ok) {
    skip_blanks();
    std::string out;
    if (pos_ < text_.size() && text_[pos_] == '"') {
        ++pos_;
        for (;;) {
            if (pos_ == text_.size()) fail("unterminated quote in the text of " + verb);
            const char c = text_[pos_];
            if (c == '"') break;
            if (c == '\\') {
                out += take_escape(text_, pos_);
            } else {
                refuse_control(c);
                out += c;
                ++pos_;
            }
        }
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
        out.resize(keep);
    }
    if (out.empty() && !empty_ok) fail(verb + " needs text");
    return out;
}

bool ScriptArgs::number(std::string_view s, long lo, long hi, bool hex_ok, long& out) {
    int base = 10;
    if (hex_ok && s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        s.remove_prefix(2);
        base = 16;
    }
    if (s.empty() || s[0] == '-' || s[0] == '+') return false;
    long v = 0;
    const auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v, base);
    if (ec != std::errc{} || ptr != s.data() + s.size() || v < lo || v > hi) return false;
    out = v;
    return true;
}

void ScriptArgs::no_args(const std::string& verb) {
    if (!done()) fail(verb + " takes no arguments, got " + show(word()));
}

long ScriptArgs::one_number(const std::string& verb, long lo, long hi) {
    const std::string what = " needs a number from " + std::to_string(lo) + " to " + std::to_string(hi);
    const auto args = words();
    if (args.empty()) fail(verb + what);
    long v = 0;
    if (!number(args[0], lo, hi, false, v)) fail(verb + what + ", got " + show(args[0]));
    if (args.size() > 1) fail(verb + " takes one number, unexpected " + show(args[1]));
    return v;
}

std::string script_text(std::string_view bytes) {
    static const char digits[] = "0123456789ABCDEF";
    std::string r = "\"";
    for (char ch : bytes) {
        const auto c = static_cast<unsigned char>(ch);
        if (ch == '"' || ch == '\\') {
            r += '\\';
            r += ch;
        } else if (c >= 0x20 && c < 0x7f) {
            r += ch;
        } else {
            r += "\\x";
            r += digits[c >> 4];
            r += digits[c & 0xf];
        }
    }
    return r + '"';
}

std::string script_hex(std::string_view bytes) {
    std::string r;
    char b[4];
    for (char ch : bytes) {
        std::snprintf(b, sizeof b, "%s%02X", r.empty() ? "" : " ", static_cast<unsigned char>(ch));
        r += b;
    }
    return r;
}

namespace {

std::string_view family_of(const VerbSpec& v) {
    const std::string_view k = v.keyword;
    const auto blank = k.find(' ');
    return blank == std::string_view::npos ? std::string_view{} : k.substr(0, blank);
}

}  // namespace

void parse_verb(VerbCatalog verbs, ScriptArgs& args, ScriptEvent& e) {
    const std::string_view first = args.word();
    if (first.empty()) fail("missing verb after the time");
    for (const VerbSpec* v : verbs) {
        if (v->keyword == first) {
            e.verb = v;
            return v->parse(args, e);
        }
    }
    // A family: the verb is its next word.
    std::vector<const VerbSpec*> family;
    for (const VerbSpec* v : verbs)
        if (family_of(*v) == first) family.push_back(v);
    if (family.empty()) fail("unknown verb " + show(first));
    const std::string_view second = args.word();
    for (const VerbSpec* v : family) {
        if (std::string_view(v->keyword).substr(first.size() + 1) == second) {
            e.verb = v;
            return v->parse(args, e);
        }
    }
    std::string choices = std::string(first) + " needs ";
    for (std::size_t i = 0; i < family.size(); ++i) {
        if (i > 0) choices += i + 1 == family.size() ? " or " : ", ";
        choices += family[i]->usage;
    }
    fail(second.empty() ? choices : choices + ", got " + show(second));
}

void Verbs::own(const VerbSpec& v, Apply apply) {
    absent_.erase(&v);
    owned_[&v] = std::move(apply);
}

void Verbs::absent(const VerbSpec& v, std::string why) {
    owned_.erase(&v);
    absent_[&v] = std::move(why);
}

const std::string* Verbs::missing(const VerbSpec& v) const {
    if (owned_.contains(&v)) return nullptr;
    static const std::string unowned = "has no part on this board that takes it";
    const auto it = absent_.find(&v);
    return it == absent_.end() ? &unowned : &it->second;
}

const std::string* Verbs::why_absent(const VerbSpec& v) const {
    const auto it = absent_.find(&v);
    return it == absent_.end() ? nullptr : &it->second;
}

void Verbs::apply(const ScriptEvent& e) const {
    const auto it = e.verb ? owned_.find(e.verb) : owned_.end();
    // Events are checked against the board before the run: an unowned one is a bug.
    if (it == owned_.end()) throw std::logic_error(std::string("no part takes \"") + verb_name(e) + "\"");
    if (tap_) tap_(e);
    it->second(e);
}

}  // namespace board
