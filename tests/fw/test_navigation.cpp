// The player's position in the library: path, level, next track, subdirectories,
// and what a move costs in reads of B:.
//
// The firmware's headers come first: they define the platform's assert, which the
// host's <cassert> (pulled in below) then replaces for the test's own code.
#include "pcore/pcore.h"

#include <gtest/gtest.h>

#include <array>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <set>
#include <string>

#include "board/run/board.h"
#include "board/run/options.h"
#include "board/services/dos_files.h"
#include "support/run.h"
#include "support/tables.h"

namespace {

constexpr const char* kDirs = "B:\\DIRS.DB";
constexpr const char* kFiles = "B:\\FILES2.DB";

using Slots = std::array<int, 5>;

// dir 0 root  files 0,1 (level 1)     dir 1 A  file 2 (level 2)
// dir 2 E     file 6 (level 2)        dir 3 A/B  no files of its own
// dir 4 E/F   file 7 (level 3)        dir 5 A/B/C  file 3 (level 4)
// dir 6 A/B/C/D  files 4,5 (level 5)
testlib::Tables five_levels() {
    return testlib::tree({{"", 2}, {"A", 1}, {"E", 1}, {"A/B", 0}, {"E/F", 1}, {"A/B/C", 1}, {"A/B/C/D", 2}});
}

// The same, and behind the root's subtree two more top directories:
// dir 7 X  no files of its own, dir 8 X/Y  files 8,9 (level 2), dir 9 Z  file 10 (level 1).
testlib::Tables with_files_beyond_the_root() {
    auto t = five_levels();
    testlib::Dir x;
    x.name = "X";
    x.first_child = 8;
    x.child_count = 1;
    x.first_file = 8;
    x.total_files = 2;
    testlib::Dir y;
    y.name = "Y";
    y.parent = 7;
    y.level = 1;
    y.first_file = 8;
    y.file_count = 2;
    y.total_files = 2;
    testlib::Dir z;
    z.name = "Z";
    z.first_file = 10;
    z.file_count = 1;
    z.total_files = 1;
    t.dirs.insert(t.dirs.end(), {x, y, z});
    t.files.push_back({8, 2, "Y 01", "X\\Y\\t01.mp3"});
    t.files.push_back({8, 2, "Y 02", "X\\Y\\t02.mp3"});
    t.files.push_back({9, 1, "Z 01", "Z\\t01.mp3"});
    return t;
}

struct Library {
    testlib::Tables tables;
    board::BoardOptions opts;
    std::unique_ptr<board::Board> board;
    bool open = false;

