// The player as the car radio's CD changer: what the radio asks, which track plays next
// (known by the bytes the decoder received) and what the radio's display shows; the
// resume point across a power cut; the bus log of "-l".
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "board/devices/changer_coprocessor.h"
#include "board/services/fat32_service.h"
#include "board/devices/vs1001_chip.h"
#include "support/audio.h"
#include "support/run.h"
#include "support/tables.h"

namespace {

namespace fs = std::filesystem;
using testing::HasSubstr;

std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

board::BoardOptions library(const testlib::Tables& t, double seconds = 0.4) {
    board::BoardOptions o;
    o.drive_b = testlib::temp_folder("b").string();
    o.drive_c = testlib::temp_folder("c").string();
    testlib::write_tables(o.drive_b, t);
    testlib::write_music(o.drive_c, t, seconds);
    return o;
}

// What a run showed: the tracks started, the files the decoder received (each stream
// known by its bytes), the radio's display lines.
struct Played {
    testlib::RunResult run;
    std::vector<std::string> started;        // "Starting track N: FILE" lines, as "N FILE"
    std::vector<std::string> streams;        // the file each stream was, "" when none matched
    std::vector<std::uint64_t> first_bytes;  // of the file, where the stream began
    std::vector<std::string> display;        // "display ..." of the radio's lines
};

// The file a stream is, and the offset into it where the stream began: the stream is
// "\0\0" of the reset, the file from that offset, then zeros.
struct Match {
    std::string file;
    std::uint64_t offset = 0;
};

Match identify(const board::Vs1001Chip::StreamRecord& s, const testlib::Tables& t, const fs::path& music,
               const std::vector<std::uint64_t>& offsets) {
    for (const auto& f : t.files) {
        std::string rel = f.filename;
        for (char& c : rel)
            if (c == '\\') c = '/';
        const std::string bytes = read_file(music / rel);
        for (const auto off : offsets) {
            if (off > bytes.size()) continue;
            std::string sent = std::string(2, '\0') + bytes.substr(off) + std::string(2048, '\0');
            if (s.bytes > sent.size()) continue;
            if (testlib::fnv1a64(reinterpret_cast<const std::uint8_t*>(sent.data()), s.bytes) == s.digest)
                return {f.filename, off};
        }
    }
    return {};
}

Played play(const board::BoardOptions& o, const testlib::Tables& t, const std::string& script,
            const testlib::BoardHook& more = {}, const std::vector<std::uint64_t>& offsets = {0}) {
    Played p;
    std::vector<board::Vs1001Chip::StreamRecord> streams;
    p.run = testlib::run_player(o, script, {}, [&](board::Board& b) {
        b.part<board::Vs1001Chip>().on_stream_end(
            [&](const board::Vs1001Chip::StreamRecord& r) { streams.push_back(r); });
        if (more) more(b);
    });
    std::istringstream in(p.run.console);
    for (std::string line; std::getline(in, line);) {
        int index = 0, used = 0;
        if (std::sscanf(line.c_str(), "Starting track %d: %n", &index, &used) == 1 && used > 0)
            p.started.push_back(std::to_string(index) + " " + line.substr(static_cast<std::size_t>(used)));
    }
    // The first stream is the start-up reset's own.
    for (std::size_t i = 1; i < streams.size(); ++i) {
        const Match m = identify(streams[i], t, o.drive_c, offsets);
        p.streams.push_back(m.file);
        p.first_bytes.push_back(m.offset);
    }
    for (const auto& l : p.run.events) {
        const auto at = l.find("radio: display ");
        if (at != std::string::npos) p.display.push_back(l.substr(at + 7));
    }
    return p;
}

// A library of two levels below the root, and a B whose name the display shows in
// ISO 8859-1. Disc 1 (the root) holds the subfolders A and B as tracks 1 and 2, then its
// own files t01 and t02 (the latter without a name) as tracks 3 and 4. In the file
// table: t01 t02 A\t01 A\t02 A\X\t01 A\X\t02 A\Y\t01 B\t01.
testlib::Tables radio_tree() {
    auto t = testlib::tree({{"", 2}, {"A", 2}, {"B", 1}, {"A/X", 2}, {"A/Y", 1}});
    t.dirs[2].name = "\xC3\x9C"
                     "bung";
    t.files[1].name = "";
    return t;
}

const testlib::Tables& radio_library() {
    static const testlib::Tables t = radio_tree();
    return t;
}

const board::BoardOptions& radio_options() {
    static const board::BoardOptions o = library(radio_library(), 3.0);
    return o;
}

// The same library with tracks of six seconds: longer than a 64 KiB block.
const board::BoardOptions& long_options() {
    static const board::BoardOptions o = library(radio_library(), 6.0);
    return o;
}

struct Request {
    const char* name;
    const char* script;                // the radio's commands, then a power cut
    std::vector<std::string> streams;  // the files the decoder got, in order
    const char* display;               // a line the display shows
    const char* never = "";            // what no line of the display shows
};

void PrintTo(const Request& c, std::ostream* os) { *os << c.name; }

class RadioRequests : public testing::TestWithParam<Request> {};

TEST_P(RadioRequests, PlayTheTrackAskedForAndShowIt) {
    const auto& c = GetParam();
    const auto p = play(radio_options(), radio_library(), c.script);
    EXPECT_EQ(p.streams, c.streams) << p.run.console;
    EXPECT_THAT(p.display, testing::Contains(std::string(c.display)));
    if (*c.never) {
        EXPECT_THAT(p.display, testing::Each(testing::Not(HasSubstr(c.never))));
    }
    EXPECT_EQ(p.run.decoder_gaps, 0u);
}

INSTANTIATE_TEST_SUITE_P(Radio, RadioRequests,
                         testing::Values(Request{"TrackIsASubfolder",
                                                 "1 radio track 1\n2 power off\n",
                                                 {"t01.mp3", "A\\t01.mp3"},
                                                 "display \"A       \" disc 1 track 1 of 4 time 0:00"},
                                         Request{"TrackIsTheLastSubfolder",
                                                 "1 radio track 2\n2 power off\n",
                                                 {"t01.mp3", "B\\t01.mp3"},
                                                 "display \"Übung   \" disc 1 track 2 of 4 time 0:00"},
                                         Request{"TrackIsAFileWithoutAName",
                                                 "1 radio track 4\n2 power off\n",
                                                 {"t01.mp3", "t02.mp3"},
                                                 "display \"        \" disc 1 track 4 of 4 time 0:00"},
                                         Request{"TrackBeyondTheDiscInsideTheTable",
                                                 "1 radio track 6\n2 power off\n",
                                                 {"t01.mp3", "A\\t02.mp3"},
                                                 "display \"A       \" disc 1 track 1 of 4 time 0:00"},
                                         Request{"TrackOutsideTheTableStartsTheTrackAgain",
                                                 "1 radio track 200\n2 power off\n",
                                                 {"t01.mp3", "t01.mp3"},
                                                 "display \"root 01 \" disc 1 track 3 of 4 time 0:00"},
                                         Request{"CurrentDiscIsATrackOfIt",
                                                 "1 radio disc 1\n2 power off\n",
                                                 {"t01.mp3", "A\\t01.mp3"},
                                                 "display \"A       \" disc 1 track 1 of 4 time 0:00"},
                                         Request{"DiscWithATrackOtherThan1IsATrackOfTheCurrentDisc",
                                                 "1 radio reg 12 2\n1 radio reg 13 4\n2 power off\n",
                                                 {"t01.mp3", "t02.mp3"},
                                                 "display \"        \" disc 1 track 4 of 4 time 0:00"},
                                         Request{"DiscWithTrack2IsATrackOfTheCurrentDisc",
                                                 "1 radio reg 12 2\n1 radio reg 13 2\n2 power off\n",
                                                 {"t01.mp3", "B\\t01.mp3"},
                                                 "display \"Übung   \" disc 1 track 2 of 4 time 0:00",
                                                 " disc 2 "},
                                         // A\Y\t01 is the last file below A: at level 2 the next track is A's first
                                         // file, at level 1 B's, at level 3 the same file again.
                                         Request{"DiscChangesTheLevelNotTheTrack",
                                                 "1 radio track 9\n2 radio disc 2\n5 power off\n",
                                                 {"t01.mp3", "A\\Y\\t01.mp3", "A\\t01.mp3"},
                                                 "display \"Y       \" disc 2 track 2 of 4 time 0:00"},
                                         Request{"DiscOf5OrMoreIsIgnored",
                                                 "1 radio track 9\n2 radio disc 5\n5 power off\n",
                                                 {"t01.mp3", "A\\Y\\t01.mp3", "B\\t01.mp3"},
                                                 "display \"Übung   \" disc 1 track 2 of 4 time 0:00",
                                                 " disc 5 "},
                                         Request{"DiscDeeperThanTheFileIsTheFilesLevel",
                                                 "1 radio track 9\n2 radio disc 4\n5 power off\n",
                                                 {"t01.mp3", "A\\Y\\t01.mp3", "A\\Y\\t01.mp3"},
                                                 "display \"Y 01    \" disc 3 track 1 of 1 time 0:00",
                                                 " disc 4 "}),
                         [](const auto& p) { return std::string(p.param.name); });

// Sixteen tracks of one folder, a second each: the order shows the play mode.
const testlib::Tables& flat_library() {
    static const testlib::Tables t = testlib::tree({{"", 16}});
    return t;
}

const board::BoardOptions& flat_options() {
    static const board::BoardOptions o = library(flat_library(), 1.0);
    return o;
}

std::vector<std::string> in_order(std::size_t n) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < n; ++i) out.push_back(flat_library().files[i].filename);
    return out;
}

