// The whole player driven from the phone's accessory menu: what the user picks is what
// the decoder plays next, byte for byte.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "board/peers/phone.h"
#include "board/devices/vs1001_chip.h"
#include "ericsson/ericsson.h"
#include "pcore/pcore.h"
#include "support/audio.h"
#include "support/run.h"
#include "support/tables.h"

namespace {

namespace fs = std::filesystem;
using Stream = board::Vs1001Chip::StreamRecord;
using testing::HasSubstr;

std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// dir 0 root: files 0, 1    dir 1 A: files 2, 3    dir 2 C: file 7    dir 3 A/B: files 4, 5, 6
struct Library {
    testlib::Tables t = testlib::tree({{"", 2}, {"A", 2}, {"A/B", 3}, {"C", 1}});
    fs::path tables = testlib::temp_folder("menu-b"), music = testlib::temp_folder("menu-c");
    Library() {
        testlib::write_tables(tables, t);
        testlib::write_music(music, t, 2.0);
    }
    std::string file(int index) const {
        std::string rel = t.files[static_cast<std::size_t>(index)].filename;
        std::replace(rel.begin(), rel.end(), '\\', '/');
        return read_file(music / rel);
    }
};

struct Played {
    testlib::RunResult run;
    std::vector<Stream> streams;
    std::vector<std::string> accepted;
    std::size_t refused = 0;
};

Played play(const Library& lib, const std::string& script) {
    board::BoardOptions o;
    o.drive_b = lib.tables.string();
    o.drive_c = lib.music.string();
    Played p;
    p.run = testlib::run_player(
        o, script, {},
        [&p](board::Board& b) {
            b.part<board::Vs1001Chip>().on_stream_end([&p](const Stream& s) { p.streams.push_back(s); });
        },
        [&p](board::Board& b) {
            p.accepted = b.find<board::Phone>()->accepted();
            p.refused = b.find<board::Phone>()->refused().size();
        });
    return p;
}

bool logged(const Played& p, const std::string& what) { return testlib::has_line(p.run.events, what); }

TEST(PhoneMenuScenario, PicksWhatThePlayerPlaysAndWhereItGoesOn) {
    const Library lib;
    const Played p = play(lib,
                          "0.3 phone open\n"
                          "0.6 phone select 3\n"   // +A
                          "0.9 phone select 4\n"   // A 02, file 3
                          "1.5 phone select 2\n"   // +B
                          "1.8 phone select 1\n"   // (Ordner abspielen): B from its first track, at B's level
                          "10.0 phone select 0\n"  // back to A, B pre-selected
                          "10.3 phone select 0\n"  // back to the root, A pre-selected
                          "10.6 phone select 1\n"  // (Alle abspielen): the track goes on, the level is 1
                          "15.0 phone select 0\n"  // back at the top: the registration
                          "16.5 power off\n");
    EXPECT_EQ(p.run.ended, "power off");
    std::vector<int> order;
    for (const auto& a : testlib::announced(p.run.console)) order.push_back(a.index);
    // B plays round within B until the whole library is the range again; then C follows,
    // and the library goes on in its order.
    ASSERT_GE(order.size(), 9u) << p.run.console;
    EXPECT_THAT(std::vector<int>(order.begin(), order.begin() + 9), testing::ElementsAre(0, 3, 4, 5, 6, 4, 5, 6, 7))
        << p.run.console;
    for (std::size_t i = 9; i < order.size(); ++i) EXPECT_EQ(order[i], (order[i - 1] + 1) % 8) << p.run.console;
    EXPECT_EQ(fw::pc_Level, 1);
    EXPECT_EQ(fw::MenuLevel, 0);

    // Every stream after the start-up reset is its track's file: whole where the track
    // played out, its first bytes where a choice or the power cut it short.
    ASSERT_EQ(p.streams.size(), order.size() + 1);
    for (std::size_t i = 0; i < order.size(); ++i) {
        SCOPED_TRACE(testing::Message() << "track " << order[i]);
        const std::string sent = testlib::track_stream(lib.file(order[i]));
        const Stream& s = p.streams[i + 1];
        ASSERT_LE(s.bytes, sent.size());
        EXPECT_GT(s.bytes, 2u) << "something of it was played";
        EXPECT_EQ(s.digest, testlib::fnv1a64(reinterpret_cast<const std::uint8_t*>(sent.data()), s.bytes));
        const bool cut_by_choice = i == 0 || i == 1 || i + 1 == order.size();
        if (!cut_by_choice) {
            EXPECT_EQ(s.bytes, sent.size()) << "played out";
        }
    }
    EXPECT_LT(p.streams[2].bytes, testlib::track_stream(lib.file(3)).size()) << "A 02 was cut by the folder";

    EXPECT_TRUE(logged(
        p,
        "phone: shows \"root\" (item 2 of 6): (Alle abspielen) | [(Zum aktuellen Titel)] | +A | +C | root 01 | root 02"));
    EXPECT_TRUE(logged(p, "phone: shows \"A\" (item 2 of 4): (Ordner abspielen) | [+B] | A 01 | A 02"));
    EXPECT_TRUE(logged(p, "phone: shows \"B\" (item 2 of 4): (Ordner abspielen) | [B 01] | B 02 | B 03"));
    EXPECT_TRUE(logged(p, "phone: shows \"root\" (item 3 of 6): (Alle abspielen) | (Zum aktuellen Titel) | [+A] | +C"));
    EXPECT_EQ(p.refused, 0u);
    ASSERT_FALSE(p.accepted.empty());
    EXPECT_EQ(p.accepted.back(), "AT*EAM=\"Tavo 846\"");
}

// The same script gives the same run: the phone's lines come at their virtual times.
TEST(PhoneMenuScenario, RepeatsWithTheScript) {
    const Library lib;
    const std::string script = "0.2 phone open\n0.5 phone select 5\n0.8 phone line RING\n1.5 power off\n";
    const Played a = play(lib, script), b = play(lib, script);
    EXPECT_EQ(a.run.console, b.run.console);
    EXPECT_EQ(a.run.events, b.run.events);
    EXPECT_THAT(a.run.console, HasSubstr("Starting track 0: t01.mp3"));
    EXPECT_THAT(a.run.console, HasSubstr("\nFOSSIL: \"RING\"\n"));
}

}  // namespace
