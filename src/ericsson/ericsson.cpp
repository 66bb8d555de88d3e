#include "ericsson/ericsson.h"

#include "clib/rtxapi.h"
#include "ericsson/fos.h"
#include "ericsson/t610.h"

namespace fw {

bool PhoneConnected = false;
int16_t MenuLevel = 0;
int16_t CurrentBlock = 0;
int16_t SelectedItem = 2;
int16_t DirCount = 0;
int16_t FileCount = 0;
int16_t AddCount = 0;
dbTable tblDirsE[PC_MAXLEVEL];
dbTable tblFilesE;
DirsRec* recDirE[PC_MAXLEVEL];
FilesRec* recFileE;
uint32_t LastAliveTicks = 0;

namespace {

const char* const ericsson_Register = "AT*EAM=\"Tavo 846\"";
const char* const ericsson_More = "(mehr...)";
// Comma, two quotes and "(mehr...)".
#define ERICSSON_MORE_LEN 12
#define ERICSSON_ITEM_MAX 240

char ATCommand[256];
char s[4 + 49 + 1];
char fmt[20];
char t610[50];
char ReceiveBuffer[FOS_LINE_SIZE];
char ResultCode[6];
// The menu's own handles could all be made: without them the menu stays silent.
bool ericsson_Ready = false;

int16_t ericsson_Max0(int16_t v) { return v > 0 ? v : static_cast<int16_t>(0); }

bool ericsson_FirstPage(void) { return MenuLevel == 1 && CurrentBlock == 0; }

void ericsson_AddItem(const char* text) {
    strcat(ATCommand, ",\"");
    strcat(ATCommand, text);
    strcat(ATCommand, "\"");
}

// Shows a line from the phone on the console; control bytes would drive the terminal.
void ericsson_PrintLine(char* line) {
    for (char* p = line; *p != '\0'; p++)
        if (static_cast<uint8_t>(*p) < 0x20 || *p == 0x7F) *p = '?';
    printf("\nFOSSIL: \"%s\"\n", line);
}

void ericsson_Unexpected(int16_t k) { printf("\nERICSSON: Unexpected ItemIndex = %i received!\n", k); }

// Row 1: the page and item of the track now playing.
void ericsson_ToCurrentTrack(void) {
    const int16_t x = recFile->xLevel;
    if (x < 1 || x > PC_MAXLEVEL) return;  // a level that names no slot: the page stays
    dbSetIndex(&tblFilesE, tblFiles.Index);
    for (int16_t i = 0; i < x; i++) dbSetIndex(&tblDirsE[i], tblDirs[i].Index);
    MenuLevel = x;
    const int16_t p =
        ericsson_Max0(static_cast<int16_t>(recDir[x - 1]->xChildCount + tblFiles.Index - recDir[x - 1]->xFirstFile));
    CurrentBlock = static_cast<int16_t>(p / ERICSSON_PAGE);
    SelectedItem = static_cast<int16_t>(p % ERICSSON_PAGE + (ericsson_FirstPage() ? 3 : 2));
}

// Row 3: the listed folder (the whole library at the top) becomes the play range.
void ericsson_PlayFolder(void) {
    const DirsRec* d = recDirE[MenuLevel - 1];
    // The player's slot names this folder only while it is on the current track's path;
    // a slot below the track keeps an old directory that the track is not in.
    const bool on_path = tblDirs[MenuLevel - 1].Index == tblDirsE[MenuLevel - 1].Index && MenuLevel <= recFile->xLevel;
    if (!on_path) {
        pc_EndPlay();
        pc_ToFileIndex(d->xFirstFile);
    }
    pc_Level = MenuLevel;
}

// Row 5: back to the parent's page that lists the directory just left.
void ericsson_Back(void) {
    if (MenuLevel > 0) MenuLevel--;
    if (MenuLevel <= 0) return;
    const int16_t p =
        ericsson_Max0(static_cast<int16_t>(tblDirsE[MenuLevel].Index - recDirE[MenuLevel - 1]->xFirstChild));
    CurrentBlock = static_cast<int16_t>(p / ERICSSON_PAGE);
    SelectedItem = static_cast<int16_t>(p % ERICSSON_PAGE + (ericsson_FirstPage() ? 3 : 2));
}

// Row 6: an entry of the page, a subdirectory to enter or a track to play.
void ericsson_Entry(int16_t k) {
    const DirsRec* d = recDirE[MenuLevel - 1];
    const int16_t start = static_cast<int16_t>(CurrentBlock * ERICSSON_PAGE);
    int16_t q = static_cast<int16_t>(k - 1);
    if (ericsson_FirstPage()) q--;
    if (q <= DirCount) {
        dbSetIndex(&tblDirsE[MenuLevel], static_cast<int16_t>(d->xFirstChild + start + q - 1));
        MenuLevel++;
        CurrentBlock = 0;
        return;
    }
    const int16_t r = static_cast<int16_t>(q - DirCount);
    pc_EndPlay();
    pc_ToFileIndex(
        static_cast<int16_t>(d->xFirstFile + ericsson_Max0(static_cast<int16_t>(start - d->xChildCount)) + r - 1));
}

// A "*EAMI: n" line: the user picked item n of the page last sent (0: left it).
void ericsson_Select(void) {
    int16_t k = 0;
    if (strlen(ReceiveBuffer) <= 7 || sscanf(ReceiveBuffer + 7, "%i", &k) != 1) {
        ericsson_PrintLine(ReceiveBuffer);
        printf("\nERICSSON: No ItemIndex received!\n");
        return;
    }
    if (k == 0) {
        ericsson_Back();
        SendMenuPart();
        return;
    }
    if (MenuLevel <= 0) {
        // No submenu is shown, so no item can be meant: the phone gets its entry again.
        printf("\nERICSSON: ItemIndex = %i received while no submenu is shown!\n", k);
        SendMenuPart();
        return;
    }
    // Only items of the page last sent name something to act on.
    if (k < 0 || k > DirCount + FileCount + AddCount) {
        ericsson_Unexpected(k);
        return;
    }
    if (k == 2 && ericsson_FirstPage()) {
        ericsson_ToCurrentTrack();
    } else if (k == 1 && CurrentBlock != 0) {
        CurrentBlock--;
        SelectedItem = ericsson_FirstPage() ? 12 : 11;
    } else if (k == 1) {
        ericsson_PlayFolder();
    } else if (k == 13 || (k == 12 && !ericsson_FirstPage())) {
        CurrentBlock++;
    } else if (k <= 11 || k == 12) {
        ericsson_Entry(k);
    } else {
        ericsson_Unexpected(k);
        return;
    }
    SendMenuPart();
}

}  // namespace

void InitEricsson(void) {
    PhoneConnected = false;
    fos_SendLine("AT*EAM=?");
    bool ready = true;
    for (int16_t i = 0; i < PC_MAXLEVEL; i++) {
        if (dbCloneTable(&tblDirs[0], &tblDirsE[i]) != 0) ready = false;
        recDirE[i] = reinterpret_cast<DirsRec*>(tblDirsE[i].CurrentRecord);
    }
    if (dbCloneTable(&tblFiles, &tblFilesE) != 0) ready = false;
    recFileE = reinterpret_cast<FilesRec*>(tblFilesE.CurrentRecord);
    ericsson_Ready = ready;
    if (!ready) printf("\nERICSSON: not enough memory for the menu, phone menu off!\n");
}

bool DoEricsson(void) {
    if (!ericsson_Ready) return false;
    uint32_t ticks = 0;
    RTX_Get_System_Ticks(&ticks);
    if (!fos_ReadLine(ReceiveBuffer)) {
        // The time since the last line, which stays right across the count's wrap.
        if (static_cast<uint32_t>(ticks - LastAliveTicks) > ERICSSON_SILENCE) {
            PhoneConnected = false;
            fos_SendLine(ericsson_Register);
            LastAliveTicks = ticks;
        }
        return false;
    }
    LastAliveTicks = ticks;
    if (!PhoneConnected) {
        PhoneConnected = true;
        MenuLevel = 0;
        CurrentBlock = 0;
        fos_SendLine(ericsson_Register);
        return true;
    }
    strncpy(ResultCode, ReceiveBuffer, 5);
    ResultCode[5] = '\0';
    if (strcmp(ResultCode, "*EAAI") == 0) {
        MenuLevel = 1;
        CurrentBlock = 0;
        SelectedItem = 2;
        SendMenuPart();
        return true;
    }
    if (strcmp(ResultCode, "*EAMI") == 0) {
        ericsson_Select();
        return true;
    }
    ericsson_PrintLine(ReceiveBuffer);
    if (strcmp(ResultCode, "OK") == 0 || strcmp(ResultCode, "ERROR") == 0 || strncmp(ResultCode, "AT", 2) == 0)
        return true;
    SendMenuPart();
    return true;
}

void SendMenuPart(void) {
    if (MenuLevel <= 0) {
        fos_SendLine(ericsson_Register);
        return;
    }
    const DirsRec* d = recDirE[MenuLevel - 1];
    const int16_t start = static_cast<int16_t>(CurrentBlock * ERICSSON_PAGE);
    const int16_t first_file = ericsson_Max0(static_cast<int16_t>(start - d->xChildCount));
    // The deepest level has no slot below it to walk subdirectories with.
    DirCount =
        MenuLevel < PC_MAXLEVEL ? ericsson_Max0(static_cast<int16_t>(d->xChildCount - start)) : static_cast<int16_t>(0);
    FileCount = 0;
    AddCount = ericsson_FirstPage() ? 2 : 1;
    bool MoreEnd = false;
    if (DirCount > ERICSSON_PAGE) {
        DirCount = ERICSSON_PAGE;
        AddCount++;
        MoreEnd = true;
    } else {
        FileCount = ericsson_Max0(static_cast<int16_t>(d->xFileCount - first_file));
        if (DirCount + FileCount > ERICSSON_PAGE) {
            FileCount = static_cast<int16_t>(ERICSSON_PAGE - DirCount);
            AddCount++;
            MoreEnd = true;
        }
    }

    // The phone takes a pre-selection only among the page's items: an empty folder's page
    // has its one fixed item.
    const int16_t items = static_cast<int16_t>(DirCount + FileCount + AddCount);
    if (SelectedItem > items) SelectedItem = items;
    if (SelectedItem < 1) SelectedItem = 1;

    utf8_to_t610(t610, d->Name);
    sprintf(ATCommand, "AT*EASM=\"%.15s\",%i,%i,%i", t610[0] != '\0' ? t610 : "Auswahl", MenuLevel <= 1 ? 8 : 2,
            SelectedItem, items);
    SelectedItem = 2;
    if (CurrentBlock != 0) {
        ericsson_AddItem(ericsson_More);
    } else if (MenuLevel > 1) {
        ericsson_AddItem("(Ordner abspielen)");
    } else {
        ericsson_AddItem("(Alle abspielen)");
        ericsson_AddItem("(Zum aktuellen Titel)");
    }

    // An empty folder lists only its fixed items: there is no share to work out.
    const int16_t entries = static_cast<int16_t>(DirCount + FileCount);
    if (entries > 0) {
        const uint16_t MaxLen = static_cast<uint16_t>(
            static_cast<uint16_t>(ERICSSON_MAXCMD - strlen(ATCommand) - (MoreEnd ? ERICSSON_MORE_LEN : 0)) /
            static_cast<uint16_t>(entries));

        dbTable* dirs = &tblDirsE[MenuLevel < PC_MAXLEVEL ? MenuLevel : 0];
        const int16_t dir_index = dirs->Index;
        sprintf(fmt, ",\"+%%.%is\"", MaxLen > 4 ? MaxLen - 4 : 0);
        // Counted by the entry: a start near the top of 16 bits must not wrap round
        // into a loop that never reaches its end.
        for (int16_t n = 0; n < DirCount; n++) {
            dbSetIndex(dirs, static_cast<int16_t>(d->xFirstChild + start + n));
            utf8_to_t610(t610, reinterpret_cast<DirsRec*>(dirs->CurrentRecord)->Name);
            sprintf(s, fmt, t610);
            strncat(ATCommand, s, ERICSSON_ITEM_MAX);
        }
        if (DirCount > 0) dbSetIndex(dirs, dir_index);

        const int16_t file_index = tblFilesE.Index;
        sprintf(fmt, ",\"%%.%is\"", MaxLen > 3 ? MaxLen - 3 : 0);
        for (int16_t n = 0; n < FileCount; n++) {
            dbSetIndex(&tblFilesE, static_cast<int16_t>(d->xFirstFile + first_file + n));
            utf8_to_t610(t610, recFileE->Name);
            sprintf(s, fmt, t610);
            strncat(ATCommand, s, ERICSSON_ITEM_MAX);
        }
        dbSetIndex(&tblFilesE, file_index);
    }
    if (MoreEnd) ericsson_AddItem(ericsson_More);
    fos_SendLine(ATCommand);
}

}  // namespace fw
