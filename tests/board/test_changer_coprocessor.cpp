// The changer co-processor model: where it samples the player's frames, how far its
// bit clock may be off, its faults, its transactions in the event log and its state file.
#include "board/devices/changer_coprocessor.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "changer/changer.h"
#include "clib/rtxapi.h"
#include "suart/suart.h"
#include "support/link.h"
#include "support/run.h"
#include "support/tables.h"
#include "support/vcd.h"

namespace {

namespace fs = std::filesystem;
using board::ChangerCoprocessor;
using board::Clock;
using testing::HasSubstr;
using testlib::LinkProbe;
using testlib::Rig;

// Plain substring search that keeps the order of the log. A short pattern also matches longer
// lines: "fault silent" finds "fault silent ended" too.
std::vector<std::string> lines_with(const std::vector<std::string>& lines, const std::string& what) {
    std::vector<std::string> out;
    for (const auto& l : lines)
        if (l.find(what) != std::string::npos) out.push_back(l);
    return out;
}

// Binary mode keeps the byte count exact for the size checks. A file that can't be opened reads as
// an empty string.
std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// --- sampling ----------------------------------------------------------------------

TEST(ChangerSampling, EachBitInItsMiddleAtItsOwnBitClock) {
    for (const double error : {0.0, 3.0, -3.0}) {
        SCOPED_TRACE(error);
        Rig rig([error](board::BoardOptions& o) { o.changer_clock_error = error; });
        LinkProbe probe(rig.b());
        fw::suart_Init(6, 5);
        ChangerCoprocessor& c = rig.b().part<board::ChangerCoprocessor>();
        c.record(true);
        probe.clear();
        fw::suart_TxChar_91(0x55);  // 0 1010 1010 1 1
        fw::cpu_Clocks(2000);       // up to its answer, when it takes the frame's samples
        const auto& s = c.samples();
        ASSERT_GE(s.size(), 11u);
        const Clock start = probe.edges(LinkProbe::kTx).front().at;
        const double bit = 245.0 * (1 + error / 100);
        const bool want[] = {false, true, false, true, false, true, false, true, false, true, true};
        for (unsigned k = 0; k < 11; ++k) {
            const auto& x = s[s.size() - 11 + k];
            EXPECT_EQ(x.at - start, static_cast<Clock>(std::llround((k + 0.5) * bit))) << k;
            EXPECT_EQ(x.level, want[k]) << k;
        }
        ASSERT_FALSE(c.requests().empty());
        EXPECT_EQ(c.requests().back().byte, 0x55);
        EXPECT_TRUE(c.requests().back().ninth);
        EXPECT_EQ(c.false_starts(), 1u) << "the short low level while suart_Init sets the pins up";
    }
}

// Reads and writes of a spread of values; the number that failed or needed a retry.
int failures_at(double error) {
    Rig rig([error](board::BoardOptions& o) { o.changer_clock_error = error; });
    fw::suart_Init(6, 5);
    ChangerCoprocessor& c = rig.b().part<board::ChangerCoprocessor>();
    int bad = 0;
    for (const unsigned v : {0x00u, 0xFFu, 0x55u, 0xAAu, 0x0Fu, 0xF0u, 0x81u, 0x7Eu}) {
        const auto reg = static_cast<std::uint8_t>(v % 60);  // not the strobe: each write is read back
        const std::uint64_t before = c.request_count();
        if (!fw::chg_WriteRegister(reg, static_cast<std::uint8_t>(v)) || c.request_count() - before != 5) ++bad;
        std::uint8_t got = 0;
        if (!fw::chg_ReadRegister(reg, &got) || got != v || c.reg(reg) != v) ++bad;
    }
    return bad;
}

TEST(ChangerSampling, TheMarginOfItsBitClock) {
    // Outward from 0 % in steps of 0.1 %, each way, to the first error that costs a try.
    double limit[2] = {0, 0};
    for (int side = 0; side < 2; ++side) {
        const double sign = side ? -1.0 : 1.0;
        // Whole tenths as the counter keep the steps exact; adding 0.1 repeatedly would drift.
        for (int tenth = 1; tenth <= 100; ++tenth) {
            if (failures_at(sign * tenth / 10.0) != 0) {
                limit[side] = sign * tenth / 10.0;
                break;
            }
        }
        // Zero still means that no error tried on this side failed, and the checks below need a
        // real limit.
        ASSERT_NE(limit[side], 0.0) << "no failure within 10 %";
    }
    std::printf("the link fails from %+.1f %% and from %+.1f %% on\n", limit[0], limit[1]);
    // The player samples 259 clocks apart from 269..299 after the start edge, so its
    // eighth sample bounds a fast clock; the co-processor's own ninth-bit sample, a slow
    // one. Both sides lie a few percent out.
    EXPECT_GT(limit[0], 2.0);
    EXPECT_LT(limit[0], 8.0);
    EXPECT_LT(limit[1], -2.0);
    EXPECT_GT(limit[1], -8.0);
    for (const double l : limit) {
        // copysign makes the step follow the side: for a limit of -4.0, inside is -3.8 and outside
        // -4.2. Checking beyond the limit as well shows that the first failure was not a lone one.
        const double inside = l - std::copysign(0.2, l), outside = l + std::copysign(0.2, l);
        EXPECT_EQ(failures_at(inside), 0) << inside;
        EXPECT_GT(failures_at(outside), 0) << outside;
    }
}

// --- the pin trace -------------------------------------------------------------------

TEST(ChangerTrace, BothLinePinsAreTracedAndTheBitTimeFollowsTheClock) {
    for (const double mhz : {20.0, 2.0}) {
        SCOPED_TRACE(mhz);
        const fs::path vcd = testlib::temp_folder("trace") / "link.vcd";
        std::vector<LinkProbe::Edge> tx, rx;
        double hz = 0;
        {
            Rig rig([&](board::BoardOptions& o) {
                o.trace = vcd.string();
                o.cpu_mhz = mhz;
            });
            LinkProbe probe(rig.b());
            fw::suart_Init(6, 5);
            probe.clear();
            rig.b().part<board::ChangerCoprocessor>().set_reg(13, 0x5A);
            std::uint8_t v = 0;
            ASSERT_TRUE(fw::chg_ReadRegister(13, &v));
            EXPECT_EQ(v, 0x5A);
            tx = probe.edges(LinkProbe::kTx);
            rx = probe.edges(LinkProbe::kRx);
            hz = rig.b().machine().hz();
        }  // the trace is complete once the board is gone
        const testlib::Vcd trace = testlib::parse_vcd(vcd.string());
        struct Pin {
            const char* name;
            const std::vector<LinkProbe::Edge>& edges;
        };
        for (const Pin& p : {Pin{"SUART_TX", tx}, Pin{"SUART_RX", rx}}) {
            SCOPED_TRACE(p.name);
            const auto changes = trace.of(p.name);
            ASSERT_FALSE(p.edges.empty());
            ASSERT_GE(changes.size(), p.edges.size());
            const std::size_t from = changes.size() - p.edges.size();  // before: suart_Init sets the pins up
            for (std::size_t i = 0; i < p.edges.size(); ++i) {
                EXPECT_EQ(changes[from + i].ns, std::llround(static_cast<double>(p.edges[i].at) * 1e9 / hz)) << i;
                EXPECT_EQ(changes[from + i].level, p.edges[i].level) << i;
            }
        }
        // 0 1011 0001 1 1: the start bit alone.
        const auto t = trace.of("SUART_TX");
        const std::size_t first = t.size() - tx.size();
        EXPECT_EQ(t[first + 1].ns - t[first].ns, std::llround(245e9 / hz)) << "a bit's time in the trace";
    }
}

// --- faults --------------------------------------------------------------------------

TEST(ChangerFaults, TheScriptStartsAndEndsThem) {
    Rig rig({}, "0.1 fault changer silent\n0.3 fault changer slow\n0.5 fault changer ok\n9 power off\n");
    fw::suart_Init(6, 5);
    struct Phase {
        double until;
        bool reads;
    };
    for (const Phase p : {Phase{0.05, true}, Phase{0.25, false}, Phase{0.45, false}, Phase{0.7, true}}) {
        while (rig.b().machine().seconds() < p.until - 0.05) fw::RTX_Sleep_Time(10);
        std::uint8_t v;
        EXPECT_EQ(fw::chg_ReadRegister(3, &v), p.reads) << p.until;
    }
    const auto& ev = rig.b().events().lines();
    EXPECT_EQ(lines_with(ev, "changer: fault silent").size(), 1u);
    EXPECT_EQ(lines_with(ev, "changer: fault silent ended").size(), 0u) << "slow follows silent at once";
    EXPECT_EQ(lines_with(ev, "changer: fault slow ended").size(), 1u);
}

TEST(ChangerFaults, BitErrorsComeAgainWithTheSameSeed) {
    auto run = [](std::uint64_t seed) {
        Rig rig([seed](board::BoardOptions& o) {
            o.changer_fault = "noisy";
            o.changer_noise = 0.05;
            o.changer_seed = seed;
            o.changer_log = true;
        });
        fw::suart_Init(6, 5);
        std::string seen;
        for (int i = 0; i < 40; ++i) {
            std::uint8_t v = 0;
            seen += fw::chg_WriteRegister(static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i * 3)) ? 'w' : '-';
            seen += fw::chg_ReadRegister(static_cast<std::uint8_t>(i), &v) ? 'r' : '-';
        }
        for (const auto& l : lines_with(rig.b().events().lines(), "changer: ")) seen += l + "\n";
        return seen + std::to_string(rig.b().machine().now());
    };
    const std::string a = run(3);
    EXPECT_EQ(a, run(3));
    EXPECT_NE(a, run(4));
    EXPECT_THAT(a, HasSubstr("tries")) << "errors cost tries";
}

