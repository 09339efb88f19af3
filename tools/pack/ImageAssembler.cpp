#include "ImageAssembler.h"

#include "SampleEncoder.h"
#include "SourceMapChunk.h"
#include "TimingBake.h"
#include "TrackerWalk.h"

#include "api/SourceMap.h"
#include "base/Instrument.h"
#include "base/ModuleHeader.h"
#include "module/LoadBudget.h"
#include "module/ModuleLoader.h"
#include "replay/Player.h"

#include "writer/ChunkWriter.h"
#include "writer/ImageBuilder.h"
#include "writer/PatternStreamWriter.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>

namespace tinysong::pack {
namespace {

std::string instrumentLabel(int number, const std::string& name)
{
    return "instrument " + std::to_string(number) + (name.empty() ? "" : " (\"" + name + "\")");
}

// A lossy encoding that sounds clearly unlike its sample (partial streams on drums come out
// near 0 dB) is worth a warning that names a better choice: IMA ADPCM when it is clearly
// better, else delta PCM, which is exact. Only a poor result costs a second encoding, and only
// the cheap ones are tried.
constexpr double poorSnrDecibels = 10.0;
constexpr double clearlyBetterDecibels = 6.0;

void adviseOnEncoding(const SampleSource& source, SampleEncoding chosen, const EncodedSample& encoded,
                      bool unsignedFormat, Diagnostics& diagnostics)
{
    if (!encoded.snrDecibels || *encoded.snrDecibels >= poorSnrDecibels)
        return;
    const double snr = *encoded.snrDecibels;
    auto decibels = [](double value) {
        char text[32];
        std::snprintf(text, sizeof text, "%.1f dB", value);
        return std::string(text);
    };
    const std::string label = instrumentLabel(source.instrument, source.name);
    SampleSource plain = source; // the chosen encoding's options are not the others'
    plain.options = nullptr;
    const std::string number = std::to_string(source.instrument);
    std::string better;
    if (chosen != SampleEncoding::imaAdpcm) {
        const EncodedSample ima = makeSampleEncoder(SampleEncoding::imaAdpcm, unsignedFormat)->encode(plain);
        if (ima.snrDecibels && *ima.snrDecibels >= snr + clearlyBetterDecibels && *ima.snrDecibels >= poorSnrDecibels)
            better = "IMA ADPCM gives " + decibels(*ima.snrDecibels) + " in " + std::to_string(ima.data.size()) +
                     " bytes (-e " + number + "=ima)";
    }
    if (better.empty()) {
        const EncodedSample delta = makeSampleEncoder(SampleEncoding::deltaPcm, unsignedFormat)->encode(plain);
        better =
            "delta PCM keeps it exactly in " + std::to_string(delta.data.size()) + " bytes (-e " + number + "=delta)";
    }
    diagnostics.warn(label + " sounds clearly unlike its sample as " +
                     (chosen == SampleEncoding::partialStream ? "a partial stream" : "IMA ADPCM") + " (SNR " +
                     decibels(snr) + "); " + better);
}

// The part of a sample that can play: a looped sample never reaches past its loop end.
SampleSource playableSource(const S3mInstrument& instrument, int number, const InstrumentConfig* config)
{
    SampleSource source;
    source.instrument = number;
    source.name = instrument.name;
    source.bits = instrument.sample.bits;
    source.left = instrument.sample.left;
    source.right = instrument.sample.right;
    source.looped = instrument.looped;
    source.loopBegin = instrument.loopBegin;
    source.loopEnd = instrument.loopEnd;
    source.c2Speed = config && config->c2Speed ? *config->c2Speed : instrument.c2Speed;
    source.options = config ? &config->options : nullptr;
    if (instrument.looped && instrument.loopEnd < source.length()) {
        source.left.resize(size_t(instrument.loopEnd));
        if (!source.right.empty())
            source.right.resize(size_t(instrument.loopEnd));
    }
    return source;
}

writer::InstrumentEntry padInstrument(const S3mSong& song, const InstrumentConfig& config)
{
    writer::InstrumentFields fields = writer::generatedInstrument();
    fields.length = padGeneratorFrames;
    fields.flags = uint8_t(flagStereo | (config.softAttack.value_or(false) ? flagSoftAttack : 0));
    fields.c2Speed = int32_t(config.c2Speed.value_or(padGeneratorC2Speed));
    fields.volume = 64;
    fields.sampleName = "pad generator";
    if (int(song.instruments.size()) >= padInstrumentSlot) {
        const S3mInstrument& placeholder = song.instruments[padInstrumentSlot - 1];
        if (placeholder.kind != S3mInstrumentKind::none) {
            fields.volume = std::min<uint8_t>(placeholder.volume, 64);
            fields.sampleName = placeholder.name;
            fields.fileName = placeholder.fileName;
        }
    }
    writer::InstrumentEntry entry;
    entry.header = fields;
    entry.data = writer::encodeDeviceChunk({});
    return entry;
}

} // namespace

namespace {

std::vector<uint8_t> encodeSlots(const ConvertedPatterns& converted)
{
    const int slotCount = int(converted.patterns.size());
    // Every slot holds all 64 x 32 cells, row-major as the stream's cells are: read where they are.
    static_assert(s3mChannelCount == patternChannelCount);
    std::vector<const PatternCell*> cells(static_cast<size_t>(slotCount));
    std::vector<uint8_t> orders(static_cast<size_t>(slotCount));
    for (int slot = 0; slot < slotCount; ++slot) {
        const ImagePattern& pattern = converted.patterns[slot];
        orders[slot] = pattern.skip ? orderSkip : uint8_t(slot);
        cells[slot] = pattern.cells.data();
    }
    return rewordErrors<std::invalid_argument>([&] { return writer::encodePatternStream(cells, orders); },
                                               [](const std::invalid_argument& error) {
                                                   return std::string("the patterns cannot be written as a pattern "
                                                                      "stream: ") +
                                                          error.what();
                                               });
}

std::string plural(int64_t count, const std::string& unit)
{
    return std::to_string(count) + " " + unit + (count == 1 ? "" : "s");
}

// One way to lay the song out, finest first; the last is always the plain play-order layout.
struct LayoutChoice {
    ConvertedPatterns patterns;
    int ticksPerRow = 0; // 0: the plain layout
    int rows = 0;
    int commandChannel = -1;
    bool rowTempos = false; // one grid row per tracker row, lengths kept by tempo changes
    std::vector<int64_t> rowFirstTicks; // a grid's: the walk's tick on which each grid row begins
    std::string loss; // what this choice loses against the finest grid, for the warning
};

std::string secondsText(double seconds)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.1f s", seconds);
    return text;
}

// What laying the song out row by row with tempos loses, for its warning.
std::string rowTempoLoss(const TrackerWalk& walk, const RowTempoLayout& layout)
{
    const int speed = layout.grid.ticksPerRow;
    std::string loss = "it is laid out one row per tracker row at " + plural(speed, "tick") + " per row" +
                       (layout.rowsSplit > 0 ? " (" + plural(layout.rowsSplit, "long row") +
                                                   (layout.rowsSplit == 1 ? " takes" : " take") + " several)"
                                             : "") +
                       ", each row's length kept by a tempo change (T)";
    std::vector<std::string> parts;
    if (walk.volumeEffects)
        parts.push_back("volume slides, tremolo and tremor change the volume only at a row's start");
    if (walk.noteDelays || walk.noteCuts)
        parts.push_back("note delays and note cuts move to the row's start");
    if (walk.usesRetrigger)
        parts.push_back("retriggers (Q) count the image's ticks, which are shorter or longer where a row's speed "
                        "differs from " +
                        std::to_string(speed));
    if (layout.rowsOutOfRange > 0)
        parts.push_back(plural(layout.rowsOutOfRange, "row") + " would need a tempo outside " +
                        std::to_string(minRowTempo) + ".." + std::to_string(maxRowTempo) + " and play " +
                        secondsText(std::abs(double(layout.outOfRangeFrames)) / 44100.0) +
                        (layout.outOfRangeFrames < 0 ? " shorter" : " longer") + " in all");
    if (layout.grid.tempoCommandsLost > 0)
        parts.push_back(plural(layout.grid.tempoCommandsLost, "row") +
                        " have no free command column for their tempo and play at the one before them");
    for (size_t k = 0; k < parts.size(); ++k)
        loss += (k == 0 ? ": " : "; ") + parts[k];
    return loss;
}

// The grids worth trying for this song, finest first, then the plain layout.
std::vector<LayoutChoice> layoutChoices(const S3mSong& song, const TrackerWalk& walk, ConvertedPatterns plain,
                                        const std::array<bool, s3mChannelCount>& channelPlayed, bool bake,
                                        int64_t walkTicks, Diagnostics& diagnostics)
{
    std::vector<LayoutChoice> choices;
    std::string tooFine;
    if (bake && walk.needsGrid() && walk.tooLong)
        diagnostics.warn("the song plays on for more than " + std::to_string(walkTicks) +
                         " ticks (its loops may never end); it is packed without a row grid");
    else if (bake && walk.needsGrid() && walk.ticks.empty())
        tooFine = "at " + std::to_string(walk.tickCount) + " ticks it is too long for any grid";
    if (bake && walk.needsGrid() && !walk.tooLong && !walk.ticks.empty()) {
        struct Candidate {
            int grid;
            const char* loss;
        };
        const Candidate candidates[] = {
            {walk.volumeGrid, ""},
            {walk.timingGrid, "volume slides, tremolo and tremor change the volume only on the grid's rows"},
            {walk.rowGrid, "note delays and note cuts move to the grid row before them, and volume slides, "
                           "tremolo and tremor change the volume only on the grid's rows"},
        };
        int triedGrid = 0; // the candidates often share a grid: each is tried, and named, once
        for (const Candidate& candidate : candidates) {
            if (candidate.grid <= 0 || candidate.grid == triedGrid)
                continue;
            triedGrid = candidate.grid;
            std::optional<GridLayout> grid = layOutOnGrid(song, walk, candidate.grid, channelPlayed);
            if (!grid) {
                const int64_t rows = walk.tickCount / candidate.grid;
                tooFine += (tooFine.empty() ? "" : ", ") + plural(candidate.grid, "tick") + " per row takes " +
                           std::to_string(rows) + " rows";
                continue;
            }
            LayoutChoice choice;
            choice.ticksPerRow = grid->ticksPerRow;
            choice.rows = grid->rows;
            choice.commandChannel = grid->commandChannel;
            choice.rowFirstTicks = std::move(grid->rowFirstTicks);
            choice.patterns = std::move(grid->patterns);
            choice.patterns.dropped = plain.dropped;
            choice.loss = candidate.loss;
            if (!tooFine.empty())
                choice.loss = "the finer grid does not fit the image's " + std::to_string(maxGridRows) + " rows (" +
                              tooFine + ")" + (choice.loss.empty() ? "" : "; ") + choice.loss;
            choices.push_back(std::move(choice));
        }
    }
    const bool noGridFits = bake && walk.needsGrid() && choices.empty();
    if (noGridFits && !walk.tooLong) {
        if (std::optional<RowTempoLayout> rowLayout =
                layOutRowByRowWithTempos(song, walk, song.initialTempo, channelPlayed)) {
            LayoutChoice choice;
            choice.ticksPerRow = rowLayout->grid.ticksPerRow;
            choice.rows = rowLayout->grid.rows;
            choice.commandChannel = rowLayout->grid.commandChannel;
            choice.rowTempos = true;
            choice.rowFirstTicks = std::move(rowLayout->grid.rowFirstTicks);
            choice.loss = "no row grid fits the image's " + std::to_string(maxGridRows) + " rows" +
                          (tooFine.empty() ? "" : " (" + tooFine + ")") + "; " + rowTempoLoss(walk, *rowLayout);
            choice.patterns = std::move(rowLayout->grid.patterns);
            choice.patterns.dropped = plain.dropped;
            choices.push_back(std::move(choice));
        }
    }
    LayoutChoice plainChoice;
    plainChoice.patterns = std::move(plain);
    if (bake && walk.needsGrid())
        plainChoice.loss = "no row grid fits the image's " + std::to_string(maxGridRows) + " rows" +
                           (tooFine.empty() ? "" : " (" + tooFine + ")") + "; timing and volume effects are dropped";
    choices.push_back(std::move(plainChoice));
    return choices;
}

// A layout that does not keep every tick says so when the song comes out more than 1 % longer
// or shorter than a tracker plays it.
void warnOfLength(double packedSeconds, double trackerSeconds, Diagnostics& diagnostics)
{
    if (std::abs(packedSeconds - trackerSeconds) <= 0.01 * trackerSeconds)
        return;
    diagnostics.warn("the packed song lasts " + formatDuration(packedSeconds) + " where a tracker plays it for " +
                     formatDuration(trackerSeconds));
}

// What the song does that no layout keeps, and where its play order differs from its order
// list: said once, before the instruments are encoded.
void warnOfSong(const S3mSong& song, const PlayOrderLayout& layout, const TrackerWalk& walk,
                const ConvertedPatterns& plain, Diagnostics& diagnostics)
{
    if (layout.endsInLoop)
        diagnostics.warn("the song loops back to order " + std::to_string(layout.loopOrder) + " row " +
                         std::to_string(layout.loopRow) + "; the image plays it once and ends there");
    if (!layout.unplayedOrders.empty()) {
        std::string list;
        for (size_t i = 0; i < layout.unplayedOrders.size() && i < 16; ++i)
            list += (i ? ", " : "") + std::to_string(layout.unplayedOrders[i]);
        if (layout.unplayedOrders.size() > 16)
            list += ", ...";
        diagnostics.warn(std::to_string(layout.unplayedOrders.size()) + " order" +
                         (layout.unplayedOrders.size() == 1 ? " is" : "s are") +
                         " never reached and left out: " + list);
    }
    for (int channel = 0; channel < s3mChannelCount; ++channel) {
        uint8_t setting = song.channelSettings[channel];
        if (setting >= 16 && setting < 128)
            diagnostics.warn("channel " + std::to_string(channel + 1) +
                             " is an AdLib channel; it is disabled (no FM synthesis here)");
    }
    reportDropped(plain, diagnostics);
    reportLost(walk.lost, diagnostics);
}

// The header fields and pan table that every layout shares; the rest of the header is the
// chosen layout's.
writer::ModuleLayout sharedModuleLayout(const S3mSong& song)
{
    writer::ModuleLayout moduleLayout;
    moduleLayout.variant = writer::ModuleVariant::stream;
    writer::ModuleHeaderFields& header = moduleLayout.header;
    header.songName = song.title;
    header.songFlags = song.songFlags;
    header.trackerVersion = song.trackerVersion;
    header.sampleFormat = song.sampleFormat == 1 ? 1 : sampleFormatUnsigned;
    header.initialGlobalVolume = std::min<uint8_t>(song.globalVolume, 128); // the player's full scale
    header.initialTempo = song.initialTempo;
    header.masterVolume = song.masterVolume;
    if (song.hasPanTable) {
        std::array<uint8_t, 32> pans{};
        for (int channel = 0; channel < s3mChannelCount; ++channel)
            pans[channel] = song.panTable[channel] & 0x2F;
        moduleLayout.panTable = pans;
    }
    return moduleLayout;
}

// What the player will take for the samples, and the image's size so far, charged as each
// instrument is stored: the packer stops as soon as the song is more than the player loads,
// not after encoding all of it. Passing either is an error of the song, thrown as such.
class InstrumentBudget {
public:
    InstrumentBudget(const LoadLimits& limits, int64_t bytesBeforeInstruments)
        : budget_(maxImageBytes, limits)
        , imageBytes_(bytesBeforeInstruments)
    {}