// Whether each stream from `from` on is the file after the one before it, in library order.
bool in_library_order(const std::vector<std::string>& streams, std::size_t from) {
    const auto& files = flat_library().files;
    for (std::size_t i = from; i + 1 < streams.size(); ++i) {
        const auto at =
            std::find_if(files.begin(), files.end(), [&](const auto& f) { return f.filename == streams[i]; });
        if (at == files.end()) return false;
        const auto next = std::next(at) == files.end() ? files.begin() : std::next(at);
        if (streams[i + 1] != next->filename) return false;
    }
    return true;
}

int count_of(const std::string& text, const std::string& what) {
    int n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
    return n;
}

// The radio's next is a random choice whatever the play mode, for that one choice: a
// track that then plays out is followed by the next in library order.
TEST(RadioNext, PicksAtRandomForThatOneChoice) {
    const auto p =
        play(flat_options(), flat_library(),
             "0.5 radio next\n0.7 radio next\n0.9 radio next\n1.1 radio next\n1.3 radio next\n5 power off\n");
    EXPECT_EQ(count_of(p.run.console, "\nnext track was selected by TrackRel\n"), 5);
    ASSERT_GE(p.streams.size(), 8u) << p.run.console;
    const std::vector<std::string> picked(p.streams.begin(), p.streams.begin() + 6);
    EXPECT_NE(picked, in_order(6));
    EXPECT_TRUE(in_library_order(p.streams, 5)) << "after the picked track played out";
}

