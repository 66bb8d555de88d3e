// The player state of the play loop, shared by the steps of its passes.
#ifndef MAIN_MAIN_H
#define MAIN_MAIN_H

#include "clib/clib.h"
#include "tk/mpeg.h"

namespace fw {

extern bool Unilink;      // the changer link is in use
extern bool Ericsson;     // the phone's accessory menu is in use
extern bool UnilinkLog;   // bus-log mode ("-l")
extern uint16_t TimeOfs;  // seconds added to the decode time (resume)
extern int16_t lastPos;   // resume position in 64 KiB blocks, -1 none
extern uint16_t lastPosWritten;
extern int16_t Last_Level;
extern int32_t m_old, s_old;

extern uint32_t header;  // the decoder's current frame header
extern FrameInfo info;
extern uint16_t DecodeTime, VS_m, VS_s;

}  // namespace fw

#endif