    explicit Library(testlib::Tables t, std::FILE* console = nullptr) : tables(std::move(t)) {
        opts.drive_b = testlib::temp_folder("b").string();
        opts.drive_c = testlib::temp_folder("c").string();
        opts.fast = true;
        opts.console_out = console;
        testlib::write_tables(opts.drive_b, tables);
        board = std::make_unique<board::Board>(opts);
    }
    ~Library() {
        if (open) fw::pc_Done();
    }
    bool init(int level, int track) {
        if (open) fw::pc_Done();
        fw::pc_Playmode = 0;  // the whole binary shares module state when run without CTest
        open = fw::pc_Init(kDirs, kFiles, static_cast<std::int16_t>(level), static_cast<std::int16_t>(track));
        return open;
    }
    std::uint64_t reads(const char* name) const { return board->part<board::DosFiles>().drive().reads_of(name).reads; }
};

Slots slots() {
    Slots s{};
    for (int k = 0; k < 5; ++k) s[static_cast<std::size_t>(k)] = fw::tblDirs[k].Index;
    return s;
}

std::string show(const Slots& s) {
    std::string out;
    for (int v : s) out += std::to_string(v) + " ";
    return out;
}

// The slots name the expected directories, and the records seen through recDir are theirs.
void expect_path(const Library& lib, const Slots& want) {
    EXPECT_EQ(slots(), want) << "slots " << show(slots()) << "expected " << show(want);
    for (std::size_t k = 0; k < 5; ++k) {
        ASSERT_EQ(static_cast<void*>(fw::recDir[k]), static_cast<void*>(fw::tblDirs[k].CurrentRecord)) << k;
        const auto i = static_cast<std::size_t>(want[k]);
        if (i < lib.tables.dirs.size()) {
            EXPECT_EQ(std::string(fw::recDir[k]->Name), lib.tables.dirs[i].name) << k;
        }
    }
}

void expect_track(const Library& lib, int track) {
    EXPECT_EQ(fw::tblFiles.Index, track);
    ASSERT_EQ(static_cast<void*>(fw::recFile), static_cast<void*>(fw::tblFiles.CurrentRecord));
    EXPECT_EQ(std::string(fw::recFile->Filename), lib.tables.files[static_cast<std::size_t>(track)].filename);
}

TEST(Navigation, InitLoadsTheStartTrackAndItsPath) {
    struct Case {
        int level, track;
        int want_level;
        Slots path;
    };
    const Case cases[] = {
        {1, 0, 1, {0, 0, 0, 0, 0}},  // the player's own start: slots beyond the path hold the root
        {1, 6, 1, {0, 2, 0, 0, 0}}, {1, 4, 1, {0, 1, 3, 5, 6}},
        {5, 4, 5, {0, 1, 3, 5, 6}}, {5, 7, 2, {0, 2, 4, 0, 0}},  // a start level deeper than the track is lowered
    };
    Library lib(with_files_beyond_the_root());
    for (const auto& c : cases) {
        SCOPED_TRACE("level " + std::to_string(c.level) + ", track " + std::to_string(c.track));
        ASSERT_TRUE(lib.init(c.level, c.track));
        EXPECT_EQ(fw::pc_Level, c.want_level);
        EXPECT_EQ(fw::tblFiles.Count, 11);
        expect_track(lib, c.track);
        expect_path(lib, c.path);
    }
}

TEST(Navigation, PathHoldsTheChainOfParentsAndSlotZeroOnlyForLevelOne) {
    struct Step {
        int track;
        Slots path;
    };
    const Step steps[] = {
        {4, {0, 1, 3, 5, 6}}, {7, {0, 2, 4, 5, 6}},   // slots below the track's level keep what they held
        {2, {0, 1, 4, 5, 6}}, {10, {9, 1, 4, 5, 6}},  // a level-1 track loads slot 0 with its directory
        {8, {9, 8, 4, 5, 6}}, {3, {9, 1, 3, 5, 6}},   // deeper tracks leave slot 0 alone, even when it is not the root
        {0, {0, 1, 3, 5, 6}},
    };
    Library lib(with_files_beyond_the_root());
    ASSERT_TRUE(lib.init(1, 0));
    for (const auto& s : steps) {
        SCOPED_TRACE("to track " + std::to_string(s.track));
        ASSERT_TRUE(fw::pc_ToFileIndex(static_cast<std::int16_t>(s.track)));
        expect_track(lib, s.track);
        expect_path(lib, s.path);
        EXPECT_EQ(fw::pc_Level, 1);
    }
}

TEST(Navigation, MoveLowersTheLevelToOneAboveTheTracksDirectory) {
    struct Case {
        int track, track_level, want_level;
    };
    const Case cases[] = {
        {2, 2, 1}, {6, 2, 1}, {9, 2, 1}, {0, 1, 1}, {10, 1, 1}, {7, 3, 2}, {3, 4, 4}, {4, 5, 4},
    };
    Library lib(with_files_beyond_the_root());
    for (const auto& c : cases) {
        SCOPED_TRACE("track " + std::to_string(c.track) + " of level " + std::to_string(c.track_level));
        ASSERT_TRUE(lib.init(4, 3));
        ASSERT_EQ(fw::pc_Level, 4);
        ASSERT_EQ(lib.tables.files[static_cast<std::size_t>(c.track)].level, c.track_level);
        ASSERT_TRUE(fw::pc_ToFileIndex(static_cast<std::int16_t>(c.track)));
        EXPECT_EQ(fw::pc_Level, c.want_level);
    }
}

TEST(Navigation, MoveToANumberThatIsNoTrackChangesNothing) {
    Library lib(with_files_beyond_the_root());
    ASSERT_TRUE(lib.init(3, 5));
    const Slots before = slots();
    const auto dir_reads = lib.reads(kDirs), file_reads = lib.reads(kFiles);
    for (int bad : {11, -1, 12, SHRT_MAX, SHRT_MIN}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(fw::pc_ToFileIndex(static_cast<std::int16_t>(bad)));
        expect_track(lib, 5);
        expect_path(lib, before);
        EXPECT_EQ(fw::pc_Level, 3);
    }
    EXPECT_EQ(lib.reads(kDirs), dir_reads);
    EXPECT_EQ(lib.reads(kFiles), file_reads);
}

TEST(Navigation, SequentialPlayWrapsWithinThePlayRange) {
    struct Case {
        bool beyond;  // the library holds files behind the root's subtree
        int level, track, next;
        int via = -1;  // a track visited before, at level 1
    };
    const Case cases[] = {
        {false, 1, 0, 1},
        {false, 1, 7, 0},  // after the last track of the library comes track 0
        {true, 1, 5, 6},
        {true, 1, 7, 0},  // the root's range ends before the extra files
        {true, 2, 2, 3},
        {true, 2, 5, 2},
        {true, 3, 5, 3},
        {true, 5, 4, 5},
        {true, 5, 5, 4},
        {true, 2, 6, 7},
        {true, 2, 7, 6},
        {true, 3, 7, 7},  // one track: itself again
        {true, 1, 8, 9},
        {true, 1, 9, 8},  // from the root's xTotalFiles on: the range of slot 1
        // Slot 0 still holds Z (one file) from a level-1 track behind the root: at level 1
        // that sends the range to slot 1, deeper levels keep their own directory.
        {true, 1, 3, 4, 10},
        {true, 1, 5, 2, 10},
        {true, 3, 7, 7, 10},
        {true, 2, 5, 2, 10},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.beyond ? "with" : "without") + " extra files, level " + std::to_string(c.level) +
                     ", track " + std::to_string(c.track) + ", via " + std::to_string(c.via));
        Library lib(c.beyond ? with_files_beyond_the_root() : five_levels());
        if (c.via < 0) {
            ASSERT_TRUE(lib.init(c.level, c.track));
        } else {
            ASSERT_TRUE(lib.init(1, c.via));
            ASSERT_TRUE(fw::pc_ToFileIndex(static_cast<std::int16_t>(c.track)));
            fw::pc_Level = static_cast<std::int16_t>(c.level);
        }
        ASSERT_EQ(fw::pc_Level, c.level);
        fw::pc_SelectNextTrack();
        expect_track(lib, c.next);
        EXPECT_EQ(fw::pc_Level, c.level);
    }
}

