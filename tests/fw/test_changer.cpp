// Register transactions against the co-processor model: what went over the line, in
// what order and with what pauses, and what the bank holds afterwards.
#include "changer/changer.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "board/devices/changer_coprocessor.h"
#include "clib/rtxapi.h"
#include "suart/suart.h"
#include "support/link.h"
#include "support/run.h"

namespace {

using board::ChangerCoprocessor;
using board::Clock;
using Request = ChangerCoprocessor::Request;

struct Chg {
    testlib::Rig rig;
    explicit Chg(const std::function<void(board::BoardOptions&)>& tweak = {}) : rig(tweak) {
        fw::suart_Init(6, 5);
        copro().record(true);
    }
    ChangerCoprocessor& copro() { return rig.b().part<board::ChangerCoprocessor>(); }
    Clock ms(double m) { return static_cast<Clock>(m * rig.b().machine().hz() / 1000); }
    // The requests as "R13" (read), "A13" (a write's register), "V12" (a value byte).
    std::vector<std::string> line() {
        std::vector<std::string> out;
        for (const auto& r : copro().requests()) {
            const char kind = !r.ninth ? 'V' : (r.byte & 0x80) ? 'R' : 'A';
            out.push_back(kind + std::to_string(r.ninth && (r.byte & 0x80) ? r.byte & 0x7F : r.byte));
        }
        return out;
    }
    std::vector<Clock> starts() {
        std::vector<Clock> out;
        for (const auto& r : copro().requests()) out.push_back(r.start);
        return out;
    }
};

using Strings = std::vector<std::string>;

// Answers to the read requests of one register, in turn, from a list; the wire rules
// for everything else and once the list is spent.
ChangerCoprocessor::AnswerHook read_answers(unsigned reg, std::vector<int> answers) {
    // Held by shared pointer because a std::function copies its target: all copies then advance
    // one position. It also lets the lambda, whose captures are const, change the count.
    auto next = std::make_shared<std::size_t>(0);
    return [reg, answers, next](const Request& r, int answer) {
        // An entry is used up just by a matching read request, so writes and reads of other
        // registers do not shift the list. An entry of -1 stands for no answer.
        if (r.ninth && r.byte == (0x80 | reg) && *next < answers.size()) return answers[(*next)++];
        return answer;
    };
}

// --- reads ---------------------------------------------------------------------------

TEST(ChgRead, ThreeAgreeingAnswersAndTheRepeatedTry) {
    struct Case {
        const char* what;
        std::vector<int> answers;
        Strings line;
        std::size_t pause_before;  // request that follows the 1 ms sleep; 0: none
        std::uint8_t value;
    };
    const Case cases[] = {
        {"three agree", {0x12, 0x12, 0x12}, {"R13", "R13", "R13"}, 0, 0x12},
        {"the third differs",
         {0x12, 0x12, 0x13, 0x12, 0x12, 0x12},
         {"R13", "R13", "R13", "R13", "R13", "R13"},
         3,
         0x12},
        {"the second differs", {0x12, 0x40, 0x40, 0x40, 0x40}, {"R13", "R13", "R13", "R13", "R13"}, 2, 0x40},
        {"no first answer", {-1, 0x07, 0x07, 0x07}, {"R13", "R13", "R13", "R13"}, 1, 0x07},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Chg t;
        t.copro().set_answer_hook(read_answers(13, c.answers));
        std::uint8_t v = 0;
        EXPECT_TRUE(fw::chg_ReadRegister(13, &v));
        EXPECT_EQ(v, c.value);
        EXPECT_EQ(t.line(), c.line);
        const auto at = t.starts();
        for (std::size_t i = 1; i < at.size(); ++i) {
            if (i == c.pause_before)
                EXPECT_GE(at[i] - at[i - 1], t.ms(1)) << "a failed try, then 1 ms";
            else
                EXPECT_LT(at[i] - at[i - 1], t.ms(0.5)) << "requests of a try follow at once";
        }
    }
}

TEST(ChgRead, NumbersOf128AndMoreNeverGoOut) {
    for (const unsigned reg : {128u, 200u, 255u}) {
        SCOPED_TRACE(reg);
        Chg t;
        std::uint8_t v = 0;
        EXPECT_FALSE(fw::chg_ReadRegister(static_cast<std::uint8_t>(reg), &v));
        EXPECT_FALSE(fw::chg_WriteRegister(static_cast<std::uint8_t>(reg), 1));
        EXPECT_EQ(v, 0xFF);
        EXPECT_TRUE(t.line().empty());
    }
}

// --- writes --------------------------------------------------------------------------

TEST(ChgWrite, EchoesThenTheReadBackExceptForTheStrobe) {
    struct Case {
        const char* what;
        unsigned reg;
        ChangerCoprocessor::AnswerHook hook;
        Strings line;
    };
    // The first register echo of a write to 5 comes back wrong.
    auto bad_echo = std::make_shared<bool>(true);
    const Case cases[] = {
        {"a write", 5, {}, {"A5", "V66", "R5", "R5", "R5"}},
        {"the strobe", 63, {}, {"A63", "V66"}},
        {"a wrong register echo",
         5,
         [bad_echo](const Request& r, int answer) {
             if (r.ninth && r.byte == 5 && *bad_echo) {
                 *bad_echo = false;
                 return 6;
             }
             return answer;
         },
         {"A5", "A5", "V66", "R5", "R5", "R5"}},
        {"a wrong value echo",
         5,
         [](const Request& r, int answer) { return !r.ninth && r.byte == 66 && answer == 66 ? 67 : answer; },
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Chg t;
        if (c.hook) t.copro().set_answer_hook(c.hook);
        const bool ok = fw::chg_WriteRegister(static_cast<std::uint8_t>(c.reg), 66);
        EXPECT_EQ(t.copro().reg(c.reg), 66);
        if (c.line.empty()) {  // never verified: every try fails after the value
            EXPECT_FALSE(ok);
            const auto l = t.line();
            ASSERT_EQ(l.size(), 100u);
            for (std::size_t i = 0; i < l.size(); i += 2) EXPECT_EQ(l[i] + l[i + 1], "A5V66");
            continue;
        }
        EXPECT_TRUE(ok);
        EXPECT_EQ(t.line(), c.line);
        if (c.line.size() > 1 && c.line[1] == "A5") {
            const auto at = t.starts();
            EXPECT_GE(at[1] - at[0], t.ms(3)) << "the failed try, then 3 ms";
        }
    }
}

TEST(ChgDiskName, EightCharactersPaddedWithSpaces) {
    struct Case {
        const char* name;
        const char* shown;
    };
    for (const Case c : {Case{"", "        "}, Case{"ABC", "ABC     "}, Case{"ABCDEFGH", "ABCDEFGH"},
                         Case{"ABCDEFGHIJ", "ABCDEFGH"}}) {
        SCOPED_TRACE(c.name);
        Chg t;
        // Filled with a visible character so that a position which was not overwritten, instead of
        // padded, shows up in the result.
        for (unsigned r = 64; r < 72; ++r) t.copro().set_reg(r, '#');
        EXPECT_TRUE(fw::chg_SendDiskName(c.name));
        std::string shown;
        for (unsigned r = 64; r < 72; ++r) shown.push_back(static_cast<char>(t.copro().reg(r)));
        EXPECT_EQ(shown, c.shown);
        EXPECT_EQ(t.copro().reg(72), 0) << "nothing after the eighth";
        Strings writes;
        for (const auto& s : t.line())
            if (s[0] == 'A') writes.push_back(s);
        EXPECT_EQ(writes, (Strings{"A64", "A65", "A66", "A67", "A68", "A69", "A70", "A71"}));
        const auto at = t.starts();
        // Each character costs five requests, A, V and three R, so indexes 5, 10, 15 and so on are
        // the first request of the next character. The gap before each must contain the sleep.
        for (std::size_t i = 5; i < at.size(); i += 5) EXPECT_GE(at[i] - at[i - 1], t.ms(1)) << "1 ms after each";
    }
}

// --- a faulty co-processor -----------------------------------------------------------

TEST(ChgSilent, AReadCosts30TriesAndAWrite50WithTheirSleeps) {
    struct Case {
        bool write;
        std::size_t tries;
        double sleep_ms;
    };
    for (const Case c : {Case{false, 30, 1}, Case{true, 50, 3}}) {
        SCOPED_TRACE(c.write ? "write" : "read");
        Chg t;
        testlib::LinkProbe probe(t.rig.b());
        t.copro().set_fault("silent");
        std::uint8_t v = 0;
        const bool ok = c.write ? fw::chg_WriteRegister(8, 1) : fw::chg_ReadRegister(8, &v);
        const Clock end = t.rig.b().machine().now();
        EXPECT_FALSE(ok);
        if (!c.write) {
            EXPECT_EQ(v, 0xFF);
        }
        // Each try: the read of the byte, the eleven writes of the request frame, the
        // 600 polls; then the sleep up to the next try's first access.
        const auto& acc = probe.accesses();
        const std::size_t per_try = 1 + 11 + 600;
        ASSERT_EQ(acc.size(), c.tries * per_try);
        std::vector<Clock> try_start, try_end;
        for (std::size_t k = 0; k < c.tries; ++k) {
            try_start.push_back(acc[k * per_try].at);
            try_end.push_back(acc[k * per_try + per_try - 1].at);
        }
        Clock slept = 0;
        for (std::size_t k = 0; k < c.tries; ++k) {
            const Clock next = k + 1 < c.tries ? try_start[k + 1] : end;
            const Clock gap = next - try_end[k];
            EXPECT_GE(gap, t.ms(c.sleep_ms));
            EXPECT_LT(gap, t.ms(c.sleep_ms) + 500) << "the sleep and the call into the RTOS";
            slept += gap;
        }
        EXPECT_GE(slept, t.ms(c.sleep_ms * static_cast<double>(c.tries)));
        EXPECT_LT(slept, t.ms(c.sleep_ms * static_cast<double>(c.tries)) + 500 * c.tries);
    }
}

TEST(ChgBadReadBack, EachWriteTryFailsAWholeRead) {
    Chg t([](board::BoardOptions& o) { o.changer_fault = "bad-readback"; });
    EXPECT_FALSE(fw::chg_WriteRegister(9, 0x21));
    EXPECT_EQ(t.copro().reg(9), 0x21) << "stored, but never read back";
    const auto l = t.line();
    // 50 tries: the two echoes, then 30 read tries that fail at their second answer.
    ASSERT_EQ(l.size(), 50u * (2 + 30 * 2));
    // One write try is 2 + 60 = 62 requests, so k * 62 is its register byte and k * 62 + 61 its
    // last read. The value 0x21 shows as "V33".
    for (std::size_t k = 0; k < 50; ++k) {
        EXPECT_EQ(l[k * 62], "A9");
        EXPECT_EQ(l[k * 62 + 1], "V33");
        EXPECT_EQ(l[k * 62 + 61], "R9");
    }
}

TEST(ChgNoisy, NoAcceptedReadOrWriteDiffersFromTheRegister) {
    Chg t([](board::BoardOptions& o) {
        o.changer_fault = "noisy";
        o.changer_noise = 0.01;
        o.changer_seed = 7;
    });
    // Thousands of transactions would fill the request list for nothing; request_count() goes on
    // counting without it.
    t.copro().record(false);
    unsigned reads = 0, writes = 0, failed = 0;
    std::uint32_t x = 12345;
    for (int i = 0; i < 3000; ++i) {
        // A fixed linear congruential sequence, relying on unsigned wraparound at 32 bits, so each
        // run uses the same registers and values.
        x = x * 1103515245u + 12345u;
        const auto reg = static_cast<std::uint8_t>((x >> 8) % 60);  // not the strobe: every write is read back
        const auto value = static_cast<std::uint8_t>(x >> 16);
        if (i % 3 == 0) {
            if (fw::chg_WriteRegister(reg, value)) {
                ++writes;
                EXPECT_EQ(t.copro().reg(reg), value) << "write " << int(reg);
            } else {
                ++failed;
            }
        } else {
            std::uint8_t v = 0;
            if (fw::chg_ReadRegister(reg, &v)) {
                ++reads;
                // Compared with what the model holds now, not with the last value written, so the
                // check stays valid after a write that reported failure.
                EXPECT_EQ(v, t.copro().reg(reg)) << "read " << int(reg);
            } else {
                ++failed;
            }
        }
    }
    // Of 3000 calls, 1000 are writes and 2000 are reads. These lower bounds make sure that the
    // comparisons above were really carried out for most of them.
    EXPECT_GT(reads, 1500u);
    EXPECT_GT(writes, 700u);
    // Without errors the requests would be 1000 * 5 + 2000 * 3 = 11000. Passing 12000 proves that
    // tries were repeated.
    EXPECT_GT(t.copro().request_count(), 3000u * 4) << "the errors cost tries";
}

// --- the player's view of the link (the measure of the benchmarks) ------------------

// Reads of registers that hold a spread of values: the view takes the player to accept
// exactly what chg_ReadRegister returned, and calls wrong what the register does not hold.
TEST(ChgView, TakesTheReadsTheFirmwareAccepted) {
    struct Case {
        const char* what;
        double clock_error;
        double noise;  // 0: no bit errors
        bool wrong;    // whether values the registers do not hold are accepted
        bool failed;   // whether tries fail
    };
    const Case cases[] = {
        {"a sound link", 0, 0, false, false},
        // The answer's bits are short: the player's eighth sample falls into its stop bit,
        // bit 7 is read as 1 each time, and three answers agree on it.
        {"a fast co-processor clock", -5, 0, true, false},
        {"bit errors", 0, 0.02, false, true},
    };
    const std::uint8_t values[] = {0x00, 0x7F, 0x80, 0x15, 0xC3, 0x40, 0xFF, 0x01};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Chg t([&](board::BoardOptions& o) {
            o.changer_clock_error = c.clock_error;
            if (c.noise > 0) {
                o.changer_fault = "noisy";
                o.changer_noise = c.noise;
            }
        });
        testlib::LinkView view(t.rig.b());
        for (unsigned r = 0; r < 32; ++r) t.copro().set_reg(r, values[r % 8]);
        std::vector<std::pair<unsigned, unsigned>> accepted;
        unsigned wrong = 0;
        for (unsigned i = 0; i < 96; ++i) {
            const auto reg = static_cast<std::uint8_t>(i % 32);
            std::uint8_t v = 0;
            if (!fw::chg_ReadRegister(reg, &v)) continue;
            accepted.emplace_back(reg, v);
            if (v != t.copro().reg(reg)) ++wrong;
        }
        std::vector<std::pair<unsigned, unsigned>> seen;
        for (const auto& r : view.reads()) seen.emplace_back(r.reg, r.value);
        EXPECT_EQ(seen, accepted);
        EXPECT_EQ(view.wrong_reads().size(), wrong);
        for (const auto& w : view.wrong_reads()) {
            EXPECT_NE(w.read.value, w.read.truth);
            EXPECT_FALSE(w.stale) << "no register changes here";
        }
        EXPECT_EQ(wrong > 0, c.wrong);
        EXPECT_EQ(view.counts().read_tries_failed > 0, c.failed);
        EXPECT_EQ(view.counts().garbled > 0, c.wrong || c.failed) << "exchanges off the wire rules";
        EXPECT_EQ(view.counts().register_changed, 0u);
        if (c.noise == 0) {
            EXPECT_EQ(view.counts().exchanges, t.copro().requests().size());
        }
    }
}

TEST(ChgView, CountsTheWritesAndTheTriesThatFailed) {
    // The first echo of register 9 comes back wrong: one try fails, the second is verified.
    auto first = std::make_shared<bool>(true);
    Chg t;
    testlib::LinkView view(t.rig.b(), [first](const Request& r, int answer) {
        if (r.ninth && r.byte == 9 && *first) {
            *first = false;
            return 8;
        }
        return answer;
    });
    EXPECT_TRUE(fw::chg_WriteRegister(9, 0x21));
    EXPECT_TRUE(fw::chg_WriteRegister(63, 0x01));
    EXPECT_EQ(view.counts().writes, 2u);
    EXPECT_EQ(view.counts().write_tries_failed, 1u);
    EXPECT_EQ(view.counts().wrong_writes, 0u);
    EXPECT_EQ(view.counts().timeouts, 0u);
    EXPECT_TRUE(view.stray_stores().empty()) << "each store the player sent";
    ASSERT_EQ(view.reads().size(), 1u) << "the read-back of register 9";
    EXPECT_EQ(view.reads()[0].value, 0x21);
}

// The radio sets the register between two answers of a try: by the rules the try fails,
// though every answer was the register's value; or, the third answer lost on the way and
// the old value come instead, the read is accepted with the value the register held before.
TEST(ChgView, ARegisterThatChangesDuringARead) {
    struct Case {
        const char* what;
        int third;  // the third answer
        std::uint8_t value;
        std::uint64_t changed, wrong;
    };
    for (const Case k :
         {Case{"the try fails", 0x22, 0x22, 1, 0}, Case{"the old value comes again", 0x11, 0x11, 0, 1}}) {
        SCOPED_TRACE(k.what);
        Chg t;
        board::ChangerCoprocessor& c = t.copro();
        auto n = std::make_shared<int>(0);
        c.set_reg(13, 0x11);
        testlib::LinkView view(t.rig.b(), [n, &c, k](const Request& r, int answer) {
            if (!r.ninth || r.byte != (0x80 | 13)) return answer;
            if (++*n == 3) {
                c.set_reg(13, 0x22);
                return k.third;
            }
            return answer;
        });
        std::uint8_t v = 0;
        EXPECT_TRUE(fw::chg_ReadRegister(13, &v));
        EXPECT_EQ(v, k.value);
        EXPECT_EQ(view.counts().register_changed, k.changed);
        ASSERT_EQ(view.wrong_reads().size(), k.wrong);
        if (k.wrong) {
            EXPECT_TRUE(view.wrong_reads()[0].stale);
            EXPECT_EQ(view.wrong_reads()[0].read.truth, 0x22);
        }
    }
}

// A request that the co-processor takes for a write's register while the player takes the
// try as failed (here: its echo changed on the way): the next value byte is stored where
// the player never meant to write.
TEST(ChgView, AStoreThePlayerDidNotSendIsStray) {
    Chg t;
    testlib::LinkView view(t.rig.b(),
                           [](const Request& r, int answer) { return r.ninth && r.byte == 15 ? 0x8F : answer; });
    std::uint8_t echo = 0;
    ASSERT_TRUE(fw::suart_Tx91RxChar(15, &echo));  // the co-processor opens a write of 15
    EXPECT_EQ(echo, 0x8F);
    ASSERT_TRUE(fw::suart_Tx90RxChar(0x8F, &echo));
    EXPECT_EQ(t.copro().reg(15), 0x8F);
    ASSERT_EQ(view.stray_stores().size(), 1u);
    EXPECT_EQ(view.stray_stores()[0].reg, 15);
    EXPECT_EQ(view.stray_stores()[0].value, 0x8F);
    EXPECT_EQ(view.counts().write_tries_failed, 1u);
}

}  // namespace
