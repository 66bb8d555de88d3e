/*
 * Converts directory and file records to and from fixed-size byte images, and replaces the two
 * table files on disk as a pair. The encoders and decoders share the offsets from the header, so a
 * change to a record's fields has to be made on both sides. write_tables encodes everything before
 * it touches the disk, then goes through temporary files and undoes its steps on failure. Errors
 * from file streams become filesystem_error through fail.
 */
#include "mkdb/tables.h"

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <stdexcept>
#include <system_error>

namespace mkdb {
namespace fs = std::filesystem;
namespace {

// Writes no closing zero itself but relies on rec being zeroed beforehand. The test is >= so that
// one zero always remains: a 10-byte field takes at most 9 bytes of text.
void put_text(std::span<std::uint8_t> rec, std::size_t offset, std::size_t field, const std::string& text) {
    if (text.size() >= field)
        throw std::length_error("text of " + std::to_string(text.size()) + " bytes does not fit a " +
                                std::to_string(field) + "-byte field: " + text);
    std::copy(text.begin(), text.end(), rec.begin() + static_cast<std::ptrdiff_t>(offset));
}

// The search stops at the field's end, so text that fills its field without a zero does not run
// into the next one.
std::string get_text(std::span<const std::uint8_t> rec, std::size_t offset, std::size_t field) {
    const auto begin = rec.begin() + static_cast<std::ptrdiff_t>(offset);
    const auto end = std::find(begin, begin + static_cast<std::ptrdiff_t>(field), 0);
    return std::string(begin, end);
}

// Callers clear errno before the stream operation so that an older error is not reported; EIO
// stands in when the stream left no code.
[[noreturn]] void fail(const std::string& what, const fs::path& path) {
    throw fs::filesystem_error(what, path, std::error_code(errno ? errno : EIO, std::generic_category()));
}

void write_file(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
    errno = 0;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) fail("cannot create", path);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // Closing flushes the buffer, so a full disk may show only now; the check has to come after
    // it.
    out.close();
    if (!out) fail("cannot write", path);
}

}  // namespace

// Low byte first: FE FF becomes 0xFFFE, which the signed cast turns into -2. The caller must make
// sure that offset + 1 is still within the span.
std::int16_t get_i16(std::span<const std::uint8_t> bytes, std::size_t offset) {
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(bytes[offset] | (bytes[offset + 1] << 8)));
}

void put_i16(std::span<std::uint8_t> bytes, std::size_t offset, std::int16_t value) {
    const auto u = static_cast<std::uint16_t>(value);
    bytes[offset] = static_cast<std::uint8_t>(u & 0xFF);
    bytes[offset + 1] = static_cast<std::uint8_t>(u >> 8);
}

std::vector<std::uint8_t> encode_dirs(const std::vector<DirRecord>& dirs) {
    // The bytes start as zeros, which put_text needs for ending its text.
    std::vector<std::uint8_t> bytes(dirs.size() * kDirRecordSize);
    for (std::size_t i = 0; i < dirs.size(); ++i) {
        const DirRecord& d = dirs[i];
        // Record i starts at i * kDirRecordSize, so a record's place in the vector is the index by
        // which others refer to it.
        std::span<std::uint8_t> rec(bytes.data() + i * kDirRecordSize, kDirRecordSize);
        put_i16(rec, dir_offset::parent, d.parent);
        put_i16(rec, dir_offset::level, d.level);
        put_i16(rec, dir_offset::first_child, d.first_child);
        put_i16(rec, dir_offset::child_count, d.child_count);
        put_i16(rec, dir_offset::first_file, d.first_file);
        put_i16(rec, dir_offset::file_count, d.file_count);
        put_i16(rec, dir_offset::total_files, d.total_files);
        put_text(rec, dir_offset::name, kNameFieldSize, d.name);
    }
    return bytes;
}

std::vector<std::uint8_t> encode_files(const std::vector<FileRecord>& files) {
    std::vector<std::uint8_t> bytes(files.size() * kFileRecordSize);
    for (std::size_t i = 0; i < files.size(); ++i) {
        const FileRecord& f = files[i];
        std::span<std::uint8_t> rec(bytes.data() + i * kFileRecordSize, kFileRecordSize);
        put_i16(rec, file_offset::parent, f.parent);
        put_i16(rec, file_offset::level, f.level);
        put_text(rec, file_offset::name, kNameFieldSize, f.name);
        put_text(rec, file_offset::filename, kFilenameFieldSize, f.filename);
    }
    return bytes;
}

