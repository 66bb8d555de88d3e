/*
 * Keeps each command line in order, logs it and answers -1 without running it.
 */
#include "board/services/command_interpreter.h"

#include "board/host/events.h"

namespace board {

int CommandInterpreter::run(const std::string& line) {
    commands_.push_back(line);
    log_.add("interpreter", "command \"" + line + "\" (recorded, not run)");
    return -1;
}

}  // namespace board
