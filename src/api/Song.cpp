#include "tinysong/tinysong.h"

#include "api/Playback.h"
#include "api/SourceMap.h"
#include "base/Exceptions.h"
#include "base/ProgramOptions.h"
#include "base/SongParts.h"
#include "mix/BlockRenderer.h"
#include "mix/NoteCache.h"
#include "mix/NoteCacheNeed.h"
#include "mix/ReachableFilterClasses.h"
#include "module/FileKind.h"
#include "module/ModuleInfo.h"
#include "module/ModuleLoader.h"
#include "replay/Player.h"

#if !defined(TINYSONG_NO_C_RUNTIME)
#include "api/ImageFile.h"
#endif

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <new>
#include <vector>

static_assert(tinysong::SongInfo::partDeltaPcm == tinysong::partDeltaPcm &&
                  tinysong::SongInfo::partImaAdpcm == tinysong::partImaAdpcm &&
                  tinysong::SongInfo::partPartialStreams == tinysong::partPartialStreams &&
                  tinysong::SongInfo::partPad == tinysong::partPad &&
                  tinysong::SongInfo::partMasterEffects == tinysong::partMasterEffects,
              "SongInfo::parts hands out the loader's own bits");

namespace tinysong {

namespace {

Error failure(Error* error, ErrorCode code, const char* message)
{
    if (error != nullptr)
        *error = Error{code, message};
    return Error{code, message};
}

// Why bytes recognisably of another kind are not loaded (static texts, as every Error's).
const char* foreignFileRefusal(FileKind kind)
{
#define TINYSONG_PACKED_FROM_S3M \
    ", not a module image; tinysong plays module images packed from Scream Tracker 3 modules (S3M)"
    switch (kind) {
    case FileKind::screamTracker:
        return "the bytes are a Scream Tracker 3 module (S3M) that was never packed, not a module image: pack it "
               "with tinysong-pack first (the tinysong program packs an S3M file on the fly)";
    case FileKind::impulseTracker:
        return "the bytes are an Impulse Tracker module (IT)" TINYSONG_PACKED_FROM_S3M;
    case FileKind::fastTracker:
        return "the bytes are a FastTracker 2 module (XM)" TINYSONG_PACKED_FROM_S3M;
    case FileKind::protracker:
        return "the bytes are a ProTracker module (MOD)" TINYSONG_PACKED_FROM_S3M;
    case FileKind::moduleImage:
        break;
    }
#undef TINYSONG_PACKED_FROM_S3M
    return nullptr;
}

// Owns the Player: frees what the load hung on it.
struct PlayerOwner {
    Player* player = nullptr;
    bool loaded = false;

    PlayerOwner() = default;
    PlayerOwner(const PlayerOwner&) = delete;
    PlayerOwner& operator=(const PlayerOwner&) = delete;
    ~PlayerOwner()
    {
        if (player != nullptr) {
            releaseModule(*player);
            delete player;
        }
    }
};

} // namespace

struct Song::State {
    PlayerOwner owner; // destroyed last: the playback refers to its Player
    std::unique_ptr<Playback> playback;
    SourceMap source; // where the image's rows came from in its S3M, when it says
    NoteCache noteCache; // hung on the Player while it has room for a note
    int64_t noteCacheBudget = 0;
    int64_t noteCacheSlotsNeeded = 0; // what one pass of the song can fill: no more is reserved

