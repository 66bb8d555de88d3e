#include "board/run/options.h"

#include <CLI/CLI.hpp>
#include <arpa/inet.h>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <span>
#include <tuple>
#include <utility>

#include "board/core/clock.h"
#include "board/devices/changer_coprocessor.h"
#include "version/version.h"

#ifndef KARDO_DEMO_FROM_BIN
#define KARDO_DEMO_FROM_BIN "../share/kardo/demo"
#endif

namespace board {

namespace {

bool parse_word(const std::string& text, std::uint16_t& out) {
    if (text.empty()) return false;
    char* end = nullptr;
    const unsigned long v = std::strtoul(text.c_str(), &end, 0);
    if (*end != '\0' || v > 0xFFFF) return false;
    out = static_cast<std::uint16_t>(v);
    return true;
}

// "[ADDR:]PORT", ADDR an IPv4 address, [an IPv6 address] or localhost; loopback unless
// another address is given.
bool parse_panel(const std::string& text, std::string& host, int& port, std::string& error) {
    std::string addr = "127.0.0.1", p = text;
    if (!text.empty() && text.front() == '[') {
        const auto end = text.find("]:");
        if (end == std::string::npos)
            p.clear();
        else {
            addr = text.substr(1, end - 1);
            p = text.substr(end + 2);
        }
    } else if (const auto colon = text.rfind(':'); colon != std::string::npos) {
        addr = text.substr(0, colon);
        p = text.substr(colon + 1);
    }
    unsigned char buf[16];
    const bool v4 = inet_pton(AF_INET, addr.c_str(), buf) == 1;
    const bool v6 = !text.empty() && text.front() == '[' && inet_pton(AF_INET6, addr.c_str(), buf) == 1;
    bool digits = !p.empty() && p.size() <= 5;
    for (char c : p) digits = digits && c >= '0' && c <= '9';
    const long n = digits ? std::stol(p) : -1;
    if ((!v4 && !v6 && addr != "localhost") || n < 0 || n > 65535) {
        error = "--panel: want [ADDR:]PORT (PORT 0 to 65535, 0 for any free one; ADDR an IP address, [IPv6] or "
                "localhost), got \"" +
                text + "\"";
        return false;
    }
    host = addr == "localhost" ? "127.0.0.1" : addr;
    port = static_cast<int>(n);
    return true;
}

// One plain line for a value that is no number or lies outside lo..hi, instead of the
// library's range message with every digit of the largest double. "nan" lies nowhere.
CLI::Validator number(double lo, double hi, const std::string& what) {
    return CLI::Validator(
        [=](std::string& text) -> std::string {
            char* end = nullptr;
            const double v = std::strtod(text.c_str(), &end);
            if (text.empty() || *end != '\0' || !(v >= lo && v <= hi)) return "want " + what + ", got \"" + text + "\"";
            return {};
        },
        "");
}

// "" when `p` is a folder, else why not.
std::string folder_problem(const std::string& option, const std::string& p) {
    std::error_code ec;
    if (std::filesystem::is_directory(p, ec)) return {};
    if (std::filesystem::exists(p, ec)) return option + ": \"" + p + "\" is not a folder";
    if (ec) return option + ": cannot use \"" + p + "\": " + ec.message();
    return option + ": no such folder: \"" + p + "\"";
}

// "--name=" with nothing after it would take the next argument as its value, and an
// empty value given apart would mean the option's "none" or its default without a word.
std::string empty_value(const CLI::App& app, int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a.size() > 3 && a.starts_with("--") && a.back() == '=')
            return a.substr(0, a.size() - 1) + ": the value after '=' is empty";
    }
    for (int i = 1; i + 1 < argc; ++i) {
        const CLI::Option* o = app.get_option_no_throw(argv[i]);
        if (o && o->get_expected_min() > 0 && argv[i + 1][0] == '\0')
            return std::string(argv[i]) + ": the value is empty";
    }
    return {};
}

