// The play core: the player's position in the track library (levels, directory path,
// current track, next-track choice).
#ifndef PCORE_PCORE_H
#define PCORE_PCORE_H

#include "db/db.h"

namespace fw {

#define PC_MAXLEVEL 5

extern dbTable tblFiles;
extern FilesRec* recFile;
extern dbTable tblDirs[PC_MAXLEVEL];
extern DirsRec* recDir[PC_MAXLEVEL];
extern int16_t pc_Level;
extern int16_t pc_Playmode;

bool pc_Init(const char* fnDirs, const char* fnFiles, int16_t NewLevel, int16_t FileIndex);
void pc_Done(void);
bool pc_ToFileIndex(int16_t NewIndex);
bool pc_SelectSubdir(int16_t ChildIndex);
bool pc_SelectFirstFile(void);
void pc_SelectNextTrack(void);

} // namespace fw

#endif
