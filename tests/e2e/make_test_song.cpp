// Writes the short module images that the end-to-end tests play through the live outputs:
//
//   make_test_song short SHORT.bin   about 2.5 s: two channels (panned left and right) play a
//                                    looped 16-bit sampled tone, a melody over a bass line,
//                                    then both are cut and the song ends after about a second
//                                    of silence
//   make_test_song long LONG.bin     the same pattern played 48 times, about two minutes
//   make_test_song devices DEV.bin   the short song routed through the master effects device
//                                    (echoes, reverb, limiter) with a pad from the pad
//                                    generator on top: the arithmetic that leans on the C
//                                    runtime's sin, exp and pow, for comparing builds
//
// The silent tail matters: the Windows program ends its process as soon as the last block is
// queued and abandons what the output still holds, so only a tail that is silent anyway can
// be compared with the offline render.
//
// Stream image layout: header, the instrument pointers, the pattern-stream pointer, the
// instrument headers, the pattern stream, the delta-coded sample; no pan table. Without
// devices there is no chunk list, so no master device: the renderer sums the channels itself.
// With devices, instrument 12 is the pad generator's sample and a "CODE" chunk attaches the
// master effects device.

#include "base/LittleEndian.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

using tinysong::storeI32;
using tinysong::storeU16;

using Bytes = std::vector<uint8_t>;

constexpr int padInstrument = 12; // the slot whose generated sample comes from the pad generator
constexpr int sampleFrames = 1024;
constexpr int speed = 4;
constexpr int tempo = 255; // 432 frames a tick, 1728 a row, 64 rows about 2.5 s
constexpr uint8_t noteCut = 254;

struct Event {
    int channel;
    int row; // song-wide: pattern × 64 + row
    int note; // -1: none
    int instrument; // 0: none
    int volume; // -1: none
};

// One pattern of music: a melody on channel 0 and a bass line on channel 1 (with devices on
// channel 9, which the master device sends through its second echo), both cut at row 40. With
// devices, channel 1 plays two pad notes through the first echo and the reverb.
void addPattern(std::vector<Event>& events, int pattern, bool devices)
{
    const int base = pattern * 64;
    const int melody[] = {60, 62, 64, 65, 67, 69, 71, 72, 71, 67};
    for (int k = 0; k < 10; ++k)
        events.push_back({0, base + 4 * k, melody[k], k == 0 ? 1 : 0, k % 2 == 0 ? 48 : 36});
    events.push_back({0, base + 40, noteCut, 0, -1});
    const int bassChannel = devices ? 9 : 1;
    const int bass[] = {36, 41, 43};
    for (int k = 0; k < 3; ++k)
        events.push_back({bassChannel, base + 16 * k, bass[k], 1, 56 - 8 * k});
    events.push_back({bassChannel, base + 40, noteCut, 0, -1});
    if (devices) {
        events.push_back({1, base, 48, padInstrument, 40});
        events.push_back({1, base + 24, 55, 0, 48});
        events.push_back({1, base + 40, noteCut, 0, -1});
    }
}

