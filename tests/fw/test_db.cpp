// Table handles on the files of B: — counting, moving, clones, damaged files, no memory.
//
// The firmware's headers come first: they define the platform's assert, which the
// host's <cassert> (pulled in below) then replaces for the test's own code.
#include "db/db.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "board/run/board.h"
#include "board/run/options.h"
#include "board/services/dos_drive.h"
#include "board/services/dos_files.h"
#include "support/tables.h"

namespace {

namespace fs = std::filesystem;

// Names as the firmware opens them. The drive's read counters are looked up by the same strings.
constexpr const char* kDirs = "B:\\DIRS.DB";
constexpr const char* kFiles = "B:\\FILES2.DB";

// Records that differ in every field, so a wrong record or a mixed one shows.
testlib::Dir dir_no(int i) {
    // For i = 7 this gives parent 107, level 2, first_child 207 and so on. In the very long images
    // the sums pass 32767 and wrap in the cast (100 + 32766 is stored as -32670); the expected
    // record is built by the same function, so it wraps alike.
    testlib::Dir d;
    d.parent = static_cast<std::int16_t>(100 + i);
    d.level = static_cast<std::int16_t>(i % 5);
    d.first_child = static_cast<std::int16_t>(200 + i);
    d.child_count = static_cast<std::int16_t>(300 + i);
    d.first_file = static_cast<std::int16_t>(400 + i);
    d.file_count = static_cast<std::int16_t>(500 + i);
    d.total_files = static_cast<std::int16_t>(600 + i);
    d.name = "dir " + std::to_string(i);
    return d;
}

testlib::File file_no(int i) {
    testlib::File f;
    f.parent = static_cast<std::int16_t>(700 + i);
    f.level = static_cast<std::int16_t>(1 + i % 5);
    f.name = "track " + std::to_string(i);
    f.filename = "music\\t" + std::to_string(i) + ".mp3";
    return f;
}

// Records lie back to back with no header, so record i starts at byte i * 64; in files_image below
// it starts at i * 310.
std::string dirs_image(int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += testlib::dir_record(dir_no(i));
    return s;
}

std::string files_image(int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += testlib::file_record(file_no(i));
    return s;
}

// A temporary folder as drive B: and a board that runs on it. The tests put their files first,
// then call start(); stat() goes through the board and so needs start() before it.
struct Drive {
    fs::path b = testlib::temp_folder("b");
    board::BoardOptions opts;
    std::unique_ptr<board::Board> board;

