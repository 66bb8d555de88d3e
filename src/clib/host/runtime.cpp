// The runtime around the program: its start, the command interpreter, exit handlers,
// abnormal ends and random numbers.

#include <cstdio>
#include <string>

#include "clib/clib.h"
#include "clib/entry.h"
#include "board/services/command_interpreter.h"
#include "clib/host/binding.h"

namespace fw {

using binding::B;

namespace {
// Frames one run of the program. run_main resets the random seed, calls the program, runs the exit
// handlers and flushes the console; the host streams are closed last. abort and assert_failed end
// the run through end_run with code 3, flushing the console before they write to stderr.
uint32_t g_seed = 1;
}

int16_t system(const char* command) {
    return static_cast<int16_t>(B().part<board::CommandInterpreter>().run(command ? command : ""));
}

int16_t atexit(void (*fn)(void)) {
    if (!fn) return -1;
    B().at_exit(fn);
    return 0;
}

void abort(void) {
    B().console().flush();
    std::fputs("Abnormal program termination\n", stderr);
    B().end_run(3, "abnormal program termination");
}

void assert_failed(const char* cond, const char* file, int16_t line) {
    // The runtime names the module as the target's build did: "src\tk\mpbuf".
    std::string f = file ? file : "";
    const auto at = f.rfind("/src/");
    // Skips only the slash, so "/x/src/tk/mpbuf.cpp" ends up as "src\tk\mpbuf".
    if (at != std::string::npos) f = f.substr(at + 1);
    if (const auto dot = f.rfind('.'); dot != std::string::npos) f.resize(dot);
    for (char& c : f)
        if (c == '/') c = '\\';
    B().console().flush();
    std::fprintf(stderr, "Assertion failed: %s, file %s, line %d\n", cond, f.c_str(), line);
    abort();
}

int16_t rand(void) {
    // Wraps modulo 2^32. The result is bits 16 to 30, so 0 to 32767; seed 1 gives 346 first.
    g_seed = g_seed * 0x015A4E35u + 1u;
    return static_cast<int16_t>((g_seed >> 16) & 0x7FFF);
}

void srand(uint16_t seed) { g_seed = seed; }

int run_main(int (*program)(int, char**), int argc, char* argv[]) {
    g_seed = 1;
    struct Streams {
        // As a destructor it also runs when an exception unwinds through run_main.
        ~Streams() { binding::close_host_streams(); }
    } streams;
    const int rc = program(argc, argv);
    B().run_exit_handlers();
    B().console().flush();
    // Keeps the low byte, so -1 becomes 255.
    return rc & 0xFF;
}

}  // namespace fw
