// The table files as the player reads them: arbitrary DIRS.DB and FILES2.DB bytes, then
// a sequence of the moves the player's parts make (to a track, into a subdirectory, up,
// to the first file below, the next track in either play mode).
//
// Input: [u16 n][n bytes of DIRS.DB][u16 m][m bytes of FILES2.DB][moves...]
//
// One board serves the whole process. Each input starts from the state the program
// starts with: the navigation and table globals are put back to their start values
// (zero, play mode 0, the seed fixed) before pc_Init, and after pc_Done the harness
// closes and frees what the program keeps until it ends (the clones' record buffers,
// the tables of a failed start), so the far heap must be empty again: a block left
// over is a leak of the firmware.
#include "pcore/pcore.h"

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "common_board.h"
#include "fuzz.h"
#include "mkdb/check.hpp"

namespace {

fuzz::ProcessBoard& process_board() {
    static fuzz::ProcessBoard pb("tables");
    return pb;
}

void write(const std::filesystem::path& p, std::string_view bytes) {
    std::ofstream f(p, std::ios::binary | std::ios::trunc);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

void reset_module_state() {
    std::memset(&fw::tblFiles, 0, sizeof fw::tblFiles);
    std::memset(fw::tblDirs, 0, sizeof fw::tblDirs);
    fw::recFile = nullptr;
    for (auto& r : fw::recDir) r = nullptr;
    fw::pc_Level = 0;
    fw::pc_Playmode = 0;
    fw::srand(1);
}

bool terminated(const char* field, std::size_t n) { return std::memchr(field, 0, n) != nullptr; }

// What holds after every move, whatever the tables say; and where the builder's check
// finds nothing wrong with them, the path and the level rules themselves.
void check_position(bool valid) {
    using fuzz::require;
    require(fw::pc_Level >= 1 && fw::pc_Level <= PC_MAXLEVEL, "pc_Level left 1 to 5");
    require(fw::tblFiles.Index >= 0 && fw::tblFiles.Index < fw::tblFiles.Count, "no current track");
    require(fw::recFile == reinterpret_cast<fw::FilesRec*>(fw::tblFiles.CurrentRecord), "recFile moved");
    require(terminated(fw::recFile->Name, sizeof fw::recFile->Name), "track name without its end");
    require(terminated(fw::recFile->Filename, sizeof fw::recFile->Filename), "file name without its end");
    for (int k = 0; k < PC_MAXLEVEL; ++k) {
        const fw::dbTable& t = fw::tblDirs[k];
        require(t.Index >= -1 && t.Index < t.Count, "a directory slot out of its table");
        require(fw::recDir[k] == reinterpret_cast<fw::DirsRec*>(t.CurrentRecord), "recDir moved");
        require(terminated(fw::recDir[k]->Name, sizeof fw::recDir[k]->Name), "directory name without its end");
    }
    if (!valid) return;
    const int x = fw::recFile->xLevel;
    require(x >= 1 && x <= PC_MAXLEVEL, "a track of a valid library outside levels 1 to 5");
    require(fw::pc_Level <= x, "the level deeper than the track");
    require(fw::tblDirs[x - 1].Index == fw::recFile->Parent, "the track's slot does not hold its directory");
    for (int k = x - 1; k >= 2; --k)
        require(fw::tblDirs[k - 1].Index == fw::recDir[k]->Parent, "a slot does not hold the parent of the next");
}

void move(fuzz::Input& in) {
    switch (in.byte() % 6) {
    case 0:
        fw::pc_ToFileIndex(static_cast<std::int16_t>(in.u16()));
        break;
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
    case 3:
        fw::pc_SelectFirstFile();
        break;
    case 4:
        fw::pc_SelectNextTrack();
        break;
    default:
        fw::pc_Playmode = static_cast<std::int16_t>(in.byte() % 3);
        break;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::ProcessBoard& pb = process_board();
    fuzz::Input in(data, size);
    const std::string_view dirs = in.part(), files = in.part();
    write(pb.drive_b() / "DIRS.DB", dirs);
    write(pb.drive_b() / "FILES2.DB", files);
    const bool valid =
        kardo::mkdb::check_tables({reinterpret_cast<const std::uint8_t*>(dirs.data()), dirs.size()},
                                  {reinterpret_cast<const std::uint8_t*>(files.data()), files.size()})
            .empty();

    reset_module_state();
    const bool open = fw::pc_Init("B:\\DIRS.DB", "B:\\FILES2.DB", 1, 0);
    if (open) {
        check_position(valid);
        for (int moves = 0; in.left() > 0 && moves < 256; ++moves) {
            move(in);
            check_position(valid);
        }
        fw::pc_Done();
    } else {
        // A failed start leaves what main's early return leaves.
        if (fw::tblDirs[0].h) fw::dbCloseTable(&fw::tblDirs[0]);
        if (fw::tblFiles.h) fw::dbCloseTable(&fw::tblFiles);
    }
    for (int k = 1; k < PC_MAXLEVEL; ++k)
        if (fw::tblDirs[k].CurrentRecord) fw::free(fw::tblDirs[k].CurrentRecord);
    fuzz::require(pb.b().heap().in_use() == 0, "far heap blocks left after the tables were closed");
    return 0;
}
