// Software UART to the changer co-processor on two PIO pins: 8-bit frames, 9-bit frames
// with a chosen ninth bit, 8-bit answers. Bit timing comes from counted busy loops with
// interrupts off; the link's bit rate is the processor clock / 245.
#ifndef SUART_SUART_H
#define SUART_SUART_H

#include "clib/dos.h"

namespace fw {

// Platform pin numbers (0..13) of the receive and transmit pin; once, before any other
// call. Both become PIO pins, TxD an output at the idle level (high).
void suart_Init(uint8_t RxDPio, uint8_t TxDPio);

// One 8-bit frame.
void suart_TxChar(uint8_t tx_char);
// One 9-bit frame, ninth bit 0 or 1, then the stop level held for a while.
void suart_TxChar_90(uint8_t tx_char);
void suart_TxChar_91(uint8_t tx_char);

// Waits up to 65,536 polls for a frame; true with the byte in *rx_char.
bool suart_RxChar(uint8_t* rx_char);
// A 9-bit frame (ninth bit 0 or 1), then at once up to 600 polls for the answer frame.
// True with the answer in *rx_char; false after the wait, *rx_char then 0xFF.
bool suart_Tx90RxChar(uint8_t tx_char, uint8_t* rx_char);
bool suart_Tx91RxChar(uint8_t tx_char, uint8_t* rx_char);

}  // namespace fw

#endif
