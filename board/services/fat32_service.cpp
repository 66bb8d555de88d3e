/*
 * Answers the file calls of drive C: out of registers. call() clears carry and picks a method by
 * AX; the method charges its time first, checks its arguments, then answers in AX, with 32-bit
 * values in DX:CX. A handle is an index into a table whose size is fixed at construction, and a
 * slot is free exactly when its FILE pointer is null. open fills a slot, read and seek share that
 * stream's position, and close empties the slot for reuse.
 */
#include "board/services/fat32_service.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <utility>

#include "board/core/machine.h"
#include "board/services/dos_drive.h"

namespace board {

namespace {

std::uint32_t dxcx(const CpuRegs& r) { return (static_cast<std::uint32_t>(r.dx) << 16) | r.cx; }
void set_dxcx(CpuRegs& r, std::uint32_t v) {
    r.dx = static_cast<std::uint16_t>(v >> 16);
    r.cx = static_cast<std::uint16_t>(v);
}
// Sets carry for a negative value but does not clear it otherwise, so it relies on call() having
// cleared it. -2 leaves as AX FFFEh with carry set.
void result(CpuRegs& r, std::int16_t v) {
    r.ax = static_cast<std::uint16_t>(v);
    if (v < 0) r.flags |= 1;
}

// Only `s` is raised to capitals, so `p` must be given in capitals; an `s` shorter than `p` does
// not match.
bool iequal_prefix(const std::string& s, const char* p) {
    for (std::size_t i = 0; p[i]; ++i)
        if (i >= s.size() || std::toupper(static_cast<unsigned char>(s[i])) != p[i]) return false;
    return true;
}

}  // namespace

Fat32Service::Fat32Service(Machine& machine, DosDrive drive)
    : machine_(machine), drive_(std::move(drive)), handles_(kHandles) {}

Fat32Service::~Fat32Service() {
    for (auto& h : handles_)
        if (h.f) std::fclose(h.f);
}

int Fat32Service::open_files() const {
    int n = 0;
    for (const auto& h : handles_)
        if (h.f != nullptr) ++n;
    return n;
}

// Null for an index past the table as well as for a free slot, so a closed handle is refused until
// open hands its number out again.
Fat32Service::Handle* Fat32Service::handle(std::uint16_t h) {
    if (h >= handles_.size() || !handles_[h].f) return nullptr;
    return &handles_[h];
}

void Fat32Service::call(std::uint8_t, CpuRegs& r) {
    namespace fn = contract::fat32;
    ++calls_;
    r.flags &= 0xFFFE;
    switch (r.ax) {
    case fn::kOpen:
    case fn::kOpenLong: open(r); return;
    case fn::kClose: close(r); return;
    case fn::kRead: read(r); return;
    case fn::kSeek: seek(r); return;
    default: result(r, kBadFunction); return;
    }
}

void Fat32Service::open(CpuRegs& r) {
    machine_.advance(kOpenCost);
    const char* name = static_cast<const char*>(machine_.pointers().ptr_of(r.es, r.di));
    if (!name) {
        result(r, kBadAddress);
        return;
    }
    // A name in physical memory ends inside it; one that does not end within the path
    // buffer is refused, not cut: the rest of it may name another file.
    std::size_t room = kMaxName + 1;
    if (machine_.memory().contains(name))
        room = std::min<std::size_t>(room, PhysicalMemory::kSize - machine_.memory().phys_of(name));
    const std::size_t len = strnlen(name, room);
    if (len == room) {
        // A full 260 bytes without a zero means the name is too long; a smaller room means memory
        // ended before the name did.
        result(r, room > kMaxName ? kBadPath : kBadAddress);
        return;
    }
    std::string path(name, len);
    // Short names (AX 4) and long names (AX 5) reach the same folder here.
    if (!iequal_prefix(path, "C:")) {
        result(r, kNotFound);
        return;
    }
    const std::uint32_t mode = dxcx(r);
    // Only CX, the low word of the mode, is tested; DX may hold anything.
    if ((mode & 0xFFFF) != 0) {  // the drive is read only for the player
        result(r, kAccessDenied);
        return;
    }
    auto host = drive_.resolve(path);
    std::error_code ec;
    if (!host || !std::filesystem::is_regular_file(*host, ec)) {
        result(r, kNotFound);
        return;
    }
    // The lowest free slot wins, and the host file is opened only once a slot is found, so a full
    // table leaves no stream to close.
    for (std::size_t i = 0; i < handles_.size(); ++i) {
        if (handles_[i].f) continue;
        std::FILE* f = std::fopen(host->c_str(), "rb");
        if (!f) {
            result(r, kAccessDenied);
            return;
        }
        handles_[i] = {f, path, *host};
        r.bx = 0;
        result(r, static_cast<std::int16_t>(i));
        return;
    }
    result(r, kTooManyOpen);
}

void Fat32Service::read(CpuRegs& r) {
    machine_.advance(kCallCost);
    Handle* h = handle(r.si);
    if (!h) {
        set_dxcx(r, 0);
        result(r, kBadHandle);
        return;
    }
    std::uint32_t want = dxcx(r);
    auto* dst = static_cast<std::uint8_t*>(machine_.pointers().ptr_of(r.es, r.di));
    // A read of 0 bytes may come with a null buffer: it skips both address checks and the fread.
    if (want > 0 && !dst) {
        set_dxcx(r, 0);
        result(r, kBadAddress);
        return;
    }
    // A buffer in physical memory must lie inside it.
    if (want > 0 && machine_.memory().contains(dst)) {
        const std::uint32_t phys = machine_.memory().phys_of(dst);
        // The sum is made in 64 bits, as a count near FFFFFFFFh would wrap in 32 and pass.
        if (phys + static_cast<std::uint64_t>(want) > PhysicalMemory::kSize) {
            set_dxcx(r, 0);
            result(r, kBadAddress);
            return;
        }
    }
    bool fail = false;
    // Asked on each read, so a file can vanish while its handle is open; the host stream itself
    // stays open until close.
    if (drive_.gone(h->host)) {
        want = 0;
        fail = true;
    } else if (!fail_path_.empty() && h->dos == fail_path_) {
        const long pos = std::ftell(h->f);
        if (pos >= 0 && static_cast<std::uint64_t>(pos) + want > fail_after_) {
            // With fail_after_ 1000, position 900 and 200 bytes wanted, 1100 is past the limit:
            // 100 bytes are still delivered, with the error in the same answer. From position 1000
            // on, nothing is.
            want = pos >= static_cast<long>(fail_after_) ? 0 : fail_after_ - static_cast<std::uint32_t>(pos);
            fail = true;
        }
    }
    // At the end of the file fread gives fewer bytes than asked; that is no error, and the caller
    // sees it only in DX:CX.
    const std::size_t got = want ? std::fread(dst, 1, want, h->f) : 0;
    bytes_ += got;
    machine_.advance(kPerByteCost * got);
    set_dxcx(r, static_cast<std::uint32_t>(got));
    result(r, fail || std::ferror(h->f) ? kReadError : 0);
}

void Fat32Service::seek(CpuRegs& r) {
    machine_.advance(kCallCost);
    Handle* h = handle(r.si);
    if (!h) {
        result(r, kBadHandle);
        return;
    }
    // The offset is signed: DX:CX FFFFFFFCh with BX 1 steps back 4 bytes.
    const std::int64_t off = static_cast<std::int32_t>(dxcx(r));
    const int whence = r.bx == 0 ? SEEK_SET : r.bx == 1 ? SEEK_CUR : SEEK_END;
    // Beyond the end is allowed, as on FAT: reads there give nothing.
    if (std::fseek(h->f, static_cast<long>(off), whence) != 0) {
        set_dxcx(r, static_cast<std::uint32_t>(std::ftell(h->f)));
        result(r, kBadFunction);
        return;
    }
    set_dxcx(r, static_cast<std::uint32_t>(std::ftell(h->f)));
    result(r, 0);
}

void Fat32Service::close(CpuRegs& r) {
    machine_.advance(kCallCost);
    Handle* h = handle(r.si);
    if (!h) {
        result(r, kBadHandle);
        return;
    }
    // Closed before the slot is reset, as the reset drops the table's pointer to the stream.
    std::fclose(h->f);
    *h = {};
    result(r, 0);
}

}  // namespace board
