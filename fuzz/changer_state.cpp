// Changer state files as the co-processor finds them when the player starts: any bytes
// load as the bank they spell; or, a bank of its own damaged, as all zeros with the file
// kept beside byte for byte; or are refused with the file left as it was and nothing made
// beside it; never another throw. A file that loads is exactly the text the
// co-processor writes for that bank, so that no damaged file can pass for a good one.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string_view>
#include <vector>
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

bool said(const board::EventLog& log, const char* what) {
    return std::any_of(log.lines().begin(), log.lines().end(),
                       [what](const std::string& l) { return l.find(what) != std::string::npos; });
}

std::vector<std::string> names() {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(folder())) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using fuzz::require;
    for (const auto& e : std::filesystem::directory_iterator(folder())) std::filesystem::remove(e.path());
    const auto path = folder() / "changer.state";
    const std::string given(reinterpret_cast<const char*>(data), size);
    {
        std::ofstream f(path, std::ios::binary | std::ios::trunc);
        f.write(given.data(), static_cast<std::streamsize>(given.size()));
    }
    board::Pins pins;
    board::EventLog log;
    board::Schedule schedule;
    board::Clock now = 0;
    board::ChangerConfig cfg;
    cfg.state_file = path.string();
    std::unique_ptr<board::ChangerCoprocessor> chg;
    try {
        chg = std::make_unique<board::ChangerCoprocessor>(pins, log, schedule, now, 20e6, cfg);
    } catch (const std::runtime_error& e) {
        require(std::string_view(e.what()).find('\n') == std::string_view::npos, "a refusal of more than one line");
        require(read(path) == given, "a refused state file was changed");
        require(names() == std::vector<std::string>{"changer.state"}, "a refused state file got a file beside it");
        return 0;
    }
    bool zero = true;
    for (unsigned r = 0; r < board::ChangerCoprocessor::kRegisters; ++r) zero = zero && chg->reg(r) == 0;
    if (said(log, "is damaged")) {
        require(zero, "a damaged state file left registers set");
        require(read(folder() / "changer.state.damaged") == given, "a damaged state file was not kept as it was");
        return 0;
    }
    if (!said(log, "registers from")) {
        require(zero && size == 0, "a state file neither loaded, damaged nor empty");
        return 0;
    }
    chg->save();
    require(read(path) == given, "a state file loaded that is not the text of its bank");
    return 0;
}
