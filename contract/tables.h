// The table files of drive B:, as the program reads them and the library builder writes
// them: DIRS.DB and FILES2.DB, fixed-size records of little-endian 16-bit fields and
// zero-terminated UTF-8 text.
#pragma once

#include <cstddef>

namespace contract::tables {

inline constexpr const char* kDirsFile = "DIRS.DB";
inline constexpr const char* kFilesFile = "FILES2.DB";

// Record numbers and counts are 16-bit signed.
inline constexpr int kMaxRecords = 32767;
// The program keeps one folder record per level, 0 (the root) to kMaxDirLevel; a file
// lies one level below its folder.
inline constexpr int kDirLevels = 5;
inline constexpr int kMaxDirLevel = kDirLevels - 1;
inline constexpr int kMaxFileLevel = kDirLevels;

inline constexpr std::size_t kNameField = 50;       // a title, its zero included
inline constexpr std::size_t kFilenameField = 256;  // a path below the music root, '\' between its parts

// Byte offsets of the fields within a record, and the records' sizes.
namespace dir {
inline constexpr std::size_t kParent = 0, kLevel = 2, kFirstChild = 4, kChildCount = 6, kFirstFile = 8, kFileCount = 10,
                             kTotalFiles = 12, kName = 14;
inline constexpr std::size_t kSize = kName + kNameField;
}  // namespace dir
namespace file {
inline constexpr std::size_t kParent = 0, kLevel = 2, kName = 4, kFilename = kName + kNameField;
inline constexpr std::size_t kSize = kFilename + kFilenameField;
}  // namespace file

static_assert(dir::kSize == 64 && file::kSize == 310);

}  // namespace contract::tables
