// The changer link's decoder (tools/sigrok/kardo_changer) as sigrok-cli runs it on a pin
// trace: what it finds on the wire is what the co-processor completed and what went
// wrong on the link.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <ostream>
#include <regex>
#include <string>
#include <vector>

#include "board/devices/changer_coprocessor.h"
#include "changer/changer.h"
#include "suart/suart.h"
#include "support/run.h"
#include "support/sigrok.h"
#include "support/tables.h"

namespace {

using board::ChangerCoprocessor;
using testlib::Annotation;
using Request = ChangerCoprocessor::Request;
using Strings = std::vector<std::string>;

// Matches at position 0 only, so "try 2 of the read of register 13" and "read back 0x09, not 0x03"
// are not taken for completed transactions.
bool is_transaction(const std::string& t) {
    return t.rfind("read register ", 0) == 0 || t.rfind("write register ", 0) == 0;
}

// A transaction as the event log words it: without the register's name.
std::string unnamed(const std::string& t) { return std::regex_replace(t, std::regex(" \\([^)]*\\)"), ""); }

// The same without its tries.
std::string untried(const std::string& t) { return t.substr(0, t.rfind(", ")); }

// The text must be a transaction's, ending as in ", 2 tries"; stoi stops at the space and gives 2.
// Other text may have no number there, and stoi would then throw.
int tries_of(const std::string& t) { return std::stoi(t.substr(t.rfind(", ") + 2)); }

struct Logged {
    long long ns;
    std::string what;  // "read register 13 = 0x00, 1 try"
};

// Keeps the completed transactions of the run's event log in their logged order, with the time
// turned from seconds into nanoseconds.
std::vector<Logged> logged(const testlib::RunResult& r) {
    std::vector<Logged> out;
    for (const auto& l : r.events) {
        double s = 0;
        int used = 0;
        // sscanf returns 1 as soon as the time is read, even if "changer: " does not follow. %n is
        // stored only after that literal has matched, so a nonzero used proves the prefix and is
        // also the offset of the text behind it.
        if (std::sscanf(l.c_str(), "%lf changer: %n", &s, &used) == 1 && used > 0 && is_transaction(l.substr(used)))
            out.push_back({static_cast<long long>(s * 1e9), l.substr(static_cast<std::size_t>(used))});
    }
    return out;
}

// Passes the traced clock rate to the decoder stack, since the length of a bit on the wire depends
// on it. The result mixes transactions, retries and errors, and callers tell them apart by their
// text.
std::vector<Annotation> decoded(const testlib::TracedRun& t) {
    return testlib::sigrok_annotations(t.trace, {testlib::changer_stack(t.hz)}, "kardo_changer",
                                       "transactions:retries:errors");
}

struct Clocked {
    const char* name;
    double mhz;
};

// GoogleTest finds this by argument-dependent lookup and prints the name in place of the
// parameter's raw bytes.
void PrintTo(const Clocked& c, std::ostream* os) { *os << c.name; }

class ChangerTrace : public testing::TestWithParam<Clocked> {};

// Compares two independent accounts of the same run: the event log and what the decoder makes of
// the pins. Text, order and number of tries must agree, then the times are checked pair by pair.
TEST_P(ChangerTrace, TransactionsAreTheCoprocessorsOwn) {
    std::uint64_t commands = 0;
    const auto t = testlib::traced_scenario(
        GetParam().mhz, {}, [&](board::Board& b) { commands = b.part<ChangerCoprocessor>().commands(); });
    const auto log = logged(t.run);
    // Two empty lists would compare equal, so a run without transactions has to stop here.
    ASSERT_FALSE(log.empty()) << t.run.console;
    Strings want, got, others;
    for (const auto& l : log) want.push_back(l.what);
    std::vector<Annotation> done;
    std::uint64_t decoded_commands = 0;
    for (const auto& a : decoded(t)) {
        if (is_transaction(a.text)) {
            got.push_back(unnamed(a.text));
            done.push_back(a);
        } else if (a.text == "command 0xFF, no answer awaited") {
            ++decoded_commands;
        } else {
            others.push_back(a.text);
        }
    }
    EXPECT_EQ(got, want);
    EXPECT_THAT(others, testing::IsEmpty()) << "a clean link needs no second try";
    // Without this, a run that sent no command bytes would satisfy the next comparison with 0 on
    // both sides.
    EXPECT_GT(commands, 0u) << "the deselect pause sends its command byte";
    EXPECT_EQ(decoded_commands, commands);
    // The co-processor completes a transaction on its last request; the decoder where the
    // answer to it ends, one answer frame later.
    const long long frame_ns = static_cast<long long>(11 * 245 * 1e9 / t.hz);
    // Bounded by both lists because the comparison of got and want above does not end the test
    // when the lengths differ.
    for (std::size_t i = 0; i < done.size() && i < log.size(); ++i) {
        SCOPED_TRACE(log[i].what);
        const long long end = testlib::ns_of_sample(done[i].es);
        // The end may lie up to 1 µs before the logged time and up to two frames after it. A frame
        // is 11 bits of 245 clocks, 2695 clocks in all: 134.75 µs at 20 MHz, so the window reaches
        // 269.5 µs past the log entry.
        EXPECT_GE(end, log[i].ns - 1000);
        EXPECT_LE(end, log[i].ns + 2 * frame_ns);
    }
}

// Every seventh answer the co-processor gives goes astray in turn: missing, or one bit
// off (an answer of a read that disagrees, a wrong echo).
struct Injected {
    long long ns;
    std::string kind;
    unsigned reg;
    // True for a fault on a read request, including the read-back that belongs to a write; the
    // count of tries below depends on this distinction.
    bool on_read;
};

TEST_P(ChangerTrace, ErrorsAreTheFaultsPutOnTheLink) {
    std::vector<Injected> injected;
    const double hz = GetParam().mhz * 1e6;
    const auto t = testlib::traced_scenario(GetParam().mhz, [&](board::Board& b) {
        // The counters are shared pointers because the hook is called after this setup function's
        // locals are gone, and because a lambda that is not mutable can still change what they
        // point to.
        auto answered = std::make_shared<unsigned>(0);
        auto open_reg = std::make_shared<unsigned>(0);
        b.part<ChangerCoprocessor>().set_answer_hook([&injected, answered, open_reg, hz](const Request& r, int answer) {
            // A read request has the ninth bit set and 0x80 in its byte: 0x8D asks for register
            // 13, as 0x8D & 0x7F is 13.
            const bool read = r.ninth && (r.byte & 0x80);
            // The value byte of a write has no ninth bit and does not name its register, so the
            // register is remembered from the request that opened the write.
            if (r.ninth && !read) *open_reg = r.byte;
            // A request that gets no answer anyway is passed through and not counted, so the
            // seventh is counted among real answers.
            if (answer < 0 || ++*answered % 7 != 0) return answer;
            const auto ns = static_cast<long long>(static_cast<double>(r.start) * 1e9 / hz);
            const unsigned reg = read ? r.byte & 0x7Fu : r.ninth ? r.byte : *open_reg;
            // Answers 7, 21, 35 have their lowest bit flipped; answers 14, 28, 42 are dropped.
            if (*answered % 14 == 0) {
                injected.push_back({ns, "answer missing", reg, read});
                return -1;
            }
            // The kind must be worded exactly as the decoder's text before its colon, since the
            // two are compared as strings.
            injected.push_back({ns, read ? "answers disagree" : "wrong echo", reg, read});
            return answer ^ 0x01;
        });
    });
    const auto log = logged(t.run);
    ASSERT_FALSE(injected.empty());

    Strings want_errors, got_errors, want_done, got_done;
    for (const auto& i : injected) want_errors.push_back(i.kind + " " + std::to_string(i.reg));
    // The log's tries are left out here; the loop below checks the decoder's count against the
    // injected faults instead.
    for (const auto& l : log) want_done.push_back(untried(l.what));
    const std::regex reg(" register (\\d+)");
    const auto bit_ns = static_cast<long long>(245 * 1e9 / hz);
    std::size_t retries = 0;
    for (const auto& a : decoded(t)) {
        if (is_transaction(a.text)) {
            got_done.push_back(untried(unnamed(a.text)));
            // One more try for each fault on its own requests (not on a write's
            // read-back). Its last answer ends a bit after the next request began.
            const bool read = a.text[0] == 'r';
            // Two bit times are taken off the end, 24.5 µs at 20 MHz, so that a fault on the first
            // request of the next transaction is not counted for this one.
            const long long from = testlib::ns_of_sample(a.ss) - 20, to = testlib::ns_of_sample(a.es) - 2 * bit_ns;
            int faults = 0;
            for (const auto& i : injected)
                if (i.on_read == read && i.ns >= from && i.ns <= to) ++faults;
            // One fault inside the window must read "2 tries", none "1 try".
            EXPECT_EQ(tries_of(a.text), 1 + faults) << a.text;
        } else if (a.text.rfind("try ", 0) == 0) {
            ++retries;
        } else if (a.text.rfind("command ", 0) != 0) {
            std::smatch m;
            std::regex_search(a.text, m, reg);
            // Cuts "answer missing: value 0x03 of register 5 (track)" down to "answer missing 5".
            // A give-up message has no colon, stays whole and so breaks the comparison with the
            // injected faults.
            got_errors.push_back(a.text.substr(0, a.text.find(':')) + " " + m[1].str());
        }
    }
    EXPECT_EQ(got_errors, want_errors);
    EXPECT_EQ(retries, injected.size()) << "each fault fails one try";
    EXPECT_EQ(got_done, want_done);
}

// The names become part of the test names, where GoogleTest accepts letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Clocks, ChangerTrace, testing::Values(Clocked{"At20MHz", 20}, Clocked{"At40MHz", 40}),
                         [](const auto& p) { return std::string(p.param.name); });

