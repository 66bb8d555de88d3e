#include "changer/changer_log.h"

#include "clib/fossil.h"

namespace fw {

namespace {

// The frame being collected. Bytes beyond its size are dropped: a frame that never
// ends keeps its start, and nothing is written past either buffer.
uint8_t RecBuf[256];
int16_t ReceivedCount = 0;

bool chg_IsFrameStart(uint8_t b) { return b == 0xAD || b == 0xAE || b == 0xAF; }

}  // namespace

int16_t chg_ReadDebugLog(uint8_t* l) {
    while (fossil_peek_input(FOSSIL_EXT) != -1) {
        const uint8_t b = static_cast<uint8_t>(fossil_getbyte_wait(FOSSIL_EXT));
        if (chg_IsFrameStart(b)) {
            const int16_t n = ReceivedCount < CHG_LOG_FRAME ? ReceivedCount : static_cast<int16_t>(CHG_LOG_FRAME);
            memcpy(l, RecBuf, static_cast<size_t>(n));
            RecBuf[0] = b;
            ReceivedCount = 1;
            return n;
        }
        if (ReceivedCount < static_cast<int16_t>(sizeof RecBuf)) RecBuf[ReceivedCount++] = b;
    }
    return 0;
}

}  // namespace fw
