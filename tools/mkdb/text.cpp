/*
 * Decodes UTF-8 one sequence at a time and builds validation, repair, name clean-up and natural
 * ordering on that one decoder. decode_at reports malformed input as a single bad byte, so a scan
 * that advances by the returned length keeps moving and can resume after an error. For sorting, a
 * name is folded once by sort_key into a NaturalKey, and compare walks two such keys, turning to
 * the raw bytes on a tie. For clean-up, clean_name works on decoded code points, merges accents
 * through compose and encodes the result with append_utf8.
 */
#include "mkdb/text.h"

#include <algorithm>
#include <array>
#include <string>
#include <vector>

namespace mkdb {
namespace {

// When ok is false, cp holds the raw byte rather than a character and len is 1, so scanning
// resumes at the very next byte.
struct Decoded {
    char32_t cp;
    std::size_t len;
    bool ok;
};

// Requires i < s.size(), since the lead byte is read unchecked. For C3 A4 the lead gives 0x03, and
// (0x03 << 6) | 0x24 = 0xE4 with len 2.
Decoded decode_at(std::string_view s, std::size_t i) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    if (b0 < 0x80) return {b0, 1, true};
    std::size_t len;
    char32_t cp;
    // Smallest code point that needs a sequence of this length; a smaller result means an overlong
    // form.
    char32_t min;
    // C0 and C1 could only begin overlong ASCII, so two-byte leads start at C2. Stray continuation
    // bytes 80..BF match no branch and fail.
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        len = 2;
        cp = b0 & 0x1F;
        min = 0x80;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        len = 3;
        cp = b0 & 0x0F;
        min = 0x800;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        len = 4;
        cp = b0 & 0x07;
        min = 0x10000;
    } else
        return {b0, 1, false};
    // A sequence cut off by the end of the string fails here, before the loop could read past it.
    if (i + len > s.size()) return {b0, 1, false};
    for (std::size_t k = 1; k < len; ++k) {
        const auto b = static_cast<unsigned char>(s[i + k]);
        if ((b & 0xC0) != 0x80) return {b0, 1, false};
        cp = (cp << 6) | (b & 0x3F);
    }
    // Catches what the byte patterns let through: E0 80 80 yields 0, below min; ED A0 80 yields
    // the surrogate 0xD800; F4 90 80 80 yields 0x110000.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return {b0, 1, false};
    return {cp, len, true};
}

// Does no range check, so callers must pass a valid scalar value. U+FFFD takes the three-byte
// branch and becomes EF BF BD.
void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

// compose finds entries by binary search, so a row added out of order could make its neighbours
// unreachable as well as itself.
struct Composition {
    char base;
    char32_t mark;
    char32_t letter;
};

