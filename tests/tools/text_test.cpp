#include "mkdb/text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace mkdb {
namespace {

// Each list is in the expected order; it must come out so from every starting order.
const std::vector<std::vector<std::string>> kNaturalOrders = {
    {"Track 1", "Track 2", "Track 9", "Track 10", "Track 11", "Track 100"},
    {"01 Intro", "2 Zwei", "03 Drei", "10 Zehn"},
    {"a", "B", "c", "D"},  // case does not separate the alphabet
    {"Apfel", "Äpfel", "Birne", "Öl", "Ost", "Übel", "Ulme"},
    {"Masse", "Maße", "Mast"},  // ß counts as ss
    {"Elan", "Élégie", "Ende", "Été", "Etui"},
    {"Año", "Anzug", "Señor", "Senorita"},
    {"Track 02", "Track 2", "Track 3"},  // equal value: the bytes decide
    {"x", "x1", "x1a", "x2"},
};

TEST(NaturalOrder, SortsEachListAsExpected) {
    for (const auto& expected : kNaturalOrders) {
        std::vector<std::string> names = expected;
        std::ranges::reverse(names);
        std::ranges::sort(names, natural_less);
        EXPECT_EQ(names, expected);
        std::rotate(names.begin(), names.begin() + 1, names.end());
        std::ranges::sort(names, natural_less);
        EXPECT_EQ(names, expected);
    }
}

TEST(NaturalOrder, IsTotalAndAntisymmetric) {
    const std::vector<std::string> names = {"a",
                                            "A",
                                            "ä",
                                            "Ä",
                                            "a1",
                                            "a01",
                                            "a001",
                                            "",
                                            "\xFF",
                                            "\xFF"
                                            "1"};
    for (const auto& x : names)
        for (const auto& y : names) {
            EXPECT_EQ(natural_compare(x, y), -natural_compare(y, x)) << x << " / " << y;
            EXPECT_EQ(natural_compare(x, y) == 0, x == y) << x << " / " << y;
        }
}

TEST(NaturalOrder, DecomposedAccentsSortLikePrecomposedOnes) {
    // "Übel" spelled as U + combining diaeresis, as some systems store file names.
    EXPECT_LT(natural_compare("Tor", "U\xCC\x88"
                                     "bel"),
              0);
    EXPECT_LT(natural_compare("U\xCC\x88"
                              "bel",
                              "Ulme"),
              0);
}

struct CutCase {
    std::string in;
    std::size_t max;
    std::string out;
};

TEST(CutUtf8, CutsOnlyAtCharacterBoundaries) {
    const std::string a48(48, 'a');
    const std::vector<CutCase> cases = {
        {a48 + "ä", 49, a48},        // 50 bytes: the ä must go whole
        {a48 + "b", 49, a48 + "b"},  // fits exactly
        {std::string(47, 'a') + "ä", 49, std::string(47, 'a') + "ä"},
        {std::string(47, 'a') + "€x", 49, std::string(47, 'a')},                // 3-byte character
        {std::string(46, 'a') + "\xF0\x9F\x8E\xB5", 49, std::string(46, 'a')},  // 4-byte character
        {"Lent et douloureux", 8, "Lent et"},                                   // no blank left at the cut
        {"äöü", 1, ""},
        {"short", 49, "short"},
    };
    for (const auto& c : cases) {
        const std::string out = cut_utf8(c.in, c.max);
        EXPECT_EQ(out, c.out) << c.in;
        EXPECT_LE(out.size(), c.max);
        EXPECT_TRUE(valid_utf8(out)) << c.in;
    }
}

TEST(Utf8Validity, RejectsMalformedSequences) {
    const std::vector<std::pair<std::string, bool>> cases = {
        {"plain", true},
        {"Grüß Gott – ñ 🎵", true},
        {"\xC3", false},              // truncated
        {"\xC3(", false},             // bad continuation
        {"\xC0\xAF", false},          // overlong
        {"\xED\xA0\x80", false},      // surrogate
        {"\xF4\x90\x80\x80", false},  // beyond U+10FFFF
        {"\xE4rger", false},          // Latin-1 "ärger"
    };
    for (const auto& [text, valid] : cases) EXPECT_EQ(valid_utf8(text), valid) << text;
    EXPECT_EQ(first_invalid_utf8("ab\xE4rger"), 2u);
    EXPECT_EQ(repair_utf8("ab\xE4rger"), "ab\xEF\xBF\xBDrger");
}

TEST(CleanName, MakesNamesFitForTheDisplays) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"  padded  ", "padded"},
        {"line\nbreak\ttab", "line break tab"},
        {"U\xCC\x88"
         "bung e\xCC\x81"
         "te\xCC\x81",
         "Übung été"},  // combining marks composed
        {"n\xCC\x83"
         "and\xCC\xA3",
         "ñand\xCC\xA3"},  // no precomposed letter: kept
        {"\xCC\x88"
         "x",
         "\xCC\x88"
         "x"},  // a mark with nothing before it
        {"bad \xE4 byte", "bad \xEF\xBF\xBD byte"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(clean_name(in), out) << in;
}

}  // namespace
}  // namespace mkdb
