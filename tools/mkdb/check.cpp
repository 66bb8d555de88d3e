/*
 * Checks the raw bytes of the directory and file tables against each other and reports what breaks
 * the rules, without stopping at the first violation. The directory records are decoded first;
 * later passes walk their child ranges, add up their file counts and mark which directory owns
 * which file record, and the file records are then compared with those marks. The passes share the
 * decoded directories and the owner list, so their order matters. Violations go to the caller's
 * sink, up to a limit for each table, and those beyond it are only counted.
 */
#include "mkdb/check.h"

#include "mkdb/tables.h"
#include "mkdb/text.h"

#include <algorithm>
#include <limits>
#include <optional>
#include <string_view>

namespace mkdb {
namespace fs = std::filesystem;
namespace {

using std::to_string;

// The numbers are 16-bit in the table but held as long, so sums such as first + count cannot
// overflow: 32767 + 32767 is 65534. Values are kept as read, even when they are out of range, so
// later passes must test them before using them as an index.
struct Dir {
    long parent, level, first_child, child_count, first_file, file_count, total_files;
    bool children_ok = false;         // child range lies in the table
    std::optional<std::string> name;  // none when the field is unreadable
};

// Both ends are included: range(5, 3) gives "5..7". Callers pass a count of at least 1; a count of
// 0 would give an end before the start.
std::string range(long first, long count) { return to_string(first) + ".." + to_string(first + count - 1); }

// Good for one run: the decoded records and the counts pile up in members and are not reset. It
// keeps views of the bytes and a reference to the sink, so both must outlive it.
class Checker {
public:
    Checker(std::span<const std::uint8_t> dirs, std::span<const std::uint8_t> files, const ViolationSink& report,
            long max_per_table)
        : dir_bytes_(dirs),
          file_bytes_(files),
          nd_(static_cast<long>(dirs.size() / kDirRecordSize)),
          nf_(static_cast<long>(files.size() / kFileRecordSize)),
          report_(report),
          max_(max_per_table) {}

    CheckCounts run(CheckStats* stats) {
        // Filled before the checks, so the caller gets the record counts whatever the checks find.
        if (stats) *stats = CheckStats{nd_, nf_};
        whole_file(kDirsFileName, dir_bytes_.size(), kDirRecordSize);
        whole_file(kFilesFileName, file_bytes_.size(), kFileRecordSize);
        // The passes still run on an empty table: their directory loops do nothing, and
        // check_files then reports the Parent of each file record, as no directory exists to match
        // it.
        if (nd_ == 0) dir_table("holds no record; record 0 must be the root directory");

        // read_dirs fills dirs_, which the other passes index, and claim_files fills owner_, which
        // check_files indexes. Moving a pass before the one that feeds it would read past an empty
        // vector.
        read_dirs();
        link_children();
        count_files();
        claim_files();
        check_files();
        return counts_;
    }

private:
    // Room left to list one more violation of the table; counts it when there is none.
    bool room(bool dirs) {
        // Directories and files have separate budgets, so a badly broken DIRS.DB cannot crowd out
        // the violations of FILES2.DB.
        if ((dirs ? listed_dirs_ : listed_files_) < max_) return true;
        ++(dirs ? counts_.unlisted_dirs : counts_.unlisted_files);
        return false;
    }
    void add(const Violation& v) {
        const bool dirs = v.table == kDirsFileName;
        // After dir_lazy or file_lazy this is the second call of room for the same violation. The
        // first returned true and nothing was listed since, so this one does too and nothing is
        // counted twice.
        if (!room(dirs)) return;
        ++(dirs ? listed_dirs_ : listed_files_);
        ++counts_.listed;
        report_(v);
    }
    // Record -1 stands for the table as a whole; Violation::to_string then leaves the record
    // number out.
    void dir_table(std::string what) { add({kDirsFileName, -1, "", std::move(what)}); }
    void dir(long i, std::string field, std::string what) {
        add({kDirsFileName, i, std::move(field), std::move(what)});
    }
    void file(long i, std::string field, std::string what) {
        add({kFilesFileName, i, std::move(field), std::move(what)});
    }
    // In the loops over every pair of records, where a broken table has a violation per
    // pair: the message is made only when it is listed.
    template <typename Message>
    void dir_lazy(long i, const char* field, Message message) {
        if (room(true)) dir(i, field, message());
    }
    template <typename Message>
    void file_lazy(long i, const char* field, Message message) {
        if (room(false)) file(i, field, message());
    }

