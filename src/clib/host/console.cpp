// The console: characters out, keys in, with their cost in time.

#include <string>

#include "clib/clib.h"
#include "clib/host/binding.h"

namespace fw {

using binding::B;
using binding::console_out;

void binding::console_out(const std::string& s) {
    B().machine().advance(board::cost::kConsoleWrite + board::cost::kConsolePerByte * s.size());
    B().console().write(s.data(), s.size());
}

int16_t puts(const char* s) {
    std::string line = s ? s : "";
    line.push_back('\n');
    console_out(line);
    return 0;
}

int16_t putchar(int16_t c) {
    console_out(std::string(1, static_cast<char>(c)));
    return c;
}

int16_t kbhit(void) {
    B().machine().advance(board::cost::kConsolePoll);
    return B().console().key_ready() ? 1 : 0;
}

int16_t getch(void) {
    B().machine().advance(board::cost::kConsolePoll);
    return static_cast<int16_t>(B().wait_key());
}

}  // namespace fw
