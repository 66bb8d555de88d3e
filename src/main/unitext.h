// The radio's display text: library names (UTF-8) turned into the display's 8-bit
// characters, which are ISO 8859-1.
#ifndef MAIN_UNITEXT_H
#define MAIN_UNITEXT_H

#include "clib/clib.h"

namespace fw {

// dest receives at most as many bytes as src holds, zero included.
void utf8_to_unilink(unsigned char* dest, const unsigned char* src);

}  // namespace fw

#endif
