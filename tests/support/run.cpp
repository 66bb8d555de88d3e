/*
 * Builds boards for tests, runs the player or an outside program to its end, and boils console
 * transcripts down to values a test can compare. Rig keeps a board alive for a test to work with,
 * while run_player makes one, runs the program on it and fills a RunResult before the board goes.
 * In both the captured console has to outlive the board that writes to its stream. The transcript
 * readers at the end work on the finished text alone.
 */
#include "support/run.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "board/devices/vs1001_chip.h"
#include "board/panel/terminal_lines.h"
#include "board/services/dos_files.h"
#include "host/program.h"
#include "support/tables.h"

namespace testlib {

board::BoardOptions test_options(const std::string& script) {
    board::BoardOptions o;
    o.drive_b = temp_folder("b").string();
    o.drive_c = temp_folder("c").string();
    const auto path = temp_folder("script") / "scenario.txt";
    // The unnamed stream closes at the end of this statement, so the script is complete on disk
    // before a board is built from these options.
    std::ofstream(path) << script;
    o.script = path.string();
    o.fast = true;
    return o;
}

// The C library sets buf_ and len_, and they hold good only after a flush or close of out_; a
// later write may move the buffer.
ConsoleCapture::ConsoleCapture() : out_(open_memstream(&buf_, &len_)) {
    if (!out_) throw std::runtime_error("open_memstream failed");
}

ConsoleCapture::~ConsoleCapture() {
    // The stream is closed first, since closing still updates the buffer, which is then ours to
    // free.
    std::fclose(out_);
    std::free(buf_);
}

std::string ConsoleCapture::text() {
    std::fflush(out_);
    return std::string(buf_, len_);
}

Rig::Rig(const std::function<void(board::BoardOptions&)>& tweak, const std::string& script) {
    board::BoardOptions o = test_options(script);
    // Set before `tweak` runs, so a tweak can still replace it; the other constructor overrides
    // what the caller chose.
    o.console_out = console_.file();
    if (tweak) tweak(o);
    board_ = std::make_unique<board::Board>(o);
}

Rig::Rig(board::BoardOptions opts) {
    opts.console_out = console_.file();
    board_ = std::make_unique<board::Board>(opts);
}

Rig::~Rig() { board_.reset(); }

board::Vs1001Chip& Rig::chip() { return board_->part<board::Vs1001Chip>(); }

std::string Rig::console() {
    // Two buffers in turn: the board's goes into the stream here, then text() flushes the stream
    // into memory.
    board_->console().flush();
    return console_.text();
}

bool wait_until(const std::function<bool()>& done, int cap, const std::function<void()>& step) {
    for (int i = 0; i < cap; ++i) {
        if (done()) return true;
        step();
    }
    // Looks once more after the last step, so with a cap of 3 a condition met by the third step
    // still counts.
    return done();
}

bool has_line(const std::vector<std::string>& lines, const std::string& part) {
    for (const auto& l : lines)
        if (l.find(part) != std::string::npos) return true;
    return false;
}

std::vector<Announced> announced(const std::string& console) {
    std::vector<Announced> out;
    std::istringstream in(console);
    for (std::string line; std::getline(in, line);) {
        int index = 0, used = 0;
        // %n is not counted in sscanf's result, so `used` tells whether the colon matched too:
        // "Starting track 3: A.MP3" gives index 3, used 18 and the file "A.MP3".
        if (std::sscanf(line.c_str(), "Starting track %d: %n", &index, &used) == 1 && used > 0)
            out.push_back({index, line.substr(static_cast<std::size_t>(used))});
    }
    return out;
}

RunResult run_player(board::BoardOptions opts, const std::string& script, const std::vector<std::string>& args,
                     const BoardHook& attach, const BoardHook& inspect) {
    RunResult res;
    const auto dir = temp_folder("run");
    const auto script_path = dir / "scenario.txt";
    std::ofstream(script_path) << script;
    opts.script = script_path.string();
    opts.fast = true;
    if (opts.program_args.empty()) opts.program_args = args;  // the board cables port 0 by them
    ConsoleCapture out;
    opts.console_out = out.file();
    {
        board::Board b(opts);
        if (attach) attach(b);
        try {
            res.status = host::run_program(b, args);
        } catch (const board::RunEnded& e) {
            res.status = e.status;
            res.ended = e.why;
        }
        b.finish();
        if (inspect) inspect(b);
        // Everything taken from the board is copied inside this block, after finish() and
        // `inspect`, because the board is destroyed at its end.
        res.events = b.events().lines();
        res.files = b.part<board::DosFiles>().drive().reads();
        res.heap_high_water = b.machine().heap().high_water();
        res.heap_in_use_at_end = b.machine().heap().in_use();
        res.seconds = b.machine().seconds();
        res.decoder_gaps = b.part<board::Vs1001Chip>().gaps();
        res.decoder_resets = b.part<board::Vs1001Chip>().resets();
    }
    res.console = out.text();
    return res;
}

int run_process(const std::vector<std::string>& argv, const std::string& out, const std::string& err) {
    // posix_spawn takes writable strings; `args` points into this copy, which must not change
    // until the call is done.
    std::vector<std::string> store(argv);
    std::vector<char*> args;
    for (auto& a : store) args.push_back(a.data());
    args.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = -1;
    // The path is used as given, without a search of PATH, and the child gets this process's
    // environment, variables set just before included.
    const int rc = posix_spawn(&pid, args[0], &fa, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) throw std::runtime_error("cannot start " + argv[0]);
    int st = 0;
    while (::waitpid(pid, &st, 0) < 0)
        if (errno != EINTR) throw std::runtime_error("lost " + argv[0]);
    // An exit status of 3 is returned as 3, an end by signal 9 as 137.
    return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
}

std::string track_starts(const std::string& console) {
    std::string out;
    // Starts with the newline that ends the announcement, so it is compared from `eol` on: a match
    // there turns "1" into "1x".
    const std::string skip = "\nbitrate  file_pos   time\nCannot open file, skipping!\n";
    for (std::size_t at = 0; (at = console.find("Starting track ", at)) != std::string::npos;) {
        at += 15;
        const std::size_t colon = console.find(':', at);
        const std::size_t eol = console.find('\n', at);
        if (!out.empty()) out += ' ';
        out += console.substr(at, colon - at);
        if (console.compare(eol, skip.size(), skip) == 0) out += 'x';
        at = eol;
    }
    return out;
}

std::vector<std::string> shown(const std::string& console) {
    board::TerminalLines t;
    t.write(console.data(), console.size());
    std::vector<std::string> lines = t.take_lines();
    lines.push_back(t.line());
    return lines;
}

}  // namespace testlib
