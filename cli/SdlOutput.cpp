#include "SdlOutput.h"

#include "Interruption.h"

#include "host/WaveRing.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

namespace tinysong::cli {

namespace {

// A device that takes nothing from a non-empty queue for this long is not going to: the
// output gives up rather than leave the loop waiting for a block that never comes back.
constexpr auto stallLimit = std::chrono::seconds(5);

// While SDL probes for a device, ALSA prints its own diagnostics straight to stderr; on a
// machine without a sound card they bury the one line that explains the failure. SDL_GetError
// still carries the reason, and it is reported.
class StandardErrorSilenced {
public:
    StandardErrorSilenced()
    {
        std::fflush(stderr);
        saved_ = ::dup(STDERR_FILENO);
        const int sink = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (saved_ >= 0 && sink >= 0)
            ::dup2(sink, STDERR_FILENO);
        if (sink >= 0)
            ::close(sink);
    }
    ~StandardErrorSilenced()
    {
        std::fflush(stderr);
        if (saved_ >= 0) {
            ::dup2(saved_, STDERR_FILENO);
            ::close(saved_);
        }
    }
    StandardErrorSilenced(const StandardErrorSilenced&) = delete;
    StandardErrorSilenced& operator=(const StandardErrorSilenced&) = delete;

private:
    int saved_ = -1;
};

} // namespace

SdlOutput::~SdlOutput()
{
    if (device_ != 0)
        SDL_CloseAudioDevice(device_);
    if (initialised_)
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

void SdlOutput::fail(std::string message)
{
    if (!failed_)
        error_ = std::move(message);
    failed_ = true;
}

bool SdlOutput::open(const WaveFormat& format)
{
    StandardErrorSilenced quietProbe;
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
        error_ = std::string("SDL audio: ") + SDL_GetError();
        return false;
    }
    initialised_ = true;

    SDL_AudioSpec wanted{};
    wanted.freq = int(format.samplesPerSecond);
    wanted.format = AUDIO_S16SYS;
    wanted.channels = uint8_t(format.channels);
    wanted.samples = 1024;
    wanted.callback = nullptr; // queued audio: SDL_QueueAudio feeds the device
    // No allowed changes: SDL converts to whatever the hardware wants, and the queue keeps
    // counting in our 16-bit stereo frames.
    device_ = SDL_OpenAudioDevice(nullptr, 0, &wanted, &obtained_, 0);
    if (device_ == 0) {
        error_ = std::string("SDL audio (") +
                 (SDL_GetCurrentAudioDriver() ? SDL_GetCurrentAudioDriver() : "no driver") + "): " + SDL_GetError();
        return false;
    }
    // The device stays paused until the ring's blocks are queued (startPlaying): a sound server
    // with a generous buffer would otherwise take the first block at once and, before the next
    // one is rendered, fill the rest of its buffer with silence.
    lastProgress_ = std::chrono::steady_clock::now();
    return true;
}

void SdlOutput::startPlaying()
{
    if (started_ || device_ == 0)
        return;
    started_ = true;
    SDL_PauseAudioDevice(device_, 0);
    lastProgress_ = std::chrono::steady_clock::now();
}

void SdlOutput::updateConsumed()
{
    if (device_ == 0)
        return;
    const uint64_t stillQueued = SDL_GetQueuedAudioSize(device_);
    const uint64_t consumed = queuedBytes_ - std::min(stillQueued, queuedBytes_);
    const auto now = std::chrono::steady_clock::now();
    if (consumed != consumedBytes_ || queueCount_ == 0)
        lastProgress_ = now;
    consumedBytes_ = consumed;

    while (queueCount_ > 0 && queue_[queueHead_].endOffset <= consumedBytes_) {
        setHeaderFlags(*queue_[queueHead_].header, waveHeaderDone);
        queueHead_ = (queueHead_ + 1) % maximumQueued;
        --queueCount_;
    }

    if (SDL_GetAudioDeviceStatus(device_) == SDL_AUDIO_STOPPED)
        fail("the audio device was lost during playback");
    else if (started_ && queueCount_ > 0 && now - lastProgress_ > stallLimit)
        fail("the audio device stopped taking sound");
    if (pack::interrupted())
        fail("interrupted");
}

WaveRelease SdlOutput::unprepare(WaveHeader& header)
{
    for (int k = 0; k < queueCount_; ++k) {
        if (queue_[(queueHead_ + k) % maximumQueued].header == &header)
            return WaveRelease::stillPlaying;
    }
    clearHeaderFlags(header, waveHeaderPrepared);
    return WaveRelease::released;
}

void SdlOutput::prepare(WaveHeader& header)
{
    setHeaderFlags(header, waveHeaderPrepared);
}

void SdlOutput::write(WaveHeader& header)
{
    if (queueCount_ == maximumQueued) {
        fail("more blocks queued than the output can track");
        return;
    }
    if (SDL_QueueAudio(device_, header.data, header.bufferLength) != 0) {
        fail(std::string("SDL audio: ") + SDL_GetError());
        return;
    }
    queuedBytes_ += header.bufferLength;
    queue_[(queueHead_ + queueCount_) % maximumQueued] = QueuedBlock{&header, queuedBytes_};
    ++queueCount_;
    if (queueCount_ >= waveRingBlockCount)
        startPlaying();
    updateConsumed();
}

void SdlOutput::sleep()
{
    startPlaying(); // the loop waits only when there is something to play
    SDL_Delay(1);
    updateConsumed();
}

void SdlOutput::drain()
{
    if (device_ == 0)
        return;
    startPlaying(); // a song shorter than the ring ends before the ring is full
    while (queueCount_ > 0 && !failed_) {
        SDL_Delay(5);
        updateConsumed();
    }
    if (failed_)
        return;
    // The queue is empty, but the device still plays what it took last: up to one buffer of
    // its own, plus whatever the driver holds. Two buffers' time covers both in practice.
    const uint32_t bufferMilliseconds =
        obtained_.freq > 0 ? uint32_t(obtained_.samples) * 1000u / uint32_t(obtained_.freq) : 50u;
    SDL_Delay(2 * bufferMilliseconds + 20);
}

} // namespace tinysong::cli
