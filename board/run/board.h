// The board: the machine core and the parts wired to it, one run of the program on it.
// What is attached where, and in what order, is the wiring's table (wiring.cpp); the
// board owns the parts, drives the run (console waits, the end of the run) and is the
// binding's one way in (current()).
#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <typeindex>
#include <typeinfo>
#include <vector>

#include "board/core/machine.h"
#include "board/host/console.h"
#include "board/host/events.h"
#include "board/run/options.h"
#include "board/scenario/script.h"
#include "board/scenario/verbs.h"
#include "board/services/service_table.h"

namespace board {

class PeripheralBlock;
class Panel;
class ScriptPlayer;
class Assembly;

class Board {
public:
    // Throws std::runtime_error with one clear line when a file or folder is unusable.
    explicit Board(const BoardOptions& opts);
    ~Board();
    Board(const Board&) = delete;
    Board& operator=(const Board&) = delete;

    static Board& current() {
        if (!current_) no_board();
        return *current_;
    }
    static bool has_current() { return current_ != nullptr; }

    const BoardOptions& options() const { return opts_; }
    Machine& machine() { return core_; }
    EventLog& events() { return events_; }
    Console& console() { return *console_; }
    ServiceTable& services() { return services_; }
    Verbs& verbs() { return verbs_; }
    // The binding's direct way to the peripheral block's inline registers.
    PeripheralBlock& peripherals() { return *peripherals_; }

    // A part of this board by its type; part() throws std::logic_error where it has none.
    template <class T>
    T* find() {
        for (const Part& p : parts_)
            if (p.type == typeid(T)) return static_cast<T*>(p.object.get());
        return nullptr;
    }
    template <class T>
    T& part() {
        if (T* p = find<T>()) return *p;
        throw std::logic_error(std::string("this board has no part of type ") + typeid(T).name());
    }

    // The one way into the parts for a scenario's verb, whoever gives it: the script at
    // its time, or a person at the front panel.
    void apply(const ScriptEvent& e) { verbs_.apply(e); }

    // Blocking console input: time goes on while the program waits.
    int wait_key();
    std::string wait_line();

    // The exit handlers of the runtime, run after the program's main returns.
    void at_exit(void (*fn)());
    void run_exit_handlers();

    [[noreturn]] void end_run(int status, const std::string& why) { core_.end_run(status, why); }
    void finish();  // flush devices at the end of the run

private:
    friend class Assembly;
    struct Part {
        std::type_index type;
        std::shared_ptr<void> object;
    };

    void wait_console(bool (Console::*ready)(), const char* what);
    void check_stop();                // a stop signal ends the run here, unless a recording holds it
    Clock next_person_event() const;  // the panel's or the host's input, at their steps
    Clock next_script_event() const;
    Clock next_console_event() const;

    [[noreturn]] static void no_board();
    static Board* current_;

    BoardOptions opts_;
    Machine core_;
    EventLog events_;
    ServiceTable services_;
    Verbs verbs_;
    // In the order they were made; taken down the other way round, so that the front
    // panel, made last, goes first while the devices it reads still stand.
    std::vector<Part> parts_;
    Console* console_ = nullptr;
    PeripheralBlock* peripherals_ = nullptr;
    ScriptPlayer* script_ = nullptr;
    Panel* panel_ = nullptr;
    Device* input_ = nullptr;  // the terminal's keys at their steps
    bool stops_held_ = false;  // a recording takes stop signals at its own steps
    std::vector<void (*)()> exit_handlers_;
    bool finished_ = false;
    std::string ended_;  // why the run ended early
};

}  // namespace board
