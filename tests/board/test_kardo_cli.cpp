// The host executable as a user runs it: options, exit statuses, what goes to
// standard output and standard error, pacing to the wall clock.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fcntl.h>
#include <grp.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <csignal>
#include <optional>
#include <poll.h>
#include <pty.h>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

#include "board/scenario/verbs.h"
#include "board/run/wiring.h"
#include "support/audio.h"
#include "support/run.h"
#include "support/tables.h"

namespace {

namespace fs = std::filesystem;
using testing::HasSubstr;
using testing::StartsWith;

// The executable the build made for this test binary (a build dependency of it).
const fs::path kKardo = KARDO_EXE;

// The status stays -1 if the process could not be started or waited for, which matches no status
// that the tests expect.
struct Outcome {
    int status = -1;  // exit status, or 128 + signal
    std::string out, err;
    double wall = 0;  // seconds
};

// A file that does not exist yet reads as an empty string, so a poll may begin before the child
// has created its output.
std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// A running kardo. Files rather than pipes: nothing can block on a full pipe.
struct Proc {
    pid_t pid = -1;
    fs::path out, err;
    // Taken before the fork, so the wall time includes the start of the process and can only be
    // longer than the run itself.
    std::chrono::steady_clock::time_point t0;
};

// How a child runs: its standard input; the most bytes it may write to a file, a disk
// that fills up; its working folder ("" the test's); and as a user without privileges
// (nobody) when the test runs as root, for whom a file's mode would not count.
struct Child {
    fs::path in = "/dev/null";
    rlim_t file_limit = RLIM_INFINITY;
    fs::path cwd;
    bool unprivileged = false;
};

Proc start(const fs::path& kardo, const std::vector<std::string>& args, const Child& how = {}) {
    static int serial = 0;
    const fs::path dir = testlib::temp_folder("proc" + std::to_string(serial++));
    Proc p{-1, dir / "stdout", dir / "stderr", std::chrono::steady_clock::now()};
    std::vector<std::string> store{kardo.string()};
    store.insert(store.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& s : store) argv.push_back(s.data());
    argv.push_back(nullptr);
    p.pid = ::fork();
    if (p.pid == 0) {
        const int i = ::open(how.in.c_str(), O_RDONLY);
        const int o = ::open(p.out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int e = ::open(p.err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (i < 0 || o < 0 || e < 0) ::_exit(126);
        if (how.file_limit != RLIM_INFINITY) {
            // A write past the limit then fails (EFBIG) instead of ending the process.
            std::signal(SIGXFSZ, SIG_IGN);
            const rlimit lim{how.file_limit, how.file_limit};
            if (::setrlimit(RLIMIT_FSIZE, &lim) != 0) ::_exit(126);
        }
        if (!how.cwd.empty() && ::chdir(how.cwd.c_str()) != 0) ::_exit(126);
        if (how.unprivileged && ::geteuid() == 0) {
            constexpr uid_t kNobody = 65534;
            if (::setgroups(0, nullptr) != 0 || ::setresgid(kNobody, kNobody, kNobody) != 0 ||
                ::setresuid(kNobody, kNobody, kNobody) != 0)
                ::_exit(126);
        }
        ::dup2(i, 0);
        ::dup2(o, 1);
        ::dup2(e, 2);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    return p;
}

// A bound, not a speed: a run still going after two minutes hangs, and is killed so that
// its test fails instead of holding the suite.
constexpr auto kHangs = std::chrono::minutes(2);

Outcome wait(const Proc& p) {
    Outcome r;
    int ws = 0;
    if (p.pid < 0) return r;
    for (;;) {
        const pid_t got = ::waitpid(p.pid, &ws, WNOHANG);
        if (got == p.pid) break;
        if (got < 0) return r;
        if (std::chrono::steady_clock::now() - p.t0 > kHangs) {
            ADD_FAILURE() << "kardo still runs after " << kHangs.count() << " minutes: killed";
            ::kill(p.pid, SIGKILL);
            if (::waitpid(p.pid, &ws, 0) != p.pid) return r;
            break;
        }
        ::usleep(5000);
    }
    r.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - p.t0).count();
    r.status = WIFEXITED(ws) ? WEXITSTATUS(ws) : 128 + WTERMSIG(ws);
    r.out = slurp(p.out);
    r.err = slurp(p.err);
    return r;
}

Outcome run(const fs::path& kardo, const std::vector<std::string>& args) { return wait(start(kardo, args)); }

// Polls until `ready` or a minute has passed: a bound, not a speed. A sanitizer build
// on a loaded machine takes well over ten seconds for a few MiB of a fast run's WAV.
bool eventually(const std::function<bool()>& ready) {
    // 6000 pauses of 10 ms make the minute; the time spent in `ready` comes on top.
    for (int i = 0; i < 6000; ++i) {
        if (ready()) return true;
        ::usleep(10000);
    }
    // Reported rather than thrown, so a caller can note the failure and still stop and reap its
    // process.
    return false;
}
// A port of the loopback address that is taken for as long as it lives.
class Listener {
public:
    // The address starts zeroed, and port 0 asks the kernel for any free port; getsockname then
    // tells which one it gave.
    Listener() : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(fd_, 1) == 0)
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
    }
    ~Listener() { ::close(fd_); }
    int port() const { return port_; }

private:
    int fd_;
    int port_ = 0;
};

class KardoCli : public testing::Test {
protected:
    void SetUp() override {
        kardo_ = kKardo;
        // A failed assertion here skips the test body, so a missing build shows as this one
        // message rather than as odd exit statuses.
        ASSERT_EQ(::access(kardo_.c_str(), X_OK), 0) << "no kardo executable at " << kardo_;
        tables_ = testlib::temp_folder("cli-b");
        // Two tracks at the root and one in folder A. Counted from 0 they are t01.mp3, t02.mp3 and
        // A\t01.mp3, the three files and the track numbers expected in the output below. Tables
        // and music come from the same tree, so they agree.
        const auto t = testlib::tree({{"", 2}, {"A", 1}});
        testlib::write_tables(tables_, t);
        music_ = testlib::temp_folder("cli-c");
        testlib::write_music(music_, t);
        scripts_ = testlib::temp_folder("cli-scripts");
    }

    // Writes a scenario file and returns its path. The file is closed before the return, and a
    // second call with the same name replaces it.
    fs::path script(const std::string& name, const std::string& text) {
        const fs::path p = scripts_ / name;
        std::ofstream(p) << text;
        return p;
    }

    // A library, its music folder, and the given extra arguments.
    std::vector<std::string> player_args(std::vector<std::string> extra, bool fast) const {
        std::vector<std::string> args{"--drive-b", tables_.string(), "--drive-c", music_.string()};
        // Comes before the extra arguments, because these may contain "--", after which everything
        // belongs to the program.
        if (fast) args.push_back("--fast");
        args.insert(args.end(), extra.begin(), extra.end());
        return args;
    }
    Outcome player(std::vector<std::string> extra, bool fast = true) { return run(kardo_, player_args(extra, fast)); }

