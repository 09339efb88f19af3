#include "devices/MasterEffects.h"

#include "base/ProgramOptions.h"

#include "devices/StaggeredSteps.h"
#include "devices/StereoPair.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <type_traits>

namespace tinysong {

namespace {

constexpr int32_t firstChannelOfFirstEcho = 1;
constexpr int32_t lastChannelOfFirstEcho = 8;
constexpr double sendSmoothing = 0.8; // a double, unlike the single pi below
constexpr float singlePi = 3.1415927410125732f;

// The record lives in the instance's state, about 18 MB, zeroed when the instance is created;
// a reset restores it without the host zeroing it all (resetsWholeState); plain data, so no
// constructor runs before init. The state bytes follow a
// header of two pointers, which need not leave them aligned for the record (a 32-bit heap
// aligns to 8): the record starts at the first aligned byte, and the state has room for that.
static_assert(std::is_trivially_default_constructible_v<MasterEffects>);
static_assert(std::is_trivially_copyable_v<MasterEffects>);
constexpr int32_t masterStateSize = int32_t(sizeof(MasterEffects) + alignof(MasterEffects) - 1);

MasterEffects& recordIn(VoiceBlock* block)
{
    const uintptr_t bytes = reinterpret_cast<uintptr_t>(block->stateBytes());
    const uintptr_t aligned = (bytes + alignof(MasterEffects) - 1) & ~uintptr_t(alignof(MasterEffects) - 1);
    return *reinterpret_cast<MasterEffects*>(aligned);
}

void initEntry(VoiceBlock* block, int32_t, int32_t)
{
    // The rate comes from the Player, not from the arguments.
    recordIn(block).init(blockOutputRate(block));
}

void reservedEntry(VoiceBlock*)
{}

void resetEntry(VoiceBlock* block)
{
    // The host leaves the record as it is (the descriptor says the reset restores all of it):
    // init sets the rate's values again and reset clears every line, filter and envelope that
    // playback changes, so the record is what a new instance's is after its first reset.
    MasterEffects& record = recordIn(block);
    record.init(blockOutputRate(block));
    record.reset(blockOutputRate(block));
}

void copyStateEntry(VoiceBlock* block, StateCopy& copy)
{
    recordIn(block).copyState(copy);
}

void processEntry(VoiceBlock* block, StereoFrame* out, StereoFrame* const* channelBuffers, int32_t n)
{
    recordIn(block).process(out, channelBuffers, n);
}

constexpr DeviceDescriptor makeDescriptor()
{
    DeviceDescriptor d{};
    d.stateSize = masterStateSize;
    d.entries.init = initEntry;
    d.entries.reservedGlobalEntry = reservedEntry;
    d.entries.reset = resetEntry;
    d.entries.process = processEntry;
    d.copyState = seekSnapshots ? copyStateEntry : nullptr;
    d.resetsWholeState = 1;
    return d;
}

constexpr DeviceDescriptor descriptor = makeDescriptor();

} // namespace

const MasterEffects* masterEffectsOf(DeviceInstance& instance)
{
    // init tells the device apart: a test may wrap process, never init.
    if (instance.entries.init != initEntry || !instance.hasSharedBlock())
        return nullptr;
    return &recordIn(instance.sharedBlock());
}

const DeviceDescriptor& masterEffectsDescriptor()
{
    return descriptor;
}

void MasterEffects::init(int32_t rate)
{
    syncTempo_ = syncTempoDefault;
    rate_ = rate;
    // One tick at the sync tempo, by the player's own tick rule: 648 frames at 44,100 Hz.
    delayUnit_ = int32_t((int64_t(rate) * 640) / (int64_t(syncTempo_) * 256));
    firstEcho_.setTapDistances(leftEchoTicks * delayUnit_, rightEchoTicks * delayUnit_);
    secondEcho_.setTapDistances(leftEchoTicks * delayUnit_, rightEchoTicks * delayUnit_);

    // 10 ms attack, 1 s release.
    const float attack = float(1.0 - std::exp(-1.0 / (double(rate) * 0.01)));
    const float release = float(1.0 - std::exp(-1.0 / double(rate)));
    limiter_.setCoefficients(attack, release, 1.0f);
    limiter_.resetEnvelope();

    // A 3 Hz corner.
    dcCoefficient_ = float(2.0 * std::sin(double(singlePi) * 3.0 / double(rate)));
    dcBlockerLeft_.setCoefficient(dcCoefficient_);
    dcBlockerRight_.setCoefficient(dcCoefficient_);
    dcBlockerLeft_.clear();
    dcBlockerRight_.clear();
    sendSmootherLeft_.setCoefficient(sendSmoothing);
    sendSmootherRight_.setCoefficient(sendSmoothing);
    sendSmootherLeft_.clear();
    sendSmootherRight_.clear();
    std::fill(std::begin(silentStretch_), std::end(silentStretch_), StereoFrame{-0.0f, -0.0f});
}

void MasterEffects::reset(int32_t rate)
{
    reverb_.reset(rate);
    firstEcho_.clear();
    secondEcho_.clear();
    limiter_.resetEnvelope();
    dcBlockerLeft_.clear();
    dcBlockerRight_.clear();
    // The smoother carries state from stretch to stretch like the filters above: a reset that
    // left it would start a song again with the last pass's send in it.
    sendSmootherLeft_.clear();
    sendSmootherRight_.clear();
}

void MasterEffects::copyState(StateCopy& copy)
{
    copy.value(limiter_);
    copy.value(dcBlockerLeft_);
    copy.value(dcBlockerRight_);
    copy.value(sendSmootherLeft_);
    copy.value(sendSmootherRight_);
    firstEcho_.copyState(copy);
    secondEcho_.copyState(copy);
    reverb_.copyState(copy);
}

void MasterEffects::process(StereoFrame* out, StereoFrame* const* channelBuffers, int32_t n)
{
    if (out == nullptr)
        return;
    for (int32_t offset = 0; offset < n; offset += StereoReverb::stretchFrames) {
        const StereoFrame* sources[routedChannels];
        for (int32_t ch = 0; ch < routedChannels; ++ch) {
            const StereoFrame* buffer = channelBuffers != nullptr ? channelBuffers[ch] : nullptr;
            sources[ch] = buffer != nullptr ? buffer + offset : silentStretch_;
        }
        processStretch(out + offset, sources, std::min(n - offset, StereoReverb::stretchFrames));
    }
}

namespace {

// The sums that need no recursion, for a stretch of n frames: channel 0 into the output,
// channels 1..8 into the first echo's input (echoSum), channel 9 at 4x for the second echo's
// (ninth). Each sum and scaled sum is rounded to float, as a float buffer would hold it; the
// cleared buffers start at +0. Sums of two floats are formed in float (see FloatLanes), two
// frames at a time where the processor allows. 4x a float is exact in double, so rounding it to
// float once gives what the float product gives.
void sumSources(StereoFrame* out, const StereoFrame* const* sources, StereoFrame* echoSum, StereoFrame* ninth,
                int32_t n)
{
    const FloatLanes zero = loadFloats(StereoFrame{0.0f, 0.0f}); // +0 in every lane
    const auto sums = [&](int32_t i, auto load, auto store) {
        store(out + i, addFloats(load(out + i), load(sources[0] + i)));
        FloatLanes sum = addFloats(zero, load(sources[firstChannelOfFirstEcho] + i));
        for (int32_t ch = firstChannelOfFirstEcho + 1; ch <= lastChannelOfFirstEcho; ++ch)
            sum = addFloats(sum, load(sources[ch] + i));
        store(echoSum + i, sum);
        store(ninth + i, addFloats(zero, mulFloats(load(sources[9] + i), 4.0f)));
    };
    int32_t done = 0;
    for (; done + framesPerFloatLanes <= n; done += framesPerFloatLanes)
        sums(done, loadFrames, storeFrames);
    for (; done < n; ++done)
        sums(
            done, [](const StereoFrame* frame) { return loadFloats(*frame); },
            [](StereoFrame* frame, FloatLanes floats) { storeFloats(*frame, floats); });
}

} // namespace

void MasterEffects::processStretch(StereoFrame* out, const StereoFrame* const* channels, int32_t n)
{
    constexpr int32_t stretch = StereoReverb::stretchFrames;
    // A copy of its own, so that the stores below cannot be taken to change the pointers.
    const StereoFrame* sources[routedChannels];
    std::copy(channels, channels + routedChannels, sources);
    StereoFrame echoSum[stretch];
    StereoFrame ninth[stretch];
    sumSources(out, sources, echoSum, ninth, n);

    const StereoPair zero = splat(0.0);
    const StereoPair four = splat(4.0);
    const StereoPair six = splat(6.0);
    const EchoPairGains firstGains(firstEchoGains);
    const EchoPairGains secondGains(secondEchoGains);
    OnePolePair sendSmoother(sendSmootherLeft_, sendSmootherRight_);
    EchoLine::Cursor firstEcho(firstEcho_);
    EchoLine::Cursor secondEcho(secondEcho_);
    StereoReverb::Stretch reverb(reverb_, n);
    DcBlockerPair dcBlocker(dcBlockerLeft_, dcBlockerRight_);
    PeakLimiterPair limiter(limiter_);

    // Channels 1..8 smoothed (without the guard), then the first echo, into the reverb send;
    // channels 9 and 10 at 4x through the second echo, 6x into the send and 6x to the output;
    // channel 11 at 4x to the output.
    StereoFrame send[stretch];
    const auto formSend = [&](int32_t i) {
        const StereoPair smoothed = sendSmoother.nextUnguarded(widen(echoSum[i]));
        // The echo's output is a float value, so is +0 plus it: rounding it to float would
        // change nothing.
        const StereoPair firstSend = zero + firstEcho.next(smoothed, firstGains);
        const StereoPair secondIn = roundedToFloat(widen(ninth[i]) + widen(sources[10][i]) * four);
        const StereoPair secondEchoOut = secondEcho.next(secondIn, secondGains);
        const StereoPair mix = roundedToFloat(widen(out[i]) + secondEchoOut * six);
        out[i] = narrow(mix + widen(sources[11][i]) * four);
        send[i] = narrow(firstSend + secondEchoOut * six);
    };
    const bool sendsLater = reverb.takesSendsLater();
    if (sendsLater) {
        reverb.diffuseAhead();
    } else {
        for (int32_t i = 0; i < n; ++i)
            formSend(i);
        reverb.diffuse(send);
    }

    // Then, frame by frame: the send (when the reverb takes it later), the reverb's tone, the
    // reverb's output into the output, the DC high-pass, the limiter's envelope.
    StereoPair wet[stretch];
    float envelopes[stretch];
    runStaggered(
        n,
        [&](int32_t f) {
            if (sendsLater) {
                formSend(f);
                reverb.takeSend(f, send[f]);
            }
        },
        [&](int32_t f) { wet[f] = reverb.wet(f); },
        [&](int32_t f) {
            storeFloats(out[f], addFloats(loadFloats(out[f]), toFloats(reverb.output(send[f], wet[f]))));
        },
        [&](int32_t f) { out[f] = narrow(dcBlocker.next(widen(out[f]))); },
        [&](int32_t f) { envelopes[f] = float(limiter.follow(widen(out[f]))); });
    reverb.finish();
    sendSmoother.store();
    firstEcho.store();
    secondEcho.store();
    dcBlocker.store();
    limiter.store();

    // The limiter's gains (and the calls of the power) in a pass of their own.
    for (int32_t i = 0; i < n; ++i)
        out[i] = limiter.apply(widen(out[i]), double(envelopes[i]));
}

} // namespace tinysong
