// The ring buffer between the track file and the decoder's DMA feed.
#ifndef TK_MPBUF_H
#define TK_MPBUF_H

#include "clib/clib.h"

namespace fw {

#define BUF_STATE_IDLE 0
#define BUF_STATE_STOPPING 1
#define BUF_STATE_PLAYING 2
// Playback is still wanted but the ring ran empty; BUF_Unlock starts the feed again once the count
// reaches the threshold.
#define BUF_STATE_STARVED 3

int32_t BUF_Init(int32_t minsize, int32_t maxsize);
void BUF_Done(void);
int32_t BUF_GetSize(void);
int32_t BUF_GetCount(void);
int32_t BUF_GetFreeBytes(void);
int16_t BUF_GetState(void);
void BUF_SetThreshold(int32_t threshold);
void BUF_GetPositions(int32_t* playpos, int32_t* writepos);
// Offset -1 stands for the write position. A stretch that wraps comes back in two parts, and the
// second is not reported if buf2 or len2 is null.
void BUF_Lock(int32_t offset, int32_t length, int8_t** buf1, int32_t* len1, int8_t** buf2, int32_t* len2);
void BUF_Unlock(int32_t bytesWritten);
uint16_t BUF_Write(const void* src, uint16_t length);
void BUF_Play(void);
void BUF_Stop(void);
void BUF_Flush(void);
void BUF_Clear(void);

}  // namespace fw

#endif
