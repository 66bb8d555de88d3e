// Streaming of the current track: what the file service was asked, what the ring
// holds against the file, what the decoder received, and which track comes next;
// then the track loop skipping files that cannot be opened.
//
// The firmware's headers come first: they define the platform's assert, which the
// host's <cassert> (pulled in below) then replaces for the test's own code.
#include "pcore/pcore.h"

#include "tk/mpbuf.h"
#include "tk/vs1001.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "board/run/board.h"
#include "board/services/fat32_service.h"
#include "board/devices/peripheral_block.h"
#include "board/devices/vs1001_chip.h"
#include "clib/clib.h"
#include "clib/rtxapi.h"
#include "support/audio.h"
#include "support/run.h"
#include "support/tables.h"
#include "tonegen/tonegen.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using testing::HasSubstr;

// Ten seconds at 128 kbit/s: longer than any ring, cut to the sizes a case needs.
const Bytes& long_mp3() {
    static const Bytes file = [] {
        tonegen::Track t;
        t.seconds = 10.0;
        return tonegen::encode_mp3(t);
    }();
    return file;
}

Bytes prefix(std::size_t n) {
    const Bytes& all = long_mp3();
    return Bytes(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(std::min(n, all.size())));
}

// A library of one directory whose tracks hold the given bytes, the pipeline set up as
// the player's start-up does, with a ring of `ring` bytes.
class Player {
public:
    Player(const std::vector<Bytes>& tracks, std::int32_t ring) {
        board::BoardOptions o = testlib::test_options();
        const auto t = testlib::tree({{"", static_cast<int>(tracks.size())}});
        testlib::write_tables(o.drive_b, t);
        for (std::size_t i = 0; i < tracks.size(); ++i) {
            dos.push_back("C:\\" + t.files[i].filename);
            std::ofstream(std::filesystem::path(o.drive_c) / t.files[i].filename, std::ios::binary)
                .write(reinterpret_cast<const char*>(tracks[i].data()), static_cast<std::streamsize>(tracks[i].size()));
        }
        o.console_out = out_.file();
        board_ = std::make_unique<board::Board>(o);
        fw::pc_Playmode = 0;
        if (!fw::pc_Init("B:\\DIRS.DB", "B:\\FILES2.DB", 1, 0)) throw std::runtime_error("pc_Init failed");
        fw::VS_Init(15000000);
        if (fw::BUF_Init(ring, ring) != ring) throw std::runtime_error("no ring");
        board_->console().flush();
        start_ = out_.text().size();
    }
    ~Player() {
        // Cases share one process: the module state goes back to where it started.
        fw::pc_EndPlay();
        fw::BUF_Done();
        fw::VS_Done();
        fw::pc_Done();
        board_.reset();
    }
    Player(const Player&) = delete;
    Player& operator=(const Player&) = delete;

    board::Board& b() { return *board_; }
    board::Vs1001Chip& chip() { return board_->part<board::Vs1001Chip>(); }
    board::Fat32Service& fs() { return board_->part<board::Fat32Service>(); }
    // What the program printed after start-up.
    std::string console() {
        board_->console().flush();
        return out_.text().substr(start_);
    }
    // Refills as the play loop does until the track ends; the number of calls.
    int play_out() {
        int calls = 1;
        while (fw::pc_DoPlay()) {
            fw::RTX_Sleep_Time(5);
            if (++calls > 20000) {
                ADD_FAILURE() << "the track never ends";
                break;
            }
        }
        return calls;
    }

    std::vector<std::string> dos;  // the tracks' paths on C:

private:
    testlib::ConsoleCapture out_;  // outlives the board
    std::size_t start_ = 0;
    std::unique_ptr<board::Board> board_;
};

// What a track gave the decoder: the reset's two zero bytes, the file's first `n` bytes,
// then zeros only, if anything (what may push the track's end through the decoder).
testing::AssertionResult stream_is(const board::Vs1001Chip& chip, const Bytes& file, std::size_t n) {
    if (chip.bytes() < 2 + n) return testing::AssertionFailure() << chip.bytes() << " bytes, want 2 + " << n;
    Bytes sent(2, 0);
    sent.insert(sent.end(), file.begin(), file.begin() + static_cast<std::ptrdiff_t>(n));
    sent.resize(chip.bytes(), 0);
    if (chip.digest() != testlib::fnv1a64(sent.data(), sent.size()))
        return testing::AssertionFailure()
               << "the " << chip.bytes() << " bytes are not the file's " << n << " and zeros";
    return testing::AssertionSuccess();
}

