// Text handling for table names: UTF-8 checks, cutting at character boundaries and the
// natural sort order in which folders and tracks are listed.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace mkdb {

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool valid_utf8(std::string_view s);

// Byte offset of the first invalid sequence, or npos when the text is valid.
std::size_t first_invalid_utf8(std::string_view s);

// Invalid sequences replaced by U+FFFD.
std::string repair_utf8(std::string_view s);

// At most max_bytes bytes, cut before a character rather than inside one, and without
// the trailing blanks a cut may leave. Expects valid UTF-8.
std::string cut_utf8(std::string_view s, std::size_t max_bytes);

// A name fit for the displays: control characters become blanks, blanks at the ends
// are dropped, and a Latin letter followed by a combining accent (as decomposed file
// names from some systems carry them) becomes the precomposed letter.
std::string clean_name(std::string_view s);

// Natural order: digit runs compare by value ("Track 2" before "Track 10"), letters
// without regard to case or accents ("Äpfel" next to "Apfel", "ß" as "ss"). Names
// equal under those rules are ordered by their bytes, so the order is total.
int natural_compare(std::string_view a, std::string_view b);
inline bool natural_less(std::string_view a, std::string_view b) { return natural_compare(a, b) < 0; }

// The same order with the folding done once per name, for sorting many names.
class NaturalKey {
public:
    explicit NaturalKey(std::string_view name);
    friend int compare(const NaturalKey& a, const NaturalKey& b);
    friend bool operator<(const NaturalKey& a, const NaturalKey& b) { return compare(a, b) < 0; }

private:
    std::u32string folded_;
    std::string raw_;
};

// Byte offset of the first byte below 0x20, or npos: drive C: opens no path that holds one.
std::size_t first_control_byte(std::string_view s);

// "0x09"
std::string hex_byte(char c);

// ASCII letters lowered, everything else unchanged: how names on drive C: are matched.
std::string ascii_lower(std::string_view s);

}  // namespace mkdb
