// Reads arbitrary bytes as an S3M song and packs whatever reads. A PackError is the expected
// answer to bad input; any crash, sanitizer report, other exception, leak or hang is a finding.
//
// The packing choices come from the input's size, so the fuzzer reaches each by growing or
// shrinking an input: the master device on odd sizes, IMA ADPCM on one size in sixteen. IMA
// ADPCM tries sixteen codes for every sample; its paths are few and quickly covered, so most
// inputs take delta PCM, which costs little more than a copy.
//
// The pack's limits are far below the packer's: with those a file of a few kilobytes whose
// loops never end is walked for four million ticks and laid out on grids of 16,384 rows, and
// 99 instruments sharing one sample are read and encoded 99 times, some hundred milliseconds
// each time; the fuzzer learns nothing from the repetition. With these a song of some twenty
// seconds (1,024 ticks) is still walked whole, one of five seconds (256 ticks) laid out on a
// grid, and the samples of a file of realistic size still fit; what asks for more takes the
// very paths (the walk cut short, no grid, a refused sample) that a larger song takes in the
// packer. The walk visits every played channel on every tick, so its limit sets most of what a
// mutated real song costs here.

#include "ImageAssembler.h"
#include "PackConfig.h"
#include "S3mReader.h"

#include <cstddef>
#include <cstdint>
#include <span>

namespace {

tinysong::pack::PackLimits fuzzLimits()
{
    tinysong::pack::PackLimits limits;
    limits.load.memory = int64_t(4) << 20;
    limits.walkTicks = int64_t(1) << 10;
    limits.storedTicks = int64_t(1) << 8;
    return limits;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace tinysong::pack;
    static const PackLimits limits = fuzzLimits();
    Diagnostics diagnostics;
    try {
        S3mSong song = readS3m(std::span<const uint8_t>(data, size), diagnostics, limits.load);
        PackConfig config;
        config.limits = limits;
        config.keepUnusedInstruments = true; // encode every sample the file holds
        config.masterDevice = (size & 1) != 0;
        if (size % 16 == 2)
            config.defaultEncoding = SampleEncoding::imaAdpcm;
        packSong(song, config, diagnostics);
    } catch (const PackError&) {
    }
    return 0;
}
