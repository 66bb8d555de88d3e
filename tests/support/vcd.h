// A pin trace (VCD file) read back: each signal's changes, times in nanoseconds.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace testlib {

struct Change {
    long long ns;
    std::string pin;
    bool level;
};

struct Vcd {
    std::map<std::string, bool> initial;
    std::vector<Change> changes;  // in file order, so in time order
    // The changes of one signal.
    std::vector<Change> of(const std::string& pin) const;
};

// Throws std::runtime_error on a timescale other than ns, us or ms.
Vcd parse_vcd(const std::string& path);

}  // namespace testlib
