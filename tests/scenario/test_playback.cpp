// The whole player on the demo library: the tracks the console announced, and what the
// decoder made of each stream, against an independent decode of the same file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "board/devices/vs1001_chip.h"
#include "support/audio.h"
#include "support/run.h"
#include "support/tables.h"

namespace {

namespace fs = std::filesystem;
using Stream = board::Vs1001Chip::StreamRecord;

#if defined(KARDO_DEMO_MUSIC) && defined(KARDO_DEMO_TABLES)
const fs::path kMusic = KARDO_DEMO_MUSIC;
const fs::path kTables = KARDO_DEMO_TABLES;
#define SKIP_WITHOUT_DEMO()
#else
const fs::path kMusic, kTables;
#define SKIP_WITHOUT_DEMO() GTEST_SKIP() << "built without the demo library"
#endif

std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The library order: each FILES2.DB record's file name (after parent, level and title).
std::vector<std::string> library_files(const fs::path& tables) {
    constexpr std::size_t kRecord = 310, kFilename = 54;
    const std::string db = read_file(tables / "FILES2.DB");
    std::vector<std::string> out;
    for (std::size_t at = 0; at + kRecord <= db.size(); at += kRecord) out.emplace_back(db.c_str() + at + kFilename);
    return out;
}

fs::path host_path(const std::string& dos) {
    std::string p = dos;
    for (char& c : p)
        if (c == '\\') c = '/';
    return kMusic / p;
}

double seconds_of(const std::string& dos) {
    const auto pcm = testlib::reference_decode(host_path(dos));
    return static_cast<double>(pcm.samples.size()) / pcm.channels / pcm.rate;
}

using testlib::Announced;
using testlib::announced;

// A stream as the decoder left it, with the bytes still waiting in its input FIFO: a
// reset at the next track start, or the power cut, drops those undecoded.
struct Heard {
    Stream stream;
    std::size_t undecoded;
};

struct Session {
    testlib::RunResult run;
    std::vector<Heard> streams;
    std::vector<Announced> tracks;
};

Session play(const fs::path& tables, const std::string& script) {
    board::BoardOptions o;
    o.drive_b = tables.string();
    o.drive_c = kMusic.string();
    Session s;
    s.run = testlib::run_player(o, script, {}, [&s](board::Board& b) {
        auto& chip = b.part<board::Vs1001Chip>();
        chip.capture_pcm(std::size_t{1} << 24);
        chip.on_stream_end([&s, &chip](const Stream& r) { s.streams.push_back({r, chip.fifo_fill()}); });
    });
    s.tracks = announced(s.run.console);
    return s;
}

// Index of the first sample where `got` leaves `want`, or the shorter length.
std::size_t first_difference(const std::vector<std::int16_t>& got, const std::vector<std::int16_t>& want) {
    std::size_t i = 0;
    while (i < got.size() && i < want.size() && got[i] == want[i]) ++i;
    return i;
}

// An independent decode of the first `n` bytes of a file.
testlib::Pcm decode_prefix(const std::string& bytes, std::size_t n) {
    const auto path = testlib::temp_folder("prefix") / "part.mp3";
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(n));
    return testlib::reference_decode(path);
}

// Every announced track has its own stream: "\0\0" of the reset, the file byte for
// byte and, once the file has gone out, 2048 zeros that push its end through the
// decoder. So a track that played to its end was heard whole: exactly an independent
// decode of the file. The power cut stops the last stream anywhere: what was heard of
// it is a decode of the file up to the bytes that still waited in the FIFO.
void expect_streams_are_the_files(const Session& s, const std::vector<std::string>& library) {
    ASSERT_FALSE(s.tracks.empty()) << s.run.console;
    EXPECT_EQ(s.run.decoder_gaps, 0u);
    // The first stream is the start-up reset's own zero bytes.
    ASSERT_EQ(s.streams.size(), s.tracks.size() + 1) << s.run.console;
    EXPECT_EQ(s.streams[0].stream.bytes, 2u);
    for (std::size_t i = 0; i < s.tracks.size(); ++i) {
        const auto& t = s.tracks[i];
        SCOPED_TRACE(t.file);
        ASSERT_GE(t.index, 0);
        ASSERT_LT(static_cast<std::size_t>(t.index), library.size());
        EXPECT_EQ(t.file, library[static_cast<std::size_t>(t.index)]);
        const auto& [got, undecoded] = s.streams[i + 1];
        const std::string file = read_file(host_path(t.file));
        const bool cut = i + 1 == s.tracks.size();
        const std::string whole = testlib::track_stream(file);
        const std::string sent = cut ? whole.substr(0, whole.size() - 2048) : whole;
        if (cut)
            ASSERT_LE(got.bytes, sent.size());
        else
            ASSERT_EQ(got.bytes, sent.size());
        EXPECT_EQ(got.digest, testlib::fnv1a64(reinterpret_cast<const std::uint8_t*>(sent.data()), got.bytes));
        testlib::Pcm want;
        if (cut) {
            ASSERT_LE(undecoded + 2, got.bytes);
            want = decode_prefix(file, got.bytes - 2 - undecoded);
        } else {
            want = testlib::reference_decode(host_path(t.file));
        }
        EXPECT_EQ(got.pcm.size(), want.samples.size());
        EXPECT_EQ(first_difference(got.pcm, want.samples), std::min(got.pcm.size(), want.samples.size()));
        if (!got.pcm.empty()) {
            EXPECT_EQ(got.rate, want.rate);
            EXPECT_EQ(got.channels, want.channels);
        }
    }
}