// Where writing to `p` puts the file, by its folder and name: the links of its last name
// followed (one whose target does not exist yet included), then its folder resolved, so
// that every path to one file gives one answer, whether the file exists yet or not.
std::filesystem::path where(std::filesystem::path p) {
    namespace fs = std::filesystem;
    std::error_code ec;
    for (int hops = 0; hops < 40 && fs::is_symlink(fs::symlink_status(p, ec)); ++hops) {
        const fs::path to = fs::read_symlink(p, ec);
        if (ec) break;
        p = to.is_absolute() ? to : p.parent_path() / to;
    }
    const fs::path name = p.filename();
    if (name.empty() || name == "." || name == "..") {
        const fs::path r = fs::canonical(p, ec);
        return ec ? fs::absolute(p, ec).lexically_normal() : r;
    }
    const fs::path dir = fs::canonical(p.has_parent_path() ? p.parent_path() : ".", ec);
    return ec ? fs::absolute(p, ec).lexically_normal() : dir / name;
}

// Whether two paths name one file: the same file where both exist, the same place where
// neither does yet. A device such as /dev/null takes any number of writers.
bool same_file(const std::string& a, const std::string& b) {
    namespace fs = std::filesystem;
    std::error_code ec;
    const bool has_a = fs::exists(a, ec), has_b = fs::exists(b, ec);
    if (has_a && has_b) return fs::is_regular_file(a, ec) && fs::equivalent(a, b, ec);
    return !has_a && !has_b && where(a) == where(b);
}

// Whether `p` lies in `folder` or is the folder itself.
bool inside(const std::filesystem::path& p, const std::filesystem::path& folder) {
    auto f = folder.begin(), e = p.begin();
    for (; f != folder.end() && !f->empty(); ++f, ++e)
        if (e == p.end() || *e != *f) return false;
    return true;
}

// The demo library holding both drives' folders: under an installed kardo's prefix, or
// demo/ beside the executable in the build tree. Seen from the executable's own place, so
// that an installed tree may be moved; "" when neither has it.
std::filesystem::path demo_library() {
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return {};
    for (const fs::path& demo : {exe.parent_path() / KARDO_DEMO_FROM_BIN, exe.parent_path() / "demo"}) {
        if (fs::is_directory(demo / "tables", ec) && fs::is_directory(demo / "music", ec))
            return demo.lexically_normal();
    }
    return {};
}

// After the options: the keys and the script verbs in brief, and where the rest is told.
const char* const kHelpFooter = R"(Keys, while the player plays (case-sensitive; standard input, or "key" in a script):
  d  list the subfolders of the current folder
  f  list the tracks of the current folder
  l  choose the level, 1 up to the track's: which folder of its path is the current one
  n  next track
  r  play mode PLAY (in order) or RANDOM (at random in the current folder)
  s  play a subfolder of the current folder, by its number
  t  play a track of the current folder, by its number
  u  changer link (Unilink) on or off
  z  play a track by its global number, 0 to the count - 1 (kardo-mkdb --list shows them)
  any other key ends the player.
  A prompt takes a number (decimal, 010 octal, 0x10 hex) and Enter.

Script verbs (--script FILE: one event a line, "TIME VERB ARGS", TIME in virtual seconds):
  key C, type "TEXT"         console input; escapes \n \r \e \t \\ \" \xNN
  radio track N, radio disc D, radio next, radio random on|off, radio select,
  radio deselect, radio reg R V                  the car radio behind the changer
  phone open, phone select N (0 goes back), phone line TEXT, phone raw BYTES
  log BYTES                  bus-log bytes on serial port 0 (kardo -- -l)
  fault decoder-reset, fault decoder-silent, fault changer silent|noisy|slow|ok,
  fault phone silent|ok, fault file-gone PATH
  serial0 in TEXT            bytes from port 0's far end (--serial0 pty|script|PATH)
  power off                  the supply is cut: the run ends
  end                        a recorded session's end: the run ends; until then
                             the console's input stays open, as at a terminal

A session at the controls (keys, prompts, the panel, a pty on port 0) is recorded with
--record FILE; kardo --fast --script FILE, with the options its first lines name,
replays it.

Exit status: 0 the program or the script ended the run; 255 the tables cannot be
opened; 2 a bad option, folder or script; 3 a board fault; 124 --max-seconds reached;
128 + N ended by signal N.

The README tells the rest (share/doc/kardo/README.md where kardo is installed, README.md
in its source), and so does the manual page, kardo(1).)";

