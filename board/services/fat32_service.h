// The FAT32 file service of drive C: behind software interrupt 30h, over the music
// folder. Paths are DOS paths below C:\; none can leave the folder.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "board/core/clock.h"
#include "board/core/regs.h"
#include "board/services/dos_drive.h"
#include "board/services/service.h"
#include "contract/platform.h"

namespace board {

class Machine;

class Fat32Service final : public Service {
public:
    static constexpr int kHandles = 8;
    // The longest name open takes, its zero byte not counted: a 260-byte path buffer.
    static constexpr std::size_t kMaxName = 259;
    // Error values in AX.
    static constexpr std::int16_t kNotFound = contract::fat32::kNotFound;
    static constexpr std::int16_t kBadPath = contract::fat32::kBadPath;  // a name of more than kMaxName bytes
    static constexpr std::int16_t kTooManyOpen = contract::fat32::kTooManyOpen;
    static constexpr std::int16_t kAccessDenied = contract::fat32::kAccessDenied;
    static constexpr std::int16_t kBadHandle = contract::fat32::kBadHandle;
    static constexpr std::int16_t kBadAddress = contract::fat32::kBadAddress;
    static constexpr std::int16_t kBadFunction = contract::fat32::kBadFunction;
    static constexpr std::int16_t kReadError = contract::fat32::kReadError;

    // Modelled costs: a directory walk per open, a seek, and a read at about 1 MB/s
    // from the drive.
    static constexpr Clock kOpenCost = 40000;
    static constexpr Clock kCallCost = 2000;
    static constexpr Clock kPerByteCost = 20;

    // The drive's folder is `drive`; time and the program's buffers come from the machine.
    Fat32Service(Machine& machine, DosDrive drive);
    ~Fat32Service() override;
    Fat32Service(const Fat32Service&) = delete;
    Fat32Service& operator=(const Fat32Service&) = delete;

    void call(std::uint8_t vector, CpuRegs& r) override;

    int open_files() const;
    DosDrive& drive() { return drive_; }
    std::uint64_t calls() const { return calls_; }
    std::uint64_t bytes_read() const { return bytes_; }
    // Fault injection for tests: reads of this DOS path fail after `after` bytes.
    void fail_reads(const std::string& dos_path, std::uint32_t after) {
        fail_path_ = dos_path;
        fail_after_ = after;
    }

private:
    struct Handle {
        std::FILE* f = nullptr;
        std::string dos;
        std::filesystem::path host;
    };
    void open(CpuRegs& r);
    void read(CpuRegs& r);
    void seek(CpuRegs& r);
    void close(CpuRegs& r);
    Handle* handle(std::uint16_t h);

    Machine& machine_;
    DosDrive drive_;
    std::vector<Handle> handles_;
    std::uint64_t calls_ = 0, bytes_ = 0;
    std::string fail_path_;
    std::uint32_t fail_after_ = 0;
};

}  // namespace board
