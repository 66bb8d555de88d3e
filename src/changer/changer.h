// Register transactions with the changer co-processor over the software UART: a read
// holds when three answers agree, a write when both bytes were echoed and the register
// reads back what was written. Failed tries are repeated after a short sleep.
#ifndef CHANGER_CHANGER_H
#define CHANGER_CHANGER_H

#include "clib/clib.h"

namespace fw {

// Registers are numbered below 128; values are 8-bit.
#define CHG_REGISTERS 128
// The update strobe: written without a read-back.
#define CHG_REG_STROBE 63
// The eight characters of the display name.
#define CHG_REG_NAME 64
#define CHG_NAME_CHARS 8

// Up to 30 tries, 1 ms apart. True with the register's value in *value. After a failed
// read *value holds the first answer of the last try, 0xFF when it got none.
bool chg_ReadRegister(uint8_t reg, uint8_t* value);
// Up to 50 tries, 3 ms apart, each with a full read-back (none for the strobe).
bool chg_WriteRegister(uint8_t reg, uint8_t value);
// The first eight characters of DiskName into registers 64..71, padded with spaces,
// 1 ms after each write. Always true; the single writes' results are not looked at.
bool chg_SendDiskName(const char* DiskName);

}  // namespace fw

#endif