// The bytes still in the ring, oldest first, are the file's from the reported
// position on: the position names the data the decoder is being fed.
void expect_ring_holds(const Bytes& file) {
    std::int32_t head = -1;
    fw::BUF_GetPositions(&head, nullptr);
    const std::int32_t count = fw::BUF_GetCount();
    const std::int32_t pos = fw::pc_GetPosition();
    EXPECT_EQ(pos, fw::fpos - count);
    ASSERT_GE(pos, 0);
    ASSERT_LE(static_cast<std::size_t>(pos) + static_cast<std::size_t>(count), file.size());
    std::int8_t *b1 = nullptr, *b2 = nullptr;
    std::int32_t l1 = 0, l2 = 0;
    fw::BUF_Lock(head, count, &b1, &l1, &b2, &l2);
    Bytes ring(reinterpret_cast<const std::uint8_t*>(b1), reinterpret_cast<const std::uint8_t*>(b1) + l1);
    if (b2)
        ring.insert(ring.end(), reinterpret_cast<const std::uint8_t*>(b2),
                    reinterpret_cast<const std::uint8_t*>(b2) + l2);
    EXPECT_TRUE(std::equal(ring.begin(), ring.end(), file.begin() + pos)) << count << " bytes from " << pos;
}

// --- start and position -------------------------------------------------------------

TEST(StreamStart, FromTheStartOrASeekPosition) {
    struct Case {
        const char* name;
        std::int32_t start;
        bool seeks;
        bool plays;
    };
    const Case cases[] = {
        {"from the first byte", 0, false, true},
        {"one byte in", 1, true, true},
        {"resumed at 64 KiB", 65536, true, true},
        {"beyond the end of the file", 4 * 65536, true, false},
    };
    const Bytes& file = long_mp3();
    ASSERT_GT(file.size(), 65536u + 16384u);
    ASSERT_LT(file.size(), 4u * 65536u);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Player p({file, prefix(10000)}, 131072);
        const std::uint64_t calls = p.fs().calls(), resets = p.chip().resets();
        ASSERT_TRUE(fw::pc_StartPlay(c.start));
        EXPECT_EQ(p.fs().calls() - calls, c.seeks ? 2u : 1u) << "the open, and a seek only for a position";
        EXPECT_EQ(p.chip().resets() - resets, 1u) << "the decoder starts a new stream";
        EXPECT_TRUE(fw::IsPlaying);
        EXPECT_EQ(fw::pc_GetPosition(), c.start);
        EXPECT_EQ(fw::BUF_GetState(), BUF_STATE_STARVED) << "the feed waits for data";
        EXPECT_EQ(p.chip().bytes(), 2u) << "a fresh stream: the reset's zeros only";

        const bool more = fw::pc_DoPlay();
        EXPECT_EQ(more, c.plays);
        if (c.plays) {
            std::int8_t* first = nullptr;
            std::int32_t n = 0;
            fw::BUF_Lock(0, 16384, &first, &n, nullptr, nullptr);
            EXPECT_TRUE(std::equal(first, first + n, file.begin() + c.start, [](std::int8_t a, std::uint8_t b) {
                return static_cast<std::uint8_t>(a) == b;
            })) << "the first read starts at the position";
            EXPECT_EQ(fw::fpos, c.start + 16384);
            expect_ring_holds(file);
        } else {
            // Nothing to read into an empty buffer: the track is over at once.
            EXPECT_FALSE(fw::IsPlaying);
            EXPECT_EQ(fw::tblFiles.Index, 1) << "the next track is current";
            EXPECT_EQ(p.fs().open_files(), 0);
            EXPECT_TRUE(stream_is(p.chip(), file, 0));
            EXPECT_EQ(fw::pc_GetPosition(), c.start);
        }
    }
}