    // The no-memory tests pass 2 here, a heap small enough to be filled up to an exact remainder
    // with one block.
    explicit Drive(unsigned heap_kb = 256) {
        opts.drive_b = b.string();
        opts.drive_c = testlib::temp_folder("c").string();
        opts.fast = true;
        opts.heap_kb = heap_kb;
    }
    // Binary mode keeps line-end bytes in the records as they are. The stream is a temporary, so
    // the file is closed when the call returns.
    void put(const std::string& leaf, const std::string& bytes) const {
        std::ofstream(b / leaf, std::ios::binary) << bytes;
    }
    board::Board& start() {
        board = std::make_unique<board::Board>(opts);
        return *board;
    }
    // Counts of reads and bytes so far for one file. The tests use them to tell a move served from
    // the buffer, or refused, from one that went to the file.
    board::DosDrive::FileReads stat(const char* name) const {
        return board->part<board::DosFiles>().drive().reads_of(name);
    }
};

// The length is given because a record holds zero bytes in its numbers and after its names; a
// plain C string would stop at the first of them.
std::string record_bytes(const fw::dbTable& t) {
    return std::string(t.CurrentRecord, static_cast<std::size_t>(t.RecordSize));
}

// One kind of table, so that a test can run the same steps on both record layouts: image builds a
// file of n records, record the bytes expected for one of them.
struct Shape {
    const char* leaf;
    const char* dos;
    std::int16_t size;
    std::string (*image)(int);
    std::string (*record)(int);
};

// A directory record is seven 16-bit numbers and a 50-byte name, 14 + 50 = 64 bytes; a file record
// is two numbers, a 50-byte name and a 256-byte file name, 4 + 50 + 256 = 310.
const Shape kShapes[] = {
    {"DIRS.DB", kDirs, 64, dirs_image, [](int i) { return testlib::dir_record(dir_no(i)); }},
    {"FILES2.DB", kFiles, 310, files_image, [](int i) { return testlib::file_record(file_no(i)); }},
};

// Count is the file size divided by the record size, rounded down: four directory records and the
// 10 extra bytes make 266, and 266 / 64 gives 4.
TEST(DbTable, PartialTailIsNeitherCountedNorRead) {
    for (const auto& shape : kShapes) {
        for (int n : {1, 4}) {
            SCOPED_TRACE(std::string(shape.leaf) + " with " + std::to_string(n) + " records");
            Drive d;
            d.put(shape.leaf, shape.image(n) + std::string(10, '\x5A'));
            d.start();
            fw::dbTable t{};
            ASSERT_EQ(fw::dbOpenTable(shape.dos, &t, shape.size), 0);
            EXPECT_EQ(t.Count, n);
            EXPECT_EQ(t.RecordSize, shape.size);
            EXPECT_EQ(t.Index, 0);
            const char* buffer = t.CurrentRecord;
            // Walk every record backwards and forwards: every read is a whole record,
            // the buffer never moves, and the tail is out of reach.
            for (int i = n - 1; i >= 0; --i) ASSERT_EQ(fw::dbSetIndex(&t, static_cast<std::int16_t>(i)), 0);
            for (int i = 0; i < n; ++i) {
                ASSERT_EQ(fw::dbSetIndex(&t, static_cast<std::int16_t>(i)), 0);
                EXPECT_EQ(t.Index, i);
                EXPECT_EQ(record_bytes(t), shape.record(i)) << "record " << i;
                EXPECT_EQ(t.CurrentRecord, buffer);
            }
            // Index n is where the partial tail begins. The counters are taken after this call, so
            // a read of the tail would show in them.
            EXPECT_EQ(fw::dbSetIndex(&t, static_cast<std::int16_t>(n)), -1);
            const auto s = d.stat(shape.dos);
            // The open loads record 0, the walk down n, the walk up n - 1 (it starts on 0).
            const std::uint64_t loads = n == 1 ? 1 : 2 * static_cast<std::uint64_t>(n);
            // For n = 4 that is 1 + 4 + 3 = 8 reads. For n = 1 both walks stay on record 0, which
            // is already loaded, and the open's single read is all there is.
            EXPECT_EQ(s.reads, loads);
            EXPECT_EQ(s.bytes, loads * static_cast<std::uint64_t>(shape.size));
            fw::dbCloseTable(&t);
        }
    }
}

// Up to 32767 records every one is reachable, at its byte offset past 16 bits; a longer
// file is read as its first 32767 rather than as a negative or wrapped count.
TEST(DbTable, AtMost32767RecordsAndEachReachable) {
    struct Case {
        const Shape& shape;
        int records;
    };
    // Both neighbours of the 16-bit limits: 32768 would turn into -32768 as a signed count, and
    // 65537 would wrap to 1.
    const Case cases[] = {
        {kShapes[0], 32767},
        {kShapes[0], 32768},
        {kShapes[0], 65537},
        {kShapes[1], 32768},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.shape.leaf) + " with " + std::to_string(c.records) + " records");
        Drive d;
        d.put(c.shape.leaf, c.shape.image(c.records));
        d.start();
        fw::dbTable t{};
        ASSERT_EQ(fw::dbOpenTable(c.shape.dos, &t, c.shape.size), 0);
        EXPECT_EQ(t.Count, 32767);
        // Record 106 is the first file record whose offset passes 32767 (106 * 310 = 32860), and
        // 512 the first such directory record (512 * 64 = 32768). 32766 is the last index, at byte
        // 2097024 or 10157460.
        for (int i : {106, 512, 32766}) {
            ASSERT_EQ(fw::dbSetIndex(&t, static_cast<std::int16_t>(i)), 0) << i;
            EXPECT_EQ(record_bytes(t), c.shape.record(i)) << i;
        }
        fw::dbCloseTable(&t);
    }
}