std::vector<DirRecord> decode_dirs(std::span<const std::uint8_t> bytes) {
    // The division drops an incomplete record at the end: with 64-byte records, 150 bytes give 2
    // records and the last 22 are ignored.
    std::vector<DirRecord> dirs(bytes.size() / kDirRecordSize);
    for (std::size_t i = 0; i < dirs.size(); ++i) {
        const auto rec = bytes.subspan(i * kDirRecordSize, kDirRecordSize);
        dirs[i] = DirRecord{get_i16(rec, dir_offset::parent),      get_i16(rec, dir_offset::level),
                            get_i16(rec, dir_offset::first_child), get_i16(rec, dir_offset::child_count),
                            get_i16(rec, dir_offset::first_file),  get_i16(rec, dir_offset::file_count),
                            get_i16(rec, dir_offset::total_files), get_text(rec, dir_offset::name, kNameFieldSize)};
    }
    return dirs;
}

std::vector<FileRecord> decode_files(std::span<const std::uint8_t> bytes) {
    std::vector<FileRecord> files(bytes.size() / kFileRecordSize);
    for (std::size_t i = 0; i < files.size(); ++i) {
        const auto rec = bytes.subspan(i * kFileRecordSize, kFileRecordSize);
        // The values are matched to the members of FileRecord by position, so their order must
        // follow the struct.
        files[i] = FileRecord{get_i16(rec, file_offset::parent), get_i16(rec, file_offset::level),
                              get_text(rec, file_offset::name, kNameFieldSize),
                              get_text(rec, file_offset::filename, kFilenameFieldSize)};
    }
    return files;
}

void write_tables(const Tables& tables, const fs::path& out_dir) {
    // Text that is too long throws here, before any file has been created.
    const auto dirs = encode_dirs(tables.dirs);
    const auto files = encode_files(tables.files);
    const fs::path dirs_path = out_dir / kDirsFileName;
    const fs::path files_path = out_dir / kFilesFileName;
    // The temporaries lie in the target folder because a rename cannot cross file systems.
    const fs::path dirs_tmp = out_dir / (std::string(kDirsFileName) + ".new");
    const fs::path files_tmp = out_dir / (std::string(kFilesFileName) + ".new");
    // The old DIRS.DB, put back when FILES2.DB cannot be replaced after it: a new
    // DIRS.DB beside the old FILES2.DB would send the player to the wrong files.
    const fs::path dirs_old = out_dir / (std::string(kDirsFileName) + ".old");
    // These record how far the replacement got, which decides what the handler has to undo.
    bool kept_old = false, dirs_replaced = false;
    std::error_code ignored;
    try {
        write_file(dirs_tmp, dirs);
        write_file(files_tmp, files);
        // On a first run there is no DIRS.DB to keep. Copying instead of renaming leaves the old
        // table in place until the new one takes over.
        if (fs::exists(dirs_path)) {
            fs::copy_file(dirs_path, dirs_old, fs::copy_options::overwrite_existing);
            kept_old = true;
        }
        // By now both new files are completely written, so only the renames can still fail.
        fs::rename(dirs_tmp, dirs_path);
        dirs_replaced = true;
        fs::rename(files_tmp, files_path);
    } catch (...) {
        // With a saved copy the old table returns; without one the new DIRS.DB is removed, so it
        // is not left without its partner. Errors during the clean-up are ignored so that the
        // original exception reaches the caller.
        if (dirs_replaced && kept_old)
            fs::rename(dirs_old, dirs_path, ignored);
        else if (dirs_replaced)
            fs::remove(dirs_path, ignored);
        // Some of these may not exist, depending on where the failure came; removing a missing
        // file is not an error.
        fs::remove(dirs_tmp, ignored);
        fs::remove(files_tmp, ignored);
        fs::remove(dirs_old, ignored);
        throw;
    }
    fs::remove(dirs_old, ignored);
}

std::vector<std::uint8_t> read_file(const fs::path& path) {
    errno = 0;
    std::ifstream in(path, std::ios::binary);
    if (!in) fail("cannot open", path);
    std::vector<std::uint8_t> bytes;
    // The last, short read fails but still delivers bytes, hence the gcount test in the loop:
    // 70000 bytes arrive as 65536 and then 4464.
    char buf[65536];
    while (in.read(buf, sizeof buf) || in.gcount() > 0) bytes.insert(bytes.end(), buf, buf + in.gcount());
    // Reaching the end also sets the fail bit, so only bad() tells a real read error; an empty
    // file gives an empty vector.
    if (in.bad()) fail("cannot read", path);
    return bytes;
}

}  // namespace mkdb