TEST(StreamStart, AFileThatCannotBeOpenedChangesNothing) {
    Player p({prefix(5000), prefix(5000)}, 16384);
    std::filesystem::remove(std::filesystem::path(p.b().options().drive_c) / "t01.mp3");
    const std::uint64_t resets = p.chip().resets();
    EXPECT_FALSE(fw::pc_StartPlay(0));
    EXPECT_FALSE(fw::IsPlaying);
    EXPECT_LT(fw::mp3file, 0);
    EXPECT_EQ(p.chip().resets(), resets) << "no new stream";
    EXPECT_EQ(fw::BUF_GetState(), BUF_STATE_IDLE);
    EXPECT_EQ(fw::tblFiles.Index, 0);
    EXPECT_EQ(p.console(), "") << "the caller reports it";
    EXPECT_FALSE(fw::pc_DoPlay());
}

// --- refills ------------------------------------------------------------------------

// Lets the decoder take a transfer's worth after a first refill of 16384 bytes, so
// that the free space of a ring of 20000 reaches past its end; false if it never does.
bool room_for_a_wrap() {
    return testlib::wait_until([] { return fw::BUF_GetFreeBytes() >= 3616 + 2048; }, 1000,
                               [] { fw::RTX_Sleep_Time(1); });
}

// A ring of 20000 bytes: the first refill fills 16384 from offset 0, so the next one
// is lent 3616 bytes up to the end and the rest from the start.
TEST(StreamRefill, LentSpaceAcrossTheEndIsReadInTwoSteps) {
    struct Case {
        const char* name;
        std::size_t size;
        std::uint64_t reads;  // in the second refill
    };
    const Case cases[] = {
        {"file ends in the first span", 16384 + 1000, 1},
        {"file ends with the first span", 20000, 2},
        {"file ends in the second span", 20000 + 500, 2},
        {"file goes on", long_mp3().size(), 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes file = prefix(c.size);
        Player p({file, prefix(5000)}, 20000);
        ASSERT_TRUE(fw::pc_StartPlay(0));
        std::uint64_t calls = p.fs().calls();
        ASSERT_TRUE(fw::pc_DoPlay());
        ASSERT_EQ(p.fs().calls() - calls, 1u);
        ASSERT_EQ(fw::fpos, 16384);
        ASSERT_TRUE(room_for_a_wrap());
        const std::int32_t lent = std::min<std::int32_t>(fw::BUF_GetFreeBytes(), 16384);
        ASSERT_GT(lent, 3616 + 500) << "the second span reaches past the file's end";
        std::int32_t wpos = -1;
        fw::BUF_GetPositions(nullptr, &wpos);
        ASSERT_EQ(wpos, 16384);

        calls = p.fs().calls();
        EXPECT_TRUE(fw::pc_DoPlay()) << "the decoder is still fed";
        EXPECT_EQ(p.fs().calls() - calls, c.reads) << "a second read only after a complete first one";
        EXPECT_EQ(fw::fpos,
                  static_cast<std::int32_t>(std::min<std::size_t>(c.size, 16384 + static_cast<std::size_t>(lent))));
        expect_ring_holds(file);

        p.play_out();
        EXPECT_TRUE(stream_is(p.chip(), file, file.size())) << "every byte once, in order";
        EXPECT_EQ(p.chip().bytes(), 2 + file.size() + 2048)
            << "the decoder's whole input of zeros pushes the end through";
        EXPECT_EQ(p.chip().gaps(), 0u);
        EXPECT_EQ(fw::tblFiles.Index, 1);
    }
}

TEST(StreamRefill, AFullRingAsksForNothingAndGoesOn) {
    Player p({long_mp3()}, 20000);
    ASSERT_TRUE(fw::pc_StartPlay(0));
    ASSERT_TRUE(p.chip().inject_fault("decoder-silent"));  // nothing leaves the ring
    ASSERT_TRUE(fw::pc_DoPlay());
    ASSERT_TRUE(fw::pc_DoPlay());
    ASSERT_EQ(fw::BUF_GetFreeBytes(), 0);
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const std::uint64_t calls = p.fs().calls(), bytes = p.fs().bytes_read();
        EXPECT_TRUE(fw::pc_DoPlay());
        EXPECT_EQ(p.fs().calls() - calls, 1u) << "one read of 0 bytes";
        EXPECT_EQ(p.fs().bytes_read(), bytes);
        EXPECT_EQ(fw::fpos, 20000);
        EXPECT_EQ(fw::BUF_GetCount(), 20000);
    }
}

