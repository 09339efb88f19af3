#include "tinysong/tinysong.h"

#include "api/Playback.h"
#include "base/Exceptions.h"
#include "mix/BlockRenderer.h"
#include "module/ModuleInfo.h"
#include "module/ModuleLoader.h"
#include "replay/Player.h"

#if !defined(TINYSONG_NO_C_RUNTIME)
#include "api/ImageFile.h"
#endif

#include <cerrno>
#include <climits>
#include <cstring>
#include <new>
#include <vector>

namespace tinysong {

namespace {

Error failure(Error* error, ErrorCode code, const char* message)
{
    if (error != nullptr)
        *error = Error{code, message};
    return Error{code, message};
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
            else if (why == LoadFailure::overBudget)
                failure(error, ErrorCode::tooLarge,
                        "the image asks for more sample memory or synthesis than a song may take to load "
                        "(the load budget); it is refused as broken or hostile");
            else
                failure(error, ErrorCode::loadFailed,
                        "the bytes are not a module image that tinysong can load (cut short or malformed)");
            return nullptr;
        }
        state->playback = std::make_unique<Playback>(player);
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
    return state_->playback->position(latencyFrames);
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
    return state_->playback->nextRow(event, latencyFrames);
}

int64_t Song::droppedRows() const noexcept
{
    return state_->playback->droppedRows();
}

Error Song::seek(int64_t frame) noexcept
{
    if (frame < 0)
        return Error{ErrorCode::invalidArgument, "a seek target cannot lie before the start of the song"};
    // Playing once, a seek stops at the end of the song; playing forever, nothing would stop it.
    if (state_->playback->repeatCount() != 0 && state_->playback->seekRenderFrames(frame) > seekRenderLimit)
        return Error{ErrorCode::invalidArgument,
                     "the seek target lies more than an hour of song ahead of where rendering would start"};
    state_->playback->seek(frame);
    return Error{};
}

Error Song::seekToRow(int32_t order, int32_t row) noexcept
{
    if (order < 0 || order >= orderListSize || row < 0 || row >= rowsPerPattern)
        return Error{ErrorCode::invalidArgument, "orders are 0..255 and rows 0..63"};
    const int64_t frame = state_->playback->rowFrame(order, row);
    if (frame < 0)
        return Error{ErrorCode::rowNotPlayed, "the song never plays that row"};
    state_->playback->seek(frame);
    return Error{};
}

int64_t Song::rowFrame(int32_t order, int32_t row) const noexcept
{
    return state_->playback->rowFrame(order, row);
}

// ---- Seek snapshots ---------------------------------------------------------------------------

static_assert(Song::defaultSnapshotInterval == Playback::defaultSnapshotInterval);
static_assert(Song::defaultSnapshotBudget == Playback::defaultSnapshotBudget);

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

SongInfo Song::info() const noexcept
{
    const Player& player = *state_->owner.player;
    SongInfo info{};
    // The name field is 28 bytes, NUL-padded when shorter.
    std::memcpy(info.name, player.header.bytes, 28);
    info.name[28] = '\0';
    info.orderCount = player.header.orderCount();
    info.initialSpeed = player.header.initialSpeed() != 0 ? player.header.initialSpeed() : 6;
    info.initialTempo = player.header.initialTempo() >= 33 ? player.header.initialTempo() : 125;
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
    return state_->playback->levels();
}

#if !defined(TINYSONG_NO_C_RUNTIME)
std::string Song::describe(const void* image, size_t size) const
{
    return describeModule(*state_->owner.player, static_cast<const uint8_t*>(image), int32_t(size));
}
#endif

} // namespace tinysong
