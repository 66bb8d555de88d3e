// The radio's display text: what each name of the library becomes on the display.
#include "main/unitext.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// One library name and the bytes expected on the display. The label is used as the test's name, so
// it must be unique within the list and free of spaces and punctuation.
struct TextCase {
    const char* name;
    std::string in, out;
};

// Keeps failure output readable: the label appears instead of the structure's bytes.
void PrintTo(const TextCase& c, std::ostream* os) { *os << c.name; }

// Runs one conversion in a buffer eight bytes longer than the input and checks its bounds before
// handing back the text. The input must not contain a zero byte, since the converter gets it as a
// C string.
std::string convert(const std::string& in) {
    // Bytes after the result show a write beyond the converted text.
    std::string buf(in.size() + 8, '\x7E');
    fw::utf8_to_unilink(reinterpret_cast<unsigned char*>(buf.data()),
                        reinterpret_cast<const unsigned char*>(in.c_str()));
    // The first zero marks the end of the result. EXPECT is used throughout, as GoogleTest's fatal
    // ASSERT forms cannot stand in a function that returns a value.
    const auto end = buf.find('\0');
    EXPECT_NE(end, std::string::npos);
    EXPECT_LE(end, in.size()) << "never longer than the name";
    // Everything behind the zero must still be filling. For a"b\c the input has 5 bytes, the
    // buffer 13 and the result 3, which leaves 5 + 7 - 3 = 9 untouched bytes.
    EXPECT_EQ(buf.substr(end + 1), std::string(in.size() + 7 - end, '\x7E')) << "nothing written after the end";
    return buf.substr(0, end);
}

class DisplayText : public testing::TestWithParam<TextCase> {};

// The bounds checks in convert run for each case too, so a case can fail although its text is
// right.
TEST_P(DisplayText, ConvertsToTheDisplaysCharacters) { EXPECT_EQ(convert(GetParam().in), GetParam().out); }

// A letter of the table turns from a pair into one byte, the second byte plus 0x40: C3 BC becomes
// FC. This table has eleven letters; c cedilla and n tilde are not among them, so "Gar\xC3\xA7on"
// loses the letter and becomes "Garon". A sequence that breaks off is dropped only as far as it
// goes: in E2 C3 BC the E2 vanishes and the pair behind it is still converted to FC. Split
// literals keep a hex escape from swallowing the next letter.
INSTANTIATE_TEST_SUITE_P(
    Names, DisplayText,
    testing::Values(TextCase{"EveryLetterOfTheTable",
                             "\xC3\x84\xC3\x96\xC3\x9C\xC3\x9F\xC3\xA0\xC3\xA1\xC3\xA4\xC3\xA8\xC3\xA9\xC3\xB6\xC3\xBC",
                             "\xC4\xD6\xDC\xDF\xE0\xE1\xE4\xE8\xE9\xF6\xFC"},
                    TextCase{"LettersAmongAscii", "M\xC3\xBCller \xC3\x84rger", "M\xFCller \xC4rger"},
                    TextCase{"PrintableAsciiAsItIs", " !#$%&'()*+,-./09:;<=>?@AZ[]^_`az{|}~\x7F",
                             " !#$%&'()*+,-./09:;<=>?@AZ[]^_`az{|}~\x7F"},
                    TextCase{"QuoteAndBackslashDropped", "a\"b\\c", "abc"},
                    TextCase{"ControlBytesDropped", "\x01T\ta\rb\nc\x1F", "Tabc"},
                    TextCase{"PairOutsideTheTableDropped",
                             "Gar\xC3\xA7on \xC3\xB1"
                             "a",
                             "Garon a"},
                    TextCase{"LoneLastByteDropped", "abc\xC3", "abc"},
                    TextCase{"LoneByteAfterALetter", "\xC3\xBC\xE2", "\xFC"}, TextCase{"EmptyName", "", ""},
                    // Each UTF-8 sequence goes whole, by the length its lead byte gives: the
                    // character after one outside the table stays.
                    TextCase{"TitleWithATypographicApostrophe",
                             "\xC3\x89l\xC3\xA9gie M\xC3\xA9lodie d\xE2\x80\x99"
                             "automne",
                             "l\xE9gie M\xE9lodie dautomne"},
                    TextCase{"ThreeByteSequenceBeforeALetter", "it\xE2\x80\x99s ok", "its ok"},
                    TextCase{"EuroSignBeforeALetter",
                             "5\xE2\x82\xAC"
                             "x",
                             "5x"},
                    TextCase{"CjkLetterBeforeALetter",
                             "\xE6\x97\xA5"
                             "ab",
                             "ab"},
                    TextCase{"FourByteSequenceBeforeALetter", "\xF0\x9F\x8E\xB5x", "x"},
                    TextCase{"FourByteSequenceAfterAThreeByteOne", "\xE2\x80\x99\xF0\x9F\x8E\xB5Ok", "Ok"},
                    TextCase{"LetterAfterAFourByteSequence", "\xF0\x9F\x8E\xB5\xC3\xA4!", "\xE4!"},
                    TextCase{"SequenceCutByTheEnd", "ab\xE2\x80", "ab"},
                    TextCase{"FourByteSequenceCutByTheEnd", "ab\xF0\x9F\x8E", "ab"},
                    TextCase{"SequenceCutByALetter",
                             "a\xE2"
                             "bc",
                             "abc"},
                    TextCase{"TwoByteLeadBeforeALetter",
                             "\xC3"
                             "A",
                             "A"},
                    TextCase{"SequenceCutByATableLetter", "\xE2\xC3\xBCx", "\xFCx"},
                    TextCase{"StrayContinuationByte",
                             "a\x80"
                             "b",
                             "ab"},
                    TextCase{"StrayContinuationAfterALetter", "\xC3\xBC\x80x", "\xFCx"},
                    TextCase{"StrayContinuationBytesInARow", "\x9F\xBFz", "z"},
                    TextCase{"ByteThatLeadsNoSequence", "\xFFok", "ok"}),
    [](const auto& p) { return std::string(p.param.name); });

}  // namespace
