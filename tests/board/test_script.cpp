/*
 * Feeds script text to the board's parser and checks the events, times and error messages that
 * come out. Tables of good and bad lines go through parse(), which hands over the board's own verb
 * list, so grammar and verbs are tested together. Other tests go the opposite way: script_quote
 * and script_line write text from bytes or an event, and parsing that text again must give back
 * what went in. parse_command is held to the same grammar for one line without its time. No board
 * is built here and the tests share no state, so they can run in any order.
 */
#include "board/scenario/script.h"

#include "board/scenario/verbs.h"
#include "board/run/wiring.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <limits>
#include <map>
#include <sstream>

namespace {

using board::Script;
using testing::HasSubstr;
using testing::Not;
using testing::StartsWith;

// What one parse gave. The tests assert ok before they read script or error, since only one of the
// two tells anything for a given outcome.
struct Parsed {
    bool ok = false;
    Script script;
    std::string error;
};

// Parses from a stream, so a caller decides about line ends itself: it can leave out the last one
// or use CRLF. The name comes back as script.name and stands before the line number in errors; the
// bad-line table relies on the default "s.txt".
Parsed parse(const std::string& text, const std::string& name = "s.txt") {
    Parsed p;
    std::istringstream in(text);
    p.ok = board::parse_script(in, name, board::script_verbs(), p.script, p.error);
    return p;
}

// A line and the event it must give. What a row leaves out is expected to be empty or 0, so a row
// for "radio next" also checks that the verb sets no bytes, number or value.
struct GoodLine {
    std::string line;
    std::string verb;
    std::string bytes;
    // The first number of the line; on and off count as 1 and 0.
    long number = 0;
    // The second number, which among these rows only "radio reg" has: "0x1F 0xff" gives number 31
    // and value 255.
    long value = 0;
};

// The rows fix where a # begins a comment: directly after "key " it is the key itself, after a key
// or plain text it ends the line, and inside quotes or behind a backslash it is text. Plain blanks
// at the end of a text are dropped, but a tab written as \t stays, so "ab\t  " gives "ab" and a
// tab.
TEST(ScriptParse, GoodLinesGiveTheirEvent) {
    // Bytes that include a zero are given with their length, as a plain literal would stop at the
    // zero: \0, \xFF and the five characters of *EAAI make 7. The literals are split before "ber"
    // because C++ would read the b and the e as further digits of the hex escape.
    const GoodLine cases[] = {
        {"1 key a", "key", "a"},
        {"1\tkey\ta", "key", "a"},
        {"   1 key a   ", "key", "a"},
        {"1 key a# comment", "key", "a"},
        {"1 key #", "key", "#"},
        {"1 key #  # the hash key", "key", "#"},
        {"1 key \"", "key", "\""},
        {"1 key \\e", "key", "\x1b"},
        {"1 key \\x1b", "key", "\x1b"},
        {"1 key \\xfF", "key", "\xff"},
        {"1 key \\x20", "key", " "},
        {"1 key \\r", "key", "\r"},
        {"1 key \\n", "key", "\n"},
        {"1 key \\t", "key", "\t"},
        {"1 key \\\\", "key", "\\"},
        {"1 key \\#", "key", "#"},
        {"1 type 3\\r", "type", "3\r"},
        {"1 type hello world   # greeting", "type", "hello world"},
        {"1 type \"  a # b  \"  # kept inside quotes", "type", "  a # b  "},
        {"1 type \"\\\"q\\\"\"", "type", "\"q\""},
        {"1 type say \"hi\"", "type", "say \"hi\""},
        {"1 type \\e[A\\x1b[B", "type", "\x1b[A\x1b[B"},
        {"1 type ab\\t  ", "type", "ab\t"},
        {"1 type 50\\# off", "type", "50# off"},
        {"1 type \xc3\xbc"
         "ber",
         "type",
         "\xc3\xbc"
         "ber"},
        {"1 radio track 1", "radio track", "", 1},
        {"1 radio track 255", "radio track", "", 255},
        {"1 radio track 007 # leading zeros", "radio track", "", 7},
        {"1 radio disc 1", "radio disc", "", 1},
        {"1 radio disc 255", "radio disc", "", 255},
        {"1 radio next", "radio next", ""},
        {"1 radio random on", "radio random", "", 1},
        {"1 radio random off", "radio random", "", 0},
        {"1 radio select", "radio select", ""},
        {"1 radio deselect", "radio deselect", ""},
        {"1 radio reg 0 255", "radio reg", "", 0, 255},
        {"1 radio reg 0x1F 0xff", "radio reg", "", 31, 255},
        {"1 radio reg 0X10 16", "radio reg", "", 16, 16},
        {"1 radio reg 0x7F 0", "radio reg", "", 127, 0},  // the co-processor's last register
        {"1 phone open", "phone open", ""},
        {"1 phone select 0", "phone select", "", 0},
        {"1 phone select 999", "phone select", "", 999},
        {"1 phone line *EAMI: 2", "phone line", "*EAMI: 2"},
        {"1 phone line OK\\r\\n", "phone line", "OK\r\n"},
        {"1 phone line \"\"", "phone line", ""},
        {"1 phone raw \\x00\\xFF*EAAI", "phone raw", std::string("\0\xFF*EAAI", 7)},
        {"1 log 10 2F a0", "log", "\x10\x2f\xa0"},
        {"1 log 0 F", "log", std::string("\0\x0f", 2)},
        {"1 fault decoder-reset", "fault decoder-reset", ""},
        {"1 fault decoder-silent", "fault decoder-silent", ""},
        {"1 fault changer silent", "fault changer", "silent"},
        {"1 fault changer   noisy", "fault changer", "noisy"},
        {"1 fault changer slow", "fault changer", "slow"},
        {"1 fault changer ok", "fault changer", "ok"},
        {"1 fault phone silent", "fault phone", "silent"},
        {"1 fault phone ok", "fault phone", "ok"},
        {"1 fault file-gone A\\\\t01.mp3 # a comment", "fault file-gone", "A\\t01.mp3"},
        {"1 fault file-gone \"C:/Caf\\xC3\\xA9 # 1.mp3\"", "fault file-gone", "C:/Caf\xC3\xA9 # 1.mp3"},
        {"1 power off # the end", "power off", ""},
        {"1 end  # stopped by SIGINT", "end", ""},
        {"1 serial0 in \"\\r\\nOK\\r\\n\"", "serial0 in", "\r\nOK\r\n"},
        {"1 serial0 in *EAMI: 3\\r", "serial0 in", "*EAMI: 3\r"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        const Parsed p = parse(c.line + "\n");
        ASSERT_TRUE(p.ok) << p.error;
        // Stops the row here when the count is wrong, as events[0] below must exist.
        ASSERT_EQ(p.script.events.size(), 1u);
        const auto& ev = p.script.events[0];
        EXPECT_EQ(board::verb_name(ev), c.verb);
        EXPECT_EQ(ev.bytes, c.bytes);
        EXPECT_EQ(ev.number, c.number);
        EXPECT_EQ(ev.value, c.value);
        // Each row starts at second 1 and is the first line of its script, so time and line number
        // are the same for the whole table.
        EXPECT_EQ(ev.micros, 1'000'000u);
        EXPECT_EQ(ev.line, 1);
    }
}

// Most decimal fractions, 0.3 among them, have no exact double, yet micros must be exactly
// 300'000. The last row is the largest 64-bit count of microseconds; one microsecond more is in
// the table of bad lines as too large.
TEST(ScriptParse, TimesAreExactMicroseconds) {
    const struct {
        const char* time;
        std::uint64_t micros;
    } cases[] = {
        {"0", 0},
        {"0.1", 100'000},
        {"0.5", 500'000},
        {"12.25", 12'250'000},
        {"12.250", 12'250'000},
        {"0.000001", 1},
        {"1.000000", 1'000'000},
        {"0.3", 300'000},
        {"3600", 3'600'000'000},
        {"18446744073709.551615", std::numeric_limits<std::uint64_t>::max()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.time);
        const Parsed p = parse(std::string(c.time) + " radio next\n");
        ASSERT_TRUE(p.ok) << p.error;
        EXPECT_EQ(p.script.events.at(0).micros, c.micros);
        // The time in seconds may be rounded as a double is, so it is compared with strtod's
        // reading of the same digits and not bit for bit.
        EXPECT_DOUBLE_EQ(p.script.events.at(0).seconds, std::strtod(c.time, nullptr));
    }
}

// A script that must be refused, often of one line only, with the place and a part of the reason
// that the error must give.
struct BadScript {
    std::string text;
    int line;
    std::string fragment;
};

// Where several lines are given, the ones before the last are good, so the error must come from
// the last event and carry its line. The time rows show that going back by a single microsecond,
// from 1.5 to 1.499999, is enough to be refused.
TEST(ScriptParse, BadLinesAreRefusedWithLineAndReason) {
    // The two rows with a hash after key differ by a blank: in "key #  comment" the hash is the
    // key and the word after it is one too many, while in "key#" it begins a comment and no key is
    // left.
    const BadScript cases[] = {
        {"1 jump", 1, "unknown verb \"jump\""},
        {"1 Key a", 1, "unknown verb \"Key\""},
        {"x key a", 1, "bad time \"x\""},
        {"-1 key a", 1, "must not be negative"},
        {"1.1234567 key a", 1, "more than 6 decimals"},
        {"1. key a", 1, "bad time \"1.\""},
        {".5 key a", 1, "bad time \".5\""},
        {"1e3 key a", 1, "bad time \"1e3\""},
        {"1.2.3 key a", 1, "bad time"},
        {"+1 key a", 1, "bad time"},
        {"18446744073709.551616 key a", 1, "too large"},
        {"99999999999999999999999 key a", 1, "too large"},
        {"1", 1, "missing verb"},
        {"1 # a time alone", 1, "missing verb"},
        {"1 key", 1, "key needs one key"},
        {"1 key#", 1, "key needs one key"},
        {"1 key ab", 1, "single key, got \"ab\""},
        {"1 key a b", 1, "unexpected \"b\""},
        {"1 key #  comment without its own hash", 1, "unexpected \"comment\""},
        {"1 key \xc3\xa4", 1, "not ASCII"},
        {"1 key \x01", 1, "control byte"},
        {"1 key \\q", 1, "bad escape \"\\q\""},
        {"1 key \\x4", 1, "two hex digits"},
        {"1 key \\xZZ", 1, "two hex digits"},
        {"1 key \\", 1, "lone \\"},
        {"1 key \\e\\e", 1, "single key"},
        {"1 type", 1, "type needs text"},
        {"1 type    # nothing", 1, "type needs text"},
        {"1 type \"\"", 1, "type needs text"},
        {"1 type \"abc", 1, "unterminated quote"},
        {"1 type \"abc\" def", 1, "after the closing quote"},
        {"1 type a\\qb", 1, "bad escape"},
        {"1 type a\x02"
         "b",
         1, "control byte \"\\x02\""},
        {"1 radio", 1, "radio needs track, disc"},
        {"1 radio jump", 1, "got \"jump\""},
        {"1 radio track", 1, "radio track needs a number from 1 to 255"},
        {"1 radio track x", 1, "radio track needs a number from 1 to 255, got \"x\""},
        {"1 radio track 0", 1, "got \"0\""},
        {"1 radio track 256", 1, "got \"256\""},
        {"1 radio track -1", 1, "got \"-1\""},
        {"1 radio track +5", 1, "got \"+5\""},
        {"1 radio track 5x", 1, "got \"5x\""},
        {"1 radio track 0x05", 1, "got \"0x05\""},
        {"1 radio track 99999999999999999999999", 1, "from 1 to 255"},
        {"1 radio track 5 6", 1, "unexpected \"6\""},
        {"1 radio disc 0", 1, "from 1 to 255, got \"0\""},
        {"1 radio disc 256", 1, "from 1 to 255, got \"256\""},
        {"1 radio next 3", 1, "radio next takes no arguments, got \"3\""},
        {"1 radio random", 1, "on or off"},
        {"1 radio random maybe", 1, "on or off, got \"maybe\""},
        {"1 radio random on off", 1, "unexpected \"off\""},
        {"1 radio select now", 1, "takes no arguments"},
        {"1 radio reg 1", 1, "a register and a value"},
        {"1 radio reg 128 1", 1, "register number from 0 to 127, got \"128\""},
        {"1 radio reg 0x80 1", 1, "register number from 0 to 127, got \"0x80\""},
        {"1 radio reg 256 1", 1, "register number from 0 to 127, got \"256\""},
        {"1 radio reg 1 0x100", 1, "value from 0 to 255, got \"0x100\""},
        {"1 radio reg 1 0x", 1, "value from 0 to 255, got \"0x\""},
        {"1 radio reg 1 2 3", 1, "unexpected \"3\""},
        {"1 phone", 1, "phone needs open, select, line or raw"},
        {"1 phone call", 1, "got \"call\""},
        {"1 phone open now", 1, "takes no arguments"},
        {"1 phone select", 1, "from 0 to 999"},
        {"1 phone select 1000", 1, "from 0 to 999, got \"1000\""},
        {"1 phone line \"OK", 1, "unterminated quote"},
        {"1 log", 1, "one or more hex bytes"},
        {"1 log 10 123", 1, "got \"123\""},
        {"1 log G0", 1, "got \"G0\""},
        {"1 log 0x10", 1, "got \"0x10\""},
        {"1 fault", 1, "fault needs decoder-reset"},
        {"1 fault decoder-explode", 1, "got \"decoder-explode\""},
        {"1 fault decoder-reset now", 1, "takes no arguments"},
        {"1 fault changer", 1, "silent, noisy, slow or ok"},
        {"1 fault changer loud", 1, "got \"loud\""},
        {"1 fault changer ok now", 1, "unexpected \"now\""},
        {"1 fault phone", 1, "fault phone needs silent or ok"},
        {"1 fault phone noisy", 1, "got \"noisy\""},
        {"1 fault phone ok now", 1, "unexpected \"now\""},
        {"1 fault file-gone", 1, "fault file-gone needs text"},
        {"1 power", 1, "power needs off"},
        {"1 power on", 1, "got \"on\""},
        {"1 power off now", 1, "takes no arguments"},
        {"2 key a\n1 key b", 2, "time \"1\" is before the previous event's \"2\""},
        {"1.5 key a\n1.499999 key b", 2, "before the previous"},
        {"# comment\n\n   \n1 key a\n1 jump", 5, "unknown verb"},
        {"1 key a\r\n\r\n3 jump\r\n", 3, "unknown verb \"jump\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // The text goes in as it stands, without the line end that the good rows get, so most rows
        // also show a last line that simply stops.
        const Parsed p = parse(c.text);
        ASSERT_FALSE(p.ok);
        EXPECT_THAT(p.error, StartsWith("s.txt:" + std::to_string(c.line) + ": "));
        EXPECT_THAT(p.error, HasSubstr(c.fragment));
        // The carriage return of a CRLF line end belongs to the line end and must not show up in
        // the quoted part of a message.
        EXPECT_THAT(p.error, Not(HasSubstr("\r")));
    }
}

TEST(ScriptParse, ErrorNamesTheScriptAndTheLine) {
    const Parsed p = parse("0 key a\n# x\n5 jump\n", "demo/start.txt");
    ASSERT_FALSE(p.ok);
    EXPECT_EQ(p.error, "demo/start.txt:3: unknown verb \"jump\"");
}

TEST(ScriptParse, WholeScriptKeepsOrderLinesAndSkipsComments) {
    const Parsed p = parse("\xEF\xBB\xBF# start\r\n"
                           "\r\n"
                           "0.5 type 3\\r   # answer\r\n"
                           "   # indented comment\r\n"
                           "0.5 key \\e\r\n"
                           "\t\r\n"
                           "12.25 radio track 4\r\n"
                           "20 power off",
                           "run.txt");
    ASSERT_TRUE(p.ok) << p.error;
    EXPECT_EQ(p.script.name, "run.txt");
    const auto& ev = p.script.events;
    ASSERT_EQ(ev.size(), 4u);
    // verb_name gives a C string here, so the characters are compared and not the pointers.
    EXPECT_STREQ(board::verb_name(ev[0]), "type");
    // The blanks before the comment go, but the \r written as an escape is part of the text, so
    // the answer still ends with Enter.
    EXPECT_EQ(ev[0].bytes, "3\r");
    EXPECT_EQ(ev[0].line, 3);
    EXPECT_EQ(ev[1].bytes, "\x1b");
    // The same time as the event before it: times may repeat, and such events keep the order of
    // their lines.
    EXPECT_EQ(ev[1].micros, 500'000u);
    EXPECT_EQ(ev[1].line, 5);
    EXPECT_EQ(ev[2].number, 4);
    EXPECT_EQ(ev[2].micros, 12'250'000u);
    EXPECT_EQ(ev[2].line, 7);
    EXPECT_STREQ(board::verb_name(ev[3]), "power off");
    EXPECT_EQ(ev[3].line, 8);
}

// What the event log notes from outside comes back byte for byte as a script's text.
TEST(ScriptQuote, EveryByteComesBackThroughTheParser) {
    // All 256 byte values, among them zero, the quote, the backslash and both line ends, which are
    // the ones that could end or split a quoted text.
    std::string all;
    for (int c = 0; c < 256; ++c) all.push_back(static_cast<char>(c));
    // The hash behind the bytes must come back as text, since it is inside the quotes; the one
    // added after the closing quote below is a real comment and must be dropped.
    const std::string quoted = board::script_quote(all + "# not a comment");
    EXPECT_EQ(quoted.find('\n'), std::string::npos) << "one line";
    const Parsed p = parse("1 phone raw " + quoted + "  # a comment\n");
    ASSERT_TRUE(p.ok) << p.error;
    ASSERT_EQ(p.script.events.size(), 1u);
    EXPECT_EQ(p.script.events[0].bytes, all + "# not a comment");
    // Fixes the spelling too: carriage return and line feed are written by their short escapes,
    // not as hex.
    EXPECT_EQ(board::script_quote("\r\n*EAAI\r\n"), "\"\\r\\n*EAAI\\r\\n\"");
}

// A script without events is valid; it is not an error to have nothing happen.
TEST(ScriptParse, EmptyScriptHasNoEvents) {
    const Parsed p = parse("# nothing happens\n\n");
    ASSERT_TRUE(p.ok) << p.error;
    EXPECT_TRUE(p.script.events.empty());
}

// Long lines are either taken whole or refused with a reason, never cut short. The bound counts
// the bytes of the line without its line end.
TEST(ScriptParse, LongLinesAreWholeUpToTheBound) {
    const std::string text(200'000, 'x');
    const Parsed p = parse("1 type " + text + "\n2 phone line \"" + text + "\"\n");
    ASSERT_TRUE(p.ok) << p.error;
    ASSERT_EQ(p.script.events.size(), 2u);
    EXPECT_EQ(p.script.events[0].bytes, text);
    EXPECT_EQ(p.script.events[1].bytes, text);

    // This line is shorter than those accepted above, so the reason must be the verb and not the
    // length.
    const Parsed bad = parse("1 jump" + text + "\n");
    ASSERT_FALSE(bad.ok);
    EXPECT_THAT(bad.error, HasSubstr("unknown verb"));

    for (const bool ends : {true, false}) {
        SCOPED_TRACE(ends ? "with its line end" : "at the end of the input");
        // "1 type " takes 7 bytes, so with kMaxLine - 7 letters behind it the line has exactly
        // kMaxLine bytes, the longest that is accepted.
        const std::string longest = "1 type " + std::string(board::kMaxLine - 7, 'x');
        const Parsed at = parse("0 key a\n" + longest + (ends ? "\n" : ""));
        // Only the start of the error is printed, as a message may quote a very long line.
        ASSERT_TRUE(at.ok) << at.error.substr(0, 100);
        EXPECT_EQ(at.script.events[1].bytes.size(), board::kMaxLine - 7);
        const Parsed over = parse("0 key a\n" + longest + "x" + (ends ? "\n" : "") + "2 key b\n");
        ASSERT_FALSE(over.ok);
        EXPECT_EQ(over.error, "s.txt:2: line longer than " + std::to_string(board::kMaxLine) + " bytes");
    }
}

TEST(ScriptParse, EveryVerbOfTheBoardParsesByItsKeyword) {
    // Arguments that each verb takes; a verb added to the board without a row here fails.
    const std::map<std::string, std::string> args = {
        {"key", " a"},
        {"type", " a"},
        {"radio track", " 1"},
        {"radio disc", " 1"},
        {"radio next", ""},
        {"radio random", " on"},
        {"radio select", ""},
        {"radio deselect", ""},
        {"radio reg", " 1 2"},
        {"phone open", ""},
        {"phone select", " 1"},
        {"phone line", " OK"},
        {"phone raw", " x"},
        {"log", " 10"},
        {"fault decoder-reset", ""},
        {"fault decoder-silent", ""},
        {"fault changer", " ok"},
        {"fault phone", " ok"},
        {"fault file-gone", " a.mp3"},
        {"power off", ""},
        {"end", ""},
        {"serial0 in", " OK"},
    };
    // Walks the board's list and looks up the map, not the other way round: a row is used only
    // when the board has its verb.
    for (const board::VerbSpec* v : board::script_verbs()) {
        SCOPED_TRACE(v->keyword);
        const auto it = args.find(v->keyword);
        // Must stop the test, since it->second is read next.
        ASSERT_NE(it, args.end()) << "no arguments known for the verb";
        const Parsed p = parse(std::string("0 ") + v->keyword + it->second);
        ASSERT_TRUE(p.ok) << p.error;
        // The event points to the list's own entry, so comparing pointers shows that exactly this
        // verb was chosen among those that share a first word.
        EXPECT_EQ(p.script.events.at(0).verb, v);
    }
}

// The event log writes what people did as script lines: each must parse back to the
// very event, whatever bytes it carries.
TEST(ScriptLine, ParsesBackToTheSameEvent) {
    // Raw strings, so the parser sees the backslashes as they are written. "phone line" without a
    // text is a valid row and stands for an empty line.
    const char* lines[] = {
        R"(0 key a)",
        R"(1.5 key #)",
        R"(2 key ")",
        R"(3 key \\)",
        R"(4 key \x20)",
        R"(5 key \r)",
        R"(6 key \e)",
        R"(7 key \xff)",
        R"(8 key \x00)",
        R"(9 type 3\r)",
        R"(10 type "  a # b \\ \"q\" ")",
        R"(11 type \xc3\xbc\t\x7f)",
        R"(12 radio track 255)",
        R"(13 radio disc 5)",
        R"(14 radio next)",
        R"(15 radio random on)",
        R"(16 radio random off)",
        R"(17 radio select)",
        R"(18 radio deselect)",
        R"(19 radio reg 0x0D 255)",
        R"(20 phone open)",
        R"(21 phone select 0)",
        R"(22 phone line *EAMI: 3)",
        R"(23 phone line)",
        R"(24 log 1 2F a0)",
        R"(25 fault changer slow)",
        R"(26 fault decoder-reset)",
        R"(27 power off)",
        R"(123456.000001 key z)",
        R"(28 fault file-gone "A\\t 1.mp3")",
        R"(29 phone raw \x00*EAAI)",
        R"(30 serial0 in "\r\nOK\r\n\x00\xff")",
        R"(31 end)",
    };
    for (const char* line : lines) {
        SCOPED_TRACE(line);
        const Parsed first = parse(line);
        ASSERT_TRUE(first.ok) << first.error;
        const board::ScriptEvent& e = first.script.events.at(0);
        // script_line has its own spelling, with six decimals for the time and its own choice of
        // escapes, so the two texts may differ. What must agree is the event read back from them.
        const std::string written = board::script_line(e);
        const Parsed again = parse(written);
        ASSERT_TRUE(again.ok) << written << ": " << again.error;
        const board::ScriptEvent& f = again.script.events.at(0);
        EXPECT_EQ(f.micros, e.micros) << written;
        EXPECT_EQ(f.verb, e.verb) << written;
        EXPECT_EQ(f.bytes, e.bytes) << written;
        EXPECT_EQ(f.number, e.number) << written;
        EXPECT_EQ(f.value, e.value) << written;
    }
    // The one place that fixes the written text itself: 0.02 becomes 0.020000, and a plain key
    // needs no quotes.
    const Parsed n = parse("0.02 key n");
    ASSERT_TRUE(n.ok) << n.error;
    EXPECT_EQ(board::script_line(n.script.events.at(0)), "0.020000 key n");
}

// A command is held to one line and has no time: in "3 key a" the 3 stands where the verb belongs
// and is refused as an unknown one. A carriage return at the end, which a script's line may have,
// is refused here.
TEST(ScriptCommand, IsOneLineOfTheGrammarWithoutItsTime) {
    // Filled by the good command and then passed to the bad ones as well; after those only the
    // error is looked at.
    board::ScriptEvent e;
    std::string error;
    ASSERT_TRUE(board::parse_command("radio track 3  # a comment", board::script_verbs(), e, error)) << error;
    EXPECT_STREQ(board::verb_name(e), "radio track");
    EXPECT_EQ(e.number, 3);
    const struct {
        const char* text;
        const char* reason;
    } bad[] = {
        {"", "empty command"},        {"# only a comment", "empty command"},
        {"key a\nkey b", "one line"}, {"key a\r", "one line"},
        {"3 key a", "unknown verb"},  {"radio track 0", "radio track needs a number from 1 to"},
    };
    for (const auto& b : bad) {
        SCOPED_TRACE(b.text);
        EXPECT_FALSE(board::parse_command(b.text, board::script_verbs(), e, error));
        EXPECT_THAT(error, HasSubstr(b.reason));
        EXPECT_THAT(error, Not(HasSubstr(":1:"))) << "no script name or line";
    }
}

}  // namespace
