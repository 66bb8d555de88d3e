// The decoder's output as a file: a plain PCM WAV file that the simplest reader opens,
// its header true at every flush, and a clean end where a RIFF header can count no
// further.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "board/host/wav.h"
#include "support/audio.h"
#include "support/tables.h"

namespace {

namespace fs = std::filesystem;

constexpr int kRate = 44100;
constexpr std::size_t kBuffer = 1 << 16;  // the frames a flush writes out at the latest

std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::uint32_t le(const std::string& s, std::size_t at, int bytes) {
    std::uint32_t v = 0;
    for (int i = bytes; i-- > 0;) v = v << 8 | static_cast<std::uint8_t>(s[at + static_cast<std::size_t>(i)]);
    return v;
}

// The canonical 44 bytes of 16-bit PCM before the samples: format tag 1 in a 16-byte
// fmt chunk, nothing between it and the data, both sizes true.
void expect_plain_pcm(const std::string& file, std::uint64_t frames) {
    ASSERT_GE(file.size(), 44u);
    EXPECT_EQ(file.substr(0, 4), "RIFF");
    EXPECT_EQ(le(file, 4, 4), file.size() - 8);
    EXPECT_EQ(file.substr(8, 8), "WAVEfmt ");
    EXPECT_EQ(le(file, 16, 4), 16u) << "a 16-byte fmt chunk";
    EXPECT_EQ(le(file, 20, 2), 1u) << "format tag 1: PCM";
    EXPECT_EQ(le(file, 22, 2), 2u);
    EXPECT_EQ(le(file, 24, 4), static_cast<std::uint32_t>(kRate));
    EXPECT_EQ(le(file, 28, 4), static_cast<std::uint32_t>(kRate * 4)) << "bytes a second";
    EXPECT_EQ(le(file, 32, 2), 4u) << "bytes a frame";
    EXPECT_EQ(le(file, 34, 2), 16u) << "bits a sample";
    EXPECT_EQ(file.substr(36, 4), "data");
    EXPECT_EQ(le(file, 40, 4), frames * 4);
    EXPECT_EQ(file.size(), 44 + frames * 4) << "the data chunk is the file's last";
}

class WavFileTest : public testing::Test {
protected:
    // Every sample differs from its neighbours, so a block out of place shows.
    void write(board::WavFile& f, std::size_t frames) {
        std::vector<std::int16_t> s(2 * frames);
        for (auto& x : s) x = static_cast<std::int16_t>(written_.size() + static_cast<std::size_t>(&x - s.data()) * 7);
        f.write(s.data(), frames);
        written_.insert(written_.end(), s.begin(), s.end());
    }
    // The first `frames` frames written.
    std::vector<std::int16_t> first(std::uint64_t frames) const {
        return {written_.begin(), written_.begin() + static_cast<std::ptrdiff_t>(2 * frames)};
    }
    // The file as it is now, copied aside as someone would while it grows.
    fs::path copy() {
        const fs::path to = dir_ / ("copy" + std::to_string(copies_++) + ".wav");
        fs::copy_file(path_, to);
        return to;
    }
    // What the file holds: the first `frames` frames written, under a plain header.
    void expect_holds(const fs::path& p, std::uint64_t frames) {
        const std::string bytes = slurp(p);
        expect_plain_pcm(bytes, frames);
        const testlib::Wav w = testlib::read_wav(p);
        ASSERT_TRUE(w.ok) << w.error;
        EXPECT_TRUE(w.header_true());
        EXPECT_EQ(w.samples, first(frames));
    }

    const fs::path dir_ = testlib::temp_folder("wav");
    const fs::path path_ = dir_ / "out.wav";
    std::vector<std::int16_t> written_;
    int copies_ = 0;
};

TEST_F(WavFileTest, APlainPcmFileAtEveryFlush) {
    struct Step {
        const char* what;
        std::size_t frames;   // written
        bool flush;           // then flushed by hand
        std::uint64_t holds;  // the file's frames after it
    };
    const Step steps[] = {
        {"just made", 0, false, 0},
        {"less than the buffer stays in it", 1000, false, 0},
        {"a flush writes it out", 0, true, 1000},
        {"a full buffer flushes itself", kBuffer, false, kBuffer + 1000},
        {"a flush of what is left", 500, true, kBuffer + 1500},
        {"several buffers in one write", 2 * kBuffer + 3, false, 3 * kBuffer + 1500},
    };
    board::WavFile f(path_.string(), kRate, 2);
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        write(f, s.frames);
        if (s.flush) f.flush();
        expect_holds(copy(), s.holds);
    }
    EXPECT_TRUE(f.close());
    expect_holds(path_, written_.size() / 2);
}

// Python's wave module takes plain PCM only: WAVE_FORMAT_EXTENSIBLE is refused by it.
TEST_F(WavFileTest, PythonsWaveModuleReadsItWhileItGrowsAndOnceItIsClosed) {
    if (testlib::python3().empty()) GTEST_SKIP() << "no python3 on PATH (scripts/deps.sh installs it)";
    std::vector<fs::path> copies;
    std::vector<std::uint64_t> holds;
    board::WavFile f(path_.string(), kRate, 2);
    write(f, kBuffer + 777);  // one flush of its own
    copies.push_back(copy());
    holds.push_back(kBuffer);
    write(f, 10);
    f.flush();
    copies.push_back(copy());
    holds.push_back(kBuffer + 787);
    write(f, 3);
    ASSERT_TRUE(f.close());
    copies.push_back(path_);
    holds.push_back(kBuffer + 790);
    for (std::size_t i = 0; i < copies.size(); ++i) {
        SCOPED_TRACE(copies[i].filename().string());
        const testlib::PyWav w = testlib::python_read_wav(copies[i]);
        ASSERT_TRUE(w.ok) << w.error;
        EXPECT_EQ(w.channels, 2);
        EXPECT_EQ(w.width, 2);
        EXPECT_EQ(w.rate, kRate);
        EXPECT_EQ(w.frames, holds[i]);
        EXPECT_EQ(w.samples, first(holds[i]));
    }
}

// Where the header can count no more, the file ends there: what comes after is not
// written, and what is in it stays readable.
TEST_F(WavFileTest, AFullFileEndsWhereItsHeaderCanCount) {
    struct Case {
        const char* what;
        std::uint64_t max_bytes;
        std::vector<std::size_t> writes;
        std::uint64_t holds;
    };
    const Case cases[] = {
        {"filled within a write", 4 * 70000, {50000, 50000, 50000}, 70000},
        {"filled to the byte", 4 * 1000, {1000}, 1000},
        {"a frame past it", 4 * 1000, {1000, 1}, 1000},
        {"no room for a whole frame", 4 * 1000 + 3, {2000}, 1000},
        {"never filled", 4 * 70000, {1000}, 1000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(path_);
        written_.clear();
        board::WavFile f(path_.string(), kRate, 2, c.max_bytes);
        std::uint64_t total = 0;
        for (const std::size_t n : c.writes) {
            write(f, n);
            total += n;
        }
        EXPECT_EQ(f.full(), total > c.holds) << "frames came that it had no room for";
        EXPECT_EQ(f.frames(), c.holds);
        ASSERT_TRUE(f.close());
        expect_holds(path_, c.holds);
    }
}

}  // namespace
