// tinysong-probe: the figures of the benchmark comparison that only the inside of a player can
// give (the offline render's CPU time and peak memory are measured on the tinysong program
// itself, from outside).
//
//   tinysong-probe startup [IMAGE]   start-up: initPlayer, loadModule, the song's filter classes
//                                    and resetPlayer, until the first block could be rendered;
//                                    prints one line
//   tinysong-probe blocks [IMAGE]    renders the whole song block by block, as the live host
//                                    does, and prints the worst and mean render time of a block
//   tinysong-probe notes MB [IMAGE]  renders the whole song with a note cache of MB megabytes and
//                                    prints how many filtered frames it copied and computed, the
//                                    slots it filled and the render's CPU time (a large MB gives
//                                    the share of frames that repeat one rendered before)
//
// Without IMAGE the built-in song is used. Times are wall-clock milliseconds and the CPU time
// of the whole process (every thread, so the filter-bank build on all cores counts in full).

#include "data/BuiltinSong.h"
#include "mix/BlockRenderer.h"
#include "mix/FilterBank.h"
#include "mix/NoteCache.h"
#include "mix/NoteCacheNeed.h"
#include "mix/ReachableFilterClasses.h"
#include "module/ModuleLoader.h"
#include "replay/Player.h"

#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

using namespace tinysong;

namespace {

Player player; // static, as in the program

double seconds(clockid_t clock)
{
    timespec now{};
    clock_gettime(clock, &now);
    return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

long peakKilobytes()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

int builtClasses()
{
    int count = 0;
    for (int q = 0; q < filterClassCount; ++q)
        count += filterClassBuilt(q) ? 1 : 0;
    return count;
}

bool readImage(const char* path, std::vector<uint8_t>& bytes)
{
    std::ifstream file(path, std::ios::binary);
    if (!file)
        return false;
    bytes.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    return true;
}

// Start-up as the host runs it, up to the point where renderBlock could be called.
bool startPlayer(const uint8_t* image, int32_t size)
{
    initPlayer(player);
    if (!loadModule(player, image, size))
        return false;
    prepareFilterBankForSong(player);
    resetPlayer(player);
    player.running = 1;
    player.repeatCount = 0;
    return true;
}

int startup(const uint8_t* image, int32_t size)
{
    const double wall0 = seconds(CLOCK_MONOTONIC);
    const double cpu0 = seconds(CLOCK_PROCESS_CPUTIME_ID);
    if (!startPlayer(image, size)) {
        std::fprintf(stderr, "tinysong-probe: the image does not load\n");
        return 3;
    }
    const double wall = (seconds(CLOCK_MONOTONIC) - wall0) * 1e3;
    const double cpu = (seconds(CLOCK_PROCESS_CPUTIME_ID) - cpu0) * 1e3;
    std::printf("startup_wall_ms %.1f startup_cpu_ms %.1f filter_classes %d peak_kb %ld\n", wall, cpu, builtClasses(),
                peakKilobytes());
    return 0;
}

int blocks(const uint8_t* image, int32_t size)
{
    if (!startPlayer(image, size)) {
        std::fprintf(stderr, "tinysong-probe: the image does not load\n");
        return 3;
    }
    static StereoFrame block[blockFrames];
    double worstWall = 0.0, worstCpu = 0.0, totalWall = 0.0, totalCpu = 0.0;
    int64_t count = 0;
    while (!player.songEnded) {
        const double wall0 = seconds(CLOCK_MONOTONIC);
        const double cpu0 = seconds(CLOCK_THREAD_CPUTIME_ID);
        renderBlock(player, block);
        const double wall = (seconds(CLOCK_MONOTONIC) - wall0) * 1e3;
        const double cpu = (seconds(CLOCK_THREAD_CPUTIME_ID) - cpu0) * 1e3;
        worstWall = std::max(worstWall, wall);
        worstCpu = std::max(worstCpu, cpu);
        totalWall += wall;
        totalCpu += cpu;
        ++count;
    }
    const double blockMs = 1e3 * blockFrames / 44100.0;
    std::printf("blocks %lld block_ms %.2f worst_wall_ms %.3f worst_cpu_ms %.3f mean_wall_ms %.3f mean_cpu_ms %.3f "
                "first_use_builds %d\n",
                static_cast<long long>(count), blockMs, worstWall, worstCpu, totalWall / double(count),
                totalCpu / double(count), filterClassesBuiltOnFirstUse());
    return 0;
}

int notes(const uint8_t* image, int32_t size, double megabytes)
{
    if (!startPlayer(image, size)) {
        std::fprintf(stderr, "tinysong-probe: the image does not load\n");
        return 3;
    }
    // What the player would reserve for this song at most (the pass leaves the song to restart).
    const int64_t needed = noteCacheSlotsNeeded(player);
    restartSong(player, 0);
    static NoteCache cache;
    cache.reserve(int64_t(megabytes * 1048576.0));
    player.noteCache = cache.slotCount() > 0 ? &cache : nullptr;
    static StereoFrame block[blockFrames];
    const double cpu0 = seconds(CLOCK_THREAD_CPUTIME_ID);
    int64_t count = 0;
    for (; !player.songEnded; ++count)
        renderBlock(player, block);
    const double cpu = (seconds(CLOCK_THREAD_CPUTIME_ID) - cpu0) * 1e3;
    const NoteCache::Counters& counters = cache.counters();
    const int64_t filtered = counters.framesRead + counters.framesComputed;
    const int64_t slotsUsed = std::min<int64_t>(counters.slotsTaken, cache.slotCount());
    std::printf("note_cache_mb %.1f slots %d frames_read %lld frames_computed %lld read_share %.3f slots_taken %lld "
                "slots_reused %lld used_mb %.1f needed_slots %lld render_cpu_ms %.0f x_real_time %.0f\n",
                megabytes, cache.slotCount(), static_cast<long long>(counters.framesRead),
                static_cast<long long>(counters.framesComputed),
                filtered > 0 ? double(counters.framesRead) / double(filtered) : 0.0,
                static_cast<long long>(counters.slotsTaken), static_cast<long long>(counters.slotsReused),
                double(slotsUsed) * double(NoteCache::bytesPerSlot()) / 1048576.0, static_cast<long long>(needed), cpu,
                double(count) * blockFrames / 44100.0 / (cpu * 1e-3));
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    const bool notesMode = argc >= 3 && std::strcmp(argv[1], "notes") == 0;
    const int first = notesMode ? 3 : 2; // the image's argument
    if (argc < 2 || argc > first + 1 ||
        (std::strcmp(argv[1], "startup") != 0 && std::strcmp(argv[1], "blocks") != 0 && !notesMode)) {
        std::fprintf(stderr, "usage: tinysong-probe startup|blocks [IMAGE], tinysong-probe notes MB [IMAGE]\n");
        return 2;
    }
    std::vector<uint8_t> file;
    const uint8_t* image = builtinSong;
    int32_t size = builtinSongSize;
    if (argc == first + 1) {
        if (!readImage(argv[first], file)) {
            std::fprintf(stderr, "tinysong-probe: cannot read %s\n", argv[first]);
            return 1;
        }
        image = file.data();
        size = int32_t(file.size());
    }
    if (notesMode)
        return notes(image, size, std::atof(argv[2]));
    return std::strcmp(argv[1], "startup") == 0 ? startup(image, size) : blocks(image, size);
}
