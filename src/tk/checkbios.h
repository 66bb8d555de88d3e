// The check that the program runs on a Beck IPC@CHIP SC12 with a BIOS and bootstrap
// loader recent enough and the features it needs; it takes the BIOS focus for the run.
#ifndef TK_CHECKBIOS_H
#define TK_CHECKBIOS_H

#include "clib/clib.h"

namespace fw {

// True when the program may run. The focus is then held until the exit handlers run.
bool CheckBIOS(void);

uint16_t getEquipment(void);
uint16_t getBiosVersion(void);
uint16_t getBootVersion(void);
void getFeatures(uint16_t* ax, uint16_t* bx, uint16_t* dx);
void getFocus(void);
void releaseFocus(void);

}  // namespace fw

#endif
