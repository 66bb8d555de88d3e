// The play core: the player's position in the track library (levels, directory path,
// current track, next-track choice), and the streaming of the current track's file
// into the decoder.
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

extern bool IsPlaying;
extern int32_t fpos;
extern int16_t mp3file;

bool pc_StartPlay(int32_t StartPos);
bool pc_DoPlay(void);
void pc_EndPlay(void);
int32_t pc_GetPosition(void);

}  // namespace fw

#endif
