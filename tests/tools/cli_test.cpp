/*
 * Runs the kardo-mkdb executable through the shell and checks its exit status, standard output and
 * standard error. Each call of mkdb() redirects the output into a temporary folder of its own, and
 * the Cli fixture prepares fresh inputs for each test. Tests that check or list tables first put
 * them into out(), by a build run or with write_tables. Status 0 stands for success, 1 for tables
 * with violations or a folder without tracks, and 2 for arguments or folders that cannot be used.
 */
#include "support.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <sys/wait.h>

namespace mkdb::test {
namespace {

using ::testing::HasSubstr;

// A status of -1 means that the command did not end by a normal exit, so it cannot be mistaken for
// one of the program's own statuses.
struct Result {
    int status = -1;
    std::string out, err;
};

// Single quotes keep the shell from splitting or expanding the path. The path itself must not
// contain a single quote, which would end the quoting early.
std::string quote(const fs::path& p) { return "'" + p.string() + "'"; }

std::string slurp(const fs::path& p) {
    const auto bytes = read_file(p);
    return std::string(bytes.begin(), bytes.end());
}

// The arguments go to the shell as they are, so that one string can hold several; callers quote
// the paths in it. std::system returns a wait status, from which WEXITSTATUS takes the exit code.
// Both output files are read while the result is built, before `io` goes out of scope.
Result mkdb(const std::string& args) {
    TempDir io;
    const std::string cmd = quote(KARDO_MKDB_EXE) + " " + args + " >" + quote(io / "out") + " 2>" + quote(io / "err");
    const int rc = std::system(cmd.c_str());
    return Result{WIFEXITED(rc) ? WEXITSTATUS(rc) : -1, slurp(io / "out"), slurp(io / "err")};
}

class Cli : public ::testing::Test {
protected:
    // Each entry serves a certain outcome. Intro.mp3 is a plain track, and the name of 52 letters
    // is too long for the 50-byte name field. deep.mp3 lies below five folders and would have
    // level 6, one more than a file may have. The link named loop points to itself, so resolving
    // it fails, and no-tables is an existing folder without tables.
    Cli() {
        touch_all(music(), {"Intro.mp3", std::string(52, 'n') + ".mp3", "1/2/3/4/5/deep.mp3"});
        touch(tmp_ / "plain-file");
        fs::create_symlink(tmp_ / "loop", tmp_ / "loop");
        fs::create_directories(tmp_ / "no-tables");
    }
    fs::path music() const { return tmp_ / "music"; }
    // Neither of the two folders exists at first, so a build has to create both, and a dry run can
    // be recognised by their absence.
    fs::path out() const { return tmp_ / "out" / "tables"; }
    std::string at(const std::string& rel) const { return quote(tmp_ / rel); }

