/*
 * Builds the three sample encoders the packer chooses between, and the measures it judges them by.
 * makeSampleEncoder maps a SampleEncoding to a DeltaPcmEncoder, an ImaAdpcmEncoder or a
 * PartialStreamEncoder. Each encoder takes a SampleSource, checks its options, and returns an
 * EncodedSample with the pack number, flags, frame count and bytes. The two lossy encoders also
 * add the signal-to-error ratio of what the player's decoder gives back. signalToErrorDecibels and
 * decodeImaChannel are those measures.
 */
#include "SampleEncoder.h"

#include "module/ImaAdpcm.h"
#include "partial/PartialEncoder.h"
#include "partial/PartialEvaluation.h"
#include "writer/PartialStreamWriter.h"
#include "writer/SampleEncoders.h"

#include <stdexcept>

#include <cmath>
#include <limits>

namespace tinysong::pack {
namespace {

// These are bits of EncodedSample.flags: bit 1 stereo, bit 2 16-bit. The loop bit is never set
// here.
constexpr uint8_t flagStereoBit = 1 << 1;
constexpr uint8_t flagSixteenBitBit = 1 << 2;

// Copies the values into 32-bit integers, the form the delta writer takes.
std::vector<int32_t> widen(const std::vector<int16_t>& values)
{
    return {values.begin(), values.end()};
}

// Delta PCM and IMA ADPCM have nothing to tune: options given for them are a mistake.
void refuseOptions(const SampleSource& source, const char* encoding)
{
    // Only the first option's key is named in the message.
    if (source.options && !source.options->empty())
        throw PackError("instrument " + std::to_string(source.instrument) + ": the " + encoding +
                        " encoding takes no options (found \"" + source.options->begin()->first + "\")");
}

// Lossless: the decoded values are the source values exactly.
class DeltaPcmEncoder : public SampleEncoder {
public:
    explicit DeltaPcmEncoder(bool unsignedFormat)
        : unsignedFormat_(unsignedFormat)
    {}
    SampleEncoding encoding() const override { return SampleEncoding::deltaPcm; }
    EncodedSample encode(const SampleSource& source) const override
    {
        refuseOptions(source, "delta");
        EncodedSample out;
        // Each encoder writes its own pack number: 7 here, 5 for IMA ADPCM and 6 for the partial
        // stream.
        out.pack = 7;
        out.length = source.length();
        const bool sixteenBit = source.bits == 16;
        // Delta keeps the source's width, so both flag bits are carried; the IMA and partial
        // encoders set only the stereo bit.
        out.flags = uint8_t((source.stereo() ? flagStereoBit : 0) | (sixteenBit ? flagSixteenBitBit : 0));
        std::vector<int32_t> left = widen(source.left);
        // right is empty for a mono source, and then it is not passed to the writer at all.
        std::vector<int32_t> right = widen(source.right);
        out.data = writer::encodeDeltaPcm(left, source.stereo() ? &right : nullptr, sixteenBit, unsignedFormat_);
        return out;
    }

private:
    bool unsignedFormat_;
};

// 4 bits a value on a 16-bit scale; 8-bit sources are raised to 16 bits first (× 256), which
// is the scale the player decodes both to.
class ImaAdpcmEncoder : public SampleEncoder {
public:
    SampleEncoding encoding() const override { return SampleEncoding::imaAdpcm; }
    EncodedSample encode(const SampleSource& source) const override
    {
        refuseOptions(source, "ima");
        EncodedSample out;
        out.pack = 5;
        out.length = source.length();
        out.flags = source.stereo() ? flagStereoBit : 0;
        auto scaled = [&](const std::vector<int16_t>& values) {
            std::vector<int16_t> result(values);
            // 8-bit values -128..127 become -32768..32512; 16-bit values pass unchanged.
            if (source.bits == 8)
                for (int16_t& v : result)
                    v = int16_t(v * 256);
            return result;
        };
        std::vector<int16_t> left = scaled(source.left);
        std::vector<int16_t> right = scaled(source.right);
        out.data = writer::encodeImaAdpcm(left, source.stereo() ? &right : nullptr);

        // Judge the result by the player's own decoder over both channels.
        std::vector<int16_t> wanted(left);
        std::vector<int16_t> decoded = decodeImaChannel(out.data.data(), out.length);
        if (source.stereo()) {
            wanted.insert(wanted.end(), right.begin(), right.end());
            std::vector<int16_t> decodedRight =
                decodeImaChannel(out.data.data() + 2 + (size_t(out.length) + 1) / 2, out.length);
            decoded.insert(decoded.end(), decodedRight.begin(), decodedRight.end());
        }
        out.snrDecibels = signalToErrorDecibels(wanted, decoded);
        return out;
    }
};

// Sinusoidal tracks through the partial-stream analysis. The stream's frequency unit is the
// sample's own rate, so the instrument keeps its c2Speed and plays at the same pitch. Options:
// tracks (the most partials at once), wide (16-bit amplitudes), phases (a phase plane) and
// window (analysis window in samples; 0 chooses it by listening through the player's decoder).
class PartialStreamEncoder : public SampleEncoder {
public:
    SampleEncoding encoding() const override { return SampleEncoding::partialStream; }
    EncodedSample encode(const SampleSource& source) const override
    {
        const partial::PartialEncoderOptions options = partialOptions(source);
        // Scales the values to -1..1, 8-bit by 1/128 and 16-bit by 1/32768, so -128 and -32768
        // both become -1.0.
        const float scale = source.bits == 8 ? 1.0f / 128.0f : 1.0f / 32768.0f;
        auto analyse = [&](const std::vector<int16_t>& values, std::vector<float>& floats) {
            floats.resize(values.size());
            for (size_t i = 0; i < values.size(); ++i)
                floats[i] = float(values[i]) * scale;
            // An invalid_argument from the analysis comes back with the instrument's number and
            // name before its message.
            return rewordErrors<std::invalid_argument>(
                [&] {
                    return partial::analysePartials(floats.data(), int32_t(floats.size()), int32_t(source.c2Speed),
                                                    options);
                },
                [&](const std::invalid_argument& error) {
                    return "instrument " + std::to_string(source.instrument) + " (\"" + source.name +
                           "\"): cannot analyse it into partials: " + error.what();
                });
        };
        std::vector<float> left;
        std::vector<float> right;
        // left and right keep their float values after analysis, so the left ones can be judged
        // below.
        const writer::PartialStreamLayout leftLayout = analyse(source.left, left);
        std::optional<writer::PartialStreamLayout> rightLayout;
        if (source.stereo())
            rightLayout = analyse(source.right, right);

        EncodedSample out;
        out.pack = 6;
        out.flags = source.stereo() ? flagStereoBit : 0;
        out.length = source.length();
        out.data = writer::encodePartialSample(leftLayout, rightLayout ? &*rightLayout : nullptr);

        // Judge the left channel by the player's own decoder.
        const std::vector<uint8_t> stream = writer::encodePartialStream(leftLayout);
        out.snrDecibels = partial::judgePartialStream(left.data(), int32_t(left.size()), stream).snrDb;
        return out;
    }

private:
    // Reads each key of the options map into PartialEncoderOptions, starting from its defaults;
    // without a map every default stays. Numbers arrive as int64_t and flags as bool, and a wrong
    // type or an unknown key throws, naming the instrument and the key.
    static partial::PartialEncoderOptions partialOptions(const SampleSource& source)
    {
        partial::PartialEncoderOptions options;
        if (!source.options)
            return options;
        for (const auto& option : *source.options) {
            const std::string& key = option.first;
            const EncoderOptionValue& value = option.second;
            auto fail = [&](const std::string& wanted) {
                throw PackError("instrument " + std::to_string(source.instrument) + ": partial option \"" + key +
                                "\" " + wanted);
            };
            const int64_t* number = std::get_if<int64_t>(&value);
            if (key == "tracks") {
                // The test runs on the int64_t before the int32_t cast, so a value such as
                // 5,000,000,000 is refused rather than wrapped.
                if (number == nullptr || *number < 0 || *number > 1048576)
                    fail("takes a whole number from 0 to 1048576");
                options.maximumTracks = int32_t(*number);
            } else if (key == "window") {
                // Said here, before any analysis, rather than by the encoder once it is reached.
                if (number == nullptr || !partial::analysisWindowAllowed(*number))
                    fail("takes 0 (chosen by listening) or an even number of samples from 64 to " +
                         std::to_string(partial::maximumAnalysisWindow));
                options.analysisWindow = int32_t(*number);
            } else if (key == "wide" || key == "phases") {
                const bool* flag = std::get_if<bool>(&value);
                if (flag == nullptr)
                    fail("takes true or false");
                (key == "wide" ? options.wideAmplitudes : options.storePhases) = *flag;
            } else {
                fail("is unknown (tracks, wide, phases, window)");
            }
        }
        return options;
    }
};

} // namespace

// Each enumerator returns from the switch; only a value outside the enum reaches the throw.
std::unique_ptr<SampleEncoder> makeSampleEncoder(SampleEncoding encoding, bool unsignedFormat)
{
    switch (encoding) {
    case SampleEncoding::deltaPcm:
        return std::make_unique<DeltaPcmEncoder>(unsignedFormat);
    case SampleEncoding::imaAdpcm:
        return std::make_unique<ImaAdpcmEncoder>();
    case SampleEncoding::partialStream:
        return std::make_unique<PartialStreamEncoder>();
    }
    throw PackError("unknown sample encoding");
}

// Gives 10·log10 of the wanted signal's energy over the error's energy, where values missing from
// decoded count as 0. Identical inputs give infinity, and an all-zero wanted signal gives no
// value. For wanted {100, 100} and decoded {90, 110}: 20000 / 200 = 100, which is 20 dB.
std::optional<double> signalToErrorDecibels(const std::vector<int16_t>& wanted, const std::vector<int16_t>& decoded)
{
    double signal = 0.0;
    double error = 0.0;
    for (size_t i = 0; i < wanted.size(); ++i) {
        double value = wanted[i];
        double difference = value - (i < decoded.size() ? decoded[i] : 0);
        signal += value * value;
        error += difference * difference;
    }
    if (error == 0.0)
        return signal == 0.0 ? std::nullopt : std::optional<double>(std::numeric_limits<double>::infinity());
    if (signal == 0.0)
        return std::nullopt;
    return 10.0 * std::log10(signal / error);
}

// Decodes one IMA channel. The first two bytes hold a little-endian 16-bit start value, and after
// them each byte holds two 4-bit codes, low nibble first, each fed through imaStep. Frame i reads
// byte 2 + i/2, and a negative length gives an empty result.
std::vector<int16_t> decodeImaChannel(const uint8_t* data, int32_t length)
{
    std::vector<int16_t> values(size_t(std::max(length, 0)));
    ImaState state{int16_t(uint16_t(data[0] | (data[1] << 8))), 0};
    for (int32_t i = 0; i < length; ++i) {
        uint8_t byte = data[2 + i / 2];
        values[i] = int16_t(imaStep(state, (i & 1) ? byte >> 4 : byte & 15));
    }
    return values;
}

} // namespace tinysong::pack
