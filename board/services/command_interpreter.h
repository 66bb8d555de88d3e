// The platform's command interpreter as the program's system() reaches it: each command
// line is recorded and logged; nothing is handed to the host's shell.
#pragma once

#include <string>
#include <vector>

namespace board {

class EventLog;

class CommandInterpreter {
public:
    explicit CommandInterpreter(EventLog& log) : log_(log) {}

    // The interpreter's status: -1, as for a command it could not run.
    int run(const std::string& line);
    const std::vector<std::string>& commands() const { return commands_; }

private:
    EventLog& log_;
    std::vector<std::string> commands_;
};

}  // namespace board
