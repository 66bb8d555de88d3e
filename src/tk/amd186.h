// The on-chip peripherals of the Am186ES: PIO pins, the two DMA channels, the wait
// states of the peripheral chip selects, a calibrated busy wait and block port I/O.
// Everything here is a few 16-bit accesses to the peripheral control block.
#ifndef TK_AMD186_H
#define TK_AMD186_H

#include "clib/dos.h"

namespace fw {

// Registers of the peripheral control block.
#define PIOMODE0 0xFF70
#define PDIR0 0xFF72
#define PDATA0 0xFF74
#define PIOMODE1 0xFF76
#define PDIR1 0xFF78
#define PDATA1 0xFF7A
#define PACS 0xFFA4

// Registers of a DMA channel, from the channel's base (0xFFC0, 0xFFD0).
#define DMA_SRCL 0x0
#define DMA_SRCH 0x2
#define DMA_DSTL 0x4
#define DMA_DSTH 0x6
#define DMA_TC 0x8
#define DMA_CON 0xA

// Bits of a channel's control word.
#define DMA_DSTMEM 0x8000   // destination in memory
#define DMA_SRCMEM 0x1000   // source in memory
#define DMA_SRCINC 0x0400   // source address counts up
#define DMA_STOPTC 0x0200   // stops at terminal count
#define DMA_IRQTC 0x0100    // interrupt at terminal count
#define DMA_SYNCDST 0x0080  // destination-synchronised
#define DMA_CHG 0x0004      // this write changes the start bit
#define DMA_START 0x0002

// Interrupt vectors of the DMA channels.
#define DMA0_VECTOR 0x0A
#define DMA1_VECTOR 0x0B

// Platform pin n (0..13) is processor PIO AMD_PIOPIN[n], mask AMD_PIOMASK[n].
#define AMD_PINCOUNT 14
extern const uint16_t AMD_PIOPIN[AMD_PINCOUNT];
extern const uint32_t AMD_PIOMASK[AMD_PINCOUNT];

// One DMA transfer. The control word says which member of each overlay is meant:
// bit 12 (0x1000) a memory source, bit 15 (0x8000) a memory destination.
struct DmaInfo {
    uint16_t length;  // transfers (bytes or words)
    int16_t control;
    union {
        void* srcMem;
        uint16_t srcPort;
    };
    union {
        void* dstMem;
        uint16_t dstPort;
    };
};

// Bit n of mask and value is processor PIO n; only the masked pins change.
void AMD_SetPioData(uint32_t mask, uint32_t data);
void AMD_SetPioDir(uint32_t mask, uint32_t dir);
void AMD_SetPioMode(uint32_t mask, uint32_t mode);

// Connects (onoff != 0) or disconnects a channel's request pin; a disconnected
// destination-synchronised transfer pauses where it is. Channel 0: DRQ0, else DRQ1.
void AMD_EnableDrq(int16_t channel, int16_t onoff);

void AMD_StartDma(int16_t channel, DmaInfo* dma);
void AMD_StopDma(int16_t channel);
// A snapshot of the channel; the start bit of control tells whether it still runs.
void AMD_GetDmaInfo(int16_t channel, DmaInfo* dma);

// Busy wait of at least `us` microseconds at 20 MHz, without a timer.
void usleep(uint16_t us);

// 0..15 wait states for the peripheral chip selects, rounded up to one the chip has.
void AMD_SetPcsWaitStates(int16_t waitstates);

// Repeated port input into memory / output from memory, ascending addresses.
void REP_INSB(int16_t port, void* dest, int16_t numBytes);
void REP_INSW(int16_t port, void* dest, int16_t numWords);
void REP_OUTSB(int16_t port, const void* src, int16_t numBytes);
void REP_OUTSW(int16_t port, const void* src, int16_t numWords);

}  // namespace fw

#endif
