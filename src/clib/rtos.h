// The platform's services in one place: RTOS, pins and serial driver, and the
// software interrupts that reach the BIOS.
#ifndef CLIB_RTOS_H
#define CLIB_RTOS_H

#include "clib/dos.h"
#include "clib/fossil.h"
#include "clib/hwapi.h"
#include "clib/rtxapi.h"

namespace fw {

#define EQUIPMENT_INT 0x11
#define BIOS_INT 0xA0
#define HAL_INT 0xA1
#define PFE_INT 0xA2
#define RTOS_INT 0xAD
#define FOSSIL_INT 0x14

}  // namespace fw

#endif
