// Walking the music folder: which files are playable, their titles, and what cannot be read.
#pragma once

#include "mkdb/model.h"

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace mkdb {

// Folders more levels below the music folder are not searched (and reported so): the
// tables hold tracks at most 5 levels deep, and a walk without a bound costs time and
// stack without end on a tree deeper than a path can name.
inline constexpr int kMaxSearchDepth = 32;

using TitleReader = std::function<std::string(const std::filesystem::path&)>;

// The title of the file's tag (ID3v2, APE or ID3v1) as UTF-8, or "" when it has none.
std::string read_title_tag(const std::filesystem::path& file);

// "*.mp3", without regard to case.
bool is_playable_name(std::string_view file_name);

struct ScanResult {
    Folder root;                    // folders and playable files as found, unsorted
    std::vector<Skipped> problems;  // what could not be read, or is hidden
};

// Hidden entries (names starting with '.') are not searched for tracks; the playable
// files among them are listed as skipped. Links are followed where they lead to a place
// in the music folder, as the player's drive follows them; loops are not.
// Throws std::filesystem::filesystem_error when music_dir itself cannot be read.
ScanResult scan_music(const std::filesystem::path& music_dir, const TitleReader& read_title = read_title_tag);

}  // namespace mkdb