// Below the restart threshold of 2048 bytes the feed never starts: the first short read
// meets the starved feed and the track is over unplayed.
TEST(StreamRefill, ATrackShorterThanTheThresholdIsNeverPlayed) {
    struct Case {
        std::size_t size;
        bool played;
    };
    for (const Case c : {Case{0, false}, Case{1000, false}, Case{2047, false}, Case{2048, true}}) {
        SCOPED_TRACE(c.size);
        const Bytes file = prefix(c.size);
        Player p({file, prefix(5000)}, 131072);
        ASSERT_TRUE(fw::pc_StartPlay(0));
        EXPECT_EQ(fw::pc_DoPlay(), c.played);
        if (c.played) p.play_out();
        EXPECT_FALSE(fw::IsPlaying);
        EXPECT_EQ(fw::tblFiles.Index, 1);
        EXPECT_EQ(fw::fpos, static_cast<std::int32_t>(c.size));
        EXPECT_TRUE(stream_is(p.chip(), file, c.played ? c.size : 0));
        EXPECT_EQ(p.fs().open_files(), 0);
    }
}

TEST(StreamRefill, ADecoderThatResetItselfGetsItsSettingsBack) {
    Player p({long_mp3()}, 131072);
    ASSERT_TRUE(fw::pc_StartPlay(0));
    ASSERT_TRUE(fw::pc_DoPlay());
    fw::RTX_Sleep_Time(100);
    ASSERT_TRUE(p.chip().inject_fault("decoder-reset"));
    ASSERT_EQ(p.chip().reg(board::Vs1001Chip::CLOCKF), 0);
    EXPECT_TRUE(fw::pc_DoPlay());
    EXPECT_EQ(p.console(), "\nVS1001 seems to have reset, restoring settings...\n");
    EXPECT_EQ(p.chip().reg(board::Vs1001Chip::CLOCKF), 0x9D4C);
}

// --- read errors --------------------------------------------------------------------

// The service fails reads past a point of the file; the track plays what was read.
TEST(StreamRefill, AReadErrorIsReportedAndTheTrackPlaysWhatWasRead) {
    struct Case {
        const char* name;
        std::int32_t ring;
        std::uint32_t fail_after;
        std::string first_report;
    };
    const Case cases[] = {
        {"in the first read", 131072, 10000, "fs_read 1 failed!\n"},
        {"in the second read", 20000, 16384 + 3616 + 100, "fs_read 2 failed!\n"},
        {"at the first byte", 131072, 0, "fs_read 1 failed!\n"},
    };
    const Bytes& file = long_mp3();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Player p({file, prefix(5000)}, c.ring);
        p.fs().fail_reads(p.dos[0], c.fail_after);
        ASSERT_TRUE(fw::pc_StartPlay(0));
        bool more = true;
        int calls = 0;
        std::string console;
        while (more && ++calls < 20000) {
            // Past the first refill the free space wraps only when the decoder took some.
            if (calls == 2) {
                ASSERT_TRUE(room_for_a_wrap());
            }
            more = fw::pc_DoPlay();
            if (console.empty()) console = p.console();
            if (more) expect_ring_holds(file);
            fw::RTX_Sleep_Time(5);
        }
        ASSERT_FALSE(more) << "the track never ended";
        EXPECT_EQ(console.substr(0, c.first_report.size()), c.first_report);
        // Every later refill reads nothing and says so, until the ring has run empty.
        std::istringstream lines(p.console().substr(c.first_report.size()));
        for (std::string line; std::getline(lines, line);) EXPECT_EQ(line, "fs_read 1 failed!");
        EXPECT_EQ(fw::fpos, static_cast<std::int32_t>(c.fail_after));
        EXPECT_TRUE(stream_is(p.chip(), file, c.fail_after));
        EXPECT_EQ(fw::tblFiles.Index, 1);
    }
}

// --- the end of playback ------------------------------------------------------------

