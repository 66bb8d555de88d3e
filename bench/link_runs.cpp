/*
 * Runs the player on the in-process board with a script of radio commands and counts what its link
 * to the changer did: exchanges, failed tries, wrong register values and stray stores. A small
 * library of tracks is generated once per cache folder and shared by the runs. One run fills a
 * LinkRun through callbacks that look at the board while it exists. Many runs go side by side,
 * each in a forked process that sends its LinkRun back as text through a pipe, so the writer and
 * the reader of that text must agree on keys and order.
 */
#include "link_runs.h"

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>

#include "board/devices/changer_coprocessor.h"
#include "support/link.h"
#include "support/run.h"
#include "support/tables.h"

namespace fs = std::filesystem;

namespace linkbench {

namespace {

// Compared with the first line of the cache's stamp file, so it must stay one line and change
// whenever the generated tracks do; otherwise an old cache is kept.
const char* const kStamp = "9 tracks of 6 s in three folders, 128 kbit/s, v1";

testlib::Tables link_library() { return testlib::tree({{"", 3}, {"A", 3}, {"B", 3}}); }

std::string hex(unsigned v) {
    char b[8];
    std::snprintf(b, sizeof b, "0x%02X", v & 0xFF);
    return b;
}

// One record per line, the key up to the first space. In the wrong and stray lines the count
// precedes the kind because the kind itself has spaces, as in "wrong 3 R5 0x10 taken as 0x12".
std::string serialize(const LinkRun& r) {
    std::ostringstream o;
    o << "status " << r.status << "\nended " << r.ended << "\ntracks " << r.tracks << "\nerror " << r.error << "\n";
    // The order of these numbers is the order in which deserialize reads them. Register 15 is
    // widened to unsigned, since a uint8_t would be streamed as a character.
    o << "n " << r.log_lines << ' ' << r.log_retried << ' ' << r.exchanges << ' ' << r.timeouts << ' ' << r.garbled
      << ' ' << r.register_changed << ' ' << r.read_tries_failed << ' ' << r.write_tries_failed << ' ' << r.reads << ' '
      << r.writes << ' ' << r.wrong_reads << ' ' << r.wrong_writes << ' ' << r.stray_stores << ' '
      << unsigned{r.reg15_at_end} << ' ' << r.stale_reads << "\n";
    for (const auto& [k, n] : r.wrong_kinds) o << "wrong " << n << ' ' << k << "\n";
    for (const auto& [k, n] : r.strays) o << "stray " << n << ' ' << k << "\n";
    for (const auto& d : r.wrong_detail) o << "detail " << d << "\n";
    return o.str();
}

// Lines with an unknown key are skipped, and fields without a line keep their defaults, so a text
// holding only an error line is valid too.
LinkRun deserialize(const std::string& text) {
    LinkRun r;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        const auto sp = line.find(' ');
        const std::string key = line.substr(0, sp), rest = sp == std::string::npos ? "" : line.substr(sp + 1);
        std::istringstream v(rest);
        if (key == "status") {
            v >> r.status;
        } else if (key == "ended") {
            r.ended = rest;
        } else if (key == "tracks") {
            r.tracks = rest;
        } else if (key == "error") {
            r.error = rest;
        } else if (key == "n") {
            unsigned r15 = 0;
            v >> r.log_lines >> r.log_retried >> r.exchanges >> r.timeouts >> r.garbled >> r.register_changed >>
                r.read_tries_failed >> r.write_tries_failed >> r.reads >> r.writes >> r.wrong_reads >> r.wrong_writes >>
                r.stray_stores >> r15 >> r.stale_reads;
            r.reg15_at_end = static_cast<std::uint8_t>(r15);
        } else if (key == "wrong" || key == "stray") {
            std::uint64_t n = 0;
            v >> n;
            std::string k;
            // Skips the space after the count, then takes the rest of the line, spaces included,
            // as the kind.
            std::getline(v >> std::ws, k);
            (key == "wrong" ? r.wrong_kinds : r.strays)[k] += n;
        } else if (key == "detail") {
            r.wrong_detail.push_back(rest);
        }
    }
    return r;
}

}  // namespace

