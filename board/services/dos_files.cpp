/*
 * Gives read-only file access by handle, a handle being an index into streams_. open() resolves
 * the DOS name through the drive and fills a slot; the later calls find it through stream(), which
 * turns a bad or closed handle into null. Opening, seeking, reading and searching also advance the
 * machine's clock.
 */
#include "board/services/dos_files.h"

#include <cstring>
#include <filesystem>
#include <optional>
#include <system_error>

#include "board/core/machine.h"
#include "board/services/dos_drive.h"
#include "contract/platform.h"

namespace board {

namespace {

// The host file a name of this drive is: names with another drive letter are not its
// (C: is reached through the FAT32 service only).
std::optional<std::filesystem::path> drive_path(const DosDrive& drive, const char* name) {
    if (!name) return std::nullopt;
    const std::string_view n(name);
    // Clearing bit 0x20 folds 'b' (0x62) to 'B' (0x42). The drive's own letter is not folded here,
    // so it has to be upper case to match.
    if (n.size() >= 2 && n[1] == ':' && static_cast<char>(n[0] & ~0x20) != drive.letter()) return std::nullopt;
    return drive.resolve(n);
}

}  // namespace

int DosFiles::open(const char* name, const char* mode) {
    machine_.advance(cost::kFileOpen);
    if (!mode || mode[0] != 'r' || std::strchr(mode, '+')) return -1;
    const auto host = drive_path(drive_, name);
    std::error_code ec;
    if (!host || !std::filesystem::is_regular_file(*host, ec)) return -1;
    std::FILE* f = std::fopen(host->c_str(), "rb");
    if (!f) return -1;
    // The lowest free slot is reused, so a closed handle's number may later name another file.
    for (std::size_t i = 0; i < streams_.size(); ++i) {
        if (!streams_[i].f) {
            streams_[i] = {f, name};
            return static_cast<int>(i);
        }
    }
    streams_.push_back({f, name});
    return static_cast<int>(streams_.size() - 1);
}

const DosFiles::Stream* DosFiles::stream(int handle) const {
    if (handle < 0 || static_cast<std::size_t>(handle) >= streams_.size() || !streams_[handle].f) return nullptr;
    return &streams_[static_cast<std::size_t>(handle)];
}

void DosFiles::close(int handle) {
    if (const Stream* s = stream(handle)) {
        std::fclose(s->f);
        // The slot is emptied, not erased, because erasing would shift the handles after it.
        streams_[static_cast<std::size_t>(handle)] = {};
    }
}

int DosFiles::seek(int handle, std::int32_t offset, int whence) {
    machine_.advance(cost::kFileSeek);
    const Stream* s = stream(handle);
    if (!s) return -1;
    if (whence == SEEK_SET && offset < 0) return -1;
    return std::fseek(s->f, offset, whence) == 0 ? 0 : -1;
}

std::int32_t DosFiles::tell(int handle) const {
    const Stream* s = stream(handle);
    return s ? static_cast<std::int32_t>(std::ftell(s->f)) : -1;
}

std::size_t DosFiles::read(int handle, void* buf, std::size_t size, std::size_t n) {
    const Stream* s = stream(handle);
    if (!s || size == 0) return 0;
    const std::size_t got = std::fread(buf, size, n, s->f);
    // Charged after the read, since the cost depends on the whole items got: 38 bytes left at size
    // 4 count as 9 items, 36 bytes.
    machine_.advance(cost::kFileRead + cost::kFilePerByte * got * size);
    drive_.note_read(s->name, got * size);
    return got;
}

bool DosFiles::find_first(const char* path, std::uint8_t attrib, Found& out) {
    namespace dos = contract::dos;
    machine_.advance(cost::kFindFirst);
    const auto host = drive_path(drive_, path);
    if (!host) return false;
    std::error_code ec;
    const bool dir = std::filesystem::is_directory(*host, ec);
    if (dir && !(attrib & dos::kAttrDirectory)) return false;
    if (!dir && !std::filesystem::is_regular_file(*host, ec)) return false;
    // The name is filled in before the hidden check, so `out` has meaning only when the result is
    // true.
    out.name = host->filename().string();
    // Host dot files are the drive's hidden entries.
    if (!out.name.empty() && out.name[0] == '.' && !(attrib & dos::kAttrHidden)) return false;
    out.attrib = dir ? dos::kAttrDirectory : dos::kAttrArchive;
    out.size = dir ? 0 : std::filesystem::file_size(*host, ec);
    return true;
}

void DosFiles::close_all() {
    for (Stream& s : streams_)
        if (s.f) std::fclose(s.f);
    // Emptying the list makes a second call harmless, as when the destructor follows an explicit
    // close_all().
    streams_.clear();
}

}  // namespace board
