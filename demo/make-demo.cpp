// Writes the demo music library: a small tree of synthesized tracks with German, French
// and Spanish names, some tagged and some not, at several bit rates and sample rates.
#include "tonegen/tonegen.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using tonegen::TitleTag;

namespace {

// One row of the table below. The strings are literals, so they live for the whole run and the
// worker threads can read the rows without a lock.
struct DemoTrack {
    const char* path;   // below the library root
    const char* title;  // "" for an untagged file
    // Goes with the title: in the table, rows with an empty title carry none and rows with a title
    // carry one of the two tag kinds.
    TitleTag tag;
    int bitrate_kbps;  // 0: variable bit rate
    int sample_rate;
    int channels;
};

constexpr TitleTag kNone = TitleTag::none;
constexpr TitleTag kUtf16 = TitleTag::id3v2_utf16;
constexpr TitleTag kLatin1 = TitleTag::id3v1_v2_latin1;

// Order here only fixes each track's chord; the library's order comes from the builder.
const DemoTrack kTracks[] = {
    {"01 Begrüßung.mp3", "Grüß Gott – willkommen!", kUtf16, 128, 44100, 2},
    {"Klassik/Bach – Präludien/Präludium 1 C-Dur.mp3", "Präludium Nr. 1 C-Dur", kLatin1, 192, 44100, 2},
    {"Klassik/Bach – Präludien/Präludium 2 c-Moll.mp3", "", kNone, 192, 44100, 2},
    {"Klassik/Bach – Präludien/Präludium 10 e-Moll.mp3", "Präludium Nr. 10 e-Moll", kUtf16, 256, 44100, 2},
    {"Klassik/Händel/Wassermusik/Menuett.mp3", "", kNone, 128, 44100, 2},
    {"Klassik/Händel/Wassermusik/Air.mp3", "Air aus der Wassermusik", kLatin1, 160, 44100, 2},
    {"Klassik/Händel/Wassermusik/Bourrée.mp3", "", kNone, 320, 44100, 2},
    {"Klassik/Satie/Gymnopédie 1.mp3", "Gymnopédie Nr. 1 – Lent et douloureux, pour piano seul", kUtf16, 320, 48000, 2},
    {"Klassik/Satie/Gymnopédie 2.mp3", "", kNone, 224, 44100, 2},
    {"Klassik/Satie/Gymnopédie 3.mp3", "Gymnopédie Nr. 3 – Lent et grave", kUtf16, 0, 44100, 2},
    {"Chansons/Édith à Paris/La Vie en rose.mp3", "La vie en rose", kLatin1, 128, 44100, 2},
    {"Chansons/Édith à Paris/Non, je ne regrette rien.mp3", "", kNone, 192, 44100, 2},
    {"Chansons/Crème brûlée.mp3", "", kNone, 96, 44100, 2},
    {"Chansons/Élégie.mp3", "Élégie – Mélodie d’automne à Besançon, chantée", kUtf16, 256, 44100, 2},
    {"Música española/Año nuevo.mp3", "Año Nuevo en Peñíscola", kUtf16, 96, 44100, 1},
    {"Música española/Señorita.mp3", "", kNone, 64, 22050, 2},
    {"Música española/Mañana.MP3", "Mañana por la mañana", kLatin1, 128, 32000, 2},
    {"Übungen/Tonleiter 1.mp3", "", kNone, 128, 44100, 2},
    {"Übungen/Tonleiter 2.mp3", "Übung 2: Tonleiter in G-Dur", kUtf16, 128, 44100, 2},
    {"Übungen/Tonleiter 3.mp3", "", kNone, 96, 44100, 1},
    {"Übungen/Tonleiter 4.mp3", "", kNone, 128, 44100, 2},
    {"Übungen/Tonleiter 5.mp3", "Übung 5: Fis-Dur für Geübte", kLatin1, 160, 44100, 2},
    {"Übungen/Tonleiter 6.mp3", "", kNone, 128, 44100, 2},
    {"Übungen/Tonleiter 7.mp3", "", kNone, 192, 44100, 2},
    {"Übungen/Tonleiter 8.mp3", "", kNone, 128, 32000, 1},
    {"Übungen/Tonleiter 9.mp3", "", kNone, 128, 44100, 2},
    {"Übungen/Tonleiter 10.mp3", "Übung 10: Es-Dur", kUtf16, 256, 44100, 2},
    {"Übungen/Tonleiter 11.mp3", "", kNone, 128, 44100, 2},
    {"Übungen/Tonleiter 12.mp3", "", kNone, 320, 44100, 2},
    {"Tiefe Ordner/Ebene 2/Zwischenspiel.mp3", "Zwischenspiel auf Ebene zwei", kUtf16, 128, 44100, 2},
    {"Tiefe Ordner/Ebene 2/Ebene 3/Ebene 4/Grund.mp3", "Ganz unten: fünfte Ebene", kUtf16, 192, 44100, 2},
};

// Not tracks: the builder has to pass over them.
const char* const kOtherFiles[] = {"liesmich.txt", "Leer/Notizen.txt"};

// Track k gets root note 48 + 5k (mod 24) and one of six chord shapes, so no two tracks
// share their notes.
tonegen::Track make_track(std::size_t k, const DemoTrack& demo) {
    // Semitone steps above the root, so {0, 4, 7} on root 48 gives notes 48, 52 and 55. The table
    // is a local static because several workers call this function at once, and the language has
    // it initialized just once even then.
    static const std::vector<std::vector<int>> kChords = {{0, 4, 7},     {0, 3, 7},     {0, 5, 7},
                                                          {0, 4, 7, 11}, {0, 3, 7, 10}, {0, 3, 6, 9}};
    // 5 and 24 share no factor, so 24 tracks in a row get 24 different roots from 48 to 71: k = 5
    // gives 48 + 25 % 24 = 49.
    const int root = 48 + static_cast<int>((k * 5) % 24);
    // At k = 24 the root is back at 48, and 24 % 6 alone would also bring back the chord of track
    // 0. Adding k / 24 shifts the choice by one, so track 24 gets shape 1 instead.
    const auto& chord = kChords[(k + k / 24) % kChords.size()];
    tonegen::Track t;
    // Notes a new Track may start with must not sound along with the chord.
    t.notes_hz.clear();
    for (int step : chord) t.notes_hz.push_back(tonegen::note_hz(root + step));
    // For example, k = 9 gives 3.0 + 2 * 0.5 = 4 seconds.
    t.seconds = 3.0 + static_cast<double>(k % 7) * 0.5;  // 3 to 6 seconds
    t.sample_rate = demo.sample_rate;
    t.channels = demo.channels;
    t.bitrate_kbps = demo.bitrate_kbps;
    t.title = demo.title;
    t.tag = demo.tag;
    return t;
}

}  // namespace

