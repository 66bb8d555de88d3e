#include "main/changer_status.h"

#include "changer/changer.h"
#include "clib/rtxapi.h"
#include "main/main.h"
#include "main/unitext.h"
#include "pcore/pcore.h"
#include "suart/suart.h"

namespace fw {

namespace {

// The register map of the co-processor, as far as the player uses it.
const uint8_t REG_LEVEL = 1;
const uint8_t REG_COUNT = 4;
const uint8_t REG_TRACK = 5;
const uint8_t REG_SECONDS = 6;
const uint8_t REG_MINUTES = 7;
const uint8_t REG_POS_LOW = 10;
const uint8_t REG_POS_HIGH = 11;
const uint8_t REG_RX_DISK = 12;
const uint8_t REG_RX_TRACK = 13;
const uint8_t REG_RX_TRACKREL = 14;
const uint8_t REG_RX_PLAYMODE = 15;

const uint8_t PLAYMODE_RANDOM = 0x02;
const uint8_t PLAYMODE_SELECTED = 0x80;
const uint8_t STROBE_TRACK = 1;
const uint8_t STROBE_TIME = 3;

// The deselect pause: its sleep, and how many bytes it sends the co-processor at most.
const uint16_t PAUSE_SLEEP_MS = 100;
const uint16_t PAUSE_MAX_BYTES = 1200;

// The display name converted for the radio.
unsigned char Name[100];

DirsRec* chg_CurrentDir(void) { return recDir[pc_Level - 1]; }

uint16_t chg_ResumeWord(void) {
    return static_cast<uint16_t>((static_cast<uint16_t>(pc_Level - 1) << 13) |
                                 (static_cast<uint16_t>(tblFiles.Index) & 0x1FFF));
}

// The name the radio shows: the subfolder on the track's path below the current
// level, or the track's own.
void chg_SendName(void) {
    const char* src = recFile->Name;
    if (recFile->xLevel > pc_Level && pc_Level < PC_MAXLEVEL) src = recDir[pc_Level]->Name;
    utf8_to_unilink(Name, reinterpret_cast<const unsigned char*>(src));
    chg_SendDiskName(reinterpret_cast<const char*>(Name));
}

// A saved word names a level of the library and a track of the file table; one that
// does not (a level above 5, an index the table rejects) is not used at all: the
// player starts from its first track, so the level always matches the track.
bool chg_TakeResumeWord(uint16_t w) {
    const int16_t level = static_cast<int16_t>((w >> 13) + 1);
    const int16_t index = static_cast<int16_t>(w & 0x1FFF);
    if (level <= PC_MAXLEVEL) {
        pc_Level = level;
        if (pc_ToFileIndex(index)) return true;
    }
    pc_Level = 1;
    printf("Saved track %i of level %i is not in the library, starting from the first track.\n", index, level);
    return false;
}

void chg_PositionReport(void) {
    const int16_t block = static_cast<int16_t>(pc_GetPosition() >> 16);
    if (block >= 0 && static_cast<uint16_t>(block) == lastPosWritten) return;
    lastPosWritten = static_cast<uint16_t>(static_cast<uint32_t>(pc_GetPosition()) >> 16);
    chg_WriteRegister(REG_POS_LOW, static_cast<uint8_t>(lastPosWritten & 0xFF));
    chg_WriteRegister(REG_POS_HIGH, static_cast<uint8_t>(lastPosWritten >> 8));
}

void chg_TrackRequest(void) {
    uint8_t ch_rxtrack, ch_rxdisk;
    if (!chg_ReadRegister(REG_RX_TRACK, &ch_rxtrack) || ch_rxtrack == 0) return;
    chg_WriteRegister(REG_RX_TRACK, 0);
    printf("\nUNILINK: New track number = %hi", static_cast<int16_t>(ch_rxtrack));
    ch_rxdisk = 0;
    if (ch_rxtrack == 1) {
        uint8_t disk;
        if (chg_ReadRegister(REG_RX_DISK, &disk)) {
            ch_rxdisk = disk;
            if (ch_rxdisk != 0) chg_WriteRegister(REG_RX_DISK, 0);
        }
    }
    if (ch_rxdisk != 0 && ch_rxdisk != pc_Level) {
        // A disc change: the level, no deeper than the playing file's. The track plays on.
        if (ch_rxdisk <= 4) {
            const int16_t level = ch_rxdisk < recFile->xLevel ? static_cast<int16_t>(ch_rxdisk) : recFile->xLevel;
            if (level >= 1) pc_Level = level;
        }
        return;
    }
    DirsRec* cur = chg_CurrentDir();
    pc_EndPlay();
    if (ch_rxtrack <= cur->xChildCount) {
        // A subfolder's first file; at the deepest level there is none to enter.
        if (pc_SelectSubdir(static_cast<int16_t>(ch_rxtrack - 1))) pc_ToFileIndex(recDir[pc_Level]->xFirstFile);
    } else {
        pc_ToFileIndex(static_cast<int16_t>(cur->xFirstFile + ch_rxtrack - 1 - cur->xChildCount));
    }
}

void chg_PlaymodeRequest(void) {
    uint8_t ch_rxplaymode;
    if (chg_ReadRegister(REG_RX_PLAYMODE, &ch_rxplaymode)) pc_Playmode = (ch_rxplaymode & PLAYMODE_RANDOM) ? 1 : 0;
}

bool chg_TrackRelRequest(void) {
    uint8_t ch_rxtrackRel;
    if (!chg_ReadRegister(REG_RX_TRACKREL, &ch_rxtrackRel) || ch_rxtrackRel == 0) return true;
    chg_WriteRegister(REG_RX_TRACKREL, 0);
    pc_Playmode = 1;
    pc_EndPlay();
    pc_SelectNextTrack();
    printf("\nnext track was selected by TrackRel\n");
    return false;
}

bool chg_Deselected(void) {
    uint8_t b;
    return chg_ReadRegister(REG_RX_PLAYMODE, &b) && (b & PLAYMODE_SELECTED) == 0;
}

}  // namespace

bool chg_ReadUint(unsigned char Adr, uint16_t* Value) {
    uint8_t low, high;
    if (!chg_ReadRegister(static_cast<uint8_t>(Adr + 8), &low)) return false;
    if (!chg_ReadRegister(static_cast<uint8_t>(Adr + 9), &high)) return false;
    *Value = static_cast<uint16_t>(high * 256 + low);
    return true;
}

bool chg_WriteUint(unsigned char Adr, uint16_t Value) {
    if (!chg_WriteRegister(static_cast<uint8_t>(Adr + 8), static_cast<uint8_t>(Value & 0xFF))) return false;
    return chg_WriteRegister(static_cast<uint8_t>(Adr + 9), static_cast<uint8_t>(Value >> 8));
}

int16_t getLastFilePos(void) {
    uint8_t low, high;
    if (!chg_ReadRegister(REG_POS_LOW, &low)) return -1;
    if (!chg_ReadRegister(REG_POS_HIGH, &high)) return -1;
    return static_cast<int16_t>(high * 256 + low);
}

void chg_SendTrackNum(void) {
    DirsRec* cur = chg_CurrentDir();
    int16_t n;
    if (recFile->xLevel == pc_Level || pc_Level >= PC_MAXLEVEL)
        n = static_cast<int16_t>(cur->xChildCount + (tblFiles.Index - cur->xFirstFile) + 1);
    else
        n = static_cast<int16_t>(tblDirs[pc_Level].Index - cur->xFirstChild + 1);
    chg_WriteRegister(REG_TRACK, static_cast<uint8_t>(n & 0xFF));
}

void chg_Resume(void) {
    bool rejected = false;
    if (Unilink) {
        uint16_t w;
        if (chg_ReadUint(0, &w)) rejected = !chg_TakeResumeWord(w);
        uint8_t minutes, seconds;
        if (chg_ReadRegister(REG_MINUTES, &minutes) && chg_ReadRegister(REG_SECONDS, &seconds))
            TimeOfs = static_cast<uint16_t>(minutes * 60 + (seconds >> 4) * 10 + (seconds & 0x0F));
    }
    lastPos = getLastFilePos();
    printf("getLastFilePos()=%i\n", lastPos);
    // The position and the time belong to the track the word named.
    if (rejected) {
        lastPos = -1;
        TimeOfs = 0;
    }
}

void chg_AnnounceTrack(void) {
    if (!Unilink) return;
    chg_SendName();
    chg_SendTrackNum();
    chg_WriteRegister(CHG_REG_STROBE, STROBE_TRACK);
}

void chg_ReportLevelAndTime(void) {
    if (!Unilink) return;
    if (pc_Level != Last_Level) {
        Last_Level = pc_Level;
        DirsRec* cur = chg_CurrentDir();
        chg_WriteRegister(REG_LEVEL, static_cast<uint8_t>(pc_Level));
        chg_WriteRegister(REG_COUNT, static_cast<uint8_t>((cur->xChildCount + cur->xFileCount) & 0xFF));
        chg_SendName();
        chg_SendTrackNum();
        chg_WriteRegister(CHG_REG_STROBE, STROBE_TRACK);
        chg_WriteUint(0, chg_ResumeWord());
    }
    if (VS_m > 255) VS_m = 255;
    if (VS_m != m_old || VS_s != s_old) {
        m_old = VS_m;
        s_old = VS_s;
        chg_WriteRegister(REG_MINUTES, static_cast<uint8_t>(VS_m));
        chg_WriteRegister(REG_SECONDS, static_cast<uint8_t>((VS_s / 10) * 16 + VS_s % 10));
        chg_WriteRegister(CHG_REG_STROBE, STROBE_TIME);
    }
}

bool chg_ExchangeStatus(void) {
    if (!Unilink) return true;
    chg_PositionReport();
    chg_TrackRequest();
    chg_PlaymodeRequest();
    return chg_TrackRelRequest();
}

void chg_DeselectPause(void) {
    if (!Unilink || !chg_Deselected()) return;
    printf("\nUnilink says we're deselected, pausing...");
    // The count stops at its limit, so a pause of any length sends no more than that.
    uint16_t sent = 0;
    while (chg_Deselected()) {
        RTX_Sleep_Time(PAUSE_SLEEP_MS);
        if (sent < PAUSE_MAX_BYTES) {
            suart_TxChar_91(0xFF);
            sent++;
        }
    }
    printf("continuing.\n");
}

void chg_WriteResume(void) {
    if (tblFiles.Index < 0) return;
    // The next track starts at its beginning: its block and time go first, so that a
    // power cut between these writes never leaves one track's word with another's block.
    // A refused write ends the group there, as chg_WriteUint does within the word: the
    // word after it would name the next track beside the old block or time, and a
    // co-processor that refused one write (gone silent) would cost the rest their tries.
    lastPosWritten = 0;
    if (!chg_WriteRegister(REG_POS_LOW, 0)) return;
    if (!chg_WriteRegister(REG_POS_HIGH, 0)) return;
    if (!chg_WriteRegister(REG_MINUTES, 0)) return;
    if (!chg_WriteRegister(REG_SECONDS, 0)) return;
    chg_WriteUint(0, chg_ResumeWord());
}

}  // namespace fw