// Which of the co-processor's samples the noise flipped, one entry per draw of it: frames
// of ten low bits that it never answers, so each draw is one sample, and a frame whose
// start bit the noise turned high ends at that sample.
std::vector<bool> flips_of(std::uint64_t seed) {
    board::Pins pins;
    board::EventLog log;
    board::Schedule schedule;
    board::ChangerConfig cfg;
    cfg.fault = "noisy";
    cfg.noise_rate = 0.2;
    cfg.seed = seed;
    const board::Clock now = 0;
    ChangerCoprocessor c(pins, log, schedule, now, 20e6, cfg);
    c.set_answer_hook([](const ChangerCoprocessor::Request&, int) { return -1; });
    c.record(true);
    constexpr Clock kBit = 245, kFrame = 20 * kBit;
    for (Clock f = 0; f < 400; ++f) {
        const Clock t0 = (f + 1) * kFrame;
        c.pin_changed(ChangerCoprocessor::kPioTx, false, t0);
        c.pin_changed(ChangerCoprocessor::kPioTx, true, t0 + 10 * kBit);
        c.advance_to(t0 + 15 * kBit);
    }
    std::vector<bool> out;
    for (const auto& x : c.samples()) out.push_back(x.level != (x.at % kFrame >= 10 * kBit));
    return out;
}