std::vector<std::string> files_of(const std::vector<Announced>& tracks) {
    std::vector<std::string> out;
    for (const auto& t : tracks) out.push_back(t.file);
    return out;
}

// A power cut half-way into track `complete`, once the tracks before it played out.
std::string cut_during(const std::vector<std::string>& order, std::size_t complete) {
    double t = 0.2;
    for (std::size_t i = 0; i < complete; ++i) t += seconds_of(order[i]);
    t += seconds_of(order[complete]) / 2;
    char line[64];
    std::snprintf(line, sizeof line, "%.3f power off\n", t);
    return line;
}

// Tables of one folder holding the given demo files, in this order.
fs::path own_tables(const std::vector<std::string>& files) {
    auto t = testlib::tree({{"", static_cast<int>(files.size())}});
    for (std::size_t i = 0; i < files.size(); ++i) t.files[i].filename = files[i];
    const auto dir = testlib::temp_folder("tables");
    testlib::write_tables(dir, t);
    return dir;
}

struct InOrder {
    const char* name;
    fs::path (*tables)();
    std::size_t complete;  // tracks played out before the power cut
};

// Formats the start of the demo library lacks: 320 kbit/s at 44.1 and 48 kHz, 22050 Hz,
// mono at 32 kHz, variable bit rate.
fs::path every_format() {
    return own_tables({"Klassik\\Händel\\Wassermusik\\Bourrée.mp3", "Klassik\\Satie\\Gymnopédie 1.mp3",
                       "Música española\\Señorita.mp3", "Übungen\\Tonleiter 8.mp3",
                       "Klassik\\Satie\\Gymnopédie 3.mp3"});
}

void PrintTo(const InOrder& c, std::ostream* os) { *os << c.name; }

class PlaysInOrder : public testing::TestWithParam<InOrder> {};

TEST_P(PlaysInOrder, EachTrackReachesTheDecoderAsItsFile) {
    SKIP_WITHOUT_DEMO();
    const auto tables = GetParam().tables();
    const auto library = library_files(tables);
    const std::size_t n = GetParam().complete;
    ASSERT_GT(library.size(), n);
    const auto s = play(tables, cut_during(library, n));
    EXPECT_NE(s.run.ended, "");
    std::vector<std::string> want(library.begin(), library.begin() + static_cast<std::ptrdiff_t>(n + 1));
    EXPECT_EQ(files_of(s.tracks), want) << s.run.console;
    for (std::size_t i = 0; i < s.tracks.size(); ++i) EXPECT_EQ(s.tracks[i].index, static_cast<int>(i));
    expect_streams_are_the_files(s, library);
}

INSTANTIATE_TEST_SUITE_P(Demo, PlaysInOrder,
                         testing::Values(InOrder{"LibraryStart", [] { return kTables; }, 6},
                                         InOrder{"EveryFormat", every_format, 4}),
                         [](const auto& p) { return std::string(p.param.name); });

// Random play, asked for by the radio: the seed comes from the tick count at start-up,
// which virtual time makes the same in every run of one script.
TEST(DemoRandom, PlaysFilesAsTheyAreAndRepeatsWithTheScript) {
    SKIP_WITHOUT_DEMO();
    const std::string script = "0 radio random on\n21 power off\n";
    const auto a = play(kTables, script);
    const auto library = library_files(kTables);
    ASSERT_GE(a.tracks.size(), 4u) << a.run.console;
    EXPECT_EQ(a.tracks[0].index, 0) << "the player starts at the first track";
    bool in_order = true;
    for (std::size_t i = 0; i < a.tracks.size(); ++i) in_order = in_order && a.tracks[i].index == static_cast<int>(i);
    EXPECT_FALSE(in_order) << a.run.console;
    expect_streams_are_the_files(a, library);

    const auto b = play(kTables, script);
    EXPECT_EQ(b.run.console, a.run.console);
    ASSERT_EQ(b.streams.size(), a.streams.size());
    for (std::size_t i = 0; i < a.streams.size(); ++i) {
        EXPECT_EQ(b.streams[i].stream.bytes, a.streams[i].stream.bytes) << i;
        EXPECT_EQ(b.streams[i].stream.digest, a.streams[i].stream.digest) << i;
    }
}

}  // namespace
