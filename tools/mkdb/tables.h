// The two table files: DIRS.DB (64-byte directory records) and FILES2.DB (310-byte
// file records), packed little-endian 16-bit fields and zero-terminated UTF-8 text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "contract/tables.h"

namespace mkdb {

namespace format = contract::tables;
inline constexpr const char* kDirsFileName = format::kDirsFile;
inline constexpr const char* kFilesFileName = format::kFilesFile;

inline constexpr std::size_t kDirRecordSize = format::dir::kSize;
inline constexpr std::size_t kFileRecordSize = format::file::kSize;
inline constexpr std::size_t kNameFieldSize = format::kNameField;
inline constexpr std::size_t kFilenameFieldSize = format::kFilenameField;
inline constexpr std::size_t kMaxNameBytes = kNameFieldSize - 1;  // room for the zero
inline constexpr std::size_t kMaxFilenameBytes = kFilenameFieldSize - 1;
inline constexpr int kMaxRecords = format::kMaxRecords;
inline constexpr int kMaxDirLevel = format::kMaxDirLevel;
inline constexpr int kMaxFileLevel = format::kMaxFileLevel;

// Byte offsets of the fields within a record.
namespace dir_offset {
inline constexpr std::size_t parent = format::dir::kParent, level = format::dir::kLevel,
                             first_child = format::dir::kFirstChild, child_count = format::dir::kChildCount,
                             first_file = format::dir::kFirstFile, file_count = format::dir::kFileCount,
                             total_files = format::dir::kTotalFiles, name = format::dir::kName;
}
namespace file_offset {
inline constexpr std::size_t parent = format::file::kParent, level = format::file::kLevel, name = format::file::kName,
                             filename = format::file::kFilename;
}

struct DirRecord {
    std::int16_t parent = 0;
    std::int16_t level = 0;
    std::int16_t first_child = 0;
    std::int16_t child_count = 0;
    std::int16_t first_file = 0;
    std::int16_t file_count = 0;
    std::int16_t total_files = 0;
    std::string name;

    bool operator==(const DirRecord&) const = default;
};

struct FileRecord {
    std::int16_t parent = 0;
    std::int16_t level = 0;
    std::string name;
    std::string filename;  // below the music root, '\' between the parts

    bool operator==(const FileRecord&) const = default;
};

struct Tables {
    std::vector<DirRecord> dirs;
    std::vector<FileRecord> files;
};

std::int16_t get_i16(std::span<const std::uint8_t> bytes, std::size_t offset);
void put_i16(std::span<std::uint8_t> bytes, std::size_t offset, std::int16_t value);

// Record images; text longer than its field throws std::length_error.
std::vector<std::uint8_t> encode_dirs(const std::vector<DirRecord>& dirs);
std::vector<std::uint8_t> encode_files(const std::vector<FileRecord>& files);

// Whole records only; the text of a field ends at its first zero or at the field's end.
std::vector<DirRecord> decode_dirs(std::span<const std::uint8_t> bytes);
std::vector<FileRecord> decode_files(std::span<const std::uint8_t> bytes);

// Both files are written beside their final place and then renamed over it, so a failed
// run leaves the previous tables intact (a DIRS.DB replaced before FILES2.DB failed is
// put back). Throws std::filesystem::filesystem_error.
void write_tables(const Tables& tables, const std::filesystem::path& out_dir);

// The whole file; throws std::filesystem::filesystem_error when it cannot be read.
std::vector<std::uint8_t> read_file(const std::filesystem::path& path);

}  // namespace mkdb
