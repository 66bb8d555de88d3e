// The FAT32 file service of C: through the firmware's wrappers and their register
// conventions, over a small music folder.
#include <gtest/gtest.h>

#include <fstream>

#include "board/board.h"
#include "board/fat32_service.h"
#include "fat32/filesys.h"
#include "support/tables.h"

namespace {

// Each test gets its own board over temporary folders standing for drives B and C. SetUp writes
// the files first and builds the board from the options last, and the tests then call the
// firmware's wrappers with the handle that open gives back. A count or position goes in and comes
// back through the same variable, so a test must set it again before each call.
class FatFs : public ::testing::Test {
protected:
    void SetUp() override {
        opts.drive_b = testlib::temp_folder("b").string();
        const auto c = testlib::temp_folder("c");
        opts.drive_c = c.string();
        std::filesystem::create_directories(c / "Übungen");
        std::ofstream(c / "Übungen" / "Tonleiter.mp3", std::ios::binary) << content;
        // A real file beside the music, so that a path climbing out with ".." would have something
        // to find.
        std::ofstream(testlib::temp_folder("outside") / "secret.mp3") << "no";
        board = std::make_unique<board::Board>(opts);
    }

    // The low word of the second argument is 0 here; the same call with 1 there is refused with
    // kAccessDenied.
    int16_t open(const char* path) { return fw::fs_open(path, 0x00010000UL, nullptr, 0x27, 1); }

    board::BoardOptions opts;
    std::unique_ptr<board::Board> board;
    const std::string content = "0123456789abcdefghijklmnopqrstuvwxyz";
};

TEST_F(FatFs, OpenFindsNamesWithoutRegardToCaseAndRefusesTheRest) {
    struct Case {
        const char* path;
        bool found;
    } cases[] = {
        {"C:\\Übungen\\Tonleiter.mp3", true},
        {"C:\\ÜBUNGEN\\TONLEITER.MP3", true},
        {"C:\\übungen\\Tonleiter.mp3", false},  // only ASCII letters fold
        {"c:\\Übungen\\tonleiter.MP3", true},
        {"C:\\Übungen\\Fehlt.mp3", false},
        {"C:\\Übungen", false},  // a folder is no file
        {"C:\\..\\outside\\secret.mp3", false},
        {"C:\\Übungen\\..\\..\\outside\\secret.mp3", false},
        {"B:\\Übungen\\Tonleiter.mp3", false},
        {"Übungen\\Tonleiter.mp3", false},  // the service wants the drive
    };
    // The upper-case path keeps the same Ü and differs in ASCII letters alone, so it matches; ü is
    // a different character and does not.
    for (const auto& c : cases) {
        const int16_t h = open(c.path);
        EXPECT_EQ(h >= 0, c.found) << c.path << " -> " << h;
        if (h >= 0) fw::fs_close(h);
    }
    // Refused opens must not leave a handle taken either.
    EXPECT_EQ(board->fat32().open_files(), 0);
}

TEST_F(FatFs, ReadReportsTheCountInDxCxAndSeekThePosition) {
    const int16_t h = open("C:\\Übungen\\Tonleiter.mp3");
    ASSERT_GE(h, 0);
    auto* buf = static_cast<char*>(board->heap().allocate(64));
    uint32_t size = 10;
    EXPECT_GE(fw::fs_read(h, buf, &size), 0);
    EXPECT_EQ(size, 10u);
    EXPECT_EQ(std::string(buf, 10), "0123456789");

    int32_t pos = 30;
    fw::fs_lseek(h, &pos, 0);
    // The read before left the position at 10, so 30 and not 40 shows that the seek counts from
    // the start.
    EXPECT_EQ(pos, 30);
    size = 64;
    EXPECT_GE(fw::fs_read(h, buf, &size), 0);
    // 36 bytes in the file less the 30 skipped.
    EXPECT_EQ(size, 6u) << "a read at the end gives what is left";
    EXPECT_EQ(std::string(buf, 6), "uvwxyz");

    pos = 1000;  // beyond the end: allowed, and reads give nothing
    fw::fs_lseek(h, &pos, 0);
    EXPECT_EQ(pos, 1000);
    size = 16;
    EXPECT_GE(fw::fs_read(h, buf, &size), 0);
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(fw::fs_close(h), 0);
    EXPECT_LT(fw::fs_close(h), 0) << "a closed handle is no handle";
}

TEST_F(FatFs, ReadsTakeVirtualTimeByTheirSize) {
    const int16_t h = open("C:\\Übungen\\Tonleiter.mp3");
    auto* buf = static_cast<char*>(board->heap().allocate(64));
    uint32_t size = 1;
    const auto t0 = board->now();
    fw::fs_read(h, buf, &size);
    const auto small = board->now() - t0;
    int32_t pos = 0;
    // Without going back, only 35 bytes would be left and the sizes would differ by 34.
    fw::fs_lseek(h, &pos, 0);
    size = 36;
    const auto t1 = board->now();
    fw::fs_read(h, buf, &size);
    const auto large = board->now() - t1;
    // Both reads carry the same fixed cost, which the subtraction removes; 36 - 1 leaves 35 bytes.
    EXPECT_EQ(large - small, 35 * board::Fat32Service::kPerByteCost);
}

TEST_F(FatFs, HandlesAreBoundedAndBadOnesRefused) {
    std::vector<int16_t> hs;
    for (int i = 0; i < board::Fat32Service::kHandles; ++i) hs.push_back(open("C:\\Übungen\\Tonleiter.mp3"));
    for (auto h : hs) EXPECT_GE(h, 0);
    EXPECT_EQ(open("C:\\Übungen\\Tonleiter.mp3"), board::Fat32Service::kTooManyOpen);
    // Handles are given back first, so the open for writing below cannot fail for want of one.
    for (auto h : hs) fw::fs_close(h);
    uint32_t size = 4;
    char local[4];
    EXPECT_EQ(fw::fs_read(77, local, &size), board::Fat32Service::kBadHandle);
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(fw::fs_open("C:\\Übungen\\Tonleiter.mp3", 0x00010001UL, nullptr, 0x27, 1),
              board::Fat32Service::kAccessDenied)
        << "the music drive is read only";
}

TEST_F(FatFs, AReadPastTheEndOfPhysicalMemoryIsRefused) {
    const int16_t h = open("C:\\Übungen\\Tonleiter.mp3");
    // 0xFFFF * 16 + 0x000F is 0xFFFFF, so a read of 16 bytes would run 15 past it.
    void* last = fw::MK_FP(0xFFFF, 0x000F);  // the last byte of the address space
    uint32_t size = 16;
    EXPECT_EQ(fw::fs_read(h, last, &size), board::Fat32Service::kBadAddress);
    EXPECT_EQ(size, 0u);
}

} // namespace
