// The console's keys in the passes of a playing track: what each prints, and which
// track plays afterwards.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "support/run.h"
#include "support/tables.h"

namespace {

using testing::HasSubstr;

// Tracks of 3 s; the scripts' keys all come within the first two seconds.
//   root: 10 files (0..9), A: 3 (10..12), A/B: 1 (13)
//   empty root: A: 2 (0, 1), C: 1 (2)
enum class Lib { Nested, EmptyRoot };

board::BoardOptions library(Lib lib) {
    const testlib::Tables t = lib == Lib::Nested ? testlib::tree({{"", 10}, {"A", 3}, {"A/B", 1}})
                                                 : testlib::tree({{"", 0}, {"A", 2}, {"C", 1}});
    board::BoardOptions o;
    o.drive_b = testlib::temp_folder("b").string();
    o.drive_c = testlib::temp_folder("c").string();
    testlib::write_tables(o.drive_b, t);
    testlib::write_music(o.drive_c, t, 3.0);
    return o;
}

struct KeyCase {
    const char* name;
    Lib lib;
    const char* script;  // keys until 2 s; the run ends with a key at 2.5 s
    const char* shows;   // what the console shows for the command ("" nothing to look for)
    const char* starts;  // the tracks started, in order
};

class ConsoleKey : public testing::TestWithParam<KeyCase> {};

TEST_P(ConsoleKey, DoesItsCommandWhileTheTrackPlays) {
    const KeyCase& c = GetParam();
    const auto r = testlib::run_player(library(c.lib), std::string(c.script) + "2.5 key q\n");
    EXPECT_EQ(r.status, 0) << r.ended;
    EXPECT_THAT(r.console, HasSubstr(c.shows));
    EXPECT_EQ(testlib::track_starts(r.console), c.starts);
    EXPECT_THAT(r.console, testing::EndsWith("\nKARDO.EXE finished.\n\n"));
}

const KeyCase kKeys[] = {
    // d and f list; playback goes on with the same track.
    {"d_lists_subdirectories", Lib::Nested, "0.5 key d\n", "\nSubdirectories of root:\n   1. A\nTotal: 1\n", "0"},
    {"d_without_subdirectories", Lib::Nested, "0.5 key z\n0.6 type 13\\r\n1 key l\n1.1 type 3\\r\n1.5 key d\n",
     "\nSubdirectories of B:\nTotal: 0\n", "0 13"},
    {"d_two_subdirectories", Lib::EmptyRoot, "0.5 key d\n", "\nSubdirectories of root:\n   1. A\n   2. C\nTotal: 2\n",
     "0"},
    {"f_lists_tracks", Lib::Nested, "0.5 key z\n0.6 type 10\\r\n1 key l\n1.1 type 2\\r\n1.5 key f\n",
     "\nTracks in A:\n   1. A 01\n   2. A 02\n   3. A 03\nTotal: 3\n", "0 10"},
    {"f_without_files", Lib::EmptyRoot, "0.5 key f\n", "\nTracks in root:\nTotal: 0\n", "0"},
    // l: only from 1 to the current track's level.
    {"l_inside_its_bound", Lib::Nested, "0.5 key z\n0.6 type 13\\r\n1 key l\n1.1 type 3\\r\n1.5 key f\n",
     "\nCurrent Level: 1 / Enter new level (1..3): 3\n\n", "0 13"},
    {"l_shows_it_took_the_level", Lib::Nested, "0.5 key z\n0.6 type 13\\r\n1 key l\n1.1 type 3\\r\n1.5 key f\n",
     "\nTracks in B:\n   1. B 01\nTotal: 1\n", "0 13"},
    {"l_above_its_bound", Lib::Nested, "0.5 key z\n0.6 type 13\\r\n1 key l\n1.1 type 4\\r\n1.5 key f\n",
     "\nTracks in root:\n", "0 13"},
    {"l_zero", Lib::Nested, "0.5 key z\n0.6 type 13\\r\n1 key l\n1.1 type 0\\r\n1.5 key f\n", "\nTracks in root:\n",
     "0 13"},
    // n: the next track of the current range.
    {"n_next_track", Lib::Nested, "0.5 key n\n1 key n\n", "", "0 1 2"},
    // r: the play mode, shown as its new value.
    {"r_switches_the_play_mode", Lib::Nested, "0.5 key r\n1 key r\n", "\nNew playmode: RANDOM\n\r", "0"},
    // With the changer link on, the radio's flag sets the play mode again in the next
    // pass; with it off, r stays.
    {"r_and_back", Lib::Nested, "0.4 key u\n0.5 key r\n1 key r\n", "\nNew playmode: PLAY\n", "0"},
    // s: a subdirectory's first track; the level stays.
    {"s_valid", Lib::Nested, "0.5 key s\n0.6 type 1\\r\n", "\nSelect subdirectory (1..1): 1\n", "0 10"},
    {"s_zero_is_ignored", Lib::Nested, "0.5 key s\n0.6 type 0\\r\n", "\nSelect subdirectory (1..1): 0\n", "0"},
    {"s_out_of_range_is_ignored", Lib::Nested, "0.5 key s\n0.6 type 2\\r\n", "(1..1): 2\n", "0"},
    {"s_not_a_number_at_the_first_prompt", Lib::Nested, "0.5 key s\n0.6 type one\\r\n", "(1..1): one\n", "0"},
    {"s_octal", Lib::EmptyRoot, "0.5 key s\n0.6 type 02\\r\n", "(1..2): 02\n", "0 2"},
    {"s_hex", Lib::EmptyRoot, "0.5 key s\n0.6 type 0x2\\r\n", "(1..2): 0x2\n", "0 2"},
    {"s_without_subdirectories", Lib::Nested, "0.5 key z\n0.6 type 13\\r\n1 key l\n1.1 type 3\\r\n1.5 key s\n",
     "\nNo subdirectories! (Current Level = 3)\n", "0 13"},
    // t: a track of the current directory, checked only against the whole library.
    {"t_valid", Lib::Nested, "0.5 key t\n0.6 type 4\\r\n", "\nEnter track number (1..10): 4\n", "0 3"},
    {"t_zero_before_the_library_restarts", Lib::Nested, "0.5 key t\n0.6 type 0\\r\n", "(1..10): 0\n", "0 0"},
    {"t_zero_plays_the_track_before_the_directory", Lib::Nested,
     "0.5 key z\n0.6 type 11\\r\n1 key l\n1.1 type 2\\r\n1.5 key t\n1.6 type 0\\r\n", "(1..3): 0\n", "0 11 9"},
    {"t_above_the_directory_inside_the_library", Lib::Nested,
     "0.5 key z\n0.6 type 11\\r\n1 key l\n1.1 type 2\\r\n1.5 key t\n1.6 type 4\\r\n", "(1..3): 4\n", "0 11 13"},
    {"t_past_the_library_restarts", Lib::Nested, "0.5 key t\n0.6 type 15\\r\n", "(1..10): 15\n", "0 0"},
    {"t_negative_restarts", Lib::Nested, "0.5 key t\n0.6 type -3\\r\n", "(1..10): -3\n", "0 0"},
    {"t_not_a_number_at_the_first_prompt_restarts", Lib::Nested, "0.5 key t\n0.6 type x\\r\n", "(1..10): x\n", "0 0"},
    {"t_octal", Lib::Nested, "0.5 key t\n0.6 type 010\\r\n", "(1..10): 010\n", "0 7"},
    {"t_hex", Lib::Nested, "0.5 key t\n0.6 type 0x0A\\r\n", "(1..10): 0x0A\n", "0 9"},
    {"t_signed", Lib::Nested, "0.5 key t\n0.6 type +2\\r\n", "(1..10): +2\n", "0 1"},
    {"t_without_files", Lib::EmptyRoot, "0.5 key t\n",
     "\nNo files in this directory; use 's' to select a subdir! (Current Level = 1)\n", "0"},
    // u: the changer link flag.
    {"u_switches_the_link_off", Lib::Nested, "0.5 key u\n", "\nUnilink communication now disabled.\n", "0"},
    {"u_and_on_again", Lib::Nested, "0.5 key u\n1 key u\n", "\nUnilink communication now enabled.\n", "0"},
    // z: any track of the library by its index.
    {"z_valid", Lib::Nested, "0.5 key z\n0.6 type 12\\r\n", "\nEnter new track number (global / 0..13): 12\n", "0 12"},
    {"z_zero", Lib::Nested, "0.5 key z\n0.6 type 0\\r\n", "(global / 0..13): 0\n", "0 0"},
    {"z_past_the_library_restarts", Lib::Nested, "0.5 key z\n0.6 type 14\\r\n", "(global / 0..13): 14\n", "0 0"},
    {"z_not_a_number_at_the_first_prompt_restarts", Lib::Nested, "0.5 key z\n0.6 type ab\\r\n", "0..13): ab\n", "0 0"},
    {"z_octal", Lib::Nested, "0.5 key z\n0.6 type 010\\r\n", "0..13): 010\n", "0 8"},
    {"z_hex", Lib::Nested, "0.5 key z\n0.6 type 0xb\\r\n", "0..13): 0xb\n", "0 11"},
    // An answer that is no number keeps the number before it, and spoils no later prompt.
    {"not_a_number_keeps_the_last_number", Lib::Nested,
     "0.5 key z\n0.6 type 5\\r\n1 key z\n1.1 type five\\r\n1.5 key z\n1.6 type 6\\r\n", "0..13): five\n", "0 5 5 6"},
    {"a_number_with_trailing_text", Lib::Nested, "0.5 key z\n0.6 type 4th\\r\n1 key t\n1.1 type 2\\r\n", "", "0 4 1"},
    {"an_empty_answer", Lib::Nested, "0.5 key z\n0.6 type 3\\r\n1 key z\n1.1 type \\r\n", "", "0 3 3"},
    // A prompt's line is edited as it is typed.
    {"backspace_takes_back_a_digit", Lib::Nested, "0.5 key t\n0.6 type 3\\x082\\r\n", "(1..10): 2\n", "0 1"},
    {"del_takes_back_a_digit", Lib::Nested, "0.5 key t\n0.6 type 9\\x7f4\\r\n", "(1..10): 4\n", "0 3"},
    {"ctrl_u_takes_back_the_line", Lib::Nested, "0.5 key z\n0.6 type 99\\x1512\\r\n", "0..13): 12\n", "0 12"},
    {"backspace_on_an_empty_line", Lib::Nested, "0.5 key t\n0.6 type \\x08\\x085\\r\n", "(1..10): 5\n", "0 4"},
    {"typed_ahead_of_the_prompt", Lib::Nested, "0.5 type t6\\r\n", "(1..10): 6\n", "0 5"},
};

INSTANTIATE_TEST_SUITE_P(Keys, ConsoleKey, testing::ValuesIn(kKeys),
                         [](const testing::TestParamInfo<KeyCase>& i) { return std::string(i.param.name); });

// Every key that is no command ends the program at once, in the pass that reads it.
class EndingKey : public testing::TestWithParam<const char*> {};

TEST_P(EndingKey, EndsTheProgram) {
    const auto r = testlib::run_player(library(Lib::Nested), std::string("0.5 key ") + GetParam() + "\n");
    EXPECT_EQ(r.status, 0) << r.ended;
    EXPECT_EQ(r.ended, "");
    EXPECT_EQ(testlib::track_starts(r.console), "0");
    EXPECT_THAT(r.console, testing::EndsWith("\nKARDO.EXE finished.\n\n"));
    EXPECT_LT(r.seconds, 0.6);
}

INSTANTIATE_TEST_SUITE_P(Keys, EndingKey,
                         testing::Values("D", "F", "L", "N", "R", "S", "T", "U", "Z", "x", "q", "1", "\\x20", "\\x00",
                                         "\\e", "\\r"));

// The phone's step comes after the console's in a pass: a track picked there must not
// undo the key that ends the program. The key comes at every point of the pick's line
// and of the passes around it; item 6 of the root's page is track 2.
TEST(EndingKeyAndPhone, TheKeyEndsTheProgramAlsoWhenThePhonePicksATrackInItsPass) {
    const auto o = library(Lib::Nested);
    for (int ms = 0; ms <= 20; ++ms) {
        SCOPED_TRACE(testing::Message() << "key " << ms << " ms after the pick");
        char key[32];
        std::snprintf(key, sizeof key, "1.%03d key x\n", ms);
        const auto r =
            testlib::run_player(o, std::string("0.5 phone open\n1 phone select 6\n") + key + "2 power off\n");
        EXPECT_EQ(r.ended, "");
        EXPECT_EQ(testlib::track_starts(r.console), "0");
        EXPECT_THAT(r.console, testing::EndsWith("\nKARDO.EXE finished.\n\n"));
    }
}

// A prompt's line holds at most 127 characters, as the platform's line input: what is
// typed past them is dropped, never echoed, until the line ends; editing goes on. A
// character of several bytes is kept whole or not at all.
TEST(ConsolePrompt, ALineStopsTakingCharactersAtItsBound) {
    const std::string full(127, '0');
    struct Case {
        const char* what;
        std::string typed;  // at the prompt of z, escapes as the script writes them
        std::string shown;  // the line as the prompt echoes it
        const char* starts;
    };
    const Case cases[] = {
        {"one character past the bound", full + "7", full, "0 0"},
        {"far past the bound", full + std::string(70000, '0') + "7", full, "0 0"},
        {"a line of the bound", std::string(126, '0') + "7", std::string(126, '0') + "7", "0 7"},
        {"taken back at the bound", full + "9\\x087", std::string(126, '0') + "7", "0 7"},
        {"a two-byte character with room for one", std::string(126, '0') + "\\xC3\\xA9", std::string(126, '0'), "0 0"},
        {"a two-byte character with room for both", std::string(125, '0') + "\\xC3\\xA9",
         std::string(125, '0') + "\xC3\xA9", "0 0"},
    };
    const auto o = library(Lib::Nested);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto r = testlib::run_player(o, "0.5 key z\n0.6 type " + c.typed + "\\r\n1.5 key q\n");
        EXPECT_EQ(r.status, 0) << r.ended;
        EXPECT_THAT(r.console, HasSubstr("(global / 0..13): " + c.shown + "\n"));
        EXPECT_EQ(testlib::track_starts(r.console), c.starts);
    }
}

