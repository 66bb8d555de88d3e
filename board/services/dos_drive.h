// A DOS drive letter mapped onto a host folder, as the platform's file services see it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace board {

class DosDrive {
public:
    DosDrive(char letter, const std::filesystem::path& root);

    // Resolves a DOS path ("B:\\DIRS.DB", "\\dir\\file.mp3", "dir\\file.mp3", '/' accepted
    // as well as '\\') to the existing host file or folder it names. Components are matched
    // without regard to ASCII case, as FAT does; an exact match wins over a case-folded one.
    // Refused (nullopt): another drive letter, "." or ".." components, empty components
    // in the middle, NUL or control bytes, a path longer than 260 bytes, a name that does
    // not exist, and anything whose real location (symbolic links followed) is outside
    // the drive's folder.
    std::optional<std::filesystem::path> resolve(std::string_view dos_path) const;

    // The fault of a file that vanishes while the player runs (a card that loses it):
    // from now on the name is not found, and reads of a handle opened before fail. The
    // host file itself stays. False when the path names no file of the drive.
    bool remove(std::string_view dos_path);
    bool gone(const std::filesystem::path& host) const { return gone_.contains(host); }

    char letter() const { return letter_; }
    const std::filesystem::path& root() const { return root_; }

    // Reads from the drive's files, per DOS name as the program opened it: what the
    // benchmarks and tests count a track change by.
    struct FileReads {
        std::uint64_t reads = 0, bytes = 0;
    };
    void note_read(const std::string& name, std::uint64_t bytes) {
        FileReads& r = reads_[name];
        ++r.reads;
        r.bytes += bytes;
    }
    const std::map<std::string, FileReads>& reads() const { return reads_; }
    FileReads reads_of(const std::string& name) const {
        const auto it = reads_.find(name);
        return it == reads_.end() ? FileReads{} : it->second;
    }

private:
    char letter_;
    std::filesystem::path root_;  // canonical
    std::map<std::string, FileReads> reads_;
    std::set<std::filesystem::path> gone_;  // resolved host paths
};

}  // namespace board
