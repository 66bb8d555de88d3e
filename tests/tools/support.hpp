// Fixture trees in a temporary folder and small helpers around the builder.
#pragma once

#include "mkdb/check.hpp"
#include "mkdb/model.hpp"
#include "mkdb/scan.hpp"
#include "mkdb/tables.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <string>
#include <vector>

namespace kardo::mkdb::test {

namespace fs = std::filesystem;

class TempDir {
public:
    TempDir() {
        std::string pattern = (fs::temp_directory_path() / "kardo-mkdb-test-XXXXXX").string();
        if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
    }
    ~TempDir() {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const fs::path& path() const { return path_; }
    fs::path operator/(const std::string& rel) const { return path_ / rel; }

private:
    fs::path path_;
};

// An empty file (and its folders); zero bytes are enough where no tag is read.
inline void touch(const fs::path& file) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary).flush();
}

inline void touch_all(const fs::path& root, std::initializer_list<std::string> rel_paths) {
    for (const std::string& rel : rel_paths) touch(root / rel);
}

struct Built {
    Tables tables;
    BuildReport report;  // scan problems first, then what the model could not store
};

inline Built build_dir(const fs::path& music) {
    ScanResult scan = scan_music(music);
    Built b;
    b.report.skipped = std::move(scan.problems);
    b.tables = build_tables(scan.root, b.report);
    return b;
}

inline Built build_tree(const Folder& root) {
    Built b;
    b.tables = build_tables(root, b.report);
    return b;
}

inline std::vector<std::string> filenames(const Tables& t) {
    std::vector<std::string> out;
    for (const FileRecord& f : t.files) out.push_back(f.filename);
    return out;
}

inline std::vector<std::string> dir_names(const Tables& t) {
    std::vector<std::string> out;
    for (const DirRecord& d : t.dirs) out.push_back(d.name);
    return out;
}

inline std::vector<std::string> as_text(const std::vector<Violation>& violations) {
    std::vector<std::string> out;
    for (const Violation& v : violations) out.push_back(v.to_string());
    return out;
}

inline std::vector<std::string> violations_of(const Tables& t) {
    return as_text(check_tables(encode_dirs(t.dirs), encode_files(t.files)));
}

// The skip report for one path, or "" when it was not skipped.
inline std::string skip_reason(const BuildReport& r, const std::string& path) {
    for (const Skipped& s : r.skipped)
        if (s.path == path) return s.reason;
    return "";
}

}  // namespace kardo::mkdb::test