// --- single transactions, as a person reads them --------------------------------------

// Answers to the requests `byte` (with its ninth bit) in turn from a list; the wire rules
// for the others and once the list is spent. -1: no answer.
ChangerCoprocessor::AnswerHook answers(std::uint8_t byte, bool ninth, std::vector<int> list) {
    // The position is shared by copies of the hook, so the list is used up once however often the
    // hook is copied. A -1 uses up an entry like any other answer.
    auto next = std::make_shared<std::size_t>(0);
    return [=](const Request& r, int answer) {
        if (r.byte == byte && r.ninth == ninth && *next < list.size()) return list[(*next)++];
        return answer;
    };
}

// set_up may be empty and is then skipped; calls is invoked unchecked and must be set.
struct LinkCase {
    const char* name;
    std::function<void(ChangerCoprocessor&)> set_up;
    std::function<void()> calls;  // the firmware's side
    Strings annotations;          // transactions, retries and errors, in order
};

void PrintTo(const LinkCase& c, std::ostream* os) { *os << c.name; }

// A link that never answers in time: every try of a read of register 13 fails, one
// late answer after each when `late`.
Strings read_given_up(bool late) {
    // Gives 60 lines, 30 missing answers, 29 further tries and one failure, or 90 with the late
    // answers. The failure comes before the thirtieth late answer, because the read has given up
    // by the time that answer arrives.
    Strings s;
    for (int i = 1; i <= 30; ++i) {
        if (i > 1) s.push_back("try " + std::to_string(i) + " of the read of register 13 (track request)");
        s.push_back("answer missing: read request of register 13 (track request)");
        if (i == 30) s.push_back("read of register 13 (track request) failed after 30 tries");
        if (late) s.push_back("answer 0x12 after the player stopped waiting");
    }
    return s;
}

