/*
 * Feeds damaged and sound tables to the checker and compares the violations it reports. For the
 * parameterised test, fixture() gives records, encode_dirs and encode_files turn them into bytes,
 * a Tamper edits those bytes and check_tables must name the fault. Further tests cover a second
 * tree, empty folders, the bound on listed violations, tables read from disk and the demo library.
 * The expected texts and indexes rest on the record numbers that fixture() yields, so a change to
 * its folders or tracks shifts expectations in many places.
 */
#include "support.h"

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <set>

namespace mkdb::test {
namespace {

using ::testing::HasSubstr;
using Bytes = std::vector<std::uint8_t>;

// root: a.mp3; Alpha/{a1,a2}.mp3; Alpha/Beta/b1.mp3; C/D/E/F/f1.mp3
//   DIRS.DB:   0 root, 1 Alpha, 2 C, 3 Beta, 4 D, 5 E, 6 F (level 4)
//   FILES2.DB: 0 a, 1 a1, 2 a2, 3 b1, 4 f1
Tables fixture() {
    // A Folder is written as name, subfolders, tracks. Directory records are numbered level by
    // level, so Alpha and C come before Beta, which keeps the subfolders of one folder next to
    // each other. File records follow the tree in depth instead, a folder's own files before those
    // of its subfolders: a is 0, Alpha's subtree takes 1 to 3 and C's starts at 4.
    const Folder root{"root",
                      {Folder{"Alpha", {Folder{"Beta", {}, {{"b1.mp3", ""}}}}, {{"a1.mp3", ""}, {"a2.mp3", ""}}},
                       Folder{"C", {Folder{"D", {Folder{"E", {Folder{"F", {}, {{"f1.mp3", ""}}}}, {}}}, {}}}, {}}},
                      {{"a.mp3", ""}}};
    BuildReport report;
    return build_tables(root, report);
}

// Holds both encoded tables as raw bytes, so that a case can make what records cannot express,
// such as a partial record or a name without a terminating zero. The setters write one field in
// place and leave everything else alone; the fault is then a disagreement between that field and
// its neighbours.
struct Tamper {
    Bytes dirs, files;