TEST(ChangerFaults, SeedsGiveIndependentBitErrors) {
    // The share of the flips of `a` that `b` has too, `shift` draws on.
    auto shared = [](const std::vector<bool>& a, const std::vector<bool>& b, int shift) {
        int both = 0, flips = 0;
        for (int k = 0; k < static_cast<int>(a.size()); ++k) {
            const int j = k + shift;
            if (!a[static_cast<std::size_t>(k)] || j < 0 || j >= static_cast<int>(b.size())) continue;
            ++flips;
            both += b[static_cast<std::size_t>(j)];
        }
        return flips ? static_cast<double>(both) / flips : 0.0;
    };
    const auto one = flips_of(1);
    ASSERT_GT(one.size(), 2000u);
    EXPECT_EQ(shared(one, flips_of(1), 0), 1.0) << "a seed gives its errors again";
    struct Pair {
        std::uint64_t a, b;
    };
    for (const Pair p : {Pair{1, 2}, Pair{1, 3}, Pair{2, 3}, Pair{7, 8}, Pair{1, 1001}}) {
        SCOPED_TRACE(std::to_string(p.a) + " and " + std::to_string(p.b));
        const auto a = flips_of(p.a), b = flips_of(p.b);
        // Independent errors at a rate of 0.2 share about a fifth, at any shift.
        for (int shift = -64; shift <= 64; ++shift) ASSERT_LT(shared(a, b, shift), 0.4) << "shift " << shift;
    }
}