    fs::path kardo_, tables_, music_, scripts_;
};

TEST_F(KardoCli, HelpListsTheBoardOptions) {
    const Outcome r = run(kardo_, {"--help"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    std::size_t usage = 0;
    for (std::size_t at = r.out.find("Usage:"); at != std::string::npos; at = r.out.find("Usage:", at + 1)) ++usage;
    EXPECT_EQ(usage, 1u) << r.out;
    EXPECT_THAT(r.out, HasSubstr("Usage: kardo [board options] [-- program arguments]"));
    for (const char* opt :
         {"--drive-b", "--drive-c", "--script", "--fast", "--events", "--record", "--heap-kb", "--cpu-mhz"})
        EXPECT_THAT(r.out, HasSubstr(opt));
}

// Where a user looks first: the keys and every script verb in brief after the options,
// and where the rest is told.
TEST_F(KardoCli, HelpEndsWithTheKeysAndTheScriptVerbs) {
    const Outcome r = run(kardo_, {"--help"});
    ASSERT_EQ(r.status, 0);
    const std::size_t keys = r.out.find("\nKeys, while the player plays");
    ASSERT_NE(keys, std::string::npos) << r.out;
    EXPECT_GT(keys, r.out.find("--features-dx")) << "after the options";
    const std::string tail = r.out.substr(keys);
    for (const char* key : {"d", "f", "l", "n", "r", "s", "t", "u", "z"})
        EXPECT_THAT(tail, testing::ContainsRegex("\n  " + std::string(key) + "  ")) << key;
    EXPECT_THAT(tail, HasSubstr("\n  any other key ends the player"));
    const std::string verbs = tail.substr(tail.find("\nScript verbs"));
    for (const board::VerbSpec* v : board::script_verbs())
        EXPECT_THAT(verbs, testing::ContainsRegex("(\n  |, )" + std::string(v->keyword) + "[ ,\n]")) << v->keyword;
    EXPECT_THAT(tail, testing::EndsWith("and so does the manual page, kardo(1).\n"));
    EXPECT_THAT(tail, HasSubstr("The README tells the rest"));
}

// One line, the version of the build, whatever else the command line holds.
TEST_F(KardoCli, VersionIsOneLineWithTheBuildsVersion) {
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--version"}, {"--drive-b", "/no/such/folder", "--version", "--fast"}}) {
        const Outcome r = run(kardo_, args);
        EXPECT_EQ(r.status, 0) << args.size();
        EXPECT_EQ(r.err, "");
        EXPECT_THAT(r.out, testing::MatchesRegex("kardo " KARDO_VERSION "( \\(git [0-9a-f]{12}(, modified)?\\))?\n"));
    }
}

TEST_F(KardoCli, BadOptionsGiveOneLineAndStatusTwo) {
    const fs::path missing = scripts_ / "no-such-file.txt";
    const fs::path bad_line = script("bad.txt", "0.1 key a\n# fine so far\n0.2 jump now\n");
    const fs::path unmodelled = script("phone.txt", "0.1 key a\n0.2 phone open\n");
    const fs::path bus_bytes = script("log.txt", "0.1 key a\n0.2 log 10 2F\n");
    const fs::path backwards = script("backwards.txt", "0.5 key a\n0.2 key b\n");
    const fs::path a_file = script("plain.txt", "");
    const fs::path not_a_port = script("port.txt", "");
    const fs::path fifo = scripts_ / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const fs::path loop = scripts_ / "loop";
    fs::create_symlink(loop, loop);
    const fs::path too_long = scripts_ / std::string(300, 'a');
    const fs::path late = script("late.txt", "0.1 key a\n922337203686 key b\n");
    const fs::path late_fast_clock = script("late100.txt", "184467440738 key b\n");
    const Listener taken;
    struct Case {
        const char* what;
        std::vector<std::string> args;
        std::string names;  // the problem the line must name
    };
    const std::string b = tables_.string(), c = music_.string();
    std::vector<Case> cases = {
        {"unknown flag", {"--drive-b", b, "--drive-c", c, "--bogus"}, "--bogus"},
        {"heap too big", {"--drive-b", b, "--drive-c", c, "--heap-kb", "999"}, "--heap-kb"},
        {"heap not a number", {"--drive-b", b, "--drive-c", c, "--heap-kb", "lots"}, "--heap-kb"},
        {"no clock", {"--drive-b", b, "--drive-c", c, "--cpu-mhz", "0"}, "--cpu-mhz"},
        {"clock too fast", {"--drive-b", b, "--drive-c", c, "--cpu-mhz", "1000"}, "--cpu-mhz"},
        {"missing B: folder", {"--drive-b", (scripts_ / "nowhere").string(), "--drive-c", c}, "--drive-b"},
        {"B: is a file",
         {"--drive-b", a_file.string(), "--drive-c", c},
         "--drive-b: \"" + a_file.string() + "\" is not a folder"},
        {"C: is a file",
         {"--drive-b", b, "--drive-c", a_file.string()},
         "--drive-c: \"" + a_file.string() + "\" is not a folder"},
        {"B: without C:", {"--drive-b", b}, "--drive-b without --drive-c"},
        {"C: without B:", {"--drive-c", c}, "--drive-c without --drive-b"},
        {"B: a symlink loop", {"--drive-b", loop.string(), "--drive-c", c}, "--drive-b"},
        {"no time limit", {"--drive-b", b, "--drive-c", c, "--max-seconds", "abc"}, "--max-seconds: want seconds"},
        {"time limit nan", {"--drive-b", b, "--drive-c", c, "--max-seconds", "nan"}, "--max-seconds"},
        {"changer clock error nan",
         {"--drive-b", b, "--drive-c", c, "--changer-clock-error", "nan"},
         "--changer-clock-error"},
        {"changer latency nan", {"--drive-b", b, "--drive-c", c, "--changer-latency", "nan"}, "--changer-latency"},
        {"changer noise nan", {"--drive-b", b, "--drive-c", c, "--changer-noise", "nan"}, "--changer-noise"},
        {"time limit past the clock",
         {"--drive-b", b, "--drive-c", c, "--max-seconds", "922337203686"},
         "past the board's clock"},
        {"time limit past the faster clock",
         {"--drive-b", b, "--drive-c", c, "--cpu-mhz", "100", "--max-seconds", "184467440738"},
         "past the board's clock"},
        {"script time past the clock",
         {"--drive-b", b, "--drive-c", c, "--script", late.string()},
         late.string() + ":2: time 922337203686 s is past the board's clock"},
        {"script time past the faster clock",
         {"--drive-b", b, "--drive-c", c, "--cpu-mhz", "100", "--script", late_fast_clock.string()},
         late_fast_clock.string() + ":1: time 184467440738 s is past"},
        {"empty value swallowing the next option",
         {"--drive-b", b, "--drive-c", c, "--events="},
         "--events: the value after '=' is empty"},
        {"script from a device", {"--drive-b", b, "--drive-c", c, "--script", "/dev/zero"}, "is not a regular file"},
        {"script from a FIFO nobody writes",
         {"--drive-b", b, "--drive-c", c, "--script", fifo.string()},
         "is not a regular file"},
        {"WAV to the console's standard output", {"--drive-b", b, "--drive-c", c, "--wav", "-"}, "--wav: \"-\""},
        {"recording to the console's standard output",
         {"--drive-b", b, "--drive-c", c, "--record", "-"},
         "--record: \"-\""},
        {"serial0 bytes with the phone on port 0",
         {"--drive-b", b, "--drive-c", c, "--script", script("serial.txt", "1 serial0 in OK\\r\n").string()},
         "serial.txt:1: \"serial0 in\" needs serial port 0 cabled to the host or to the script"},
        {"serial port a regular file",
         {"--drive-b", b, "--drive-c", c, "--serial0", not_a_port.string()},
         "--serial0: \"" + not_a_port.string() + "\" is not a character device"},
        {"serial port a FIFO",
         {"--drive-b", b, "--drive-c", c, "--serial0", fifo.string()},
         "--serial0: \"" + fifo.string() + "\" is not a character device"},
        {"serial port a symlink loop", {"--drive-b", b, "--drive-c", c, "--serial0", loop.string()}, "--serial0"},
        {"serial port name too long",
         {"--drive-b", b, "--drive-c", c, "--serial0", too_long.string()},
         "--serial0: expected auto, phone, pty, script, none or an existing device, got \"" + too_long.string()},
        {"missing C: folder", {"--drive-b", b, "--drive-c", (scripts_ / "nowhere").string()}, "--drive-c"},
        {"missing script", {"--drive-b", b, "--drive-c", c, "--script", missing.string()}, missing.string()},
        {"script is a folder", {"--drive-b", b, "--drive-c", c, "--script", scripts_.string()}, scripts_.string()},
        {"script with a bad line",
         {"--drive-b", b, "--drive-c", c, "--script", bad_line.string()},
         bad_line.string() + ":3"},
        {"script going back in time",
         {"--drive-b", b, "--drive-c", c, "--script", backwards.string()},
         backwards.string() + ":2"},
        {"script with a phone verb and no phone",
         {"--drive-b", b, "--drive-c", c, "--serial0", "none", "--script", unmodelled.string()},
         unmodelled.string() + ":2"},
        // Port 0 carries the phone: bytes of the bus log would go into the phone's reader.
        {"script with bus-log bytes and the phone on port 0",
         {"--drive-b", b, "--drive-c", c, "--script", bus_bytes.string()},
         bus_bytes.string() + ":2: \"log\" needs serial port 0 without the phone"},
        {"panel without a port", {"--drive-b", b, "--drive-c", c, "--panel", "127.0.0.1"}, "--panel"},
        {"panel port too large", {"--drive-b", b, "--drive-c", c, "--panel", "65536"}, "--panel"},
        {"panel port not a number", {"--drive-b", b, "--drive-c", c, "--panel", "80a"}, "--panel"},
        {"panel at a host name", {"--drive-b", b, "--drive-c", c, "--panel", "example.com:8080"}, "--panel"},
        {"panel at IPv6 without brackets", {"--drive-b", b, "--drive-c", c, "--panel", "::1:8080"}, "--panel"},
        {"panel at a port in use",
         {"--drive-b", b, "--drive-c", c, "--panel", std::to_string(taken.port())},
         "--panel"},
    };
    // An empty value never means "none" (or the default) without a word.
    for (const char* o : {"--drive-b",
                          "--drive-c",
                          "--script",
                          "--wav",
                          "--sound-device",
                          "--decoder-fault",
                          "--decoder-reset-ms",
                          "--changer-state",
                          "--changer-clock-error",
                          "--changer-latency",
                          "--changer-seed",
                          "--changer-noise",
                          "--changer-fault",
                          "--serial0",
                          "--trace",
                          "--events",
                          "--record",
                          "--heap-kb",
                          "--cpu-mhz",
                          "--max-seconds",
                          "--panel",
                          "--equipment",
                          "--bios-version",
                          "--boot-version",
                          "--features-ax",
                          "--features-bx",
                          "--features-dx"}) {
        std::vector<std::string> args{"--drive-b", b, "--drive-c", c};
        if (const auto at = std::find(args.begin(), args.end(), o); at != args.end())
            at[1].clear();
        else
            args.insert(args.end(), {o, ""});
        cases.push_back({o, args, std::string(o) + ": the value is empty"});
    }
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        std::vector<std::string> args = k.args;
        args.push_back("--fast");
        const Outcome r = run(kardo_, args);
        EXPECT_EQ(r.status, 2);
        EXPECT_TRUE(r.out.empty()) << "nothing of the program may start: " << r.out.substr(0, 200);
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_LT(r.err.size(), 200u + k.names.size()) << "a plain line";
        EXPECT_THAT(r.err, testing::EndsWith("\n"));
        EXPECT_THAT(r.err, HasSubstr(k.names));
    }
}

// An output that names a file the run reads or writes already, by any path to it, is
// refused before anything is opened: the file keeps what it had, or is not made.
TEST_F(KardoCli, AnOutputNamingAnotherFileOfTheRunIsRefused) {
    const std::string keys = "0.3 key q\n";
    const fs::path s = script("s.txt", keys), q = script("q.txt", keys), state = script("state.txt", "kept\n");
    const fs::path hard = scripts_ / "s-hard.txt", soft = scripts_ / "s-soft.txt";
    fs::create_hard_link(s, hard);
    fs::create_symlink(s, soft);
    const fs::path fresh = scripts_ / "fresh.out", dangling = scripts_ / "to-fresh.out";
    fs::create_symlink("fresh.out", dangling);
    fs::create_directory(scripts_ / "sub");
    fs::create_directory_symlink("sub", scripts_ / "linked");
    struct Case {
        const char* what;
        std::vector<std::string> args;
        fs::path file;
        const char* text;  // what it must still hold; null: it must not exist
        fs::path cwd;      // the run's working folder, for relative names; "" the test's
    };
    const fs::path here = scripts_;
    const Case cases[] = {
        {"the event log over the script", {"--script", s, "--events", s}, s, keys.c_str(), {}},
        {"the WAV over the script by a hard link", {"--script", s, "--wav", hard}, s, keys.c_str(), {}},
        {"the trace over the script by a symbolic link", {"--script", s, "--trace", soft}, s, keys.c_str(), {}},
        {"the changer state over the script", {"--script", s, "--changer-state", s}, s, keys.c_str(), {}},
        {"the recording over the script", {"--script", s, "--record", s}, s, keys.c_str(), {}},
        {"the recording and the event log in one new file",
         {"--script", q, "--record", fresh, "--events", dangling},
         fresh,
         nullptr,
         {}},
        {"the event log over the changer state by another path",
         {"--script", q, "--changer-state", state, "--events", scripts_ / "sub" / ".." / "state.txt"},
         state,
         "kept\n",
         {}},
        {"the WAV and the trace in one new file",
         {"--script", q, "--wav", fresh, "--trace", scripts_ / "." / "fresh.out"},
         fresh,
         nullptr,
         {}},
        {"the trace by a link to the WAV's new file",
         {"--script", q, "--wav", fresh, "--trace", dangling},
         fresh,
         nullptr,
         {}},
        {"a new file by its name and by ./",
         {"--script", q, "--wav", "same.out", "--events", "./same.out"},
         here / "same.out",
         nullptr,
         here},
        {"a new file by its name and through sub/..",
         {"--script", q, "--wav", "same.out", "--trace", "sub/../same.out"},
         here / "same.out",
         nullptr,
         here},
        {"a new file through a linked folder",
         {"--script", q, "--events", "linked/new.out", "--wav", "sub/new.out"},
         here / "sub" / "new.out",
         nullptr,
         here},
        {"a new state file and the WAV by a relative name",
         {"--script", q, "--changer-state", "st.txt", "--wav", "./st.txt"},
         here / "st.txt",
         nullptr,
         here},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        const Outcome r = wait(start(kardo_, player_args(k.args, true), {.cwd = k.cwd}));
        EXPECT_EQ(r.status, 2) << r.err;
        EXPECT_TRUE(r.out.empty()) << r.out.substr(0, 200);
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_THAT(r.err, HasSubstr("name the same file"));
        if (k.text) {
            EXPECT_EQ(slurp(k.file), k.text);
        } else {
            EXPECT_FALSE(fs::exists(k.file));
        }
    }
    // A device is no file of the run's: every output may go to /dev/null.
    const Outcome nowhere =
        player({"--script", q, "--wav", "/dev/null", "--trace", "/dev/null", "--events", "/dev/null"});
    EXPECT_EQ(nowhere.status, 0) << nowhere.err;
}

// No output may be a file of the library, nor lie anywhere in its two folders, by any
// path: the run refuses before it opens anything, and the library stays as it was.
TEST_F(KardoCli, AnOutputInTheLibraryIsRefused) {
    const fs::path tables = tables_ / "DIRS.DB", track = music_ / "A" / "t01.mp3";
    const std::string tables_bytes = slurp(tables), track_bytes = slurp(track);
    ASSERT_FALSE(tables_bytes.empty());
    ASSERT_FALSE(track_bytes.empty());
    fs::create_directory_symlink(music_, scripts_ / "music-link");
    struct Target {
        const char* what;
        fs::path path;
        const char* drive;
    };
    const Target targets[] = {
        {"a table of B:", tables, "B:"},
        {"a track of C:", track, "C:"},
        {"a new file in B:'s folder", tables_ / "new.out", "B:"},
        {"a new file in a folder of C:", music_ / "A" / "new.out", "C:"},
        {"a track through a link to C:'s folder", scripts_ / "music-link" / "A" / "t01.mp3", "C:"},
        {"a table by another path", tables_ / "." / ".." / tables_.filename() / "DIRS.DB", "B:"},
    };
    const std::string q = script("q.txt", "0.3 key q\n").string();
    for (const char* option : {"--wav", "--events", "--trace", "--changer-state", "--record"}) {
        for (const Target& t : targets) {
            SCOPED_TRACE(std::string(option) + " at " + t.what);
            const Outcome r = player({"--script", q, option, t.path.string()});
            EXPECT_EQ(r.status, 2) << r.err;
            EXPECT_TRUE(r.out.empty()) << r.out.substr(0, 200);
            EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
            EXPECT_THAT(r.err, HasSubstr(std::string(option) + " \"" + t.path.string() +
                                         "\" lies in the library (drive " + t.drive));
        }
    }
    EXPECT_EQ(slurp(tables), tables_bytes);
    EXPECT_EQ(slurp(track), track_bytes);
    EXPECT_FALSE(fs::exists(tables_ / "new.out"));
    EXPECT_FALSE(fs::exists(music_ / "A" / "new.out"));
    EXPECT_EQ(player({"--script", q, "--wav", (scripts_ / "beside.wav").string()}).status, 0)
        << "a file beside it is fine";
}

TEST_F(KardoCli, MissingTablesEndTheProgramWithItsMessage) {
    // The B: folder exists but is empty, so the option check passes and the program itself has to
    // find its tables missing. The time limit keeps a run that does not fail from going on for
    // ever; it would end with 124.
    const Outcome r = run(kardo_, {"--drive-b", testlib::temp_folder("cli-empty").string(), "--drive-c",
                                   music_.string(), "--fast", "--max-seconds", "60"});
    // The program's own failure gives 255, a refused option gives 2.
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, "Cannot open B:\\DIRS.DB.\npc_Init() failed!\n");
    EXPECT_EQ(r.err, "");
}

