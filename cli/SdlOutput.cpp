#include "SdlOutput.h"

#include "Interruption.h"

#include "host/WaveRing.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <type_traits>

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

// SDL2, loaded when the program first plays live rather than linked: writing a file never
// needs it, and the libraries it brings along (sound servers, display and input, some forty)
// cost every start of the program tens of milliseconds of mapping and relocating.
struct SdlLibrary {
    decltype(&SDL_InitSubSystem) initSubSystem = nullptr;
    decltype(&SDL_QuitSubSystem) quitSubSystem = nullptr;
    decltype(&SDL_GetError) getError = nullptr;
    decltype(&SDL_OpenAudioDevice) openAudioDevice = nullptr;
    decltype(&SDL_CloseAudioDevice) closeAudioDevice = nullptr;
    decltype(&SDL_GetCurrentAudioDriver) getCurrentAudioDriver = nullptr;
    decltype(&SDL_PauseAudioDevice) pauseAudioDevice = nullptr;
    decltype(&SDL_GetQueuedAudioSize) getQueuedAudioSize = nullptr;
    decltype(&SDL_GetAudioDeviceStatus) getAudioDeviceStatus = nullptr;
    decltype(&SDL_QueueAudio) queueAudio = nullptr;
    decltype(&SDL_Delay) delay = nullptr;
};

SdlLibrary sdl; // filled by loadSdl; an output that has opened a device has it

// Loads the library once; on failure, says why in error.
bool loadSdl(std::string& error)
{
    static std::string failure;
    static const bool loaded = [] {
        constexpr const char* name = "libSDL2-2.0.so.0";
        void* handle = ::dlopen(name, RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr) {
            const char* why = ::dlerror();
            failure = why != nullptr ? why : name;
            return false;
        }
        bool all = true;
        const auto bind = [&](auto& entry, const char* symbol) {
            entry = reinterpret_cast<std::remove_reference_t<decltype(entry)>>(::dlsym(handle, symbol));
            if (entry == nullptr && all)
                failure = std::string(name) + " has no " + symbol;
            all = all && entry != nullptr;
        };
        bind(sdl.initSubSystem, "SDL_InitSubSystem");
        bind(sdl.quitSubSystem, "SDL_QuitSubSystem");
        bind(sdl.getError, "SDL_GetError");
        bind(sdl.openAudioDevice, "SDL_OpenAudioDevice");
        bind(sdl.closeAudioDevice, "SDL_CloseAudioDevice");
        bind(sdl.getCurrentAudioDriver, "SDL_GetCurrentAudioDriver");
        bind(sdl.pauseAudioDevice, "SDL_PauseAudioDevice");
        bind(sdl.getQueuedAudioSize, "SDL_GetQueuedAudioSize");
        bind(sdl.getAudioDeviceStatus, "SDL_GetAudioDeviceStatus");
        bind(sdl.queueAudio, "SDL_QueueAudio");
        bind(sdl.delay, "SDL_Delay");
        return all;
    }();
    if (!loaded)
        error = "SDL audio: cannot load SDL2 (" + failure + ")";
    return loaded;
}

} // namespace

SdlOutput::~SdlOutput()
{
    if (device_ != 0)
        sdl.closeAudioDevice(device_);
    if (initialised_)
        sdl.quitSubSystem(SDL_INIT_AUDIO);
}

void SdlOutput::fail(std::string message)
{
    if (!failed_)
        error_ = std::move(message);
    failed_ = true;
}

bool SdlOutput::open(const WaveFormat& format)
{
    if (!loadSdl(error_))
        return false;
    StandardErrorSilenced quietProbe;
    if (sdl.initSubSystem(SDL_INIT_AUDIO) != 0) {
        error_ = std::string("SDL audio: ") + sdl.getError();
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
    device_ = sdl.openAudioDevice(nullptr, 0, &wanted, &obtained_, 0);
    if (device_ == 0) {
        error_ = std::string("SDL audio (") +
                 (sdl.getCurrentAudioDriver() ? sdl.getCurrentAudioDriver() : "no driver") + "): " + sdl.getError();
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
    sdl.pauseAudioDevice(device_, 0);
    lastProgress_ = std::chrono::steady_clock::now();
}

void SdlOutput::updateConsumed()
{
    if (device_ == 0)
        return;
    const uint64_t stillQueued = sdl.getQueuedAudioSize(device_);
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

    if (sdl.getAudioDeviceStatus(device_) == SDL_AUDIO_STOPPED)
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
    if (sdl.queueAudio(device_, header.data, header.bufferLength) != 0) {
        fail(std::string("SDL audio: ") + sdl.getError());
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
    sdl.delay(1);
    updateConsumed();
}

void SdlOutput::drain()
{
    if (device_ == 0)
        return;
    startPlaying(); // a song shorter than the ring ends before the ring is full
    while (queueCount_ > 0 && !failed_) {
        sdl.delay(5);
        updateConsumed();
    }
    if (failed_)
        return;
    // The queue is empty, but the device still plays what it took last: up to one buffer of
    // its own, plus whatever the driver holds. Two buffers' time covers both in practice.
    const uint32_t bufferMilliseconds =
        obtained_.freq > 0 ? uint32_t(obtained_.samples) * 1000u / uint32_t(obtained_.freq) : 50u;
    sdl.delay(2 * bufferMilliseconds + 20);
}

} // namespace tinysong::cli