// The radio's random flag is read in every pass: it overrides the console's r.
TEST(RadioRandom, OverridesTheConsolesPlayMode) {
    const auto by_key = play(flat_options(), flat_library(), "0.5 key r\n7 power off\n");
    EXPECT_THAT(by_key.run.console, HasSubstr("\nNew playmode: RANDOM\n"));
    ASSERT_GE(by_key.streams.size(), 6u);
    EXPECT_TRUE(in_library_order(by_key.streams, 0)) << "the radio's flag is clear: library order";

    const auto random = play(flat_options(), flat_library(), "0.5 radio random on\n7 power off\n");
    ASSERT_GE(random.streams.size(), 6u);
    EXPECT_FALSE(in_library_order(random.streams, 0));

    // Random off while the third track plays: from it on, library order again, the
    // console's r to random meanwhile overridden as well.
    const auto off = play(flat_options(), flat_library(),
                          "0.5 radio random on\n0.6 key r\n0.7 key r\n2.6 radio random off\n9.5 power off\n");
    ASSERT_GE(off.streams.size(), 7u);
    EXPECT_FALSE(in_library_order(std::vector<std::string>(off.streams.begin(), off.streams.begin() + 3), 0));
    EXPECT_TRUE(in_library_order(off.streams, 2));
}

// Deselected, the player pauses: every 100 ms it looks at the flag again and sends the
// co-processor a 0xFF, and nothing else runs, the ring buffer is not refilled.
struct Pause {
    std::uint64_t sleeps = 0;                       // of 100 ms
    std::uint64_t bytes = 0;                        // 0xFF bytes the co-processor got
    std::uint64_t reads_first = 0, reads_last = 0;  // file service calls at the first and last sleep
};

Pause paused(const std::string& script, Played* out = nullptr) {
    Pause pause;
    auto p = play(radio_options(), radio_library(), script, [&pause](board::Board& b) {
        b.machine().on_sleep([&pause, &b](std::uint32_t ms, board::Clock, board::Clock) {
            pause.bytes = b.part<board::ChangerCoprocessor>().commands();
            if (ms != 100) return;
            const std::uint64_t calls = b.part<board::Fat32Service>().calls();
            if (pause.sleeps++ == 0) pause.reads_first = calls;
            pause.reads_last = calls;
        });
    });
    if (out) *out = std::move(p);
    return pause;
}

TEST(RadioDeselect, PausesWithoutRefillUntilSelectedAgain) {
    Played p;
    const Pause pause = paused("1 radio deselect\n2.5 radio select\n5 power off\n", &p);
    EXPECT_THAT(p.run.console, HasSubstr("\nUnilink says we're deselected, pausing...continuing.\n"));
    EXPECT_GE(pause.sleeps, 14u);
    EXPECT_LE(pause.sleeps, 15u);
    EXPECT_EQ(pause.bytes, pause.sleeps) << "one 0xFF after each sleep";
    EXPECT_EQ(pause.reads_last, pause.reads_first) << "no refill while paused";
    EXPECT_EQ(p.streams, (std::vector<std::string>{"t01.mp3", "t02.mp3"})) << "the track goes on after the pause";
}

