// The library builder's check over arbitrary DIRS.DB and FILES2.DB bytes: it names
// violations, it never fails itself; and tables it passes list every folder and every
// track once.
//
// Input: [u16 n][n bytes of DIRS.DB][rest: FILES2.DB]
#include <span>
#include <vector>

#include "fuzz.h"
#include "mkdb/check.h"
#include "mkdb/listing.h"
#include "mkdb/tables.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using fuzz::require;
    // The bytes 40 00 in front give DIRS.DB the next 64 bytes, one record, and FILES2.DB all that
    // follows. A length beyond the end leaves FILES2.DB empty.
    fuzz::Input in(data, size);
    const auto dirs = in.part();
    const auto files = in.rest();
    const std::span<const std::uint8_t> d(reinterpret_cast<const std::uint8_t*>(dirs.data()), dirs.size());
    const std::span<const std::uint8_t> f(reinterpret_cast<const std::uint8_t*>(files.data()), files.size());
    mkdb::CheckStats stats;
    const auto violations = mkdb::check_tables(d, f, &stats);
    // Whole records count, even in tables with violations: 130 bytes of DIRS.DB make 2 records,
    // with 2 bytes over.
    require(stats.dirs == static_cast<long>(dirs.size() / 64), "DIRS.DB records miscounted");
    require(stats.files == static_cast<long>(files.size() / 310), "FILES2.DB records miscounted");
    for (const auto& v : violations) {
        require(v.table == "DIRS.DB" || v.table == "FILES2.DB", "a violation of no table");
        const long records = v.table == "DIRS.DB" ? stats.dirs : stats.files;
        // Record -1 is accepted as well, for a violation that points at no single record.
        require(v.record >= -1 && v.record < records, "a violation of a record the table does not hold");
        require(!v.to_string().empty(), "an empty violation");
    }
    // The listing is made only from tables that passed; what it does with others is not tested
    // here.
    if (!violations.empty()) return 0;
    const auto entries = mkdb::list_library(mkdb::decode_dirs(d), mkdb::decode_files(f));
    std::vector<int> dirs_seen(static_cast<std::size_t>(stats.dirs)), files_seen(static_cast<std::size_t>(stats.files));
    for (const auto& e : entries) {
        auto& seen = e.folder ? dirs_seen : files_seen;
        // Guards the index into the counters on the next line.
        require(e.record >= 0 && e.record < static_cast<long>(seen.size()), "an entry of no record");
        ++seen[static_cast<std::size_t>(e.record)];
    }
    // A count of 0 is a record the listing left out, 2 or more one it repeated.
    for (const auto& seen : {dirs_seen, files_seen})
        for (const int n : seen) require(n == 1, "a record listed other than once");
    require(!mkdb::format_listing(entries).empty(), "an empty listing");
    return 0;
}
