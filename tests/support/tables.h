// Small track libraries for tests: table files written record by record, or from a
// tree described in a few lines.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace testlib {

struct Dir {
    std::int16_t parent = 0, level = 0, first_child = 0, child_count = 0;
    std::int16_t first_file = 0, file_count = 0, total_files = 0;
    std::string name;
};

struct File {
    std::int16_t parent = 0, level = 1;
    std::string name, filename;
};

struct Tables {
    std::vector<Dir> dirs;
    std::vector<File> files;
};

// Byte images of the records, exactly as the player reads them.
std::string dir_record(const Dir& d);
std::string file_record(const File& f);
void write_tables(const std::filesystem::path& folder, const Tables& t);

// A tree: each line "path/of/dir: n" gives a directory and its own file count;
// the root is "". Directories are numbered breadth-first, files depth-first with a
// directory's own files before those of its subdirectories, as the builder does.
// Files are named "<dir path>\tNN.mp3" with a title "<dir name> NN".
Tables tree(const std::vector<std::pair<std::string, int>>& dirs);

// Short MP3 files (tones encoded with LAME) for every file of `t` below `music`,
// each track with its own note, so that the player has something to play.
void write_music(const std::filesystem::path& music, const Tables& t, double seconds = 0.4, int kbps = 128);
// The same with a length of its own for each file of `t`, in table order.
void write_music(const std::filesystem::path& music, const Tables& t, const std::vector<double>& seconds, int kbps);

// A fresh folder below the test's temporary directory.
std::filesystem::path temp_folder(const std::string& name);

}  // namespace testlib