// One argument as a shell takes it back: bare where it is safe, else quoted; control
// bytes (a newline would end the comment it stands in) as $'\xNN'.
std::string shell_word(const std::string& a) {
    static const char digits[] = "0123456789ABCDEF";
    bool bare = !a.empty(), control = false;
    for (const char ch : a) {
        const auto c = static_cast<unsigned char>(ch);
        bare = bare && (std::isalnum(c) != 0 || std::strchr("_@%+=:,./-", ch) != nullptr);
        control = control || c < 0x20 || c == 0x7F;
    }
    if (bare) return a;
    if (!control) {
        std::string q = "'";
        for (const char ch : a) q += ch == '\'' ? std::string("'\\''") : std::string(1, ch);
        return q + "'";
    }
    std::string q = "$'";
    for (const char ch : a) {
        const auto c = static_cast<unsigned char>(ch);
        if (c < 0x20 || c == 0x7F) {
            q += "\\x";
            q += digits[c >> 4];
            q += digits[c & 0xF];
        } else {
            if (ch == '\'' || ch == '\\') q += '\\';
            q += ch;
        }
    }
    return q + "'";
}

std::string command(const std::vector<std::string>& words) {
    std::string line;
    for (const std::string& w : words) line += (line.empty() ? "" : " ") + shell_word(w);
    return line;
}

// The shortest text that reads back as the same number.
std::string number_text(double v) {
    char b[64];
    const auto r = std::to_chars(b, b + sizeof b, v);
    return std::string(b, r.ptr);
}

std::string word_text(std::uint16_t v) {
    char b[8];
    std::snprintf(b, sizeof b, "0x%04X", v);
    return b;
}

std::string absolute(const std::string& p) {
    std::error_code ec;
    const std::filesystem::path a = std::filesystem::absolute(p, ec);
    return ec ? p : a.lexically_normal().string();
}

class Usage : public CLI::Formatter {
public:
    std::string make_usage(const CLI::App*, std::string) const override {
        return "Usage: kardo [board options] [-- program arguments]   (kardo -- -l: bus-log mode)\n";
    }
};

}  // namespace

std::string past_the_clock(double cpu_mhz, const std::string& what) {
    char mhz[32];
    std::snprintf(mhz, sizeof mhz, "%g", cpu_mhz);
    return what + " is past the board's clock, which counts to " +
           std::to_string(static_cast<std::uint64_t>(clock_range_seconds(cpu_mhz * 1e6))) + " s at " + mhz + " MHz";
}

std::string recording_header(const BoardOptions& o) {
    const BoardOptions d;  // the defaults
    const std::string kardo = o.command_line.empty() ? "kardo" : o.command_line.front();
    std::vector<std::string> replay{kardo, "--fast", "--every-status", "--script", absolute(o.record)};
    auto add = [&replay](const char* option, const std::string& value) {
        replay.emplace_back(option);
        replay.push_back(value);
    };
    add("--drive-b", absolute(o.drive_b));
    add("--drive-c", absolute(o.drive_c));
    // What came from the host's line comes from the script's lines then, with nothing on
    // port 0 to answer in the host's stead.
    if (o.serial0 != "auto" && o.serial0 != "phone" && o.serial0 != "none")
        add("--serial0", "script");
    else if (o.serial0 != d.serial0)
        add("--serial0", o.serial0);
    if (o.cpu_mhz != d.cpu_mhz) add("--cpu-mhz", number_text(o.cpu_mhz));
    if (o.heap_kb != d.heap_kb) add("--heap-kb", std::to_string(o.heap_kb));
    if (!o.decoder_fault.empty()) add("--decoder-fault", o.decoder_fault);
    if (o.decoder_reset_ms != d.decoder_reset_ms) add("--decoder-reset-ms", number_text(o.decoder_reset_ms));
    if (o.changer_clock_error != d.changer_clock_error)
        add("--changer-clock-error", number_text(o.changer_clock_error));
    if (o.changer_latency != d.changer_latency) add("--changer-latency", number_text(o.changer_latency));
    if (o.changer_seed != d.changer_seed) add("--changer-seed", std::to_string(o.changer_seed));
    if (o.changer_noise != d.changer_noise) add("--changer-noise", number_text(o.changer_noise));
    if (!o.changer_fault.empty()) add("--changer-fault", o.changer_fault);
    if (o.changer_log) replay.emplace_back("--changer-log");
    for (const auto& [option, value, fallback] :
         {std::tuple{"--equipment", o.bios.equipment, d.bios.equipment},
          std::tuple{"--bios-version", o.bios.bios_version, d.bios.bios_version},
          std::tuple{"--boot-version", o.bios.boot_version, d.bios.boot_version},
          std::tuple{"--features-ax", o.bios.features_ax, d.bios.features_ax},
          std::tuple{"--features-bx", o.bios.features_bx, d.bios.features_bx},
          std::tuple{"--features-dx", o.bios.features_dx, d.bios.features_dx}})
        if (value != fallback) add(option, word_text(value));
    if (!o.program_args.empty()) {
        replay.emplace_back("--");
        replay.insert(replay.end(), o.program_args.begin(), o.program_args.end());
    }
    std::string h = "# A session recorded by kardo --record. Replay it with\n#   " + command(replay) +
                    "\n# (and --events, --wav or --trace for what you want to compare).\n";
    if (!o.changer_state.empty())
        h += "# The changer's registers were kept in " + shell_word(o.changer_state) +
             " (--changer-state): they decide where the player starts, so give the replay a copy of that file as "
             "it was before this run.\n";
    if (!o.command_line.empty()) h += "# Recorded by\n#   " + command(o.command_line) + "\n";
    return h;
}

