#include "main/unitext.h"

#include "db/db.h"

namespace fw {

namespace {

// The accented letters the display can show, by their two UTF-8 bytes; each becomes
// its ISO 8859-1 code, the character set of the radio's display.
struct UnilinkLetter {
    unsigned char lead, trail, code;
};

const UnilinkLetter unilink_letters[] = {
    {0xC3, 0x84, 0xC4},  // Ä
    {0xC3, 0x96, 0xD6},  // Ö
    {0xC3, 0x9C, 0xDC},  // Ü
    {0xC3, 0x9F, 0xDF},  // ß
    {0xC3, 0xA0, 0xE0},  // à
    {0xC3, 0xA1, 0xE1},  // á
    {0xC3, 0xA4, 0xE4},  // ä
    {0xC3, 0xA8, 0xE8},  // è
    {0xC3, 0xA9, 0xE9},  // é
    {0xC3, 0xB6, 0xF6},  // ö
    {0xC3, 0xBC, 0xFC},  // ü
};

}  // namespace

void utf8_to_unilink(unsigned char* dest, const unsigned char* src) {
    int16_t i = 0, j = 0;
    while (src[i] != 0) {
        const unsigned char c = src[i];
        if (c < 0x80) {
            if (c >= 0x20 && c != 0x22 && c != 0x5C) dest[j++] = c;
            i++;
            continue;
        }
        // A sequence goes whole, so that the character after it stays; one cut short
        // (by the end or by a byte that does not continue it) goes with what it has.
        const int16_t n = dbNameCharBytes(src + i);
        for (uint16_t k = 0; n == 2 && k < sizeof unilink_letters / sizeof unilink_letters[0]; k++) {
            if (unilink_letters[k].lead == c && unilink_letters[k].trail == src[i + 1]) {
                dest[j++] = unilink_letters[k].code;
                break;
            }
        }
        i = static_cast<int16_t>(i + n);
    }
    dest[j] = 0;
}

}  // namespace fw