// The BIOS words as options: another machine, an older BIOS or bootstrap loader, a
// BIOS without the features; the upload command is recorded in the event log only.
TEST_F(KardoCli, BiosOptionsMakeTheBoardAnotherMachine) {
    struct Case {
        std::vector<std::string> args;
        const char* out;
    };
    const Case cases[] = {
        {{"--equipment", "0x13d"},
         "This program only runs on an Beck IPC@Chip SC12.\nTrying to execute \"cmd /c upload.cmd\"..\n"},
        {{"--bios-version", "0x0102"},
         "You're using an outdated BIOS (1.02).\nPlease update your BIOS to at least v1.03b.\n"},
        {{"--boot-version", "519"},
         "You're using an outdated Bootstrap loader (2.07).\nPlease update your Bootstrap to at least v2.08.\n"},
        {{"--features-dx", "0x07"},
         "Your BIOS lacks some features that this program needs.\nPlease use one of the medium (or better) BIOS versions.\n"},
        {{"--features-ax", "0"},
         "Your BIOS lacks some features that this program needs.\nPlease use one of the medium (or better) BIOS versions.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0]);
        std::vector<std::string> extra = c.args;
        extra.insert(extra.end(), {"--events", "-"});
        const Outcome r = player(extra);
        EXPECT_EQ(r.status, 255);
        EXPECT_EQ(r.out, c.out);
        const bool upload = c.args[0] == "--equipment";
        EXPECT_EQ(r.err.find("interpreter: command \"cmd /c upload.cmd\" (recorded, not run)") != std::string::npos,
                  upload)
            << r.err;
        EXPECT_EQ(r.err.find("focus taken"), std::string::npos);
    }
    const Outcome bad = player({"--bios-version", "1.02"});
    EXPECT_EQ(bad.status, 2);
    EXPECT_EQ(bad.out, "");
}

TEST_F(KardoCli, WhatFollowsTheDoubleDashIsTheProgramsCommandLine) {
    // The key makes the program finish by itself, so these runs need no time limit.
    const std::string s = script("q.txt", "0.05 key q\n").string();
    const Outcome log = player({"--script", s, "--", "-l"});
    EXPECT_EQ(log.status, 0) << log.err;
    EXPECT_THAT(log.out, StartsWith("DISABLING Ericsson interface\nENABLING Unilink logging feature\n"));
    // The same word in front of "--" is an unknown option and ends with status 2; behind it, it is
    // handed to the program, which runs as usual.
    const Outcome other = player({"--script", s, "--", "--bogus"});
    EXPECT_EQ(other.status, 0) << other.err;
    EXPECT_EQ(other.err, "");
    EXPECT_THAT(other.out, StartsWith("Total files in database: 3\n"));
}

TEST_F(KardoCli, PacedAndFastRunsPrintTheSame) {
    const double key_at = 0.3;
    const std::string s = script("q.txt", "0.3 key q\n").string();
    const Outcome fast = player({"--script", s, "--every-status"});
    const Outcome paced = player({"--script", s, "--every-status"}, false);
    ASSERT_EQ(fast.status, 0) << fast.err;
    EXPECT_EQ(paced.status, 0) << paced.err;
    EXPECT_THAT(fast.out, StartsWith("Total files in database: 3\n"));
    EXPECT_THAT(fast.out, testing::EndsWith("KARDO.EXE finished.\n\n"));
    EXPECT_EQ(paced.out, fast.out);
    EXPECT_GE(paced.wall, key_at) << "the program cannot end before the key comes, in wall time too";
}

// The console on a terminal (a pseudo-terminal in raw mode, so that its bytes come back
// as they were written): everything the run printed, once it has ended.
std::string on_a_terminal(const fs::path& kardo, const std::vector<std::string>& args) {
    int master = -1, slave = -1;
    termios raw{};
    ::cfmakeraw(&raw);
    if (::openpty(&master, &slave, nullptr, &raw, nullptr) != 0) {
        ADD_FAILURE() << "no pseudo-terminal";
        return "";
    }
    std::vector<std::string> store{kardo.string()};
    store.insert(store.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : store) argv.push_back(a.data());
    argv.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int in = ::open("/dev/null", O_RDONLY);
        if (in < 0) ::_exit(126);
        ::dup2(in, 0);
        ::dup2(slave, 1);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(slave);
    std::string seen;
    const auto t0 = std::chrono::steady_clock::now();
    char buf[4096];
    for (;;) {
        pollfd p{master, POLLIN, 0};
        if (::poll(&p, 1, 100) > 0) {
            const ssize_t n = ::read(master, buf, sizeof buf);
            if (n <= 0) break;  // EIO: the run and its terminal have ended
            seen.append(buf, static_cast<std::size_t>(n));
        } else if (std::chrono::steady_clock::now() - t0 > kHangs) {
            ADD_FAILURE() << "kardo still runs on its terminal: killed";
            ::kill(pid, SIGKILL);
            break;
        }
    }
    ::close(master);
    int ws = 0;
    ::waitpid(pid, &ws, 0);
    EXPECT_TRUE(WIFEXITED(ws) && WEXITSTATUS(ws) == 0) << "status " << ws;
    return seen;
}

// The status lines ("\r   128k  00012345  00:01") of a transcript: how many, and in how
// many runs without other text between them.
struct StatusLines {
    std::size_t count = 0, runs = 0;
};
StatusLines status_lines(const std::string& out) {
    StatusLines s;
    bool in_run = false;
    for (std::size_t at = 0; at < out.size();) {
        const std::size_t end = std::min(out.find_first_of("\r\n", at + 1), out.size());
        const bool status = out.compare(at, 4, "\r   ") == 0;
        s.count += status;
        s.runs += status && !in_run;
        in_run = status;
        at = end;
    }
    return s;
}

// Where standard output is no terminal (a log, a pipe), the status line goes out about
// once a virtual second, the last of each run before the text after it; --every-status
// and a terminal get every pass's.
TEST_F(KardoCli, AStatusLineAboutOnceASecondWhereStandardOutputIsNoTerminal) {
    // Tracks of 3 s: a list and a prompt while the first plays, the second ended by a key.
    const double seconds = 5;
    const auto t = testlib::tree({{"", 2}});
    const fs::path b = testlib::temp_folder("status-b"), c = testlib::temp_folder("status-c");
    testlib::write_tables(b, t);
    testlib::write_music(c, t, 3.0);
    const std::vector<std::string> args{"--drive-b",
                                        b.string(),
                                        "--drive-c",
                                        c.string(),
                                        "--fast",
                                        "--script",
                                        script("keys.txt", "1.2 key f\n2.5 key z\n2.8 type \"1\\r\"\n5 key q\n")};
    auto with = [&](const char* more) {
        std::vector<std::string> a = args;
        a.push_back(more);
        return a;
    };
    const Outcome thinned = run(kardo_, args), every = run(kardo_, with("--every-status"));
    ASSERT_EQ(thinned.status, 0) << thinned.err;
    ASSERT_EQ(every.status, 0) << every.err;
    EXPECT_THAT(every.out, HasSubstr("\nTracks in root:\n"));
    EXPECT_THAT(every.out, HasSubstr("\nEnter new track number (global / 0..1): 1\n"));
    EXPECT_EQ(on_a_terminal(kardo_, args), every.out) << "a terminal gets every pass";

    const StatusLines few = status_lines(thinned.out), all = status_lines(every.out);
    EXPECT_GT(all.count, static_cast<std::size_t>(seconds * 50)) << "one a pass (5 ms and its work)";
    EXPECT_EQ(few.runs, all.runs);
    EXPECT_LE(few.count, static_cast<std::size_t>(seconds) + 1 + few.runs) << "one a second, and the last of each run";
    EXPECT_GE(few.count, static_cast<std::size_t>(seconds) - 1) << few.count << " of " << all.count;
    EXPECT_EQ(testlib::shown(thinned.out), testlib::shown(every.out)) << "what a person sees is the same";
}

TEST_F(KardoCli, PowerOffEndsTheProcessCleanly) {
    struct Case {
        const char* script;
        const char* out_starts;
    };
    const Case cases[] = {
        {"0 power off\n", ""},
        {"0.2 power off\n", "Total files in database: 3\n"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.script);
        const std::string s = script("off.txt", k.script).string();
        const Outcome r = player({"--script", s, "--every-status"});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_THAT(r.out, StartsWith(k.out_starts));
        if (*k.out_starts) {
            EXPECT_THAT(r.out, HasSubstr("Starting track 0: t01.mp3\n"));
        }
        EXPECT_THAT(r.out, testing::Not(HasSubstr("finished"))) << "the program never got to its end";
        const Outcome logged = player({"--script", s, "--events", "-", "--every-status"});
        EXPECT_EQ(logged.status, 0);
        EXPECT_EQ(logged.out, r.out) << "the event log never goes to the program's console";
        EXPECT_THAT(logged.err, HasSubstr("power off"));
    }
}

TEST_F(KardoCli, TheWavFileIsValidHoweverTheRunEnds) {
    struct Case {
        const char* what;
        std::string script;  // empty: none
        std::vector<std::string> args;
        int sig;  // sent once the file has grown; 0: none
        bool fast;
        int status;
        const char* logged;  // the event log's reason, for a run ended in order
    };
    const Case cases[] = {
        {"a key that is no command", "0.6 key q\n", {}, 0, true, 0, nullptr},
        {"power off", "0.6 power off\n", {}, 0, true, 0, "board: power off"},
        {"the time limit", "", {"--max-seconds", "0.6"}, 0, true, 124, "board: time limit reached"},
        {"Ctrl-C at a real-time run", "", {}, SIGINT, false, 128 + SIGINT, "board: stopped by SIGINT"},
        {"SIGTERM, as timeout sends it", "", {}, SIGTERM, false, 128 + SIGTERM, "board: stopped by SIGTERM"},
        {"SIGHUP at a fast run", "", {}, SIGHUP, true, 128 + SIGHUP, "board: stopped by SIGHUP"},
        {"SIGKILL: readable up to the last flush", "", {}, SIGKILL, true, 128 + SIGKILL, nullptr},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        const fs::path wav = scripts_ / "out.wav", events = scripts_ / "events.txt";
        fs::remove(wav);
        std::vector<std::string> args{"--no-sound", "--wav", wav.string(), "--events", events.string()};
        args.insert(args.end(), k.args.begin(), k.args.end());
        if (!k.script.empty()) {
            args.push_back("--script");
            args.push_back(script("end.txt", k.script).string());
        }
        const Proc p = start(kardo_, player_args(args, k.fast));
        if (k.sig) {
            // Once the status line shows the decoder playing; where the file is killed, once
            // it is past its first flush (64 Ki frames).
            const std::uintmax_t grown = k.sig == SIGKILL ? 300'000 : 0;
            std::error_code ec;
            EXPECT_TRUE(eventually([&] {
                return slurp(p.out).find("  00:0") != std::string::npos && fs::file_size(wav, ec) > grown && !ec;
            }));
            ::kill(p.pid, k.sig);
        }
        const Outcome r = wait(p);
        EXPECT_EQ(r.status, k.status) << r.err;
        const testlib::Wav w = testlib::read_wav(wav);
        ASSERT_TRUE(w.ok) << w.error;
        EXPECT_GT(w.frames, 0u);
        if (k.sig != SIGKILL) {
            EXPECT_TRUE(w.header_true()) << w.frames << " frames counted, " << w.bytes_after_data << " bytes of data";
        } else {
            EXPECT_LE(w.frames * 4, w.bytes_after_data);
        }
        if (k.logged) {
            EXPECT_THAT(slurp(events), HasSubstr(k.logged));
        }
    }
}

// What a script does with the file, with Python's wave module (plain PCM only): a copy
// taken while the run writes it, the file a killed run leaves, the file of a run that ended.
TEST_F(KardoCli, PythonsWaveModuleReadsTheWavFileOfAnyRun) {
    if (testlib::python3().empty()) GTEST_SKIP() << "no python3 on PATH (scripts/deps.sh installs it)";
    const fs::path growing = scripts_ / "killed.wav", copy = scripts_ / "copy.wav", ended = scripts_ / "ended.wav";
    const Proc p = start(kardo_, player_args({"--no-sound", "--wav", growing.string()}, true));
    std::error_code ec;
    EXPECT_TRUE(eventually([&] { return fs::file_size(growing, ec) > 600'000 && !ec; })) << "past its second flush";
    fs::copy_file(growing, copy);
    ::kill(p.pid, SIGKILL);
    EXPECT_EQ(wait(p).status, 128 + SIGKILL);
    const Outcome r =
        player({"--no-sound", "--wav", ended.string(), "--script", script("q.txt", "1 key q\n").string()});
    EXPECT_EQ(r.status, 0) << r.err;
    for (const fs::path& f : {copy, growing, ended}) {
        SCOPED_TRACE(f.filename().string());
        const testlib::PyWav py = testlib::python_read_wav(f);
        ASSERT_TRUE(py.ok) << py.error;
        EXPECT_EQ(py.channels, 2);
        EXPECT_EQ(py.width, 2);
        EXPECT_EQ(py.rate, 44100);
        EXPECT_GT(py.frames, 44100u / 2);
        const testlib::Wav sf = testlib::read_wav(f);
        ASSERT_TRUE(sf.ok) << sf.error;
        // A copy's length is taken before its header is read, so the header may count a
        // flush whose data came after; both readers then take what the copy holds.
        if (f != copy) {
            EXPECT_EQ(py.frames, sf.frames);
        }
        EXPECT_EQ(py.samples, sf.samples);
    }
}

// A file of the board that cannot be written to its end (a full disk) is said in one line
// on standard error, and the run goes on to the program's own exit status.
TEST_F(KardoCli, AFileCutShortIsSaidOnStandardError) {
    const fs::path wav = scripts_ / "cut.wav", locked = scripts_ / "read-only";
    // A folder the run may not write, with the lock it takes already beside the state file.
    fs::create_directory(locked);
    const fs::path state = locked / "changer.txt";
    std::ofstream(state.string() + ".lock").flush();
    fs::permissions(state.string() + ".lock", fs::perms::all);
    fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
    struct Case {
        const char* what;
        std::vector<std::string> args;
        rlim_t file_limit;
        bool unprivileged;
        std::string said;
    };
    const Case cases[] = {
        {"the event log", {"--events", "/dev/full"}, RLIM_INFINITY, false, "the event log /dev/full is cut short"},
        {"the pin trace", {"--trace", "/dev/full"}, RLIM_INFINITY, false, "the pin trace /dev/full is cut short"},
        // Above what the console writes, below a second of audio.
        {"the WAV file",
         {"--no-sound", "--wav", wav.string()},
         64 * 1024,
         false,
         "the WAV file " + wav.string() + " is cut short"},
        {"the changer's state file",
         {"--changer-state", state.string()},
         RLIM_INFINITY,
         true,
         "cannot save " + state.string() + " (create: Permission denied)"},
    };
    const std::string q = script("q.txt", "1 key q\n").string();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"--script", q});
        const Outcome r =
            wait(start(kardo_, player_args(args, true), {.file_limit = c.file_limit, .unprivileged = c.unprivileged}));
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_THAT(r.out, HasSubstr("KARDO.EXE finished."));
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_THAT(r.err, StartsWith("kardo: "));
        EXPECT_THAT(r.err, HasSubstr(c.said));
    }
    std::vector<fs::path> left(fs::directory_iterator(locked), fs::directory_iterator{});
    EXPECT_EQ(left, std::vector<fs::path>{state.string() + ".lock"}) << "the save left nothing behind";
    fs::permissions(locked, fs::perms::owner_all);
}

// A state file the run cannot use is refused before the program starts and before any
// output is made, and is left exactly as it was: one the run may not read, one that is no
// state file at all, one of a later version.
TEST_F(KardoCli, AStateFileThatCannotBeUsedIsRefusedBeforeTheStart) {
    const std::string q = script("q.txt", "0.3 key q\n").string();
    const fs::path good = scripts_ / "good.txt";
    ASSERT_EQ(player({"--script", q, "--changer-state", good.string()}).status, 0);
    const std::string bank = slurp(good);
    ASSERT_THAT(bank, StartsWith("kardo changer registers 1\n"));
    std::string noise(4096, '\0');
    for (std::size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<char>((i * 13) ^ 0xA5);
    struct Case {
        const char* what;
        std::string content;
        fs::perms mode;
        bool unprivileged;
        const char* says;
    };
    const fs::perms rw = fs::perms::owner_read | fs::perms::owner_write;
    const Case cases[] = {
        {"not readable", bank, fs::perms::none, true, "cannot read"},
        {"4 KiB of something else", noise, rw, false, "is no changer state file"},
        {"a later version", "kardo changer registers 2\n" + bank.substr(26), rw, false, "of a later version (2)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path dir = testlib::temp_folder("refused");
        const fs::path file = dir / "changer.txt", events = dir / "events.txt";
        std::ofstream(file, std::ios::binary) << c.content;
        fs::permissions(file, c.mode);
        const Outcome r = wait(start(
            kardo_, player_args({"--script", q, "--changer-state", file.string(), "--events", events.string()}, true),
            {.unprivileged = c.unprivileged}));
        EXPECT_EQ(r.status, 2) << r.err;
        EXPECT_TRUE(r.out.empty()) << r.out.substr(0, 200);
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_THAT(r.err, StartsWith("kardo: --changer-state: "));
        EXPECT_THAT(r.err, HasSubstr("\"" + file.string() + "\""));
        EXPECT_THAT(r.err, HasSubstr(c.says));
        EXPECT_FALSE(fs::exists(events)) << "refused before any output is made";
        EXPECT_EQ(fs::status(file).permissions(), c.mode);
        fs::permissions(file, rw);
        EXPECT_EQ(slurp(file), c.content);
        EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1) << "nothing made beside it";
    }
}

// One run per resume point: while a run holds the state file a second is refused before
// it starts; once the first has gone, however it went, the second runs.
TEST_F(KardoCli, OneRunPerResumePoint) {
    const fs::path state = scripts_ / "changer.txt", events = scripts_ / "second-events.txt";
    const Proc first = start(kardo_, player_args({"--no-sound", "--changer-state", state.string()}, false));
    ASSERT_TRUE(eventually([&] { return slurp(first.out).find("Starting track") != std::string::npos; }));
    const std::string q = script("q.txt", "0.3 key q\n").string();
    for (const fs::path& other : {state, scripts_ / "." / "changer.txt"}) {
        SCOPED_TRACE(other.string());
        const Outcome second = player({"--changer-state", other.string(), "--script", q, "--events", events.string()});
        EXPECT_EQ(second.status, 2) << second.err;
        EXPECT_TRUE(second.out.empty()) << second.out.substr(0, 200);
        EXPECT_EQ(std::count(second.err.begin(), second.err.end(), '\n'), 1) << second.err;
        EXPECT_THAT(second.err, HasSubstr("--changer-state: \"" + other.string() + "\" is in use by another run"));
        EXPECT_FALSE(fs::exists(events)) << "refused before any output is made";
    }
    ::kill(first.pid, SIGKILL);
    EXPECT_EQ(wait(first).status, 128 + SIGKILL);
    const Outcome after = player({"--changer-state", state.string(), "--script", q});
    EXPECT_EQ(after.status, 0) << after.err;
    EXPECT_THAT(after.out, HasSubstr("KARDO.EXE finished."));
}

// The co-processor keeps its registers when a signal ends the run: the next run resumes
// the track that was playing.
TEST_F(KardoCli, ASignalKeepsTheResumePointForTheNextRun) {
    const fs::path state = scripts_ / "changer.txt";
    const Proc p = start(kardo_, player_args({"--no-sound", "--changer-state", state.string()}, false));
    EXPECT_TRUE(eventually([&] { return slurp(p.out).find("Starting track 1: t02.mp3\n") != std::string::npos; }));
    ::kill(p.pid, SIGTERM);
    EXPECT_EQ(wait(p).status, 128 + SIGTERM);
    const Outcome again =
        player({"--changer-state", state.string(), "--script", script("q.txt", "0.2 key q\n").string()});
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_THAT(again.out, HasSubstr("getLastFilePos()=0\nStarting track 1: t02.mp3\n"));
}

TEST_F(KardoCli, ARunThatNothingCanEndSaysSoAtItsStart) {
    const std::string s = script("q.txt", "0.3 key q\n").string();
    // A script or a time limit is enough to keep the notice away; the third run has neither.
    const Outcome scripted = player({"--script", s});
    EXPECT_EQ(scripted.err, "");
    const Outcome limited = player({"--max-seconds", "0.3"});
    EXPECT_EQ(limited.status, 124);
    EXPECT_EQ(limited.err, "");

    const Proc p = start(kardo_, player_args({}, true));
    // Waits for the newline and not just for some text, so the signal cannot cut the notice in
    // half.
    EXPECT_TRUE(eventually([&] { return slurp(p.err).find('\n') != std::string::npos; }));
    ::kill(p.pid, SIGTERM);
    const Outcome endless = wait(p);
    EXPECT_EQ(endless.status, 128 + SIGTERM);
    EXPECT_EQ(std::count(endless.err.begin(), endless.err.end(), '\n'), 1) << endless.err;
    EXPECT_THAT(endless.err, HasSubstr("--fast"));
}

// Standard input that never ends: the program takes its first key, a key that is no
// command, and ends.
TEST_F(KardoCli, AnEndlessStandardInputIsTakenKeyByKey) {
    const Outcome r = wait(start(kardo_, player_args({}, true), {.in = "/dev/zero"}));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(r.out, testing::EndsWith("KARDO.EXE finished.\n\n")) << r.out.substr(0, 300);
}

TEST_F(KardoCli, TimesUpToTheClocksRangeAreKept) {
    // Converted to clocks past their range, such a time used to fire at once.
    struct Case {
        const char* what;
        std::vector<std::string> args;
        std::string script;
    };
    // Each time is one second below one that the option check refuses. The late power off also has
    // to stay behind the key in the queue.
    const Case cases[] = {
        {"time limit", {"--max-seconds", "922337203685"}, "0.3 key q\n"},
        {"time limit at 100 MHz", {"--cpu-mhz", "100", "--max-seconds", "184467440737"}, "0.3 key q\n"},
        {"script event", {}, "0.3 key q\n922337203685 power off\n"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        std::vector<std::string> args = k.args;
        args.push_back("--script");
        args.push_back(script("edge.txt", k.script).string());
        const Outcome r = player(args);
        // Status 0 and not 124: the program ended through the key, and the limit did not strike.
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_THAT(r.out, testing::EndsWith("KARDO.EXE finished.\n\n")) << "the key came first";
    }
}

// A terminal program on the other end of serial port 0, as a person would attach one.
class Terminal {
public:
    // Takes over the descriptor and closes it at the end. A negative one is allowed and makes ok()
    // false.
    explicit Terminal(int fd) : fd_(fd) {}
    ~Terminal() {
        if (fd_ >= 0) ::close(fd_);
    }
    // A copy would close the same descriptor a second time.
    Terminal(const Terminal&) = delete;
    Terminal& operator=(const Terminal&) = delete;

    static int open_raw(const std::string& path) {
        // O_NOCTTY keeps the device from becoming the controlling terminal of the test process.
        const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY);
        termios t{};
        // Raw mode switches off echo and the translation of CR and LF, so both ends see exactly
        // the bytes that were sent.
        if (fd >= 0 && ::tcgetattr(fd, &t) == 0) {
            ::cfmakeraw(&t);
            ::tcsetattr(fd, TCSANOW, &t);
        }
        return fd;
    }

    bool ok() const { return fd_ >= 0; }
    // A short write counts as a failure. The assertion leaves only this method, so the caller goes
    // on.
    void send(const std::string& s) { ASSERT_EQ(::write(fd_, s.data(), s.size()), static_cast<ssize_t>(s.size())); }

    // The next non-empty line from the player, without its CR LF; nothing after `seconds`.
    std::optional<std::string> line(double seconds) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        for (;;) {
            while (!pending_.empty() && (pending_[0] == '\r' || pending_[0] == '\n')) pending_.erase(0, 1);
            const auto end = pending_.find_first_of("\r\n");
            if (end != std::string::npos) {
                std::string l = pending_.substr(0, end);
                pending_.erase(0, end);
                return l;
            }
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
            if (left.count() <= 0) return std::nullopt;
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
            char buf[512];
            const ssize_t n = ::read(fd_, buf, sizeof buf);
            if (n > 0) pending_.append(buf, static_cast<std::size_t>(n));
        }
    }

    // The next line that starts with `prefix`, passing over the others.
    std::optional<std::string> line_starting(const std::string& prefix, double seconds) {
        // One deadline for all lines together: each call of line() gets only the time that is
        // left.
        const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        for (;;) {
            const double left = std::chrono::duration<double>(until - std::chrono::steady_clock::now()).count();
            if (left <= 0) return std::nullopt;
            const auto l = line(left);
            // Leaves on a match and also when line() ran out of time, so the caller sees nullopt
            // in that case.
            if (!l || l->starts_with(prefix)) return l;
        }
    }

private:
    int fd_;
    std::string pending_;
};

// What a person with a terminal program does: answer the player's first command, open the
// accessory entry and pick a folder, in real time, while the player plays.
void drive_the_menu_by_hand(Terminal& term) {
    ASSERT_TRUE(term.ok());
    EXPECT_EQ(term.line(10), "AT*EAM=?");
    term.send("\r\nOK\r\n");
    EXPECT_EQ(term.line(10), "AT*EAM=\"Tavo 846\"") << "the first line only registers";
    term.send("\r\nOK\r\n\r\n*EAAI\r\n");
    EXPECT_EQ(term.line(10),
              "AT*EASM=\"root\",8,2,5,\"(Alle abspielen)\",\"(Zum aktuellen Titel)\",\"+A\",\"root 01\",\"root 02\"");
    term.send("\r\nOK\r\n\r\n*EAMI: 3\r\n");
    EXPECT_EQ(term.line(10), "AT*EASM=\"A\",2,2,2,\"(Ordner abspielen)\",\"A 01\"");
    term.send("\r\nOK\r\n\r\n*EAMI: 2\r\n");  // A 01: the player starts it
    EXPECT_EQ(term.line_starting("AT*EASM=", 10), "AT*EASM=\"A\",2,2,2,\"(Ordner abspielen)\",\"A 01\"");
}

// The player announces the track to the changer before it prints its start: the signal
// waits for that line.
void started_the_track_picked(const Proc& p) {
    // The third file of the tree, counted from 0, with the DOS separator in its path.
    EXPECT_TRUE(eventually([&] { return slurp(p.out).find("Starting track 2: A\\t01.mp3") != std::string::npos; }));
}

// The pseudo-terminal's name, once the player has said it on standard error; empty when
// it never does.
std::string pseudo_terminal_of(const Proc& p) {
    const std::string tag = "kardo: serial port 0 is ";
    std::string name;
    eventually([&] {
        const std::string err = slurp(p.err);
        const auto at = err.find(tag);
        if (at == std::string::npos || err.find('\n', at) == std::string::npos) return false;
        name = err.substr(at + tag.size(), err.find('\n', at) - at - tag.size());
        return true;
    });
    return name;
}

// The pseudo-terminal's name is on standard error; a second process opens it.
TEST_F(KardoCli, APseudoTerminalCarriesThePhoneLines) {
    const fs::path s = script("pty.txt", "30 power off\n"), events = scripts_ / "pty-events.txt";
    const Proc p = start(
        kardo_,
        player_args({"--no-sound", "--serial0", "pty", "--script", s.string(), "--events", events.string()}, false));
    const std::string name = pseudo_terminal_of(p);
    ASSERT_FALSE(name.empty()) << "its name on standard error";
    {
        Terminal term(Terminal::open_raw(name));
        drive_the_menu_by_hand(term);
    }
    started_the_track_picked(p);
    ::kill(p.pid, SIGTERM);
    const Outcome r = wait(p);
    EXPECT_EQ(r.status, 128 + SIGTERM) << r.err;
    EXPECT_THAT(r.out, HasSubstr("\nFOSSIL: \"OK\"\n"));
    EXPECT_THAT(r.out, HasSubstr("Starting track 2: A\\t01.mp3")) << "the track the terminal picked";
    // What the terminal sent, as the verb that brings it in.
    const std::string log = slurp(events);
    EXPECT_THAT(log, HasSubstr("serial0: pseudo-terminal " + name));
    EXPECT_THAT(log, HasSubstr("serial0: in \"\\r\\nOK"));
    EXPECT_THAT(log, HasSubstr("*EAMI: 3"));
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
}

// A session on the pseudo-terminal, recorded: each of the terminal's bytes is in the
// recording as soon as the board took it, and the replay its header gives, with the
// script on port 0's far end and nothing there to answer, plays the same run.
TEST_F(KardoCli, APseudoTerminalSessionReplaysWithTheScriptOnPortZero) {
    const fs::path dir = testlib::temp_folder("cli-pty-record");
    const fs::path recording = dir / "session.txt", events = dir / "live.events", wav = dir / "live.wav";
    // A script of its own, too: its lines go into the recording with the terminal's.
    const fs::path s = script("pty-record.txt", "1 radio next\n60 power off\n");
    const Proc p =
        start(kardo_, player_args({"--no-sound", "--every-status", "--serial0", "pty", "--script", s.string(),
                                   "--record", recording.string(), "--events", events.string(), "--wav", wav.string()},
                                  false));
    const std::string name = pseudo_terminal_of(p);
    ASSERT_FALSE(name.empty()) << "its name on standard error";
    {
        Terminal term(Terminal::open_raw(name));
        drive_the_menu_by_hand(term);
    }
    started_the_track_picked(p);
    EXPECT_TRUE(eventually([&] {
        return slurp(recording).find("serial0 in \"\\r\\nOK\\r\\n\\r\\n*EAMI: 2") != std::string::npos;
    })) << "written as it came: "
        << slurp(recording);
    EXPECT_TRUE(eventually([&] { return slurp(recording).find("\n1.000000 radio next\n") != std::string::npos; }));
    ::kill(p.pid, SIGTERM);
    const Outcome live = wait(p);
    ASSERT_EQ(live.status, 128 + SIGTERM) << live.err;

    const std::string session = slurp(recording);
    std::vector<std::string> lines;
    for (const auto& l : lines_of(session))
        if (!l.empty() && l[0] != '#') lines.push_back(l);
    ASSERT_GE(lines.size(), 6u) << session;
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "1.000000 radio next"), 1) << session;
    for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
        if (lines[i] == "1.000000 radio next") continue;
        EXPECT_THAT(lines[i], testing::MatchesRegex("[0-9]+\\.[0-9]{2}0000 serial0 in \".*\"")) << "at a 10 ms step";
    }
    EXPECT_THAT(lines.back(), testing::MatchesRegex("[0-9]+\\.[0-9]{2}0000 end  # stopped by SIGTERM"));

    // The replay's command is the header's second line.
    const std::vector<std::string> head = lines_of(session);
    ASSERT_GE(head.size(), 2u);
    EXPECT_THAT(head[1], HasSubstr(" --serial0 script"));
    std::istringstream words(head[1].substr(1));
    std::vector<std::string> argv;
    for (std::string w; words >> w;) argv.push_back(w);
    ASSERT_FALSE(argv.empty());
    const fs::path replay_events = dir / "replay.events", replay_wav = dir / "replay.wav";
    argv.insert(argv.end(), {"--events", replay_events.string(), "--wav", replay_wav.string()});
    argv.erase(argv.begin());
    const Outcome replay = run(kardo_, argv);
    EXPECT_EQ(replay.status, 0) << replay.err;
    EXPECT_EQ(replay.out, live.out) << "the console, byte for byte";
    // The event log but for the line that names the pseudo-terminal, and the end told as
    // the end line tells it.
    std::vector<std::string> want;
    for (std::string l : lines_of(slurp(events))) {
        if (l.find("serial0: pseudo-terminal") != std::string::npos) continue;
        const std::string stopped = "board: stopped by SIGTERM";
        if (l.ends_with(stopped)) l = l.substr(0, l.size() - stopped.size()) + "board: the session ends here";
        want.push_back(l);
    }
    EXPECT_EQ(lines_of(slurp(replay_events)), want);
    EXPECT_TRUE(slurp(replay_wav) == slurp(wav)) << "the WAV files differ";
}

