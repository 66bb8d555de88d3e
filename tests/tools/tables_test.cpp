/*
 * Pins down the byte layout of the two tables and how they are replaced on disk. The layout tests
 * encode hand-made records, compare chosen offsets with literal bytes and decode the result back,
 * so an error made alike in both directions still shows. The writing tests run in temporary
 * folders and compare the folder's contents after success and after failure, which also catches
 * leftover temporary files.
 */
#include "support.h"

#include <gtest/gtest.h>

namespace mkdb::test {
namespace {

TEST(RecordLayout, DirectoryRecordIsPackedLittleEndian) {
    // Seven 16-bit fields take bytes 0 to 13 and the name starts at 14. -2 must come out as FE FF,
    // and "Ä" takes two bytes, C3 84.
    const DirRecord d{0x0102, 3, -2, 0x0405, 0x7FFF, 6, 0x0708, "Äb"};
    const auto bytes = encode_dirs({d});
    ASSERT_EQ(bytes.size(), 64u);
    const std::vector<std::uint8_t> head = {0x02, 0x01, 3, 0,    0xFE, 0xFF, 0x05, 0x04, 0xFF,
                                            0x7F, 6,    0, 0x08, 0x07, 0xC3, 0x84, 'b',  0};
    EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + 18), head);
    EXPECT_TRUE(std::all_of(bytes.begin() + 18, bytes.end(), [](auto b) { return b == 0; }));
    EXPECT_EQ(decode_dirs(bytes), std::vector<DirRecord>{d});
}

TEST(RecordLayout, FileRecordPlacesNameAndFilename) {
    // Name starts at byte 4 and Filename at 54, so a record is 54 + 256 = 310 bytes and two make
    // 620.
    const FileRecord f{0x0203, 5, "Name", "A\\b.mp3"};
    const auto bytes = encode_files({f, f});
    ASSERT_EQ(bytes.size(), 620u);
    EXPECT_EQ(bytes[0], 0x03);
    EXPECT_EQ(bytes[1], 0x02);
    EXPECT_EQ(bytes[2], 5);
    EXPECT_EQ(std::string(bytes.begin() + 4, bytes.begin() + 8), "Name");
    EXPECT_EQ(std::string(bytes.begin() + 54, bytes.begin() + 61), "A\\b.mp3");
    EXPECT_EQ(bytes[61], 0);
    EXPECT_EQ(bytes[310], 0x03);  // the second record starts right after the first
    EXPECT_EQ(decode_files(bytes), (std::vector<FileRecord>{f, f}));
}

TEST(RecordLayout, TextMustLeaveRoomForItsTerminator) {
    // The fields hold 50 and 256 bytes including the zero, so 49 and 255 bytes of text are the
    // longest that fit.
    EXPECT_NO_THROW(encode_dirs({DirRecord{.name = std::string(49, 'x')}}));
    EXPECT_THROW(encode_dirs({DirRecord{.name = std::string(50, 'x')}}), std::length_error);
    EXPECT_NO_THROW(encode_files({FileRecord{.filename = std::string(255, 'x')}}));
    EXPECT_THROW(encode_files({FileRecord{.filename = std::string(256, 'x')}}), std::length_error);
}

std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    // directory_iterator gives no fixed order, so the names are sorted before they are compared.
    std::ranges::sort(names);
    return names;
}

TEST(WriteTables, ReplacesExistingTablesAndLeavesNoTemporaries) {
    TempDir out;
    Tables t;
    t.dirs = {DirRecord{0, 0, 0, 0, 0, 1, 1, "root"}};
    t.files = {FileRecord{0, 1, "one", "one.mp3"}};
    std::ofstream(out / "DIRS.DB") << "old contents";
    write_tables(t, out.path());
    EXPECT_EQ(read_file(out / "DIRS.DB"), encode_dirs(t.dirs));
    EXPECT_EQ(read_file(out / "FILES2.DB"), encode_files(t.files));
    EXPECT_EQ(names_in(out.path()), (std::vector<std::string>{"DIRS.DB", "FILES2.DB"}));
}

TEST(WriteTables, AFailedReplacementOfFiles2LeavesTheOldDirsInPlace) {
    // FILES2.DB a folder: the new one cannot be renamed over it, whoever runs the test.
    Tables t;
    t.dirs = {DirRecord{0, 0, 0, 0, 0, 1, 1, "root"}};
    t.files = {FileRecord{0, 1, "one", "one.mp3"}};
    for (const bool had_dirs : {true, false}) {
        SCOPED_TRACE(had_dirs ? "an old DIRS.DB" : "no DIRS.DB before");
        // A new folder for each pass, so the first case's DIRS.DB cannot show up in the second.
        TempDir out;
        touch(out / "FILES2.DB" / "inside");
        if (had_dirs) std::ofstream(out / "DIRS.DB") << "old contents";
        EXPECT_THROW(write_tables(t, out.path()), fs::filesystem_error);
        if (had_dirs) {
            const auto dirs = read_file(out / "DIRS.DB");
            EXPECT_EQ(std::string(dirs.begin(), dirs.end()), "old contents");
        }
        EXPECT_EQ(names_in(out.path()), (had_dirs ? std::vector<std::string>{"DIRS.DB", "FILES2.DB"}
                                                  : std::vector<std::string>{"FILES2.DB"}));
    }
}

TEST(WriteTables, FailsOnAMissingFolderWithoutTouchingAnything) {
    TempDir tmp;
    EXPECT_THROW(write_tables(Tables{}, tmp / "absent"), fs::filesystem_error);
    EXPECT_FALSE(fs::exists(tmp / "absent"));
}

}  // namespace
}  // namespace mkdb::test