struct Range {
    int level, track, first, total;
};

const Range kRanges[] = {
    {3, 7, 7, 1},                                            // a range of one track
    {5, 4, 4, 2}, {2, 2, 2, 4}, {3, 5, 3, 3}, {1, 0, 0, 8},  // the root's subtree, not the files behind it
    {1, 8, 8, 2},                                            // beyond the root's subtree: slot 1's subtree
};

TEST(Navigation, RandomPlayStaysInTheRangeAndReachesAllOfIt) {
    for (const auto& r : kRanges) {
        SCOPED_TRACE("level " + std::to_string(r.level) + ", track " + std::to_string(r.track));
        Library lib(with_files_beyond_the_root());
        ASSERT_TRUE(lib.init(r.level, r.track));
        fw::pc_Playmode = 1;
        fw::srand(7);
        std::set<int> seen;
        for (int i = 0; i < 400; ++i) {
            fw::pc_SelectNextTrack();
            const int now = fw::tblFiles.Index;
            ASSERT_GE(now, r.first) << "draw " << i;
            ASSERT_LT(now, r.first + r.total) << "draw " << i;
            ASSERT_EQ(fw::pc_Level, r.level);
            seen.insert(now);
        }
        EXPECT_EQ(seen.size(), static_cast<std::size_t>(r.total));
    }
}

// A seed after which the generator's next number is `want`.
bool seed_for(int want, std::uint16_t& seed) {
    for (unsigned s = 0; s <= 0xFFFF; ++s) {
        fw::srand(static_cast<std::uint16_t>(s));
        if (fw::rand() == want) {
            seed = static_cast<std::uint16_t>(s);
            return true;
        }
    }
    return false;
}

TEST(Navigation, RandomPlayMapsTheGeneratorsEndsToTheRangesEnds) {
    for (int r : {0, 32767}) {
        std::uint16_t seed = 0;
        ASSERT_TRUE(seed_for(r, seed)) << r;
        for (const auto& range : kRanges) {
            SCOPED_TRACE("r " + std::to_string(r) + ", level " + std::to_string(range.level) + ", track " +
                         std::to_string(range.track));
            Library lib(with_files_beyond_the_root());
            ASSERT_TRUE(lib.init(range.level, range.track));
            fw::pc_Playmode = 1;
            fw::srand(seed);
            fw::pc_SelectNextTrack();
            EXPECT_EQ(fw::tblFiles.Index, r == 0 ? range.first : range.first + range.total - 1);
        }
    }
}

