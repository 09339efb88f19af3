#include "module/ModuleLoader.h"

#include "base/FloatingPointMode.h"
#include "base/OwnedArray.h"
#include "base/SongParts.h"
#include "module/ChunkList.h"
#include "module/DeltaPcm.h"
#include "module/DeviceChunk.h"
#include "module/ImaAdpcm.h"
#include "module/LoadBudget.h"
#include "module/ModuleReader.h"
#include "module/PartialRenderQueue.h"
#include "module/PartialStream.h"
#include "module/PatternStream.h"
#include "module/SampleLimits.h"
#include "module/SamplePreparation.h"
#include "module/SongData.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <new>
#include <span>

namespace tinysong {

namespace {

constexpr uint8_t orderPad = 255;

// A partial-stream sample whose channels wait in the render queue; it is finished (mono copy,
// planes) once they are rendered.
struct DeferredPartialSample {
    Instrument* instrument;
    bool hasRight;
};

// Everything one load needs besides the song it fills: the reader, what is left of the load's
// budgets, and the partial streams waiting to be rendered. Rendering them after the other
// instruments changes nothing they produce, and lets them share the cores. An instrument
// queues at most one sample of two channels, so the queues are made, at their full size for
// the image's instrument count, when the first partial-stream sample comes.
struct LoadContext {
    SongData& song;
    ModuleReader reader;
    bool streamImage;
    LoadBudget budget;
    OwnedArray<PartialJob> partialJobs;
    int32_t partialJobCount;
    OwnedArray<DeferredPartialSample> partialSamples;
    int32_t partialSampleCount;
    bool partLeftOut; // the image needs a part that this build leaves out (base/SongParts.h)
};

bool isStreamImage(const ModuleHeader& header)
{
    return header.hasMagic("CRSM");
}

bool withinLimits(const ModuleHeader& header)
{
    return header.orderCount() <= maxOrderCount && header.instrumentCount() <= maxInstrumentCount &&
           header.patternCount() <= maxPatternCount;
}

// Header, order list, master volume floor, pointer lists and pan table.
bool readHeaderAndLists(LoadContext& context, uint16_t* instrumentPointers, uint16_t& patternStreamPointer)
{
    SongData& song = context.song;
    ModuleReader& reader = context.reader;
    if (reader.read(song.header.bytes, moduleHeaderSize) != moduleHeaderSize)
        return false;
    ModuleHeader& header = song.header;
    song.customModule = header.customModule() ? 1 : 0;
    context.streamImage = isStreamImage(header);
    if (!withinLimits(header))
        return false;

    const uint16_t storedOrderCount = header.orderCount();
    const int32_t orderCount = storedOrderCount == 0 ? 1 : storedOrderCount;
    std::fill(std::begin(song.orders), std::end(song.orders), orderEnd);
    if (context.streamImage) {
        song.orders[0] = 0;
    } else {
        if (reader.read(song.orders, orderCount) != orderCount)
            return false;
        // An odd order list may be followed by a pad byte 255, which is passed over.
        if ((storedOrderCount & 1) && reader.remaining() > 0 && *reader.here() == orderPad)
            reader.position += 1;
    }
    header.setOrderCount(uint16_t(orderCount));

    if ((header.masterVolume() & 0x7F) < 16)
        header.setMasterVolume(uint8_t((header.masterVolume() & 0x80) + 16));

    for (int i = 0; i < header.instrumentCount(); ++i) {
        if (!reader.readU16(instrumentPointers[i]))
            return false;
    }

    patternStreamPointer = 0;
    if (context.streamImage) {
        if (!reader.readU16(patternStreamPointer))
            return false;
    } else {
        // Stored and never followed: these images play with empty patterns.
        uint8_t patternPointers[maxPatternCount * 2];
        const int32_t bytes = header.patternCount() * 2;
        if (reader.read(patternPointers, bytes) != bytes)
            return false;
    }

    std::fill(std::begin(song.channelPan), std::end(song.channelPan), uint8_t(0));
    if (header.defaultPanFlag() == defaultPanFlagPresent) {
        if (reader.read(song.channelPan, patternChannelCount) != patternChannelCount)
            return false;
        if (!song.customModule) {
            for (uint8_t& pan : song.channelPan)
                pan = uint8_t(pan & ~0x40); // mutes are honoured in custom images only
        }
    }
    return true;
}

bool loadGeneratedSample(LoadContext& context, Instrument& instrument, int slot)
{
    ModuleReader& reader = context.reader;
    SongData& song = context.song;
    reader.position = instrument.header.deviceChunkOffset();
    if (!readDeviceChunk(reader, song, instrument.device, 0, slot, context.budget))
        return false;
    DeviceInstance& device = *instrument.device;
    VoiceBlock* shared = device.entries.generate != nullptr ? device.enterSharedBlock() : nullptr;
    if (shared == nullptr)
        return true; // no sample data
    int32_t frameCount;
    {
        DeviceFloatingPointMode mode;
        frameCount = device.entries.generate(shared, nullptr);
    }
    if (frameCount > generatedFramesLimit || !context.budget.chargeMemory(sampleMemoryBytes(std::max(frameCount, 1))))
        return false;
    instrument.header.setLength(frameCount);
    if (frameCount >= 1) {
        instrument.decodedFrames = allocateFrames(frameCount);
        shared = device.enterSharedBlock();
        DeviceFloatingPointMode mode;
        device.entries.generate(shared, instrument.decodedFrames); // its result is not used
    } else {
        instrument.header.setLength(1);
        instrument.decodedFrames = allocateFrames(1);
    }
    return true;
}

// Parses and checks one channel's partial stream of byteCount bytes at the reader's position
// and queues it for rendering.
bool queuePartialChannel(LoadContext& context, int32_t byteCount, Instrument& instrument, int channel)
{
    ModuleReader& reader = context.reader;
    const int64_t present = byteCount <= 0 ? 0 : std::min<int64_t>(byteCount, reader.remaining());
    PartialJob job{PartialStream{}, PartialTiming{}, instrument.decodedFrames, channel, 0};
    // The parsed stream waits until every instrument is read, so it is charged as memory: first
    // as much as parsing may take, then what it took.
    const int64_t bound = partialStreamMemoryBound(present);
    if (!context.budget.chargeMemory(bound))
        return false;
    if (!parsePartialStream(present > 0 ? reader.here() : nullptr, present, job.stream))
        return false;
    context.budget.refundMemory(bound - partialStreamMemory(job.stream));
    if (!partialTiming(job.stream, instrument.header.length(), job.timing))
        return false;
    job.steps = partialRenderSteps(job.stream, job.timing);
    if (!context.budget.chargePartialSteps(job.steps))
        return false;
    context.partialJobs[size_t(context.partialJobCount++)] = std::move(job);
    return true;
}

bool loadPartialSample(LoadContext& context, Instrument& instrument)
{
    ModuleReader& reader = context.reader;
    int32_t byteCount;
    if (!reader.readI32(byteCount))
        return true; // no sample data
    context.song.parts |= partPartialStreams;
    if constexpr (!builtWith(partPartialStreams))
        return true; // refused once the whole image is read
    const int32_t length = instrument.header.length();
    if (!context.budget.chargePartialFrames(length) || !context.budget.chargeMemory(sampleMemoryBytes(length)))
        return false;
    instrument.decodedFrames = allocateFrames(length);
    if (context.partialSamples.empty()) {
        const size_t instruments = context.song.header.instrumentCount();
        context.partialJobs = OwnedArray<PartialJob>(2 * instruments);
        context.partialSamples = OwnedArray<DeferredPartialSample>(instruments);
    }

    if (!queuePartialChannel(context, byteCount, instrument, 0))
        return false;
    reader.position += byteCount;

    bool hasRight = false;
    int32_t rightCount;
    if ((instrument.header.flags() & flagStereo) && reader.readI32(rightCount)) {
        if (!queuePartialChannel(context, rightCount, instrument, 1))
            return false;
        reader.position += rightCount;
        hasRight = true;
    }
    context.partialSamples[size_t(context.partialSampleCount++)] = DeferredPartialSample{&instrument, hasRight};
    return true;
}

// Renders the queued partial streams, then gives their samples the right channel (a mono
// sample, or a stereo one whose second stream is missing, plays its left on both sides) and
// their planes.
bool finishPartialSamples(LoadContext& context)
{
    PartialJob* jobs = context.partialJobs.data();
    const int32_t jobCount = context.partialJobCount;
    if constexpr (!builtWith(partPartialStreams))
        return true; // nothing was queued
    int64_t totalSteps = 0;
    for (const PartialJob& job : std::span(jobs, size_t(jobCount)))
        totalSteps += job.steps;
    if (!renderPartialJobs(jobs, jobCount, partialWorkerCount(totalSteps)))
        return false;
    for (const DeferredPartialSample& sample :
         std::span(context.partialSamples.data(), size_t(context.partialSampleCount))) {
        Instrument& instrument = *sample.instrument;
        if (!sample.hasRight) {
            StereoFrame* frames = instrument.decodedFrames;
            for (int32_t k = 0; k < instrument.header.length(); ++k)
                frames[k].right = frames[k].left;
        }
        if (!prepareSample(instrument))
            return false;
    }
    return true;
}

bool loadSample(LoadContext& context, Instrument& instrument)
{
    InstrumentHeader& header = instrument.header;
    if ((header.flags() & flagLooped) &&
        (header.loopBegin() >= header.length() || header.loopEnd() <= header.loopBegin()))
        header.setFlags(uint8_t(header.flags() & ~flagLooped));
    if (header.length() <= 0)
        return true;

    ModuleReader& reader = context.reader;
    const int64_t d = int64_t(header.dataParagraph()) * paragraphSize;
    reader.position = d;
    const bool custom = context.song.customModule != 0;
    switch (header.pack()) {
    case packDeltaPcm:
        // Data cut off by the end of the image holds the last value, so the image's size does
        // not bound the length; the frame cap does (a sample that fits in the image is never
        // refused, whatever its length).
        if (header.length() > deltaPcmFramesLimit && deltaPcmByteCount(instrument) > reader.size)
            return false;
        context.song.parts |= partDeltaPcm;
        if constexpr (!builtWith(partDeltaPcm))
            return true; // refused once the whole image is read
        if (!context.budget.chargeMemory(sampleMemoryBytes(header.length())))
            return false;
        return decodeDeltaPcm(instrument, reader.image, reader.size, d, context.song.header.sampleFormat());
    case packImaAdpcm:
        if (!custom || !imaAdpcmFits(instrument, reader.size, d))
            return true; // no sample data
        context.song.parts |= partImaAdpcm;
        if constexpr (!builtWith(partImaAdpcm))
            return true; // refused once the whole image is read
        return context.budget.chargeMemory(sampleMemoryBytes(header.length())) &&
               decodeImaAdpcm(instrument, reader.image, reader.size, d);
    case packPartialStream:
        return !custom || loadPartialSample(context, instrument);
    default:
        return true; // no sample data
    }
}

bool loadInstrument(LoadContext& context, int slot, uint16_t pointer)
{
    ModuleReader& reader = context.reader;
    Instrument& instrument = context.song.instruments[slot];
    reader.position = int64_t(pointer) * paragraphSize;
    if (reader.read(instrument.header.bytes, instrumentHeaderSize) != instrumentHeaderSize)
        return false;

    const InstrumentHeader& header = instrument.header;
    bool loaded = true;
    if (header.hasMagic("CRSI") && header.type() == instrumentDevice) {
        reader.position = header.deviceChunkOffset();
        return readDeviceChunk(reader, context.song, instrument.device, 1, slot, context.budget);
    } else if (header.hasMagic("CRSS") && header.type() == instrumentGenerated) {
        loaded = loadGeneratedSample(context, instrument, slot);
    } else if (header.hasMagic("SCRS") && header.type() == instrumentSample) {
        loaded = loadSample(context, instrument);
    }
    if (!loaded)
        return false;
    const int32_t queued = context.partialSampleCount;
    const bool waitsForRendering = queued > 0 && context.partialSamples[size_t(queued - 1)].instrument == &instrument;
    return instrument.decodedFrames == nullptr || waitsForRendering || prepareSample(instrument);
}

void walkChunkList(LoadContext& context)
{
    // Every "CODE" chunk replaces the master device that the one before it made, so only the
    // last one's device plays. The walk finds it first and creates that one alone: a forged
    // image of a million chunks costs a scan of their heads, not a master device (and its
    // megabytes of echo lines) built and released for each.
    ModuleReader& reader = context.reader;
    int64_t lastMasterChunk = -1;
    walkChunks(reader.image, reader.size, context.song.header.chunkListOffset(),
               [&](const uint8_t* tag, int64_t body, int32_t) {
                   if (std::memcmp(tag, "CODE", 4) == 0)
                       lastMasterChunk = body;
                   return true;
               });
    if (lastMasterChunk >= 0) {
        reader.position = lastMasterChunk;
        readDeviceChunk(reader, context.song, context.song.masterDevice, 0, 0,
                        context.budget); // failure ends nothing
    }
}

bool loadImage(LoadContext& context, const uint8_t* image, int32_t size)
{
    SongData& song = context.song;
    uint16_t instrumentPointers[maxInstrumentCount] = {};
    uint16_t patternStreamPointer = 0;
    if (!readHeaderAndLists(context, instrumentPointers, patternStreamPointer))
        return false;

    for (int slot = 1; slot <= song.header.instrumentCount(); ++slot) {
        const uint16_t pointer = instrumentPointers[slot - 1];
        if (pointer != 0 && !loadInstrument(context, slot, pointer))
            return false;
    }
    if (!finishPartialSamples(context))
        return false;

    clearPatterns(song);
    if (context.streamImage && patternStreamPointer != 0) {
        const int64_t offset = int64_t(patternStreamPointer) * paragraphSize;
        const int64_t available = offset < size ? size - offset : 0;
        if (!decodePatternStream(song, available > 0 ? image + offset : image, available))
            return false;
    }

    if (song.customModule && song.header.chunkListOffset() != 0)
        walkChunkList(context);
    // A build for one song's parts plays no other song: what needs a part it left out would
    // play wrong (silent samples, a dry mix), so it is refused.
    if ((song.parts & ~builtSongParts) != 0) {
        context.partLeftOut = true;
        return false;
    }
    return !context.budget.exceeded(); // a master chunk beyond the budget fails the load too
}

} // namespace

bool loadModule(SongData& song, const uint8_t* image, int32_t size, LoadFailure* failure, const LoadLimits& limits)
{
    // Generated samples and partial streams round to nearest whatever mode the caller runs in.
    DeviceFloatingPointMode mode;

    const int32_t imageSize = size < 0 ? 0 : size;
    LoadContext context{song, ModuleReader{image, imageSize, 0}, false, LoadBudget(imageSize, limits), {}, 0, {}, 0,
                        false};
    LoadFailure outcome = LoadFailure::none;
#if defined(__cpp_exceptions)
    try {
#endif
        if (!loadImage(context, image, size))
            outcome = context.partLeftOut         ? LoadFailure::partLeftOut
                      : context.budget.exceeded() ? LoadFailure::overBudget
                                                  : LoadFailure::malformed;
#if defined(__cpp_exceptions)
    } catch (const std::bad_alloc&) {
        // Every allocation of the load raises this when the memory is not there: a good image
        // on a machine short of memory must not be reported as a bad one. (Built without
        // exceptions, the small Windows program ends instead, as its heap fails.)
        outcome = LoadFailure::outOfMemory;
    }
#endif
    if (failure != nullptr)
        *failure = outcome;
    return outcome == LoadFailure::none;
}

} // namespace tinysong