TEST(RadioDeselect, ALongPauseSendsAt1200Bytes) {
    const Pause pause = paused("1 radio deselect\n131 radio select\n132 power off\n");
    EXPECT_GT(pause.sleeps, 1250u);
    EXPECT_EQ(pause.bytes, 1200u);
}

// --- the report's edge cases ---------------------------------------------------------

// Every register the player wrote, in order.
struct Write {
    unsigned reg;
    std::uint8_t value;
    double seconds;
};

testlib::BoardHook writes_into(std::vector<Write>& w) {
    return [&w](board::Board& b) {
        b.part<board::ChangerCoprocessor>().on_player_write([&w, &b](unsigned r, std::uint8_t v, board::Clock at) {
            w.push_back({r, v, static_cast<double>(at) / b.machine().hz()});
        });
    };
}

std::vector<int> values_of(const std::vector<Write>& w, unsigned reg) {
    std::vector<int> out;
    for (const auto& x : w)
        if (x.reg == reg) out.push_back(x.value);
    return out;
}

// The words written to a pair of registers (the low byte's, then the one after it), in
// order.
std::vector<int> words_of(const std::vector<Write>& w, unsigned low_reg) {
    std::vector<int> out;
    int low = -1;
    for (const auto& x : w) {
        if (x.reg == low_reg) low = x.value;
        if (x.reg == low_reg + 1 && low >= 0) out.push_back(x.value * 256 + low), low = -1;
    }
    return out;
}

// The resume words written (register 8, then 9), in order.
std::vector<int> resume_words(const std::vector<Write>& w) { return words_of(w, 8); }

TEST(RadioReport, MinutesFrom255OnAreSentAs255AndTheSecondsGoOn) {
    const auto p = play(long_options(), radio_library(), "0 radio reg 7 255\n0 radio reg 6 0x57\n5 power off\n");
    EXPECT_THAT(p.run.console, HasSubstr("  256:00"));
    std::vector<std::string> times;
    for (const auto& d : p.display) times.push_back(d.substr(d.rfind(' ') + 1));
    for (const char* t : {"255:57", "255:58", "255:59", "255:00"}) EXPECT_THAT(times, testing::Contains(t));
}

TEST(RadioReport, ADiscOfMoreThan255TracksCountsModulo256) {
    auto t = testlib::tree({{"", 300}});
    auto o = library(testlib::tree({{"", 1}}), 1.0);
    for (auto& f : t.files) f.filename = "t01.mp3";
    testlib::write_tables(o.drive_b, t);
    // The saved resume word names track 299 of level 1.
    const auto p = play(o, t, "0 radio reg 8 0x2B\n0 radio reg 9 0x01\n0.5 power off\n");
    ASSERT_FALSE(p.started.empty());
    EXPECT_EQ(p.started[0], "299 t01.mp3");
    EXPECT_THAT(p.display, testing::Contains("display \"root 300\" disc 1 track 44 of 44 time 0:00"));
}

TEST(RadioReport, PositionBlocksFrom0x8000StartTheFirstTrackAtItsBeginning) {
    const auto p = play(radio_options(), radio_library(), "0 radio reg 11 0x80\n1 power off\n", {}, {0, 0x80000000ull});
    EXPECT_THAT(p.run.console, HasSubstr("getLastFilePos()=-32768\n"));
    ASSERT_FALSE(p.streams.empty());
    EXPECT_EQ(p.streams[0], "t01.mp3");
    EXPECT_EQ(p.first_bytes[0], 0u);
}

// The memories of the last report stay while the link is off: switched on again, the
// player sends what changed, not everything again.
TEST(RadioReport, ValuesAreSentOnChangeAlsoAcrossTheLinkSwitchedOffAndOn) {
    std::vector<Write> w;
    const auto p = play(radio_options(), radio_library(), "1 key u\n1.5 key u\n2.8 power off\n", writes_into(w));
    EXPECT_THAT(p.run.console, HasSubstr("\nUnilink communication now disabled.\n"));
    EXPECT_THAT(p.run.console, HasSubstr("\nUnilink communication now enabled.\n"));
    EXPECT_EQ(values_of(w, 1), std::vector<int>{1}) << "the level once";
    EXPECT_EQ(values_of(w, 4), std::vector<int>{4});
    const auto seconds = values_of(w, 6);
    ASSERT_GE(seconds.size(), 2u);
    for (std::size_t i = 1; i < seconds.size(); ++i) EXPECT_NE(seconds[i], seconds[i - 1]) << i;
}

