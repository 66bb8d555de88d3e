// Host CPU of `kardo` playing the library in real time, without and with the front
// panel open in one idle page, the two alternating.
//
//   bench_cpu [--seconds S] [--cpu-runs N] [--kardo PATH] [--cache DIR]   (20 s, 3 runs each)
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <httplib.h>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "playback_support.h"
#include "support/panel_page.h"

namespace {

using namespace bench;

// A free port of the loopback address, for the panel of one run.
int free_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    const bool ok = fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
                    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0;
    if (fd >= 0) ::close(fd);
    if (!ok) throw std::runtime_error("no free port on 127.0.0.1");
    return ntohs(a.sin_port);
}

// A page of the panel, open and idle for the whole run: it connects once the server is
// up and reads the live events until the run is over.
class IdlePage {
public:
    explicit IdlePage(int port)
        : thread_([this, port] {
              httplib::Client probe("127.0.0.1", port);
              while (!done_ && !probe.Get("/")) std::this_thread::sleep_for(std::chrono::milliseconds(20));
              if (done_) return;
              testlib::PanelPage page(port);
              connected_ = page.wait_for("event: console");
              while (!done_) std::this_thread::sleep_for(std::chrono::milliseconds(50));
              bytes_ = page.text().size();
          }) {}
    ~IdlePage() { stop(); }
    void stop() {
        done_ = true;
        if (thread_.joinable()) thread_.join();
    }
    bool connected() const { return connected_; }
    std::size_t bytes() const { return bytes_; }

private:
    std::atomic<bool> done_{false}, connected_{false};
    std::size_t bytes_ = 0;
    std::thread thread_;
};

int run(const Config& cfg) {
    const Library lib = library(cfg);
    const fs::path work = cfg.cache / "cpu";
    fs::create_directories(work);
    const fs::path script = work / "realtime.txt";
    std::ofstream(script) << fmt("%g power off\n", cfg.cpu_seconds);
    const fs::path events = work / "events.txt";
    const std::vector<std::string> kardo = {cfg.kardo.string(), "--drive-b",        lib.tables.string(),
                                            "--drive-c",        lib.music.string(), "--script",
                                            script.string(),    "--events",         events.string()};
    std::printf("Host CPU in real time, %d kbit/s tracks, script \"%s\"\n", cfg.kbps,
                fmt("%g power off", cfg.cpu_seconds).c_str());
    // Runs alternate without and with the front panel open (one page, idle), so that the
    // load of the machine weighs on both alike.
    std::vector<double> plain, panel;
    for (int i = 0; i < cfg.cpu_runs; ++i) {
        for (const bool with_panel : {false, true}) {
            std::vector<std::string> argv = kardo;
            std::unique_ptr<IdlePage> page;
            if (with_panel) {
                const int port = free_port();
                argv.push_back("--panel");
                argv.push_back("127.0.0.1:" + std::to_string(port));
                page = std::make_unique<IdlePage>(port);
            }
            if (i == 0) std::printf("  %s\n", command_line(argv).c_str());
            const Child c = spawn(argv, work / "console.txt");
            if (page) page->stop();
            const std::string sound = line_with(read_file(events), "sound:");
            const double pct = 100.0 * (c.user + c.sys) / c.wall;
            (with_panel ? panel : plain).push_back(pct);
            std::printf("  run %d%s: wall %.3f s, user %.3f s, system %.3f s, exit %d%s%s, CPU %.2f %%", i + 1,
                        with_panel ? " with the panel" : "", c.wall, c.user, c.sys, c.status, sound.empty() ? "" : ", ",
                        sound.c_str(), pct);
            if (page)
                std::printf(" (page %s, %zu bytes of events)", page->connected() ? "connected" : "NOT CONNECTED",
                            page->bytes());
            std::printf("\n");
        }
    }
    const double without = median(plain), with = median(panel);
    std::printf("  median CPU %.2f %% without the panel, %.2f %% with it open and idle\n", without, with);
    command("kardo in real time", command_line(kardo) + "   (script: " + fmt("%g power off", cfg.cpu_seconds) +
                                      "; again with --panel 127.0.0.1:PORT and one page reading its events)");
    summary("host CPU in real time (user+sys / wall)", fmt("%.2f %%", without), "<= 5 %");
    summary("the same with the front panel open and idle", fmt("%.2f %%", with), "<= 1 %");
    summary("difference the panel makes", fmt("%+.2f points", with - without), "within 1 point");
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    return bench::main(argc, argv,
                       {"bench_cpu", "host CPU of kardo in real time, without and with the front panel open and idle",
                        bench::kCpuTime | bench::kKardo, run});
}