// The column-wise, delta-coded pattern stream: per channel a run of events over the song-wide
// row counter, each channel closed by a next-channel marker (flags sum 128); 32 markers end it.
Bytes encodePatternStream(const std::vector<Event>& events)
{
    Bytes advance, flags, notes, instruments, volumes;
    uint8_t flagsSum = 0, noteSum = 0, instrumentSum = 0, volumeSum = 0;
    auto putFlags = [&](uint8_t value) {
        flags.push_back(uint8_t(value - flagsSum));
        flagsSum = value;
    };
    auto putColumn = [](Bytes& plane, uint8_t& sum, int value) {
        plane.push_back(uint8_t(uint8_t(value) - sum));
        sum = uint8_t(value);
    };
    for (int channel = 0; channel < 32; ++channel) {
        int row = 0;
        for (const Event& event : events) {
            if (event.channel != channel)
                continue;
            advance.push_back(uint8_t(event.row - row)); // rows 4 to 16 apart: always fits
            row = event.row;
            const uint8_t columns =
                uint8_t((event.note >= 0 ? 1 : 0) | (event.instrument != 0 ? 2 : 0) | (event.volume >= 0 ? 4 : 0));
            putFlags(columns);
            if (event.note >= 0)
                putColumn(notes, noteSum, event.note);
            if (event.instrument != 0)
                putColumn(instruments, instrumentSum, event.instrument);
            if (event.volume >= 0)
                putColumn(volumes, volumeSum, event.volume);
        }
        advance.push_back(0);
        putFlags(128);
    }
    Bytes stream(28);
    storeI32(stream.data(), int32_t(advance.size()));
    storeI32(stream.data() + 4, int32_t(flags.size()));
    storeI32(stream.data() + 8, int32_t(notes.size()));
    storeI32(stream.data() + 12, int32_t(instruments.size()));
    storeI32(stream.data() + 16, int32_t(volumes.size()));
    storeI32(stream.data() + 20, 0); // no commands
    storeI32(stream.data() + 24, 0); // no info plane
    for (const Bytes* plane : {&advance, &flags, &notes, &instruments, &volumes})
        stream.insert(stream.end(), plane->begin(), plane->end());
    return stream;
}

// A looped tone: 8 cycles of a fundamental with its third harmonic in 1024 frames, so the loop
// closes without a step. Signed 16-bit values, delta coded.
Bytes encodeSample()
{
    Bytes data;
    uint16_t previous = 0;
    for (int i = 0; i < sampleFrames; ++i) {
        const double phase = 2.0 * M_PI * double(i) / double(sampleFrames);
        const auto value = int16_t(std::lround(12000.0 * std::sin(8.0 * phase) + 5000.0 * std::sin(24.0 * phase)));
        const auto word = uint16_t(value);
        const auto delta = uint16_t(word - previous);
        data.push_back(uint8_t(delta));
        data.push_back(uint8_t(delta >> 8));
        previous = word;
    }
    return data;
}