    void chargeSamples(int number, const std::string& name, int64_t frames)
    {
        if (!budget_.chargeMemory(sampleMemoryBytes(frames)))
            throw PackError(instrumentLabel(number, name) + ": the samples up to this one would take more than the " +
                            std::to_string(loadMemoryBudget >> 20) + " MiB of sample memory tinysong allows a song");
    }

    void chargeStored(int number, const writer::InstrumentEntry& entry)
    {
        imageBytes_ += instrumentHeaderSize + int64_t(entry.data.size());
        if (imageBytes_ > maxImageBytes)
            throw PackError(instrumentLabel(number, entry.header.sampleName) + ": the image would grow past " +
                            std::to_string(maxImageBytes >> 20) + " MiB, more than tinysong loads");
    }

private:
    LoadBudget budget_;
    int64_t imageBytes_;
};

// One instrument slot as the image stores it (nothing for an empty, unused or AdLib one), and
// its line of the size report.
struct StoredInstrument {
    std::optional<writer::InstrumentEntry> entry;
    InstrumentSize size;
};

StoredInstrument storeInstrument(const S3mSong& song, const PackConfig& config, int number, bool used,
                                 bool unsignedFormat, InstrumentBudget& budget, Diagnostics& diagnostics)
{
    const S3mInstrument* instrument = number <= int(song.instruments.size()) ? &song.instruments[number - 1] : nullptr;
    const InstrumentConfig* instrumentConfig = config.find(number);
    StoredInstrument stored;
    InstrumentSize& size = stored.size;
    size.number = number;
    size.name = instrument ? instrument->name : "";
    if (instrument && instrument->hasHeader)
        size.s3mBytes = s3mInstrumentHeaderSize + instrument->storedBytes;

    if (number == padInstrumentSlot && instrumentConfig && instrumentConfig->pad) {
        writer::InstrumentEntry pad = padInstrument(song, *instrumentConfig);
        size.name = pad.header.sampleName;
        size.storedAs = "pad generator";
        size.imageBytes = instrumentHeaderSize + int64_t(pad.data.size());
        budget.chargeSamples(number, pad.header.sampleName, padGeneratorFrames);
        budget.chargeStored(number, pad);
        stored.entry = std::move(pad);
    } else if (!instrument || instrument->kind == S3mInstrumentKind::none) {
        size.storedAs = "empty";
    } else if (!used && !config.keepUnusedInstruments) {
        size.storedAs = "unused, left out";
    } else if (instrument->kind != S3mInstrumentKind::sample) {
        size.storedAs = instrument->kind == S3mInstrumentKind::adlib ? "AdLib, left out" : "unknown, left out";
        if (used)
            diagnostics.warn(instrumentLabel(number, instrument->name) +
                             " is an AdLib instrument; its notes stay silent");
    } else if (instrument->sample.left.empty()) {
        size.storedAs = "no sample data";
        writer::InstrumentEntry empty;
        empty.header = writer::sampleInstrument(packDeltaPcm, 0, 0, int32_t(instrument->c2Speed));
        empty.header.volume = std::min<uint8_t>(instrument->volume, 64);
        empty.header.sampleName = instrument->name;
        empty.header.fileName = instrument->fileName;
        size.imageBytes = instrumentHeaderSize;
        budget.chargeStored(number, empty);
        stored.entry = std::move(empty);
    } else {
        SampleSource source = playableSource(*instrument, number, instrumentConfig);
        budget.chargeSamples(number, instrument->name, source.length());
        SampleEncoding encoding = config.encodingFor(number);
        EncodedSample encoded = makeSampleEncoder(encoding, unsignedFormat)->encode(source);
        adviseOnEncoding(source, encoding, encoded, unsignedFormat, diagnostics);
        uint8_t flags = encoded.flags;
        if (source.looped)
            flags |= flagLooped;
        if (instrumentConfig && instrumentConfig->softAttack.value_or(false))
            flags |= flagSoftAttack;
        writer::InstrumentEntry sample;
        sample.header = writer::sampleInstrument(encoded.pack, encoded.length, flags, int32_t(source.c2Speed));
        sample.header.volume = std::min<uint8_t>(instrument->volume, 64);
        sample.header.loopBegin = source.looped ? source.loopBegin : 0;
        sample.header.loopEnd = source.looped ? source.loopEnd : 0;
        sample.header.sampleName = instrument->name;
        sample.header.fileName = instrument->fileName;
        sample.data = std::move(encoded.data);
        size.storedAs = encodingName(encoding) + " " + std::to_string(source.bits) + "-bit" +
                        (source.stereo() ? " stereo" : "") + (source.looped ? " looped" : "");
        size.snrDecibels = encoded.snrDecibels;
        size.imageBytes = instrumentHeaderSize + int64_t(sample.data.size());
        budget.chargeStored(number, sample);
        stored.entry = std::move(sample);
    }
    return stored;
}

// Every instrument slot in turn, into the layout's instruments (up to the last one stored) and
// the size report's lines. What a layout counts against the image's size before them is the
// row-for-row pattern stream, the smallest: a grid whose image grows too large falls back to it.
void storeInstruments(const S3mSong& song, const PackConfig& config, const std::set<int>& usedInstruments,
                      int64_t plainStreamBytes, writer::ModuleLayout& moduleLayout, SizeReport& sizes,
                      Diagnostics& diagnostics)
{
    const bool unsignedFormat = moduleLayout.header.sampleFormat == sampleFormatUnsigned;
    const InstrumentConfig* padConfig = config.find(padInstrumentSlot);
    const bool withPad = padConfig && padConfig->pad;
    const int instrumentCount =
        withPad ? std::max(int(song.instruments.size()), padInstrumentSlot) : int(song.instruments.size());
    for (const auto& [number, instrumentConfig] : config.instruments)
        if (number > int(song.instruments.size()) && !(instrumentConfig.pad && number == padInstrumentSlot))
            diagnostics.warn("the configuration names instrument " + std::to_string(number) +
                             ", which the song does not have");

    InstrumentBudget budget(config.limits.load, moduleHeaderSize + plainStreamBytes);
    moduleLayout.instruments.resize(size_t(instrumentCount));
    int lastStored = 0;
    for (int number = 1; number <= instrumentCount; ++number) {
        StoredInstrument stored = storeInstrument(song, config, number, usedInstruments.count(number) > 0,
                                                  unsignedFormat, budget, diagnostics);
        if (stored.entry) {
            moduleLayout.instruments[size_t(number) - 1] = std::move(stored.entry);
            lastStored = number;
        }
        sizes.instruments.push_back(std::move(stored.size));
    }
    moduleLayout.instruments.resize(size_t(lastStored));
}

// The master device hears channels 0..11 only: cells in the others would be lost in silence.
void warnOfUnroutedChannels(const std::set<int>& channelsWithContent, Diagnostics& diagnostics)
{
    std::string outside;
    for (int channel : channelsWithContent)
        if (channel > 11)
            outside += (outside.empty() ? "" : ", ") + std::to_string(channel);
    if (!outside.empty())
        diagnostics.warn("the master device routes channels 0..11 only; channel" +
                         std::string(outside.find(',') == std::string::npos ? " " : "s ") + outside +
                         " carry cells and will not be heard");
}

// One layout choice written into the image: the image, or why the player would not load it.
struct ImageAttempt {
    std::vector<uint8_t> image;
    std::string tooLarge; // empty: the image fits
    bool fits() const { return tooLarge.empty(); }
};

// Puts the choice's pattern stream, chunk list and header values into the module layout and
// builds the image. The writer refuses only a block its pointer cannot reach: the instrument
// headers and the pattern stream's pointer sit at the same offsets in every choice, and sample
// data lies far below the 24-bit pointers' 256 MiB in any image the budget lets through, so a
// refusal is the same for every choice and an error of the song. What differs between choices
// is the image's size, which a finer grid may push past what the player loads.
ImageAttempt attemptImage(const S3mSong& song, const PackConfig& config, const PackResult& result,
                          const TrackerWalk& walk, const std::array<bool, s3mChannelCount>& channelPlayed,
                          const LayoutChoice& choice, const std::vector<uint8_t>& plainStream,
                          writer::ModuleLayout& moduleLayout)
{
    moduleLayout.patternStream = choice.ticksPerRow == 0 ? plainStream : encodeSlots(choice.patterns);
    // The master device first, then where the rows came from in the S3M (which a player that
    // does not know the chunk passes over).
    std::vector<writer::Chunk> chunks;
    if (config.masterDevice)
        chunks.push_back(writer::Chunk{"CODE", writer::encodeDeviceChunk({})});
    if (config.sourceMap)
        chunks.push_back(writer::Chunk{sourceMapTag, encodeSourceMap(song, result.layout, walk, choice.rowFirstTicks)});
    if (!chunks.empty())
        moduleLayout.chunkList = writer::encodeChunkList(chunks);
    writer::ModuleHeaderFields& header = moduleLayout.header;
    const int slotCount = int(choice.patterns.patterns.size());
    header.orderCount = uint16_t(slotCount);
    header.patternCount = uint16_t(slotCount);
    header.initialSpeed = choice.patterns.initialSpeed;
    for (int channel = 0; channel < s3mChannelCount; ++channel) {
        uint8_t setting = song.channelSettings[channel];
        header.channelSettings[channel] = channelPlayed[channel] || setting >= 128 ? setting : uint8_t(setting | 128);
        if (channel == choice.commandChannel)
            header.channelSettings[channel] = uint8_t(channel % 16); // carries T, V or C only
    }

    ImageAttempt attempt;
    attempt.image = rewordErrors<std::invalid_argument>(
        [&] { return writer::buildModuleImage(moduleLayout); },
        [](const std::invalid_argument& error) {
            return std::string("the song does not fit the module layout: ") + error.what();
        });
    if (int64_t(attempt.image.size()) > maxImageBytes)
        attempt.tooLarge = "the image has " + std::to_string(attempt.image.size()) + " bytes, more than the " +
                           std::to_string(maxImageBytes >> 20) + " MiB tinysong loads";
    return attempt;
}

// The layout chosen: its warnings (what it loses, and by how much its length differs where it
// does not keep every tick), and its grid and length in the size report.
void reportChoice(const LayoutChoice& choice, const std::string& finerNotFitting, const PackConfig& config,
                  const TrackerWalk& walk, const writer::ModuleHeaderFields& header, SizeReport& sizes,
                  Diagnostics& diagnostics)
{
    std::string loss = choice.loss;
    if (!finerNotFitting.empty())
        loss = "the finer grid's image does not fit (" + finerNotFitting + ")" + (loss.empty() ? "" : "; ") + loss;
    if (!loss.empty())
        diagnostics.warn(loss);
    if (choice.ticksPerRow == 0 && walk.needsGrid())
        reportLost(walk.bakeable, diagnostics);
    sizes.gridTicksPerRow = choice.ticksPerRow;
    sizes.gridRows = choice.rows;
    sizes.gridRowTempos = choice.rowTempos;
    std::array<bool, s3mChannelCount> enabled{};
    for (int channel = 0; channel < s3mChannelCount; ++channel)
        enabled[channel] = header.channelSettings[channel] < 128;
    const PackedLength length = packedLength(choice.patterns, header.initialTempo, enabled);
    if ((choice.ticksPerRow == 0 || choice.rowTempos) && config.bake && walk.needsGrid() && !walk.tooLong)
        warnOfLength(double(length.frames) / 44100.0, walk.seconds, diagnostics);
    sizes.packedFrames = length.frames;
    sizes.packedTicks = length.ticks;
}

// The size report's sections that the image and the S3M give once the image is built.
void reportSizes(const S3mSong& song, const TrackerWalk& walk, const std::vector<uint8_t>& plainStream,
                 const writer::ModuleLayout& moduleLayout, const std::vector<uint8_t>& image, SizeReport& sizes)
{
    sizes.trackerSeconds = walk.seconds;
    sizes.trackerTicks = walk.tickCount;
    sizes.plainStreamBytes = int64_t(plainStream.size());
    sizes.s3mHeaderBytes = song.headerBytes;
    sizes.s3mPatternBytes = song.patternBytes;
    sizes.s3mFileBytes = song.fileSize;
    sizes.imageHeaderBytes =
        moduleHeaderSize + 2 * int64_t(moduleLayout.instruments.size()) + 2 + (moduleLayout.panTable ? 32 : 0);
    sizes.imageStreamBytes = int64_t(moduleLayout.patternStream.size());
    sizes.imageChunkListBytes = moduleLayout.chunkList ? int64_t(moduleLayout.chunkList->size()) : 0;
    sizes.imageFileBytes = int64_t(image.size());
}

} // namespace

