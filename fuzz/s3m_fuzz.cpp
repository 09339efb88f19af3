// Reads arbitrary bytes as an S3M song and packs whatever reads. A PackError is the expected
// answer to bad input; any crash, sanitizer report, other exception, leak or hang is a finding.
//
// The packing choices come from the input's size, so the fuzzer reaches each by growing or
// shrinking an input: the master device on odd sizes, IMA ADPCM on one size in sixteen. IMA
// ADPCM tries sixteen codes for every sample; its paths are few and quickly covered, so most
// inputs take delta PCM, which costs little more than a copy.

#include "ImageAssembler.h"
#include "PackConfig.h"
#include "S3mReader.h"

#include <cstddef>
#include <cstdint>
#include <span>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace tinysong::pack;
    Diagnostics diagnostics;
    try {
        S3mSong song = readS3m(std::span<const uint8_t>(data, size), diagnostics);
        PackConfig config;
        config.keepUnusedInstruments = true; // encode every sample the file holds
        config.masterDevice = (size & 1) != 0;
        if (size % 16 == 2)
            config.defaultEncoding = SampleEncoding::imaAdpcm;
        packSong(song, config, diagnostics);
    } catch (const PackError&) {
    }
    return 0;
}
