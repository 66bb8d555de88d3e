// The files of drive B:, the flash drive the program is started from and its tables live
// on, as the runtime's streams and findfirst reach them: read only, by handle, each call
// with its cost in time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "board/services/dos_drive.h"

namespace board {

class Machine;

class DosFiles {
public:
    DosFiles(Machine& machine, DosDrive drive) : machine_(machine), drive_(std::move(drive)) {}
    ~DosFiles() { close_all(); }
    DosFiles(const DosFiles&) = delete;
    DosFiles& operator=(const DosFiles&) = delete;

    // A file of the drive for reading, by its DOS name; -1 when the name is no file of
    // this drive or the mode would write.
    int open(const char* name, const char* mode);
    void close(int handle);
    // `whence` as the runtime's SEEK_SET, SEEK_CUR, SEEK_END; 0 or -1. A bad handle
    // costs the call's time too, as the runtime's check comes after its call.
    int seek(int handle, std::int32_t offset, int whence);
    std::int32_t tell(int handle) const;
    std::size_t read(int handle, void* buf, std::size_t size, std::size_t n);

    struct Found {
        std::uint8_t attrib = 0;
        std::uint64_t size = 0;
        std::string name;  // the entry's own name
    };
    // The entry a path names, when `attrib` lets it be seen (folders, hidden entries).
    bool find_first(const char* path, std::uint8_t attrib, Found& out);

    // A run cut short leaves the program's streams open: their host side goes with it.
    void close_all();

    DosDrive& drive() { return drive_; }

private:
    struct Stream {
        std::FILE* f = nullptr;
        std::string name;  // as the program opened it
    };
    const Stream* stream(int handle) const;

    Machine& machine_;
    DosDrive drive_;
    std::vector<Stream> streams_;
};

}  // namespace board
