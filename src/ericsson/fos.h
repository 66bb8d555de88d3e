// Command lines to the phone and result lines from it, over serial port 0.
#ifndef ERICSSON_FOS_H
#define ERICSSON_FOS_H

#include "clib/clib.h"

namespace fw {

// Room for a line of up to 254 characters, its CR or LF and the terminating zero.
#define FOS_LINE_SIZE 256

// Sends `l` and CR LF, waiting only while the driver's output queue is full.
void fos_SendLine(const char* l);
// Collects waiting bytes into a line without ever waiting for input. True when a
// complete, non-empty line (without its CR or LF) was copied to `l`, which holds
// FOS_LINE_SIZE bytes. A run of more than 254 characters is dropped whole, up to the
// CR or LF that ends it, so that it can never be mistaken for the line behind it.
bool fos_ReadLine(char* l);

}  // namespace fw

#endif
