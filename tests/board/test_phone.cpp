// The phone model: what it answers to each command, what it shows, and the lines the
// user's choices send, all through the program's side of serial port 0.
#include "clib/fossil.h"
#include "clib/rtxapi.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "board/run/board.h"
#include "board/peers/phone.h"
#include "board/devices/serial.h"
#include "support/run.h"

namespace {

using testing::ElementsAre;
using testing::HasSubstr;

class PhoneOnPort0 : public testing::Test {
protected:
    testlib::Rig rig;
    // Looks the phone up by type and dereferences the result, so the rig must contain one.
    board::Phone& phone() { return *rig.b().find<board::Phone>(); }

    // A command line as the program sends it, and what came back while it waited.
    std::string command(const std::string& line) {
        // Adds the CR LF that ends a command; callers pass the bare line.
        for (const char c : line + "\r\n") fw::fossil_putbyte_wait(FOSSIL_EXT, static_cast<std::uint8_t>(c));
        // At 19200 8N1 a byte is ten bits, about 0.52 ms, so 0.6 ms a byte covers the line and 40
        // ms are added for the phone's pause and answer. "AT" waits 1 + 40 ms, a line of 600
        // characters 400 ms.
        return received(static_cast<int>(line.size() * 6 / 10 + 40));
    }

    // Lets the time pass first, then empties the input queue; a negative peek means nothing is
    // left. Bytes read here are gone, so the next call returns only what came later.
    std::string received(int ms) {
        fw::RTX_Sleep_Time(static_cast<std::uint16_t>(ms));
        std::string got;
        while (fw::fossil_peek_input(FOSSIL_EXT) >= 0)
            got.push_back(static_cast<char>(fw::fossil_getbyte_wait(FOSSIL_EXT)));
        return got;
    }