// Creates the folders and the other files first, on one thread, then lets a pool of workers write
// the tracks. Returns 2 for wrong usage or a failure in that preparation, 1 if a track failed, 0
// otherwise.
int main(int argc, char** argv) {
    // A leading dash is taken for an option, so --help prints the usage instead of creating a
    // folder of that name. Such a folder can still be given as ./-name.
    if (argc != 2 || std::string(argv[1]).starts_with("-")) {
        std::cerr << "usage: kardo-make-demo OUT_DIR\n"
                     "Writes the demo music library into OUT_DIR (created if needed).\n";
        return 2;
    }
    const fs::path out = argv[1];
    try {
        // Folders that exist already are no error, so a second run into the same place works. The
        // track at the top level has OUT_DIR itself as its parent.
        for (const DemoTrack& t : kTracks) fs::create_directories((out / t.path).parent_path());
        for (const char* name : kOtherFiles) {
            fs::create_directories((out / name).parent_path());
            std::ofstream(out / name) << "Diese Datei ist kein Musikstück.\n";
        }
    } catch (const std::exception& e) {
        std::cerr << "kardo-make-demo: " << e.what() << "\n";
        return 2;
    }

    constexpr std::size_t count = std::size(kTracks);
    std::atomic<std::size_t> next{0};
    std::mutex error_lock;
    std::string error;
    {
        // hardware_concurrency may return 0 when the number is not known; the lower bound still
        // gives one worker.
        const unsigned workers = std::clamp(std::thread::hardware_concurrency(), 1u, 8u);
        // The pool is the last thing declared in this inner block: its jthreads join at the
        // closing brace, while the counter, the lock and the error text they refer to still exist.
        std::vector<std::jthread> pool;
        for (unsigned w = 0; w < workers; ++w)
            pool.emplace_back([&] {
                // The atomic increment returns the old value, so each track number goes to one
                // worker. A worker stops at its first number past the end, so with 31 tracks and 8
                // workers the counter finishes at 39.
                for (std::size_t k; (k = next++) < count;) {
                    try {
                        tonegen::write_mp3(make_track(k, kTracks[k]), out / kTracks[k].path);
                    } catch (const std::exception& e) {
                        // An exception that left the thread's function would end the whole
                        // program. Caught here, it costs one track and the worker goes on with the
                        // next; if several fail, the last message stored is the one reported.
                        const std::lock_guard lock(error_lock);
                        error = std::string(kTracks[k].path) + ": " + e.what();
                    }
                }
            });
    }
    // Read without the lock, since all workers have been joined by now.
    if (!error.empty()) {
        std::cerr << "kardo-make-demo: " << error << "\n";
        return 1;
    }
    std::cout << "kardo-make-demo: " << count << " tracks written to " << out.string() << "\n";
    return 0;
}