// The value read is dropped: these cases judge what went over the wire, not what the caller got.
void read13() {
    std::uint8_t v = 0;
    fw::chg_ReadRegister(13, &v);
}

void write5() { fw::chg_WriteRegister(5, 0x03); }

class ChangerLink : public testing::TestWithParam<LinkCase> {};

TEST_P(ChangerLink, AnnotatesWhatWentOverTheWire) {
    const auto& c = GetParam();
    const auto trace = (testlib::temp_folder("link") / "pins.vcd").string();
    // Declared outside the block because the decoder needs the clock rate after the rig is gone.
    double hz = 0;
    {
        testlib::Rig rig([&](board::BoardOptions& o) { o.trace = trace; });
        board::Board& b = rig.b();
        hz = b.machine().hz();
        fw::suart_Init(6, 5);
        // Set before the case's own set_up, which may therefore replace it. The read cases expect
        // this 0x12.
        b.part<ChangerCoprocessor>().set_reg(13, 0x12);
        if (c.set_up) c.set_up(b.part<ChangerCoprocessor>());
        c.calls();
        // The firmware returns once it has given up, so without this extra time the thirtieth late
        // answer would be absent from the trace.
        b.machine().advance(b.machine().clocks_for_us(3000));  // a late answer's time
        b.finish();
    }
    Strings got;
    for (const auto& a : testlib::sigrok_annotations(trace, {testlib::changer_stack(hz)}, "kardo_changer",
                                                     "transactions:retries:errors"))
        got.push_back(a.text);
    EXPECT_EQ(got, c.annotations);
}