// The stamp is written last, so a build that broke off leaves none and the next call clears the
// folder and starts again.
Library library(const fs::path& cache) {
    const fs::path dir = cache / "link";
    Library lib{dir / "tables", dir / "music"};
    std::string have;
    std::getline(std::ifstream(dir / "stamp"), have);
    if (have != kStamp) {
        fs::remove_all(dir);
        fs::create_directories(lib.tables);
        const auto t = link_library();
        testlib::write_tables(lib.tables, t);
        testlib::write_music(lib.music, t, 6.0, 128);
        std::ofstream(dir / "stamp") << kStamp << "\n";
    }
    return lib;
}

// Gives one command every 0.8 s, starting over after the tenth, and none in the last 0.4 s before
// power off. For 3 seconds the limit is 2.6, so commands fall at 0.8, 1.6 and 2.4, followed by
// "3.0 power off".
std::string radio_script(double seconds) {
    static const char* const kCommands[] = {"radio track 2", "radio next",       "radio disc 2",   "radio random on",
                                            "radio next",    "radio random off", "radio deselect", "radio select",
                                            "radio track 1", "radio disc 1"};
    std::ostringstream s;
    s.setf(std::ios::fixed);
    s.precision(1);
    std::size_t i = 0;
    for (double t = 0.8; t < seconds - 0.4; t += 0.8) s << t << ' ' << kCommands[i++ % std::size(kCommands)] << '\n';
    s << seconds << " power off\n";
    return s.str();
}

// An exception from the run ends up in the error field instead of reaching the caller; whatever
// was filled in before it stays.
LinkRun run_link(const Library& lib, const std::function<void(board::BoardOptions&)>& tweak,
                 const std::string& script) {
    LinkRun r;
    board::BoardOptions o;
    o.drive_b = lib.tables.string();
    o.drive_c = lib.music.string();
    o.changer_log = true;
    // Applied after the defaults, so a tweak can override the drives and the log setting as well.
    if (tweak) tweak(o);
    std::unique_ptr<testlib::LinkView> view;
    try {
        const testlib::RunResult run = testlib::run_player(
            o, script, {}, [&](board::Board& b) { view = std::make_unique<testlib::LinkView>(b); },
            [&](board::Board& b) {
                // Everything taken from the board or the view is copied here, inside the callback
                // that is handed the board, rather than after run_player has returned.
                r.reg15_at_end = b.part<board::ChangerCoprocessor>().reg(15);
                const auto& c = view->counts();
                r.exchanges = c.exchanges;
                r.timeouts = c.timeouts;
                r.garbled = c.garbled;
                r.register_changed = c.register_changed;
                r.read_tries_failed = c.read_tries_failed;
                r.write_tries_failed = c.write_tries_failed;
                r.reads = view->reads().size();
                r.writes = c.writes;
                r.wrong_reads = view->wrong_reads().size();
                r.wrong_writes = c.wrong_writes;
                r.stray_stores = view->stray_stores().size();
                for (const auto& w : view->wrong_reads()) {
                    const std::string kind = "R" + std::to_string(w.read.reg) + " " + hex(w.read.truth) + " taken as " +
                                             hex(w.read.value) + (w.stale ? " (stale)" : "");
                    ++r.wrong_kinds[kind];
                    r.stale_reads += w.stale;
                    // Only the first 12 wrong reads keep their exchanges as text; the counts by
                    // kind cover all of them.
                    if (r.wrong_detail.size() < 12) {
                        std::string d = kind + ":";
                        for (const auto& e : w.exchanges) d += " [" + testlib::LinkView::describe(e) + "]";
                        r.wrong_detail.push_back(d);
                    }
                }
                for (const auto& s : view->stray_stores()) ++r.strays[std::to_string(s.reg) + " = " + hex(s.value)];
            });
        r.status = run.status;
        r.ended = run.ended;
        r.tracks = testlib::track_starts(run.console);
        for (const auto& l : run.events) {
            if (l.find("changer: read register") == std::string::npos &&
                l.find("changer: write register") == std::string::npos)
                continue;
            ++r.log_lines;
            // A logged access without ", 1 try" in its line counts as retried.
            if (l.find(", 1 try") == std::string::npos) ++r.log_retried;
        }
    } catch (const std::exception& e) {
        r.error = e.what();
    }
    return r;
}

