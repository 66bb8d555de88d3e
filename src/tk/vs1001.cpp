#include "tk/vs1001.h"

#include "clib/clib.h"
#include "clib/hwapi.h"
#include "clib/rtxapi.h"
#include "tk/amd186.h"

namespace fw {

// Platform pins of the serial control interface.
#define SCI_SO_PIN 9   // data from the chip
#define SCI_CS_PIN 10  // chip select, active low
#define SCI_CLK_PIN 11
#define SCI_SI_PIN 12  // data to the chip

#define VS_DMA_CHANNEL 1
#define VS_DMA_VECTOR DMA1_VECTOR
#define VS_DATA_PORT 0x130
// Bytes from memory, counting up, to the data port as the chip requests them; an
// interrupt when the block is done.
#define VS_DMA_CONTROL (DMA_SRCMEM | DMA_SRCINC | DMA_STOPTC | DMA_IRQTC | DMA_SYNCDST)

#define VS_REG_MODE 0
#define VS_REG_STATUS 1
#define VS_REG_CLOCKF 3
#define VS_REG_DECTIME 4
#define VS_REG_AUDATA 5
#define VS_REG_HDAT0 8
#define VS_REG_HDAT1 9
#define VS_REG_A1ADDR 10
#define VS_REG_VOL 11
#define VS_REG_A1CTRL0 12
#define VS_REG_A1CTRL1 13
#define VS_REG_A1CTRL2 14

#define VS_MODE_RESET 0x0004
#define VS_MODE_BASS 0x0080

#define VS_DOUBLER_BELOW 18432000L
#define VS_DEFAULT_FREQ 12288000L
#define VS_ZERO_BLOCK 256

// A chip that never asks for data would hold every synchronous transfer (and with it
// VS_Init and each track start) for ever; this much virtual time is given up on.
#define VS_SYNC_TIMEOUT_MS 500UL

// Whom the reset failure message sends the user to: a placeholder, not a real mailbox.
static const char VS_VendorMail[] = "support@decoder-vendor.invalid";

static int16_t lastVolLeft;
static int16_t lastVolRight;
static int32_t lastFrequency;
static bool lastBassBoost;
// Decode time, offset included, as VS_RecoverSettings last saw it; a smaller reading means the
// chip's counter restarted.
static uint16_t lastDecodeTime;
// Added to the chip's counter so that the time runs on across a reset of the chip.
static uint16_t DecTimeOffset;
static ISR oldDmaHandler;
static VS_Callback callbackFunction;
static void* callbackParam;

// The zero bytes go out by DMA, which reads physical memory only, and the program's
// statics are no part of it on this host: the block is taken from the heap in VS_Init.
static uint8_t* zeroBlock;

// Read-modify-write of the PIO data register that holds the pin.
static void SCI_SetPin(int16_t pin, int16_t level) {
    uint16_t pio = AMD_PIOPIN[pin];
    uint16_t port = pio < 16 ? PDATA0 : PDATA1;
    uint16_t mask = static_cast<uint16_t>(1U << (pio & 15));
    uint16_t v = inport(port);
    outport(port, level ? static_cast<uint16_t>(v | mask) : static_cast<uint16_t>(v & ~mask));
}

static int16_t SCI_GetPin(int16_t pin) {
    uint16_t pio = AMD_PIOPIN[pin];
    uint16_t port = pio < 16 ? PDATA0 : PDATA1;
    return (inport(port) & (1U << (pio & 15))) ? 1 : 0;
}

void SCI_Write(uint16_t data) {
    int16_t i;
    for (i = 15; i >= 0; i--) {
        SCI_SetPin(SCI_SI_PIN, static_cast<int16_t>((data >> i) & 1));
        SCI_SetPin(SCI_CLK_PIN, 1);
        SCI_SetPin(SCI_CLK_PIN, 0);
    }
}

uint16_t SCI_Read(void) {
    uint16_t value = 0;
    int16_t i;
    for (i = 0; i < 16; i++) {
        SCI_SetPin(SCI_CLK_PIN, 1);
        value = static_cast<uint16_t>((value << 1) | SCI_GetPin(SCI_SO_PIN));
        SCI_SetPin(SCI_CLK_PIN, 0);
    }
    return value;
}

uint16_t SCI_DoReadReg(int16_t address) {
    uint16_t value;
    AMD_EnableDrq(VS_DMA_CHANNEL, 0);
    SCI_SetPin(SCI_CLK_PIN, 0);
    SCI_SetPin(SCI_CS_PIN, 0);
    SCI_Write(static_cast<uint16_t>(0x0300 | address));
    value = SCI_Read();
    SCI_SetPin(SCI_CS_PIN, 1);
    usleep(5);
    AMD_EnableDrq(VS_DMA_CHANNEL, 1);
    return value;
}

void SCI_WriteReg(int16_t address, uint16_t data) {
    AMD_EnableDrq(VS_DMA_CHANNEL, 0);
    SCI_SetPin(SCI_CLK_PIN, 0);
    SCI_SetPin(SCI_CS_PIN, 0);
    SCI_Write(static_cast<uint16_t>(0x0200 | address));
    SCI_Write(data);
    SCI_SetPin(SCI_CS_PIN, 1);
    usleep(5);
    AMD_EnableDrq(VS_DMA_CHANNEL, 1);
}

// Reads in pairs, since a single bit-banged read is not relied on. After 16 pairs that differ, the
// first value of the last pair is returned with no sign of it.
uint16_t SCI_ReadReg(int16_t address) {
    uint16_t first = 0, second;
    int16_t attempt;
    for (attempt = 0; attempt < 16; attempt++) {
        first = SCI_DoReadReg(address);
        second = SCI_DoReadReg(address);
        if (first == second) break;
    }
    return first;
}

// Suits only registers that read back as written; VS_Reset therefore sends the reset bit with
// SCI_WriteReg. After 16 failures it returns without telling the caller.
void SCI_WriteCheckReg(int16_t address, uint16_t data) {
    int16_t attempt;
    for (attempt = 0; attempt < 16; attempt++) {
        SCI_WriteReg(address, data);
        if (SCI_ReadReg(address) == data) return;
    }
}

void VS_SetClockFreq(int32_t frequency) {
    int32_t v;
    lastFrequency = frequency;
    v = frequency / 2000;
    if (frequency < VS_DOUBLER_BELOW) v |= 0x8000;
    SCI_WriteCheckReg(VS_REG_CLOCKF, static_cast<uint16_t>(v));
}

void VS_SetVolume(int16_t left, int16_t right) {
    lastVolLeft = left;
    lastVolRight = right;
    SCI_WriteCheckReg(VS_REG_VOL, static_cast<uint16_t>((static_cast<uint16_t>(255 - left) << 8) |
                                                        static_cast<uint16_t>(255 - right)));
}

void VS_SetBassBoost(bool onoff) {
    uint16_t m;
    lastBassBoost = onoff;
    m = SCI_ReadReg(VS_REG_MODE);
    if (onoff)
        m |= VS_MODE_BASS;
    else
        m &= static_cast<uint16_t>(~VS_MODE_BASS);
    SCI_WriteCheckReg(VS_REG_MODE, m);
}

void VS_GetMPEGHeader(uint32_t* header) {
    *header = (*header & 0xFFFF0000UL) | SCI_ReadReg(VS_REG_HDAT0);
    *header = (*header & 0x0000FFFFUL) | (static_cast<uint32_t>(SCI_ReadReg(VS_REG_HDAT1)) << 16);
}

uint16_t VS_GetDecodeTime(void) { return static_cast<uint16_t>(SCI_ReadReg(VS_REG_DECTIME) + DecTimeOffset); }

void VS_Reset(void) {
    AMD_EnableDrq(VS_DMA_CHANNEL, 0);
    SCI_WriteReg(VS_REG_MODE, VS_MODE_RESET);
    usleep(500);
    // The chip is expected to clear the reset bit itself; a register still at 0x0004 is reported,
    // and the settings are written all the same.
    if (SCI_ReadReg(VS_REG_MODE) == VS_MODE_RESET)
        printf("OMFG: VS1001 Software reset failed.\n"
               "  Why don't they implement a watchdog timer,\n"
               "  or a reset bit that *works*?! Go and write\n"
               "  some mail to %s :)\n",
               VS_VendorMail);
    VS_SetClockFreq(lastFrequency);
    VS_SetVolume(lastVolLeft, lastVolRight);
    VS_SetBassBoost(lastBassBoost);
    // One short block, so a chip that asks for nothing costs a single 500 ms timeout here.
    SDI_WriteZeros(2);
    lastDecodeTime = 0;
    DecTimeOffset = 0;
}

void VS_RecoverSettings(void) {
    int32_t clock = static_cast<int32_t>((SCI_ReadReg(VS_REG_CLOCKF) & 0x7FFF) * 2000L);
    if (clock != lastFrequency || VS_GetDecodeTime() < lastDecodeTime) {
        printf("\nVS1001 seems to have reset, restoring settings...\n");
        VS_SetClockFreq(lastFrequency);
        VS_SetVolume(lastVolLeft, lastVolRight);
        VS_SetBassBoost(lastBassBoost);
        DecTimeOffset = lastDecodeTime;
    }
    lastDecodeTime = VS_GetDecodeTime();
}

void VS_PlayMpegAsync(const void* data, uint16_t len, VS_Callback function, void* param) {
    DmaInfo dma;
    dma.length = len;
    dma.control = static_cast<int16_t>(VS_DMA_CONTROL);
    dma.srcMem = const_cast<void*>(data);  // the channel only reads it
    dma.dstPort = VS_DATA_PORT;
    callbackFunction = function;
    callbackParam = param;
    AMD_StartDma(VS_DMA_CHANNEL, &dma);
    AMD_EnableDrq(VS_DMA_CHANNEL, 1);
}

bool VS_IsPlaying(void) {
    DmaInfo dma;
    AMD_GetDmaInfo(VS_DMA_CHANNEL, &dma);
    return (dma.control & DMA_START) != 0;
}

// One transfer, waited for: false when the chip asked for nothing in time.
static bool VS_SendSync(const void* data, uint16_t len) {
    uint32_t start, now;
    VS_PlayMpegAsync(data, len, 0, 0);
    RTX_Get_System_Ticks(&start);
    while (VS_IsPlaying()) {
        RTX_Get_System_Ticks(&now);
        if (now - start >= VS_SYNC_TIMEOUT_MS) {
            VS_Stop();
            printf("\nVS1001: no data request, transfer abandoned.\n");
            return false;
        }
    }
    return true;
}

int16_t VS_PlayMpegSync(const void* data, uint16_t len) {
    VS_SendSync(data, len);
    return 0;
}

void SDI_WriteZeros(uint16_t length) {
    uint16_t n;
    if (!zeroBlock) return;  // VS_Init found no memory for it
    while (length > 0) {
        n = length < VS_ZERO_BLOCK ? length : VS_ZERO_BLOCK;
        // A chip that refused one block takes none of the rest: each would only wait
        // out its own time limit.
        if (!VS_SendSync(zeroBlock, n)) return;
        length -= n;
    }
}

void VS_Stop(void) { AMD_StopDma(VS_DMA_CHANNEL); }

void DmaHandler(void) {
    // The callback may start the next transfer from inside the interrupt, as the ring buffer's
    // does through BUF_Play.
    if (callbackFunction) callbackFunction(callbackParam);
    // The platform's handler acknowledges the interrupt.
    if (oldDmaHandler) oldDmaHandler();
}

void VS_Init(int32_t frequency) {
    printf("SCI_Init(): initializing VS1001..\n");
    pfe_enable_bus(0x00FF, 1);
    pfe_enable_pcs(1);
    pfe_enable_pio(SCI_CS_PIN, PFE_PIO_OUTPUT_HIGH);
    pfe_enable_pio(SCI_CLK_PIN, PFE_PIO_OUTPUT_LOW);
    pfe_enable_pio(SCI_SI_PIN, PFE_PIO_OUTPUT_LOW);
    pfe_enable_pio(SCI_SO_PIN, PFE_PIO_INPUT);
    oldDmaHandler = getvect(VS_DMA_VECTOR);
    setvect(VS_DMA_VECTOR, DmaHandler);
    lastVolLeft = 255;
    lastVolRight = 255;
    lastFrequency = frequency ? frequency : static_cast<int32_t>(VS_DEFAULT_FREQ);
    lastBassBoost = false;
    zeroBlock = static_cast<uint8_t*>(malloc(VS_ZERO_BLOCK));
    if (zeroBlock) memset(zeroBlock, 0, VS_ZERO_BLOCK);
    VS_Reset();
}

void VS_Done(void) {
    // The DMA stops before its handler and the zero block it may be reading go away.
    VS_Stop();
    if (oldDmaHandler) setvect(VS_DMA_VECTOR, oldDmaHandler);
    free(zeroBlock);
    zeroBlock = 0;
}

void VS_Dump(void) {
    printf("VS1001 SCI registers ---\n");
    printf("  MODE    = %04x\n", SCI_ReadReg(VS_REG_MODE));
    printf("  STATUS  = %04x\n", SCI_ReadReg(VS_REG_STATUS));
    printf("  CLOCKF  = %04x\n", SCI_ReadReg(VS_REG_CLOCKF));
    printf("  DECTIME = %04x\n", SCI_ReadReg(VS_REG_DECTIME));
    printf("  AUDATA  = %04x\n", SCI_ReadReg(VS_REG_AUDATA));
    printf("  HDAT0   = %04x\n", SCI_ReadReg(VS_REG_HDAT0));
    printf("  HDAT1   = %04x\n", SCI_ReadReg(VS_REG_HDAT1));
    printf("  A1ADDR  = %04x\n", SCI_ReadReg(VS_REG_A1ADDR));
    printf("  VOL     = %04x\n", SCI_ReadReg(VS_REG_VOL));
    printf("  A1CTRL0 = %04x\n", SCI_ReadReg(VS_REG_A1CTRL0));
    printf("  A1CTRL1 = %04x\n", SCI_ReadReg(VS_REG_A1CTRL1));
    printf("  A1CTRL2 = %04x\n", SCI_ReadReg(VS_REG_A1CTRL2));
}

// Switches between silent and loudest for 25 rounds of 200 ms, about 5 s. The remembered volume is
// left at 255 too.
void VS_SCITest(void) {
    int16_t i;
    printf("Testing SCI interface");
    for (i = 0; i < 25; i++) {
        VS_SetVolume(0, 0);
        RTX_Sleep_Time(100);
        VS_SetVolume(255, 255);
        RTX_Sleep_Time(100);
        printf(".");
    }
    printf(" ok.\n");
}

void VS_SDITest(void) {
    static const uint8_t sineStart[8] = {0x53, 0xEF, 0x6E, 0x3E, 0, 0, 0, 0};
    static const uint8_t sineEnd[8] = {0x45, 0x78, 0x69, 0x74, 0, 0, 0, 0};
    // DMA reads physical memory only: the sequences are copied to the heap first.
    uint8_t* seq = static_cast<uint8_t*>(malloc(16));
    int16_t i;
    if (!seq) return;
    memcpy(seq, sineStart, 8);
    memcpy(seq + 8, sineEnd, 8);
    printf("Testing SDI interface");
    for (i = 0; i < 25; i++) {
        VS_PlayMpegSync(seq, 8);
        RTX_Sleep_Time(100);
        VS_PlayMpegSync(seq + 8, 8);
        RTX_Sleep_Time(100);
        printf(".");
    }
    printf(" ok.\n");
    free(seq);
}

}  // namespace fw
