// The table files as the player reads them: arbitrary DIRS.DB and FILES2.DB bytes, then
// a sequence of the moves the player's parts make (to a track, into a subdirectory, up,
// to the first file below, the next track in either play mode).
//
// Input: [u16 n][n bytes of DIRS.DB][u16 m][m bytes of FILES2.DB][moves...]
//
// Each input starts from the state the program starts with (see library.h), and the
// far heap must be empty again after it: a block left over is a leak of the firmware.
#include "pcore/pcore.h"

#include "library.h"

namespace {

fuzz::ProcessBoard& process_board() {
    static fuzz::ProcessBoard pb("tables");
    return pb;
}

void move(fuzz::Input& in) {
    switch (in.byte() % 6) {
    case 0: fw::pc_ToFileIndex(static_cast<std::int16_t>(in.u16())); break;
    case 1: {
        // Into a subdirectory as the menus do it: select it, play its first file, and
        // browse one level deeper while the track lies that deep.
        const auto child = static_cast<std::int16_t>(static_cast<std::int8_t>(in.byte()));
        if (fw::pc_SelectSubdir(child)) {
            fw::pc_ToFileIndex(fw::recDir[fw::pc_Level]->xFirstFile);
            if (fw::pc_Level < fw::recFile->xLevel && fw::pc_Level < PC_MAXLEVEL) fw::pc_Level++;
        }
        break;
    }
    case 2:
        if (fw::pc_Level > 1) fw::pc_Level--;
        break;
    case 3: fw::pc_SelectFirstFile(); break;
    case 4: fw::pc_SelectNextTrack(); break;
    default: fw::pc_Playmode = static_cast<std::int16_t>(in.byte() % 3); break;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::Input in(data, size);
    fuzz::Library lib(process_board(), in);
    if (!lib.open()) return 0;
    for (int moves = 0; in.left() > 0 && moves < 256; ++moves) {
        move(in);
        lib.check_position();
    }
    return 0;
}
