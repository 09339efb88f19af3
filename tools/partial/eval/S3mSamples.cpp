/*
 * Reads an S3M module file whole and extracts each instrument's sample as mono floats in about -1
 * to 1, with its name, instrument number and C2 speed. Values are read little-endian through
 * bounds-checked helpers. Instruments whose header or data fall outside the file are skipped
 * rather than failing the read.
 */
#include "S3mSamples.h"

#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace tinysong::partial {

namespace {

uint32_t u16At(const std::vector<uint8_t>& bytes, size_t offset)
{
    if (offset + 2 > bytes.size())
        throw std::runtime_error("S3M file cut short");
    // Little-endian: the byte at offset is the low byte.
    return uint32_t(bytes[offset]) | uint32_t(bytes[offset + 1]) << 8;
}

uint32_t u32At(const std::vector<uint8_t>& bytes, size_t offset)
{
    // Two little-endian halves, the lower one first.
    return u16At(bytes, offset) | u16At(bytes, offset + 2) << 16;
}

} // namespace

std::vector<S3mSample> readS3mSamples(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    if (!file)
        throw std::runtime_error("cannot open " + path);
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    // Needs the 96-byte header and the SCRM signature at bytes 44 to 47.
    if (bytes.size() < 96 || std::string(bytes.begin() + 44, bytes.begin() + 48) != "SCRM")
        throw std::runtime_error(path + " is not an S3M file");
    const uint32_t orderCount = u16At(bytes, 32);
    const uint32_t instrumentCount = u16At(bytes, 34);
    const bool unsignedSamples = u16At(bytes, 42) == 2;

    std::vector<S3mSample> result;
    for (uint32_t i = 0; i < instrumentCount; ++i) {
        // Instrument pointers follow the header and the order list, and each stored value times 16
        // gives a byte offset.
        const size_t header = size_t(u16At(bytes, 96 + orderCount + 2 * i)) * 16;
        // Only headers whose first byte is 1 and that have 80 bytes inside the file are read.
        if (header == 0 || header + 80 > bytes.size() || bytes[header] != 1)
            continue;
        if (std::string(bytes.begin() + long(header) + 76, bytes.begin() + long(header) + 80) != "SCRS")
            continue;
        // The data pointer is 24 bits, with its high byte at 13 and low 16 bits at 14, then times
        // 16.
        const size_t data = (size_t(bytes[header + 13]) << 16 | u16At(bytes, header + 14)) * 16;
        const uint32_t length = u32At(bytes, header + 16);
        const uint8_t flags = bytes[header + 31];
        const bool stereo = (flags & 2) != 0;
        const bool sixteenBit = (flags & 4) != 0;
        const size_t width = sixteenBit ? 2 : 1;
        const size_t channels = stereo ? 2 : 1;
        // Skips empty samples and any whose data would run past the end of the file.
        if (length == 0 || data + size_t(length) * width * channels > bytes.size())
            continue;

        S3mSample sample;
        sample.instrument = int32_t(i + 1);
        const char* name = reinterpret_cast<const char*>(bytes.data() + header + 48);
        sample.name = std::string(name, strnlen(name, 28));
        sample.c2Speed = int32_t(u32At(bytes, header + 32));
        sample.samples.assign(length, 0.0f);
        for (size_t channel = 0; channel < channels; ++channel) {
            // The second channel's block follows the whole first block.
            const size_t block = data + channel * length * width;
            for (uint32_t f = 0; f < length; ++f) {
                double value;
                if (sixteenBit) {
                    const uint32_t raw = u16At(bytes, block + 2 * f);
                    // Unsigned data centres on 32768; signed data is read as two's complement.
                    value = unsignedSamples ? double(raw) - 32768.0 : double(int16_t(raw));
                    value /= 32768.0;
                } else {
                    const uint8_t raw = bytes[block + f];
                    value = unsignedSamples ? double(raw) - 128.0 : double(int8_t(raw));
                    value /= 128.0;
                }
                // Stereo is mixed down by averaging the two channels.
                sample.samples[f] += float(value / double(channels));
            }
        }
        result.push_back(std::move(sample));
    }
    return result;
}

} // namespace tinysong::partial
