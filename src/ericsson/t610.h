// Library names (UTF-8) as the phone's menu commands carry them: single bytes of
// ISO 8859-1.
#ifndef ERICSSON_T610_H
#define ERICSSON_T610_H

#include "clib/clib.h"

namespace fw {

// Printable ASCII passes except '"' and '\'; the accented letters of the phone's set
// become their ISO 8859-1 byte; everything else is dropped, each UTF-8 sequence whole
// (a stray or cut one as far as it goes). `dest` needs no more room than `src`.
void utf8_to_t610(char* dest, const char* src);

}  // namespace fw

#endif
