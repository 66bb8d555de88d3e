// kardo-mkdb: builds the player's track tables from a music folder, or checks them.
#include "mkdb/check.h"
#include "mkdb/listing.h"
#include "mkdb/model.h"
#include "mkdb/scan.h"
#include "mkdb/tables.h"
#include "version/version.h"

#include <CLI/CLI.hpp>

#include <filesystem>
#include <iostream>
#include <string>

namespace fs = std::filesystem;
using namespace mkdb;

namespace {

constexpr const char* kTool = "kardo-mkdb";

// Building and checking share status 1, which is why two names have the same value. kUsage also
// serves for folders and tables that cannot be read or written.
enum Exit { kOk = 0, kNoTables = 1, kViolations = 1, kUsage = 2 };

const char* const kDescription =
    "Builds the track tables DIRS.DB and FILES2.DB of the player from a folder of MP3 files,\n"
    "or checks existing tables.\n"
    "\n"
    "  kardo-mkdb [--dry-run] MUSIC_DIR OUT_DIR   build OUT_DIR/DIRS.DB and OUT_DIR/FILES2.DB\n"
    "  kardo-mkdb --check DIR                     check DIR/DIRS.DB and DIR/FILES2.DB\n"
    "  kardo-mkdb --list DIR                      list the library in DIR as the player shows it\n";

// The figures are plain text and do not follow the code: the 100 per table repeats kMaxListed, and
// the exit statuses repeat the values of Exit. Change them together.
const char* const kFooter =
    "Building:\n"
    "  Every *.mp3 file (any case) below MUSIC_DIR becomes a track. Folders and files are\n"
    "  listed in natural order (\"Track 2\" before \"Track 10\", case and accents ignored).\n"
    "  A track is named by the title of its tag, or else by its file name without the\n"
    "  extension; a folder by its own name. Names longer than 49 bytes are cut at a\n"
    "  character boundary and listed. Folders without tracks are left out, as are hidden\n"
    "  entries (names starting with '.') and links leading out of MUSIC_DIR, which the\n"
    "  player cannot open. OUT_DIR is created if needed; the tables are replaced only when\n"
    "  both have been written.\n"
    "\n"
    "  Tracks that cannot be stored are skipped and each is reported on standard error with\n"
    "  the reason: deeper than 5 levels (folders at most 4 below MUSIC_DIR), path longer than\n"
    "  255 bytes, more than 32767 tracks or folders, names that are not UTF-8 or contain '\\'\n"
    "  or a control byte, names differing only in letter case, files or folders that cannot\n"
    "  be read. Folders more than 32 levels below MUSIC_DIR are not searched (each is\n"
    "  reported).\n"
    "\n"
    "Checking:\n"
    "  --check reads the two tables in DIR and prints each violation of the table layout and\n"
    "  content rules on standard output, one a line: table, record number, field, what is wrong;\n"
    "  at most 100 per table, then the count of the rest. A folder that holds no track (the\n"
    "  builder never writes one) is named and counted too: the player, told to play it, plays\n"
    "  a track of another folder.\n"
    "\n"
    "Listing:\n"
    "  --list prints one line per folder and track, in the folder tree: a track's global\n"
    "  number (what the player's z key takes); the level at which the player lists the\n"
    "  entry and its number there (the s or t key); its name; the car radio's display\n"
    "  (eight characters) with the disc and track the radio gets while that level plays;\n"
    "  the page and item of the phone's menu that lists it and the item's text, as the\n"
    "  phone's menu sends it when opened or paged forward. Tables in which --check finds\n"
    "  anything are not listed.\n"
    "\n"
    "Exit status:\n"
    "  0  tables written (also when tracks were skipped), --check found no violation, or\n"
    "     --list listed the library\n"
    "  1  no tables written because no playable file was found (or, a bug, the new tables\n"
    "     failed the check); --check found violations; --list was given tables in which\n"
    "     --check finds something\n"
    "  2  bad command line, MUSIC_DIR missing or unreadable, OUT_DIR not writable, tables\n"
    "     missing or unreadable for --check or --list\n";

// Returns the status so that a caller can report and leave in one statement.
int usage_error(const std::string& message) {
    std::cerr << kTool << ": " << message << "\nRun '" << kTool << " --help' for usage.\n";
    return kUsage;
}

// An empty `rel` stands for the music folder itself; joining it would add a trailing separator.
// "Music" and "A/b.mp3" give "Music/A/b.mp3".
std::string shown(const fs::path& music_dir, const std::string& rel) {
    return rel.empty() ? music_dir.generic_string() : (music_dir / rel).generic_string();
}

// Zero takes the plural form, as in "0 tracks".
std::string plural(std::size_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

// Violations listed per table; a table broken in every record has millions.
constexpr long kMaxListed = 100;

// Why `p` cannot be used as a folder ("" when it can); `missing` when it does not exist.
std::string folder_problem(const fs::path& p, const std::string& missing) {
    // The overloads with an error code report through `ec` and do not throw for a filesystem
    // error, so the callers need no try block around this test.
    std::error_code ec;
    if (fs::is_directory(p, ec)) return {};
    if (fs::exists(p, ec)) return p.string() + " is not a folder";
    // exists() clears `ec` when the path is merely absent, so an error left here is a real one,
    // such as a denied permission, and absence falls through to `missing`.
    if (ec) return "cannot use " + p.string() + ": " + ec.message();
    return missing;
}

// Violations and the summary are the result and go to standard output; what prevents the check
// goes to standard error with status 2. That way a table that cannot be read is told apart from
// one that breaks the rules.
int run_check(const fs::path& dir) {
    if (const std::string why = folder_problem(dir, dir.string() + " is not a folder"); !why.empty())
        return usage_error(why);
    CheckStats stats;
    CheckCounts counts;
    try {
        // The sink prints during the check, so violations appear ahead of the summary, which needs
        // the finished counts.
        counts = check_dir(
            dir, [](const Violation& v) { std::cout << v.to_string() << "\n"; }, kMaxListed, &stats);
    } catch (const fs::filesystem_error& e) {
        std::cerr << kTool << ": cannot read " << e.path1().string() << ": " << e.code().message() << "\n";
        return kUsage;
    }
    // One line for each table that went past the bound: with 250 violations in DIRS.DB, 100 have
    // been printed and this reports 150 more.
    for (const auto& [table, rest] :
         {std::pair{kDirsFileName, counts.unlisted_dirs}, std::pair{kFilesFileName, counts.unlisted_files}})
        if (rest > 0)
            std::cout << table << ": " << plural(static_cast<std::size_t>(rest), "more violation", "more violations")
                      << " not listed\n";
    std::cout << kTool << ": " << dir.string() << ": " << plural(stats.dirs, "folder", "folders") << ", "
              << plural(stats.files, "track", "tracks") << "; ";
    // total() includes the unlisted violations, so the status does not depend on kMaxListed.
    if (counts.total() == 0) {
        std::cout << "no violations\n";
        return kOk;
    }
    std::cout << plural(static_cast<std::size_t>(counts.total()), "violation", "violations") << "\n";
    return kViolations;
}

// Checks first, with a bound of 0 and a sink that does nothing: every violation is then merely
// counted as unlisted, and total() still gives the full number. The tables are decoded only when
// that number is 0, because list_library follows their indices untested.
int run_list(const fs::path& dir) {
    if (const std::string why = folder_problem(dir, dir.string() + " is not a folder"); !why.empty())
        return usage_error(why);
    Tables tables;
    try {
        // Tables that break the rules the player relies on have no listing that means
        // anything; an empty folder, which no build writes, is left to --check as well.
        if (const long found = check_dir(
                                   dir, [](const Violation&) {}, 0)
                                   .total();
            found > 0) {
            // Goes to standard error, so that standard output stays empty when there is no
            // listing.
            std::cerr << kTool << ": " << dir.string() << ": " << kTool << " --check finds "
                      << plural(static_cast<std::size_t>(found), "fault", "faults")
                      << " in these tables; nothing listed\n";
            return kViolations;
        }
        // check_dir hands back only counts, so both files are read again here; a failure of this
        // second reading reaches the same handler.
        tables.dirs = decode_dirs(read_file(dir / kDirsFileName));
        tables.files = decode_files(read_file(dir / kFilesFileName));
    } catch (const fs::filesystem_error& e) {
        std::cerr << kTool << ": cannot read " << e.path1().string() << ": " << e.code().message() << "\n";
        return kUsage;
    }
    std::cout << kTool << ": " << dir.string() << ": " << plural(tables.dirs.size(), "folder", "folders") << ", "
              << plural(tables.files.size(), "track", "tracks");
    // Global track numbers start at 0, so 12 tracks give "0 to 11". Without the test, size() - 1
    // would wrap to a huge number for an empty table.
    if (!tables.files.empty()) std::cout << "; z takes 0 to " << tables.files.size() - 1;
    std::cout << "\n" << format_listing(list_library(tables.dirs, tables.files));
    return kOk;
}

// Scans, builds, reports, checks and then writes, in that order: every reason to give up with
// status 1 comes before the first change to OUT_DIR. Skipped tracks and shortened names are
// reported but do not alter the status.
int run_build(const fs::path& music_dir, const fs::path& out_dir, bool dry_run) {
    if (const std::string why = folder_problem(music_dir, "music folder " + music_dir.string() + " does not exist");
        !why.empty())
        return usage_error(why);

    ScanResult scan;
    try {
        // An exception ends the run with status 2, whereas what the scan notes in `problems` only
        // joins the list of skipped entries.
        scan = scan_music(music_dir);
    } catch (const fs::filesystem_error& e) {
        std::cerr << kTool << ": cannot read the music folder " << music_dir.string() << ": " << e.code().message()
                  << "\n";
        return kUsage;
    }
    BuildReport report;
    // Must precede build_tables, which gets the same report: assigned afterwards, the scan's
    // problems would replace whatever that call had put in `skipped`. Only `problems` is moved
    // from; scan.root is still needed.
    report.skipped = std::move(scan.problems);
    const Tables tables = build_tables(scan.root, report);

    // Printed before the test for an empty result, so that a run which finds nothing playable
    // still shows why each entry was left out.
    for (const Skipped& s : report.skipped)
        std::cerr << kTool << ": skipped " << shown(music_dir, s.path) << ": " << s.reason << "\n";
    for (const Shortened& s : report.shortened)
        std::cerr << kTool << ": shortened the name of " << shown(music_dir, s.path) << " from \"" << s.full
                  << "\" to \"" << s.stored << "\" (" << s.stored.size() << " bytes)\n";

    // Tests the tracks that were stored, not the files found: a folder whose tracks were all
    // skipped ends here too, before OUT_DIR is created.
    if (tables.files.empty()) {
        std::cerr << kTool << ": no playable files (*.mp3) in " << music_dir.string() << "; nothing written\n";
        return kNoTables;
    }
    // The builder's own output must pass the checker; a failure here is a bug, and
    // writing such tables would only move the fault into the player.
    const auto dirs_image = encode_dirs(tables.dirs);
    // The images serve the check alone; write_tables below is given the records.
    const auto files_image = encode_files(tables.files);
    // This overload has no bound, so every violation is printed.
    if (const auto violations = check_tables(dirs_image, files_image); !violations.empty()) {
        for (const Violation& v : violations) std::cerr << kTool << ": internal error: " << v.to_string() << "\n";
        std::cerr << kTool << ": the tables came out inconsistent; nothing written\n";
        return kNoTables;
    }

    // A dry run has passed the same scan, build and check by now and returns the same status,
    // except that an OUT_DIR that cannot be written goes unnoticed.
    if (!dry_run) {
        try {
            // Creates missing parent folders as well and accepts a folder that already exists.
            fs::create_directories(out_dir);
            write_tables(tables, out_dir);
        } catch (const fs::filesystem_error& e) {
            std::cerr << kTool << ": cannot write the tables to " << out_dir.string() << ": " << e.code().message()
                      << "\n";
            return kUsage;
        }
    }
    // A build ends with a line such as "kardo-mkdb: 12 tracks in 1 folder written to out; 0
    // skipped, 1 name shortened".
    std::cout << kTool << ": " << plural(tables.files.size(), "track", "tracks") << " in "
              << plural(tables.dirs.size(), "folder", "folders")
              << (dry_run ? " found (dry run, nothing written to " : " written to ") << out_dir.string()
              << (dry_run ? ")" : "") << "; " << report.skipped.size() << " skipped, "
              << plural(report.shortened.size(), "name", "names") << " shortened\n";
    return kOk;
}

}  // namespace

// Filesystem errors are caught where they arise; what is left (bad_alloc, an option table
// that CLI11 rejects) may as well end in terminate.
// NOLINTNEXTLINE(bugprone-exception-escape)
int main(int argc, char** argv) {
    CLI::App app{kDescription, kTool};
    app.footer(kFooter);
    app.set_version_flag("--version", std::string(kTool) + " " + kardo::version_text(), "Print the version and exit");
    // The options registered below store into these variables during parse(), so they must live
    // until it has returned.
    std::string check_dir_arg, list_dir_arg, music_arg, out_arg;
    bool dry_run = false;
    // The pointer is kept to ask later, through count(), whether the option was given.
    auto* check =
        app.add_option("--check", check_dir_arg, "Check the tables in DIR instead of building")->type_name("DIR");
    auto* list =
        app.add_option("--list", list_dir_arg, "List the library in DIR as the player shows it")->type_name("DIR");
    auto* dry = app.add_flag("-n,--dry-run", dry_run, "Scan and report, but write nothing");
    // Neither folder is marked as required, because --check and --list run without them; that both
    // are present for a build is tested after parsing.
    app.add_option("MUSIC_DIR", music_arg, "Folder with the MP3 files (the root of drive C:)")->type_name("DIR");
    app.add_option("OUT_DIR", out_arg, "Folder for DIRS.DB and FILES2.DB (drive B:)")->type_name("DIR");
    // A forbidden pair makes parse() throw, which ends as a usage error with status 2.
    dry->excludes(check);
    dry->excludes(list);
    list->excludes(check);

    // "--check=" with nothing after it would take the next argument as the folder.
    for (int i = 1; i < argc; ++i) {
        // Has to run before parse(), which would already have taken the next argument. "--check="
        // is reported as "--check: the value after '=' is empty".
        const std::string a = argv[i];
        if (a.size() > 3 && a.starts_with("--") && a.back() == '=')
            return usage_error(a.substr(0, a.size() - 1) + ": the value after '=' is empty");
    }
    try {
        // CLI11 signals --help and --version by exceptions derived from ParseError. Their handlers
        // must stand before the general one, or both requests would end as usage errors with
        // status 2.
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        std::cout << app.help();
        return kOk;
    } catch (const CLI::CallForVersion& e) {
        // For a version request, what() carries the text given to set_version_flag.
        std::cout << e.what() << "\n";
        return kOk;
    } catch (const CLI::ParseError& e) {
        return usage_error(e.what());
    }

    // count() rather than the string decides, so an option given with an empty value still selects
    // this mode and is refused by folder_problem instead of starting a build.
    if (check->count() > 0) {
        // Positional arguments fill MUSIC_DIR first, so testing music_arg alone shows whether any
        // was given.
        if (!music_arg.empty()) return usage_error("--check takes one folder and no other arguments");
        return run_check(check_dir_arg);
    }
    if (list->count() > 0) {
        if (!music_arg.empty()) return usage_error("--list takes one folder and no other arguments");
        return run_list(list_dir_arg);
    }
    // With a single folder on the command line, music_arg takes it and out_arg stays empty, which
    // ends here.
    if (music_arg.empty() || out_arg.empty()) return usage_error("expected MUSIC_DIR and OUT_DIR");
    return run_build(music_arg, out_arg, dry_run);
}
