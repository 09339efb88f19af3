#pragma once

#include <cstdint>
#include <vector>

namespace tinysong::writer {

// One analysis frame of a track, as the stored integers: frequency in 1/65535 of analysisRate,
// amplitude in 1/65535 (wide) or 1/255 of amplitudeScale, phase in 1/255 of 2 pi.
struct StoredPartialPoint {
    uint16_t frequency = 0;
    uint16_t amplitude = 0; // 0..255 unless wideAmplitudes
    uint8_t phase = 0; // stored only with hasPhases
};

struct PartialStreamLayout {
    int32_t analysisRate = 44100;
    int32_t sourceLength = 0;
    int32_t windowLength = 1024;
    int32_t overlap = 4;
    float pitchScale = 1.0f;
    float timeScale = 1.0f;
    float amplitudeScale = 1.0f;
    bool hasPhases = false;
    bool wideAmplitudes = false;
    std::vector<std::vector<StoredPartialPoint>> tracks;
};

// The stream bytes (without the int32 byte count that precedes a stream in an image): header,
// track lengths in 4 byte planes, frequencies in 2 planes, amplitudes in 2 or 1, phases in 1,
// every plane delta coded from 0.
std::vector<uint8_t> encodePartialStream(const PartialStreamLayout& layout);

// The sample data of a pack-6 instrument: int32 byte count and stream for the left channel,
// then the same for the right channel of a stereo sample.
std::vector<uint8_t> encodePartialSample(const PartialStreamLayout& left, const PartialStreamLayout* right);

// Quantisers for building points from measured values (round to nearest, clamped to range).
uint16_t quantizePartialFrequency(double hertz, int32_t analysisRate);
uint16_t quantizePartialAmplitude(double amplitude, float amplitudeScale, bool wideAmplitudes);
uint8_t quantizePartialPhase(double radians); // any angle; wrapped into 0..2 pi

} // namespace tinysong::writer
