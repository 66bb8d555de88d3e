// The FAT32 file service of drive C: (software interrupt 30h).
#ifndef FAT32_FILESYS_H
#define FAT32_FILESYS_H

#include "clib/dos.h"

namespace fw {

#define FAT32_INT 0x30

int16_t fs_open(const char* Filename, uint32_t Mode, uint16_t* Result, uint8_t Attr, int16_t lfn);
int16_t fs_read(int16_t Handle, void* Buffer, uint32_t* Size);
int16_t fs_lseek(int16_t Handle, int32_t* Offset, int16_t Origin);
int16_t fs_close(int16_t Handle);

}  // namespace fw

#endif
