// The program declares its table records itself, as it was written; the builder and the
// tests take the format from the contract. Both are held to each other here.
#include <cstddef>

#include "contract/tables.h"
#include "db/db.h"
#include "pcore/pcore.h"

namespace {

namespace format = contract::tables;
using fw::DirsRec;
using fw::FilesRec;

static_assert(sizeof(DirsRec) == format::dir::kSize && DB_DIRS_RECSIZE == format::dir::kSize);
static_assert(offsetof(DirsRec, Parent) == format::dir::kParent && offsetof(DirsRec, xLevel) == format::dir::kLevel &&
              offsetof(DirsRec, xFirstChild) == format::dir::kFirstChild &&
              offsetof(DirsRec, xChildCount) == format::dir::kChildCount &&
              offsetof(DirsRec, xFirstFile) == format::dir::kFirstFile &&
              offsetof(DirsRec, xFileCount) == format::dir::kFileCount &&
              offsetof(DirsRec, xTotalFiles) == format::dir::kTotalFiles &&
              offsetof(DirsRec, Name) == format::dir::kName && sizeof(DirsRec::Name) == format::kNameField);

static_assert(sizeof(FilesRec) == format::file::kSize && DB_FILES_RECSIZE == format::file::kSize);
static_assert(offsetof(FilesRec, Parent) == format::file::kParent &&
              offsetof(FilesRec, xLevel) == format::file::kLevel && offsetof(FilesRec, Name) == format::file::kName &&
              sizeof(FilesRec::Name) == format::kNameField && offsetof(FilesRec, Filename) == format::file::kFilename &&
              sizeof(FilesRec::Filename) == format::kFilenameField);

static_assert(DB_MAX_RECORDS == format::kMaxRecords);
// One folder slot per level of the table.
static_assert(PC_MAXLEVEL == format::kDirLevels);

}  // namespace
