/*
 * Turns a byte stream into finished lines and one line in progress. write() decodes UTF-8 a byte
 * at a time, put() applies each code point to cur_ at column col_, and end_line() moves the result
 * to the list that take_lines() empties. The decoder's state lives in members, so a character
 * split between two calls of write() is still joined.
 */
#include "board/panel/terminal_lines.h"

namespace board {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

std::string utf8(const std::u32string& s) {
    std::string out;
    for (char32_t c : s) append_utf8(out, c);
    return out;
}

}  // namespace

void TerminalLines::write(const char* data, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
        const auto b = static_cast<unsigned char>(data[i]);
        if (need_ > 0) {
            if (b >= next_lo_ && b <= next_hi_) {
                // Each continuation byte adds six bits: E2 82 AC starts as 2, becomes 0x82, then
                // 0x20AC, which goes to put().
                partial_ = partial_ << 6 | (b & 0x3F);
                // Only the second byte of a sequence can have a narrowed range, so the full one
                // returns here.
                next_lo_ = 0x80;
                next_hi_ = 0xBF;
                if (--need_ == 0) put(partial_);
                continue;
            }
            need_ = 0;
            put(kReplacement);  // a sequence cut short; this byte starts afresh
        }
        // The second byte's range after some leads is narrower: an overlong form (a line
        // feed in three bytes), a surrogate or a code past U+10FFFF is refused there, so
        // that a sequence never decodes to a control character.
        next_lo_ = 0x80;
        next_hi_ = 0xBF;
        if (b < 0x80) {
            put(b);
        } else if (b >= 0xC2 && b < 0xE0) {
            partial_ = b & 0x1F;
            need_ = 1;
        } else if (b >= 0xE0 && b < 0xF0) {
            partial_ = b & 0x0F;
            need_ = 2;
            if (b == 0xE0) next_lo_ = 0xA0;
            if (b == 0xED) next_hi_ = 0x9F;
        } else if (b >= 0xF0 && b < 0xF5) {
            partial_ = b & 0x07;
            need_ = 3;
            if (b == 0xF0) next_lo_ = 0x90;
            if (b == 0xF4) next_hi_ = 0x8F;
        } else {
            // A continuation byte without a lead, C0, C1 and F5 upward each show as one
            // replacement character.
            put(kReplacement);
        }
    }
}

// Return, backspace and tab only move the column; the old text stays until overwritten, so "100%",
// a return and "5" show "500%".
void TerminalLines::put(char32_t c) {
    switch (c) {
    case '\n': end_line(); return;
    case '\r': col_ = 0; return;
    case '\b':
        if (col_ > 0) --col_;
        return;
    case '\t': col_ = (col_ / 8 + 1) * 8; return;
    default: break;
    }
    if (c < 0x20 || c == 0x7F) return;  // a terminal shows nothing for them
    // Past the width, characters are dropped until a control character brings the column back.
    // Tabs can carry col_ beyond kWidth, so this test must precede the padding below.
    if (col_ >= kWidth) return;
    // The gap a tab left is filled only once a character follows it, so a trailing tab adds no
    // spaces.
    if (cur_.size() < col_) cur_.resize(col_, U' ');
    if (col_ < cur_.size())
        cur_[col_] = c;
    else
        cur_.push_back(c);
    ++col_;
    changed_ = true;
}

void TerminalLines::end_line() {
    ended_.push_back(utf8(cur_));
    // One line is added per call, so dropping the oldest one is enough to hold the limit.
    if (ended_.size() > kKept) ended_.erase(ended_.begin());
    cur_.clear();
    col_ = 0;
    changed_ = true;
}

std::vector<std::string> TerminalLines::take_lines() {
    std::vector<std::string> out;
    out.swap(ended_);
    return out;
}

std::string TerminalLines::line() const { return utf8(cur_); }

bool TerminalLines::take_line_changed() {
    const bool c = changed_;
    changed_ = false;
    return c;
}

}  // namespace board
