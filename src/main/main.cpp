// KARDO.EXE: start-up, the track loop with its passes, and shutdown.

#include "main/main.h"

#include "clib/clib.h"
#include "clib/entry.h"
#include "changer/changer_log.h"
#include "clib/rtos.h"
#include "main/console.h"
#include "pcore/pcore.h"
#include "tk/mpbuf.h"
#include "tk/mpeg.h"
#include "tk/vs1001.h"

namespace fw {

bool Unilink;
bool Ericsson;
bool UnilinkLog;
uint16_t TimeOfs;
int16_t lastPos;
uint16_t lastPosWritten;
int16_t Last_Level;
int32_t m_old, s_old;

uint32_t header;
FrameInfo info;
uint16_t DecodeTime, VS_m, VS_s;
uint8_t LogMessage[CHG_LOG_FRAME];
int16_t msglen;

namespace {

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

// --- one pass, its steps in their order ---

void main_Status(void) {
    VS_GetMPEGHeader(&header);
    if (!MPEG_CheckHeader(header) || !MPEG_ParseHeader(header, &info)) return;
    DecodeTime = VS_GetDecodeTime();
    const uint16_t t = static_cast<uint16_t>(DecodeTime + TimeOfs);
    VS_m = static_cast<uint16_t>(t / 60);
    VS_s = static_cast<uint16_t>(t % 60);
    printf("\r   %.3lik  %.8li  %.2u:%.2u", info.bitrate / 1000L, pc_GetPosition(), VS_m, VS_s);
    // Here, while the changer link is in use: the level report, then the time report.
}

// Here, while the changer link is in use: the position report and the radio's
// commands (track request, play mode, relative track). A relative-track command
// ends the passes of the track at once: the pass returns false.
bool main_Changer(void) { return true; }

void main_Console(void) {
    if (kbhit()) DoConsoleKey(getch());
}

// Here, while the phone's menu is in use: its step.

// Bus log: every frame that arrived complete, one line each.
void main_BusLog(void) {
    LogMessage[0] = 0;
    while (UnilinkLog) {
        msglen = chg_ReadDebugLog(LogMessage);
        if (msglen == 0) break;
        printf("\nUNILINK: ");
        for (int16_t i = 0; i < msglen; i++) printf("%02hX ", LogMessage[i]);
    }
    if (LogMessage[0] != 0) printf("\n");
}

// Here, while the changer link is in use: the deselect pause.

// False when the passes of this track end at once.
bool main_Pass(void) {
    main_Status();
    if (!main_Changer()) return false;
    main_Console();
    main_BusLog();
    RTX_Sleep_Time(5);
    return true;
}

// The passes of one started track, until it ends.
void main_PlayTrack(void) {
    while (pc_DoPlay()) {
        if (!main_Pass()) break;
    }
}

} // namespace

int main(int argc, char* argv[]) {
    Unilink = true;
    // Here: the platform check.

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

    lastPosWritten = static_cast<uint16_t>(lastPos);
    Last_Level = 0;
    m_old = -1;
    s_old = -1;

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

        main_PlayTrack();

        TimeOfs = 0;
        puts("");
        // Here: the resume word of the track that comes next, to the changer.
        main_KeyBetweenTracks();
    }

    pc_Done();
    BUF_Done();
    VS_Done();
    puts("KARDO.EXE finished.\n");
    return 0;
}

} // namespace fw
