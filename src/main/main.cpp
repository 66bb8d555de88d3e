// KARDO.EXE: start-up, the track loop with its passes, and shutdown.

#include "clib/clib.h"
#include "clib/entry.h"
#include "changer/changer_log.h"
#include "clib/rtos.h"
#include "pcore/pcore.h"
#include "tk/mpbuf.h"
#include "tk/vs1001.h"

namespace fw {

namespace {

// The player state of the play loop.
bool Ericsson;
bool UnilinkLog;
uint16_t TimeOfs;
int16_t lastPos;
uint8_t LogMessage[CHG_LOG_FRAME];
int16_t msglen;

// Bus log: every frame that arrived complete, one line each.
void main_PrintBusLog(void) {
    LogMessage[0] = 0;
    while (UnilinkLog) {
        msglen = chg_ReadDebugLog(LogMessage);
        if (msglen == 0) break;
        printf("\nUNILINK: ");
        for (int16_t i = 0; i < msglen; i++) printf("%02hX ", LogMessage[i]);
    }
    if (LogMessage[0] != 0) printf("\n");
}

// Between tracks: any key but 'z' is the stop signal; 'z' is dropped.
void main_KeyBetweenTracks(void) {
    if (kbhit()) {
        const int16_t key = getch();
        if (key != 'z') tblFiles.Index = -1;
    }
}

// A track that cannot be opened gives way to the next one; after the last track the
// library starts again from its first. When a whole round of the library failed in a
// row, nothing can be played: the player stops instead of trying for ever.
void main_SkipTrack(int16_t* failures) {
    printf("Cannot open file, skipping!\n");
    (*failures)++;
    if (*failures >= tblFiles.Count) {
        printf("No track of the library can be opened, stopping.\n");
        tblFiles.Index = -1;
        return;
    }
    if (!pc_ToFileIndex(static_cast<int16_t>(tblFiles.Index + 1))) pc_ToFileIndex(0);
}

} // namespace

int main(int argc, char* argv[]) {
    Ericsson = true;
    UnilinkLog = false;
    TimeOfs = 0;
    lastPos = -1;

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

    VS_Init(15000000L);
    BUF_Init(16384L, 131072L);

    uint32_t ticks = 0;
    RTX_Get_System_Ticks(&ticks);
    srand(static_cast<uint16_t>(ticks & 0xFFFF));

    int16_t failures = 0;
    while (tblFiles.Index >= 0) {
        printf("Starting track %i: %s\n", tblFiles.Index, recFile->Filename);
        printf("bitrate  file_pos   time\n");

        bool started;
        if (lastPos >= 0) {
            started = pc_StartPlay(static_cast<int32_t>(lastPos) * 65536L);
            lastPos = -1;
        } else {
            started = pc_StartPlay(0);
        }
        if (!started) {
            main_SkipTrack(&failures);
            if (tblFiles.Index >= 0) main_KeyBetweenTracks();
            continue;
        }
        failures = 0;

        while (pc_DoPlay()) {
            main_PrintBusLog();
            RTX_Sleep_Time(5);
        }

        TimeOfs = 0;
        puts("");
        main_KeyBetweenTracks();
    }

    pc_Done();
    BUF_Done();
    VS_Done();
    puts("KARDO.EXE finished.\n");
    return 0;
}

} // namespace fw