Bytes buildImage(int patterns, bool devices)
{
    std::vector<Event> events;
    for (int pattern = 0; pattern < patterns; ++pattern)
        addPattern(events, pattern, devices);
    std::sort(events.begin(), events.end(), [](const Event& a, const Event& b) {
        return a.channel != b.channel ? a.channel < b.channel : a.row < b.row;
    });
    const int instrumentCount = devices ? padInstrument : 1;

    Bytes image(96, 0);
    std::memcpy(image.data(), "tinysong end-to-end test", 24);
    storeU16(image.data() + 32, uint16_t(patterns)); // orderCount: order k plays pattern k
    storeU16(image.data() + 34, uint16_t(instrumentCount));
    storeU16(image.data() + 36, 0); // patternCount: unused in a stream image
    storeU16(image.data() + 42, 1); // sampleFormat: signed
    std::memcpy(image.data() + 44, "CRSM", 4);
    image[48] = 64; // initial global volume
    image[49] = speed;
    image[50] = tempo;
    // Stereo; full master volume, but the shipped song's 48 where the master device's gains
    // (up to 4 times on channel 9) would drive the limiter hard.
    image[51] = uint8_t(128 + (devices ? 48 : 127));
    image[53] = 0; // no pan table
    // Channel 0 panned left, 1 right, 9 left, the rest disabled.
    for (int channel = 0; channel < 32; ++channel)
        image[64 + channel] = 255;
    image[64 + 0] = 0;
    image[64 + 1] = 8;
    if (devices)
        image[64 + 9] = 1;

    // Instrument pointers, the pattern-stream pointer, then the headers on paragraphs.
    const size_t pointers = 96;
    const size_t instrumentsStart = (pointers + 2 * size_t(instrumentCount) + 2 + 15) / 16 * 16;
    const size_t streamStart = instrumentsStart + 80 * 2;
    image.resize(streamStart, 0);
    storeU16(image.data() + pointers, uint16_t(instrumentsStart / 16));
    if (devices)
        storeU16(image.data() + pointers + 2 * (padInstrument - 1), uint16_t((instrumentsStart + 80) / 16));
    storeU16(image.data() + pointers + 2 * instrumentCount, uint16_t(streamStart / 16));

    const Bytes stream = encodePatternStream(events);
    const Bytes sample = encodeSample();
    const size_t sampleOffset = (streamStart + stream.size() + 15) / 16 * 16;

    uint8_t* tone = image.data() + instrumentsStart;
    tone[0] = 1; // sample
    std::memcpy(tone + 1, "tone.raw", 8);
    const size_t dataParagraph = sampleOffset / 16;
    tone[13] = uint8_t(dataParagraph >> 16);
    storeU16(tone + 14, uint16_t(dataParagraph));
    storeI32(tone + 16, sampleFrames); // length
    storeI32(tone + 20, 0); // loop begin
    storeI32(tone + 24, sampleFrames); // loop end
    tone[28] = 64; // default volume
    tone[30] = 7; // delta PCM
    tone[31] = 1 | 4; // looped, 16-bit
    storeI32(tone + 32, 8363 * 4); // 8 cycles in 1024 frames: note 48 sounds near middle C
    std::memcpy(tone + 48, "tone", 4);
    std::memcpy(tone + 76, "SCRS", 4);

    image.insert(image.end(), stream.begin(), stream.end());
    image.resize(sampleOffset, 0);
    image.insert(image.end(), sample.begin(), sample.end());

    if (devices) {
        // The pad: a generated stereo sample, looped over its whole length (the generator
        // makes it seamlessly periodic), from a device chunk without parameters.
        const size_t padChunk = (image.size() + 15) / 16 * 16;
        uint8_t* pad = image.data() + instrumentsStart + 80;
        pad[0] = 9;
        std::memcpy(pad + 1, "pad", 3);
        storeI32(pad + 16, 262144);
        storeI32(pad + 20, 0);
        storeI32(pad + 24, 262144);
        pad[28] = 64;
        pad[31] = 1 | 2; // looped, stereo
        storeI32(pad + 32, 44100);
        storeI32(pad + 40, int32_t(padChunk));
        std::memcpy(pad + 48, "pad", 3);
        std::memcpy(pad + 76, "CRSS", 4);
        image.resize(padChunk + 8, 0); // skip 0, no parameters

        // The chunk list: the master device from a body without parameters, then the end.
        const size_t chunkList = image.size();
        storeI32(image.data() + 54, int32_t(chunkList));
        image.resize(chunkList + 8 + 8 + 8, 0);
        std::memcpy(image.data() + chunkList, "CODE", 4);
        storeI32(image.data() + chunkList + 4, 8);
        std::memcpy(image.data() + chunkList + 16, "DONE", 4);
    }
    return image;
}

} // namespace

int main(int argc, char** argv)
{
    const std::string kind = argc == 3 ? argv[1] : "";
    if (kind != "short" && kind != "long" && kind != "devices") {
        std::fprintf(stderr, "usage: make_test_song short|long|devices OUTPUT\n");
        return 2;
    }
    const Bytes image = buildImage(kind == "long" ? 48 : 1, kind == "devices");
    const std::string temporary = std::string(argv[2]) + ".tmp";
    std::FILE* file = std::fopen(temporary.c_str(), "wb");
    if (file == nullptr || std::fwrite(image.data(), 1, image.size(), file) != image.size() || std::fclose(file) != 0) {
        std::perror(temporary.c_str());
        return 1;
    }
    if (std::rename(temporary.c_str(), argv[2]) != 0) {
        std::perror(argv[2]);
        return 1;
    }
    return 0;
}
