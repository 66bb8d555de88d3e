// Everything the board can be told from the command line.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "board/services/bios.h"

namespace board {

struct BoardOptions {
    std::string drive_b;  // folder of B: (DIRS.DB, FILES2.DB)
    std::string drive_c;  // folder of C: (the music)
    std::string script;   // scenario script; empty: the console is the terminal
    bool fast = false;    // virtual time as fast as the host allows
    // Status lines at most one a virtual second where the console is no terminal; off
    // here (a transcript keeps every pass), on from the command line unless --every-status.
    bool thin_status = false;
    std::string wav;        // decoder output
    bool no_sound = false;  // real time without the sound card
    std::string sound_device = "default";
    std::string decoder_fault;       // "never-requests": the decoder never asks for data
    double decoder_reset_ms = 1.4;   // data request held low after a software reset (assumed)
    std::string changer_state;       // changer registers kept across runs
    double changer_clock_error = 0;  // the co-processor's bit clock off by this many percent
    double changer_latency = 0.5;    // its answer latency, in its bit times
    std::uint64_t changer_seed = 1;  // of its bit errors
    double changer_noise = 0.01;     // bit error rate of the noisy fault
    std::string changer_fault;       // from the start: silent|noisy|slow|bad-readback
    bool changer_log = false;        // its transactions in the event log
    std::string serial0 = "auto";    // auto|phone|pty|script|none|PATH
    std::string trace;               // pin trace (VCD)
    std::string events;              // event log; "-" for standard error
    std::string record;              // the session written as a scenario script
    unsigned heap_kb = 256;          // far heap
    double cpu_mhz = 20.0;
    double max_seconds = 0;  // 0: no limit on virtual time
    std::string panel_host;  // the front panel's address; empty: no panel
    int panel_port = 0;      // its port; 0: any free one

    BiosValues bios;  // what the BIOS answers; the SC12's values by default

    std::vector<std::string> program_args;  // what follows "--"
    std::vector<std::string> command_line;  // as given, the program's name first

    std::FILE* console_out = nullptr;  // the program's standard output; null: the process's
};

// Something at `path` that is no regular file (a FIFO, a device, a folder): reading it
// may hold the start until someone writes or never end, and a file put in its place
// would replace it.
bool not_a_regular_file(const std::string& path);

// "WHAT is past the board's clock, which counts to N s at M MHz".
std::string past_the_clock(double cpu_mhz, const std::string& what);

// What a recording of this run says first (comment lines): the command that replays it,
// with the options of this run that the replay needs, and the command line it was made by.
std::string recording_header(const BoardOptions& o);

// Parses the host command line. Returns 0 to run, 1 with `help` to print for --help or
// --version (exit 0), 2 on a bad option or folder with `error` set to one clear line.
int parse_options(int argc, char** argv, BoardOptions& out, std::string& error, std::string& help);

}  // namespace board
