// What every fuzz target shares: the libFuzzer entry, a reader of the input's parts,
// and the stop for a broken property.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace fuzz {

// Takes an input apart front to back. Past the end every read gives zeros or empty
// parts, so any byte string is a valid input.
class Input {
public:
    Input(const std::uint8_t* data, std::size_t size) : p_(data), left_(size) {}

    std::size_t left() const { return left_; }
    std::uint8_t byte() {
        if (!left_) return 0;
        --left_;
        return *p_++;
    }
    std::uint16_t u16() {
        const std::uint16_t lo = byte();
        return static_cast<std::uint16_t>(lo | byte() << 8);
    }
    // A part of the input given by a 16-bit length in front of it, cut at the end.
    std::string_view part() {
        std::size_t n = u16();
        if (n > left_) n = left_;
        std::string_view s(reinterpret_cast<const char*>(p_), n);
        p_ += n;
        left_ -= n;
        return s;
    }
    std::string_view rest() {
        std::string_view s(reinterpret_cast<const char*>(p_), left_);
        p_ += left_;
        left_ = 0;
        return s;
    }

private:
    const std::uint8_t* p_;
    std::size_t left_;
};

// A property of the code under test does not hold: the fuzzer keeps the input.
[[noreturn]] inline void broken(const char* what) {
    std::fprintf(stderr, "fuzz: %s\n", what);
    std::abort();
}

inline void require(bool ok, const char* what) {
    if (!ok) broken(what);
}

}  // namespace fuzz
