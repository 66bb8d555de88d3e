// Fixture trees in a temporary folder and small helpers around the builder.
#pragma once

#include "mkdb/check.h"
#include "mkdb/model.h"
#include "mkdb/scan.h"
#include "mkdb/tables.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace mkdb::test {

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

// `levels` folders called `name`, one in the other below `root`, and an empty `file` in
// the last: made through descriptors, so that their paths may exceed what the system
// takes as one path.
inline void nest(const fs::path& root, const std::string& name, int levels, const std::string& file) {
    int dir = ::open(root.c_str(), O_RDONLY | O_DIRECTORY);
    for (int i = 0; dir >= 0 && i < levels; ++i) {
        const int next =
            ::mkdirat(dir, name.c_str(), 0755) == 0 ? ::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY) : -1;
        ::close(dir);
        dir = next;
    }
    const int f = dir >= 0 ? ::openat(dir, file.c_str(), O_WRONLY | O_CREAT, 0644) : -1;
    if (dir >= 0) ::close(dir);
    if (f < 0) throw std::runtime_error("cannot make the nested folders below " + root.string());
    ::close(f);
}

// What `body` gives, worked out in a child process that file permissions bind: as root,
// one that has given up root's rights by becoming user and group "nobody" (65534). Its
// files must be open to that user. nullopt when no such child can be made.
inline std::optional<std::string> unprivileged(const std::function<std::string()>& body) {
    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0) return std::nullopt;
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(pipe_fds[0]);
        if (::geteuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0))
            ::_exit(3);
        const std::string out = body();
        const bool written = ::write(pipe_fds[1], out.data(), out.size()) == static_cast<ssize_t>(out.size());
        ::_exit(written ? 0 : 4);
    }
    ::close(pipe_fds[1]);
    std::string out;
    char buf[4096];
    for (ssize_t n; pid > 0 && (n = ::read(pipe_fds[0], buf, sizeof buf)) > 0;)
        out.append(buf, static_cast<std::size_t>(n));
    ::close(pipe_fds[0]);
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return std::nullopt;
    return out;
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

}  // namespace mkdb::test
