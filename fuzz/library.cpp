/*
 * Starts the player on table bytes from a fuzz input and takes it down again. The constructor
 * writes the tables, has the builder's check judge them and resets the navigation globals before
 * pc_Init; check_position then tests those globals. The destructor releases what is left, so that
 * the next input meets an empty far heap. As the state is global, one Library has to be gone
 * before the next is made.
 */
#include "library.h"

#include <cstring>
#include <fstream>

#include "mkdb/check.h"
#include "pcore/pcore.h"

namespace fuzz {
namespace {

void write(const std::filesystem::path& p, std::string_view bytes) {
    std::ofstream f(p, std::ios::binary | std::ios::trunc);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::span<const std::uint8_t> bytes_of(std::string_view s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

bool terminated(const char* field, std::size_t n) { return std::memchr(field, 0, n) != nullptr; }

}  // namespace

Library::Library(ProcessBoard& pb, Input& in) : pb_(pb) {
    // Declarators are initialized left to right, so the part for DIRS.DB comes off the input
    // first.
    const std::string_view dirs = in.part(), files = in.part();
    write(pb.drive_b() / "DIRS.DB", dirs);
    write(pb.drive_b() / "FILES2.DB", files);
    valid_ = mkdb::check_tables(bytes_of(dirs), bytes_of(files)).empty();

    // The globals outlive an input while its record buffers do not, so old pointers must be
    // cleared before the start.
    std::memset(&fw::tblFiles, 0, sizeof fw::tblFiles);
    std::memset(fw::tblDirs, 0, sizeof fw::tblDirs);
    fw::recFile = nullptr;
    for (auto& r : fw::recDir) r = nullptr;
    fw::pc_Level = 0;
    fw::pc_Playmode = 0;
    fw::srand(1);
    open_ = fw::pc_Init("B:\\DIRS.DB", "B:\\FILES2.DB", 1, 0);
    if (open_) check_position();
}

Library::~Library() {
    if (open_) {
        fw::pc_Done();
    } else {
        // A failed start leaves what main's early return leaves.
        if (fw::tblDirs[0].h) fw::dbCloseTable(&fw::tblDirs[0]);
        if (fw::tblFiles.h) fw::dbCloseTable(&fw::tblFiles);
    }
    // Slot 0 was closed above as a table; the slots from 1 up have only their record buffers to
    // free.
    for (int k = 1; k < PC_MAXLEVEL; ++k)
        if (fw::tblDirs[k].CurrentRecord) fw::free(fw::tblDirs[k].CurrentRecord);
    require(pb_.b().machine().heap().in_use() == 0, "far heap blocks left after the tables were closed");
}

void Library::check_position() const {
    require(fw::pc_Level >= 1 && fw::pc_Level <= PC_MAXLEVEL, "pc_Level left 1 to 5");
    require(fw::tblFiles.Index >= 0 && fw::tblFiles.Index < fw::tblFiles.Count, "no current track");
    require(fw::recFile == reinterpret_cast<fw::FilesRec*>(fw::tblFiles.CurrentRecord), "recFile moved");
    require(terminated(fw::recFile->Name, sizeof fw::recFile->Name), "track name without its end");
    require(terminated(fw::recFile->Filename, sizeof fw::recFile->Filename), "file name without its end");
    for (int k = 0; k < PC_MAXLEVEL; ++k) {
        const fw::dbTable& t = fw::tblDirs[k];
        // A folder slot may stand at -1, on no record, which the current track may not.
        require(t.Index >= -1 && t.Index < t.Count, "a directory slot out of its table");
        require(fw::recDir[k] == reinterpret_cast<fw::DirsRec*>(t.CurrentRecord), "recDir moved");
        require(terminated(fw::recDir[k]->Name, sizeof fw::recDir[k]->Name), "directory name without its end");
    }
    if (!valid_) return;
    const int x = fw::recFile->xLevel;
    // Has to come before x - 1 is used as a slot number below.
    require(x >= 1 && x <= PC_MAXLEVEL, "a track of a valid library outside levels 1 to 5");
    require(fw::pc_Level <= x, "the level deeper than the track");
    require(fw::tblDirs[x - 1].Index == fw::recFile->Parent, "the track's slot does not hold its directory");
    // For a track at level 4, slot 3 was compared above; here slot 2 must hold the parent of slot
    // 3's folder, and slot 1 that of slot 2's.
    for (int k = x - 1; k >= 2; --k)
        require(fw::tblDirs[k - 1].Index == fw::recDir[k]->Parent, "a slot does not hold the parent of the next");
}

}  // namespace fuzz