    void whole_file(const char* table, std::size_t size, std::size_t record) {
        // The two tests are independent, so a table can be reported both for a partial record and
        // for too many records. With 64-byte records, 130 bytes leave 130 % 64 = 2 over.
        if (size % record != 0)
            add({table, -1, "",
                 to_string(size) + " bytes are not a whole number of " + to_string(record) +
                     "-byte records: a partial record of " + to_string(size % record) + " bytes trails record " +
                     to_string(size / record)});
        if (size / record > static_cast<std::size_t>(kMaxRecords))
            add({table, -1, "",
                 "holds " + to_string(size / record) + " records; at most " + to_string(kMaxRecords) +
                     " can be numbered"});
    }

    // The field's text up to its zero, or nothing when it has no zero or is not UTF-8.
    template <typename Report>
    std::optional<std::string> text(std::span<const std::uint8_t> rec, std::size_t offset, std::size_t size,
                                    Report report) {
        // The reporter is passed in because both tables have text fields; it adds the table,
        // record and field name to the message.
        const auto field = rec.subspan(offset, size);
        const auto zero = std::ranges::find(field, 0);
        if (zero == field.end()) {
            report("has no terminating zero within its " + to_string(size) + " bytes (at most " + to_string(size - 1) +
                   " bytes of text fit)");
            return std::nullopt;
        }
        // Bytes after the first zero are neither kept nor checked.
        std::string s(field.begin(), zero);
        if (const auto bad = first_invalid_utf8(s); bad != std::string::npos) {
            report("is not valid UTF-8 (byte " + to_string(bad) + " of the text)");
            return std::nullopt;
        }
        return s;
    }

    void read_dirs() {
        for (long i = 0; i < nd_; ++i) {
            const auto rec = dir_bytes_.subspan(static_cast<std::size_t>(i) * kDirRecordSize, kDirRecordSize);
            // Offsets count from the start of this record, not of the table.
            const auto f = [&](std::size_t off) { return static_cast<long>(get_i16(rec, off)); };
            Dir d{f(dir_offset::parent),      f(dir_offset::level),      f(dir_offset::first_child),
                  f(dir_offset::child_count), f(dir_offset::first_file), f(dir_offset::file_count),
                  f(dir_offset::total_files)};
            d.name =
                text(rec, dir_offset::name, kNameFieldSize, [&](std::string what) { dir(i, "Name", std::move(what)); });

            // Record 0 is tested for level 0 alone, so a wrong root level gives one message and
            // not a range message as well.
            if (i == 0 && d.level != 0)
                dir(i, "xLevel", "is " + to_string(d.level) + "; record 0 is the root and must have level 0");
            else if (d.level < 0 || d.level > kMaxDirLevel)
                dir(i, "xLevel",
                    "is " + to_string(d.level) + "; directories have levels 0 to " + to_string(kMaxDirLevel));

            // A count of 0 leaves children_ok false and xFirstChild unchecked, since the range is
            // empty and its start means nothing.
            if (d.child_count < 0) {
                dir(i, "xChildCount", "is negative (" + to_string(d.child_count) + ")");
            } else if (d.child_count > 0) {
                // This does not rule the range out: if it lies in the table, its subdirectories
                // are still followed and checked.
                if (d.level == kMaxDirLevel)
                    dir(i, "xChildCount",
                        "is " + to_string(d.child_count) + ", but a level-" + to_string(kMaxDirLevel) +
                            " directory cannot have subdirectories");
                // The end may equal the table size: with 5 records, first 3 and count 2 reach 5
                // and pass, while count 3 reaches 6 and fails. Later passes index the children
                // without another test, relying on children_ok.
                if (d.first_child < 0 || d.first_child + d.child_count > nd_)
                    dir(i, "xFirstChild",
                        "subdirectories " + range(d.first_child, d.child_count) +
                            " lie outside the table (records 0.." + to_string(nd_ - 1) + ")");
                else
                    d.children_ok = true;
            }

            if (d.file_count < 0) dir(i, "xFileCount", "is negative (" + to_string(d.file_count) + ")");
            // The comparison with the own files needs both numbers to be non-negative; a negative
            // one has its own message already.
            if (d.total_files < 0)
                dir(i, "xTotalFiles", "is negative (" + to_string(d.total_files) + ")");
            else if (d.file_count >= 0 && d.total_files < d.file_count)
                dir(i, "xTotalFiles",
                    "is " + to_string(d.total_files) + ", less than the directory's own " + to_string(d.file_count) +
                        " files (xFileCount)");
            // A start equal to the number of file records is allowed, as a directory without files
            // may stand at the end. The tests form a chain, so one bad start does not also give
            // range messages. With 10 files, start 8 and total 3 reach 11 and fail. The own count
            // is tested last, for records whose total is too small to show the overrun.
            if (d.first_file < 0 || d.first_file > nf_)
                dir(i, "xFirstFile",
                    "is " + to_string(d.first_file) + ", outside FILES2.DB (0.." + to_string(nf_) + ")");
            else if (d.total_files > 0 && d.first_file + d.total_files > nf_)
                dir(i, "xTotalFiles",
                    "subtree files " + range(d.first_file, d.total_files) + " run past the last record of FILES2.DB (" +
                        to_string(nf_ - 1) + ")");
            else if (d.file_count > 0 && d.first_file + d.file_count > nf_)
                dir(i, "xFileCount",
                    "own files " + range(d.first_file, d.file_count) + " run past the last record of FILES2.DB (" +
                        to_string(nf_ - 1) + ")");
            // Added even when the record is broken, so that an index in dirs_ is the same as the
            // record number.
            dirs_.push_back(d);
        }
    }