// A block from 256 on has a high byte: a track of more than 16 MiB (a tone behind 16 MiB
// that the file holds as a hole), resumed at block 256, reports block 257 when it gets there.
TEST(RadioReport, PositionBlocksFrom256ReachRegister11) {
    const auto t = testlib::tree({{"", 1}});
    board::BoardOptions o;
    o.drive_b = testlib::temp_folder("b").string();
    o.drive_c = testlib::temp_folder("c").string();
    testlib::write_tables(o.drive_b, t);
    testlib::write_music(o.drive_c, t, 3.0, 320);
    const fs::path track = fs::path(o.drive_c) / "t01.mp3";
    const std::string tone = read_file(track);
    {
        std::ofstream out(track, std::ios::binary | std::ios::trunc);
        out.seekp(256 * 65536);
        out.write(tone.data(), static_cast<std::streamsize>(tone.size()));
    }
    std::vector<Write> w;
    const auto r = testlib::run_player(o, "0 radio reg 11 1\n2.5 power off\n", {}, writes_into(w));
    EXPECT_THAT(r.console, HasSubstr("getLastFilePos()=256\n"));
    const auto blocks = words_of(w, 10);
    ASSERT_FALSE(blocks.empty()) << "64 KiB at 320 kbit/s take 1.6 s";
    EXPECT_EQ(blocks[0], 257);
}

// The player clears a request register once it has taken a value other than 0 from it:
// the co-processor's next request is then told apart from the one already served.
TEST(RadioRequestRegisters, AreClearedOnceTaken) {
    std::vector<Write> w;
    play(radio_options(), radio_library(), "1 radio disc 2\n1.5 radio next\n2 power off\n", writes_into(w));
    EXPECT_EQ(values_of(w, 12), std::vector<int>{0}) << "the disc, looked at with track 1";
    EXPECT_EQ(values_of(w, 13), std::vector<int>{0});
    EXPECT_EQ(values_of(w, 14), std::vector<int>{0});
}

// --- resume ----------------------------------------------------------------------------

// The time the first status line shows, "MM:SS".
std::string first_time_shown(const std::string& console) {
    const auto at = console.find("\r   ");
    if (at == std::string::npos) return "";
    const auto end = console.find_first_of("\r\n", at + 1);
    const std::string line = console.substr(at, end - at);
    return line.substr(line.size() - 5);
}

TEST(Resume, APowerCutResumesTheLevelTrackBlockAndTime) {
    auto o = long_options();
    o.changer_state = (testlib::temp_folder("state") / "changer.txt").string();
    const auto cut = play(o, radio_library(), "1 radio track 9\n1.5 radio disc 2\n6.5 power off\n");
    ASSERT_EQ(cut.streams, (std::vector<std::string>{"t01.mp3", "A\\Y\\t01.mp3"})) << cut.run.console;
    ASSERT_FALSE(cut.display.empty());
    const std::string last = cut.display.back();
    EXPECT_THAT(last, HasSubstr(" disc 2 "));
    const std::string saved = last.substr(last.rfind(' ') + 1);  // "M:SS"

    const auto again = play(o, radio_library(), "1 power off\n", {}, {0, 65536});
    ASSERT_FALSE(again.started.empty());
    EXPECT_EQ(again.started[0], "6 A\\Y\\t01.mp3");
    EXPECT_THAT(again.run.console, HasSubstr("getLastFilePos()=1\n"));
    ASSERT_FALSE(again.streams.empty());
    EXPECT_EQ(again.streams[0], "A\\Y\\t01.mp3");
    EXPECT_EQ(again.first_bytes[0], 65536u) << "at the saved 64 KiB block";
    EXPECT_EQ(first_time_shown(again.run.console), "0" + saved) << "the saved time goes on";
    EXPECT_THAT(again.display, testing::Contains(HasSubstr(" disc 2 track 2 of 4 ")));
}

TEST(Resume, AfterEveryTrackTheWordNamesTheNextOne) {
    std::vector<Write> w;
    const auto p = play(radio_options(), radio_library(), "7 power off\n", writes_into(w));
    ASSERT_GE(p.started.size(), 3u);
    // The first level report, then one word after each track.
    EXPECT_EQ(resume_words(w), (std::vector<int>{0, 1, 2}));
}

// After the last track of the range the word names its first: index 0 is a track too.
TEST(Resume, AfterTheLastTrackTheWordNamesTheFirst) {
    std::vector<Write> w;
    const auto t = testlib::tree({{"", 2}});
    const auto p = play(library(t), t, "2 power off\n", writes_into(w));
    ASSERT_GE(p.started.size(), 4u);
    const auto words = resume_words(w);
    ASSERT_GE(words.size(), 4u);
    EXPECT_EQ(std::vector<int>(words.begin(), words.begin() + 4), (std::vector<int>{0, 1, 0, 1}));
}