TEST(StreamEnd, EndPlayStopsTheFeedAndClosesTheFileOnce) {
    Player p({long_mp3(), prefix(5000)}, 131072);
    std::uint64_t calls = p.fs().calls();
    EXPECT_FALSE(fw::pc_DoPlay()) << "nothing streams yet";
    EXPECT_EQ(p.fs().calls(), calls);

    ASSERT_TRUE(fw::pc_StartPlay(0));
    ASSERT_TRUE(fw::pc_DoPlay());
    ASSERT_TRUE(p.b().peripherals().dma(1).running());
    fw::pc_EndPlay();
    EXPECT_FALSE(fw::IsPlaying);
    EXPECT_EQ(p.fs().open_files(), 0);
    EXPECT_FALSE(p.b().peripherals().dma(1).running());
    EXPECT_EQ(fw::BUF_GetState(), BUF_STATE_IDLE);
    EXPECT_EQ(fw::BUF_GetCount(), 0);
    EXPECT_EQ(fw::pc_GetPosition(), fw::fpos);
    const std::uint64_t bytes = p.chip().bytes();
    EXPECT_EQ((bytes - 2) % 2048, 0u) << "the last transfer went out whole";

    calls = p.fs().calls();
    fw::pc_EndPlay();
    EXPECT_EQ(p.fs().calls(), calls) << "the second call does nothing";
    EXPECT_FALSE(fw::pc_DoPlay());
    EXPECT_EQ(fw::tblFiles.Index, 0) << "no track was chosen";
    EXPECT_EQ(p.fs().calls(), calls);
    fw::RTX_Sleep_Time(50);
    EXPECT_EQ(p.chip().bytes(), bytes);
    EXPECT_EQ(p.console(), "");
}

// --- the track loop -----------------------------------------------------------------

