// The FAT32 file service of C: through the firmware's wrappers and their register
// conventions, over a small music folder.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

#include "board/run/board.h"
#include "board/services/fat32_service.h"
#include "fat32/filesys.h"
#include "support/tables.h"

namespace {

// Each test gets a fresh board whose drives B and C are temporary folders, filled before the board
// is built from the options. The tests call the fw wrappers and judge the answers by sign: zero or
// more is a handle or success, a negative value an error.
class FatFs : public ::testing::Test {
protected:
    void SetUp() override {
        opts.drive_b = testlib::temp_folder("b").string();
        const auto c = testlib::temp_folder("c");
        opts.drive_c = c.string();
        std::filesystem::create_directories(c / "Übungen");
        std::ofstream(c / "Übungen" / "Tonleiter.mp3", std::ios::binary) << content;
        // The paths with .. name this file, so a refusal there cannot be put down to a missing
        // target.
        std::ofstream(testlib::temp_folder("outside") / "secret.mp3") << "no";
        std::ofstream(c / "t.mp3") << content;
        // Paths of 259 and 260 bytes: the longest name the service takes and one past it.
        std::filesystem::create_directories(c / kLongFolder);
        std::ofstream(c / kLongFolder / kFile259) << content;
        std::ofstream(c / kLongFolder / kFile260) << content;
        board = std::make_unique<board::Board>(opts);
    }

    // Hands back the service's answer unchanged, so the caller closes what is zero or more.
    // HandlesAreBoundedAndBadOnesRefused passes the same arguments with the lowest bit of the
    // second one set, which this drive refuses.
    int16_t open(const char* path) { return fw::fs_open(path, 0x00010000UL, nullptr, 0x27, 1); }

    static inline const std::string kLongFolder = std::string(200, 'd');
    // Three bytes of drive and backslash, 200 of folder, one backslash and 51 + 4 of name make
    // 259; the 52 letters of kFile260 make 260.
    static inline const std::string kFile259 = std::string(51, 'f') + ".mp3";
    static inline const std::string kFile260 = std::string(52, 'g') + ".mp3";