// The stages in order: walk the song as a tracker plays it, choose the layouts worth trying,
// warn of what the song loses anyway, store the instruments, then build the image with the
// finest layout that fits (the row-for-row one last: when even that one is too large, the song
// is) and report its sizes.
PackResult packSong(const S3mSong& song, const PackConfig& config, Diagnostics& diagnostics)
{
    PackResult result;
    const auto channelPlayed = playedChannels(song);
    result.layout = layOutPlayOrder(song, channelPlayed);
    const TrackerWalk walk = walkAsTracker(song, channelPlayed, config.limits);
    std::vector<LayoutChoice> choices = layoutChoices(song, walk, convertPatterns(song, result.layout, channelPlayed),
                                                      channelPlayed, config.bake, config.limits.walkTicks, diagnostics);
    warnOfSong(song, result.layout, walk, choices.back().patterns, diagnostics);

    // Every layout names the same instruments; the union is stored.
    std::set<int> usedInstruments;
    std::set<int> channelsWithContent;
    for (const LayoutChoice& choice : choices) {
        usedInstruments.insert(choice.patterns.usedInstruments.begin(), choice.patterns.usedInstruments.end());
        channelsWithContent.insert(choice.patterns.channelsWithContent.begin(),
                                   choice.patterns.channelsWithContent.end());
    }
    const std::vector<uint8_t> plainStream = encodeSlots(choices.back().patterns);
    writer::ModuleLayout moduleLayout = sharedModuleLayout(song);
    storeInstruments(song, config, usedInstruments, int64_t(plainStream.size()), moduleLayout, result.sizes,
                     diagnostics);
    if (config.masterDevice)
        warnOfUnroutedChannels(channelsWithContent, diagnostics);

    std::string finerNotFitting;
    for (LayoutChoice& choice : choices) {
        ImageAttempt attempt =
            attemptImage(song, config, result, walk, channelPlayed, choice, plainStream, moduleLayout);
        if (!attempt.fits()) {
            if (&choice == &choices.back())
                throw PackError(attempt.tooLarge);
            finerNotFitting = attempt.tooLarge;
            continue;
        }
        reportChoice(choice, finerNotFitting, config, walk, moduleLayout.header, result.sizes, diagnostics);
        result.image = std::move(attempt.image);
        result.patterns = std::move(choice.patterns);
        break;
    }
    reportSizes(song, walk, plainStream, moduleLayout, result.image, result.sizes);
    return result;
}

void requireImageLoads(const std::vector<uint8_t>& image)
{
    const auto player = std::make_unique<Player>();
    initPlayer(*player);
    LoadFailure failure = LoadFailure::none;
    loadModule(*player, image.data(), int32_t(image.size()), &failure);
    releaseModule(*player);
    switch (failure) {
    case LoadFailure::none:
        return;
    case LoadFailure::overBudget:
        throw PackError("the image asks for more than tinysong allows a song to take when it loads (" +
                        std::to_string(loadMemoryBudget >> 20) + " MiB of sample memory, " +
                        std::to_string(partialStepsBudget) + " steps of partial-stream synthesis)");
    case LoadFailure::outOfMemory:
        throw PackError("out of memory while checking that the image loads");
    case LoadFailure::malformed:
    case LoadFailure::partLeftOut: // the packer has every part
        break;
    }
    throw PackError("the packed image does not load; this is a fault of the packer");
}

} // namespace tinysong::pack
