#include "ericsson/fos.h"

#include "clib/fossil.h"

namespace fw {

namespace {

char RecLnBuf[FOS_LINE_SIZE];
int16_t NumReceived = 0;
// The line being received outgrew RecLnBuf: its bytes are dropped until it ends.
bool fos_Overlong = false;

}  // namespace

void fos_SendLine(const char* l) {
    for (; *l != '\0'; l++) fossil_putbyte_wait(FOSSIL_EXT, static_cast<uint8_t>(*l));
    fossil_putbyte_wait(FOSSIL_EXT, 13);
    fossil_putbyte_wait(FOSSIL_EXT, 10);
}

bool fos_ReadLine(char* l) {
    while (fossil_peek_input(FOSSIL_EXT) >= 0) {
        // The peek has just seen a byte, so this call finds one waiting.
        const char c = static_cast<char>(fossil_getbyte_wait(FOSSIL_EXT));
        if (c == 10 || c == 13) {
            RecLnBuf[NumReceived] = '\0';
            NumReceived = 0;
            if (fos_Overlong) {
                fos_Overlong = false;
                printf("\nFOSSIL: line of more than %i characters dropped\n", FOS_LINE_SIZE - 2);
                continue;
            }
            // CR LF ends a line twice: the LF meets an empty buffer and is skipped.
            if (RecLnBuf[0] != '\0') {
                strcpy(l, RecLnBuf);
                return true;
            }
            continue;
        }
        // At 254 characters, index 254 is still free for the zero.
        if (fos_Overlong || NumReceived >= FOS_LINE_SIZE - 2) {
            fos_Overlong = true;
            continue;
        }
        RecLnBuf[NumReceived++] = c;
        RecLnBuf[NumReceived] = '\0';
    }
    return false;
}

}  // namespace fw