    void link_children() {
        // For each directory, the record that first listed it as a subdirectory, or -1 while none
        // has.
        std::vector<long> claimed(static_cast<std::size_t>(nd_), -1);
        for (long i = 0; i < nd_; ++i) {
            const Dir& d = dirs_[static_cast<std::size_t>(i)];
            if (!d.children_ok) continue;
            for (long c = d.first_child; c < d.first_child + d.child_count; ++c) {
                const Dir& child = dirs_[static_cast<std::size_t>(c)];
                long& owner = claimed[static_cast<std::size_t>(c)];
                // The first claim stays, so further claims are all reported against the same
                // record. Level and Parent are still compared with the later claimant below.
                if (owner >= 0)
                    dir_lazy(c, "", [&] {
                        return "is listed as a subdirectory of both record " + to_string(owner) + " and record " +
                               to_string(i);
                    });
                else
                    owner = i;
                // This also catches loops: going down one step must raise the level by 1, so a
                // directory that leads back to itself fails somewhere on the way. A wrong level
                // hides the Parent test, which therefore runs only on children whose level fits.
                if (child.level != d.level + 1)
                    dir_lazy(c, "xLevel", [&] {
                        return "is " + to_string(child.level) + ", but as a subdirectory of record " + to_string(i) +
                               " (level " + to_string(d.level) + ") it must be " + to_string(d.level + 1);
                    });
                else if (child.level >= 2 && child.parent != i)
                    dir_lazy(c, "Parent", [&] {
                        return "is " + to_string(child.parent) + ", but the directory is a subdirectory of record " +
                               to_string(i);
                    });
            }
        }
        // Extra level-0 records are roots of further trees; anything else must hang below one.
        for (long i = 1; i < nd_; ++i)
            if (claimed[static_cast<std::size_t>(i)] < 0 && dirs_[static_cast<std::size_t>(i)].level != 0)
                dir(i, "", "is not a subdirectory of any directory (no xFirstChild/xChildCount range includes it)");
    }

