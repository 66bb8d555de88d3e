// Library names as the phone's menu commands carry them.
#include "ericsson/t610.h"

#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>

namespace {

// One name before and after. The label becomes part of the test's name, so it must be unique and
// made of letters and digits; the texts are raw bytes, UTF-8 in and one byte per character out.
struct Conversion {
    const char* name;
    std::string in, out;
};

// GoogleTest finds this through the type's namespace and then prints the label instead of the raw
// bytes.
void PrintTo(const Conversion& c, std::ostream* os) { *os << c.name; }

class T610 : public testing::TestWithParam<Conversion> {};

TEST_P(T610, ConvertsAsThePhoneShowsIt) {
    const auto& c = GetParam();
    // Must hold the longest result and its zero; the longest input below has 29 bytes.
    char dest[64];
    // The filling makes a missing terminator visible as extra characters behind the text.
    std::memset(dest, 0x55, sizeof dest);
    // Bytes behind the terminating zero are never looked at.
    const std::string behind = c.in + std::string(1, '\0') + "zz";
    // A cut sequence must not carry the reader over the end. For "ab\xE2\x80", skipping three
    // bytes from the lead byte would jump the zero and add "zz" to the result.
    fw::utf8_to_t610(dest, behind.c_str());
    EXPECT_EQ(std::string(dest), c.out);
    EXPECT_LE(std::strlen(dest), c.in.size()) << "never longer than the name";
}

// Literals are split where a hex escape meets a letter such as d or b, which the compiler would
// otherwise read as another hex digit. A sequence ends early at a byte that does not continue it:
// in E2 62 63 only E2 goes and "bc" stays. The table here has c cedilla (E7) and n tilde (F1), and
// 7F passes through.
INSTANTIATE_TEST_SUITE_P(
    Names, T610,
    testing::Values(
        Conversion{"UmlautToLatin1", "\x4D\xC3\xBC\x6C\x6C\x65\x72", "\x4D\xFC\x6C\x6C\x65\x72"},
        Conversion{
            "EveryLetterOfTheTable",
            "\xC3\x84\xC3\x96\xC3\x9C\xC3\x9F\xC3\xA0\xC3\xA1\xC3\xA4\xC3\xA7\xC3\xA8\xC3\xA9\xC3\xB1\xC3\xB6\xC3\xBC",
            "\xC4\xD6\xDC\xDF\xE0\xE1\xE4\xE7\xE8\xE9\xF1\xF6\xFC"},
        Conversion{"TabQuoteBackslashCloseUp", "a\tb\"c\\d", "abcd"},
        Conversion{"ControlCharactersGo", "\x01x\x1Fy\x7F", "xy\x7F"},
        Conversion{"PrintableAsciiStays", " !#~09AZaz", " !#~09AZaz"},
        Conversion{"PairOutsideTheTable", "a\xC3\xB8z", "az"},
        Conversion{"CapitalEAcuteIsNotInTheSet",
                   "\xC3\x89"
                   "dith",
                   "dith"},
        Conversion{"FourByteSequenceBeforeALetter", "\xF0\x9F\x8E\xB5x", "x"},
        Conversion{"LoneHighByteAtTheEnd", "ab\xC3", "ab"}, Conversion{"Empty", "", ""},
        // Each UTF-8 sequence goes whole, by the length its lead byte gives: the
        // character after one outside the table stays.
        Conversion{"TitleWithATypographicApostrophe",
                   "\xC3\x89l\xC3\xA9gie M\xC3\xA9lodie d\xE2\x80\x99"
                   "automne",
                   "l\xE9gie M\xE9lodie dautomne"},
        Conversion{"EuroSignBeforeALetter",
                   "a\xE2\x82\xAC"
                   "bc",
                   "abc"},
        Conversion{"CjkLetterBeforeALetter",
                   "\xE6\x97\xA5"
                   "ab",
                   "ab"},
        Conversion{"FourByteSequenceAfterAThreeByteOne", "\xE2\x80\x99\xF0\x9F\x8E\xB5Ok", "Ok"},
        Conversion{"LetterAfterAFourByteSequence", "\xF0\x9F\x8E\xB5\xC3\xB1!", "\xF1!"},
        Conversion{"SequenceCutByTheEnd", "ab\xE2\x80", "ab"},
        Conversion{"FourByteSequenceCutByTheEnd", "ab\xF0\x9F\x8E", "ab"},
        Conversion{"SequenceCutByALetter",
                   "a\xE2"
                   "bc",
                   "abc"},
        Conversion{"TwoByteLeadBeforeALetter",
                   "\xC3"
                   "A",
                   "A"},
        Conversion{"SequenceCutByATableLetter", "\xE2\xC3\xA7x", "\xE7x"},
        Conversion{"StrayContinuationByte",
                   "a\x80"
                   "b",
                   "ab"},
        Conversion{"StrayContinuationAfterALetter", "\xC3\xBC\x80x", "\xFCx"},
        Conversion{"StrayContinuationBytesInARow", "\x9F\xBFz", "z"},
        Conversion{"ByteThatLeadsNoSequence", "\xFFok", "ok"}),
    [](const auto& p) { return std::string(p.param.name); });

}  // namespace
