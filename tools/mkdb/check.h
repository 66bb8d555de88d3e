// Validation of existing tables against the layout and content rules the player relies on.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <vector>

namespace mkdb {

struct Violation {
    std::string table;  // "DIRS.DB" or "FILES2.DB"
    long record = -1;   // -1: the file as a whole
    std::string field;  // empty when no single field is at fault
    std::string what;

    // "DIRS.DB record 3, xTotalFiles: ..." or "FILES2.DB: ..."
    std::string to_string() const;
};

struct CheckStats {
    long dirs = 0;  // whole records
    long files = 0;
};

// Each violation goes to `report` as it is found, up to `max_per_table` of each table;
// the rest are only counted, so that tables broken in every record cost neither memory
// nor pages of output.
using ViolationSink = std::function<void(const Violation&)>;

struct CheckCounts {
    long listed = 0;
    long unlisted_dirs = 0, unlisted_files = 0;  // past the bound, per table
    long total() const { return listed + unlisted_dirs + unlisted_files; }
};

CheckCounts check_tables(std::span<const std::uint8_t> dirs, std::span<const std::uint8_t> files,
                         const ViolationSink& report, long max_per_table, CheckStats* stats = nullptr);

// Every violation.
std::vector<Violation> check_tables(std::span<const std::uint8_t> dirs, std::span<const std::uint8_t> files,
                                    CheckStats* stats = nullptr);

// Reads DIR/DIRS.DB and DIR/FILES2.DB; throws std::filesystem::filesystem_error when
// either cannot be read.
CheckCounts check_dir(const std::filesystem::path& dir, const ViolationSink& report, long max_per_table,
                      CheckStats* stats = nullptr);
std::vector<Violation> check_dir(const std::filesystem::path& dir, CheckStats* stats = nullptr);

}  // namespace mkdb