    void count_files() {
        for (long i = 0; i < nd_; ++i) {
            const Dir& d = dirs_[static_cast<std::size_t>(i)];
            // Without a usable child range the sum below would be incomplete and the total would
            // look wrong for a second reason. Directories with no children go on, with nothing to
            // add.
            if (!d.children_ok && d.child_count != 0) continue;
            long below = 0;
            // Files lie in tree order: the directory's own, then the subtrees of its children.
            // With first file 10, 2 own files and children of 3 and 4 files, the children must
            // start at 12 and 15 and the total must be 9.
            long next = d.first_file + d.file_count;  // where the next subtree must start
            for (long c = d.first_child; d.children_ok && c < d.first_child + d.child_count; ++c) {
                const Dir& child = dirs_[static_cast<std::size_t>(c)];
                // An empty subtree takes no place, so its start is not compared and the next
                // child's expected start stays as it is.
                if (child.total_files <= 0) continue;
                below += child.total_files;
                if (child.first_file != next)
                    dir_lazy(c, "xFirstFile", [&] {
                        return "is " + to_string(child.first_file) + ", but its subtree must start at " +
                               to_string(next) + ", after the own files of record " + to_string(i) +
                               " and the subtrees of the subdirectories listed before it";
                    });
                // Moves on from the expected start, not the stored one, so one misplaced child
                // does not make those after it look misplaced.
                next += child.total_files;
            }
            // Children count with their stored totals, so a wrong total deep down is reported at
            // its own record, and the parent is measured against the number as stored.
            if (d.file_count >= 0 && d.total_files != d.file_count + below)
                dir(i, "xTotalFiles",
                    "is " + to_string(d.total_files) + ", but the directory's own " + to_string(d.file_count) +
                        " files and its subdirectories' " + to_string(below) + " add up to " +
                        to_string(d.file_count + below));
            // The rules allow it, the builder never writes it: xFirstFile of such a folder
            // names whatever track follows its place, and that is what choosing it plays.
            else if (d.level > 0 && d.file_count == 0 && d.total_files == 0)
                dir(i, "xTotalFiles",
                    "is 0: " + (d.name ? "folder \"" + *d.name + "\"" : std::string("the folder")) +
                        " holds no track, in it or below it; the player lists it, but choosing "
                        "it plays a track of another folder");
        }
    }

    void claim_files() {
        // Sized by the file table, with -1 for a record that no directory has claimed.
        owner_.assign(static_cast<std::size_t>(nf_), -1);
        for (long i = 0; i < nd_; ++i) {
            const Dir& d = dirs_[static_cast<std::size_t>(i)];
            if (d.first_file < 0 || d.file_count <= 0) continue;
            // Cut off at the end of the file table, because read_dirs reports an overrun but keeps
            // the numbers. With 10 files, start 8 and count 5, only records 8 and 9 are claimed.
            for (long f = d.first_file; f < std::min(d.first_file + d.file_count, nf_); ++f) {
                long& owner = owner_[static_cast<std::size_t>(f)];
                // The first directory keeps the file, and check_files later compares Parent with
                // that one alone.
                if (owner >= 0)
                    file_lazy(f, "", [&] {
                        return "lies among the own files of both directory " + to_string(owner) + " and directory " +
                               to_string(i);
                    });
                else
                    owner = i;
            }
        }
    }

    void check_filename(long j, const std::string& name) {
        auto bad = [&](std::string what) { file(j, "Filename", std::move(what)); };
        // Returns at once, since front() below needs at least one character. The other tests do
        // not return, so one name can give several messages.
        if (name.empty()) return bad("is empty");
        if (name.find('/') != std::string::npos) bad("contains '/'; the parts of a path are separated by '\\'");
        if (name.front() == '\\') bad("starts with '\\'; the path must be relative to the music root");
        if (const auto at = first_control_byte(name); at != std::string::npos)
            bad("contains a control byte (" + hex_byte(name[at]) + ", byte " + to_string(at) +
                " of the text), which drive C: does not open");
        std::string_view rest = name;
        // Flags rather than messages in the loop, so a name with several ".." parts is reported
        // once for them.
        bool empty_part = false, here = false, up = false;
        while (true) {
            // "A\..\b.mp3" is split into "A", ".." and "b.mp3". The last part is tested before the
            // loop ends, so a trailing '\' shows up as an empty part.
            const auto sep = rest.find('\\');
            const std::string_view part = rest.substr(0, sep);
            empty_part |= part.empty();
            here |= part == ".";
            up |= part == "..";
            if (sep == std::string_view::npos) break;
            rest.remove_prefix(sep + 1);
        }
        // A leading '\' makes the first part empty too; that was reported above, so it is not
        // reported again here.
        if (empty_part && name.front() != '\\') bad("has an empty part (\"\\\\\" or a trailing '\\')");
        if (here) bad("has a \".\" part, which drive C: does not open");
        if (up) bad("has a \"..\" part, which leads out of the music root");
    }

