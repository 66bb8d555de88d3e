// Resume words at start-up: whatever the co-processor's registers hold (the resume word
// in 8 and 9, the time in 6 and 7, the position block in 10 and 11) and whatever the
// tables hold, the player resumes a level, a track and a position that exist, or starts
// from its first track with neither time nor position of the word it did not take.
//
// Input: [u16 n][n bytes of DIRS.DB][u16 m][m bytes of FILES2.DB][registers 6 to 11]
//
// Each input starts from the state the program starts with (see library.h); the start-up
// globals of the resume are set as main sets them before it, the link is up.
#include "main/changer_status.h"
#include "main/main.h"
#include "pcore/pcore.h"
#include "suart/suart.h"

#include "board/devices/changer_coprocessor.h"
#include "library.h"

namespace {

fuzz::ProcessBoard& process_board() {
    static fuzz::ProcessBoard pb("resume");
    static bool link = false;
    if (!link) {
        fw::suart_Init(6, 5);
        link = true;
    }
    return pb;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using fuzz::require;
    fuzz::ProcessBoard& pb = process_board();
    fuzz::Input in(data, size);
    fuzz::Library lib(pb, in);
    if (!lib.open()) return 0;
    std::uint8_t regs[6];
    for (auto& r : regs) r = in.byte();
    for (unsigned r = 0; r < 6; ++r) pb.b().part<board::ChangerCoprocessor>().set_reg(6 + r, regs[r]);
    fw::Unilink = true;
    fw::TimeOfs = 0;
    fw::lastPos = -1;
    fw::chg_Resume();

    lib.check_position();
    const unsigned word = regs[2] | regs[3] << 8;
    const int level = static_cast<int>(word >> 13) + 1, index = static_cast<int>(word & 0x1FFF);
    const bool taken = level <= PC_MAXLEVEL && index < fw::tblFiles.Count;
    if (taken) {
        require(fw::tblFiles.Index == index, "a resume word taken, but not its track");
        require(fw::lastPos == static_cast<std::int16_t>(regs[4] | regs[5] << 8), "the position block not taken");
        require(fw::TimeOfs == regs[1] * 60 + (regs[0] >> 4) * 10 + (regs[0] & 0x0F), "the time not taken");
    } else {
        require(fw::tblFiles.Index == 0 && fw::pc_Level == 1, "a resume word refused, but the start moved");
        require(fw::lastPos == -1 && fw::TimeOfs == 0, "a refused word's position or time kept");
    }
    return 0;
}
