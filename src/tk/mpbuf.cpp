// The ring buffer: the task adds bytes, the DMA completion interrupt removes them.
// Shared counters are read and changed only with interrupts masked.

#include "tk/mpbuf.h"

#include "clib/rtxapi.h"
#include "tk/vs1001.h"

namespace fw {

namespace {

const int32_t BUF_ALLOCSTEP = 0x4000;
const int32_t BUF_THRESHOLD = 0x800;
const int32_t BUF_MAXTRANSFER = 0x800;
// How long BUF_Clear and BUF_Done wait for a running transfer: a decoder that
// stopped asking for data would otherwise hold the player for ever. With the chip's
// input full, a whole transfer plays at the stream's rate: about 2 s at 8 kbit/s.
const uint32_t BUF_WAIT_MS = 3000;

int8_t* bufPtr;
int32_t bufSize;
int32_t bufHead;
int32_t bufCount;
volatile int16_t bufState;
int32_t bufThreshold;

void callback(void* param);

// Waits with no sleep until the completion routine has set idle, or gives the
// transfer up after BUF_WAIT_MS.
void BUF_WaitIdle(void) {
    uint32_t start = 0, now = 0;
    RTX_Get_System_Ticks(&start);
    while (bufState != BUF_STATE_IDLE) {
        RTX_Get_System_Ticks(&now);
        if (now - start >= BUF_WAIT_MS) {
            VS_Stop();
            bufState = BUF_STATE_IDLE;
            printf("\nBUF: the decoder stopped taking data, transfer abandoned.\n");
            break;
        }
    }
}

void callback(void* param) {
    const int32_t n = static_cast<int32_t>(reinterpret_cast<intptr_t>(param));
    bufHead = (bufHead + n) % bufSize;
    bufCount -= n;
    if (bufState == BUF_STATE_STOPPING) bufState = BUF_STATE_IDLE;
    if (bufState == BUF_STATE_PLAYING) BUF_Play();
}

}  // namespace

int32_t BUF_Init(int32_t minsize, int32_t maxsize) {
    printf("BUF_Init: ");
    bufPtr = nullptr;
    bufSize = maxsize;
    while (bufSize >= minsize && bufSize > 0) {
        bufPtr = static_cast<int8_t*>(farmalloc(static_cast<uint32_t>(bufSize)));
        if (bufPtr != nullptr) break;
        bufSize -= BUF_ALLOCSTEP;
    }
    if (bufPtr != nullptr) {
        printf("allocated %ldkb at %p.\n", bufSize / 1024L, static_cast<void*>(bufPtr));
    } else {
        printf("couldn't allocate at least %ld bytes.\n", static_cast<long>(minsize));
        bufSize = 0;
    }
    bufState = BUF_STATE_IDLE;
    bufHead = 0;
    bufCount = 0;
    bufThreshold = BUF_THRESHOLD;
    return bufSize;
}

void BUF_Done(void) {
    BUF_Stop();
    BUF_WaitIdle();
    if (bufPtr != nullptr) farfree(bufPtr);
    bufPtr = nullptr;
    bufSize = 0;
}

int32_t BUF_GetSize(void) { return bufSize; }

int32_t BUF_GetCount(void) {
    disable();
    const int32_t n = bufCount;
    enable();
    return n;
}

int32_t BUF_GetFreeBytes(void) { return BUF_GetSize() - BUF_GetCount(); }

int16_t BUF_GetState(void) { return bufState; }

void BUF_SetThreshold(int32_t threshold) { bufThreshold = threshold; }

void BUF_GetPositions(int32_t* playpos, int32_t* writepos) {
    disable();
    if (playpos != nullptr) *playpos = bufHead;
    // Without storage there is no ring to wrap in.
    if (writepos != nullptr) *writepos = bufSize > 0 ? (bufHead + bufCount) % bufSize : 0;
    enable();
}

void BUF_Lock(int32_t offset, int32_t length, int8_t** buf1, int32_t* len1, int8_t** buf2, int32_t* len2) {
    if (bufSize <= 0) {
        // No storage: nothing to lend.
        *buf1 = nullptr;
        *len1 = 0;
        if (buf2 != nullptr && len2 != nullptr) {
            *buf2 = nullptr;
            *len2 = 0;
        }
        return;
    }
    if (offset == -1) BUF_GetPositions(nullptr, &offset);
    // The remainder of a negative offset keeps its sign: brought into the storage.
    offset %= bufSize;
    if (offset < 0) offset += bufSize;
    if (length > bufSize) length = bufSize;
    *buf1 = bufPtr + offset;
    *len1 = bufSize - offset < length ? bufSize - offset : length;
    if (buf2 != nullptr && len2 != nullptr) {
        if (*len1 < length) {
            *buf2 = bufPtr;
            *len2 = length - *len1;
        } else {
            *buf2 = nullptr;
            *len2 = 0;
        }
    }
}

void BUF_Unlock(int32_t bytesWritten) {
    disable();
    bufCount += bytesWritten;
    const bool ok = bufCount <= bufSize;
    enable();
    assert(ok);
    if (bufState == BUF_STATE_STARVED && bufCount >= bufThreshold) BUF_Play();
}

uint16_t BUF_Write(const void* src, uint16_t length) {
    int32_t n = length;
    if (n > BUF_GetFreeBytes()) n = BUF_GetFreeBytes();
    int8_t* buf1;
    int8_t* buf2;
    int32_t len1, len2;
    BUF_Lock(-1, n, &buf1, &len1, &buf2, &len2);
    if (len1 > 0) memcpy(buf1, src, static_cast<size_t>(len1));
    if (buf2 != nullptr) memcpy(buf2, static_cast<const int8_t*>(src) + len1, static_cast<size_t>(len2));
    BUF_Unlock(len1 + len2);
    return static_cast<uint16_t>(len1 + len2);
}

void BUF_Play(void) {
    if (BUF_GetCount() == 0) {
        bufState = BUF_STATE_STARVED;
        return;
    }
    if (VS_IsPlaying()) {
        bufState = BUF_STATE_PLAYING;
        return;
    }
    int32_t n = BUF_GetCount();
    if (n > BUF_MAXTRANSFER) n = BUF_MAXTRANSFER;
    int8_t* buf1;
    int32_t len1;
    BUF_Lock(bufHead, n, &buf1, &len1, nullptr, nullptr);
    // Playing before the transfer starts: one that completes at once must still
    // find the chain wanted.
    bufState = BUF_STATE_PLAYING;
    // The transfer's length comes back to the callback in the platform's one argument.
    VS_PlayMpegAsync(buf1, static_cast<uint16_t>(len1), callback,
                     reinterpret_cast<void*>(static_cast<intptr_t>(len1)));  // NOLINT(performance-no-int-to-ptr)
}

void BUF_Stop(void) {
    disable();
    if (bufState == BUF_STATE_STARVED)
        bufState = BUF_STATE_IDLE;
    else if (bufState == BUF_STATE_PLAYING)
        bufState = BUF_STATE_STOPPING;
    enable();
}

void BUF_Flush(void) {
    BUF_Play();
    while (bufState != BUF_STATE_STARVED) RTX_Sleep_Time(10);
    BUF_Stop();
}

void BUF_Clear(void) {
    BUF_Stop();
    BUF_WaitIdle();
    bufCount = 0;
    bufHead = 0;
}

}  // namespace fw
