// Files of B:, the flash drive the tables live on: the runtime's streams over the drive's files.

#include <cstdio>
#include <vector>

#include "board/services/dos_files.h"
#include "clib/clib.h"
#include "clib/host/binding.h"

namespace fw {

using binding::B;

// Gives the program C-style streams over the board's DosFiles service. fopen pairs a drive handle
// with a 528-byte heap block, so an open file also takes room from the program's heap, and lists
// the record in g_streams; fclose undoes all of it. Reading, seeking and telling pass the stored
// handle on to the drive. close_host_streams empties the list when run_main ends.
struct FILE {
    int handle;     // the drive's stream
    void* control;  // the runtime's stream block and buffer, taken from the heap
};

namespace {

constexpr std::uint32_t kStreamBlock = 16 + 512;  // FILE record and its buffer
std::vector<FILE*> g_streams;

board::DosFiles& files() { return B().part<board::DosFiles>(); }

}  // namespace

void binding::close_host_streams() {
    for (FILE* f : g_streams) delete f;
    g_streams.clear();
    files().close_all();
}

FILE* fopen(const char* name, const char* mode) {
    const int h = files().open(name, mode);
    if (h < 0) return nullptr;
    void* control = B().machine().heap().allocate(kStreamBlock);
    // Without heap for the block the open fails as a whole, so the drive's handle is given back
    // first.
    if (!control) {
        files().close(h);
        return nullptr;
    }
    g_streams.push_back(new FILE{h, control});
    return g_streams.back();
}

int16_t fclose(FILE* f) {
    if (!f) return -1;
    std::erase(g_streams, f);
    files().close(f->handle);
    B().machine().heap().release(f->control);
    delete f;
    return 0;
}

int16_t fseek(FILE* f, int32_t offset, int16_t whence) {
    // Any whence other than SEEK_SET or SEEK_CUR counts as SEEK_END.
    const int w = whence == SEEK_SET ? SEEK_SET : whence == SEEK_CUR ? SEEK_CUR : SEEK_END;
    return static_cast<int16_t>(files().seek(f ? f->handle : -1, offset, w));
}

int32_t ftell(FILE* f) { return f ? files().tell(f->handle) : -1; }

size_t fread(void* buf, size_t size, size_t n, FILE* f) { return f ? files().read(f->handle, buf, size, n) : 0; }

int16_t findfirst(const char* path, struct ffblk* blk, int16_t attrib) {
    board::DosFiles::Found found;
    if (!files().find_first(path, static_cast<uint8_t>(attrib), found) || !blk) return -1;
    std::memset(blk, 0, sizeof *blk);
    blk->ff_attrib = static_cast<char>(found.attrib);
    // The field is signed 32-bit, so a size of 2 GiB or more is reported as 2147483647 instead of
    // turning negative.
    blk->ff_fsize = found.size > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int32_t>(found.size);
    std::snprintf(blk->ff_name, sizeof blk->ff_name, "%.12s", found.name.c_str());
    return 0;
}

}  // namespace fw
