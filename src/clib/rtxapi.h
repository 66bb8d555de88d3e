// RTOS task services (INT ADh).
#ifndef CLIB_RTXAPI_H
#define CLIB_RTXAPI_H

#include "clib/dos.h"

namespace fw {

// The calling task sleeps; other tasks and interrupts run.
int16_t RTX_Sleep_Time(uint16_t ms);
// System ticks since start (1 per millisecond), an unsigned count that only grows.
int16_t RTX_Get_System_Ticks(uint32_t* ticks);

}  // namespace fw

#endif