// The word of the next track comes after its block and time, both 0: a cut between
// these writes leaves the track before with a start at 0, never a block of another track.
TEST(Resume, AfterEveryTrackTheBlockAndTimeAreClearedBeforeTheWord) {
    std::vector<Write> w;
    const auto p = play(radio_options(), radio_library(), "7 power off\n", writes_into(w));
    ASSERT_GE(p.started.size(), 3u);
    int words = 0;
    for (std::size_t i = 0; i < w.size(); ++i) {
        if (w[i].reg != 8 || i < 4 || w[i - 1].reg == 63) continue;  // the level report has its own
        ++words;
        std::vector<unsigned> before;
        for (std::size_t k = i - 4; k < i; ++k) {
            before.push_back(w[k].reg);
            EXPECT_EQ(w[k].value, 0) << "register " << w[k].reg;
        }
        EXPECT_EQ(before, (std::vector<unsigned>{10, 11, 7, 6}));
    }
    EXPECT_EQ(words, static_cast<int>(p.started.size()) - 1);
}

// The registers written between tracks, one list per track change: what came after the
// last strobe of a track and before the next track's name.
std::vector<std::vector<unsigned>> between_tracks(const std::vector<Write>& w) {
    std::vector<std::vector<unsigned>> out;
    std::vector<unsigned> run;
    bool first = true;
    for (std::size_t i = 0; i < w.size(); ++i) {
        // A name that follows the track count is the level report's, not a track start.
        if (w[i].reg == 64 && i > 0 && w[i - 1].reg != 4) {
            if (!first) out.push_back(run);
            first = false;
        }
        if (w[i].reg == 63)
            run.clear();
        else
            run.push_back(w[i].reg);
    }
    return out;
}

// The co-processor never echoes the register number of a write to `reg`: each such
// write fails after all its tries.
testlib::BoardHook refusing(unsigned reg) {
    return [reg](board::Board& b) {
        b.part<board::ChangerCoprocessor>().set_answer_hook(
            [reg](const board::ChangerCoprocessor::Request& r, int answer) {
                return r.ninth && r.byte == reg ? -1 : answer;
            });
    };
}

// A refused write ends the group between tracks: no word of the next track goes out
// beside a block or time of the track before.
TEST(Resume, AfterEveryTrackTheGroupStopsAtItsFirstRefusedWrite) {
    struct Case {
        unsigned refused;
        std::vector<unsigned> written;  // between tracks
    };
    const Case cases[] = {
        {10, {}}, {11, {10}}, {7, {10, 11}}, {6, {10, 11, 7}}, {8, {10, 11, 7, 6}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "register " << c.refused << " refused");
        std::vector<Write> w;
        const auto hooks = [&](board::Board& b) {
            writes_into(w)(b);
            refusing(c.refused)(b);
        };
        const auto p = play(radio_options(), radio_library(), "8 power off\n", hooks);
        ASSERT_GE(p.started.size(), 3u) << p.run.console;
        const auto groups = between_tracks(w);
        ASSERT_EQ(groups.size(), p.started.size() - 1);
        for (const auto& g : groups) EXPECT_EQ(g, c.written);
        EXPECT_EQ(resume_words(w), (c.refused == 8 ? std::vector<int>{} : std::vector<int>{0}))
            << "only the level report's word";
    }
}

// With the co-processor silent from the start the link is off, and only the group is
// tried after every track: its first write fails, and nothing of it is tried after that.
TEST(Resume, ASilentCoProcessorCostsOneFailedWritePerTrackChange) {
    std::map<unsigned, int> tries;  // the register frames of writes, by register
    const auto p = play(radio_options(), radio_library(), "9.5 key x\n", [&](board::Board& b) {
        b.part<board::ChangerCoprocessor>().set_answer_hook([&](const board::ChangerCoprocessor::Request& r, int) {
            if (r.ninth && (r.byte & 0x80) == 0) ++tries[r.byte];
            return -1;
        });
    });
    EXPECT_THAT(p.run.console, HasSubstr("Disabling Unilink interface!\n"));
    ASSERT_GE(p.started.size(), 3u);
    ASSERT_GT(tries[0], 0) << "the start-up write, failed";
    const int changes = static_cast<int>(p.started.size()) - 1;
    EXPECT_EQ(tries, (std::map<unsigned, int>{{0, tries[0]}, {10, changes * tries[0]}}))
        << "one failed write of the start-up, and one per track change";
}

TEST(Resume, WithTheLinkOffTheWordIsStillWritten) {
    std::vector<Write> w;
    const auto p = play(radio_options(), radio_library(), "0.5 key u\n7 power off\n", writes_into(w));
    ASSERT_GE(p.started.size(), 3u);
    EXPECT_EQ(resume_words(w), (std::vector<int>{0, 1, 2}));
    for (const auto& x : w) {
        if (x.seconds > 0.5) {
            EXPECT_TRUE(x.reg >= 6 && x.reg <= 11) << "only the resume point while off: " << x.reg;
        }
    }
}

