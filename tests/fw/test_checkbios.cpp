// The platform check on the SC12 and on boards that are another machine, with an older
// BIOS or bootstrap loader, or without the features the program needs.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "board/run/board.h"
#include "board/services/bios.h"
#include "board/services/command_interpreter.h"
#include "clib/entry.h"
#include "support/run.h"
#include "support/tables.h"
#include "tk/checkbios.h"

namespace {

// Whether the program held the focus at the moment its main returned.
bool g_focus_at_return = false;

// Wraps main so that the focus is sampled in the gap between main's return and the exit handlers,
// which run before run_main returns. The signature is main's own, so the board is reached through
// Board::current() and the answer leaves through the global.
int probe(int argc, char** argv) {
    const int rc = fw::main(argc, argv);
    g_focus_at_return = board::Board::current().part<board::BiosService>().focus_held();
    return rc;
}

// What one run left behind, copied out of the rig before it is destroyed. A status of -1 means
// that run_main never returned, since a main that returns -1 arrives here as 255.
struct Outcome {
    int status = -1;
    std::string console;
    std::vector<std::string> commands;
    bool focus_at_return = false;
    bool focus_after_exit = false;
    bool focus_taken = false;
};

Outcome run(const std::function<void(board::BoardOptions&)>& tweak, const std::string& script = "") {
    // The global outlives each run; without this reset, a run that ends inside main would report
    // the focus of the run before it.
    g_focus_at_return = false;
    testlib::Rig rig(tweak, script);
    Outcome o;
    char name[] = "KARDO.EXE";
    char* argv[] = {name, nullptr};
    try {
        o.status = fw::run_main(probe, 1, argv);
    } catch (const board::RunEnded& e) {
        // A run cut short fails the test but is still gathered below, so the comparisons also show
        // how far the console got.
        ADD_FAILURE() << e.why;
    }
    o.console = rig.console();
    o.commands = rig.b().part<board::CommandInterpreter>().commands();
    o.focus_at_return = g_focus_at_return;
    // Read after run_main, so the exit handlers have had their turn; compare focus_at_return,
    // taken before them.
    o.focus_after_exit = rig.b().part<board::BiosService>().focus_held();
    // The event log also keeps a focus that was taken and given back before main returned, which
    // the two samples above would both show as not held.
    for (const auto& line : rig.b().events().lines())
        if (line.find("focus taken") != std::string::npos) o.focus_taken = true;
    return o;
}

const char kUpload[] = "This program only runs on an Beck IPC@Chip SC12.\nTrying to execute \"cmd /c upload.cmd\"..\n";
const char kFeatures[] = "Your BIOS lacks some features that this program needs.\n"
                         "Please use one of the medium (or better) BIOS versions.\n";
// On the SC12 the check passes and start-up goes on; the test boards hold no tables.
const char kPassed[] = "Cannot open B:\\DIRS.DB.\npc_Init() failed!\n";

// One board and the whole console text it must give. The test derives its expectations for focus
// and commands from that text, so a row needs no further fields.
struct CheckCase {
    const char* name;
    std::function<void(board::BoardOptions&)> board;
    const char* console;
};

class PlatformCheck : public testing::TestWithParam<CheckCase> {};

TEST_P(PlatformCheck, RefusesAnotherMachineAndHoldsTheFocusOnlyWhenItPasses) {
    const CheckCase& c = GetParam();
    const Outcome o = run(c.board);
    EXPECT_EQ(o.console, c.console);
    // The exit status keeps the low 8 bits, so -1 becomes 255. Rows that pass the check end with
    // it too, because pc_Init() then fails for want of tables; only the console tells the two
    // apart.
    EXPECT_EQ(o.status, 255) << "main returned -1";
    const bool passed = o.console == kPassed;
    EXPECT_EQ(o.focus_taken, passed);
    EXPECT_EQ(o.focus_at_return, passed) << "held until main has returned";
    EXPECT_FALSE(o.focus_after_exit) << "the exit handler gives it back";
    const bool upload = o.console == kUpload;
    EXPECT_EQ(o.commands, upload ? std::vector<std::string>{"cmd /c upload.cmd"} : std::vector<std::string>{});
}

// Rows start from the default board, which passes untouched as the first row shows, and change
// just the values under test.
const CheckCase kChecks[] = {
    {"sc12", [](board::BoardOptions&) {}, kPassed},
    {"oldest_versions_that_pass",
     [](board::BoardOptions& o) {
         // Versions hold the major number in the high byte and the minor in the low one, printed
         // in decimal: 0x0103 is 1.03 and 0x0208 is 2.08, while 0x000C further down shows as 0.12.
         o.bios.bios_version = 0x0103;
         o.bios.boot_version = 0x0208;
     },
     kPassed},
    {"another_machine", [](board::BoardOptions& o) { o.bios.equipment = 0x013D; }, kUpload},
    // Nothing after the equipment word is asked: an old BIOS is never mentioned.
    {"another_machine_before_any_bios_service",
     [](board::BoardOptions& o) {
         o.bios.equipment = 0;
         o.bios.bios_version = 0x0100;
     },
     kUpload},
    {"bios_1_02", [](board::BoardOptions& o) { o.bios.bios_version = 0x0102; },
     "You're using an outdated BIOS (1.02).\nPlease update your BIOS to at least v1.03b.\n"},
    {"bios_minor_above_9", [](board::BoardOptions& o) { o.bios.bios_version = 0x000C; },
     "You're using an outdated BIOS (0.12).\nPlease update your BIOS to at least v1.03b.\n"},
    {"bootstrap_2_07", [](board::BoardOptions& o) { o.bios.boot_version = 0x0207; },
     "You're using an outdated Bootstrap loader (2.07).\nPlease update your Bootstrap to at least v2.08.\n"},
    {"bootstrap_an_older_major_version", [](board::BoardOptions& o) { o.bios.boot_version = 0x01FF; },
     "You're using an outdated Bootstrap loader (1.255).\nPlease update your Bootstrap to at least v2.08.\n"},
    {"feature_ax_bit_0", [](board::BoardOptions& o) { o.bios.features_ax = 0xFFFE; }, kFeatures},
    {"feature_dx_bit_0", [](board::BoardOptions& o) { o.bios.features_dx = 0x0026; }, kFeatures},
    {"feature_dx_bit_1", [](board::BoardOptions& o) { o.bios.features_dx = 0x0025; }, kFeatures},
    {"feature_dx_bit_2", [](board::BoardOptions& o) { o.bios.features_dx = 0x0023; }, kFeatures},
    {"feature_dx_bit_5", [](board::BoardOptions& o) { o.bios.features_dx = 0xFFDF; }, kFeatures},
    {"feature_dx_just_the_bits_needed",
     [](board::BoardOptions& o) {
         // 0x0027 is bits 0, 1, 2 and 5, the ones the four DX rows above clear one at a time
         // (0x0026 lacks bit 0, 0xFFDF lacks bit 5). With every other bit clear the check must
         // still pass.
         o.bios.features_dx = 0x0027;
         o.bios.features_ax = 0x0001;
         o.bios.features_bx = 0;
     },
     kPassed},
    {"feature_bx_unused", [](board::BoardOptions& o) { o.bios.features_bx = 0xFFFF; }, kPassed},
};

// The row's name becomes part of the test's name, so it must be unique and made of letters, digits
// and underscores only.
INSTANTIATE_TEST_SUITE_P(Bios, PlatformCheck, testing::ValuesIn(kChecks),
                         [](const testing::TestParamInfo<CheckCase>& i) { return std::string(i.param.name); });

// On a library that plays, the focus is held through the whole run and given back
// after main returned 0.
TEST(PlatformCheckRun, FocusHeldThroughAPlayedRun) {
    const auto t = testlib::tree({{"", 1}});
    const Outcome o = run(
        [&](board::BoardOptions& opts) {
            // Tables and music are written from the same tree, so the track that the tables list
            // has its file on C:.
            testlib::write_tables(opts.drive_b, t);
            testlib::write_music(opts.drive_c, t);
        },
        "0.2 key q\n");
    // 0 rather than the 255 of the cases above: the player started and ended by its key.
    EXPECT_EQ(o.status, 0);
    EXPECT_TRUE(o.focus_at_return);
    EXPECT_FALSE(o.focus_after_exit);
    EXPECT_TRUE(o.commands.empty());
}

}  // namespace