    // The span points into the vector, so it is good only until the vector is resized. The index
    // must name a whole record still in the table, since subspan checks no bounds. Directory 3,
    // for example, covers bytes 192 to 255.
    std::span<std::uint8_t> dir(std::size_t i) { return std::span(dirs).subspan(i * kDirRecordSize, kDirRecordSize); }
    std::span<std::uint8_t> file(std::size_t i) {
        return std::span(files).subspan(i * kFileRecordSize, kFileRecordSize);
    }
    // Fields are signed 16-bit values, which lets a case store a negative count such as -1 as well
    // as one that is too large.
    void set_dir(std::size_t i, std::size_t offset, std::int16_t v) { put_i16(dir(i), offset, v); }
    void set_file(std::size_t i, std::size_t offset, std::int16_t v) { put_i16(file(i), offset, v); }
    // Clears the whole field first, so that no tail of a longer old text stays behind the new one,
    // and then copies without adding a zero. A text of exactly `size` bytes therefore leaves the
    // field unterminated, which filename_unterminated does with 256 letters. A longer text would
    // run on past the field, so callers must keep within it.
    void set_text(std::span<std::uint8_t> rec, std::size_t offset, std::size_t size, const std::string& s) {
        std::fill_n(rec.begin() + static_cast<std::ptrdiff_t>(offset), size, 0);
        std::copy(s.begin(), s.end(), rec.begin() + static_cast<std::ptrdiff_t>(offset));
    }
    void filename(std::size_t i, const std::string& s) {
        set_text(file(i), file_offset::filename, kFilenameFieldSize, s);
    }
};

// One way to break valid tables. One edit can break several rules at once, so the expected text
// has to be found in just one of the violations. Giving C the first child 3 makes Beta a child of
// two directories and leaves D with no parent; each effect has its own row with the same edit.
struct Corruption {
    const char* label;
    std::function<void(Tamper&)> apply;
    const char* expected;  // part of one of the violations reported
};

// The numbers follow from the fixture's 7 directories and 5 files: 7 * 64 + 10 = 458 bytes, and 5
// * 310 - 5 = 1545 = 4 * 310 + 305. First files follow the subtree order: Alpha's own files are 1
// and 2, so Beta must start at 3; the root's one file and Alpha's three put C at 4, although C has
// no file of its own. Byte positions count from 0 within the field, so the 0xFF after the six
// bytes of "Alpha\" is byte 6.
const Corruption kCorruptions[] = {
    {"dirs_partial_record", [](Tamper& t) { t.dirs.resize(t.dirs.size() + 10); },
     "DIRS.DB: 458 bytes are not a whole number of 64-byte records: a partial record of 10 bytes"},
    {"files_partial_record", [](Tamper& t) { t.files.resize(t.files.size() - 5); },
     "FILES2.DB: 1545 bytes are not a whole number of 310-byte records: a partial record of 305 bytes"},
    {"dirs_empty", [](Tamper& t) { t.dirs.clear(); }, "DIRS.DB: holds no record"},
    {"dirs_too_many", [](Tamper& t) { t.dirs.assign(kDirRecordSize * (kMaxRecords + 1), 0); },
     "DIRS.DB: holds 32768 records; at most 32767"},
    {"files_too_many",
     [](Tamper& t) {
         const Bytes one(t.files.begin(), t.files.begin() + kFileRecordSize);
         // Copies of record 0 are appended until there are kMaxRecords + 1 = 32768 records.
         // Growing by whole records keeps the size a multiple of 310, so the case is about the
         // count and not about a partial record.
         while (t.files.size() < kFileRecordSize * (kMaxRecords + 1))
             t.files.insert(t.files.end(), one.begin(), one.end());
     },
     "FILES2.DB: holds 32768 records"},
    {"root_not_level_0", [](Tamper& t) { t.set_dir(0, dir_offset::level, 1); },
     "DIRS.DB record 0, xLevel: is 1; record 0 is the root and must have level 0"},
    {"dir_level_beyond_4", [](Tamper& t) { t.set_dir(3, dir_offset::level, 5); },
     "DIRS.DB record 3, xLevel: is 5; directories have levels 0 to 4"},
    {"child_level_inconsistent", [](Tamper& t) { t.set_dir(3, dir_offset::level, 3); },
     "DIRS.DB record 3, xLevel: is 3, but as a subdirectory of record 1 (level 1) it must be 2"},
    {"level_4_with_children",
     [](Tamper& t) {
         // Record 6 is F, the fixture's only level-4 directory. Setting the first child as well
         // makes the claimed range 3..3, inside the table, so the claim is wrong for its level and
         // not for its range.
         t.set_dir(6, dir_offset::first_child, 3);
         t.set_dir(6, dir_offset::child_count, 1);
     },
     "DIRS.DB record 6, xChildCount: is 1, but a level-4 directory cannot have subdirectories"},
    {"children_out_of_range", [](Tamper& t) { t.set_dir(0, dir_offset::child_count, 7); },
     "DIRS.DB record 0, xFirstChild: subdirectories 1..7 lie outside the table (records 0..6)"},
    {"child_count_negative", [](Tamper& t) { t.set_dir(1, dir_offset::child_count, -1); },
     "DIRS.DB record 1, xChildCount: is negative (-1)"},
    {"child_listed_twice", [](Tamper& t) { t.set_dir(2, dir_offset::first_child, 3); },
     "DIRS.DB record 3: is listed as a subdirectory of both record 1 and record 2"},
    {"orphan_directory", [](Tamper& t) { t.set_dir(2, dir_offset::first_child, 3); },
     "DIRS.DB record 4: is not a subdirectory of any directory"},
    {"dir_parent_wrong", [](Tamper& t) { t.set_dir(3, dir_offset::parent, 2); },
     "DIRS.DB record 3, Parent: is 2, but the directory is a subdirectory of record 1"},
    {"total_files_inconsistent", [](Tamper& t) { t.set_dir(1, dir_offset::total_files, 2); },
     "DIRS.DB record 1, xTotalFiles: is 2, but the directory's own 2 files and its subdirectories' 1 add up to 3"},
    {"total_less_than_own", [](Tamper& t) { t.set_dir(3, dir_offset::total_files, 0); },
     "DIRS.DB record 3, xTotalFiles: is 0, less than the directory's own 1 files"},
    {"subtree_not_after_parent_files", [](Tamper& t) { t.set_dir(3, dir_offset::first_file, 2); },
     "DIRS.DB record 3, xFirstFile: is 2, but its subtree must start at 3"},
    {"empty_handed_dir_not_at_subtree", [](Tamper& t) { t.set_dir(2, dir_offset::first_file, 3); },
     "DIRS.DB record 2, xFirstFile: is 3, but its subtree must start at 4"},
    {"file_claimed_twice", [](Tamper& t) { t.set_dir(3, dir_offset::first_file, 2); },
     "FILES2.DB record 2: lies among the own files of both directory 1 and directory 3"},
    {"file_count_negative", [](Tamper& t) { t.set_dir(1, dir_offset::file_count, -2); },
     "DIRS.DB record 1, xFileCount: is negative (-2)"},
    {"subtree_past_end", [](Tamper& t) { t.set_dir(0, dir_offset::total_files, 6); },
     "DIRS.DB record 0, xTotalFiles: subtree files 0..5 run past the last record of FILES2.DB (4)"},
    {"first_file_outside", [](Tamper& t) { t.set_dir(5, dir_offset::first_file, -1); },
     "DIRS.DB record 5, xFirstFile: is -1, outside FILES2.DB"},
    {"dir_name_unterminated", [](Tamper& t) { std::fill_n(t.dir(1).begin() + dir_offset::name, kNameFieldSize, 'x'); },
     "DIRS.DB record 1, Name: has no terminating zero within its 50 bytes"},
    {"dir_name_not_utf8", [](Tamper& t) { t.set_text(t.dir(2), dir_offset::name, kNameFieldSize, "C\xC3("); },
     "DIRS.DB record 2, Name: is not valid UTF-8 (byte 1 of the text)"},
    {"file_name_unterminated",
     [](Tamper& t) { std::fill_n(t.file(4).begin() + file_offset::name, kNameFieldSize, 'y'); },
     "FILES2.DB record 4, Name: has no terminating zero within its 50 bytes"},
    {"file_name_not_utf8", [](Tamper& t) { t.set_text(t.file(0), file_offset::name, kNameFieldSize, "\xE4rger"); },
     "FILES2.DB record 0, Name: is not valid UTF-8"},
    {"filename_unterminated", [](Tamper& t) { t.filename(3, std::string(kFilenameFieldSize, 'z')); },
     "FILES2.DB record 3, Filename: has no terminating zero within its 256 bytes"},
    {"filename_not_utf8", [](Tamper& t) { t.filename(1, "Alpha\\\xFF.mp3"); },
     "FILES2.DB record 1, Filename: is not valid UTF-8 (byte 6 of the text)"},
    {"filename_empty", [](Tamper& t) { t.filename(1, ""); }, "FILES2.DB record 1, Filename: is empty"},
    {"filename_slash", [](Tamper& t) { t.filename(1, "Alpha/a1.mp3"); }, "FILES2.DB record 1, Filename: contains '/'"},
    {"filename_absolute", [](Tamper& t) { t.filename(0, "\\a.mp3"); },
     "FILES2.DB record 0, Filename: starts with '\\'"},
    {"filename_leaves_root", [](Tamper& t) { t.filename(1, "Alpha\\..\\..\\a1.mp3"); },
     "FILES2.DB record 1, Filename: has a \"..\" part"},
    {"filename_dot_part", [](Tamper& t) { t.filename(1, "Alpha\\.\\a1.mp3"); },
     "FILES2.DB record 1, Filename: has a \".\" part, which drive C: does not open"},
    {"filename_control_byte", [](Tamper& t) { t.filename(1, "Alpha\\a\t1.mp3"); },
     "FILES2.DB record 1, Filename: contains a control byte (0x09, byte 7 of the text), which drive C: does not open"},
    {"filename_empty_part", [](Tamper& t) { t.filename(1, "Alpha\\\\a1.mp3"); },
     "FILES2.DB record 1, Filename: has an empty part"},
    {"file_parent_wrong", [](Tamper& t) { t.set_file(1, file_offset::parent, 0); },
     "FILES2.DB record 1, Parent: is 0, but the file lies among the own files of directory 1"},
    {"file_parent_out_of_range", [](Tamper& t) { t.set_file(2, file_offset::parent, 99); },
     "FILES2.DB record 2, Parent: is 99, not a record of DIRS.DB (0..6)"},
    {"file_outside_every_directory",
     [](Tamper& t) { t.files.insert(t.files.end(), t.files.begin(), t.files.begin() + kFileRecordSize); },
     "FILES2.DB record 5, Parent: names directory 0, but the file is not among its own files (records 0..0)"},
    {"file_level_inconsistent", [](Tamper& t) { t.set_file(3, file_offset::level, 2); },
     "FILES2.DB record 3, xLevel: is 2, but its directory (record 3, level 2) makes it 3"},
    {"file_level_beyond_5", [](Tamper& t) { t.set_file(4, file_offset::level, 6); },
     "FILES2.DB record 4, xLevel: is 6; files have levels 1 to 5"},
};

// GoogleTest finds this function by the parameter's type and uses it to print a Corruption.
// Without it a failure would show the bytes of the struct instead of its label.
void PrintTo(const Corruption& c, std::ostream* os) { *os << c.label; }

class CheckCorruption : public ::testing::TestWithParam<Corruption> {};

TEST_P(CheckCorruption, NamesTheViolation) {
    const Tables t = fixture();
    Tamper tamper{encode_dirs(t.dirs), encode_files(t.files)};
    // If the untouched fixture had violations of its own, a case could match a text its edit did
    // not cause. ASSERT ends the case here, before anything is changed.
    ASSERT_TRUE(check_tables(tamper.dirs, tamper.files).empty());
    GetParam().apply(tamper);
    std::vector<std::string> found;
    for (const Violation& v : check_tables(tamper.dirs, tamper.files)) found.push_back(v.to_string());
    EXPECT_THAT(found, ::testing::Contains(HasSubstr(GetParam().expected)));
}

// The label becomes the last part of the test name, so it may hold only letters, digits and
// underscores and must be unique within the table; GoogleTest refuses to run otherwise.
INSTANTIATE_TEST_SUITE_P(Tables, CheckCorruption, ::testing::ValuesIn(kCorruptions),
                         [](const auto& p) { return std::string(p.param.label); });

TEST(Check, AcceptsFilesBeyondTheRootsSubtreeWhenASecondTreeOwnsThem) {
    // A second level-0 directory with its own level-1 file after the root's subtree.
    Tables t = fixture();
    // The fields are parent, level, first child, child count, first file, the two file counts and
    // the name. The root's subtree covers files 0 to 4, so the new tree starts at file 5. Its own
    // record is number 7, which the new file names as its parent.
    t.dirs.push_back(DirRecord{0, 0, 0, 0, 5, 1, 1, "second tree"});
    t.files.push_back(FileRecord{7, 1, "extra", "extra.mp3"});
    EXPECT_EQ(violations_of(t), std::vector<std::string>{});
}

// The table rules let a folder hold no track, but the builder never writes one: the
// player would list it and, chosen, play a track of another folder. Each is named, also
// one that holds nothing but empty folders; folders without own files are not empty
// when a subfolder has tracks (C, D and E of the fixture).
TEST(Check, NamesEveryEmptyFolder) {
    // Gives the complete text and not a part of it, because this test compares whole lists: an
    // additional violation fails it just as a missing one does.
    const auto empty = [](long record, const std::string& name) {
        return "DIRS.DB record " + std::to_string(record) + ", xTotalFiles: is 0: folder \"" + name +
               "\" holds no track, in it or below it; the player lists it, but choosing it plays a track of "
               "another folder";
    };
    struct Case {
        const char* label;
        std::vector<DirRecord> added;  // below Beta (record 3, level 2, file 3)
        std::vector<std::string> found;
    };
    // The added records become 7 and 8, since the fixture ends at 6. Their first file is 4, right
    // after Beta's own file 3, as the subtree order demands. File 4 is f1 of folder F, which shows
    // why choosing an empty folder would play another folder's track. In the second case Leer has
    // record 8 as its one child.
    const Case cases[] = {
        {"an empty folder", {DirRecord{3, 3, 0, 0, 4, 0, 0, "Leer"}}, {empty(7, "Leer")}},
        {"an empty folder in an empty folder",
         {DirRecord{3, 3, 8, 1, 4, 0, 0, "Leer"}, DirRecord{7, 4, 0, 0, 4, 0, 0, "Noch leerer"}},
         {empty(7, "Leer"), empty(8, "Noch leerer")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        Tables t = fixture();
        // Beta gets record 7 as its only direct child in both cases; record 8 hangs below record
        // 7. Without this link the new records would belong to no directory, and the violations
        // for that would upset the exact comparison. Beta's total stays 1, as the new folders add
        // no file.
        t.dirs[3].first_child = 7;
        t.dirs[3].child_count = 1;
        t.dirs.insert(t.dirs.end(), c.added.begin(), c.added.end());
        EXPECT_EQ(violations_of(t), c.found);
    }
}

TEST(Check, ReportsEveryViolationNotJustTheFirst) {
    const Tables t = fixture();
    Tamper tamper{encode_dirs(t.dirs), encode_files(t.files)};
    // The faults lie in the first and last file and in a directory, so a checker that stopped at
    // its first fault, or after the first broken table, would miss at least one of them.
    tamper.set_file(0, file_offset::level, 0);
    tamper.set_file(4, file_offset::level, 0);
    tamper.set_dir(5, dir_offset::file_count, -1);
    const auto found = check_tables(tamper.dirs, tamper.files);
    // Only table and record are kept, and the set merges several violations of one record, so this
    // test does not depend on their number or wording.
    std::set<std::pair<std::string, long>> where;
    for (const Violation& v : found) where.insert({v.table, v.record});
    EXPECT_TRUE(where.contains({"FILES2.DB", 0}));
    EXPECT_TRUE(where.contains({"FILES2.DB", 4}));
    EXPECT_TRUE(where.contains({"DIRS.DB", 5}));
}

// 1,000 directories, each claiming all 1,000 as its subdirectories: two violations per
// pair of records.
std::vector<DirRecord> every_record_claims_every_record() {
    std::vector<DirRecord> dirs(1000, DirRecord{0, 1, 0, 1000, 0, 0, 0, "d"});
    // Record 0 keeps level 0, as the root must, while the other 999 stay at level 1.
    dirs[0].level = 0;
    return dirs;
}

TEST(Check, ReportsAsItGoesAndListsABoundedNumberPerTable) {
    const Bytes dirs = encode_dirs(every_record_claims_every_record());
    // The two violations wanted here: level 9 is beyond 5, and directory 0, which the file names
    // as its parent, has no own files.
    const Bytes files = encode_files({FileRecord{0, 9, "f", "f.mp3"}});
    std::size_t seen = 0;
    std::set<std::string> tables;
    // The bound of 100 holds for each table separately. DIRS.DB uses up its hundred, yet both
    // violations of FILES2.DB are still listed.
    const CheckCounts counts = check_tables(
        dirs, files,
        [&](const Violation& v) {
            ++seen;
            tables.insert(v.table);
        },
        100);
    EXPECT_EQ(seen, 102u) << "a hundred of DIRS.DB and the two of FILES2.DB";
    EXPECT_EQ(counts.listed, 102);
    EXPECT_EQ(tables, (std::set<std::string>{"DIRS.DB", "FILES2.DB"}));
    // 1,000 records claiming 1,000 each make a million pairs. At about two violations per pair,
    // well over a million remain after the hundred listed.
    EXPECT_GT(counts.unlisted_dirs, 1'000'000) << "the rest are counted";
    EXPECT_EQ(counts.unlisted_files, 0) << "the file's two violations fit";
    EXPECT_EQ(counts.total(), counts.listed + counts.unlisted_dirs);

    // Within the bound the same violations as the full list, in its order.
    const Tables t = fixture();
    Tamper tamper{encode_dirs(t.dirs), encode_files(t.files)};
    tamper.set_file(0, file_offset::level, 0);
    tamper.set_file(4, file_offset::level, 0);
    tamper.set_dir(5, dir_offset::file_count, -1);
    std::vector<std::string> first, all;
    for (const Violation& v : check_tables(tamper.dirs, tamper.files)) all.push_back(v.to_string());
    // With a bound of 1 each broken table lists one violation, hence two in all. The total also
    // counts the unlisted ones and so must equal the length of the full list.
    const CheckCounts few = check_tables(
        tamper.dirs, tamper.files, [&](const Violation& v) { first.push_back(v.to_string()); }, 1);
    ASSERT_EQ(first.size(), 2u);
    EXPECT_EQ(few.total(), static_cast<long>(all.size()));
    for (const std::string& v : first) EXPECT_THAT(all, ::testing::Contains(v));
}

TEST(Check, ReadsTablesFromAFolderAndRefusesMissingOnes) {
    TempDir dir;
    write_tables(fixture(), dir.path());
    CheckStats stats;
    EXPECT_TRUE(check_dir(dir.path(), &stats).empty());
    EXPECT_EQ(stats.dirs, 7);
    EXPECT_EQ(stats.files, 5);
    // DIRS.DB stays in place: one missing table is enough, and it must raise an exception and not
    // come back as a violation.
    fs::remove(dir / "FILES2.DB");
    EXPECT_THROW(check_dir(dir.path()), fs::filesystem_error);
}

#if defined(KARDO_DEMO_TABLES)
// Built only where the path of the demo tables is defined. It pins down what the demo library must
// contain: a folder of level 3 or deeper, one with more than ten entries, and non-ASCII characters
// in folder names, track names and file paths. A library that loses one of these fails here.
TEST(DemoLibrary, PassesTheCheckAndHasTheShapeTestsRelyOn) {
    const fs::path tables = KARDO_DEMO_TABLES;
    ASSERT_TRUE(fs::exists(tables / "DIRS.DB")) << "build the demo_library target first";
    EXPECT_EQ(as_text(check_dir(tables)), std::vector<std::string>{});
    const auto dirs = decode_dirs(read_file(tables / "DIRS.DB"));
    const auto files = decode_files(read_file(tables / "FILES2.DB"));
    EXPECT_GE(files.size(), 25u);
    EXPECT_TRUE(std::ranges::any_of(dirs, [](const DirRecord& d) { return d.level >= 3; }));
    EXPECT_TRUE(std::ranges::any_of(dirs, [](const DirRecord& d) { return d.child_count + d.file_count > 10; }));
    // The parameter has to be unsigned: where plain char is signed, bytes from 0x80 up are
    // negative and the comparison would never hold.
    const auto non_ascii = [](const std::string& s) {
        return std::ranges::any_of(s, [](unsigned char c) { return c >= 0x80; });
    };
    EXPECT_TRUE(std::ranges::any_of(dirs, [&](const DirRecord& d) { return non_ascii(d.name); }));
    EXPECT_TRUE(std::ranges::any_of(files, [&](const FileRecord& f) { return non_ascii(f.filename); }));
    EXPECT_TRUE(std::ranges::any_of(files, [&](const FileRecord& f) { return non_ascii(f.name); }));
    for (const FileRecord& f : files) {
        std::string rel = f.filename;
        // The tables separate folders with backslashes, which are ordinary characters in a POSIX
        // path, so the file would not be found without this step.
        std::ranges::replace(rel, '\\', '/');
        EXPECT_TRUE(fs::is_regular_file(fs::path(KARDO_DEMO_MUSIC) / rel)) << f.filename;
    }
}
#endif

}  // namespace
}  // namespace mkdb::test