TEST(Resume, AfterASilentStartTheWordIsStillWritten) {
    std::vector<Write> w;
    auto o = radio_options();
    o.changer_fault = "silent";
    const auto p = play(o, radio_library(), "1 fault changer ok\n7 power off\n", writes_into(w));
    EXPECT_THAT(p.run.console, HasSubstr("Disabling Unilink interface!\n"));
    EXPECT_THAT(p.run.console, HasSubstr("getLastFilePos()=-1\n"));
    ASSERT_GE(p.started.size(), 3u);
    EXPECT_EQ(resume_words(w), (std::vector<int>{1, 2}));
    EXPECT_EQ(values_of(w, 63), std::vector<int>{}) << "the link stays off";
}

// A saved word that names no track of the library is not used at all: the player
// starts from the first track at its beginning, with no time offset.
struct BadWord {
    const char* name;
    const char* registers;
    const char* message;
};

void PrintTo(const BadWord& c, std::ostream* os) { *os << c.name; }

class ResumeWord : public testing::TestWithParam<BadWord> {};

TEST_P(ResumeWord, ThatNamesNoTrackStartsFromTheFirst) {
    const std::string script = std::string(GetParam().registers) + "0 radio reg 10 1\n0 radio reg 7 3\n1 power off\n";
    const auto p = play(radio_options(), radio_library(), script, {}, {0, 65536});
    EXPECT_THAT(p.run.console, HasSubstr(GetParam().message));
    ASSERT_FALSE(p.started.empty());
    EXPECT_EQ(p.started[0], "0 t01.mp3");
    ASSERT_FALSE(p.streams.empty());
    EXPECT_EQ(p.first_bytes[0], 0u);
    EXPECT_EQ(first_time_shown(p.run.console), "00:00");
    EXPECT_THAT(p.display, testing::Contains(HasSubstr(" disc 1 track 3 of 4 ")));
}

INSTANTIATE_TEST_SUITE_P(
    Radio, ResumeWord,
    testing::Values(BadWord{"LevelAbove5", "0 radio reg 8 2\n0 radio reg 9 0xE0\n",
                            "Saved track 2 of level 8 is not in the library, starting from the first track.\n"},
                    BadWord{"IndexOutsideTheTable", "0 radio reg 8 0xFF\n0 radio reg 9 0x1F\n",
                            "Saved track 8191 of level 1 is not in the library, starting from the first track.\n"}),
    [](const auto& p) { return std::string(p.param.name); });

// Saved words at the edges of their fields are taken, and written back after the level
// report and after the track: the deepest level, and indexes from 8192 on, which are
// saved modulo 8192.
struct EdgeLibrary {
    testlib::Tables t;
    board::BoardOptions o;
};

// Five levels: t01 A\t01 A\B\t01 A\B\C\t01, then the deepest folder's D 01 and D 02.
EdgeLibrary five_levels() {
    EdgeLibrary l;
    l.t = testlib::tree({{"", 1}, {"A", 1}, {"A/B", 1}, {"A/B/C", 1}, {"A/B/C/D", 2}});
    l.o = library(l.t, 1.0);
    return l;
}

// One folder of 8200 tracks, all of them the same file.
EdgeLibrary wide_folder() {
    EdgeLibrary l;
    l.t = testlib::tree({{"", 8200}});
    for (auto& f : l.t.files) f.filename = "t01.mp3";
    l.o = library(testlib::tree({{"", 1}}), 1.0);
    testlib::write_tables(l.o.drive_b, l.t);
    return l;
}

struct EdgeWord {
    const char* name;
    EdgeLibrary (*library)();
    const char* registers;   // the saved word
    const char* started;     // the first track
    const char* display;     // a part of what the display shows of it
    std::vector<int> words;  // the level report's word, then the word after the track
};

void PrintTo(const EdgeWord& c, std::ostream* os) { *os << c.name; }

class SavedWord : public testing::TestWithParam<EdgeWord> {};

TEST_P(SavedWord, AtTheEdgeOfItsFieldsIsTakenAndWrittenBack) {
    const auto& c = GetParam();
    const EdgeLibrary l = c.library();
    std::vector<Write> w;
    const auto p = play(l.o, l.t, std::string(c.registers) + "1.5 power off\n", writes_into(w));
    ASSERT_FALSE(p.started.empty());
    EXPECT_EQ(p.started[0], c.started);
    EXPECT_THAT(p.display, testing::Contains(HasSubstr(c.display)));
    EXPECT_EQ(resume_words(w), c.words);
}

