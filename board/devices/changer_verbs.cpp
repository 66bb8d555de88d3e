/*
 * Lets a scenario set the co-processor's fault: parse_mode checks the mode word and stores it in
 * the event's bytes, and the handler passes it on to set_fault when the event runs.
 */
#include "board/devices/changer_verbs.h"

#include "board/devices/changer_coprocessor.h"

namespace board {

namespace {

void parse_mode(ScriptArgs& a, ScriptEvent& e) {
    const auto args = a.words();
    if (args.empty()) ScriptArgs::fail("fault changer needs silent, noisy, slow or ok");
    const auto mode = args[0];
    if (mode != "silent" && mode != "noisy" && mode != "slow" && mode != "ok")
        ScriptArgs::fail("fault changer needs silent, noisy, slow or ok, got " + ScriptArgs::show(mode));
    if (args.size() > 1) ScriptArgs::fail("fault changer takes one mode, unexpected " + ScriptArgs::show(args[1]));
    e.bytes = mode;
}

constexpr VerbSpec kFault{"fault changer", "changer silent|noisy|slow|ok", parse_mode,
                          [](const ScriptEvent& e, std::string& out) { out += ' ' + e.bytes; }};
const VerbSpec* const kFaults[] = {&kFault};

}  // namespace

VerbCatalog changer_faults() { return kFaults; }

void own_changer_verbs(Verbs& verbs, ChangerCoprocessor& changer) {
    // The handler keeps a reference, so the changer must outlive it. set_fault's result is
    // dropped: parse_mode passes only names it knows.
    verbs.own(kFault, [&changer](const ScriptEvent& e) { changer.set_fault(e.bytes); });
}

}  // namespace board
