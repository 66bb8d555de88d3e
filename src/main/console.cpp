#include "main/console.h"

#include "main/main.h"
#include "pcore/pcore.h"

namespace fw {

namespace {

// One number for every prompt, kept from one to the next: an answer that is no number
// leaves it as it was. Before the first number it names nothing any prompt accepts,
// so such an answer then acts as one out of range.
int16_t iNewTrack = INT16_MIN;

DirsRec* CurrentDir(void) { return recDir[pc_Level - 1]; }

void ReadNumber(void) { scanf("%i", &iNewTrack); }

void ListSubdirs(void) {
    DirsRec* dir = CurrentDir();
    printf("\nSubdirectories of %s:\n", dir->Name);
    // The deepest level has no table below it to list with.
    if (pc_Level < PC_MAXLEVEL) {
        dbTable* next = &tblDirs[pc_Level];
        const int16_t i_save = next->Index;
        for (int16_t i = 0; i < dir->xChildCount; i++) {
            dbSetIndex(next, static_cast<int16_t>(dir->xFirstChild + i));
            printf("%4i. %s\n", i + 1, recDir[pc_Level]->Name);
        }
        dbSetIndex(next, i_save);
    }
    printf("Total: %i\n", dir->xChildCount);
}

void ListTracks(void) {
    DirsRec* dir = CurrentDir();
    printf("\nTracks in %s:\n", dir->Name);
    const int16_t i_save = tblFiles.Index;
    for (int16_t i = 0; i < dir->xFileCount; i++) {
        dbSetIndex(&tblFiles, static_cast<int16_t>(dir->xFirstFile + i));
        printf("%4i. %s\n", i + 1, recFile->Name);
    }
    dbSetIndex(&tblFiles, i_save);
    printf("Total: %i\n", dir->xFileCount);
}

void EnterLevel(void) {
    // A track record deeper than the tables go names no directory to stand in.
    int16_t bound = recFile->xLevel;
    if (bound > PC_MAXLEVEL) bound = PC_MAXLEVEL;
    printf("\nCurrent Level: %i / Enter new level (1..%i): ", pc_Level, bound);
    ReadNumber();
    puts("");
    if (iNewTrack >= 1 && iNewTrack <= bound) pc_Level = iNewTrack;
}

void NextTrack(void) {
    pc_EndPlay();
    pc_SelectNextTrack();
}

void SwitchPlaymode(void) {
    pc_Playmode = pc_Playmode == 0 ? 1 : 0;
    printf("\nNew playmode: %s\n", pc_Playmode == 0 ? "PLAY" : "RANDOM");
}

void SelectSubdir(void) {
    DirsRec* dir = CurrentDir();
    if (dir->xChildCount <= 0) {
        printf("\nNo subdirectories! (Current Level = %i)\n", pc_Level);
        return;
    }
    printf("\nSelect subdirectory (1..%i): ", dir->xChildCount);
    ReadNumber();
    if (!pc_SelectSubdir(static_cast<int16_t>(iNewTrack - 1))) return;
    pc_EndPlay();
    pc_ToFileIndex(recDir[pc_Level]->xFirstFile);
}

void SelectTrack(void) {
    DirsRec* dir = CurrentDir();
    if (dir->xFileCount <= 0) {
        printf("\nNo files in this directory; use 's' to select a subdir! (Current Level = %i)\n", pc_Level);
        return;
    }
    printf("\nEnter track number (1..%i): ", dir->xFileCount);
    ReadNumber();
    pc_EndPlay();
    pc_ToFileIndex(static_cast<int16_t>(dir->xFirstFile + iNewTrack - 1));
}

void SwitchUnilink(void) {
    Unilink = !Unilink;
    printf("\nUnilink communication now %sabled.\n", Unilink ? "en" : "dis");
}

void SelectGlobal(void) {
    printf("\nEnter new track number (global / 0..%i): ", tblFiles.Count - 1);
    ReadNumber();
    pc_EndPlay();
    pc_ToFileIndex(iNewTrack);
}

}  // namespace

void DoConsoleKey(int16_t key) {
    switch (key) {
    case 'd': ListSubdirs(); break;
    case 'f': ListTracks(); break;
    case 'l': EnterLevel(); break;
    case 'n': NextTrack(); break;
    case 'r': SwitchPlaymode(); break;
    case 's': SelectSubdir(); break;
    case 't': SelectTrack(); break;
    case 'u': SwitchUnilink(); break;
    case 'z': SelectGlobal(); break;
    default:
        tblFiles.Index = -1;
        pc_EndPlay();
        break;
    }
}

}  // namespace fw
