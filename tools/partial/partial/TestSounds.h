#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tinysong::partial {

// Synthetic instruments to judge the encoder with: each is deterministic (a fixed-seed noise
// generator where noise is needed), mono, peaking below full scale.
struct TestSound {
    std::string name;
    int32_t sampleRate = 44100;
    std::vector<float> samples;
};

// Inharmonic partials (a church-bell spectrum around 440 Hz) with exponential decays, 2 s.
TestSound makeBell(int32_t sampleRate = 44100);
// Karplus-Strong string at 220 Hz: a noise burst through a damped delay loop, 1 s.
TestSound makePluck(int32_t sampleRate = 44100);
// Band-limited sawtooth at 82.41 Hz (E2) whose upper harmonics die away faster, 1 s.
TestSound makeSawBass(int32_t sampleRate = 44100);
// Exponential sine sweep 200 Hz -> 4 kHz, 1 s.
TestSound makeSweep(int32_t sampleRate = 44100);
// A minor chord of three slightly detuned band-limited sawtooth pairs with slow attack, 2 s.
TestSound makePad(int32_t sampleRate = 44100);

std::vector<TestSound> makeTestSounds(int32_t sampleRate = 44100);

// A sine of constant amplitude (no fades), for exact tests.
std::vector<float> makeSine(double hertz, double amplitude, int32_t frames, int32_t sampleRate);

} // namespace tinysong::partial
