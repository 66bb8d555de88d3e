// Driver of the VS1001 MP3 decoder. Its serial control interface (SCI, the 16-bit
// registers) is bit-banged on four PIO pins; the stream goes to I/O port 0x130 by DMA
// channel 1, paced byte by byte by the chip's data request on DRQ1.
#ifndef TK_VS1001_H
#define TK_VS1001_H

#include "clib/dos.h"

namespace fw {

// Completion routine of a transfer, run in the DMA interrupt.
typedef void (*VS_Callback)(void* param);

// One register access each; DMA requests are disconnected for its duration.
void SCI_Write(uint16_t data);
uint16_t SCI_Read(void);
uint16_t SCI_DoReadReg(int16_t address);
void SCI_WriteReg(int16_t address, uint16_t data);
// Read until two reads agree (16 attempts); write until it reads back (16 attempts).
uint16_t SCI_ReadReg(int16_t address);
void SCI_WriteCheckReg(int16_t address, uint16_t data);

void VS_Init(int32_t frequency);  // 0: 12,288,000 Hz
void VS_Done(void);
void VS_Reset(void);
void VS_RecoverSettings(void);  // re-applies the settings if the chip reset itself

void VS_SetClockFreq(int32_t frequency);
void VS_SetVolume(int16_t left, int16_t right);  // 0..255, 255 loudest
void VS_SetBassBoost(bool onoff);
void VS_GetMPEGHeader(uint32_t* header);
uint16_t VS_GetDecodeTime(void);

// `data` must lie in the board's physical memory (the heap): DMA reads it there.
void VS_PlayMpegAsync(const void* data, uint16_t len, VS_Callback function, void* param);
bool VS_IsPlaying(void);
int16_t VS_PlayMpegSync(const void* data, uint16_t len);
void SDI_WriteZeros(uint16_t length);
void VS_Stop(void);

// The terminal-count interrupt of DMA channel 1 (vector 0x0B).
void DmaHandler(void);

// Bring-up aids.
void VS_Dump(void);
void VS_SCITest(void);
void VS_SDITest(void);

}  // namespace fw

#endif