INSTANTIATE_TEST_SUITE_P(
    Transactions, ChangerLink,
    testing::Values(
        LinkCase{"ReadWithThreeAgreeingAnswers", {}, read13, {"read register 13 (track request) = 0x12, 1 try"}},
        LinkCase{"ReadWhoseThirdAnswerDisagrees",
                 [](ChangerCoprocessor& p) {
                     // Spoils the first try alone: its three requests use up the list, and the
                     // second try gets the register's real 0x12 three times.
                     p.set_answer_hook(answers(0x8D, true, {0x12, 0x12, 0x13}));
                 },
                 read13,
                 {"answers disagree: 0x12, 0x12, 0x13 from register 13 (track request)",
                  "try 2 of the read of register 13 (track request)",
                  "read register 13 (track request) = 0x12, 2 tries"}},
        LinkCase{"ReadWithoutAFirstAnswer",
                 [](ChangerCoprocessor& p) { p.set_answer_hook(answers(0x8D, true, {-1})); },
                 read13,
                 {"answer missing: read request of register 13 (track request)",
                  "try 2 of the read of register 13 (track request)",
                  "read register 13 (track request) = 0x12, 2 tries"}},
        LinkCase{"ReadOfARegisterWithoutAName",
                 {},
                 [] {
                     std::uint8_t v = 0;
                     fw::chg_ReadRegister(2, &v);
                 },
                 {"read register 2 = 0x00, 1 try"}},
        LinkCase{"ReadOfASilentLinkGivesUp", [](ChangerCoprocessor& p) { p.set_fault("silent"); }, read13,
                 read_given_up(false)},
        LinkCase{"AnswersAfterThePlayersWaitAreMissing", [](ChangerCoprocessor& p) { p.set_fault("slow"); }, read13,
                 read_given_up(true)},
        LinkCase{"WriteReadBack", {}, write5, {"write register 5 (track) = 0x03, 1 try"}},
        LinkCase{"WriteWithAWrongRegisterEcho",
                 [](ChangerCoprocessor& p) { p.set_answer_hook(answers(5, true, {4})); },
                 write5,
                 {"wrong echo: 0x04 for register 5 (track)", "try 2 of the write of register 5 (track)",
                  "write register 5 (track) = 0x03, 2 tries"}},
        LinkCase{"WriteWithoutTheValuesEcho",
                 [](ChangerCoprocessor& p) { p.set_answer_hook(answers(3, false, {-1})); },
                 write5,
                 {"answer missing: value 0x03 of register 5 (track)", "try 2 of the write of register 5 (track)",
                  "write register 5 (track) = 0x03, 2 tries"}},
        LinkCase{"WriteThatReadsBackAnotherValue",
                 [](ChangerCoprocessor& p) {
                     // Three equal answers make the read-back itself succeed with 9. That differs
                     // from the 3 written, so the whole write is repeated, and with the list spent
                     // the second read-back gives 3.
                     p.set_answer_hook(answers(0x85, true, {9, 9, 9}));
                 },
                 write5,
                 {"read back 0x09, not 0x03: register 5 (track)", "try 2 of the write of register 5 (track)",
                  "write register 5 (track) = 0x03, 2 tries"}},
        LinkCase{"WriteWhoseReadBackTriesAgain",
                 [](ChangerCoprocessor& p) {
                     // The read-back's second answer is missing, so the read-back alone is
                     // repeated and the write still counts 1 try.
                     p.set_answer_hook(answers(0x85, true, {3, -1}));
                 },
                 write5,
                 {"answer missing: read request of register 5 (track)",
                  "try 2 of the read of register 5 (track) (read-back)", "write register 5 (track) = 0x03, 1 try"}},
        LinkCase{"StrobeIsNotReadBack",
                 {},
                 [] { fw::chg_WriteRegister(63, 1); },
                 {"write register 63 (update strobe) = 0x01, 1 try"}},
        LinkCase{"CommandAwaitsNoAnswer", {}, [] { fw::suart_TxChar_91(0xFF); }, {"command 0xFF, no answer awaited"}}),
    [](const auto& p) { return std::string(p.param.name); });

}  // namespace
