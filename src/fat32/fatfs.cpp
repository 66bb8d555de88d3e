// Wrappers of the FAT32 file service: the function number in AX, 32-bit values split
// into DX (high) and CX (low), buffers and names in ES:DI.

#include "fat32/filesys.h"

#include "clib/clib.h"
#include "contract/platform.h"

namespace fw {

namespace fn = contract::fat32;

namespace {

// 0x00012345 goes out as DX = 1, CX = 0x2345.
void fs_SetDxCx(union REGS* r, uint32_t v) {
    r->x.dx = static_cast<uint16_t>(v >> 16);
    r->x.cx = static_cast<uint16_t>(v & 0xFFFF);
}

// DX is widened before the shift, so its top bit cannot land in the sign of an int.
uint32_t fs_GetDxCx(const union REGS* r) { return (static_cast<uint32_t>(r->x.dx) << 16) | r->x.cx; }

}  // namespace

int16_t fs_open(const char* Filename, uint32_t Mode, uint16_t* Result, uint8_t Attr, int16_t lfn) {
    union REGS r;
    struct SREGS s;
    memset(&r, 0, sizeof r);
    memset(&s, 0, sizeof s);
    r.x.ax = static_cast<uint16_t>(fn::kOpen + lfn);  // 1: the long-name open
    s.es = FP_SEG(Filename);
    r.x.di = FP_OFF(Filename);
    fs_SetDxCx(&r, Mode);
    r.h.bl = Attr;
    r.h.bh = 0;
    int86x(FAT32_INT, &r, &r, &s);
    if (Result != nullptr) *Result = r.x.bx;
    return static_cast<int16_t>(r.x.ax);
}

int16_t fs_read(int16_t Handle, void* Buffer, uint32_t* Size) {
    union REGS r;
    struct SREGS s;
    memset(&r, 0, sizeof r);
    memset(&s, 0, sizeof s);
    r.x.ax = fn::kRead;
    r.x.si = static_cast<uint16_t>(Handle);
    s.es = FP_SEG(Buffer);
    r.x.di = FP_OFF(Buffer);
    fs_SetDxCx(&r, *Size);
    int86x(FAT32_INT, &r, &r, &s);
    *Size = fs_GetDxCx(&r);
    return static_cast<int16_t>(r.x.ax);
}

int16_t fs_lseek(int16_t Handle, int32_t* Offset, int16_t Origin) {
    union REGS r;
    memset(&r, 0, sizeof r);
    r.x.ax = fn::kSeek;
    r.x.si = static_cast<uint16_t>(Handle);
    fs_SetDxCx(&r, static_cast<uint32_t>(*Offset));
    r.x.bx = static_cast<uint16_t>(Origin);
    int86(FAT32_INT, &r, &r);
    *Offset = static_cast<int32_t>(fs_GetDxCx(&r));
    return static_cast<int16_t>(r.x.ax);
}

int16_t fs_close(int16_t Handle) {
    union REGS r;
    memset(&r, 0, sizeof r);
    r.x.ax = fn::kClose;
    r.x.si = static_cast<uint16_t>(Handle);
    int86(FAT32_INT, &r, &r);
    return static_cast<int16_t>(r.x.ax);
}

}  // namespace fw
