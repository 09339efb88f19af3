#pragma once

#include "base/Device.h"
#include "base/StereoFrame.h"
#include "numeric/Fft.h"

#include <cstdint>

namespace tinysong {

// The device of instrument slot 12: a 262,144-frame stereo pad made by the PADsynth method.
// 47 harmonics of middle C, each spread into a Gaussian band that widens with the harmonic
// number, get a pseudo-random phase per frequency bin; a 131,072-point transform of that
// spectrum, doubled in rate by interpolation, gives a seamlessly periodic waveform. The right
// channel is the same waveform half a period later, and a g^16 fade-out is applied.
//
// Every constant is fixed, the seed included, so the pad is the same at every run. The seed
// takes in the bit pattern of every amplitude bin, so the phases depend on the exact
// arithmetic: every operation is done in double and every named value rounded to float.
// The work arrays are static (4 MB) and shared by every song: the generator builds and reads them
// under a lock, so songs may load on several threads at once.

constexpr int32_t padBinCount = 131072; // bins and transform size
constexpr int32_t padFrameCount = 262144; // frames produced
constexpr int32_t padHarmonicCount = 47;
constexpr uint32_t padSeed = 0xB56C30A7u;

// The loudness of harmonic h: 1 - sin((48 - h) / 48 * pi), damped for multiples of 2, 3, 4, 5.
float harmonicWeight(int32_t h);

// The band's shape at distance x from its centre: e^-t / bw for t = (x / bw)^2 below the
// cutoff 14.7128..., else 0.
float bandProfile(float x, float bw);

// Adds the 47 harmonic bands into amplitudes (padBinCount floats, zero on entry), harmonic by
// harmonic and bin by bin, and returns the seed advanced by the 32-bit pattern of every bin
// after every harmonic. Only bins inside a band are evaluated: the others keep their value,
// and the sum of bit patterns does not depend on the order of the additions.
uint32_t addHarmonicBands(float* amplitudes, uint32_t seed);

// The phase of a bin, from the generator's state after stepping to it: in [0, 2 pi].
float padPhase(uint32_t state);

// One bin of the spectrum the transform takes: amplitude x cos(phase) and amplitude x sin(phase),
// each in double and rounded to float.
ComplexSample padSpectrumBin(float amplitude, float phase);

// Fills the static spectra and the waveform from the seed. Not locked: for tests and tools that
// load no song meanwhile.
void buildPadWaveform(uint32_t seed);

// Views of the static work arrays, for inspection.
const float* padAmplitudeSpectrum();
float padWaveformSample(int32_t i); // i in 0 .. padFrameCount - 1

// The generate entry: with a null buffer only reports padFrameCount; otherwise writes that
// many frames, peak-normalised to exactly 1.0, and returns the count. The waveform is built on
// the first call and kept (built again only if buildPadWaveform was run with another seed).
int32_t generatePad(VoiceBlock* block, StereoFrame* buffer);

// The slot-12 descriptor: stateSize 0, generate only.
const DeviceDescriptor& padGeneratorDescriptor();

} // namespace tinysong
