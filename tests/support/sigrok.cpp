/*
 * Runs the player with its pins traced and has sigrok-cli decode the trace into annotations.
 * traced_scenario writes the VCD file, changer_stack and sci_stack name the decoders and the
 * signals they listen to, and sigrok_annotations takes both and parses the tool's text output. The
 * clock given to traced_scenario must also be the one given to changer_stack, or the bit rate will
 * not fit the trace.
 */
#include "support/sigrok.h"

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <stdexcept>
#include <unistd.h>

#include "support/run.h"
#include "support/tables.h"

namespace testlib {

// One bit lasts 245 processor clocks: 24.5 MHz gives a baud rate of 100000.
std::string changer_stack(double hz) {
    return "uart:rx=SUART_RX:tx=SUART_TX:data_bits=9:baudrate=" + std::to_string(std::llround(hz / 245.0)) +
           ",kardo_changer";
}

std::string sci_stack(int wordsize) {
    return "spi:clk=SCI_CLK:mosi=SCI_SI:miso=SCI_SO:cs=SCI_CS:wordsize=" + std::to_string(wordsize) + ",vs1001_sci";
}

TracedRun traced_scenario(double mhz, const BoardHook& attach, const BoardHook& inspect) {
    static const Tables library = [] {
        auto t = tree({{"", 3}});
        // One name has characters of two and three bytes in UTF-8. A hex escape runs on over any
        // hex digit after it, so mind the letter that follows when changing this text.
        t.files[1].name = "Caf\xC3\xA9 d\xE2\x80\x99\xC3\xA9t\xC3\xA9";
        return t;
    }();
    board::BoardOptions o;
    o.drive_b = temp_folder("b").string();
    o.drive_c = temp_folder("c").string();
    write_tables(o.drive_b, library);
    write_music(o.drive_c, library, 2.0);
    o.cpu_mhz = mhz;
    o.changer_log = true;
    TracedRun t{{}, (temp_folder("trace") / "pins.vcd").string(), mhz * 1e6};
    o.trace = t.trace;
    t.run = run_player(o,
                       "0.25 radio track 2\n"
                       "0.45 radio random on\n"
                       "0.55 radio deselect\n"
                       "0.95 radio select\n"
                       "1.2 power off\n",
                       {}, attach, inspect);
    return t;
}

std::vector<Annotation> sigrok_annotations(const std::string& vcd, const std::vector<std::string>& stacks,
                                           const std::string& id, const std::string& rows) {
    if (::access(KARDO_SIGROK_CLI, X_OK) != 0)
        throw std::runtime_error(std::string("no sigrok-cli at ") + KARDO_SIGROK_CLI +
                                 " (scripts/deps.sh installs it)");
    ::setenv("SIGROKDECODE_DIR", KARDO_SIGROK_DECODERS, 1);
    const auto dir = temp_folder("sigrok");
    const std::string out = (dir / "annotations.txt").string(), err = (dir / "errors.txt").string();
    // The trace counts nanoseconds: 1e9 / 1e8 keeps one step in ten, so sample 120 lies at 1200
    // ns.
    std::vector<std::string> argv{KARDO_SIGROK_CLI, "-i", vcd, "-I",
                                  "vcd:downsample=" + std::to_string(std::llround(1e9 / kSigrokSampleRate))};
    for (const auto& s : stacks) {
        argv.push_back("-P");
        argv.push_back(s);
    }
    argv.push_back("-A");
    argv.push_back(rows.empty() ? id : id + "=" + rows);
    argv.push_back("--protocol-decoder-samplenum");
    const int status = run_process(argv, out, err);
    std::ifstream errors(err);
    std::string said((std::istreambuf_iterator<char>(errors)), std::istreambuf_iterator<char>());
    // Anything on standard error is a failure, even with exit status 0.
    if (status != 0 || !said.empty())
        throw std::runtime_error("sigrok-cli: status " + std::to_string(status) + ": " + said);
    std::vector<Annotation> anns;
    // "120-340 uart-1: text" gives samples 120 and 340, decoder "uart" and the text; the instance
    // number is dropped. A line of another shape throws instead of being passed over.
    const std::regex line("^(\\d+)-(\\d+) (\\w+)-\\d+: (.*)$");
    std::ifstream in(out);
    for (std::string l; std::getline(in, l);) {
        std::smatch m;
        if (!std::regex_match(l, m, line)) throw std::runtime_error("sigrok-cli said: " + l);
        if (m[3] == id) anns.push_back({std::stoll(m[1]), std::stoll(m[2]), m[4]});
    }
    return anns;
}

}  // namespace testlib