TEST(DbTable, OutOfRangeMoveKeepsIndexAndRecord) {
    Drive d;
    d.put("DIRS.DB", dirs_image(3));
    d.start();
    fw::dbTable t{};
    ASSERT_EQ(fw::dbOpenTable(kDirs, &t, 64), 0);
    ASSERT_EQ(fw::dbSetIndex(&t, 1), 0);
    // Taken after the move to 1, so the comparison at the end covers the refused moves alone.
    const auto reads = d.stat(kDirs).reads;
    for (std::int16_t bad :
         {std::int16_t{3}, std::int16_t{-1}, std::int16_t{4}, std::int16_t{SHRT_MAX}, std::int16_t{SHRT_MIN}}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(fw::dbSetIndex(&t, bad), -1);
        EXPECT_EQ(t.Index, 1);
        EXPECT_EQ(record_bytes(t), testlib::dir_record(dir_no(1)));
    }
    // The range is checked before the file is touched; otherwise the buffer could hold another
    // record than Index says.
    EXPECT_EQ(d.stat(kDirs).reads, reads);
    fw::dbCloseTable(&t);
}

TEST(DbTable, CloneStartsOnRecordZeroAndMovesOnItsOwn) {
    Drive d;
    d.put("DIRS.DB", dirs_image(10));
    d.start();
    fw::dbTable parent{};
    ASSERT_EQ(fw::dbOpenTable(kDirs, &parent, 64), 0);
    ASSERT_EQ(fw::dbSetIndex(&parent, 7), 0);
    const char* parent_buffer = parent.CurrentRecord;

    fw::dbTable clone{};
    ASSERT_EQ(fw::dbCloneTable(&parent, &clone), 0);
    // The clone shares the parent's stream but has a record buffer of its own, so the two can
    // stand on different records.
    EXPECT_EQ(clone.h, parent.h);
    EXPECT_EQ(clone.Count, 10);
    EXPECT_EQ(clone.RecordSize, 64);
    EXPECT_NE(clone.CurrentRecord, parent.CurrentRecord);
    EXPECT_EQ(clone.Index, 0);
    EXPECT_EQ(record_bytes(clone), testlib::dir_record(dir_no(0)));
    // Loading record 0 for the clone moved the shared stream; the parent's index and buffer must
    // not follow it.
    EXPECT_EQ(parent.Index, 7);
    EXPECT_EQ(record_bytes(parent), testlib::dir_record(dir_no(7)));
    const char* clone_buffer = clone.CurrentRecord;

    // Interleaved moves on the shared stream: each load finds its own record.
    struct Move {
        fw::dbTable* t;
        std::int16_t to;
    };
    // The handles take turns and jump in both directions, so each load finds the stream where the
    // other handle left it. After the clone's move to 3, for example, the parent's move to 5 must
    // seek to byte 320 and not read on from record 3.
    const Move moves[] = {{&clone, 3}, {&parent, 5}, {&clone, 4}, {&parent, 2}, {&clone, 9}, {&parent, 0}};
    // Where the steps above left the two handles. Each move changes one of these, and both handles
    // are then compared, so a move that disturbs the other one is caught.
    std::int16_t expect_parent = 7, expect_clone = 0;
    for (const auto& m : moves) {
        ASSERT_EQ(fw::dbSetIndex(m.t, m.to), 0);
        (m.t == &parent ? expect_parent : expect_clone) = m.to;
        SCOPED_TRACE("parent on " + std::to_string(expect_parent) + ", clone on " + std::to_string(expect_clone));
        EXPECT_EQ(parent.Index, expect_parent);
        EXPECT_EQ(record_bytes(parent), testlib::dir_record(dir_no(expect_parent)));
        EXPECT_EQ(clone.Index, expect_clone);
        EXPECT_EQ(record_bytes(clone), testlib::dir_record(dir_no(expect_clone)));
    }
    EXPECT_EQ(parent.CurrentRecord, parent_buffer);
    EXPECT_EQ(clone.CurrentRecord, clone_buffer);
    // One close for both handles: the clone's h is this same stream.
    fw::dbCloseTable(&parent);
}

