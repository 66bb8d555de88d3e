// Changer state files as the co-processor finds them when the player starts: any bytes
// load as the bank they spell or, named as damaged, as all zeros, without a throw; and
// a file that loads is exactly the text the co-processor writes for that bank, so that
// no damaged file can pass for a good one.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

#include "board/devices/changer_coprocessor.h"
#include "fuzz.h"

namespace {

// A folder of this process for the state file, in memory where the host has it.
struct Folder {
    std::filesystem::path path;
    Folder() {
        std::error_code ec;
        const auto tmp = std::filesystem::is_directory("/dev/shm", ec) ? std::filesystem::path("/dev/shm")
                                                                       : std::filesystem::temp_directory_path();
        path = tmp / ("kardo-fuzz-changer-" + std::to_string(::getpid()));
        std::filesystem::create_directories(path);
    }
    ~Folder() {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
};

const std::filesystem::path& folder() {
    static const Folder f;
    return f.path;
}

std::string read(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool loaded(const board::EventLog& log) {
    return std::any_of(log.lines().begin(), log.lines().end(),
                       [](const std::string& l) { return l.find("registers from") != std::string::npos; });
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using fuzz::require;
    const auto path = folder() / "changer.state";
    {
        std::ofstream f(path, std::ios::binary | std::ios::trunc);
        f.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    board::Pins pins;
    board::EventLog log;
    board::Schedule schedule;
    board::ChangerConfig cfg;
    cfg.state_file = path.string();
    board::ChangerCoprocessor chg(pins, log, schedule, 20e6, cfg);
    bool zero = true;
    for (unsigned r = 0; r < board::ChangerCoprocessor::kRegisters; ++r) zero = zero && chg.reg(r) == 0;
    if (!loaded(log)) {
        require(zero, "a damaged state file left registers set");
        return 0;
    }
    const std::string given(reinterpret_cast<const char*>(data), size);
    chg.save();
    require(read(path) == given, "a state file loaded that is not the text of its bank");
    return 0;
}