TEST(TrackLoop, TracksThatCannotBeOpenedAreSkipped) {
    struct Case {
        const char* name;
        int tracks;
        std::set<int> missing;
        std::string order;  // how the run begins
        bool gives_up;
    };
    const Case cases[] = {
        {"a missing track", 3, {1}, "0 1x 2 0", false},
        {"the first track missing", 3, {0}, "0x 1 2 0x 1", false},
        {"the last track missing wraps to the first", 3, {2}, "0 1 2x 0 1", false},
        {"one track left to play", 3, {0, 2}, "0x 1 2x 0x 1 2x 0x 1", false},
        {"every track missing", 3, {0, 1, 2}, "0x 1x 2x", true},
        {"the only track missing", 1, {0}, "0x", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        board::BoardOptions o;
        o.drive_b = testlib::temp_folder("b").string();
        o.drive_c = testlib::temp_folder("c").string();
        o.max_seconds = 30;
        const auto t = testlib::tree({{"", c.tracks}});
        testlib::write_tables(o.drive_b, t);
        testlib::write_music(o.drive_c, t);
        for (int i : c.missing)
            std::filesystem::remove(std::filesystem::path(o.drive_c) / t.files[static_cast<std::size_t>(i)].filename);

        const auto r = testlib::run_player(o, "2.5 key x\n");
        EXPECT_EQ(r.status, 0) << r.ended;
        EXPECT_EQ(r.ended, "");
        const std::string seen = testlib::track_starts(r.console);
        const std::string end = "\nKARDO.EXE finished.\n\n";
        ASSERT_GE(r.console.size(), end.size());
        EXPECT_EQ(r.console.substr(r.console.size() - end.size()), end);
        if (c.gives_up) {
            EXPECT_EQ(seen, c.order);
            EXPECT_THAT(r.console,
                        HasSubstr("Cannot open file, skipping!\nNo track of the library can be opened, stopping.\n"
                                  "KARDO.EXE finished.\n\n"));
            EXPECT_LT(r.seconds, 0.5) << "no waiting on a library that cannot play";
            EXPECT_LT(r.console.size(), 500u);
        } else {
            EXPECT_EQ(seen.substr(0, c.order.size()), c.order) << seen;
            EXPECT_GT(seen.size(), c.order.size()) << "the loop went on until the key";
            EXPECT_EQ(r.console.find("No track of the library"), std::string::npos);
            EXPECT_GE(r.seconds, 2.5);
        }
    }
}

// A track file that vanishes while the player runs: the one playing ends at its failed
// reads once the buffer has run dry, one not yet played is skipped, and the player goes on.
TEST(TrackLoop, TrackFilesThatVanishEndOrAreSkipped) {
    board::BoardOptions o;
    o.drive_b = testlib::temp_folder("b").string();
    o.drive_c = testlib::temp_folder("c").string();
    o.max_seconds = 60;
    const auto t = testlib::tree({{"", 3}});
    testlib::write_tables(o.drive_b, t);
    testlib::write_music(o.drive_c, t, std::vector<double>{12, 1, 1}, 128);
    const auto r = testlib::run_player(o, "1 fault file-gone t02.mp3\n2 fault file-gone C:\\\\T01.MP3\n14 key x\n");
    EXPECT_EQ(r.status, 0) << r.ended;
    const std::string seen = testlib::track_starts(r.console);
    EXPECT_EQ(seen.substr(0, 6), "0 1x 2") << seen;
    EXPECT_THAT(r.console, HasSubstr("fs_read 1 failed!"));
    EXPECT_TRUE(testlib::has_line(r.events, "drive C: fault file-gone \"C:\\\\T01.MP3\": the file is gone"));
    EXPECT_LT(r.console.find("fs_read 1 failed!"), r.console.find("Starting track 1"));
    EXPECT_GE(std::filesystem::file_size(std::filesystem::path(o.drive_c) / "t01.mp3"), 1u) << "the host file stays";
}

// Tracks that open but never sound: a whole round of them ends the player, whatever
// mix of files it met; a track that sounds starts the count again.
TEST(TrackLoop, ALibraryThatNeverSoundsEndsThePlayer) {
    enum Kind { Music, Empty, Short, Noise, Missing };
    struct Case {
        const char* name;
        std::vector<Kind> tracks;
        bool gives_up;
    };
    const Case cases[] = {
        {"every track 0 bytes", {Empty, Empty, Empty}, true},
        {"the only track 0 bytes", {Empty}, true},
        {"shorter than one decoder request", {Short, Short}, true},
        {"bytes that are no audio", {Noise, Noise, Noise}, true},
        {"silent and missing tracks", {Missing, Empty, Short, Missing}, true},
        {"one track sounds", {Empty, Music, Empty, Empty}, false},
        {"the last track sounds", {Missing, Short, Empty, Music}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        board::BoardOptions o;
        o.drive_b = testlib::temp_folder("b").string();
        o.drive_c = testlib::temp_folder("c").string();
        o.max_seconds = 30;
        const auto t = testlib::tree({{"", static_cast<int>(c.tracks.size())}});
        testlib::write_tables(o.drive_b, t);
        testlib::write_music(o.drive_c, t, 0.5);
        for (std::size_t i = 0; i < c.tracks.size(); ++i) {
            const auto path = std::filesystem::path(o.drive_c) / t.files[i].filename;
            std::string bytes;
            if (c.tracks[i] == Music) continue;
            if (c.tracks[i] == Missing) {
                std::filesystem::remove(path);
                continue;
            }
            if (c.tracks[i] == Short) {
                std::ifstream in(path, std::ios::binary);
                bytes.resize(1000);
                in.read(bytes.data(), 1000);  // the start of a real track
            }
            if (c.tracks[i] == Noise) bytes.assign(40000, '\x55');
            std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
        }

        const auto r = testlib::run_player(o, "5 key x\n");
        EXPECT_EQ(r.status, 0) << r.ended;
        EXPECT_EQ(r.ended, "");
        EXPECT_THAT(r.console, testing::EndsWith("\nKARDO.EXE finished.\n\n"));
        if (c.gives_up) {
            EXPECT_THAT(r.console, testing::EndsWith("\nNo track of the library holds playable audio, stopping.\n"
                                                     "KARDO.EXE finished.\n\n"));
            EXPECT_LT(r.seconds, 5.0) << "it ended by itself";
            EXPECT_EQ(r.console.find('\r'), std::string::npos) << "no status line without a frame";
            // One round, and not a track more.
            std::string round;
            for (std::size_t i = 0; i < c.tracks.size(); ++i)
                round += (i ? " " : "") + std::to_string(i) + (c.tracks[i] == Missing ? "x" : "");
            EXPECT_EQ(testlib::track_starts(r.console), round);
        } else {
            EXPECT_EQ(r.console.find("No track of the library"), std::string::npos);
            EXPECT_GE(r.seconds, 5.0);
        }
    }
}

}  // namespace
