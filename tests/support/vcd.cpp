/*
 * Reads a VCD trace word by word and keeps single-bit signals as named level changes. $timescale
 * and $var must come before the values that use them, since they set the time factor and the map
 * from identifier codes to signal names. Values inside $dumpvars become initial levels, later ones
 * become changes.
 */
#include "support/vcd.h"

#include <fstream>
#include <stdexcept>

namespace testlib {

namespace {

long long ns_per_unit(const std::string& scale) {
    std::size_t used = 0;
    // "10us" gives 10 with the unit at position 2, so the result is 10000.
    const long long n = std::stoll(scale, &used);
    const std::string unit = scale.substr(used);
    if (unit == "ns") return n;
    if (unit == "us") return n * 1000;
    if (unit == "ms") return n * 1000000;
    throw std::runtime_error("unexpected timescale " + scale);
}

}  // namespace

Vcd parse_vcd(const std::string& path) {
    std::ifstream in(path);
    std::map<std::string, std::string> names;  // identifier code to signal
    Vcd v;
    long long unit = 1, now = 0;
    bool dumping = false;
    for (std::string tok; in >> tok;) {
        if (tok == "$timescale") {
            // Joins the words, so "1 ns" and "1ns" read alike.
            std::string scale, part;
            while (in >> part && part != "$end") scale += part;
            unit = ns_per_unit(scale);
        } else if (tok == "$var") {
            std::string type, width, id, name, end;
            in >> type >> width >> id >> name >> end;
            names[id] = name;
        } else if (tok == "$dumpvars") {
            dumping = true;
        } else if (tok == "$end") {
            dumping = false;
        } else if (tok[0] == '#') {
            // With a 1 us timescale, #250 becomes 250000 ns.
            now = std::stoll(tok.substr(1)) * unit;
        } else if ((tok[0] == '0' || tok[0] == '1') && names.count(tok.substr(1))) {
            const std::string& pin = names[tok.substr(1)];
            if (dumping)
                v.initial[pin] = tok[0] == '1';
            else
                v.changes.push_back({now, pin, tok[0] == '1'});
        } else if (tok[0] == '$') {
            // Skips other sections to $end so that their words are not taken for times or values.
            while (tok != "$end" && in >> tok) {
            }
        }
    }
    return v;
}

std::vector<Change> Vcd::of(const std::string& pin) const {
    std::vector<Change> out;
    for (const auto& c : changes)
        if (c.pin == pin) out.push_back(c);
    return out;
}

}  // namespace testlib
