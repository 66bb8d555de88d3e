// Host time and virtual clocks of one changer register read, one verified write and
// one write of the strobe, on an otherwise idle board in-process, and the host time of
// one save of the co-processor's state file.
//
//   bench_changer [--cache DIR]
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "board/run/board.h"
#include "board/devices/changer_coprocessor.h"
#include "changer/changer.h"
#include "playback_support.h"
#include "suart/suart.h"
#include "support/run.h"
#include "support/tables.h"

namespace {

using namespace bench;

// Runs the link calls and the saves in a child and prints what it returns. The child hands back
// one string whose lines hold fields joined by '|'. The parent tells the kinds of line apart by
// their number of fields, so the text built in the child and the parsing after it must change
// together. The link calls share one board, while the saves use a separate co-processor object.
int run(const Config&) {
    constexpr int kN = 20000;
    std::printf("Changer transactions on an otherwise idle board (--fast), %d of each, in-process\n", kN);
    const Forked f = in_child(
        [] {
            board::BoardOptions o = testlib::test_options();
            board::Board b(o);
            fw::suart_Init(6, 5);
            std::string out;
            auto measure = [&](const char* what, const std::function<bool(int)>& op) {
                const board::Clock c0 = b.machine().now();
                int ok = 0;
                const auto t0 = std::chrono::steady_clock::now();
                // The bool that op returns adds 0 or 1, so ok ends as the number of calls that
                // succeeded. Failed calls stay in both averages, which divide by kN whatever ok
                // is.
                for (int i = 0; i < kN; ++i) ok += op(i);
                const double ns =
                    std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count();
                const double clocks = static_cast<double>(b.machine().now() - c0) / kN;
                // Five fields make a measurement line. The fourth turns clocks into microseconds
                // by the machine's own rate: 20,000 clocks at 20,000,000 Hz give 1000.0.
                out += std::string(what) + "|" + fmt("%.0f", ns / kN) + "|" + fmt("%.0f", clocks) + "|" +
                       fmt("%.1f", clocks / b.machine().hz() * 1e6) + "|" + std::to_string(ok) + "\n";
            };
            measure("read", [](int) {
                std::uint8_t v;
                return fw::chg_ReadRegister(13, &v);
            });
            // The cast keeps the low byte of i, so the values run from 0 to 255 and start again,
            // and two writes in a row never carry the same value.
            measure("write", [](int i) { return fw::chg_WriteRegister(8, static_cast<std::uint8_t>(i)); });
            measure("write of the strobe (no read-back)", [](int) { return fw::chg_WriteRegister(63, 1); });
            // The count covers the three measurements together, since they ran on the same board.
            out += "requests|" + std::to_string(b.part<board::ChangerCoprocessor>().request_count()) + "\n";
            // The state file: one save of the whole bank (new file, synced, renamed).
            board::Pins pins;
            board::EventLog log;
            board::Schedule schedule;
            board::ChangerConfig cc;
            cc.state_file = (testlib::temp_folder("state") / "changer.txt").string();
            const board::Clock now = 0;
            board::ChangerCoprocessor c(pins, log, schedule, now, b.machine().hz(), cc);
            constexpr int kSaves = 200;
            const auto t0 = std::chrono::steady_clock::now();
            for (int i = 0; i < kSaves; ++i) {
                // The register number wraps at 128, so the 200 rounds set registers 0 to 71 twice;
                // register 0 gets 0, then 128. The time of set_reg is part of the average reported
                // for a save.
                c.set_reg(static_cast<unsigned>(i % 128), static_cast<std::uint8_t>(i));
                c.save();
            }
            const double us = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count();
            out += "save|" + fmt("%.0f", us / kSaves) + "|" + cc.state_file + "\n";
            return out;
        },
        false);
    std::istringstream in(f.text);
    for (std::string line; std::getline(in, line);) {
        std::vector<std::string> c;
        std::stringstream ls(line);
        for (std::string x; std::getline(ls, x, '|');) c.push_back(x);
        if (c.size() == 3 && c[0] == "save") {
            std::printf("  one save of the state file (%s): %s us, at most one a second of virtual time\n",
                        c[2].c_str(), c[1].c_str());
            summary("changer state file: host time of one save", c[1] + " us", "");
        } else if (c.size() == 5) {
            std::printf("  %-36s host %6s ns   virtual %6s clocks (%s us at 20 MHz)   %s/%d done\n", c[0].c_str(),
                        c[1].c_str(), c[2].c_str(), c[3].c_str(), c[4].c_str(), kN);
            summary("changer " + c[0] + ": host time, virtual clocks", c[1] + " ns, " + c[2] + " clocks", "");
        } else {
            // Lines of another shape are printed as they came, among them the two-field request
            // count.
            std::printf("  %s\n", line.c_str());
        }
    }
    command("changer transactions", "bench_changer (in-process, --fast, default co-processor)");
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    return bench::main(argc, argv,
                       {"bench_changer", "host time and virtual clocks of one changer read and write", 0, run});
}