    void check_files() {
        for (long j = 0; j < nf_; ++j) {
            const auto rec = file_bytes_.subspan(static_cast<std::size_t>(j) * kFileRecordSize, kFileRecordSize);
            const long parent = get_i16(rec, file_offset::parent);
            const long level = get_i16(rec, file_offset::level);
            // Called for its reports alone; no later check uses the name.
            text(rec, file_offset::name, kNameFieldSize, [&](std::string what) { file(j, "Name", std::move(what)); });
            if (const auto name = text(rec, file_offset::filename, kFilenameFieldSize,
                                       [&](std::string what) { file(j, "Filename", std::move(what)); }))
                check_filename(j, *name);

            if (level < 1 || level > kMaxFileLevel)
                file(j, "xLevel", "is " + to_string(level) + "; files have levels 1 to " + to_string(kMaxFileLevel));
            const long owner = owner_[static_cast<std::size_t>(j)];
            // Must come first: the next branch uses Parent as an index into dirs_.
            if (parent < 0 || parent >= nd_) {
                file(j, "Parent",
                     "is " + to_string(parent) + ", not a record of DIRS.DB (0.." + to_string(nd_ - 1) + ")");
            } else if (owner < 0) {
                const Dir& p = dirs_[static_cast<std::size_t>(parent)];
                file(j, "Parent",
                     "names directory " + to_string(parent) + ", but the file is not among its own files (" +
                         (p.file_count > 0 ? "records " + range(p.first_file, p.file_count) : "it has none") +
                         ") nor those of any other directory");
            } else if (owner != parent) {
                file(j, "Parent",
                     "is " + to_string(parent) + ", but the file lies among the own files of directory " +
                         to_string(owner));
            }
            // The directory whose range holds the file counts for more than the stored Parent,
            // which is used only when no range claims the file.
            const long dir_index = owner >= 0 ? owner : parent;
            // A level outside the allowed range was reported above and is not compared again. A
            // file lies one level below its directory: in a level-2 directory it must have level
            // 3.
            if (dir_index >= 0 && dir_index < nd_ && level >= 1 && level <= kMaxFileLevel) {
                const long dir_level = dirs_[static_cast<std::size_t>(dir_index)].level;
                if (level != dir_level + 1)
                    file(j, "xLevel",
                         "is " + to_string(level) + ", but its directory (record " + to_string(dir_index) + ", level " +
                             to_string(dir_level) + ") makes it " + to_string(dir_level + 1));
            }
        }
    }

    std::span<const std::uint8_t> dir_bytes_, file_bytes_;
    long nd_, nf_;
    std::vector<Dir> dirs_;
    std::vector<long> owner_;  // directory whose own files include the file record, or -1
    const ViolationSink& report_;
    const long max_;
    long listed_dirs_ = 0, listed_files_ = 0;
    CheckCounts counts_;
};

}  // namespace

// Gives for example "DIRS.DB record 4, xChildCount: is negative (-1)". Record and field are left
// out when they are -1 or empty.
std::string Violation::to_string() const {
    std::string s = table;
    if (record >= 0) s += " record " + std::to_string(record);
    if (!field.empty()) s += ", " + field;
    return s + ": " + what;
}

CheckCounts check_tables(std::span<const std::uint8_t> dirs, std::span<const std::uint8_t> files,
                         const ViolationSink& report, long max_per_table, CheckStats* stats) {
    return Checker(dirs, files, report, max_per_table).run(stats);
}

std::vector<Violation> check_tables(std::span<const std::uint8_t> dirs, std::span<const std::uint8_t> files,
                                    CheckStats* stats) {
    std::vector<Violation> all;
    // The limit is the largest long, so in practice everything is listed; the returned counts
    // would add nothing and are dropped.
    check_tables(
        dirs, files, [&](const Violation& v) { all.push_back(v); }, std::numeric_limits<long>::max(), stats);
    return all;
}

CheckCounts check_dir(const fs::path& dir, const ViolationSink& report, long max_per_table, CheckStats* stats) {
    // Both tables are held in memory here until the check returns, because the checker only looks
    // at the bytes and does not own them.
    const auto dirs = read_file(dir / kDirsFileName);
    const auto files = read_file(dir / kFilesFileName);
    return check_tables(dirs, files, report, max_per_table, stats);
}

std::vector<Violation> check_dir(const fs::path& dir, CheckStats* stats) {
    std::vector<Violation> all;
    check_dir(
        dir, [&](const Violation& v) { all.push_back(v); }, std::numeric_limits<long>::max(), stats);
    return all;
}

}  // namespace mkdb