TEST(DbTable, MoveToTheCurrentRecordReadsNothing) {
    for (const auto& shape : kShapes) {
        SCOPED_TRACE(shape.leaf);
        Drive d;
        d.put(shape.leaf, shape.image(5));
        d.start();
        fw::dbTable t{};
        ASSERT_EQ(fw::dbOpenTable(shape.dos, &t, shape.size), 0);
        EXPECT_EQ(d.stat(shape.dos).reads, 1u);
        EXPECT_EQ(fw::dbSetIndex(&t, 0), 0);
        EXPECT_EQ(d.stat(shape.dos).reads, 1u) << "record 0 is loaded by the open";
        EXPECT_EQ(fw::dbSetIndex(&t, 3), 0);
        EXPECT_EQ(fw::dbSetIndex(&t, 3), 0);
        EXPECT_EQ(t.Index, 3);
        EXPECT_EQ(record_bytes(t), shape.record(3));
        // One read by the open and one by the first move to 3; the repeated move is answered from
        // the buffer.
        EXPECT_EQ(d.stat(shape.dos).reads, 2u);
        fw::dbCloseTable(&t);
    }
}

TEST(DbTable, FileShorterThanOneRecordHoldsNoRecord) {
    // An empty file, a single byte, and one byte less than a whole record.
    for (std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{63}}) {
        SCOPED_TRACE(size);
        Drive d;
        d.put("DIRS.DB", dirs_image(1).substr(0, size));
        d.start();
        fw::dbTable t{};
        // A table without records is no error: the open succeeds and keeps its stream, and Index
        // -1 says that no record is loaded.
        ASSERT_EQ(fw::dbOpenTable(kDirs, &t, 64), 0);
        EXPECT_NE(t.h, nullptr);
        EXPECT_EQ(t.Count, 0);
        EXPECT_EQ(t.Index, -1);
        fw::dbTable clone{};
        fw::dbCloneTable(&t, &clone);
        EXPECT_EQ(clone.Index, -1);
        // -1 matters most here, as it equals the current Index: the shortcut for a move to the
        // current record must not accept it as a success.
        for (std::int16_t i : {std::int16_t{0}, std::int16_t{1}, std::int16_t{-1}}) {
            EXPECT_EQ(fw::dbSetIndex(&t, i), -1) << i;
            EXPECT_EQ(fw::dbSetIndex(&clone, i), -1) << i;
        }
        EXPECT_EQ(t.Index, -1);
        EXPECT_EQ(clone.Index, -1);
        EXPECT_EQ(d.stat(kDirs).reads, 0u);
        fw::dbCloseTable(&t);
    }
}

TEST(DbTable, TableThatCannotBeFoundLeavesTheHandleUntouched) {
    Drive d;
    d.put("DIRS.DB", dirs_image(2));
    // A directory with a table's name must be refused like a missing file. DIRS.DB itself exists
    // on B: only, so asking for it on C: fails too.
    fs::create_directories(d.b / "SUB.DB");
    d.start();
    for (const char* name : {"B:\\NONE.DB", "B:\\SUB.DB", "C:\\DIRS.DB", ""}) {
        SCOPED_TRACE(name);
        fw::dbTable t;
        // A fill pattern instead of zeros, so that even a field set to 0 or null by the failed
        // open would show.
        std::memset(&t, 0xA5, sizeof t);
        fw::dbTable before;
        // Copied and compared as raw bytes, so padding counts as well and no field has to be
        // named.
        std::memcpy(&before, &t, sizeof t);
        EXPECT_EQ(fw::dbOpenTable(name, &t, 64), -1);
        EXPECT_EQ(std::memcmp(&t, &before, sizeof t), 0);
    }
}

