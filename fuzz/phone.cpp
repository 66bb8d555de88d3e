// Phone lines into DoEricsson, over a library from arbitrary table bytes: whatever the
// phone sends (result lines, menu picks of any number, garbage, overlong runs) and
// whatever the tables hold, the menu stays on a level it can show, the player keeps a
// position that holds (see library.h), and every line to the phone fits the 250
// characters it takes; no page lies before the first.
//
// Input: [u16 n][n bytes of DIRS.DB][u16 m][m bytes of FILES2.DB] then bursts
// [u8 k][k bytes] as the line delivers them; after each burst DoEricsson runs until it
// has no line left to serve.
//
// Each input starts from the state the program starts with: the library as the tables
// target has it; the menu's globals at their start values, the phone last heard just now;
// the line reader's partial line ended by a CR and read away before the input.
#include "ericsson/ericsson.h"
#include "ericsson/fos.h"
#include "clib/rtxapi.h"

#include <cstring>
#include <string>

#include "board/devices/serial.h"
#include "library.h"

namespace {

// The phone's side of the line: collects what the program sends, line by line. A line
// is its characters without the CR LF that ends it (250 and the pair are allowed).
struct Listener : board::SerialPeer {
    std::string line;
    std::size_t longest = 0;
    void from_port(std::uint8_t b, board::Clock, const board::LineFormat&) override {
        if (b == '\n') {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            longest = std::max(longest, line.size());
            line.clear();
        } else {
            line += static_cast<char>(b);
        }
    }
    // The longest line, the one still open counted as far as it got.
    std::size_t longest_line() const {
        const std::size_t open = !line.empty() && line.back() == '\r' ? line.size() - 1 : line.size();
        return std::max(longest, open);
    }
};

Listener listener;

fuzz::ProcessBoard& process_board() {
    static fuzz::ProcessBoard pb("phone", [](board::BoardOptions& o) { o.serial0 = "peer"; });
    static bool attached = false;
    if (!attached) {
        pb.b().part<board::SerialPort>().attach(&listener);
        attached = true;
    }
    return pb;
}

void reset_menu(board::SerialPort& port) {
    while (port.get() != -1) {
    }
    char line[FOS_LINE_SIZE];
    port.receive('\r');
    while (fw::fos_ReadLine(line)) {
    }
    fw::PhoneConnected = false;
    fw::MenuLevel = 0;
    fw::CurrentBlock = 0;
    fw::SelectedItem = 2;
    fw::DirCount = fw::FileCount = fw::AddCount = 0;
    std::memset(fw::tblDirsE, 0, sizeof fw::tblDirsE);
    std::memset(&fw::tblFilesE, 0, sizeof fw::tblFilesE);
    for (auto& r : fw::recDirE) r = nullptr;
    fw::recFileE = nullptr;
    std::uint32_t ticks = 0;
    fw::RTX_Get_System_Ticks(&ticks);
    fw::LastAliveTicks = ticks;
}

void free_menu_tables() {
    // Clones: the program keeps their buffers until it ends.
    for (auto& t : fw::tblDirsE)
        if (t.CurrentRecord) fw::free(t.CurrentRecord);
    if (fw::tblFilesE.CurrentRecord) fw::free(fw::tblFilesE.CurrentRecord);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using fuzz::require;
    fuzz::ProcessBoard& pb = process_board();
    board::SerialPort& port = pb.b().part<board::SerialPort>();
    fuzz::Input in(data, size);
    reset_menu(port);
    {
        fuzz::Library lib(pb, in);
        if (lib.open()) {
            fw::InitEricsson();
            listener.line.clear();
            listener.longest = 0;
            while (in.left() > 0) {
                std::size_t k = in.byte();
                for (; k > 0 && in.left() > 0; --k) port.receive(in.byte());
                for (int served = 0; fw::DoEricsson(); ++served) require(served < 1100, "DoEricsson never runs dry");
                require(port.rx_count() == 0, "bytes from the phone left unread");
                require(fw::MenuLevel >= 0 && fw::MenuLevel <= PC_MAXLEVEL, "a menu level no page has");
                require(fw::CurrentBlock >= 0, "a page before the first");
                lib.check_position();
            }
            // Everything sent has reached the phone.
            for (int i = 0; i < 100000 && port.tx_count() > 0; ++i) fw::RTX_Sleep_Time(1);
            require(listener.longest_line() <= ERICSSON_MAXCMD, "a line longer than the phone takes");
            free_menu_tables();
        }
    }
    return 0;
}
