#pragma once

#include "PackConfig.h"
#include "PackError.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// One encoder per sample encoding behind one interface, so that the packer picks an encoding
// per instrument and a new encoder (the partial-stream analysis) slots in without touching the
// rest: implement SampleEncoder and return it from makeSampleEncoder.
namespace tinysong::pack {

// The sample as the packer hands it over: signed values (8-bit data in -128..127, 16-bit in
// -32768..32767), already cut to what plays (a looped sample ends at its loop end).
struct SampleSource {
    int instrument = 0; // number, for messages
    std::string name;
    int bits = 8;
    std::vector<int16_t> left;
    std::vector<int16_t> right; // empty for mono
    bool looped = false;
    int32_t loopBegin = 0;
    int32_t loopEnd = 0;
    uint32_t c2Speed = 8363;
    const EncoderOptions* options = nullptr; // the instrument's [instrument.N.options]

    bool stereo() const { return !right.empty(); }
    int32_t length() const { return int32_t(left.size()); }
};

struct EncodedSample {
    uint8_t pack = 0; // 5, 6 or 7
    uint8_t flags = 0; // stereo and 16-bit bits as the encoding stores them
    int32_t length = 0;
    std::vector<uint8_t> data;
    std::optional<double> snrDecibels; // lossy encodings: signal to error, through the player's decoder
};

class SampleEncoder {
public:
    virtual ~SampleEncoder() = default;
    virtual SampleEncoding encoding() const = 0;
    // Throws PackError when the sample cannot be encoded (or the options are wrong).
    virtual EncodedSample encode(const SampleSource& source) const = 0;
};

// unsignedFormat: the image's sampleFormat is 2, so delta PCM is stored with the unsigned bias.
std::unique_ptr<SampleEncoder> makeSampleEncoder(SampleEncoding encoding, bool unsignedFormat);

// Signal to error ratio in decibels of decoded against wanted values; nullopt when both are
// silent everywhere, +infinity when they are equal.
std::optional<double> signalToErrorDecibels(const std::vector<int16_t>& wanted, const std::vector<int16_t>& decoded);

// What the player's IMA ADPCM decoder makes of one encoded channel (initial predictor, codes).
std::vector<int16_t> decodeImaChannel(const uint8_t* data, int32_t length);

} // namespace tinysong::pack