TEST(DbTable, NamesWithoutTerminatorAreCutAtTheFieldEnd) {
    testlib::Dir full_dir = dir_no(0);
    // As long as the field itself, which leaves no room for a terminating zero. The load puts one
    // in the last byte, so 49 of the 50 characters remain, and 255 of the 256 in Filename.
    full_dir.name = std::string(50, 'N');
    testlib::File full_file = file_no(0);
    full_file.name = std::string(50, 'n');
    full_file.filename = std::string(256, 'f');
    Drive d;
    // Record 1 is the unterminated one, so both the open's load and later moves are seen.
    d.put("DIRS.DB", testlib::dir_record(dir_no(0)) + testlib::dir_record(full_dir) + testlib::dir_record(dir_no(2)));
    // Here records 0 and 2 are the unterminated ones: the open's own load is seen through record
    // 0, a later move through record 2. Record 1 between them has names that end properly.
    d.put("FILES2.DB",
          testlib::file_record(full_file) + testlib::file_record(file_no(1)) + testlib::file_record(full_file));
    d.start();
    fw::dbTable dirs{}, files{}, dir_clone{};
    ASSERT_EQ(fw::dbOpenTable(kDirs, &dirs, 64), 0);
    ASSERT_EQ(fw::dbOpenTable(kFiles, &files, 310), 0);
    ASSERT_EQ(fw::dbSetIndex(&dirs, 1), 0);
    ASSERT_EQ(fw::dbCloneTable(&dirs, &dir_clone), 0);
    // A clone starts on record 0 whatever its parent stands on, so it has to load record 1 into
    // its own buffer for the same check.
    ASSERT_EQ(fw::dbSetIndex(&dir_clone, 1), 0);

    for (const fw::dbTable* t : {&dirs, &dir_clone}) {
        const auto* r = reinterpret_cast<const fw::DirsRec*>(t->CurrentRecord);
        EXPECT_EQ(r->Name[49], '\0');
        EXPECT_EQ(std::string(r->Name), std::string(49, 'N'));
        // The cut must stay inside Name: the total next to it in the record still reads 600.
        EXPECT_EQ(r->xTotalFiles, full_dir.total_files);
    }
    for (std::int16_t i : {std::int16_t{0}, std::int16_t{2}}) {
        // For index 0 this move reads nothing, so the first pass examines the buffer just as the
        // open left it.
        ASSERT_EQ(fw::dbSetIndex(&files, i), 0);
        const auto* r = reinterpret_cast<const fw::FilesRec*>(files.CurrentRecord);
        EXPECT_EQ(r->Name[49], '\0') << i;
        EXPECT_EQ(r->Filename[255], '\0') << i;
        EXPECT_EQ(std::string(r->Name), std::string(49, 'n')) << i;
        EXPECT_EQ(std::string(r->Filename), std::string(255, 'f')) << i;
    }
    // Terminated names are left as they are.
    ASSERT_EQ(fw::dbSetIndex(&files, 1), 0);
    EXPECT_EQ(record_bytes(files), testlib::file_record(file_no(1)));
    ASSERT_EQ(fw::dbSetIndex(&dirs, 2), 0);
    EXPECT_EQ(record_bytes(dirs), testlib::dir_record(dir_no(2)));
    fw::dbCloseTable(&dirs);
    fw::dbCloseTable(&files);
}

