// Files of B:, the flash drive the tables live on, read through the host's streams.

#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "clib/clib.h"
#include "clib/host/binding.h"

namespace fw {

using binding::B;

struct FILE {
    std::FILE* host;
    std::string name;
    void* control;  // the runtime's stream block and buffer, taken from the heap
};

namespace {

constexpr std::uint32_t kStreamBlock = 16 + 512;  // FILE record and its buffer
std::vector<FILE*> g_streams;

bool drive_path(const char* name, std::filesystem::path& host) {
    if (!name) return false;
    std::string_view n(name);
    board::DosDrive* drive = &B().drive_b();  // the program is started from B:
    if (n.size() >= 2 && n[1] == ':') {
        const char letter = static_cast<char>(n[0] & ~0x20);
        if (letter != 'B') return false;  // C: is reached through the FAT32 service only
    }
    auto r = drive->resolve(n);
    if (!r) return false;
    host = *r;
    return true;
}

} // namespace

void binding::close_host_streams() {
    for (FILE* f : g_streams) {
        std::fclose(f->host);
        delete f;
    }
    g_streams.clear();
}

FILE* fopen(const char* name, const char* mode) {
    B().advance(board::cost::kFileOpen);
    // B: is the flash drive the tables live on; the program only reads it.
    if (!mode || mode[0] != 'r' || std::strchr(mode, '+')) return nullptr;
    std::filesystem::path host;
    if (!drive_path(name, host)) return nullptr;
    std::error_code ec;
    if (!std::filesystem::is_regular_file(host, ec)) return nullptr;
    void* control = B().heap().allocate(kStreamBlock);
    if (!control) return nullptr;
    std::FILE* f = std::fopen(host.c_str(), "rb");
    if (!f) {
        B().heap().release(control);
        return nullptr;
    }
    g_streams.push_back(new FILE{f, name, control});
    return g_streams.back();
}

int16_t fclose(FILE* f) {
    if (!f) return -1;
    std::erase(g_streams, f);
    std::fclose(f->host);
    B().heap().release(f->control);
    delete f;
    return 0;
}

int16_t fseek(FILE* f, int32_t offset, int16_t whence) {
    B().advance(board::cost::kFileSeek);
    if (!f) return -1;
    const int w = whence == SEEK_SET ? SEEK_SET : whence == SEEK_CUR ? SEEK_CUR : SEEK_END;
    if (whence == SEEK_SET && offset < 0) return -1;
    return std::fseek(f->host, offset, w) == 0 ? 0 : -1;
}

int32_t ftell(FILE* f) { return f ? static_cast<int32_t>(std::ftell(f->host)) : -1; }

size_t fread(void* buf, size_t size, size_t n, FILE* f) {
    if (!f || size == 0) return 0;
    const size_t got = std::fread(buf, size, n, f->host);
    B().advance(board::cost::kFileRead + board::cost::kFilePerByte * got * size);
    B().drive_b().note_read(f->name, got * size);
    return got;
}

int16_t findfirst(const char* path, struct ffblk* blk, int16_t attrib) {
    B().advance(board::cost::kFindFirst);
    std::filesystem::path host;
    if (!blk || !drive_path(path, host)) return -1;
    std::error_code ec;
    const bool dir = std::filesystem::is_directory(host, ec);
    if (dir && !(attrib & FA_DIREC)) return -1;
    if (!dir && !std::filesystem::is_regular_file(host, ec)) return -1;
    const std::string leaf = host.filename().string();
    // Host dot files are the drive's hidden entries.
    if (!leaf.empty() && leaf[0] == '.' && !(attrib & FA_HIDDEN)) return -1;
    std::memset(blk, 0, sizeof *blk);
    blk->ff_attrib = dir ? FA_DIREC : FA_ARCH;
    const auto size = dir ? 0 : std::filesystem::file_size(host, ec);
    blk->ff_fsize = size > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int32_t>(size);
    std::snprintf(blk->ff_name, sizeof blk->ff_name, "%.12s", leaf.c_str());
    return 0;
}

} // namespace fw
