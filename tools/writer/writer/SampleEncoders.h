#pragma once

#include <cstdint>
#include <vector>

namespace tinysong::writer {

// Delta PCM (pack 7). Values are the integers the decoder must produce before scaling:
// -128..127 for 8-bit data, -32768..32767 for 16-bit data. A stereo sample passes both
// channels (equal lengths); the left values are stored first, then the right ones. With
// unsignedFormat the image's sampleFormat is 2 and the decoder removes a bias of 128 / 32768.
std::vector<uint8_t> encodeDeltaPcm(const std::vector<int32_t>& left, const std::vector<int32_t>* right,
                                    bool sixteenBit, bool unsignedFormat);

// IMA ADPCM (pack 5), one channel: the int16 initial predictor (the first sample), then
// ceil(length / 2) bytes of codes, low nibble first. Each code is the one whose decoded value,
// through the player's own imaStep, lands nearest the wanted sample.
std::vector<uint8_t> encodeImaAdpcmChannel(const std::vector<int16_t>& samples);

// IMA ADPCM of a whole sample: the left block, then the right block for a stereo sample.
std::vector<uint8_t> encodeImaAdpcm(const std::vector<int16_t>& left, const std::vector<int16_t>* right);

} // namespace tinysong::writer