// Letters of U+00C0..U+017F that decompose into an ASCII letter and one combining
// mark, sorted by base and mark.
constexpr Composition kCompositions[] = {
    {'A', 0x300, 0x0C0}, {'A', 0x301, 0x0C1}, {'A', 0x302, 0x0C2}, {'A', 0x303, 0x0C3}, {'A', 0x304, 0x100},
    {'A', 0x306, 0x102}, {'A', 0x308, 0x0C4}, {'A', 0x30A, 0x0C5}, {'A', 0x328, 0x104}, {'C', 0x301, 0x106},
    {'C', 0x302, 0x108}, {'C', 0x307, 0x10A}, {'C', 0x30C, 0x10C}, {'C', 0x327, 0x0C7}, {'D', 0x30C, 0x10E},
    {'E', 0x300, 0x0C8}, {'E', 0x301, 0x0C9}, {'E', 0x302, 0x0CA}, {'E', 0x304, 0x112}, {'E', 0x306, 0x114},
    {'E', 0x307, 0x116}, {'E', 0x308, 0x0CB}, {'E', 0x30C, 0x11A}, {'E', 0x328, 0x118}, {'G', 0x302, 0x11C},
    {'G', 0x306, 0x11E}, {'G', 0x307, 0x120}, {'G', 0x327, 0x122}, {'H', 0x302, 0x124}, {'I', 0x300, 0x0CC},
    {'I', 0x301, 0x0CD}, {'I', 0x302, 0x0CE}, {'I', 0x303, 0x128}, {'I', 0x304, 0x12A}, {'I', 0x306, 0x12C},
    {'I', 0x307, 0x130}, {'I', 0x308, 0x0CF}, {'I', 0x328, 0x12E}, {'J', 0x302, 0x134}, {'K', 0x327, 0x136},
    {'L', 0x301, 0x139}, {'L', 0x30C, 0x13D}, {'L', 0x327, 0x13B}, {'N', 0x301, 0x143}, {'N', 0x303, 0x0D1},
    {'N', 0x30C, 0x147}, {'N', 0x327, 0x145}, {'O', 0x300, 0x0D2}, {'O', 0x301, 0x0D3}, {'O', 0x302, 0x0D4},
    {'O', 0x303, 0x0D5}, {'O', 0x304, 0x14C}, {'O', 0x306, 0x14E}, {'O', 0x308, 0x0D6}, {'O', 0x30B, 0x150},
    {'R', 0x301, 0x154}, {'R', 0x30C, 0x158}, {'R', 0x327, 0x156}, {'S', 0x301, 0x15A}, {'S', 0x302, 0x15C},
    {'S', 0x30C, 0x160}, {'S', 0x327, 0x15E}, {'T', 0x30C, 0x164}, {'T', 0x327, 0x162}, {'U', 0x300, 0x0D9},
    {'U', 0x301, 0x0DA}, {'U', 0x302, 0x0DB}, {'U', 0x303, 0x168}, {'U', 0x304, 0x16A}, {'U', 0x306, 0x16C},
    {'U', 0x308, 0x0DC}, {'U', 0x30A, 0x16E}, {'U', 0x30B, 0x170}, {'U', 0x328, 0x172}, {'W', 0x302, 0x174},
    {'Y', 0x301, 0x0DD}, {'Y', 0x302, 0x176}, {'Y', 0x308, 0x178}, {'Z', 0x301, 0x179}, {'Z', 0x307, 0x17B},
    {'Z', 0x30C, 0x17D}, {'a', 0x300, 0x0E0}, {'a', 0x301, 0x0E1}, {'a', 0x302, 0x0E2}, {'a', 0x303, 0x0E3},
    {'a', 0x304, 0x101}, {'a', 0x306, 0x103}, {'a', 0x308, 0x0E4}, {'a', 0x30A, 0x0E5}, {'a', 0x328, 0x105},
    {'c', 0x301, 0x107}, {'c', 0x302, 0x109}, {'c', 0x307, 0x10B}, {'c', 0x30C, 0x10D}, {'c', 0x327, 0x0E7},
    {'d', 0x30C, 0x10F}, {'e', 0x300, 0x0E8}, {'e', 0x301, 0x0E9}, {'e', 0x302, 0x0EA}, {'e', 0x304, 0x113},
    {'e', 0x306, 0x115}, {'e', 0x307, 0x117}, {'e', 0x308, 0x0EB}, {'e', 0x30C, 0x11B}, {'e', 0x328, 0x119},
    {'g', 0x302, 0x11D}, {'g', 0x306, 0x11F}, {'g', 0x307, 0x121}, {'g', 0x327, 0x123}, {'h', 0x302, 0x125},
    {'i', 0x300, 0x0EC}, {'i', 0x301, 0x0ED}, {'i', 0x302, 0x0EE}, {'i', 0x303, 0x129}, {'i', 0x304, 0x12B},
    {'i', 0x306, 0x12D}, {'i', 0x308, 0x0EF}, {'i', 0x328, 0x12F}, {'j', 0x302, 0x135}, {'k', 0x327, 0x137},
    {'l', 0x301, 0x13A}, {'l', 0x30C, 0x13E}, {'l', 0x327, 0x13C}, {'n', 0x301, 0x144}, {'n', 0x303, 0x0F1},
    {'n', 0x30C, 0x148}, {'n', 0x327, 0x146}, {'o', 0x300, 0x0F2}, {'o', 0x301, 0x0F3}, {'o', 0x302, 0x0F4},
    {'o', 0x303, 0x0F5}, {'o', 0x304, 0x14D}, {'o', 0x306, 0x14F}, {'o', 0x308, 0x0F6}, {'o', 0x30B, 0x151},
    {'r', 0x301, 0x155}, {'r', 0x30C, 0x159}, {'r', 0x327, 0x157}, {'s', 0x301, 0x15B}, {'s', 0x302, 0x15D},
    {'s', 0x30C, 0x161}, {'s', 0x327, 0x15F}, {'t', 0x30C, 0x165}, {'t', 0x327, 0x163}, {'u', 0x300, 0x0F9},
    {'u', 0x301, 0x0FA}, {'u', 0x302, 0x0FB}, {'u', 0x303, 0x169}, {'u', 0x304, 0x16B}, {'u', 0x306, 0x16D},
    {'u', 0x308, 0x0FC}, {'u', 0x30A, 0x16F}, {'u', 0x30B, 0x171}, {'u', 0x328, 0x173}, {'w', 0x302, 0x175},
    {'y', 0x301, 0x0FD}, {'y', 0x302, 0x177}, {'y', 0x308, 0x0FF}, {'z', 0x301, 0x17A}, {'z', 0x307, 0x17C},
    {'z', 0x30C, 0x17E},
};