// --- transactions in the event log -------------------------------------------------

TEST(ChangerLog, OneLinePerCompletedTransactionWithItsTries) {
    Rig rig([](board::BoardOptions& o) { o.changer_log = true; });
    fw::suart_Init(6, 5);
    ChangerCoprocessor& c = rig.b().part<board::ChangerCoprocessor>();
    auto second = std::make_shared<int>(0);
    c.set_answer_hook([second](const ChangerCoprocessor::Request& r, int answer) {
        // The first read of register 14 gets a stray second answer: one failed try.
        if (r.ninth && r.byte == (0x80 | 14) && ++*second == 2) return answer ^ 1;
        return answer;
    });
    c.set_reg(14, 0x40);
    EXPECT_TRUE(fw::chg_WriteRegister(0, 6));
    std::uint8_t v;
    EXPECT_TRUE(fw::chg_ReadRegister(14, &v));
    EXPECT_TRUE(fw::chg_WriteRegister(63, 1));
    EXPECT_THAT(lines_with(rig.b().events().lines(), "changer: "),
                testing::ElementsAre(HasSubstr("changer: write register 0 = 0x06, 1 try"),
                                     HasSubstr("changer: read register 14 = 0x40, 2 tries"),
                                     HasSubstr("changer: write register 63 = 0x01, 1 try")));
}

// --- the state file ------------------------------------------------------------------

// A co-processor on its own on a state file, as a run's start makes it.
struct Bare {
    board::Pins pins;
    board::EventLog log;
    board::Schedule schedule;
    board::Clock now = 0;
    std::unique_ptr<ChangerCoprocessor> chg;
    explicit Bare(const fs::path& file, unsigned wall_ms = 1000) {
        board::ChangerConfig cfg;
        cfg.state_file = file.string();
        cfg.save_wall_ms = wall_ms;
        chg = std::make_unique<ChangerCoprocessor>(pins, log, schedule, now, 20e6, cfg);
    }
};

// Why a co-processor on `file` cannot start ("" when it can).
std::string refusal(const fs::path& file) {
    try {
        Bare b(file);
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "";
}

// The text of a good state file whose registers hold r + `base`.
std::string good_bank(unsigned base) {
    const fs::path file = testlib::temp_folder("bank") / "changer.txt";
    {
        Bare b(file);
        for (unsigned r = 0; r < 128; ++r) b.chg->set_reg(r, static_cast<std::uint8_t>(r + base));
        b.chg->finish();
    }
    return read_file(file);
}

std::set<std::string> names_in(const fs::path& dir) {
    std::set<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) out.insert(e.path().filename().string());
    return out;
}

