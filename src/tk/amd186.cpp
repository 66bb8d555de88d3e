#include "tk/amd186.h"

namespace fw {

const uint16_t AMD_PIOPIN[AMD_PINCOUNT] = {13, 12, 2, 3, 17, 19, 18, 23, 22, 21, 20, 27, 28, 10};
const uint32_t AMD_PIOMASK[AMD_PINCOUNT] = {0x00002000UL, 0x00001000UL, 0x00000004UL, 0x00000008UL, 0x00020000UL,
                                            0x00080000UL, 0x00040000UL, 0x00800000UL, 0x00400000UL, 0x00200000UL,
                                            0x00100000UL, 0x08000000UL, 0x10000000UL, 0x00000400UL};

static uint16_t dmaBase(int16_t channel) { return channel ? 0xFFD0 : 0xFFC0; }

// Both halves are always read and written back, also when their mask is empty.
static void setPioRegs(uint16_t reg0, uint16_t reg1, uint32_t mask, uint32_t value) {
    uint16_t m = static_cast<uint16_t>(mask);
    uint16_t v = inport(reg0);
    outport(reg0, static_cast<uint16_t>((v & ~m) | (static_cast<uint16_t>(value) & m)));
    m = static_cast<uint16_t>(mask >> 16);
    v = inport(reg1);
    outport(reg1, static_cast<uint16_t>((v & ~m) | (static_cast<uint16_t>(value >> 16) & m)));
}

void AMD_SetPioData(uint32_t mask, uint32_t data) { setPioRegs(PDATA0, PDATA1, mask, data); }
void AMD_SetPioDir(uint32_t mask, uint32_t dir) { setPioRegs(PDIR0, PDIR1, mask, dir); }
void AMD_SetPioMode(uint32_t mask, uint32_t mode) { setPioRegs(PIOMODE0, PIOMODE1, mask, mode); }

void AMD_EnableDrq(int16_t channel, int16_t onoff) {
    uint32_t m = static_cast<uint32_t>(1) << (channel ? 13 : 12);
    // Mode stays 0 in both orders, so the pin is never an output on the way.
    if (onoff) {
        AMD_SetPioMode(m, 0);
        AMD_SetPioDir(m, 0);
    } else {
        AMD_SetPioDir(m, m);
        AMD_SetPioMode(m, 0);
    }
}

static uint32_t physOf(const void* p) { return (static_cast<uint32_t>(FP_SEG(p)) << 4) + FP_OFF(p); }

void AMD_StartDma(int16_t channel, DmaInfo* dma) {
    uint16_t base = dmaBase(channel);
    uint16_t control = static_cast<uint16_t>(dma->control);
    uint32_t src = (control & DMA_SRCMEM) ? physOf(dma->srcMem) : dma->srcPort;
    uint32_t dst = (control & DMA_DSTMEM) ? physOf(dma->dstMem) : dma->dstPort;
    outport(base + DMA_CON, DMA_CHG);  // stopped before it is reprogrammed
    outport(base + DMA_SRCL, static_cast<uint16_t>(src));
    outport(base + DMA_SRCH, static_cast<uint16_t>(src >> 16));
    outport(base + DMA_DSTL, static_cast<uint16_t>(dst));
    outport(base + DMA_DSTH, static_cast<uint16_t>(dst >> 16));
    outport(base + DMA_TC, dma->length);
    outport(base + DMA_CON, static_cast<uint16_t>(control | DMA_CHG | DMA_START));
}

void AMD_StopDma(int16_t channel) {
    uint16_t base = dmaBase(channel);
    uint16_t con = inport(base + DMA_CON);
    outport(base + DMA_CON, static_cast<uint16_t>((con & ~(DMA_CHG | DMA_START)) | DMA_CHG));
}

void AMD_GetDmaInfo(int16_t channel, DmaInfo* dma) {
    uint16_t base = dmaBase(channel);
    uint16_t con = inport(base + DMA_CON);
    dma->control = static_cast<int16_t>(con);
    // Paused so that the registers read belong together.
    outport(base + DMA_CON, static_cast<uint16_t>((con & ~(DMA_CHG | DMA_START)) | DMA_CHG));
    uint16_t srch = inport(base + DMA_SRCH);
    uint16_t srcl = inport(base + DMA_SRCL);
    uint16_t dsth = inport(base + DMA_DSTH);
    uint16_t dstl = inport(base + DMA_DSTL);
    dma->length = inport(base + DMA_TC);
    if (con & DMA_SRCMEM)
        dma->srcMem = MK_FP(static_cast<uint16_t>(srch * 4096U), srcl);
    else
        dma->srcPort = srcl;
    if (con & DMA_DSTMEM)
        dma->dstMem = MK_FP(static_cast<uint16_t>(dsth * 4096U), dstl);
    else
        dma->dstPort = dstl;
    if (con & DMA_START) outport(base + DMA_CON, static_cast<uint16_t>(con | DMA_CHG | DMA_START));
}

// One pass: NOP, NOP, LOOP taken.
void usleep(uint16_t us) { cpu_Loop(us, 3 + 3 + 16); }

void AMD_SetPcsWaitStates(int16_t waitstates) {
    static const uint16_t code[16] = {0x0, 0x1, 0x2, 0x3, 0x8, 0x8, 0x9, 0x9, 0xA, 0xA, 0xB, 0xB, 0xB, 0xB, 0xB, 0xB};
    if (waitstates < 0) waitstates = 0;
    if (waitstates > 15) waitstates = 15;
    uint16_t v = inport(PACS);
    outport(PACS, static_cast<uint16_t>((v & 0xFFF4) | code[waitstates]));
}

void REP_INSB(int16_t port, void* dest, int16_t numBytes) {
    uint8_t* d = static_cast<uint8_t*>(dest);
    for (uint16_t n = static_cast<uint16_t>(numBytes); n; --n) *d++ = inportb(static_cast<uint16_t>(port));
}

void REP_INSW(int16_t port, void* dest, int16_t numWords) {
    uint8_t* d = static_cast<uint8_t*>(dest);
    for (uint16_t n = static_cast<uint16_t>(numWords); n; --n) {
        uint16_t w = inport(static_cast<uint16_t>(port));
        *d++ = static_cast<uint8_t>(w);
        *d++ = static_cast<uint8_t>(w >> 8);
    }
}

void REP_OUTSB(int16_t port, const void* src, int16_t numBytes) {
    const uint8_t* s = static_cast<const uint8_t*>(src);
    for (uint16_t n = static_cast<uint16_t>(numBytes); n; --n) outportb(static_cast<uint16_t>(port), *s++);
}

void REP_OUTSW(int16_t port, const void* src, int16_t numWords) {
    const uint8_t* s = static_cast<const uint8_t*>(src);
    for (uint16_t n = static_cast<uint16_t>(numWords); n; --n) {
        outport(static_cast<uint16_t>(port), static_cast<uint16_t>(s[0] | (s[1] << 8)));
        s += 2;
    }
}

}  // namespace fw