// An open takes two blocks from the heap, the stream and the record buffer. Each case leaves room
// for only one of them, and the open must fail without keeping either.
TEST(DbTable, NoMemoryForTheRecordBuffer) {
    struct Case {
        const char* what;
        bool stream_fits;  // else only the record buffer would
    };
    const Case cases[] = {
        {"the stream fits, the buffer does not", true},
        {"the buffer would fit, the stream does not", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Drive d(2);
        d.put("DIRS.DB", dirs_image(3));
        board::Board& b = d.start();
        auto& heap = b.machine().heap();

        // What one open takes: its stream and its record buffer; closing gives it all back.
        const auto base = heap.in_use();
        {
            fw::dbTable t{};
            ASSERT_EQ(fw::dbOpenTable(kDirs, &t, 64), 0);
            // Measured on a trial open, so the test does not depend on how large the stream is.
            const auto need = heap.in_use() - base;
            fw::dbCloseTable(&t);
            ASSERT_EQ(heap.in_use(), base);
            // Left free: one paragraph less than that, or a record and its block header.
            const std::uint32_t left = c.stream_fits ? need - 16 : 64 + board::FarHeap::kParagraph;
            // Makes sure the heap is large enough for the filling block below, whose size would
            // otherwise wrap around as an unsigned number.
            ASSERT_GT(heap.size() - base, need + 16);
            // One block takes up everything but the part to be left free. The further 16 bytes are
            // this block's own header; the next line checks that the sum came out exactly.
            ASSERT_NE(heap.allocate(heap.size() - base - left - 16), nullptr);
            ASSERT_EQ(heap.size() - heap.in_use(), left);
        }
        const auto filled = heap.in_use();
        // The trial open has already read record 0, so the count is compared with this value and
        // not with zero.
        const auto reads = d.stat(kDirs).reads;
        fw::dbTable t{};
        EXPECT_EQ(fw::dbOpenTable(kDirs, &t, 64), -1);
        // Unlike a table that is not found, this failure leaves a handle that is defined: no
        // stream, and every later move refused without a read.
        EXPECT_EQ(t.h, nullptr);
        EXPECT_EQ(heap.in_use(), filled) << "a failed open keeps nothing";
        EXPECT_EQ(fw::dbSetIndex(&t, 0), -1);
        EXPECT_EQ(d.stat(kDirs).reads, reads);
    }
}

TEST(DbTable, CloneWithoutMemoryRefusesEveryMove) {
    Drive d(2);
    d.put("DIRS.DB", dirs_image(3));
    board::Board& b = d.start();
    auto& heap = b.machine().heap();
    fw::dbTable parent{};
    ASSERT_EQ(fw::dbOpenTable(kDirs, &parent, 64), 0);
    ASSERT_EQ(fw::dbSetIndex(&parent, 2), 0);
    // Asks for all that is free less the 16 bytes of the block's header, which leaves nothing for
    // the clone's buffer.
    ASSERT_NE(heap.allocate(heap.size() - heap.in_use() - 16), nullptr);
    ASSERT_EQ(heap.in_use(), heap.size());

    fw::dbTable clone{};
    EXPECT_EQ(fw::dbCloneTable(&parent, &clone), -1);
    const auto reads = d.stat(kDirs).reads;
    // 0 to 2 are valid records of the parent, so what refuses them is the missing buffer and not
    // the range. -1 equals the clone's Index and must not pass as a move to the current record.
    for (std::int16_t i : {std::int16_t{0}, std::int16_t{1}, std::int16_t{2}, std::int16_t{-1}})
        EXPECT_EQ(fw::dbSetIndex(&clone, i), -1) << i;
    EXPECT_EQ(clone.Index, -1);
    EXPECT_EQ(d.stat(kDirs).reads, reads);
    // The parent is not hurt by its clone's failure.
    EXPECT_EQ(parent.Index, 2);
    EXPECT_EQ(record_bytes(parent), testlib::dir_record(dir_no(2)));
    // A move to a different record, so it has to read the file: the shared stream still works, and
    // with the heap full the load needs no new memory.
    ASSERT_EQ(fw::dbSetIndex(&parent, 1), 0);
    EXPECT_EQ(record_bytes(parent), testlib::dir_record(dir_no(1)));
    fw::dbCloseTable(&parent);
}

}  // namespace
