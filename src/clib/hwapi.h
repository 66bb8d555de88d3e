// Pin functions, external bus and chip selects of the platform (INT A2h).
#ifndef CLIB_HWAPI_H
#define CLIB_HWAPI_H

#include "clib/dos.h"

namespace fw {

// Pin modes of pfe_enable_pio.
#define PFE_PIO_NORMAL 0  // the pin's peripheral function
#define PFE_PIO_INPUT_NOPULL 1
#define PFE_PIO_INPUT 2        // input with pull resistor
#define PFE_PIO_OUTPUT_HIGH 4  // output, starting high
#define PFE_PIO_OUTPUT_LOW 5   // output, starting low

void pfe_enable_bus(uint16_t mask, int16_t mode);
void pfe_enable_pcs(int16_t pcs);
void pfe_enable_pio(int16_t pin, int16_t mode);

}  // namespace fw

#endif
