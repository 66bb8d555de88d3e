// KARDO.EXE: start-up, the track loop with its passes, and shutdown.

#include "main/main.h"

#include "clib/clib.h"
#include "clib/entry.h"
#include "changer/changer.h"
#include "changer/changer_log.h"
#include "clib/rtos.h"
#include "ericsson/ericsson.h"
#include "main/changer_status.h"
#include "main/console.h"
#include "pcore/pcore.h"
#include "suart/suart.h"
#include "tk/checkbios.h"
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

// Tracks in a row that gave no sound (not opened, or played to their end without the
// decoder ever finding a frame), and how many of them could not be opened. A whole
// round of such tracks means the library cannot play: the player stops instead of
// starting tracks for ever.
int16_t muteTracks;
int16_t unopenedTracks;
// The decoder found a frame of the current track.
bool trackSounded;

void main_StopSilentLibrary(void) {
    if (muteTracks < tblFiles.Count) return;
    if (unopenedTracks == muteTracks)
        printf("No track of the library can be opened, stopping.\n");
    else
        printf("No track of the library holds playable audio, stopping.\n");
    tblFiles.Index = -1;
}

// A track that cannot be opened gives way to the next one; after the last track the
// library starts again from its first.
void main_SkipTrack(void) {
    printf("Cannot open file, skipping!\n");
    muteTracks++;
    unopenedTracks++;
    main_StopSilentLibrary();
    if (tblFiles.Index < 0) return;
    if (!pc_ToFileIndex(static_cast<int16_t>(tblFiles.Index + 1))) pc_ToFileIndex(0);
}

// --- one pass, its steps in their order ---

void main_Status(void) {
    VS_GetMPEGHeader(&header);
    if (!MPEG_CheckHeader(header) || !MPEG_ParseHeader(header, &info)) return;
    trackSounded = true;
    DecodeTime = VS_GetDecodeTime();
    const uint16_t t = static_cast<uint16_t>(DecodeTime + TimeOfs);
    VS_m = static_cast<uint16_t>(t / 60);
    VS_s = static_cast<uint16_t>(t % 60);
    printf("\r   %.3lik  %.8li  %.2u:%.2u", info.bitrate / 1000L, static_cast<long>(pc_GetPosition()), VS_m, VS_s);
    chg_ReportLevelAndTime();
}

void main_Console(void) {
    if (kbhit()) DoConsoleKey(getch());
}

// The phone's menu: at most one line from the phone.
void main_Phone(void) {
    if (Ericsson) DoEricsson();
}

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

// False when the passes of this track end at once.
bool main_Pass(void) {
    main_Status();
    if (!chg_ExchangeStatus()) return false;
    main_Console();
    // A key that ends the program ends it also when the phone picks a track after it.
    const bool stopping = tblFiles.Index < 0;
    main_Phone();
    if (stopping) tblFiles.Index = -1;
    main_BusLog();
    chg_DeselectPause();
    RTX_Sleep_Time(5);
    return true;
}

// The passes of one started track, until it ends. Only a track started from its
// beginning can show that it holds no sound: a resumed start may have nothing left.
void main_PlayTrack(bool fromStart) {
    trackSounded = false;
    bool ranOut = false;
    for (;;) {
        const bool playing = IsPlaying;
        if (!pc_DoPlay()) {
            // Still playing when it was called: the track played to its end.
            ranOut = playing;
            break;
        }
        if (!main_Pass()) break;
    }
    if (trackSounded) {
        muteTracks = 0;
        unopenedTracks = 0;
    } else if (ranOut && fromStart) {
        // A track ended by a command before it sounded proves nothing either way.
        muteTracks++;
    }
}

}  // namespace

int main(int argc, char* argv[]) {
    Unilink = true;
    if (!CheckBIOS()) return -1;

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
    suart_Init(6, 5);
    // The first write decides whether the changer link is used.
    if (!chg_WriteRegister(0, 6)) {
        Unilink = false;
        printf("Disabling Unilink interface!\n");
    }
    if (Ericsson) InitEricsson();
    BUF_Init(16384L, 131072L);
    // Without storage for the ring buffer nothing can be streamed: rather than sit on
    // its first track in silence, the player says so and ends.
    if (BUF_GetSize() <= 0) {
        printf("No memory for the ring buffer, nothing can be played.\n");
        pc_Done();
        BUF_Done();
        VS_Done();
        return -1;
    }

    uint32_t ticks = 0;
    RTX_Get_System_Ticks(&ticks);
    srand(static_cast<uint16_t>(ticks & 0xFFFF));

    chg_Resume();
    lastPosWritten = static_cast<uint16_t>(lastPos);
    Last_Level = 0;
    m_old = -1;
    s_old = -1;

    muteTracks = 0;
    unopenedTracks = 0;
    while (tblFiles.Index >= 0) {
        chg_AnnounceTrack();
        printf("Starting track %i: %s\n", tblFiles.Index, recFile->Filename);
        printf("bitrate  file_pos   time\n");

        bool started;
        const bool fromStart = lastPos <= 0;
        if (lastPos >= 0) {
            started = pc_StartPlay(static_cast<int32_t>(lastPos * 65536L));
            lastPos = -1;
        } else {
            started = pc_StartPlay(0);
        }
        if (!started) {
            main_SkipTrack();
            if (tblFiles.Index >= 0) main_KeyBetweenTracks();
            continue;
        }
        main_PlayTrack(fromStart);

        TimeOfs = 0;
        puts("");
        main_StopSilentLibrary();
        chg_WriteResume();
        main_KeyBetweenTracks();
    }

    pc_Done();
    BUF_Done();
    VS_Done();
    puts("KARDO.EXE finished.\n");
    return 0;
}

}  // namespace fw