    bool logged(const std::string& what) { return testlib::has_line(rig.b().events().lines(), what); }
};

struct Command {
    const char* name;
    std::string line;
    bool ok;
    // Looked at only when ok is false, and matched as a substring of the logged reason.
    const char* why;  // part of the reason for an ERROR
};

// GoogleTest finds this by its name and signature and prints the case's name instead of its raw
// bytes.
void PrintTo(const Command& c, std::ostream* os) { *os << c.name; }

class PhoneCommands : public PhoneOnPort0, public testing::WithParamInterface<Command> {};

// A line must end up in exactly one of the two lists: accepted as it was sent, or refused with a
// reason. The fixture is new for each case, so the lists hold nothing else.
TEST_P(PhoneCommands, AnswersOkOrError) {
    const auto& c = GetParam();
    EXPECT_EQ(command(c.line), c.ok ? "\r\nOK\r\n" : "\r\nERROR\r\n");
    if (c.ok) {
        EXPECT_THAT(phone().accepted(), ElementsAre(c.line));
        EXPECT_TRUE(phone().refused().empty());
    } else {
        // An assertion that ends the test, since the lines below index the first entry.
        ASSERT_EQ(phone().refused().size(), 1u);
        // A command beyond the phone's buffer is kept as far as it was taken.
        EXPECT_EQ(phone().refused()[0].command, c.line.substr(0, board::Phone::kMaxCommand + 1));
        EXPECT_THAT(phone().refused()[0].why, HasSubstr(c.why));
        EXPECT_TRUE(phone().accepted().empty());
        EXPECT_TRUE(logged("ERROR for"));
    }
}

// The fixed part, from AT to the opening quote, is 19 characters and the closing quote makes 20,
// so 230 letters bring the command to exactly 250.
const std::string k250 = "AT*EASM=\"T\",2,1,1,\"" + std::string(250 - 20, 'x') + "\"";

// Limits are tested from both sides: titles of 15 and 16 characters, commands of 250 and 251. The
// item text is one byte per character, so 0xFC alone is accepted while the two-byte UTF-8 form of
// the same letter is refused.
INSTANTIATE_TEST_SUITE_P(
    Accessory, PhoneCommands,
    testing::Values(
        Command{"Attention", "AT", true, ""}, Command{"LowerCaseAttention", "at", true, ""},
        Command{"SupportQuestion", "AT*EAM=?", true, ""}, Command{"Entry", "AT*EAM=\"Tavo 846\"", true, ""},
        Command{"EntryWithoutQuotes", "AT*EAM=Tavo", false, "not in quotes"},
        Command{"EntryOfTwoFields", "AT*EAM=\"a\",\"b\"", false, "one field"},
        Command{"EntryOf16Characters", "AT*EAM=\"Sechzehn Zeichen\"", false, "longer than 15"},
        Command{"Submenu", "AT*EASM=\"T\",2,1,2,\"a\",\"b\"", true, ""},
        Command{"SubmenuTitleOf15", "AT*EASM=\"Fuenfzehn Zeich\",8,1,1,\"a\"", true, ""},
        Command{"SubmenuTitleOf16", "AT*EASM=\"Sechzehn Zeichen\",8,1,1,\"a\"", false, "longer than 15"},
        Command{"CountAboveTheItems", "AT*EASM=\"T\",2,1,3,\"a\",\"b\"", false, "the count says 3 items, 2 follow"},
        Command{"CountBelowTheItems", "AT*EASM=\"T\",2,1,1,\"a\",\"b\"", false, "the count says 1 items, 2 follow"},
        Command{"SelectedBeyondTheItems", "AT*EASM=\"T\",2,3,2,\"a\",\"b\"", false, "selected item 3"},
        Command{"SelectedZero", "AT*EASM=\"T\",2,0,1,\"a\"", false, "selected item 0"},
        Command{"NoItems", "AT*EASM=\"T\",2,1,0", false, "at least one item"},
        Command{"TooFewFields", "AT*EASM=\"T\",2,1", false, "needs a title"},
        Command{"StateNotANumber", "AT*EASM=\"T\",x,1,1,\"a\"", false, "state is not a number"},
        Command{"ItemWithoutQuotes", "AT*EASM=\"T\",2,1,1,a", false, "item 1 is not in quotes"},
        Command{"QuoteNotClosed", "AT*EASM=\"T\",2,1,1,\"a", false, "not closed"},
        Command{"QuoteInsideAnItem", "AT*EASM=\"T\",2,1,1,\"a\"b\"", false, "after a closing quote"},
        Command{"ControlByteInAnItem", "AT*EASM=\"T\",2,1,1,\"a\x01\"", false, "cannot show"},
        Command{"BackslashInAnItem", "AT*EASM=\"T\",2,1,1,\"a\\b\"", false, "cannot show"},
        Command{"Utf8IsNotTheSet", "AT*EASM=\"T\",2,1,1,\"\xC3\xBC\"", false, "cannot show"},
        Command{"Latin1LettersOfTheSet", "AT*EASM=\"T\",2,1,1,\"Gr\xFC\xDF \xC4\xD6\xDC\x7F\"", true, ""},
        Command{"Exactly250", k250, true, ""},
        Command{"Of251", "AT*EASM=\"T\",2,1,1,\"" + std::string(250 - 19, 'x') + "\"", false, "longer than 250"},
        Command{"Of600", "AT*EASM=\"T\",2,1,1,\"" + std::string(580, 'x') + "\"", false, "longer than 250"},
        Command{"UnknownCommand", "ATD0123", false, "not a command"}),
    [](const auto& p) { return std::string(p.param.name); });

// A line that does not start with AT gets no answer and enters neither list, but its line end must
// still clear it from the phone's buffer.
TEST_F(PhoneOnPort0, ALineWithoutAtIsIgnored) {
    EXPECT_EQ(command("hello"), "");
    EXPECT_TRUE(phone().accepted().empty());
    EXPECT_TRUE(phone().refused().empty());
    EXPECT_EQ(command("AT"), "\r\nOK\r\n") << "the next command is taken whole";
}

TEST_F(PhoneOnPort0, AnswersAfterTheCommandHasCrossedTheLine) {
    const board::Clock t0 = rig.b().machine().now();
    for (const char c : std::string("AT\r")) fw::fossil_putbyte_wait(FOSSIL_EXT, static_cast<std::uint8_t>(c));
    fw::RTX_Sleep_Time(1);
    // A peek of -1 means no byte is waiting: the answer may not appear right after the command.
    EXPECT_EQ(fw::fossil_peek_input(FOSSIL_EXT), -1);
    const std::string got = received(40);
    EXPECT_EQ(got, "\r\nOK\r\n");
    // The clocks one byte takes on the wire; the phone's pause is turned from milliseconds into
    // clocks so that the two can be added.
    const board::Clock frame = rig.b().part<board::SerialPort>().frame_clocks();
    const auto answer = static_cast<board::Clock>(board::Phone::kAnswerMs * rig.b().machine().hz() / 1000);
    // Three bytes out, the pause, six bytes back.
    EXPECT_GE(rig.b().machine().now() - t0, 9 * frame + answer);
}

// Changes only the program's side of the port, so the phone's setting no longer matches and the
// command goes unanswered.
TEST_F(PhoneOnPort0, AtAnotherRateNothingGetsThrough) {
    fw::fossil_setbaud(FOSSIL_EXT, 9600, 0, 8, 1);
    EXPECT_EQ(command("AT"), "");
    EXPECT_TRUE(logged("the port runs at 9600 8N1, the phone at 19200 8N1"));
    EXPECT_FALSE(phone().open());
}

TEST_F(PhoneOnPort0, ShowsEntryAndSubmenuInUtf8AsTheyChange) {
    EXPECT_FALSE(phone().open()) << "no entry to open yet";
    EXPECT_TRUE(logged("phone open: the menu has no accessory entry"));
    command("AT*EAM=\"Tavo 846\"");
    EXPECT_EQ(phone().screen().entry, "Tavo 846");
    EXPECT_TRUE(logged("phone: shows its menu with the entry \"Tavo 846\""));
    // The text goes out as single-byte characters, 0xFC for the u umlaut, while the screen and the
    // log below give it in UTF-8.
    command("AT*EASM=\"M\xFCnchen\",2,2,3,\"(Ordner abspielen)\",\"+Gr\xFC\xDF\",\"Caf\xE9\"");
    const auto& s = phone().screen();
    EXPECT_TRUE(s.submenu);
    EXPECT_EQ(s.title, "München");
    EXPECT_EQ(s.state, 2);
    EXPECT_EQ(s.selected, 2);
    EXPECT_THAT(s.items, ElementsAre("(Ordner abspielen)", "+Grüß", "Café"));
    // The brackets mark the selected item, here the second.
    EXPECT_TRUE(logged("phone: shows \"München\" (item 2 of 3): (Ordner abspielen) | [+Grüß] | Café"));
    // Remembers the log's length, so that sending the same page again can be seen to add no line.
    const std::size_t lines = rig.b().events().lines().size();
    command("AT*EASM=\"M\xFCnchen\",2,2,3,\"(Ordner abspielen)\",\"+Gr\xFC\xDF\",\"Caf\xE9\"");
    EXPECT_EQ(rig.b().events().lines().size(), lines) << "the same page again changes nothing on the screen";
}

TEST_F(PhoneOnPort0, TheUsersChoicesBecomeResultLines) {
    command("AT*EAM=\"Tavo 846\"");
    EXPECT_TRUE(phone().open());
    // Opening the entry sends a line by itself, framed by CR LF on both sides.
    EXPECT_EQ(received(20), "\r\n*EAAI\r\n");
    EXPECT_FALSE(phone().select(1)) << "no submenu shown yet";
    EXPECT_FALSE(phone().back());
    command("AT*EASM=\"T\",8,1,3,\"a\",\"b\",\"c\"");
    // The page has three items, so 4 is out of range, as is -1; neither may send anything.
    EXPECT_FALSE(phone().select(4));
    EXPECT_FALSE(phone().select(-1));
    EXPECT_EQ(received(20), "");
    EXPECT_TRUE(phone().select(3));
    EXPECT_EQ(received(20), "\r\n*EAMI: 3\r\n");
    EXPECT_TRUE(phone().screen().submenu) << "the page stays until the next one comes";
    // Choice 0 is valid although no item has that number: it is reported like the others, and it
    // leaves the submenu.
    EXPECT_TRUE(phone().select(0));
    EXPECT_EQ(received(20), "\r\n*EAMI: 0\r\n");
    EXPECT_FALSE(phone().screen().submenu);
    EXPECT_EQ(phone().screen().items.size(), 3u) << "the submenu last sent is kept";
    phone().send_line("RING");
    // The length is given because the text starts with a zero byte, which would otherwise end it.
    phone().send_raw(std::string("\0\xFF", 2));
    // Eight bytes: RING, its CR LF, and the two raw ones. send_line puts no CR LF in front, and
    // send_raw adds nothing at all.
    EXPECT_EQ(received(20), std::string("RING\r\n\0\xFF", 8));
}

TEST_F(PhoneOnPort0, ASilentPhoneTakesNothingAndSendsNothingUntilItIsBack) {
    command("AT*EAM=\"Tavo 846\"");
    // An unknown fault name is refused and changes nothing, so the phone can still be silenced
    // next.
    EXPECT_FALSE(phone().set_fault("loud"));
    EXPECT_TRUE(phone().set_fault("silent"));
    EXPECT_TRUE(logged("phone: fault silent"));
    EXPECT_EQ(command("AT*EASM=\"T\",8,1,1,\"a\""), "") << "no answer";
    EXPECT_FALSE(phone().screen().submenu) << "nor a page taken";
    phone().open();
    phone().send_line("RING");
    EXPECT_EQ(received(20), "") << "the user's choices do not reach the player";
    // Bytes that arrive while it is out of reach are lost: the next command is taken whole.
    for (const char c : std::string("AT*EA")) fw::fossil_putbyte_wait(FOSSIL_EXT, static_cast<std::uint8_t>(c));
    // Five bytes need about 2.6 ms at this rate, so 10 ms let them arrive while the phone is still
    // silent. Arriving after the fault ended, they would become the start of the next command.
    fw::RTX_Sleep_Time(10);
    EXPECT_TRUE(phone().set_fault("ok"));
    EXPECT_TRUE(logged("phone: fault silent ended"));
    EXPECT_EQ(command("AT"), "\r\nOK\r\n");
    EXPECT_EQ(phone().accepted().back(), "AT");
    // The entry sent before the fault is still held, so it can be opened without being sent again.
    EXPECT_TRUE(phone().open());
    EXPECT_EQ(received(20), "\r\n*EAAI\r\n");
}

}  // namespace