    TempDir tmp_;
};

TEST_F(Cli, RefusesBadUsageWithOneMessageAndStatus2) {
    // Each pair is an argument string and a part of the message. The output folder below
    // plain-file cannot be created because its parent is a regular file. A name of 300 letters
    // exceeds the 255 bytes that common file systems allow. In "--check= DIR" the value is empty
    // and the folder is a separate argument.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", "expected MUSIC_DIR and OUT_DIR"},
        {at("music"), "expected MUSIC_DIR and OUT_DIR"},
        {at("music") + " " + at("out") + " extra", "extra"},
        {"--bogus", "--bogus"},
        {at("missing") + " " + at("out"), "does not exist"},
        {at("plain-file") + " " + at("out"), "is not a folder"},
        {at("music") + " " + at("plain-file/tables"), "cannot write the tables"},
        {"--check", "--check"},
        {"--check " + at("no-tables") + " " + at("music"), "no other arguments"},
        {"--check " + at("missing"), "is not a folder"},
        {"--check " + at("no-tables"), "cannot read"},
        {"--check " + at("loop"), "cannot use " + (tmp_ / "loop").string() + ": Too many levels of symbolic links"},
        {"--check " + at(std::string(300, 'x')), "File name too long"},
        {at("loop") + " " + at("out"), "Too many levels of symbolic links"},
        {"--check= " + at("no-tables"), "--check: the value after '=' is empty"},
        {"-n --check " + at("no-tables"), "excludes"},
        {"--list", "--list"},
        {"--list " + at("no-tables") + " " + at("music"), "--list takes one folder and no other arguments"},
        {"--list " + at("missing"), "is not a folder"},
        {"--list " + at("no-tables"), "cannot read"},
        {"--list " + at("no-tables") + " --check " + at("no-tables"), "excludes"},
        {"-n --list " + at("no-tables"), "excludes"},
    };
    for (const auto& [args, message] : cases) {
        const Result r = mkdb(args);
        EXPECT_EQ(r.status, 2) << args;
        EXPECT_THAT(r.err, HasSubstr(message)) << args;
        // The message belongs on standard error alone, so that a caller who reads standard output
        // gets nothing from a refused run.
        EXPECT_EQ(r.out, "") << args;
    }
}

TEST_F(Cli, HelpShowsBothUsagesAndTheExitStatus) {
    const Result r = mkdb("--help");
    EXPECT_EQ(r.status, 0);
    EXPECT_THAT(r.out, HasSubstr("kardo-mkdb [--dry-run] MUSIC_DIR OUT_DIR"));
    EXPECT_THAT(r.out, HasSubstr("kardo-mkdb --check DIR"));
    EXPECT_THAT(r.out, HasSubstr("kardo-mkdb --list DIR"));
    EXPECT_THAT(r.out, HasSubstr("Exit status"));
}

TEST_F(Cli, VersionIsOneLineWithTheBuildsVersion) {
    // --version must win even next to a --check that would fail with status 2. The first element
    // is spelled as a std::string because both elements of the list need the same type.
    for (const std::string& args : {std::string("--version"), "--check " + at("no-tables") + " --version"}) {
        const Result r = mkdb(args);
        EXPECT_EQ(r.status, 0) << args;
        EXPECT_EQ(r.err, "") << args;
        // MatchesRegex has to match the whole output, so a second line would fail. The part with
        // the git revision is optional.
        EXPECT_THAT(r.out,
                    ::testing::MatchesRegex("kardo-mkdb " KARDO_VERSION "( \\(git [0-9a-f]{12}(, modified)?\\))?\n"));
    }
}

TEST_F(Cli, BuildsReportsAndChecks) {
    const Result build = mkdb(quote(music()) + " " + quote(out()));
    EXPECT_EQ(build.status, 0) << build.err;
    // Intro.mp3 and the long name are the two tracks, both in the music folder itself. The folders
    // 1 to 5 held only the skipped file and get no record, which leaves one folder. The long name
    // is cut from 52 to 49 bytes, leaving room for the terminating zero in its 50-byte field.
    EXPECT_EQ(build.out,
              "kardo-mkdb: 2 tracks in 1 folder written to " + out().string() + "; 1 skipped, 1 name shortened\n");
    EXPECT_THAT(build.err, HasSubstr("kardo-mkdb: skipped " + (music() / "1/2/3/4/5/deep.mp3").string() +
                                     ": it lies 6 levels deep"));
    EXPECT_THAT(build.err,
                HasSubstr("kardo-mkdb: shortened the name of " + (music() / (std::string(52, 'n') + ".mp3")).string() +
                          " from \"" + std::string(52, 'n') + "\" to \"" + std::string(49, 'n') + "\" (49 bytes)"));

    const Result check = mkdb("--check " + quote(out()));
    EXPECT_EQ(check.status, 0) << check.out;
    EXPECT_EQ(check.out, "kardo-mkdb: " + out().string() + ": 1 folder, 2 tracks; no violations\n");
}

TEST_F(Cli, CheckListsViolationsAndExits1) {
    ASSERT_EQ(mkdb(quote(music()) + " " + quote(out())).status, 0);
    auto files = read_file(out() / "FILES2.DB");
    files[2] = 3;  // xLevel of the first track
    // The temporary stream is closed at the end of this statement, so the changed bytes are on
    // disk before the next run reads them.
    std::ofstream(out() / "FILES2.DB", std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(files.data()), static_cast<std::streamsize>(files.size()));
    const Result r = mkdb("--check " + quote(out()));
    EXPECT_EQ(r.status, 1);
    EXPECT_THAT(r.out,
                HasSubstr("FILES2.DB record 0, xLevel: is 3, but its directory (record 0, level 0) makes it 1\n"));
    EXPECT_THAT(r.out, HasSubstr("; 1 violation\n"));
}

TEST_F(Cli, CheckOfTablesBrokenInEveryRecordListsABoundedNumber) {
    fs::create_directories(out());
    // Every record claims all 1,000 as its subdirectories, as in the checker's own test. Here no
    // file exists, so only DIRS.DB reaches its bound: 100 violations, one line with the number not
    // listed and the summary make 102 lines.
    std::vector<DirRecord> dirs(1000, DirRecord{0, 1, 0, 1000, 0, 0, 0, "d"});
    dirs[0].level = 0;
    write_tables(Tables{dirs, {}}, out());
    const Result r = mkdb("--check " + quote(out()));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 102)
        << "a hundred violations, the rest counted, the summary";
    EXPECT_THAT(r.out, ::testing::ContainsRegex("\nDIRS.DB: [0-9]+ more violations not listed\n"));
    EXPECT_THAT(r.out, HasSubstr("; 1999000 violations\n")) << "999 of them the folders below the root, each empty";
}