    // Reserves the note cache anew; false when the memory cannot be had (the cache is then
    // off). Whatever it keeps changes how fast the song renders, never what it renders, so it
    // may change at any point of playback.
    bool setNoteCacheBudget(int64_t budget)
    {
        Player& player = *owner.player;
        player.noteCache = nullptr;
        noteCacheBudget = 0;
        if (!noteCacheBuilt)
            return true;
        TINYSONG_TRY
        {
            noteCache.reserve(std::min(budget, noteCacheSlotsNeeded * NoteCache::bytesPerSlot()));
        }
        TINYSONG_CATCH(const std::bad_alloc&)
        {
            return false;
        }
        if (noteCache.slotCount() > 0)
            player.noteCache = &noteCache;
        noteCacheBudget = budget;
        return true;
    }
};

Song::Song(std::unique_ptr<State> state) noexcept
    : state_(std::move(state))
{}

Song::~Song() = default;

std::unique_ptr<Song> Song::load(const void* image, size_t size, Error* error) noexcept
{
    if (error != nullptr)
        *error = Error{};
    if (image == nullptr) {
        failure(error, ErrorCode::invalidArgument, "the image pointer is null");
        return nullptr;
    }
    if (size > size_t(INT32_MAX)) {
        failure(error, ErrorCode::invalidArgument, "the image is larger than a module image can be (2 GB)");
        return nullptr;
    }
    // Refused before loading: the loader would take any of these for a plain image in which
    // nothing sounds, and hand out minutes of silence as if it were the song.
    if (const char* refusal = foreignFileRefusal(recogniseFile(static_cast<const uint8_t*>(image), size))) {
        failure(error, ErrorCode::loadFailed, refusal);
        return nullptr;
    }
    std::unique_ptr<State> state;
    TINYSONG_TRY
    {
        state = std::make_unique<State>();
        state->owner.player = new Player(); // zeroed, so a release after a failed init frees nothing stray
        Player& player = *state->owner.player;
        initPlayer(player);
        LoadFailure why = LoadFailure::none;
        if (!loadModule(player, static_cast<const uint8_t*>(image), int32_t(size), &why)) {
            if (why == LoadFailure::outOfMemory)
                failure(error, ErrorCode::outOfMemory,
                        "out of memory while loading the song (the image itself may be fine)");
            else if (why == LoadFailure::partLeftOut)
                failure(error, ErrorCode::loadFailed,
                        "the song needs a part of the player that this build was made without (it was built "
                        "for another song's parts)");
            else if (why == LoadFailure::overBudget)
                failure(error, ErrorCode::tooLarge,
                        "the image asks for more sample memory or synthesis than a song may take to load "
                        "(the load budget); it is refused as broken or hostile");
            else
                failure(error, ErrorCode::loadFailed,
                        "the bytes are not a module image that tinysong can load (cut short or malformed)");
            return nullptr;
        }
        prepareFilterBankForSong(player);
        state->noteCacheSlotsNeeded = noteCacheSlotsNeeded(player); // the playback restarts the song
        state->playback = std::make_unique<Playback>(player);
        readSourceMap(static_cast<const uint8_t*>(image), size, state->source);
        // Without the memory for it the song still plays, only slower: noteCacheBudget() says 0.
        state->setNoteCacheBudget(Song::defaultNoteCacheBudget);
        return std::unique_ptr<Song>(new Song(std::move(state)));
    }
    TINYSONG_CATCH(const std::bad_alloc&)
    {
        failure(error, ErrorCode::outOfMemory, "out of memory while loading the song (the image itself may be fine)");
    }
    TINYSONG_CATCH(...)
    {
        failure(error, ErrorCode::outOfMemory, "the song could not be set up");
    }
    return nullptr;
}

size_t Song::render(float* interleaved, size_t frames) noexcept
{
    return state_->playback->render(interleaved, frames);
}

size_t Song::render(int16_t* interleaved, size_t frames) noexcept
{
    return state_->playback->render(interleaved, frames);
}

int64_t Song::frame() const noexcept
{
    return state_->playback->frame();
}

Position Song::position(int64_t latencyFrames) const noexcept
{
    Position position = state_->playback->position(latencyFrames);
    const SourceMap& source = state_->source;
    if (position.ended) {
        position.s3mOrder = source.present ? source.orderCount : position.order;
        position.s3mPattern = 255;
        position.s3mRow = 0;
        position.s3mTick = 0;
        return position;
    }
    const SourcePlace place =
        locateSource(source, position.order, position.pattern, position.row, position.tick, position.speed);
    position.s3mOrder = place.order;
    position.s3mPattern = place.pattern;
    position.s3mRow = place.row;
    position.s3mTick = place.tick;
    return position;
}

int64_t Song::lengthFrames() const noexcept
{
    return state_->playback->lengthFrames();
}

bool Song::ended(int64_t latencyFrames) const noexcept
{
    return state_->playback->ended(latencyFrames);
}

bool Song::finished() const noexcept
{
    return state_->playback->finished();
}

void Song::setRepeat(Repeat repeat) noexcept
{
    state_->playback->setRepeatCount(repeat == Repeat::forever ? -1 : 0);
}

Repeat Song::repeat() const noexcept
{
    return state_->playback->repeat();
}

bool Song::nextRow(RowEvent& event, int64_t latencyFrames) noexcept
{
    if (!state_->playback->nextRow(event, latencyFrames))
        return false;
    const SourcePlace place = locateSource(state_->source, event.order, event.pattern, event.row, 0, event.speed);
    event.s3mOrder = place.order;
    event.s3mPattern = place.pattern;
    event.s3mRow = place.row;
    event.s3mRowStart = place.rowStart;
    return true;
}

int64_t Song::droppedRows() const noexcept
{
    return state_->playback->droppedRows();
}

namespace {

// A seek renders from where it starts again (a snapshot, the start of the song, the buffered
// block) to its target. Playing forever nothing stops it; playing once it stops at the end of
// the song, and a song of a thousand bytes can last days. Either way a seek that would render
// more than seekRenderLimit frames is refused, and the song stays where it was.
Error seekWithinReach(Playback& playback, int64_t frame)
{
    const int64_t reach =
        playback.repeatCount() == 0 ? std::min(frame, playback.lengthFrames() + Song::blockFrames) : frame;
    if (playback.seekRenderFrames(reach) > Song::seekRenderLimit)
        return Error{ErrorCode::invalidArgument,
                     "the seek target lies more than an hour of song ahead of where rendering would start"};
    playback.seek(frame);
    return Error{};
}

} // namespace

Error Song::seek(int64_t frame) noexcept
{
    if (frame < 0)
        return Error{ErrorCode::invalidArgument, "a seek target cannot lie before the start of the song"};
    return seekWithinReach(*state_->playback, frame);
}

Error Song::seekToRow(int32_t order, int32_t row) noexcept
{
    if (order < 0 || order >= orderListSize || row < 0 || row >= rowsPerPattern)
        return Error{ErrorCode::invalidArgument, "orders are 0..255 and rows 0..63"};
    const int64_t frame = state_->playback->rowFrame(order, row);
    if (frame < 0)
        return Error{ErrorCode::rowNotPlayed, "the song never plays that row"};
    return seekWithinReach(*state_->playback, frame);
}

int64_t Song::rowFrame(int32_t order, int32_t row) const noexcept
{
    return state_->playback->rowFrame(order, row);
}

// ---- Seek snapshots ---------------------------------------------------------------------------

static_assert(Song::defaultSnapshotInterval == Playback::defaultSnapshotInterval);
static_assert(Song::defaultSnapshotBudget == Playback::defaultSnapshotBudget);
static_assert(Song::seekRenderLimit == Playback::renderLimit);

Error Song::setSeekSnapshots(int64_t intervalFrames, int64_t budgetBytes) noexcept
{
    if (intervalFrames < 1 || budgetBytes < 0)
        return Error{ErrorCode::invalidArgument, "a snapshot interval is at least one frame and a budget not negative"};
    if (!state_->playback->setSnapshots(intervalFrames, budgetBytes))
        return Error{ErrorCode::outOfMemory, "out of memory for the seek snapshots; seeks render without them"};
    return Error{};
}

Error Song::prepareSeeking() noexcept
{
    if (!state_->playback->prepareSeeking())
        return Error{ErrorCode::outOfMemory, "out of memory for the seek snapshots; seeks render without them"};
    return Error{};
}

SeekSnapshots Song::seekSnapshots() const noexcept
{
    return state_->playback->snapshots();
}

// ---- Note cache ------------------------------------------------------------------------------

Error Song::setNoteCacheBudget(int64_t budgetBytes) noexcept
{
    if (budgetBytes < 0)
        return Error{ErrorCode::invalidArgument, "a note cache budget cannot be negative"};
    if (!state_->setNoteCacheBudget(budgetBytes))
        return Error{ErrorCode::outOfMemory, "out of memory for the note cache; the song renders without it"};
    return Error{};
}

int64_t Song::noteCacheBudget() const noexcept
{
    return state_->noteCacheBudget;
}

SongInfo Song::info() const noexcept
{
    const Player& player = *state_->owner.player;
    SongInfo info{};
    // The name field is 28 bytes, NUL-padded when shorter.
    std::memcpy(info.name, player.header.bytes, 28);
    info.name[28] = '\0';
    info.orderCount = player.header.orderCount();
    info.initialSpeed = startSpeed(player.header.initialSpeed());
    info.initialTempo = startTempo(player.header.initialTempo());
    info.lengthFrames = state_->playback->lengthFrames();

    const ModuleHeader& header = player.header;
    bool patternPlayed[patternCount] = {};
    for (int k = 0; k < header.orderCount() && k < orderListSize; ++k) {
        const uint8_t pattern = player.orders[k];
        if (pattern != orderSkip && pattern != orderEnd && !patternPlayed[pattern]) {
            patternPlayed[pattern] = true;
            ++info.patternCount;
        }
    }
    for (int channel = 0; channel < patternChannelCount; ++channel) {
        if (channelEnabled(player, channel)) {
            ++info.channelCount;
            info.channelMask |= 1u << channel;
        }
        if (tinysong::channelMuted(player, channel))
            info.songMutedChannels |= 1u << channel;
    }
    info.instrumentCount = header.instrumentCount();
    info.initialGlobalVolume = header.initialGlobalVolume();
    info.masterVolume = header.masterVolume() & 0x7F;
    info.stereo = (header.masterVolume() & 0x80) != 0;
    info.customImage = player.customModule != 0;
    info.masterDevice = masterDeviceProcesses(player);
    info.audible = songCanSound(player);
    info.parts = player.parts;
    const SourceMap& source = state_->source;
    info.fromS3m = source.present;
    info.s3mOrderCount = source.present ? source.orderCount : 0;
    info.s3mInitialSpeed = source.present ? source.initialSpeed : 0;
    info.s3mInitialTempo = source.present ? source.initialTempo : 0;
    return info;
}

// ---- Repeat count, mutes and levels, loading from a file ------------------------------------

// The Windows library links no C library: it reads no files (a program there loads from bytes
// it has in memory) and writes no text report.
#if !defined(TINYSONG_NO_C_RUNTIME)
std::unique_ptr<Song> Song::loadFile(const char* path, Error* error) noexcept
{
    if (error != nullptr)
        *error = Error{};
    if (path == nullptr) {
        failure(error, ErrorCode::invalidArgument, "the file path is null");
        return nullptr;
    }
    TINYSONG_TRY
    {
        std::vector<uint8_t> image;
        const ImageFileResult read = readImageFile(path, image);
        switch (read.status) {
        case ImageFileStatus::ok: {
            // An empty file is bytes that are no image, not a missing image.
            static const uint8_t noBytes = 0;
            return load(image.empty() ? &noBytes : image.data(), image.size(), error);
        }
        case ImageFileStatus::isDirectory:
            failure(error, ErrorCode::fileError, "the path names a folder, not a module image file");
            break;
        case ImageFileStatus::tooLarge:
            failure(error, ErrorCode::tooLarge, "the file is larger than any module image (over 64 MiB)");
            break;
        case ImageFileStatus::cannotOpen:
            if (read.errorNumber == ENOENT || read.errorNumber == ENOTDIR)
                failure(error, ErrorCode::fileError, "the file does not exist");
            else if (read.errorNumber == EACCES || read.errorNumber == EPERM)
                failure(error, ErrorCode::fileError, "the file cannot be opened: permission denied");
            else
                failure(error, ErrorCode::fileError, "the file cannot be opened");
            break;
        case ImageFileStatus::cannotRead:
            failure(error, ErrorCode::fileError, "the file cannot be read");
            break;
        }
    }
    TINYSONG_CATCH(const std::bad_alloc&)
    {
        failure(error, ErrorCode::outOfMemory, "out of memory while reading the file");
    }
    return nullptr;
}
#endif

void Song::setRepeatCount(int32_t count) noexcept
{
    state_->playback->setRepeatCount(count);
}

int32_t Song::repeatCount() const noexcept
{
    return state_->playback->repeatCount();
}

Error Song::setChannelMuted(int32_t channel, bool muted) noexcept
{
    if (channel < 0 || channel >= patternChannelCount)
        return Error{ErrorCode::invalidArgument, "channels are 0..31"};
    const uint32_t bit = 1u << channel;
    const uint32_t mask = state_->playback->mutedChannels();
    state_->playback->setMutedChannels(muted ? mask | bit : mask & ~bit);
    return Error{};
}

bool Song::channelMuted(int32_t channel) const noexcept
{
    return channel >= 0 && channel < patternChannelCount && (state_->playback->mutedChannels() >> channel & 1u) != 0;
}

ChannelLevels Song::channelLevels() const noexcept
{
    ChannelLevels levels = state_->playback->levels();
    // A mute is heard from the next block on, but the level of a muted channel reads 0 from the
    // moment it is muted: a meter shows what the listener is told, not what is still queued.
    const uint32_t muted = state_->playback->mutedChannels();
    for (int c = 0; c < patternChannelCount; ++c) {
        if ((muted >> c & 1u) != 0) {
            levels.left[c] = 0.0f;
            levels.right[c] = 0.0f;
        }
    }
    return levels;
}

#if !defined(TINYSONG_NO_C_RUNTIME)
std::string Song::describe(const void* image, size_t size, Error* error) const noexcept
{
    if (error != nullptr)
        *error = Error{};
    TINYSONG_TRY
    {
        return describeModule(*state_->owner.player, static_cast<const uint8_t*>(image), int32_t(size));
    }
    TINYSONG_CATCH(const std::bad_alloc&)
    {
        failure(error, ErrorCode::outOfMemory, "out of memory while describing the song");
    }
    return {};
}
#endif

} // namespace tinysong