// Sort key of U+00C0..U+017F: the base letters in lower case ("" keeps the character).
constexpr std::array<std::string_view, 0x180 - 0xC0> kFold = {
    "a", "a", "a",  "a",  "a", "a", "ae", "c", "e", "e", "e", "e", "i", "i", "i",  "i",   // U+00C0
    "d", "n", "o",  "o",  "o", "o", "o",  "",  "o", "u", "u", "u", "u", "y", "th", "ss",  // U+00D0
    "a", "a", "a",  "a",  "a", "a", "ae", "c", "e", "e", "e", "e", "i", "i", "i",  "i",   // U+00E0
    "d", "n", "o",  "o",  "o", "o", "o",  "",  "o", "u", "u", "u", "u", "y", "th", "y",   // U+00F0
    "a", "a", "a",  "a",  "a", "a", "c",  "c", "c", "c", "c", "c", "c", "c", "d",  "d",   // U+0100
    "d", "d", "e",  "e",  "e", "e", "e",  "e", "e", "e", "e", "e", "g", "g", "g",  "g",   // U+0110
    "g", "g", "g",  "g",  "h", "h", "h",  "h", "i", "i", "i", "i", "i", "i", "i",  "i",   // U+0120
    "i", "i", "ij", "ij", "j", "j", "k",  "k", "k", "l", "l", "l", "l", "l", "l",  "l",   // U+0130
    "l", "l", "l",  "n",  "n", "n", "n",  "n", "n", "n", "n", "n", "o", "o", "o",  "o",   // U+0140
    "o", "o", "oe", "oe", "r", "r", "r",  "r", "r", "r", "s", "s", "s", "s", "s",  "s",   // U+0150
    "s", "s", "t",  "t",  "t", "t", "t",  "t", "u", "u", "u", "u", "u", "u", "u",  "u",   // U+0160
    "u", "u", "u",  "u",  "w", "w", "y",  "y", "y", "z", "z", "z", "z", "z", "z",  "s",   // U+0170
};

bool is_combining_mark(char32_t cp) { return cp >= 0x300 && cp <= 0x36F; }

