#pragma once

// Builds sampled instruments by hand for mixer tests, with playing planes laid out as the
// sample preparation lays them out: 4096 lead-in frames (zeros, then 1023 copies of frame 0),
// the sample, 1023 copies of the last frame or, for a loop, 1024 frames continuing the loop,
// and zeros up to 4096 tail frames.

#include "base/Instrument.h"
#include "mix/FilterBank.h"
#include "replay/Player.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace tinysong::test {

struct TestInstrument {
    Instrument instrument{};
    std::vector<StereoFrame> frames;
    std::vector<float> planes; // left plane, then right plane

    TestInstrument(uint8_t type, const std::vector<StereoFrame>& sample, uint8_t flags = 0, int32_t loopBegin = 0,
                   int32_t loopEnd = 0)
        : frames(sample)
    {
        const int32_t length = int32_t(frames.size());
        InstrumentHeader& header = instrument.header;
        header.bytes[0] = type;
        header.setLength(length);
        header.setLoopBegin(loopBegin);
        header.setLoopEnd(loopEnd);
        header.setFlags(flags);
        instrument.decodedFrames = frames.data();

        const int32_t planeLength = length + 8192;
        std::vector<StereoFrame> work(size_t(planeLength), StereoFrame{0.0f, 0.0f});
        for (int32_t k = 0; k < length; ++k)
            work[size_t(4096 + k)] = frames[size_t(k)];
        for (int32_t j = 1; j <= 1023; ++j) {
            work[size_t(4096 - j)] = frames.front();
            work[size_t(4096 + length - 1 + j)] = frames.back();
        }
        if (flags & flagLooped) {
            for (int32_t i = 0; i < 1024; ++i) {
                int32_t s = loopBegin + i;
                if (s >= loopEnd)
                    s = loopBegin + i - (loopEnd - loopBegin);
                work[size_t(4096 + loopEnd + i)] = s < length ? frames[size_t(s)] : frames.back();
            }
        }
        planes.resize(size_t(planeLength) * 2);
        for (int32_t k = 0; k < planeLength; ++k) {
            planes[size_t(k)] = work[size_t(k)].left;
            planes[size_t(planeLength + k)] = work[size_t(k)].right;
        }
        instrument.leftPlane = planes.data();
        instrument.rightPlane = planes.data() + planeLength;
    }

    TestInstrument(const TestInstrument&) = delete;
    TestInstrument& operator=(const TestInstrument&) = delete;

    const float* left() const { return instrument.leftPlane + planeLead; }
    const float* right() const { return instrument.rightPlane + planeLead; }
};

// A mono test sample: a few partials and a little deterministic noise, within [-1, 1].
inline std::vector<StereoFrame> toneFrames(int32_t length, double cycles = 37.3)
{
    std::vector<StereoFrame> frames(static_cast<size_t>(length));
    uint32_t noise = 12345;
    for (int32_t k = 0; k < length; ++k) {
        noise = noise * 1664525u + 1013904223u;
        const double phase = 2.0 * 3.141592653589793 * cycles * k / length;
        const double value = 0.5 * std::sin(phase) + 0.25 * std::sin(5.0 * phase + 0.3) + 0.1 * std::sin(23.0 * phase) +
                             0.1 * (double(noise >> 8) / 8388608.0 - 1.0);
        frames[size_t(k)] = {float(value), float(value)};
    }
    return frames;
}

// Sets channel playing instrument from position at step (its class to match), enabled and
// active, with unit gains and no ramps.
inline void startTestVoice(Channel& channel, Instrument& instrument, int64_t position, int64_t step)
{
    channel.enabled = 1;
    channel.active = 1;
    channel.instrument = &instrument;
    channel.position = position;
    channel.stepFixed = step;
    channel.filterClass = filterClassForStep(step);
    channel.gain = channel.gainTarget = {1.0f, 1.0f};
    channel.gainStep = {0.0f, 0.0f};
    channel.gainRampLeft = 0;
    channel.channelGain = {1.0f, 1.0f, 0.0f, 0}; // target, current, step, frames left
}

// The first 8-bit mono sample of at least minimumLength frames from a real S3M file, scaled to
// [-1, 1); empty when the file cannot be read.
inline std::vector<StereoFrame> s3mSampleFrames(const std::string& path, int32_t minimumLength)
{
    std::vector<StereoFrame> result;
    FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr)
        return result;
    std::vector<uint8_t> bytes;
    uint8_t buffer[65536];
    for (size_t got; (got = std::fread(buffer, 1, sizeof buffer, file)) > 0;)
        bytes.insert(bytes.end(), buffer, buffer + got);
    std::fclose(file);
    auto u16 = [&](size_t at) { return at + 2 <= bytes.size() ? uint32_t(bytes[at] | bytes[at + 1] << 8) : 0u; };
    auto u32 = [&](size_t at) { return u16(at) | u16(at + 2) << 16; };
    if (bytes.size() < 0x60)
        return result;
    const uint32_t orderCount = u16(0x20);
    const uint32_t instrumentCount = u16(0x22);
    const bool signedData = u16(0x2A) == 1;
    for (uint32_t n = 0; n < instrumentCount; ++n) {
        const size_t header = size_t(u16(0x60 + orderCount + 2 * n)) * 16;
        if (header + 0x50 > bytes.size() || bytes[header] != 1)
            continue;
        const size_t data = size_t(uint32_t(bytes[header + 0x0D]) << 16 | u16(header + 0x0E)) * 16;
        const uint32_t length = u32(header + 0x10);
        const uint8_t flags = bytes[header + 0x1F];
        if ((flags & 6) != 0 || length < uint32_t(minimumLength) || data + length > bytes.size())
            continue;
        for (uint32_t k = 0; k < length; ++k) {
            const int value = signedData ? int(int8_t(bytes[data + k])) : int(bytes[data + k]) - 128;
            const float sample = float(value) / 128.0f;
            result.push_back({sample, sample});
        }
        return result;
    }
    return result;
}

} // namespace tinysong::test