// While a prompt waits, the decoder plays on from the ring buffer (128 KiB, some 8 s
// at 128 kbit/s); it starves only when the wait outlasts what is buffered, and the
// track goes on after the answer.
TEST(ConsolePrompt, TheDecoderPlaysOnFromTheBufferWhileItWaits) {
    const auto t = testlib::tree({{"", 1}});
    board::BoardOptions o;
    o.drive_b = testlib::temp_folder("b").string();
    o.drive_c = testlib::temp_folder("c").string();
    testlib::write_tables(o.drive_b, t);
    testlib::write_music(o.drive_c, t, 24.0);
    struct Case {
        const char* what;
        double answer;  // when the prompt that came at 1 s is answered
        bool starves;
    };
    for (const Case& c : {Case{"a short wait", 4.0, false}, Case{"a wait longer than the buffer", 14.0, true}}) {
        SCOPED_TRACE(c.what);
        const std::string script =
            "1 key l\n" + std::to_string(c.answer) + " type 1\\r\n" + std::to_string(c.answer + 2) + " key q\n";
        const auto r = testlib::run_player(o, script);
        EXPECT_EQ(r.status, 0) << r.ended;
        EXPECT_EQ(r.decoder_gaps > 0, c.starves) << r.decoder_gaps;
        // The first status line after the answer: the track went on, never started again.
        const auto at = r.console.find("(1..1): 1\n\n");
        ASSERT_NE(at, std::string::npos);
        const std::regex line("\r   128k  ([0-9]{8})  00:([0-9]{2})");
        std::smatch m;
        const std::string after = r.console.substr(at);
        ASSERT_TRUE(std::regex_search(after, m, line));
        const int shown = std::stoi(m[2]);
        if (c.starves)
            EXPECT_NEAR(shown, 8, 1) << "played what was buffered, then waited";
        else
            EXPECT_NEAR(shown, c.answer, 1) << "played on through the wait";
        EXPECT_EQ(testlib::track_starts(r.console), "0");
    }
}

}  // namespace
