// The player as the radio's CD changer: the resume point it keeps in the co-processor's
// registers, the reports of level, track, time and position, and the radio's commands.
#ifndef MAIN_CHANGER_STATUS_H
#define MAIN_CHANGER_STATUS_H

#include "clib/clib.h"

namespace fw {

// Two adjacent registers, Adr + 8 (low byte) and Adr + 9 (high byte), as one word.
bool chg_ReadUint(unsigned char Adr, uint16_t* Value);
bool chg_WriteUint(unsigned char Adr, uint16_t Value);
// The saved position block, -1 when it cannot be read.
int16_t getLastFilePos(void);
// The current track's number on the current disc, to register 5.
void chg_SendTrackNum(void);

// Start-up: the level, track and time offset saved by the previous run, then the saved
// position block into lastPos.
void chg_Resume(void);
// The display name and number of the track about to start, and the strobe.
void chg_AnnounceTrack(void);
// In a pass with a valid frame header: the level report, then the time report.
void chg_ReportLevelAndTime(void);
// In every pass: the position report, then the radio's commands. False when a
// relative-track request ended the passes of this track.
bool chg_ExchangeStatus(void);
// In every pass: while the radio has deselected the player, nothing else runs.
void chg_DeselectPause(void);
// After every track: the resume point of the track that comes next, at its beginning.
void chg_WriteResume(void);

}  // namespace fw

#endif
