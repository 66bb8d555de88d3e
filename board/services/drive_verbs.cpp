#include "board/services/drive_verbs.h"

#include "board/host/events.h"
#include "board/services/dos_drive.h"

namespace board {

namespace {

// The path is the rest of the line, escapes as in a text: A\\t01.mp3, or A/t01.mp3.
constexpr VerbSpec kGone{"fault file-gone", "file-gone PATH",
                         [](ScriptArgs& a, ScriptEvent& e) { e.bytes = a.text("fault file-gone", false); },
                         [](const ScriptEvent& e, std::string& out) { out += ' ' + script_text(e.bytes); }};
const VerbSpec* const kFaults[] = {&kGone};

}  // namespace

VerbCatalog drive_faults() { return kFaults; }

void own_drive_verbs(Verbs& verbs, DosDrive& drive, EventLog& log) {
    verbs.own(kGone, [&drive, &log](const ScriptEvent& e) {
        const bool was = drive.remove(e.bytes);
        std::string where = "drive ";
        where += drive.letter();
        log.add(where, "fault file-gone " + script_quote(e.bytes) +
                           (was ? ": the file is gone" : ": no such file, nothing changes"));
    });
}

}  // namespace board