TEST(Navigation, UnknownPlayModeChoosesNothing) {
    Library lib(with_files_beyond_the_root());
    ASSERT_TRUE(lib.init(2, 2));
    const auto dir_reads = lib.reads(kDirs), file_reads = lib.reads(kFiles);
    for (int mode : {2, -1, 255}) {
        fw::pc_Playmode = static_cast<std::int16_t>(mode);
        fw::pc_SelectNextTrack();
        expect_track(lib, 2);
        EXPECT_EQ(fw::pc_Level, 2);
    }
    EXPECT_EQ(lib.reads(kDirs), dir_reads);
    EXPECT_EQ(lib.reads(kFiles), file_reads);
}

TEST(Navigation, SelectSubdirLoadsOnlyTheNextLevelsSlot) {
    struct Case {
        int level, track, child;
        bool ok;
        int loaded;  // what slot `level` holds afterwards when ok
    };
    const Case cases[] = {
        {1, 0, 0, true, 1},   {1, 0, 1, true, 2},         {1, 0, 2, false, 0},  // root has A and E
        {1, 0, -1, false, 0}, {1, 0, SHRT_MIN, false, 0}, {1, 0, SHRT_MAX, false, 0},
        {2, 2, 0, true, 3},   {2, 2, 1, false, 0},        {3, 7, 0, false, 0},  // F has none
        {4, 3, 0, true, 6},   {5, 4, 0, false, 0},                              // the deepest level has no next slot
    };
    Library lib(with_files_beyond_the_root());
    for (const auto& c : cases) {
        SCOPED_TRACE("level " + std::to_string(c.level) + ", track " + std::to_string(c.track) + ", child " +
                     std::to_string(c.child));
        ASSERT_TRUE(lib.init(c.level, c.track));
        ASSERT_EQ(fw::pc_Level, c.level);
        Slots want = slots();
        if (c.ok) want[static_cast<std::size_t>(c.level)] = c.loaded;
        EXPECT_EQ(fw::pc_SelectSubdir(static_cast<std::int16_t>(c.child)), c.ok);
        expect_path(lib, want);
        expect_track(lib, c.track);
        EXPECT_EQ(fw::pc_Level, c.level);
    }
}

TEST(Navigation, SelectFirstFileInTheLibrary) {
    struct Case {
        int level, track;
        int first;
        Slots path;
    };
    const Case cases[] = {
        {3, 5, 3, {0, 1, 3, 5, 6}},  // A/B has no files of its own: its first file is below
        {2, 4, 2, {0, 1, 3, 5, 6}},
        {1, 7, 0, {0, 2, 4, 0, 0}},
        {2, 7, 6, {0, 2, 4, 0, 0}},
    };
    Library lib(with_files_beyond_the_root());
    for (const auto& c : cases) {
        SCOPED_TRACE("level " + std::to_string(c.level) + ", track " + std::to_string(c.track));
        ASSERT_TRUE(lib.init(c.level, c.track));
        EXPECT_TRUE(fw::pc_SelectFirstFile());
        expect_track(lib, c.first);
        expect_path(lib, c.path);
        EXPECT_EQ(fw::pc_Level, c.level);
    }
}

// A root whose subtree is a chain of `depth` directories without files of their own,
// the last with `own` files (of level depth + 1) and possibly claiming a subdirectory
// it cannot have. Track 0 lies outside, in directory depth + 1 (level 2).
testlib::Tables hollow(int depth, int own, bool claims_child) {
    testlib::Tables t;
    const auto outside = static_cast<std::int16_t>(depth + 1);
    for (int i = 0; i <= depth; ++i) {
        testlib::Dir d;
        d.name = "H" + std::to_string(i);
        d.parent = static_cast<std::int16_t>(i == 0 ? 0 : i - 1);
        d.level = static_cast<std::int16_t>(i);
        d.first_file = 1;
        d.total_files = static_cast<std::int16_t>(own);
        if (i < depth) {
            d.first_child = static_cast<std::int16_t>(i + 1);
            d.child_count = 1;
        } else {
            d.file_count = static_cast<std::int16_t>(own);
            d.first_child = claims_child ? outside : 0;
            d.child_count = claims_child ? 1 : 0;
        }
        t.dirs.push_back(d);
    }
    testlib::Dir o;
    o.name = "outside";
    o.level = 1;
    o.file_count = 1;
    o.total_files = 1;
    t.dirs.push_back(o);
    t.files.push_back({outside, 2, "outside 01", "outside\\t01.mp3"});
    for (int i = 1; i <= own; ++i)
        t.files.push_back({static_cast<std::int16_t>(depth), static_cast<std::int16_t>(depth + 1), "deep",
                           "deep\\t0" + std::to_string(i) + ".mp3"});
    return t;
}