// Returns 0 when the pair has no entry, which lets callers use the result as a condition.
char32_t compose(char32_t base, char32_t mark) {
    // Must come before the narrowing to char: U+0141 would otherwise shrink to 0x41 and be taken
    // for 'A'.
    if (base >= 0x80) return 0;
    const Composition key{static_cast<char>(base), mark, 0};
    const auto less = [](const Composition& x, const Composition& y) {
        return x.base != y.base ? x.base < y.base : x.mark < y.mark;
    };
    const auto* it = std::lower_bound(std::begin(kCompositions), std::end(kCompositions), key, less);
    // lower_bound may stop at a neighbour, so both fields are checked again: 'A' with 0x307 has no
    // entry and lands on 'A' with 0x308.
    return it != std::end(kCompositions) && it->base == key.base && it->mark == mark ? it->letter : 0;
}

// Invalid bytes get code points beyond Unicode so that they still sort consistently.
constexpr char32_t kInvalidBase = 0x110000;

// Yields code points, not bytes, and may change the length: "Straße" becomes "strasse". Combining
// marks are dropped, so 'A' followed by U+0308 gives the same key as the single letter U+00C4.
std::u32string sort_key(std::string_view s) {
    std::u32string key;
    for (std::size_t i = 0; i < s.size();) {
        const Decoded d = decode_at(s, i);
        i += d.len;
        if (!d.ok) {
            // Bytes that fail to decode are 0x80 or above, so they map to 0x110080..0x1100FF:
            // after every real character, with different bytes kept apart.
            key.push_back(kInvalidBase + d.cp);
        } else if (d.cp >= 'A' && d.cp <= 'Z') {
            key.push_back(d.cp + ('a' - 'A'));
        } else if (d.cp >= 0xC0 && d.cp < 0x180 && !kFold[d.cp - 0xC0].empty()) {
            for (char c : kFold[d.cp - 0xC0]) key.push_back(static_cast<unsigned char>(c));
        } else if (!is_combining_mark(d.cp)) {
            key.push_back(d.cp);
        }
    }
    return key;
}

// Only ASCII digits count as numbers; digits of other scripts are compared as plain code points.
bool is_digit(char32_t c) { return c >= '0' && c <= '9'; }

}  // namespace

// The offset is that of the sequence's lead byte, even if a later byte is the wrong one: 61 C3 62
// gives 1.
std::size_t first_invalid_utf8(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        const Decoded d = decode_at(s, i);
        if (!d.ok) return i;
        i += d.len;
    }
    return std::string_view::npos;
}

bool valid_utf8(std::string_view s) { return first_invalid_utf8(s) == std::string_view::npos; }

// Each undecodable byte gets its own replacement, so a truncated E2 82 becomes two U+FFFD. As each
// of them takes three bytes, the result can be longer than the input.
std::string repair_utf8(std::string_view s) {
    std::string out;
    for (std::size_t i = 0; i < s.size();) {
        const Decoded d = decode_at(s, i);
        if (d.ok)
            out.append(s.substr(i, d.len));
        else
            append_utf8(out, 0xFFFD);
        i += d.len;
    }
    return out;
}

// Text that already fits is returned as it is, including any trailing blanks of its own.
std::string cut_utf8(std::string_view s, std::size_t max_bytes) {
    if (s.size() > max_bytes) {
        // s[end] is the first byte to be dropped, and it exists because s is longer than
        // max_bytes. If it is a continuation byte, the cut would split a character, so end backs
        // up to the lead byte: 61 C3 A4 cut to 2 bytes leaves just 61.
        std::size_t end = max_bytes;
        while (end > 0 && (static_cast<unsigned char>(s[end]) & 0xC0) == 0x80) --end;
        s = s.substr(0, end);
        while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
    }
    return std::string(s);
}

