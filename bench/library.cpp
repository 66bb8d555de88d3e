// Makes the playback benchmarks' library in the cache folder, if it is not there yet,
// and prints its two folders: the music (drive C:), then the tables (drive B:).
//
//   bench_library [--cache DIR]
#include <cstdio>

#include "playback_support.h"

namespace {

int run(const bench::Config& cfg) {
    const bench::Library lib = bench::library(cfg);
    std::printf("%s\n%s\n", lib.music.c_str(), lib.tables.c_str());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    return bench::main(argc, argv,
                       {"bench_library", "makes the library once and prints its music and tables folders", 0, run});
}
