#include "ericsson/t610.h"

#include "db/db.h"

namespace fw {

namespace {

// Second bytes after C3 that the phone shows, each becoming C3's block + 0x40.
const uint8_t t610_Letters[] = {0x84, 0x96, 0x9C, 0x9F, 0xA0, 0xA1, 0xA4, 0xA7, 0xA8, 0xA9, 0xB1, 0xB6, 0xBC};

bool t610_Known(uint8_t second) {
    for (size_t i = 0; i < sizeof t610_Letters; i++)
        if (t610_Letters[i] == second) return true;
    return false;
}

}  // namespace

void utf8_to_t610(char* dest, const char* src) {
    const uint8_t* in = reinterpret_cast<const uint8_t*>(src);
    uint16_t r = 0, w = 0;
    while (in[r] != 0) {
        const uint8_t c = in[r];
        if (c < 0x80) {
            if (c >= 0x20 && c != 0x22 && c != 0x5C) dest[w++] = static_cast<char>(c);
            r++;
            continue;
        }
        // A sequence goes whole, so that the character after it stays; one cut short
        // (by the end or by a byte that does not continue it) goes with what it has.
        const int16_t n = dbNameCharBytes(in + r);
        if (n == 2 && c == 0xC3 && t610_Known(in[r + 1])) dest[w++] = static_cast<char>(in[r + 1] + 0x40);
        r = static_cast<uint16_t>(r + n);
    }
    dest[w] = '\0';
}

}  // namespace fw