    board::BoardOptions opts;
    std::unique_ptr<board::Board> board;
    // 36 different bytes, so what a read returns also tells the offset it came from: u is at 30.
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
    for (const auto& c : cases) {
        const int16_t h = open(c.path);
        EXPECT_EQ(h >= 0, c.found) << c.path << " -> " << h;
        if (h >= 0) fw::fs_close(h);
    }
    // Refused opens must not keep a handle either, so the count is back at zero after the whole
    // table.
    EXPECT_EQ(board->part<board::Fat32Service>().open_files(), 0);
}

TEST_F(FatFs, ANameIsAtMost259BytesBeforeItsEnd) {
    const std::string p259 = "C:\\" + kLongFolder + "\\" + kFile259;
    const std::string p260 = "C:\\" + kLongFolder + "\\" + kFile260;
    // Both files exist, so the refusal of the second comes from its length; these checks keep the
    // lengths right if the name constants change.
    ASSERT_EQ(p259.size(), 259u);
    ASSERT_EQ(p260.size(), 260u);
    struct Case {
        std::string path;
        int16_t want;  // 0: a handle
    } cases[] = {
        {p259, 0},
        {p260, board::Fat32Service::kBadPath},
        // Its first 260 bytes name a file, which it must not open.
        {p260 + "\\x.mp3", board::Fat32Service::kBadPath},
        {p259 + std::string(4000, 'x'), board::Fat32Service::kBadPath},
    };
    for (const auto& c : cases) {
        const int16_t h = open(c.path.c_str());
        if (c.want == 0)
            EXPECT_GE(h, 0) << c.path.size() << " bytes";
        else
            EXPECT_EQ(h, c.want) << c.path.size() << " bytes";
        if (h >= 0) fw::fs_close(h);
    }
}

TEST_F(FatFs, ANameAtTheTopOfPhysicalMemoryEndsThereOrIsRefused) {
    struct Case {
        std::string bytes;  // up to the last byte of the address space
        int16_t want;
    } cases[] = {
        {std::string("C:\\t.mp3") + '\0', 0},
        {"C:\\t.mp3", board::Fat32Service::kBadAddress},
        {"C", board::Fat32Service::kBadAddress},
    };
    for (const auto& c : cases) {
        // The string ends on the last byte of memory. Nine bytes, for instance, start at 0xFFFF7,
        // which is segment 0xFFFF, offset 7. size() counts the zero added in the first case; the
        // other two have none, and no memory follows to hold one.
        const auto at = static_cast<uint32_t>(board::PhysicalMemory::kSize - c.bytes.size());
        std::memcpy(board->machine().memory().at(at), c.bytes.data(), c.bytes.size());
        const auto* name = static_cast<const char*>(fw::MK_FP(static_cast<uint16_t>(at >> 4), at & 0xF));
        const int16_t h = open(name);
        if (c.want == 0)
            EXPECT_GE(h, 0) << c.bytes;
        else
            EXPECT_EQ(h, c.want) << c.bytes;
        if (h >= 0) fw::fs_close(h);
    }
}

TEST_F(FatFs, ReadReportsTheCountInDxCxAndSeekThePosition) {
    const int16_t h = open("C:\\Übungen\\Tonleiter.mp3");
    ASSERT_GE(h, 0);
    auto* buf = static_cast<char*>(board->machine().heap().allocate(64));
    // Length wanted going in, count read coming out, so it is set anew before each read.
    uint32_t size = 10;
    EXPECT_GE(fw::fs_read(h, buf, &size), 0);
    EXPECT_EQ(size, 10u);
    EXPECT_EQ(std::string(buf, 10), "0123456789");

    // The position is 10 after the first read. A move relative to it would give 40, so the 30 that
    // comes back shows that mode 0 counts from the start.
    int32_t pos = 30;
    fw::fs_lseek(h, &pos, 0);
    EXPECT_EQ(pos, 30);
    size = 64;
    EXPECT_GE(fw::fs_read(h, buf, &size), 0);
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
    auto* buf = static_cast<char*>(board->machine().heap().allocate(64));
    uint32_t size = 1;
    const auto t0 = board->machine().now();
    fw::fs_read(h, buf, &size);
    const auto small = board->machine().now() - t0;
    int32_t pos = 0;
    // Back to the start: from offset 1 only 35 bytes would be left, and the sizes would differ by
    // 34 instead of 35.
    fw::fs_lseek(h, &pos, 0);
    size = 36;
    const auto t1 = board->machine().now();
    fw::fs_read(h, buf, &size);
    const auto large = board->machine().now() - t1;
    // Subtracting cancels what a read costs whatever its size, and leaves 36 - 1 bytes.
    EXPECT_EQ(large - small, 35 * board::Fat32Service::kPerByteCost);
}

TEST_F(FatFs, HandlesAreBoundedAndBadOnesRefused) {
    std::vector<int16_t> hs;
    for (int i = 0; i < board::Fat32Service::kHandles; ++i) hs.push_back(open("C:\\Übungen\\Tonleiter.mp3"));
    for (auto h : hs) EXPECT_GE(h, 0);
    EXPECT_EQ(open("C:\\Übungen\\Tonleiter.mp3"), board::Fat32Service::kTooManyOpen);
    // With these handles closed, the refusals below cannot come from too many open files.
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
    void* last = fw::MK_FP(0xFFFF, 0x000F);  // the last byte of the address space
    uint32_t size = 16;
    // Only the first of 16 bytes would fit. The read is refused whole, with a count of 0, rather
    // than cut to that byte.
    EXPECT_EQ(fw::fs_read(h, last, &size), board::Fat32Service::kBadAddress);
    EXPECT_EQ(size, 0u);
}

}  // namespace
