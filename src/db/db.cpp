#include "db/db.h"

namespace fw {

namespace {

// A name without its terminating zero inside the field is cut at the field's end,
// so that no reader runs past it.
void db_TerminateFields(dbTable* tbl) {
    if (tbl->RecordSize == DB_DIRS_RECSIZE) {
        DirsRec* d = reinterpret_cast<DirsRec*>(tbl->CurrentRecord);
        d->Name[sizeof d->Name - 1] = '\0';
    } else if (tbl->RecordSize == DB_FILES_RECSIZE) {
        FilesRec* f = reinterpret_cast<FilesRec*>(tbl->CurrentRecord);
        f->Name[sizeof f->Name - 1] = '\0';
        f->Filename[sizeof f->Filename - 1] = '\0';
    }
}

}  // namespace

int16_t dbOpenTable(const char* filename, dbTable* tbl, int16_t RecordSize) {
    struct ffblk ff;
    if (RecordSize <= 0) return -1;
    if (findfirst(filename, &ff, 0) != 0) return -1;

    tbl->h = fopen(filename, "rb");
    if (tbl->h == nullptr) return -1;

    tbl->RecordSize = RecordSize;
    int32_t count = ff.ff_fsize / RecordSize;
    // A table holds at most 32767 records; more must not wrap into a negative count.
    if (count > DB_MAX_RECORDS) count = DB_MAX_RECORDS;
    tbl->Count = static_cast<int16_t>(count);
    tbl->Index = -1;

    tbl->CurrentRecord = static_cast<char*>(malloc(static_cast<size_t>(RecordSize)));
    if (tbl->CurrentRecord == nullptr) {
        // No buffer, no handle: the caller sees the table as not opened.
        fclose(tbl->h);
        tbl->h = nullptr;
        tbl->Count = 0;
        return -1;
    }
    memset(tbl->CurrentRecord, 0, static_cast<size_t>(RecordSize));
    dbSetIndex(tbl, 0);
    return 0;
}

int16_t dbCloneTable(dbTable* Parent, dbTable* New) {
    *New = *Parent;
    New->Index = -1;
    New->CurrentRecord = static_cast<char*>(malloc(static_cast<size_t>(New->RecordSize)));
    if (New->CurrentRecord == nullptr) {
        // A clone without a buffer holds no records: every move on it is refused.
        New->Count = 0;
        return -1;
    }
    memset(New->CurrentRecord, 0, static_cast<size_t>(New->RecordSize));
    dbSetIndex(New, 0);
    return 0;
}

void dbCloseTable(dbTable* tbl) {
    if (tbl->h != nullptr) fclose(tbl->h);
    tbl->h = nullptr;
    if (tbl->CurrentRecord != nullptr) free(tbl->CurrentRecord);
    tbl->CurrentRecord = nullptr;
}

int16_t dbSetIndex(dbTable* tbl, int16_t NewIndex) {
    if (NewIndex < 0 || NewIndex >= tbl->Count || tbl->CurrentRecord == nullptr) return -1;
    if (NewIndex == tbl->Index) return 0;
    if (fseek(tbl->h, static_cast<int32_t>(NewIndex) * tbl->RecordSize, SEEK_SET) != 0) return -1;
    tbl->Index = NewIndex;
    fread(tbl->CurrentRecord, static_cast<size_t>(tbl->RecordSize), 1, tbl->h);
    db_TerminateFields(tbl);
    return 0;
}

int16_t dbNameCharBytes(const unsigned char* s) {
    const unsigned char lead = s[0];
    int16_t len = 1;
    if (lead >= 0xC0 && lead < 0xE0) len = 2;
    if (lead >= 0xE0 && lead < 0xF0) len = 3;
    if (lead >= 0xF0 && lead < 0xF8) len = 4;
    int16_t n = 1;
    while (n < len && s[n] >= 0x80 && s[n] < 0xC0) n++;
    return n;
}

}  // namespace fw
