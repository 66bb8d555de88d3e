/*
 * Describes two fault verbs once, as specs that both the catalog and the binding to a chip's
 * inject_fault() share.
 */
#include "board/devices/vs1001_verbs.h"

#include "board/devices/vs1001_chip.h"

namespace board {

namespace {

constexpr VerbSpec kReset{"fault decoder-reset", "decoder-reset",
                          [](ScriptArgs& a, ScriptEvent&) { a.no_args("fault decoder-reset"); }};
constexpr VerbSpec kSilent{"fault decoder-silent", "decoder-silent",
                           [](ScriptArgs& a, ScriptEvent&) { a.no_args("fault decoder-silent"); }};
const VerbSpec* const kFaults[] = {&kReset, &kSilent};

}  // namespace

VerbCatalog decoder_faults() { return kFaults; }

// The handlers hold the chip by reference, so it must outlive their last call.
void own_decoder_verbs(Verbs& verbs, Vs1001Chip& chip) {
    // The string must match a name inject_fault() knows; it returns false for others.
    verbs.own(kReset, [&chip](const ScriptEvent&) { chip.inject_fault("decoder-reset"); });
    verbs.own(kSilent, [&chip](const ScriptEvent&) { chip.inject_fault("decoder-silent"); });
}

}  // namespace board