// A host serial device by its path: here the far end of a pseudo-terminal this test holds.
TEST_F(KardoCli, AHostSerialDeviceCarriesThePhoneLines) {
    int master = -1, slave = -1;
    char path[256] = {};
    // Opens both ends and stores the path of the slave, which the player then opens by name like
    // any serial device.
    ASSERT_EQ(::openpty(&master, &slave, path, nullptr, nullptr), 0);
    // Takes over the master. The slave stays open here until the player has ended, because on
    // Linux reading the master fails while nobody holds the other end, as before the player has
    // opened it.
    Terminal term(master);
    const fs::path s = script("device.txt", "30 power off\n");
    // The device is named by its path, so the test need not look for a name on standard error.
    const Proc p = start(kardo_, player_args({"--no-sound", "--serial0", path, "--script", s.string()}, false));
    drive_the_menu_by_hand(term);
    started_the_track_picked(p);
    ::kill(p.pid, SIGTERM);
    const Outcome r = wait(p);
    ::close(slave);
    // The signal's status rather than 0 shows that the run was still going when it was stopped,
    // not ended by the script.
    EXPECT_EQ(r.status, 128 + SIGTERM) << r.err;
    EXPECT_THAT(r.out, HasSubstr("Starting track 2: A\\t01.mp3"));
}

}  // namespace
