// The co-processor's log of the Unilink bus, arriving on serial port 0 in bus-log mode,
// cut into frames.
#ifndef CHANGER_CHANGER_LOG_H
#define CHANGER_CHANGER_LOG_H

#include "clib/clib.h"

namespace fw {

// The caller's frame buffer holds this many bytes; a longer frame is cut to it.
#define CHG_LOG_FRAME 100

// Copies the frame completed by the bytes waiting now into l and returns its length;
// 0 when no frame was completed. A frame is complete when the next one starts.
int16_t chg_ReadDebugLog(uint8_t* l);

}  // namespace fw

#endif