TEST(Navigation, SelectFirstFileDescendsThroughEmptyLevelsAndStopsSafely) {
    struct Case {
        const char* what;
        int depth, own;
        bool claims_child;
        bool found;
        Slots path;  // slots 0 .. track level - 1 are checked
    };
    const Case cases[] = {
        {"two empty levels, then files", 2, 2, false, true, {0, 1, 2, 0, 0}},
        {"four empty levels, files at the deepest", 4, 1, false, true, {0, 1, 2, 3, 4}},
        {"a directory with neither files nor subdirectories", 1, 0, false, false, {0, 2, 0, 0, 0}},
        {"nothing down to level 5", 4, 0, false, false, {0, 5, 0, 0, 0}},
        {"a level-4 directory claiming a subdirectory", 4, 0, true, false, {0, 5, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Library lib(hollow(c.depth, c.own, c.claims_child));
        ASSERT_TRUE(lib.init(1, 0));
        ASSERT_EQ(fw::recDir[0]->xFileCount, 0);
        EXPECT_EQ(fw::pc_SelectFirstFile(), c.found);
        EXPECT_EQ(fw::pc_Level, 1);
        const int track = c.found ? 1 : 0;
        expect_track(lib, track);
        const auto level = static_cast<std::size_t>(lib.tables.files[static_cast<std::size_t>(track)].level);
        for (std::size_t k = 0; k < level; ++k) EXPECT_EQ(fw::tblDirs[k].Index, c.path[k]) << "slot " << k;
    }
}

// A level-4 directory that claims a subdirectory (tables against the rules) still has no
// next slot at level 5: nothing beyond the five slots is loaded.
TEST(Navigation, SelectSubdirAtTheDeepestLevelLoadsNothing) {
    Library lib(hollow(4, 1, true));
    ASSERT_TRUE(lib.init(5, 1));
    ASSERT_EQ(fw::pc_Level, 5);
    ASSERT_EQ(fw::recDir[4]->xChildCount, 1);
    const Slots before = slots();
    EXPECT_FALSE(fw::pc_SelectSubdir(0));
    expect_path(lib, before);
    expect_track(lib, 1);
    EXPECT_EQ(fw::pc_Level, 5);
}

// Damaged level fields name no slot; the move happens, the path stays, the level stays usable.
TEST(Navigation, TrackWithALevelOutsideTheTreeKeepsThePath) {
    for (int bad : {0, -1, 6, 7, SHRT_MAX}) {
        SCOPED_TRACE(bad);
        auto t = five_levels();
        t.files.push_back({6, static_cast<std::int16_t>(bad), "bad", "bad.mp3"});
        Library lib(t);
        ASSERT_TRUE(lib.init(5, 4));
        const Slots before = slots();
        EXPECT_TRUE(fw::pc_ToFileIndex(8));
        expect_track(lib, 8);
        expect_path(lib, before);
        EXPECT_EQ(fw::pc_Level, bad < 5 ? 1 : 5);
        ASSERT_GE(fw::pc_Level, 1);
        ASSERT_LE(fw::pc_Level, 5);
        // The other operations on such a track stay within the five slots.
        fw::pc_SelectSubdir(0);
        fw::pc_SelectFirstFile();
        fw::pc_SelectNextTrack();
        EXPECT_GE(fw::tblFiles.Index, 0);
        EXPECT_LT(fw::tblFiles.Index, 9);
    }
}

// "One above, but never below 1" must not wrap: from -32768 it would give 32767, a level
// whose current directory lies far outside the five slots.
TEST(Navigation, MostNegativeLevelLowersToOne) {
    auto t = five_levels();
    t.files.push_back({6, SHRT_MIN, "bad", "bad.mp3"});
    Library lib(t);
    ASSERT_TRUE(lib.init(5, 4));
    EXPECT_TRUE(fw::pc_ToFileIndex(8));
    EXPECT_EQ(fw::pc_Level, 1);
}

TEST(Navigation, MoveReadsOneFileRecordAndOnlyTheDirectoriesNotHeld) {
    struct Step {
        int track;  // -1: the next track by the play mode
        unsigned file_reads, dir_reads;
    };
    const Step steps[] = {
        {1, 1, 0},   // same directory
        {10, 1, 1},  // a level-1 track: its directory into slot 0
        {4, 1, 4},   // the whole chain below the root, slot 0 left as it is
        {5, 1, 0},   // same directory at level 5
        {3, 1, 0},   // another directory, but every slot holds its chain already
        {3, 0, 0},   // the current track
        {7, 1, 2},  {0, 1, 1}, {-1, 1, 0},
    };
    Library lib(with_files_beyond_the_root());
    ASSERT_TRUE(lib.init(1, 0));
    for (const auto& s : steps) {
        SCOPED_TRACE("to " + std::to_string(s.track));
        const auto d = lib.reads(kDirs), f = lib.reads(kFiles);
        if (s.track < 0)
            fw::pc_SelectNextTrack();
        else
            ASSERT_TRUE(fw::pc_ToFileIndex(static_cast<std::int16_t>(s.track)));
        EXPECT_EQ(lib.reads(kFiles) - f, s.file_reads);
        EXPECT_EQ(lib.reads(kDirs) - d, s.dir_reads);
    }
}

TEST(Navigation, EveryMoveCostsAtMostOneFileAndFourDirectoryReads) {
    Library lib(with_files_beyond_the_root());
    const int count = 11;
    for (int from = 0; from < count; ++from)
        for (int to = 0; to < count; ++to) {
            SCOPED_TRACE("from " + std::to_string(from) + " to " + std::to_string(to));
            ASSERT_TRUE(lib.init(1, from));
            const auto d = lib.reads(kDirs), f = lib.reads(kFiles);
            ASSERT_TRUE(fw::pc_ToFileIndex(static_cast<std::int16_t>(to)));
            EXPECT_LE(lib.reads(kFiles) - f, 1u);
            EXPECT_LE(lib.reads(kDirs) - d, 4u);
        }
}

TEST(Navigation, InitReportsWhatItCannotOpen) {
    struct Case {
        const char* what;
        bool dirs, files;
        int files_size;  // FILES2.DB cut to this many bytes; -1: as written
        const char* fn_files;
        int start;
        bool opened;  // both tables stay open after the failure
        const char* console;
        bool no_room_for_levels = false;  // the heap holds DIRS.DB's stream and record, no more
    };
    const Case cases[] = {
        {"no DIRS.DB", false, true, -1, kFiles, 0, false, "Cannot open B:\\DIRS.DB.\n"},
        {"no FILES2.DB", true, false, -1, kFiles, 0, false, "Cannot open B:\\FILES2.DB.\n"},
        {"neither", false, false, -1, kFiles, 0, false, "Cannot open B:\\DIRS.DB.\n"},
        {"another name", true, true, -1, "B:\\OTHER.DB", 0, false, "Cannot open B:\\OTHER.DB.\n"},
        {"empty FILES2.DB", true, true, 0, kFiles, 0, true, ""},
        {"FILES2.DB shorter than a record", true, true, 309, kFiles, 0, true, ""},
        {"start track beyond the library", true, true, -1, kFiles, 8, true, ""},
        {"no memory for the levels' records", true, true, -1, kFiles, 0, false, "Not enough memory for B:\\DIRS.DB.\n",
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        testlib::ConsoleCapture out;
        bool ok = true;
        {
            Library lib(five_levels(), out.file());
            const std::filesystem::path b = lib.opts.drive_b;
            if (!c.dirs) std::filesystem::remove(b / "DIRS.DB");
            if (!c.files) std::filesystem::remove(b / "FILES2.DB");
            if (c.files_size >= 0)
                std::filesystem::resize_file(b / "FILES2.DB", static_cast<std::uintmax_t>(c.files_size));
            auto& heap = lib.board->machine().heap();
            if (c.no_room_for_levels) {
                const auto base = heap.in_use();
                fw::dbTable probe{};
                ASSERT_EQ(fw::dbOpenTable(kDirs, &probe, DB_DIRS_RECSIZE), 0);
                const auto need = heap.in_use() - base;
                fw::dbCloseTable(&probe);
                ASSERT_NE(heap.allocate(heap.size() - base - need - 16), nullptr);
                ASSERT_EQ(heap.size() - heap.in_use(), need);
            }
            const auto before = heap.in_use();
            ok = fw::pc_Init(kDirs, c.fn_files, 1, static_cast<std::int16_t>(c.start));
            if (c.no_room_for_levels) {
                EXPECT_EQ(heap.in_use(), before) << "DIRS.DB is closed again";
            }
            if (c.opened) fw::pc_Done();
        }
        EXPECT_FALSE(ok);
        EXPECT_EQ(out.text(), c.console);
    }
}

}  // namespace