bool not_a_regular_file(const std::string& path) {
    std::error_code ec;
    const auto st = std::filesystem::status(path, ec);
    return std::filesystem::exists(st) && !std::filesystem::is_regular_file(st);
}

int parse_options(int argc, char** argv, BoardOptions& out, std::string& error, std::string& help) {
    // What follows "--" is the program's own command line, never the board's.
    int board_argc = argc;
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) == "--") {
            board_argc = i;
            for (int k = i + 1; k < argc; ++k) out.program_args.emplace_back(argv[k]);
            break;
        }
    }

    out.command_line.assign(argv, argv + argc);
    CLI::App app{"Runs the KARDO.EXE player firmware on a model of its board.", "kardo"};
    app.formatter(std::make_shared<Usage>());
    app.footer(kHelpFooter);
    app.set_version_flag("--version", std::string("kardo ") + kardo::version_text(), "Print the version and exit");
    if (const auto demo = demo_library(); !demo.empty()) {
        out.drive_b = (demo / "tables").string();
        out.drive_c = (demo / "music").string();
    }
    std::string equipment, bios, boot, fax, fbx, fdx, panel;
    app.add_option("--drive-b", out.drive_b, "Folder of drive B: (DIRS.DB and FILES2.DB)")->capture_default_str();
    app.add_option("--drive-c", out.drive_c, "Folder of drive C: (the music)")->capture_default_str();
    app.add_option("--script", out.script, "Scenario script: console keys and peer events at virtual times");
    app.add_flag("--fast", out.fast, "Run virtual time as fast as the host allows");
    bool every_status = false;
    app.add_flag("--every-status", every_status,
                 "Write every pass's status line where standard output is no terminal (else at most one "
                 "a second of virtual time), for byte-for-byte transcripts");
    app.add_option("--wav", out.wav, "Write the decoder's output to this WAV file (44.1 kHz stereo)");
    app.add_flag("--no-sound", out.no_sound, "In real time, do not play on the sound card");
    app.add_option("--sound-device", out.sound_device, "ALSA playback device for live sound in real time")
        ->capture_default_str();
    app.add_option("--decoder-fault", out.decoder_fault, "A broken decoder chip: never-requests (no data request)")
        ->check(CLI::IsMember({"never-requests"}));
    app.add_option("--decoder-reset-ms", out.decoder_reset_ms,
                   "How long the decoder holds its data request low after a software reset")
        ->capture_default_str()
        ->check(number(0, 1000, "milliseconds from 0 to 1000"));
    app.add_option("--changer-state", out.changer_state, "File that keeps the changer's registers across runs");
    app.add_option("--changer-clock-error", out.changer_clock_error,
                   "The changer co-processor's bit clock off by this many percent (+: slower)")
        ->capture_default_str()
        ->check(number(-50, 50, "percent from -50 to 50"));
    app.add_option("--changer-latency", out.changer_latency,
                   "From a request's stop bit to the co-processor's answer, in bit times")
        ->capture_default_str()
        ->check(number(0, 1000, "bit times from 0 to 1000"));
    app.add_option("--changer-seed", out.changer_seed, "Seed of the co-processor's bit errors")->capture_default_str();
    app.add_option("--changer-noise", out.changer_noise, "Bit error rate of the co-processor's noisy fault")
        ->capture_default_str()
        ->check(number(0, 1, "a rate from 0 to 1"));
    app.add_option("--changer-fault", out.changer_fault,
                   "A faulty co-processor from the start: silent, noisy, slow or bad-readback")
        ->check(CLI::IsMember({"silent", "noisy", "slow", "bad-readback"}));
    app.add_flag("--changer-log", out.changer_log,
                 "One event-log line per completed changer transaction (register, value, tries)");
    app.add_option("--serial0", out.serial0,
                   "Serial port 0: auto, phone, pty, none, a device path, or script (bytes only from the script's "
                   "serial0 in lines, as a recorded session on pty or a device replays)")
        ->capture_default_str();
    app.add_option("--trace", out.trace, "Write a trace of every wired pin (VCD)");
    app.add_option("--events", out.events, "Write the board's event log to this file (- for standard error)");
    app.add_option("--record", out.record,
                   "Write the session as a scenario script while it runs: terminal keys and prompt answers, the "
                   "front panel's commands, serial port 0's bytes from a pty or device, the script's own lines, "
                   "each at its virtual time; kardo --fast --script FILE (with the options its first lines name) "
                   "replays the run");
    app.add_option("--heap-kb", out.heap_kb, "Size of the far heap in KiB")
        ->capture_default_str()
        ->check(number(0, 384, "KiB from 0 to 384"));
    app.add_option("--cpu-mhz", out.cpu_mhz, "Processor clock in MHz")
        ->capture_default_str()
        ->check(number(1, 100, "MHz from 1 to 100"));
    app.add_option("--max-seconds", out.max_seconds, "End the run after this much virtual time (0: never)")
        ->check(number(0, HUGE_VAL, "seconds, 0 or more"));
    app.add_option("--panel", panel,
                   "Serve the front panel, a page for the browser, on [ADDR:]PORT (ADDR 127.0.0.1 unless given; "
                   "any other address lets in only the holder of the token it prints)");
    app.add_option("--equipment", equipment, "Equipment word of INT 11h (default 0x013C)");
    app.add_option("--bios-version", bios, "BIOS version word (default 0x0106)");
    app.add_option("--boot-version", boot, "Bootstrap loader version word (default 0x0208)");
    app.add_option("--features-ax", fax, "BIOS feature word AX (default 0x0001)");
    app.add_option("--features-bx", fbx, "BIOS feature word BX (default 0x0000)");
    app.add_option("--features-dx", fdx, "BIOS feature word DX (default 0x00FF)");

    if (error = empty_value(app, board_argc, argv); !error.empty()) return 2;
    try {
        app.parse(board_argc, argv);
    } catch (const CLI::CallForHelp&) {
        help = app.help();
        return 1;
    } catch (const CLI::CallForVersion& e) {
        help = e.what() + std::string("\n");
        return 1;
    } catch (const CLI::ParseError& e) {
        error = e.what();
        return 2;
    }
    out.thin_status = !every_status;

    struct Word {
        const char* name;
        const std::string& text;
        std::uint16_t& dst;
    };
    for (const Word& w :
         {Word{"--equipment", equipment, out.bios.equipment}, Word{"--bios-version", bios, out.bios.bios_version},
          Word{"--boot-version", boot, out.bios.boot_version}, Word{"--features-ax", fax, out.bios.features_ax},
          Word{"--features-bx", fbx, out.bios.features_bx}, Word{"--features-dx", fdx, out.bios.features_dx}}) {
        if (!w.text.empty() && !parse_word(w.text, w.dst)) {
            error = std::string(w.name) + ": \"" + w.text + "\" is not a 16-bit number";
            return 2;
        }
    }
    if (!panel.empty() && !parse_panel(panel, out.panel_host, out.panel_port, error)) return 2;
    // The tables describe one music folder: the user's tables with the demo music (or
    // the other way round) would play the wrong files, or none.
    if (app.count("--drive-b") != app.count("--drive-c")) {
        error = std::string(app.count("--drive-b") ? "--drive-b" : "--drive-c") + " without " +
                (app.count("--drive-b") ? "--drive-c" : "--drive-b") +
                ": give both, the tables and the music they describe, or neither for the demo library";
        return 2;
    }
    const bool on_demo = app.count("--drive-b") == 0;
    for (const auto& [option, folder] : {std::pair{"--drive-b", out.drive_b}, std::pair{"--drive-c", out.drive_c}}) {
        if (on_demo && folder.empty()) break;  // no demo library: said last, after the options' own mistakes
        if (error = folder_problem(option, folder); !error.empty()) return 2;
    }
    const std::string& s0 = out.serial0;
    if (s0 != "auto" && s0 != "phone" && s0 != "pty" && s0 != "script" && s0 != "none") {
        std::error_code ec;
        const auto st = std::filesystem::status(s0, ec);
        if (!std::filesystem::exists(st)) {
            error = "--serial0: expected auto, phone, pty, script, none or an existing device, got \"" + s0 + "\"" +
                    (ec ? ": " + ec.message() : "");
            return 2;
        }
        // A file would keep the program's lines for good and a FIFO echo them back:
        // neither is a peer.
        if (!std::filesystem::is_character_file(st)) {
            error = "--serial0: \"" + s0 + "\" is not a character device (a serial port or a terminal)";
            return 2;
        }
    }
    // The WAV writer takes "-" for standard output, which is the program's console; a
    // recording there would be mixed into it.
    for (const auto& [option, file] : {std::pair{"--wav", &out.wav}, std::pair{"--record", &out.record}}) {
        if (*file != "-") continue;
        error =
            std::string(option) + ": \"-\" would be the console's standard output; name a file (./- for one called -)";
        return 2;
    }
    if (!out.changer_state.empty()) {
        std::error_code ec;
        const std::filesystem::path state(out.changer_state);
        const std::filesystem::path dir = state.has_parent_path() ? state.parent_path() : ".";
        if (not_a_regular_file(out.changer_state)) {
            error = "--changer-state: \"" + out.changer_state + "\" is not a regular file";
            return 2;
        }
        if (!std::filesystem::is_directory(dir, ec)) {
            error = "--changer-state: \"" + out.changer_state + "\" is not a file in an existing folder";
            return 2;
        }
    }
    // Every file the run writes (--serial0 takes only a device, the sound a card's name).
    const std::pair<const char*, const std::string*> files[] = {{"--script", &out.script},
                                                                {"--changer-state", &out.changer_state},
                                                                {"--wav", &out.wav},
                                                                {"--trace", &out.trace},
                                                                {"--events", out.events == "-" ? nullptr : &out.events},
                                                                {"--record", &out.record}};
    // The library is only read: an output there would overwrite a table or a track, or
    // put a file among them, by whatever path it is named.
    for (const auto& [drive, folder] : {std::pair{"B:", out.drive_b}, std::pair{"C:", out.drive_c}}) {
        std::error_code ec;
        const std::filesystem::path library = std::filesystem::canonical(folder, ec);
        if (ec) continue;
        for (const auto& [option, file] : std::span(files).subspan(1)) {
            if (file == nullptr || file->empty() || !inside(where(*file), library)) continue;
            error = std::string(option) + " \"" + *file + "\" lies in the library (drive " + drive + " \"" + folder +
                    "\"), which the run only reads; name a file outside it";
            return 2;
        }
    }
    // Every pair holds a file the run writes, or the script it reads: one would overwrite
    // the other (the event log emptied the script before it was read).
    for (std::size_t j = 0; j < std::size(files); ++j) {
        for (std::size_t i = 0; i < j; ++i) {
            const auto& [first, a] = files[i];
            const auto& [second, b] = files[j];
            if (!a || !b || a->empty() || b->empty() || !same_file(*a, *b)) continue;
            error = std::string(second) + " \"" + *b + "\" and " + first + " \"" + *a +
                    "\" name the same file; each needs one of its own";
            return 2;
        }
    }
    if (out.max_seconds > clock_range_seconds(out.cpu_mhz * 1e6)) {
        char v[32];
        std::snprintf(v, sizeof v, "%.15g", out.max_seconds);
        error = past_the_clock(out.cpu_mhz, std::string("--max-seconds ") + v);
        return 2;
    }
    // A FIFO or a device may hold the start until someone writes, or never end.
    if (!out.script.empty() && not_a_regular_file(out.script)) {
        error = "the script " + out.script + " is not a regular file";
        return 2;
    }
    if (on_demo && out.drive_b.empty()) {
        error = "no demo library beside this kardo (share/kardo/demo under its prefix, or demo/ beside it in the "
                "build tree): give --drive-b and --drive-c";
        return 2;
    }
    // Last, once nothing else stops the run: it makes the state file's lock file. Refused
    // here, before any output is opened, so that a second run of the same command leaves
    // the first one's files alone; the co-processor takes the lock for the run.
    if (error = ChangerCoprocessor::state_file_problem(out.changer_state); !error.empty()) return 2;
    return 0;
}

}  // namespace board
