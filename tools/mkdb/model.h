// From a scanned music tree to the two tables: sort order, numbering, and the limits of
// the format (levels, field sizes, record counts). Nothing here touches the disk.
#pragma once

#include "mkdb/tables.h"

#include <string>
#include <vector>

namespace mkdb {

struct Track {
    std::string file_name;  // as on disk, extension included
    std::string title;      // from the tag, UTF-8; empty when the file has none
};

struct Folder {
    std::string name;  // as on disk; for the music folder itself, its display name
    std::vector<Folder> folders;
    std::vector<Track> tracks;
};

// Something under the music folder that is not in the tables, and why.
struct Skipped {
    std::string path;  // below the music folder, '/' between the parts
    std::string reason;
};

// A name stored shorter than it is.
struct Shortened {
    std::string path;
    std::string full;
    std::string stored;
};

struct BuildReport {
    std::vector<Skipped> skipped;
    std::vector<Shortened> shortened;
};

// Every playable file of the tree ends up either in the tables or in report.skipped.
// Folders without a stored track are left out.
Tables build_tables(const Folder& root, BuildReport& report);

}  // namespace mkdb