INSTANTIATE_TEST_SUITE_P(Radio, SavedWord,
                         testing::Values(
                             // Level 5 in bits 15 to 13; D 02 plays out and the range goes round to D 01.
                             EdgeWord{"DeepestLevel",
                                      five_levels,
                                      "0 radio reg 8 5\n0 radio reg 9 0x80\n",
                                      "5 A\\B\\C\\D\\t02.mp3",
                                      "\"D 02    \" disc 5 track 2 of 2 ",
                                      {0x8005, 0x8004}},
                             // Track numbers and the count go modulo 256: 8192 and 8200.
                             EdgeWord{"IndexFrom8192SavedModulo8192",
                                      wide_folder,
                                      "0 radio reg 8 0xFF\n0 radio reg 9 0x1F\n",
                                      "8191 t01.mp3",
                                      " disc 1 track 0 of 8 ",
                                      {8191, 0}}),
                         [](const auto& p) { return std::string(p.param.name); });

// A track record that claims a level below the deepest (a corrupt table) names no folder
// below the deepest level: the radio gets the track's own name on disc 5, and the player
// plays on.
TEST(Resume, ATrackRecordBelowTheDeepestLevelIsShownByItsOwnName) {
    EdgeLibrary l = five_levels();
    l.t.files[5].level = 6;
    testlib::write_tables(l.o.drive_b, l.t);
    const auto p = play(l.o, l.t, "0 radio reg 8 5\n0 radio reg 9 0x80\n1.5 power off\n");
    ASSERT_GE(p.started.size(), 2u) << p.run.console;
    EXPECT_EQ(p.started[0], "5 A\\B\\C\\D\\t02.mp3");
    EXPECT_THAT(p.display, testing::Contains(HasSubstr("\"D 02    \" disc 5 ")));
}

// --- the bus log ---------------------------------------------------------------------

// The script's log bytes alone on port 0: the co-processor's own log is not cabled.
TEST(BusLogMode, PrintsEachCompleteFrameOnItsLine) {
    auto o = library(testlib::tree({{"", 1}}), 3.0);
    o.serial0 = "none";
    const auto r = testlib::run_player(o, "0.5 log 01 AD 02 03 AE\n1 log 0F AF\n1.5 power off\n", {"-l"});
    // Frames that complete in one pass share its lines; the pass they fall in moves
    // with every change of start-up's timing.
    EXPECT_THAT(r.console, HasSubstr("\nUNILINK: 01 \n"));
    EXPECT_THAT(r.console, HasSubstr("\nUNILINK: AD 02 03 \n"));
    EXPECT_THAT(r.console, HasSubstr("\nUNILINK: AE 0F \n"));
    EXPECT_EQ(r.console.find("UNILINK: AF"), std::string::npos) << "the last frame is open until the next start byte";
}

// Cabled for "-l", port 0 carries the co-processor's own log of the bus: the radio's
// commands (AD, register, value), what the display is told after each strobe (AE, the
// strobe, eight characters, disc, track, count, minutes, seconds), select and deselect.
TEST(BusLogMode, TheCoProcessorLogsTheBusTraffic) {
    const auto r = testlib::run_player(
        radio_options(), "1 radio track 4\n1.5 radio deselect\n1.7 radio select\n2.5 power off\n", {"-l"});
    std::vector<std::string> frames;
    for (auto at = r.console.find("\nUNILINK: "); at != std::string::npos; at = r.console.find("\nUNILINK: ", at + 1)) {
        const auto end = r.console.find('\n', at + 1);
        const std::string frame = r.console.substr(at + 10, end - at - 10);
        if (frame.find("New track") == std::string::npos) frames.push_back(frame);
    }
    EXPECT_THAT(frames, testing::IsSupersetOf({"AE 01 72 6F 6F 74 20 30 31 20 01 03 04 00 00 ", "AD 0C 00 ",
                                               "AD 0D 04 ", "AE 01 20 20 20 20 20 20 20 20 01 04 04 00 00 ",
                                               "AD 0F 00 ", "AF 00 ", "AD 0F 80 ", "AF 01 "}));
    const auto track = std::find(frames.begin(), frames.end(), "AD 0D 04 ");
    EXPECT_EQ(std::find(frames.begin(), frames.end(), "AE 01 20 20 20 20 20 20 20 20 01 04 04 00 00 ") - track, 1)
        << "the radio's request, then the new track's display";
}

TEST(BusLogMode, OffWithoutTheSwitch) {
    auto o = library(testlib::tree({{"", 1}}), 3.0);
    o.serial0 = "none";  // no phone on port 0, so that the bytes may come
    const auto r = testlib::run_player(o, "0.5 log 01 AD 02 03 AE\n1.5 power off\n", {"-L"});
    EXPECT_EQ(r.console.find("UNILINK: "), std::string::npos) << r.console;
}

}  // namespace
