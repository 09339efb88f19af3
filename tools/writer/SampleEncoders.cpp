/*
 * Encodes sample data in two forms. Delta PCM stores each value, less the unsigned bias, as the
 * wrapping difference from the previous biased value. IMA ADPCM picks each 4-bit code by trying
 * all 16 through the player's imaStep, then packs two codes per byte. For a stereo sample, both
 * encoders require equal channel lengths and store the left block before the right block.
 */
#include "writer/SampleEncoders.h"

#include "module/ImaAdpcm.h"
#include "writer/ByteWriter.h"

#include <cstdlib>
#include <stdexcept>

namespace tinysong::writer {

namespace {

// The decoder keeps a running sum s and plays (s + bias) as a signed value, so the stored
// difference is the step from the previous sum to (value - bias).
void encodeDeltaChannel(ByteWriter& out, const std::vector<int32_t>& values, bool sixteenBit, bool unsignedFormat)
{
    if (sixteenBit) {
        const uint16_t bias = unsignedFormat ? 32768 : 0;
        uint16_t sum = 0;
        for (int32_t value : values) {
            if (value < -32768 || value > 32767)
                throw std::invalid_argument("16-bit sample value out of range");
            // For an unsigned 8-bit value of -1, the byte 255 minus bias 128 gives 127.
            const uint16_t wanted = uint16_t(uint16_t(int16_t(value)) - bias);
            // The difference wraps modulo 65536. The decoder's running sum wraps the same way, so
            // it lands back on `wanted`.
            out.u16(uint16_t(wanted - sum));
            sum = wanted;
        }
    } else {
        const uint8_t bias = unsignedFormat ? 128 : 0;
        uint8_t sum = 0;
        for (int32_t value : values) {
            if (value < -128 || value > 127)
                throw std::invalid_argument("8-bit sample value out of range");
            const uint8_t wanted = uint8_t(uint8_t(int8_t(value)) - bias);
            out.u8(uint8_t(wanted - sum));
            sum = wanted;
        }
    }
}

} // namespace

std::vector<uint8_t> encodeDeltaPcm(const std::vector<int32_t>& left, const std::vector<int32_t>* right,
                                    bool sixteenBit, bool unsignedFormat)
{
    if (right != nullptr && right->size() != left.size())
        throw std::invalid_argument("stereo channels differ in length");
    ByteWriter out;
    encodeDeltaChannel(out, left, sixteenBit, unsignedFormat);
    if (right != nullptr)
        encodeDeltaChannel(out, *right, sixteenBit, unsignedFormat);
    return out.bytes;
}

std::vector<uint8_t> encodeImaAdpcmChannel(const std::vector<int16_t>& samples)
{
    ByteWriter out;
    // An empty channel still writes a predictor of 0 and no code bytes.
    const int16_t initial = samples.empty() ? 0 : samples[0];
    out.i16(initial);
    ImaState state{initial, 0};
    uint8_t pending = 0;
    for (size_t i = 0; i < samples.size(); ++i) {
        // Try every code through the decoder's own step and keep the nearest result.
        int bestCode = 0;
        // The value -1 means no candidate has been tried yet. The strict `<` keeps the lowest code
        // when errors tie.
        int32_t bestError = -1;
        ImaState bestState = state;
        for (int code = 0; code < 16; ++code) {
            ImaState trial = state;
            const int32_t error = std::abs(imaStep(trial, code) - samples[i]);
            if (bestError < 0 || error < bestError) {
                bestError = error;
                bestCode = code;
                bestState = trial;
            }
        }
        // The encoder carries the decoded state, not the wanted sample, so its prediction follows
        // exactly what the player will reconstruct.
        state = bestState;
        // Even samples take the low nibble and odd samples the high nibble. Codes 3 then 10 give
        // the byte 0xA3.
        if ((i & 1) == 0) {
            pending = uint8_t(bestCode);
        } else {
            out.u8(uint8_t(pending | (bestCode << 4)));
            pending = 0;
        }
    }
    // An odd count flushes the last code with a zero high nibble. Five samples give 3 code bytes
    // after the 2-byte predictor.
    if (samples.size() & 1)
        out.u8(pending);
    return out.bytes;
}

std::vector<uint8_t> encodeImaAdpcm(const std::vector<int16_t>& left, const std::vector<int16_t>* right)
{
    // The two blocks are joined with no length prefix between them, so the equal lengths let the
    // decoder split them.
    if (right != nullptr && right->size() != left.size())
        throw std::invalid_argument("stereo channels differ in length");
    ByteWriter out;
    out.append(encodeImaAdpcmChannel(left));
    if (right != nullptr)
        out.append(encodeImaAdpcmChannel(*right));
    return out.bytes;
}

} // namespace tinysong::writer
