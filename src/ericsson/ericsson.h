// The phone's accessory menu: an entry in an Ericsson T610's menu that browses the
// track library page by page and starts a track, a folder or the whole library.
#ifndef ERICSSON_ERICSSON_H
#define ERICSSON_ERICSSON_H

#include "db/db.h"
#include "pcore/pcore.h"

namespace fw {

#define ERICSSON_PAGE 10          // entries per page
#define ERICSSON_MAXCMD 250       // the longest command the phone takes
#define ERICSSON_SILENCE 60000UL  // ticks without a line: the phone is taken as lost

extern bool PhoneConnected;
extern int16_t MenuLevel;     // 0: no submenu; 1..5: the directory of tblDirsE[MenuLevel - 1]
extern int16_t CurrentBlock;  // page: entries CurrentBlock * 10 onward
extern int16_t SelectedItem;  // pre-selection of the next page
extern int16_t DirCount;      // entries and fixed items of the page last sent
extern int16_t FileCount;
extern int16_t AddCount;
extern dbTable tblDirsE[PC_MAXLEVEL];
extern dbTable tblFilesE;
extern DirsRec* recDirE[PC_MAXLEVEL];
extern FilesRec* recFileE;
extern uint32_t LastAliveTicks;

// Once at start-up, after the track library is open.
void InitEricsson(void);
// Once per pass: serves at most one line from the phone. True when one was handled.
bool DoEricsson(void);
// Sends the page of the current state, or the registration while no submenu is shown.
void SendMenuPart(void);

}  // namespace fw

#endif
