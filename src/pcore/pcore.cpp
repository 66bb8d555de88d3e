#include "pcore/pcore.h"

#include "fat32/filesys.h"
#include "tk/mpbuf.h"
#include "tk/vs1001.h"

namespace fw {

dbTable tblFiles;
FilesRec* recFile;
dbTable tblDirs[PC_MAXLEVEL];
DirsRec* recDir[PC_MAXLEVEL];
int16_t pc_Level;
int16_t pc_Playmode = 0;

bool pc_Init(const char* fnDirs, const char* fnFiles, int16_t NewLevel, int16_t FileIndex) {
    if (dbOpenTable(fnDirs, &tblDirs[0], DB_DIRS_RECSIZE) != 0) {
        printf("Cannot open %s.\n", fnDirs);
        return false;
    }
    recDir[0] = reinterpret_cast<DirsRec*>(tblDirs[0].CurrentRecord);
    bool clones = true;
    for (int16_t k = 1; k < PC_MAXLEVEL; k++) {
        if (dbCloneTable(&tblDirs[0], &tblDirs[k]) != 0) clones = false;
        recDir[k] = reinterpret_cast<DirsRec*>(tblDirs[k].CurrentRecord);
    }
    if (!clones) {
        // Without a record buffer per level the path cannot be kept.
        printf("Not enough memory for %s.\n", fnDirs);
        dbCloseTable(&tblDirs[0]);
        return false;
    }
    if (dbOpenTable(fnFiles, &tblFiles, DB_FILES_RECSIZE) != 0) {
        dbCloseTable(&tblDirs[0]);
        printf("Cannot open %s.\n", fnFiles);
        return false;
    }
    recFile = reinterpret_cast<FilesRec*>(tblFiles.CurrentRecord);
    pc_Level = NewLevel;
    return pc_ToFileIndex(FileIndex);
}

void pc_Done(void) {
    dbCloseTable(&tblDirs[0]);
    dbCloseTable(&tblFiles);
}

bool pc_ToFileIndex(int16_t NewIndex) {
    if (dbSetIndex(&tblFiles, NewIndex) != 0) return false;
    int16_t x = recFile->xLevel;
    // A level outside 1..5 names no slot; such a record keeps the path as it was.
    if (x >= 1 && x <= PC_MAXLEVEL) {
        dbSetIndex(&tblDirs[x - 1], recFile->Parent);
        for (int16_t k = static_cast<int16_t>(x - 1); k >= 2; k--) dbSetIndex(&tblDirs[k - 1], recDir[k]->Parent);
    }
    if (x < pc_Level) pc_Level = static_cast<int16_t>(x <= 2 ? 1 : x - 1);
    return true;
}

bool pc_SelectSubdir(int16_t ChildIndex) {
    if (pc_Level < 1 || pc_Level >= PC_MAXLEVEL) return false;
    DirsRec* cur = recDir[pc_Level - 1];
    if (ChildIndex < 0 || ChildIndex >= cur->xChildCount) return false;
    dbSetIndex(&tblDirs[pc_Level], static_cast<int16_t>(cur->xFirstChild + ChildIndex));
    return true;
}

bool pc_SelectFirstFile(void) {
    const int16_t level = pc_Level;
    bool found = true;
    // Descend through directories without files of their own; stop at the deepest
    // level, or where no subdirectory can be entered.
    while (recDir[pc_Level - 1]->xFileCount <= 0) {
        if (pc_Level >= PC_MAXLEVEL || !pc_SelectSubdir(0)) {
            found = false;
            break;
        }
        pc_Level++;
    }
    if (found) found = pc_ToFileIndex(recDir[pc_Level - 1]->xFirstFile);
    // Nothing to play below: the current track stays, with its path as it was.
    if (!found) pc_ToFileIndex(tblFiles.Index);
    pc_Level = level;
    return found;
}

void pc_SelectNextTrack(void) {
    if (pc_Level < 1 || pc_Level > PC_MAXLEVEL) return;
    DirsRec* range = recDir[pc_Level - 1];
    if (pc_Level == 1 && recDir[0]->xTotalFiles <= tblFiles.Index) range = recDir[1];
    const int16_t F = range->xFirstFile;
    const int16_t T = range->xTotalFiles;
    int16_t next;
    if (pc_Playmode == 0) {
        if (tblFiles.Index < static_cast<int16_t>(F + T - 1))
            next = static_cast<int16_t>(tblFiles.Index + 1);
        else
            next = F;
    } else if (pc_Playmode == 1) {
        const int32_t r = rand();
        next = static_cast<int16_t>(F + static_cast<int32_t>(T) * r / 32768);
    } else {
        return;
    }
    pc_ToFileIndex(next);
}

// --- streaming: the current track's file through the ring buffer into the decoder ---

bool IsPlaying = false;
int32_t fpos = 0;
int16_t mp3file;

namespace {

const int32_t PC_MAXREAD = 0x4000;
const uint32_t PC_OPENMODE = 0x00010000UL;  // open the existing file, read only
const uint8_t PC_OPENATTR = 0x27;           // read-only, hidden, system or archive files
const uint16_t PC_FLUSHBYTES = 2048;        // the decoder's whole input buffer

}  // namespace

bool pc_StartPlay(int32_t StartPos) {
    char mp3filename[260];
    strcpy(mp3filename, "C:\\");
    strcat(mp3filename, recFile->Filename);
    mp3file = fs_open(mp3filename, PC_OPENMODE, nullptr, PC_OPENATTR, 1);
    if (mp3file < 0) return false;
    VS_Reset();
    BUF_Play();
    IsPlaying = true;
    fpos = StartPos;
    if (StartPos > 0) fs_lseek(mp3file, &fpos, 0);
    return true;
}

bool pc_DoPlay(void) {
    if (!IsPlaying) return false;
    // Without ring buffer storage nothing can be streamed; the track stays current
    // and the passes go on (keys, changer) without touching the file.
    if (BUF_GetSize() <= 0) return true;

    int32_t n = BUF_GetFreeBytes();
    if (n > PC_MAXREAD) n = PC_MAXREAD;
    int8_t* buf1;
    int8_t* buf2;
    int32_t len1, len2;
    BUF_Lock(-1, n, &buf1, &len1, &buf2, &len2);

    uint32_t len = static_cast<uint32_t>(len1);
    if (fs_read(mp3file, buf1, &len) < 0) puts("fs_read 1 failed!");
    if (buf2 != nullptr && len == static_cast<uint32_t>(len1)) {
        len = static_cast<uint32_t>(len2);
        if (fs_read(mp3file, buf2, &len) < 0) puts("fs_read 2 failed!");
        len += static_cast<uint32_t>(len1);
    }
    fpos += static_cast<int32_t>(len);
    BUF_Unlock(static_cast<int32_t>(len));
    VS_RecoverSettings();

    if (len == static_cast<uint32_t>(len1 + len2)) return true;
    if (BUF_GetState() != BUF_STATE_STARVED) return true;
    // The decoder still holds the end of the track in its input buffer; the next
    // track's reset would throw it away unheard. Zeros push it through first.
    SDI_WriteZeros(PC_FLUSHBYTES);
    pc_EndPlay();
    pc_SelectNextTrack();
    return false;
}

void pc_EndPlay(void) {
    if (!IsPlaying) return;
    IsPlaying = false;
    BUF_Clear();
    fs_close(mp3file);
}

int32_t pc_GetPosition(void) { return fpos - BUF_GetCount(); }

}  // namespace fw