// Results stand in the order of the jobs, whichever finishes first. Each job runs in its own
// process, so nothing it changes in memory reaches the caller except the returned LinkRun.
std::vector<LinkRun> run_all(const std::vector<std::function<LinkRun()>>& jobs, unsigned at_once) {
    struct Child {
        pid_t pid;
        int fd;
        std::size_t job;
        std::string text;
    };
    std::vector<LinkRun> out(jobs.size());
    std::vector<Child> running;
    std::size_t next = 0;
    // Flushed before forking, so that no child inherits buffered output and prints it again.
    std::fflush(stdout);
    std::fflush(stderr);
    while (next < jobs.size() || !running.empty()) {
        // At least one child is allowed even for 0; with none running, the poll below would wait
        // forever.
        while (next < jobs.size() && running.size() < std::max(1u, at_once)) {
            int fds[2];
            if (pipe(fds) != 0) throw std::runtime_error("pipe failed");
            const pid_t pid = fork();
            if (pid < 0) throw std::runtime_error("fork failed");
            if (pid == 0) {
                close(fds[0]);
                std::string text;
                try {
                    text = serialize(jobs[next]());
                } catch (const std::exception& e) {
                    text = std::string("error ") + e.what() + "\n";
                }
                // A pipe may take only part of a long text at a time, so the rest is offered
                // again.
                for (std::size_t off = 0; off < text.size();) {
                    const ssize_t n = write(fds[1], text.data() + off, text.size() - off);
                    if (n <= 0) break;
                    off += static_cast<std::size_t>(n);
                }
                std::error_code ec;
                // _exit runs no exit handlers or static destructors, so the folder named after
                // this process is removed by hand; the error code keeps a failure from throwing.
                fs::remove_all(fs::temp_directory_path() / ("kardo-test-" + std::to_string(getpid())), ec);
                _exit(0);
            }
            // The parent must give up its copy of the write end, or it would never see end of file
            // when the child exits.
            close(fds[1]);
            running.push_back({pid, fds[0], next++, {}});
        }
        std::vector<pollfd> fds;
        for (const auto& c : running) fds.push_back({c.fd, POLLIN, 0});
        if (::poll(fds.data(), fds.size(), -1) < 0 && errno != EINTR) throw std::runtime_error("poll failed");
        // Goes backwards so that erasing a finished child does not shift the entries still to be
        // visited, keeping fds and running in step. After an interrupted poll all revents are
        // still 0 and nothing is read.
        for (std::size_t i = fds.size(); i-- > 0;) {
            if (!fds[i].revents) continue;
            Child& c = running[i];
            char chunk[4096];
            // One chunk per child and round. A hang-up also leads here, and a read of 0 bytes then
            // marks the end of the text.
            const ssize_t n = read(c.fd, chunk, sizeof chunk);
            if (n > 0) {
                c.text.append(chunk, static_cast<std::size_t>(n));
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            close(c.fd);
            int st = 0;
            while (waitpid(c.pid, &st, 0) < 0 && errno == EINTR) {
            }
            out[c.job] = deserialize(c.text);
            // A child writes only once its job has returned or thrown, so an empty text means that
            // it died before that.
            if (c.text.empty()) out[c.job].error = "the run's process died";
            running.erase(running.begin() + static_cast<long>(i));
        }
    }
    return out;
}

// A request of 0 means one less than the processors online, 7 of 8 for example, and at least 1,
// also when the number cannot be found out.
unsigned workers(unsigned asked) {
    if (asked) return asked;
    const long n = sysconf(_SC_NPROCESSORS_ONLN);
    return n > 1 ? static_cast<unsigned>(n - 1) : 1;
}

}  // namespace linkbench