std::string clean_name(std::string_view s) {
    std::vector<char32_t> cps;
    for (std::size_t i = 0; i < s.size();) {
        const Decoded d = decode_at(s, i);
        i += d.len;
        char32_t cp = d.ok ? d.cp : 0xFFFD;
        // Runs before the trimming below, so a tab or line break at either end is removed like a
        // blank.
        if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) cp = ' ';
        // A mark at the very start has no letter to join and is kept as it stands.
        if (is_combining_mark(cp) && !cps.empty()) {
            if (char32_t letter = compose(cps.back(), cp)) {
                // The composed letter is no longer ASCII, so compose refuses a second mark on it:
                // 'A', U+0301, U+0308 becomes U+00C1 followed by a separate U+0308.
                cps.back() = letter;
                continue;
            }
        }
        cps.push_back(cp);
    }
    auto first = std::find_if(cps.begin(), cps.end(), [](char32_t c) { return c != ' '; });
    // base() points one past the last non-blank. In an all-blank name first is end() and last is
    // begin(), which is why the loop below tests it < last; with != it would run off the end.
    auto last = std::find_if(cps.rbegin(), cps.rend(), [](char32_t c) { return c != ' '; }).base();
    std::string out;
    for (auto it = first; it < last; ++it) append_utf8(out, *it);
    return out;
}

// Both members own their data, so the key may outlive the view it was built from.
NaturalKey::NaturalKey(std::string_view name) : folded_(sort_key(name)), raw_(name) {}

// Returns exactly -1, 0 or 1, and 0 only when the original names are byte for byte the same.
int compare(const NaturalKey& a, const NaturalKey& b) {
    const std::u32string& ka = a.folded_;
    const std::u32string& kb = b.folded_;
    std::size_t i = 0, j = 0;
    while (i < ka.size() && j < kb.size()) {
        // Numbers are compared as digit strings and never converted, so a run of any length cannot
        // overflow. Leading zeros are skipped first; then the longer run is the larger value:
        // "007" against "10" leaves one digit against two.
        if (is_digit(ka[i]) && is_digit(kb[j])) {
            while (i < ka.size() && ka[i] == '0') ++i;
            while (j < kb.size() && kb[j] == '0') ++j;
            std::size_t ei = i, ej = j;
            while (ei < ka.size() && is_digit(ka[ei])) ++ei;
            while (ej < kb.size() && is_digit(kb[ej])) ++ej;
            if (ei - i != ej - j) return ei - i < ej - j ? -1 : 1;
            // With equal lengths the first differing digit decides. If none differs, i and j both
            // end just past their runs.
            for (; i < ei; ++i, ++j)
                if (ka[i] != kb[j]) return ka[i] < kb[j] ? -1 : 1;
            // Either key may be used up now, so the loop condition has to be tested before the
            // next character is read.
            continue;
        }
        if (ka[i] != kb[j]) return ka[i] < kb[j] ? -1 : 1;
        ++i;
        ++j;
    }
    // One key is used up, so the name with something left sorts later: "Track" comes before "Track
    // 2".
    if (i < ka.size()) return 1;
    if (j < kb.size()) return -1;
    // Reached when folding hides the difference, as in "Track 1" and "Track 01"; the raw bytes
    // then put "Track 01" first.
    const int raw = a.raw_.compare(b.raw_);
    return raw < 0 ? -1 : raw > 0 ? 1 : 0;
}

int natural_compare(std::string_view a, std::string_view b) { return compare(NaturalKey(a), NaturalKey(b)); }

// The cast matters where char is signed: bytes from 0x80 up would be negative and pass for control
// bytes.
std::size_t first_control_byte(std::string_view s) {
    const std::string_view::const_iterator it =
        std::ranges::find_if(s, [](char c) { return static_cast<unsigned char>(c) < 0x20; });
    return it == s.end() ? std::string_view::npos : static_cast<std::size_t>(it - s.begin());
}

std::string hex_byte(char c) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    // Unsigned, so that the shift gives an index of 0..15; a negative char would index before the
    // table.
    const auto b = static_cast<unsigned char>(c);
    return {'0', 'x', kDigits[b >> 4], kDigits[b & 0xF]};
}

// Bytes of multi-byte UTF-8 characters are all 0x80 or above and are never touched, so the length
// and all offsets stay the same.
std::string ascii_lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

}  // namespace mkdb
