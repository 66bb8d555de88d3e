// KARDO.EXE: start-up, the track loop with its passes, and shutdown.

#include "clib/clib.h"
#include "clib/entry.h"
#include "clib/rtos.h"
#include "pcore/pcore.h"

namespace fw {

namespace {

// The player state of the play loop.
bool Ericsson;
bool UnilinkLog;
uint16_t TimeOfs;

} // namespace

int main(int argc, char* argv[]) {
    Ericsson = true;
    UnilinkLog = false;
    TimeOfs = 0;

    if (argc >= 2 && strcmp(argv[1], "-l") == 0) {
        Ericsson = false;
        UnilinkLog = true;
        printf("DISABLING Ericsson interface\nENABLING Unilink logging feature\nSetting EXT baud rate to 115200!\n");
        fossil_setbaud(FOSSIL_EXT, 115200L, 0, 8, 1);
    }

    if (!pc_Init("B:\\DIRS.DB", "B:\\FILES2.DB", 1, 0)) {
        printf("pc_Init() failed!\n");
        return -1;
    }
    printf("Total files in database: %i\n", tblFiles.Count);

    uint32_t ticks = 0;
    RTX_Get_System_Ticks(&ticks);
    srand(static_cast<uint16_t>(ticks & 0xFFFF));

    while (tblFiles.Index >= 0) {
        printf("Starting track %i: %s\n", tblFiles.Index, recFile->Filename);
        printf("bitrate  file_pos   time\n");

        // Until the track is streamed to the decoder, it lasts one pass and the
        // library gives the next one.
        RTX_Sleep_Time(5);
        pc_SelectNextTrack();

        TimeOfs = 0;
        puts("");

        if (kbhit()) {
            const int16_t key = getch();
            if (key != 'z') tblFiles.Index = -1;
        }
    }

    pc_Done();
    puts("KARDO.EXE finished.\n");
    return 0;
}

} // namespace fw
