// Table files of fixed-size records: B:\DIRS.DB and B:\FILES2.DB.
#ifndef DB_DB_H
#define DB_DB_H

#include "clib/clib.h"

namespace fw {

// A handle on a table file holding one current record. Clones share the stream.
struct dbTable {
    FILE* h;
    int16_t Count;
    int16_t Index;
    int16_t RecordSize;
    char* CurrentRecord;
};

#pragma pack(push, 1)
struct DirsRec {
    int16_t Parent;
    int16_t xLevel;
    int16_t xFirstChild;
    int16_t xChildCount;
    int16_t xFirstFile;
    int16_t xFileCount;
    int16_t xTotalFiles;
    char Name[50];
};

struct FilesRec {
    int16_t Parent;
    int16_t xLevel;
    char Name[50];
    char Filename[256];
};
#pragma pack(pop)

static_assert(sizeof(DirsRec) == 64, "DIRS.DB records are 64 bytes");
static_assert(sizeof(FilesRec) == 310, "FILES2.DB records are 310 bytes");

#define DB_DIRS_RECSIZE 64
#define DB_FILES_RECSIZE 310
#define DB_MAX_RECORDS 32767

int16_t dbOpenTable(const char* filename, dbTable* tbl, int16_t RecordSize);
int16_t dbCloneTable(dbTable* Parent, dbTable* New);
void dbCloseTable(dbTable* tbl);
int16_t dbSetIndex(dbTable* tbl, int16_t NewIndex);

// The names of both tables are UTF-8. The bytes of the character that begins at `s`:
// as many as its lead byte gives, cut short at the first that does not continue it (the
// terminating zero among them); 1 for a stray continuation byte or a byte that leads none.
int16_t dbNameCharBytes(const unsigned char* s);

}  // namespace fw

#endif