TEST_F(Cli, ListsTheLibraryAndRefusesTablesThatBreakTheRules) {
    ASSERT_EQ(mkdb(quote(music()) + " " + quote(out())).status, 0);
    const Result r = mkdb("--list " + quote(out()));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // The radio column starts at the same place in each line: 22 characters of heading and 49
    // blanks make 71, as do 20 + 5 + 46 for Intro and 20 + 49 + 2 for the long name. The tracks
    // are items 3 and 4 because the first page of the root has two fixed items in front.
    EXPECT_EQ(r.out, "kardo-mkdb: " + out().string() +
                         ": 1 folder, 2 tracks; z takes 0 to 1\n"
                         "    z  level  no  name" +
                         std::string(49, ' ') +
                         "radio                           phone\n"
                         "       1          music/" +
                         std::string(47, ' ') +
                         "disc 1 of 2                     title \"music\"\n"
                         "    0  1  t1        Intro" +
                         std::string(46, ' ') +
                         "\"Intro   \" disc 1 track 1 of 2  page 1 item 3 \"Intro\"\n"
                         "    1  1  t2        " +
                         std::string(49, 'n') + "  \"nnnnnnnn\" disc 1 track 2 of 2  page 1 item 4 \"" +
                         std::string(49, 'n') + "\"\n");

    auto files = read_file(out() / "FILES2.DB");
    files[2] = 3;  // xLevel of the first track
    std::ofstream(out() / "FILES2.DB", std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(files.data()), static_cast<std::streamsize>(files.size()));
    // Broken tables must not give a partial listing: standard output stays empty, and the message
    // on standard error points to --check, which names the faults.
    const Result broken = mkdb("--list " + quote(out()));
    EXPECT_EQ(broken.status, 1);
    EXPECT_EQ(broken.out, "");
    EXPECT_EQ(broken.err, "kardo-mkdb: " + out().string() +
                              ": kardo-mkdb --check finds 1 fault in these tables; "
                              "nothing listed\n");
}

TEST_F(Cli, DryRunWritesNothing) {
    const Result r = mkdb("--dry-run " + quote(music()) + " " + quote(out()));
    EXPECT_EQ(r.status, 0);
    EXPECT_THAT(r.out, HasSubstr("dry run, nothing written"));
    EXPECT_FALSE(fs::exists(out()));
}

TEST_F(Cli, AFolderWithoutTracksGivesStatus1AndNoTables) {
    // The subfolder shows that folders alone do not count as content. Status 1 sets this apart
    // from unusable arguments, which give 2.
    fs::create_directories(tmp_ / "silence" / "sub");
    const Result r = mkdb(at("silence") + " " + quote(out()));
    EXPECT_EQ(r.status, 1);
    EXPECT_THAT(r.err, HasSubstr("no playable files"));
    EXPECT_FALSE(fs::exists(out() / "DIRS.DB"));
}

}  // namespace
}  // namespace mkdb::test