unsigned mode_of(const fs::path& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

void write_file(const fs::path& p, const std::string& text, unsigned mode = 0644) {
    std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
    fs::permissions(p, static_cast<fs::perms>(mode));
}

TEST(ChangerState, RegistersLastAcrossRuns) {
    const fs::path file = testlib::temp_folder("state") / "changer.txt";
    {
        Rig rig([&](board::BoardOptions& o) { o.changer_state = file.string(); });
        ASSERT_THAT(rig.b().events().lines().back(), HasSubstr("no state file"));
        fw::suart_Init(6, 5);
        EXPECT_TRUE(fw::chg_WriteRegister(8, 0x34));
        EXPECT_TRUE(fw::chg_WriteRegister(9, 0x12));
        rig.b().part<board::ChangerCoprocessor>().set_reg(13, 3);
    }
    const std::string text = read_file(file);
    EXPECT_EQ(text.size(), 425u);
    EXPECT_THAT(text, testing::StartsWith("kardo changer registers 1\n")) << "what the file is, and its version";
    Rig rig([&](board::BoardOptions& o) { o.changer_state = file.string(); });
    const ChangerCoprocessor& c = rig.b().part<board::ChangerCoprocessor>();
    EXPECT_EQ(c.reg(8), 0x34);
    EXPECT_EQ(c.reg(9), 0x12);
    EXPECT_EQ(c.reg(13), 3);
    EXPECT_EQ(c.reg(0), 0);
}

// Nothing is lost by writing over an empty file: it starts at zero as a missing one does.
TEST(ChangerState, AnEmptyFileStartsAtZeroAndIsWritten) {
    const fs::path dir = testlib::temp_folder("state");
    const fs::path file = dir / "changer.txt";
    write_file(file, "");
    {
        Bare b(file);
        EXPECT_EQ(lines_with(b.log.lines(), "is empty").size(), 1u);
        EXPECT_TRUE(lines_with(b.log.lines(), "damaged").empty());
        b.chg->finish();
    }
    EXPECT_EQ(names_in(dir), (std::set<std::string>{"changer.txt", "changer.txt.lock"}));
    Bare again(file);
    EXPECT_EQ(lines_with(again.log.lines(), "registers from").size(), 1u);
    for (unsigned r = 0; r < 128; ++r) ASSERT_EQ(again.chg->reg(r), 0) << r;
}

// A file that is no state file of this co-processor (or one of a later version, whose
// bank it cannot read) stops the start, and nothing is written or made beside it.
TEST(ChangerState, AFileOfAnotherKindIsRefusedUntouched) {
    std::string noise(4096, '\0');
    for (std::size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<char>((i * 7) ^ 0x5A);
    std::string later = good_bank(1);
    later.replace(0, 26, "kardo changer registers 2\n");
    struct Case {
        const char* what;
        std::string content;
        const char* says;
    };
    const Case cases[] = {
        {"4 KiB of something else", noise, "is no changer state file"},
        {"a text file named by mistake", "# notes\nbuy milk\n", "is no changer state file"},
        {"a bank's size of something else", std::string(425, '\xFF'), "is no changer state file"},
        {"the start of the header only", "kardo changer", "is no changer state file"},
        {"a later version", later, "is a changer state file of a later version (2)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path dir = testlib::temp_folder("other");
        const fs::path file = dir / "notes.txt";
        write_file(file, c.content, 0640);
        const std::string why = refusal(file);
        EXPECT_THAT(why, HasSubstr("\"" + file.string() + "\" " + c.says));
        EXPECT_THAT(why, HasSubstr("left as it is"));
        EXPECT_EQ(why.find('\n'), std::string::npos) << "one line";
        EXPECT_EQ(read_file(file), c.content);
        EXPECT_EQ(mode_of(file), 0640u);
        EXPECT_EQ(names_in(dir), std::set<std::string>{"notes.txt"});
        EXPECT_EQ(board::ChangerCoprocessor::state_file_problem(file.string()), why) << "the same before the start";
    }
}

// A bank of its own that is cut, changed or grown starts at zero, and the damaged file
// is kept beside the new one under a name no earlier copy has.
TEST(ChangerState, ADamagedFileIsKeptBesideAndTheBankStartsAtZero) {
    const std::string text = good_bank(1);
    ASSERT_EQ(text.size(), 425u);
    std::string flipped = text;
    flipped[27] = flipped[27] == '1' ? '2' : '1';  // a register's digit: the check sum no longer fits
    std::string bad_check = text;
    bad_check[bad_check.size() - 2] = bad_check[bad_check.size() - 2] == '0' ? '1' : '0';
    std::string no_version = text;
    no_version[24] = 'x';
    struct Case {
        const char* what;
        std::string content;
        const char* why;
    };
    const Case cases[] = {
        {"cut short", text.substr(0, 200), "(200 bytes instead of 425)"},
        {"cut inside its header", text.substr(0, 25), "(25 bytes instead of 425)"},
        {"a register changed", flipped, "(check sum wrong)"},
        {"the check sum changed", bad_check, "(check sum wrong)"},
        {"longer by a byte", text + "x", "(426 bytes instead of 425)"},
        {"grown to 4 KiB", text + std::string(4096 - 425, 'x'), "(4096 bytes instead of 425)"},
        {"its version unreadable", no_version, "(version unreadable)"},
    };
    const fs::path dir = testlib::temp_folder("state");
    const fs::path file = dir / "bad.txt";
    for (std::size_t k = 0; k < std::size(cases); ++k) {
        const Case& c = cases[k];
        SCOPED_TRACE(c.what);
        write_file(file, c.content);
        const fs::path kept = file.string() + ".damaged" + (k ? "." + std::to_string(k) : "");
        {
            Rig rig([&](board::BoardOptions& o) { o.changer_state = file.string(); });
            const auto damaged = lines_with(rig.b().events().lines(), "is damaged");
            ASSERT_EQ(damaged.size(), 1u);
            EXPECT_THAT(damaged[0], HasSubstr("the state file " + file.string() + " is damaged " + c.why +
                                              ": kept as " + kept.string() + ", the registers start at 0"));
            // The radio, on, has set its source flag in register 15 since.
            for (unsigned r = 0; r < 128; ++r)
                ASSERT_EQ(rig.b().part<board::ChangerCoprocessor>().reg(r), r == 15 ? 0x80 : 0) << r;
        }
        EXPECT_EQ(read_file(kept), c.content) << "the damaged file as it was";
        Bare next(file);
        EXPECT_EQ(lines_with(next.log.lines(), "registers from").size(), 1u) << "a new bank in its place";
    }
    // Every name kept for a copy taken: the damaged file stays where it is and the start stops.
    for (unsigned k = std::size(cases); k < 10; ++k) write_file(file.string() + ".damaged." + std::to_string(k), "old");
    write_file(file, text.substr(0, 100));
    const std::string why = refusal(file);
    EXPECT_THAT(why, HasSubstr("\"" + file.string() + "\" is damaged (100 bytes instead of 425)"));
    EXPECT_THAT(why, HasSubstr(".damaged.9"));
    EXPECT_EQ(read_file(file), text.substr(0, 100));
}

TEST(ChangerState, SavedWhenChangedAtMostOncePerSecondAndAtTheEnd) {
    struct Case {
        const char* what;
        unsigned wall_ms;
        std::uint64_t saves;  // while changes come, and a little after
    };
    // 500 changes in 5 s of virtual time; with a second of the host's between saves, a
    // fast run writes once in its first second.
    for (const Case c : {Case{"virtual time", 0, 5}, Case{"the host's time", 60000, 1}}) {
        SCOPED_TRACE(c.what);
        const fs::path file = testlib::temp_folder("state") / "changer.txt";
        constexpr double kHz = 20e6;
        auto at = [](double s) { return static_cast<Clock>(s * kHz); };
        {
            Bare b(file, c.wall_ms);
            ChangerCoprocessor& dev = *b.chg;
            for (int ms = 0; ms < 5000; ms += 10) {
                dev.set_reg(6, static_cast<std::uint8_t>(ms / 10));
                dev.advance_to(at((ms + 10) / 1000.0));
            }
            for (double t = 5; t < 6.5; t += 0.01) dev.advance_to(at(t));
            const std::uint64_t saves = dev.saves();
            EXPECT_EQ(saves, c.saves);
            for (double t = 6.5; t < 20; t += 0.5) dev.advance_to(at(t));
            EXPECT_EQ(dev.saves(), saves) << "nothing changed: nothing written";
            dev.finish();
        }
        Bare again(file);
        EXPECT_EQ(again.chg->reg(6), 499 % 256) << "the last bank, written at the end";
    }
}

// Each save is made in a file of its own, created for it (never one that was there),
// with the old file's mode, and nothing of it is left on any way out.
TEST(ChangerState, ASaveMakesAFileOfItsOwnAndLeavesNothingBehind) {
    const fs::path dir = testlib::temp_folder("state");
    const fs::path file = dir / "changer.txt";
    write_file(file, good_bank(3), 0600);
    write_file(dir / "changer.txt.new", "someone's\n");            // where saves were once made
    write_file(dir / "changer.txt.new-4242-0", "a killed run's");  // a save cut by SIGKILL
    write_file(dir / "changer.txt.new-notes", "mine\n");
    {
        Bare b(file, 0);
        EXPECT_EQ(b.chg->reg(0), 3);
        for (unsigned n = 0; n < 3; ++n) {
            b.chg->set_reg(0, static_cast<std::uint8_t>(n + 10));
            b.chg->save();
        }
        EXPECT_EQ(b.chg->saves(), 3u);
        EXPECT_EQ(mode_of(file), 0600u);
        EXPECT_EQ(read_file(dir / "changer.txt.new"), "someone's\n");
        EXPECT_EQ(read_file(dir / "changer.txt.new-notes"), "mine\n");
        EXPECT_EQ(names_in(dir), (std::set<std::string>{"changer.txt", "changer.txt.lock", "changer.txt.new",
                                                        "changer.txt.new-notes"}));

        // A save that cannot replace the file: said once, its own file gone again.
        fs::remove(file);
        fs::create_directories(file / "inside");
        b.chg->set_reg(0, 1);
        b.chg->save();
        b.chg->save();
        const auto said = lines_with(b.log.lines(), "cannot save " + file.string());
        ASSERT_EQ(said.size(), 1u);
        EXPECT_THAT(said[0], HasSubstr("rename"));
        EXPECT_EQ(names_in(dir), (std::set<std::string>{"changer.txt", "changer.txt.lock", "changer.txt.new",
                                                        "changer.txt.new-notes"}));
    }
}

// A state file that is a symbolic link stays one: the bank goes to where it points,
// a target that does not exist yet included.
TEST(ChangerState, ALinkIsSavedThroughToItsTarget) {
    struct Case {
        const char* what;
        bool target_exists;
        bool chain;  // a link to a link
    };
    for (const Case c : {Case{"to a file", true, false}, Case{"to a file not made yet", false, false},
                         Case{"to a link to a file", true, true}}) {
        SCOPED_TRACE(c.what);
        const fs::path dir = testlib::temp_folder("state");
        fs::create_directory(dir / "real");
        const fs::path target = dir / "real" / "changer.txt";
        if (c.target_exists) write_file(target, good_bank(5));
        const fs::path link = dir / "changer.txt";
        if (c.chain) {
            fs::create_symlink("real/changer.txt", dir / "middle");
            fs::create_symlink("middle", link);
        } else {
            fs::create_symlink("real/changer.txt", link);
        }
        {
            Bare b(link);
            EXPECT_EQ(b.chg->reg(0), c.target_exists ? 5 : 0);
            EXPECT_THAT(refusal(target), HasSubstr("in use")) << "one lock, beside the file itself";
            b.chg->set_reg(0, 0x42);
            b.chg->save();
        }
        EXPECT_TRUE(fs::is_symlink(link));
        EXPECT_EQ(fs::read_symlink(link), c.chain ? fs::path("middle") : fs::path("real/changer.txt"));
        Bare again(target);
        EXPECT_EQ(again.chg->reg(0), 0x42);
        EXPECT_TRUE(fs::exists(target.string() + ".lock"));
    }
}

// One run per resume point: a second on the same file, by whatever path, is refused while
// the first holds it, and starts once the first has gone.
TEST(ChangerState, OneCoprocessorAtATimeOnAFile) {
    const fs::path dir = testlib::temp_folder("state");
    const fs::path file = dir / "changer.txt";
    fs::create_symlink("changer.txt", dir / "link.txt");
    {
        Bare first(file);
        for (const fs::path& other : {file, dir / "." / "changer.txt", dir / "link.txt"}) {
            SCOPED_TRACE(other.string());
            const std::string why = refusal(other);
            EXPECT_THAT(why, HasSubstr("\"" + other.string() + "\" is in use by another run"));
            EXPECT_EQ(board::ChangerCoprocessor::state_file_problem(other.string()), why);
        }
    }
    EXPECT_EQ(refusal(file), "");
    EXPECT_EQ(board::ChangerCoprocessor::state_file_problem(file.string()), "");
}

// A power cut while the bank is being replaced, at many moments: the file holds one
// whole bank, the last saved or the one being saved; the killed run's lock is gone with
// it, and what it was writing is cleared away by the next start.
TEST(ChangerState, APowerCutLeavesTheOldOrTheNewBank) {
    const fs::path dir = testlib::temp_folder("cut");
    const fs::path file = dir / "changer.txt";
    std::uint32_t seed = 20261224;
    for (int round = 0; round < 60; ++round) {
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            board::Pins pins;
            board::EventLog log;
            board::Schedule schedule;
            const board::Clock now = 0;
            board::ChangerConfig cfg;
            cfg.state_file = file.string();
            ChangerCoprocessor c(pins, log, schedule, now, 20e6, cfg);
            for (unsigned n = c.reg(0) + 1;; ++n) {
                for (unsigned r = 0; r < 128; ++r) c.set_reg(r, static_cast<std::uint8_t>(n));
                c.save();
            }
        }
        seed = seed * 1664525u + 1013904223u;
        usleep(200 + (seed >> 8) % 3000);
        kill(pid, SIGKILL);
        int st = 0;
        waitpid(pid, &st, 0);
        Bare b(file);
        EXPECT_TRUE(lines_with(b.log.lines(), "damaged").empty()) << round;
        for (unsigned r = 1; r < 128; ++r)
            ASSERT_EQ(b.chg->reg(r), b.chg->reg(0)) << "round " << round << ", register " << r;
        std::set<std::string> left = names_in(dir);
        left.erase("changer.txt");  // none yet where the first run was cut before its first save
        EXPECT_EQ(left, std::set<std::string>{"changer.txt.lock"}) << round;
    }
}

// A FIFO would hold the start until someone writes to it, and a save would replace it
// (or a device) by a file.
TEST(ChangerState, NoRegularFileInAnExistingFolderIsABadOption) {
    const fs::path dir = testlib::temp_folder("state");
    const fs::path fifo = dir / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    struct Case {
        fs::path state;
        const char* says;
    };
    const Case cases[] = {
        {dir / "missing" / "changer.txt", "in an existing folder"},
        {dir, "not a regular file"},
        {fifo, "not a regular file"},
        {"/dev/null", "not a regular file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.state.string());
        board::BoardOptions o;
        std::string err, help;
        const std::string arg = c.state.string();
        const char* argv[] = {"kardo", "--changer-state", arg.c_str()};
        EXPECT_EQ(board::parse_options(3, const_cast<char**>(argv), o, err, help), 2);
        EXPECT_THAT(err, HasSubstr("--changer-state: \"" + arg + "\""));
        EXPECT_THAT(err, HasSubstr(c.says));
    }
}

}  // namespace
