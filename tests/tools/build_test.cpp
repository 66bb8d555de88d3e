/*
 * Checks how a music folder becomes directory and file tables, plus a report of what was skipped
 * or shortened. Tests of the disk scan lay out files in a TempDir and call build_dir(); tests of
 * record limits and random shapes hand Folder trees in memory to build_tree(). Both give a Built,
 * whose tables are compared directly and whose report is searched by path with skip_reason().
 * Several tests also require violations_of() to find nothing in the tables.
 */
#include "support.h"

#include "tonegen/tonegen.h"

#include <gtest/gtest.h>

#include <climits>
#include <map>
#include <random>
#include <set>

namespace mkdb::test {
namespace {

using ::testing::HasSubstr;

// Directories are numbered level by level but files subtree by subtree, so the two orders differ:
// Deep is the last directory, number 8, while its one file is number 4. Input names are given out
// of order, so the result cannot come from creation order.
TEST(BuildTables, NumbersFoldersBreadthFirstAndFilesBySubtree) {
    TempDir tmp;
    const fs::path music = tmp / "Musik";
    touch_all(music, {"b.mp3", "a.mp3", "Zeta/z1.mp3", "Alpha/a2.mp3", "Alpha/a1.mp3", "Alpha/Inner/i1.mp3",
                      "Alpha/Deeper/Deep/d.mp3", "Mid/Sub2/s2.mp3", "Mid/Sub1/s1.mp3", "OnlyText/notes.txt"});
    // Neither these two nor OnlyText may appear in the tables: the nine records below are the root
    // and the folders with a track somewhere beneath them.
    fs::create_directories(music / "Empty" / "Emptier");

    const Built b = build_dir(music);
    const std::vector<DirRecord> dirs = {
        // parent, level, first child, children, first file, own files, subtree files
        {0, 0, 1, 3, 0, 2, 9, "Musik"}, {0, 1, 4, 2, 2, 2, 4, "Alpha"},
        {0, 1, 6, 2, 6, 0, 2, "Mid"},  // no own files: still points at its subtree's first
        {0, 1, 0, 0, 8, 1, 1, "Zeta"},  {1, 2, 8, 1, 4, 0, 1, "Deeper"},
        {1, 2, 0, 0, 5, 1, 1, "Inner"}, {2, 2, 0, 0, 6, 1, 1, "Sub1"},
        {2, 2, 0, 0, 7, 1, 1, "Sub2"},  {4, 3, 0, 0, 4, 1, 1, "Deep"},
    };
    // Fields are parent directory, level, title and path. A file's level is one more than its
    // directory's: Deep has level 3, so d.mp3 has level 4.
    const std::vector<FileRecord> files = {
        {0, 1, "a", "a.mp3"},
        {0, 1, "b", "b.mp3"},
        {1, 2, "a1", "Alpha\\a1.mp3"},
        {1, 2, "a2", "Alpha\\a2.mp3"},
        {8, 4, "d", "Alpha\\Deeper\\Deep\\d.mp3"},
        {5, 3, "i1", "Alpha\\Inner\\i1.mp3"},
        {6, 3, "s1", "Mid\\Sub1\\s1.mp3"},
        {7, 3, "s2", "Mid\\Sub2\\s2.mp3"},
        {3, 2, "z1", "Zeta\\z1.mp3"},
    };
    EXPECT_EQ(b.tables.dirs, dirs);
    EXPECT_EQ(b.tables.files, files);
    EXPECT_TRUE(b.report.skipped.empty());
    EXPECT_TRUE(b.report.shortened.empty());
}

// Digits compare as numbers and letter case is ignored, so "track 1", "Track 2" and "Track 10"
// follow each other. Umlauts sort beside their base letter: Äpfel comes after Apfel and before
// Ober. The root's own files come ahead of those in folders, however the names compare.
TEST(BuildTables, ListsFoldersAndFilesInNaturalOrder) {
    TempDir tmp;
    touch_all(tmp.path(), {"Track 10.mp3", "Track 2.mp3", "track 1.mp3", "Äpfel.mp3", "Apfel.mp3", "Zebra.MP3",
                           "Ölung.mp3", "Ober.mp3", "CD 10/x.mp3", "CD 9/x.mp3", "cd 1/x.mp3"});
    const Built b = build_dir(tmp.path());
    EXPECT_EQ(filenames(b.tables),
              (std::vector<std::string>{"Apfel.mp3", "Äpfel.mp3", "Ober.mp3", "Ölung.mp3", "track 1.mp3", "Track 2.mp3",
                                        "Track 10.mp3", "Zebra.MP3", "cd 1\\x.mp3", "CD 9\\x.mp3", "CD 10\\x.mp3"}));
    // Index 0 is the root, so 1 and 3 are the first and third of the CD folders.
    EXPECT_EQ(dir_names(b.tables)[1], "cd 1");
    EXPECT_EQ(dir_names(b.tables)[3], "CD 10");
}

// The last extension decides, in any letter case: "song.mp3.txt" and "clip.mp4" stay out, and so
// does "mp3", which has no dot. The path keeps the spelling found on disk, as "Loud.Mp3" shows.
TEST(BuildTables, TakesOnlyMp3FilesAndNamesThemWithoutTheExtension) {
    TempDir tmp;
    touch_all(tmp.path(), {"a.b.mp3", "Loud.Mp3", "clip.mp4", "mp3", "song.mp3.txt", "cover.jpg", " .mp3"});
    const Built b = build_dir(tmp.path());
    EXPECT_EQ(filenames(b.tables), (std::vector<std::string>{" .mp3", "a.b.mp3", "Loud.Mp3"}));
    EXPECT_EQ(b.tables.files[0].name, ".mp3");  // nothing before the extension: the whole name
    EXPECT_EQ(b.tables.files[1].name, "a.b");
    EXPECT_EQ(b.tables.files[2].name, "Loud");
}

// The leading digits fix the table order, so the titles can be compared as one list. A title comes
// from the tag, as UTF-16 or Latin-1, and arrives as UTF-8; a title of blanks counts as none, and
// the file name without its extension takes over.
TEST(BuildTables, UsesTagTitlesAndFallsBackToTheFileName) {
    TempDir tmp;
    tonegen::Track track;
    track.seconds = 0.5;
    track.title = "Grüß Gott – schön";
    track.tag = tonegen::TitleTag::id3v2_utf16;
    tonegen::write_mp3(track, tmp / "1 utf16.mp3");
    track.title = "Crème brûlée";
    track.tag = tonegen::TitleTag::id3v1_v2_latin1;
    tonegen::write_mp3(track, tmp / "2 latin1.mp3");
    track.title = "   ";
    track.tag = tonegen::TitleTag::id3v2_utf16;
    tonegen::write_mp3(track, tmp / "3 blank title.mp3");
    track.tag = tonegen::TitleTag::none;
    tonegen::write_mp3(track, tmp / "4 Ohne Titel.mp3");
    // No tag is written here at all, yet the file must still get a record.
    touch(tmp / "5 leer.mp3");

    const Built b = build_dir(tmp.path());
    std::vector<std::string> names;
    for (const auto& f : b.tables.files) names.push_back(f.name);
    EXPECT_EQ(names, (std::vector<std::string>{"Grüß Gott – schön", "Crème brûlée", "3 blank title", "4 Ohne Titel",
                                               "5 leer"}));
}

// Names hold up to 49 bytes. "ä" takes two bytes in UTF-8, so 48 letters plus "ä" make 50; a cut
// at byte 49 would split the letter, and the stored name therefore ends after 48. The plain
// 60-byte folder name can use all 49.
TEST(BuildTables, CutsLongNamesAtACharacterBoundaryAndListsThem) {
    TempDir tmp;
    const std::string a48(48, 'a');
    const std::string f49(49, 'f');
    touch_all(tmp.path(), {a48 + "ä.mp3", f49 + ".mp3", std::string(60, 'D') + "/x.mp3"});
    const Built b = build_dir(tmp.path());
    ASSERT_EQ(b.tables.files.size(), 3u);
    EXPECT_EQ(b.tables.files[0].name, a48);
    EXPECT_EQ(b.tables.files[0].filename, a48 + "ä.mp3");  // paths are never cut
    EXPECT_EQ(b.tables.files[1].name, f49);
    EXPECT_EQ(b.tables.dirs[1].name, std::string(49, 'D'));

    // Listed in table order: a folder's own files before its subfolders.
    ASSERT_EQ(b.report.shortened.size(), 2u);  // the 49-byte name fits and is not listed
    EXPECT_EQ(b.report.shortened[0].path, a48 + "ä.mp3");
    EXPECT_EQ(b.report.shortened[0].full, a48 + "ä");
    EXPECT_EQ(b.report.shortened[0].stored, a48);
    EXPECT_EQ(b.report.shortened[1].path, std::string(60, 'D'));
    EXPECT_EQ(b.report.shortened[1].stored, std::string(49, 'D'));
}

// CC 88 and CC 81 are the combining diaeresis and acute accent in UTF-8. The displayed names join
// them with their base letters, while the path must keep the bytes on disk, because a composed
// spelling could name a different file.
TEST(BuildTables, ComposesDecomposedAccentsInNamesButKeepsPathBytes) {
    TempDir tmp;
    // The literal is split because a hex escape takes in all hex digits that follow: without the
    // break, the "b" of "bungen" would become part of \x88.
    touch(tmp /
          "U\xCC\x88"
          "bungen" /
          "e\xCC\x81te\xCC\x81.mp3");
    const Built b = build_dir(tmp.path());
    ASSERT_EQ(b.tables.files.size(), 1u);
    EXPECT_EQ(b.tables.dirs[1].name, "Übungen");
    EXPECT_EQ(b.tables.files[0].name, "été");
    EXPECT_EQ(b.tables.files[0].filename, "U\xCC\x88"
                                          "bungen\\e\xCC\x81te\xCC\x81.mp3");
}

// A track's level is the number of folders above it plus one: four folders give five.mp3 level 5,
// the deepest stored. Deeper tracks are reported one by one, not as a single entry for folder 5,
// and the text file there gets no entry.
TEST(BuildTables, SkipsTracksBelowTheFifthLevelFileByFile) {
    TempDir tmp;
    touch_all(tmp.path(), {"1/2/3/4/five.mp3", "1/2/3/4/5/six.mp3", "1/2/3/4/5/six-b.mp3", "1/2/3/4/5/6/seven.mp3",
                           "1/2/3/4/5/notes.txt"});
    const Built b = build_dir(tmp.path());
    EXPECT_EQ(filenames(b.tables), std::vector<std::string>{"1\\2\\3\\4\\five.mp3"});
    EXPECT_EQ(b.tables.files[0].level, 5);
    EXPECT_EQ(b.tables.dirs.size(), 5u);  // root and 1..4; folder 5 holds nothing storable
    ASSERT_EQ(b.report.skipped.size(), 3u);
    EXPECT_THAT(skip_reason(b.report, "1/2/3/4/5/six.mp3"), HasSubstr("6 levels deep"));
    EXPECT_THAT(skip_reason(b.report, "1/2/3/4/5/six-b.mp3"), HasSubstr("6 levels deep"));
    EXPECT_THAT(skip_reason(b.report, "1/2/3/4/5/6/seven.mp3"), HasSubstr("7 levels deep"));
    EXPECT_TRUE(violations_of(b.tables).empty());
}

TEST(BuildTables, SearchesFoldersAtMost32LevelsDown) {
    TempDir tmp;
    // Builds a path of `levels` folders, so down(3) is "d/d/d".
    const auto down = [](int levels) {
        std::string rel = "d";
        for (int i = 1; i < levels; ++i) rel += "/d";
        return rel;
    };
    // last.mp3 lies in the deepest folder still searched, so it is found and then refused as a
    // track on level 33. The second path goes on past that limit: folder 33 is reported in its
    // place, and deep.mp3 is never seen.
    touch_all(tmp.path(), {down(kMaxSearchDepth) + "/last.mp3", down(40) + "/deep.mp3"});
    const Built b = build_dir(tmp.path());
    EXPECT_THAT(skip_reason(b.report, down(kMaxSearchDepth) + "/last.mp3"), HasSubstr("33 levels deep"));
    EXPECT_THAT(skip_reason(b.report, down(kMaxSearchDepth + 1)),
                HasSubstr("33 levels below the music folder; folders more than 32 levels down are not searched"));
    // skip_reason() gives an empty string for a path that has no entry.
    EXPECT_EQ(skip_reason(b.report, down(40) + "/deep.mp3"), "") << "nothing below that folder is searched";
    EXPECT_EQ(b.report.skipped.size(), 2u);
}

// The limit applies to the path below the music folder, separators included; the temporary
// folder's own length does not count, or the 255-byte case would fail too.
TEST(BuildTables, SkipsPathsLongerThan255Bytes) {
    TempDir tmp;
    const std::string folder(200, 'd');
    const std::string fits = std::string(50, 'f') + ".mp3";      // 200 + 1 + 54 = 255 bytes
    const std::string too_long = std::string(51, 'g') + ".mp3";  // 256 bytes
    touch_all(tmp.path(), {folder + "/" + fits, folder + "/" + too_long});
    const Built b = build_dir(tmp.path());
    EXPECT_EQ(filenames(b.tables), std::vector<std::string>{folder + "\\" + fits});
    EXPECT_THAT(skip_reason(b.report, folder + "/" + too_long), HasSubstr("256 bytes"));
}

TEST(BuildTables, SkipsNamesThePlayerCannotUse) {
    TempDir tmp;
    // Two pairs differ in letter case alone, one of files and one of folders. The lone bytes E4
    // and C4 begin longer UTF-8 sequences, but an "r" follows, so those names are invalid. A
    // backslash separates folders in table paths, so "a\b.mp3" would read as b.mp3 in a folder a.
    touch_all(tmp.path(), {"Song.mp3", "song.mp3", "Live/a.mp3", "LIVE/b.mp3", "\xE4rger.mp3", "\xC4ra/x.mp3",
                           "a\\b.mp3", "fine.mp3", "tab\there.mp3", "Bell\x07/x.mp3", "del\x7F.mp3"});
    const Built b = build_dir(tmp.path());
    // Drive C: refuses paths with bytes below 0x20; DEL it opens.
    EXPECT_EQ(filenames(b.tables), (std::vector<std::string>{"del\x7F.mp3", "fine.mp3", "Song.mp3", "LIVE\\b.mp3"}));
    EXPECT_THAT(skip_reason(b.report, "song.mp3"), HasSubstr("letter case"));
    EXPECT_THAT(skip_reason(b.report, "Live/a.mp3"), HasSubstr("letter case"));
    EXPECT_THAT(skip_reason(b.report, "\xE4rger.mp3"), HasSubstr("not valid UTF-8"));
    EXPECT_THAT(skip_reason(b.report, "\xC4ra/x.mp3"), HasSubstr("folder name is not valid UTF-8"));
    EXPECT_THAT(skip_reason(b.report, "a\\b.mp3"), HasSubstr("'\\'"));
    EXPECT_THAT(skip_reason(b.report, "tab\there.mp3"), HasSubstr("file name contains a control byte (0x09)"));
    EXPECT_THAT(skip_reason(b.report, "Bell\x07/x.mp3"), HasSubstr("folder name contains a control byte (0x07)"));
    EXPECT_TRUE(violations_of(b.tables).empty());
}

// Hidden tracks are reported under their own paths, even inside a hidden folder. A link to a
// readable file is an ordinary track under the link's name, so both alias.mp3 and ok.mp3 are
// listed.
TEST(BuildTables, ReportsHiddenAndUnreadableEntries) {
    TempDir tmp;
    touch_all(tmp.path(), {".hidden/x.mp3", "._ghost.mp3", ".cache/notes.txt", "Loop/in.mp3", "ok.mp3"});
    fs::create_symlink(tmp / "nowhere.mp3", tmp / "gone.mp3");
    fs::create_symlink(tmp / "nowhere", tmp / "Stale");  // a folder, for all anyone can tell
    // Leads from Loop to the folder that holds Loop, so following it would never end.
    fs::create_symlink("..", tmp / "Loop" / "back");
    fs::create_symlink(tmp / "ok.mp3", tmp / "alias.mp3");
    const Built b = build_dir(tmp.path());
    EXPECT_EQ(filenames(b.tables), (std::vector<std::string>{"alias.mp3", "ok.mp3", "Loop\\in.mp3"}));
    EXPECT_THAT(skip_reason(b.report, ".hidden/x.mp3"), HasSubstr("hidden"));
    EXPECT_THAT(skip_reason(b.report, "._ghost.mp3"), HasSubstr("hidden"));
    EXPECT_THAT(skip_reason(b.report, "gone.mp3"), HasSubstr("cannot be read"));
    EXPECT_THAT(skip_reason(b.report, "Loop/back"), HasSubstr("not followed"));
    EXPECT_THAT(skip_reason(b.report, "Stale"), HasSubstr("the link cannot be followed: No such file"));
    EXPECT_EQ(b.report.skipped.size(), 5u);  // the text file in .cache is no track
}

// What counts is where a link finally ends, not the way there. Out and far.mp3 end outside and are
// refused, while Round passes through outside/back but ends in music/Other, so its track is taken.
TEST(BuildTables, SkipsLinksLeadingOutOfTheMusicFolder) {
    // Drive C: opens a file only where its real location lies inside the music folder.
    TempDir tmp;
    const fs::path music = tmp / "music";
    touch_all(tmp.path(), {"music/Real/c.mp3", "music/Other/d.mp3", "outside/a.mp3", "outside/b.mp3"});
    // Relative targets are resolved from the folder that holds the link: "../outside" seen from
    // music is the sibling folder.
    fs::create_directory_symlink("../outside", music / "Out");
    fs::create_symlink("../outside/b.mp3", music / "far.mp3");
    fs::create_directory_symlink("Real", music / "In");
    fs::create_symlink("Real/c.mp3", music / "near.mp3");
    fs::create_directory_symlink("../music/Other", tmp / "outside" / "back");
    fs::create_directory_symlink("../outside/back", music / "Round");  // out and in again
    fs::create_directory_symlink("..", music / "Real" / "up");         // inside, but a loop

    const Built b = build_dir(music);
    EXPECT_EQ(filenames(b.tables),
              (std::vector<std::string>{"near.mp3", "In\\c.mp3", "Other\\d.mp3", "Real\\c.mp3", "Round\\d.mp3"}));
    EXPECT_THAT(skip_reason(b.report, "Out"), HasSubstr("leads out of the music folder"));
    EXPECT_THAT(skip_reason(b.report, "far.mp3"), HasSubstr("leads out of the music folder"));
    // The same looping link turns up twice, once through In and once where it lies in Real, and
    // each path gets its own entry.
    EXPECT_THAT(skip_reason(b.report, "In/up"), HasSubstr("not followed"));
    EXPECT_THAT(skip_reason(b.report, "Real/up"), HasSubstr("not followed"));
    EXPECT_EQ(b.report.skipped.size(), 4u);
    EXPECT_TRUE(violations_of(b.tables).empty());
}

// Without a limit on repeats the work would double with each folder. The test counts how often the
// callback runs to show that the scan stays linear in the number of folders.
TEST(BuildTables, WalksAFolderOnceWhereItLiesAndOnceThroughLinks) {
    // L01 .. L12 side by side, each with a track and two links to the next: 2^11 ways
    // lead to L12.
    TempDir tmp;
    constexpr int kFolders = 12;
    const auto folder = [](int i) { return std::string(i < 10 ? "L0" : "L") + std::to_string(i); };
    for (int i = 1; i <= kFolders; ++i) {
        touch(tmp / folder(i) / "t.mp3");
        if (i == kFolders) continue;
        fs::create_directory_symlink("../" + folder(i + 1), tmp / folder(i) / "a");
        fs::create_directory_symlink("../" + folder(i + 1), tmp / folder(i) / "b");
    }
    int reads = 0;
    // Scan and build run as separate steps here so that the callback can count its calls; it
    // returns an empty title each time.
    ScanResult scan = scan_music(tmp.path(), [&](const fs::path&) {
        ++reads;
        return std::string();
    });
    // 12 folders where they lie plus 11 through links make 23. No link points at L01, so it is
    // read once.
    EXPECT_EQ(reads, 2 * kFolders - 1) << "L02 .. L12 once through a link";
    Built b;
    // The scan's problems go in first, so one report holds the entries of both steps.
    b.report.skipped = std::move(scan.problems);
    b.tables = build_tables(scan.root, b.report);
    // L01/a is L02, whose links a and b both lead to L03. The first one followed, L01/a/a, claims
    // that folder, and later links to it are refused with that path in the reason.
    EXPECT_THAT(skip_reason(b.report, "L01/a/b"), HasSubstr("searched already through \"L01/a/a\"; not followed"));
    EXPECT_THAT(skip_reason(b.report, "L02/b"), HasSubstr("searched already through \"L01/a/a\"; not followed"));
    // Through links, L04 is L01/a/a/a, whose track is on level 5. L05 would put its track on level
    // 6, too deep to store, so 12 + 3 = 15 remain.
    EXPECT_EQ(b.tables.files.size(), 15u) << "L01 .. L12 where they lie, L02 .. L04 through L01/a";
    EXPECT_TRUE(violations_of(b.tables).empty());
}

TEST(BuildTables, ReportsAFolderWhoseStatusCannotBeRead) {
    // A folder that can be listed, but the path to what it holds is longer than the system
    // takes: the status of its subfolder cannot be read.
    TempDir tmp;
    const std::string name(250, 'n');
    touch(tmp / "ok.mp3");
    // One level more than fits. With PATH_MAX at 4096 and a 20-byte temporary path, 4076 / 251
    // gives 16, plus one is 17: 16 levels make 4036 bytes, and the next makes 4287. That is well
    // short of the 32-level search limit, so the path length is what fails.
    const int levels = static_cast<int>((PATH_MAX - tmp.path().string().size()) / (name.size() + 1)) + 1;
    nest(tmp.path(), name, levels, "x.mp3");
    std::string listed = name;  // the deepest folder that can be listed
    // Starts with one name and adds levels - 2 more, so it ends one level above the deepest
    // folder.
    for (int i = 2; i < levels; ++i) listed += "/" + name;
    const Built b = build_dir(tmp.path());
    EXPECT_EQ(filenames(b.tables), std::vector<std::string>{"ok.mp3"});
    EXPECT_THAT(skip_reason(b.report, listed + "/" + name), HasSubstr("the folder cannot be read: File name too long"));
}

TEST(BuildTables, ReportsAFolderInAFolderThatCannotBeSearched) {
    // Listed, but not searchable (no x bit): no status of what lies in it can be read.
    TempDir tmp;
    touch_all(tmp.path(), {"ok.mp3", "Locked/t.mp3", "Locked/Sub/x.mp3"});
    // Others may read and enter the temporary folder itself, so that a process under another user
    // gets as far as Locked.
    fs::permissions(tmp.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                    fs::perms::others_read | fs::perms::others_exec);
    fs::permissions(tmp / "Locked", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    // Root is not bound by permission bits, so the build has to run without privileges. Both
    // reasons come back joined in one string, and an empty result means that no such process was
    // available.
    const auto reasons = unprivileged([&] {
        const Built b = build_dir(tmp.path());
        return skip_reason(b.report, "Locked/t.mp3") + "\n" + skip_reason(b.report, "Locked/Sub");
    });
    // Comes before the skip can leave the test: without write and search rights an ordinary owner
    // could not remove what lies in Locked.
    fs::permissions(tmp / "Locked", fs::perms::owner_all);
    if (!reasons) GTEST_SKIP() << "no process could be made that the folder's permissions bind";
    EXPECT_EQ(*reasons, "the file cannot be read: Permission denied\nthe folder cannot be read: Permission denied");
}

// The root keeps its record even when no track is found, so the directory table is never empty
// here.
TEST(BuildTables, LeavesOutFoldersWithoutTracks) {
    TempDir tmp;
    fs::create_directories(tmp / "a" / "b" / "c");
    touch(tmp / "a" / "b" / "readme.txt");
    const Built b = build_dir(tmp.path());
    EXPECT_EQ(b.tables.dirs.size(), 1u);
    EXPECT_TRUE(b.tables.files.empty());
}

// Makes a folder without subfolders that holds t1.mp3, t2.mp3 and so on, all with empty titles.
Folder flat_folder(const std::string& name, int tracks) {
    Folder f{name, {}, {}};
    for (int i = 1; i <= tracks; ++i) f.tracks.push_back(Track{"t" + std::to_string(i) + ".mp3", ""});
    return f;
}

// A takes 32766 records and B/t1.mp3 the last one, 32767. The tracks after that are reported
// singly, and C gets no directory record because nothing of it is stored.
TEST(BuildTables, SkipsTracksBeyondTheRecordLimitFileByFile) {
    // A fills all but one record; B keeps its first track; C loses its only one and is left out.
    const Folder root{"root", {flat_folder("A", kMaxRecords - 1), flat_folder("B", 2), flat_folder("C", 1)}, {}};
    const Built b = build_tree(root);
    EXPECT_EQ(b.tables.files.size(), static_cast<std::size_t>(kMaxRecords));
    EXPECT_EQ(b.tables.files.back().filename, "B\\t1.mp3");
    EXPECT_EQ(dir_names(b.tables), (std::vector<std::string>{"root", "A", "B"}));
    ASSERT_EQ(b.report.skipped.size(), 2u);
    EXPECT_EQ(b.report.skipped[0].path, "B/t2.mp3");
    EXPECT_EQ(b.report.skipped[1].path, "C/t1.mp3");
    EXPECT_THAT(b.report.skipped[0].reason, HasSubstr("at most 32767 tracks"));
    EXPECT_EQ(b.tables.dirs[0].total_files, kMaxRecords);
    EXPECT_TRUE(violations_of(b.tables).empty());
}

// The root uses one of the 32767 directory records, so f1 to f32766 fit and the last two folders
// do not. The last folder gets a second track to show that each track is reported, not just the
// folder. The track limit is not reached, with 32766 tracks stored.
TEST(BuildTables, SkipsFoldersBeyondTheRecordLimitWithEachOfTheirTracks) {
    Folder root{"root", {}, {}};
    for (int i = 1; i <= kMaxRecords + 1; ++i) root.folders.push_back(flat_folder("f" + std::to_string(i), 1));
    root.folders.back().tracks.push_back(Track{"second.mp3", ""});
    const Built b = build_tree(root);
    EXPECT_EQ(b.tables.dirs.size(), static_cast<std::size_t>(kMaxRecords));  // the root and 32766 folders
    EXPECT_EQ(b.tables.dirs.back().name, "f32766");
    const std::vector<std::string> skipped_paths = {"f32767/t1.mp3", "f32768/t1.mp3", "f32768/second.mp3"};
    ASSERT_EQ(b.report.skipped.size(), skipped_paths.size());
    for (const auto& p : skipped_paths) EXPECT_THAT(skip_reason(b.report, p), HasSubstr("at most 32767 folders"));
    EXPECT_TRUE(violations_of(b.tables).empty());
}

// Random trees: whatever their shape, the tables pass the checker and every track is
// either stored or reported, exactly once.
class RandomTree {
public:
    // The seed fixes the sequence, so a failing tree can be built again from its number.
    explicit RandomTree(unsigned seed) : rng_(seed) {}

    // Folders go down to depth 8, where tracks would be on level 9, so trees can hold tracks too
    // deep to store. From depth 2 on the number of subfolders drops to at most 2, which keeps the
    // trees small.
    Folder make(int depth) {
        Folder f{name(), {}, {}};
        // pick() runs once for the count. One track in six gets the extension in capitals and
        // three in four have no title, on average.
        for (int i = pick(0, 4); i > 0; --i)
            f.tracks.push_back(Track{name() + (pick(0, 5) ? ".mp3" : ".MP3"), pick(0, 3) ? "" : name()});
        if (depth < 8)
            for (int i = pick(0, depth < 2 ? 4 : 2); i > 0; --i) f.folders.push_back(make(depth + 1));
        return f;
    }

private:
    int pick(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }

    // The parts are chosen to collide and overflow: "Track " and "track " give names differing in
    // case, and two runs of 30 letters exceed the 49-byte name field. At least one part is taken,
    // so a name is never empty.
    std::string name() {
        static const std::vector<std::string> parts = {
            "Track ", "track ", "Ä", "ö", "ß", "é", "Disc", "10", "2", "0", " ", "-", std::string(30, 'L'), "ñ", "X"};
        std::string s;
        // pick() includes its upper bound, hence the size less one.
        for (int i = pick(1, 4); i > 0; --i) s += parts[static_cast<std::size_t>(pick(0, int(parts.size()) - 1))];
        return s;
    }

    std::mt19937 rng_;
};

// Collects paths relative to the root, whose own name is left out. A multiset keeps duplicates,
// since two random tracks in a folder may have the same name.
void all_tracks(const Folder& f, const std::string& rel, std::multiset<std::string>& out) {
    for (const Track& t : f.tracks) out.insert(rel.empty() ? t.file_name : rel + "/" + t.file_name);
    for (const Folder& sub : f.folders) all_tracks(sub, rel.empty() ? sub.name : rel + "/" + sub.name, out);
}

TEST(BuildTables, RandomTreesGiveValidTablesAndAccountForEveryTrack) {
    for (unsigned seed = 1; seed <= 60; ++seed) {
        // Adds the seed to each failure message inside the loop.
        SCOPED_TRACE("seed " + std::to_string(seed));
        const Folder root = RandomTree(seed).make(0);
        const Built b = build_tree(root);
        // Compared with an empty list so that a failure prints the violations themselves.
        EXPECT_EQ(violations_of(b.tables), std::vector<std::string>{});

        std::multiset<std::string> expected, seen;
        all_tracks(root, "", expected);
        for (const FileRecord& f : b.tables.files) {
            std::string rel = f.filename;
            // Table paths use backslashes and report paths slashes; the random names contain
            // neither, so the exchange is exact.
            std::ranges::replace(rel, '\\', '/');
            seen.insert(rel);
        }
        for (const Skipped& s : b.report.skipped) seen.insert(s.path);
        // Equal multisets mean that no track is lost, and none is both stored and reported or
        // counted twice.
        EXPECT_EQ(seen, expected);
    }
}

}  // namespace
}  // namespace mkdb::test
