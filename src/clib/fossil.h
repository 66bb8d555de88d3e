// The FOSSIL serial driver (INT 14h); port 0 is the external serial port.
#ifndef CLIB_FOSSIL_H
#define CLIB_FOSSIL_H

#include "clib/dos.h"

namespace fw {

#define FOSSIL_EXT 0

void fossil_putbyte_wait(int16_t port, uint8_t b);
int16_t fossil_peek_input(int16_t port);  // -1: nothing waits
int16_t fossil_getbyte_wait(int16_t port);
uint16_t fossil_status_request(int16_t port);
// parity 0 none, 1 odd, 2 even; bits 5..8; stop 1 or 2. Returns the line status.
int16_t fossil_setbaud(int16_t port, int32_t baud, int16_t parity, int16_t bits, int16_t stop);

}  // namespace fw

#endif
