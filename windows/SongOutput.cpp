// Playback of a song through the wave-out device on a thread of the library's own
// (include/tinysong/tinysong_windows.h): the feeding loop of the standalone program, fed from
// the song's pull interface instead of the Player, with a lock between that thread and the
// caller's queries.

#include "WaveOutDevice.h"
#include "host/FeedingLoop.h"
#include "host/WaveRing.h"
#include "mix/BlockRenderer.h"
#include "tinysong/tinysong_windows.h"

#include <windows.h>

#include <cstring>
#include <new>

namespace {

using namespace tinysong;

// The caller's lock for one scope.
class Locked {
public:
    explicit Locked(CRITICAL_SECTION& section)
        : section_(section)
    {
        EnterCriticalSection(&section_);
    }
    ~Locked() { LeaveCriticalSection(&section_); }
    Locked(const Locked&) = delete;
    Locked& operator=(const Locked&) = delete;

private:
    CRITICAL_SECTION& section_;
};

} // namespace

struct tinysong_output final : tinysong::BlockSource, tinysong::WaveOutput {
    tinysong_song* song = nullptr;
    CRITICAL_SECTION lock{};
    HANDLE thread = nullptr;
    volatile LONG stopRequested = 0;
    volatile LONG played = 0; // the thread has seen the last block heard (or the device failed)
    int64_t startFrame = 0; // the song's frame when the device started
    // The levels of the last blocks written, block n in slot n % 4 (the ring holds no more).
    tinysong_levels blockLevels[waveRingBlockCount]{};
    int64_t blocksWritten = 0;
    WaveOutDevice device;
    WaveRing ring{};

    // BlockSource: the song, a block at a time, in the ring's memory as 16-bit samples.
    bool finished() const override
    {
        Locked hold(const_cast<CRITICAL_SECTION&>(lock));
        return tinysong_finished(song) != 0;
    }
    void fill(WaveRing&, WaveHeader& header) override
    {
        auto* samples = reinterpret_cast<int16_t*>(header.data);
        size_t frames;
        {
            Locked hold(lock);
            frames = tinysong_render_int16(song, samples, blockFrames);
            blockLevels[blocksWritten % waveRingBlockCount] = tinysong_get_channel_levels(song);
            ++blocksWritten;
        }
        // The song's last block is padded with silence: the device plays whole blocks.
        std::memset(samples + 2 * frames, 0, (blockFrames - frames) * 2 * sizeof(int16_t));
    }

    // WaveOutput: the device, which the caller may stop at any pass of the loop.
    bool open(const WaveFormat& format) override { return device.open(format); }
    WaveRelease unprepare(WaveHeader& header) override { return device.unprepare(header); }
    void prepare(WaveHeader& header) override { device.prepare(header); }
    void write(WaveHeader& header) override { device.write(header); }
    void sleep() override { device.sleep(); }
    bool failed() const override { return device.failed() || stopRequested != 0; }

    // The levels of the block the device is playing; silence before the first and after the last.
    tinysong_levels heardLevels()
    {
        const int64_t heardBlock = played != 0 ? blocksWritten : device.playedFrames() / blockFrames;
        if (heardBlock >= blocksWritten || heardBlock + waveRingBlockCount < blocksWritten)
            return tinysong_levels{};
        return blockLevels[heardBlock % waveRingBlockCount];
    }

    int64_t latency()
    {
        // Once every block has been reported done, nothing rendered is still unheard (whatever
        // the device's position counter says a moment later).
        if (played != 0)
            return 0;
        const int64_t heard = startFrame + device.playedFrames();
        const int64_t rendered = tinysong_frame(song);
        return rendered > heard ? rendered - heard : 0;
    }

    // The thread: the feeding loop until the song is finished, then the blocks still queued
    // are heard out (the standalone program abandons them with its process; a library must not
    // cut the song's end).
    void run()
    {
        feedOutput(*this, ring, *this);
        for (int k = 0; k < waveRingBlockCount && !failed(); ++k) {
            while ((loadHeaderFlags(ring.headers[k]) & waveHeaderDone) == 0 && !failed())
                device.sleep();
        }
        played = 1;
    }
};

namespace {

// The thread's entry. On 32-bit Windows a thread starts with its stack aligned to 4 bytes.
__attribute__((force_align_arg_pointer)) DWORD WINAPI playbackThread(void* output)
{
    static_cast<tinysong_output*>(output)->run();
    return 0;
}

tinysong_output* refuse(tinysong_error* error, tinysong_error_code code, const char* message)
{
    if (error != nullptr)
        *error = tinysong_error{code, message};
    return nullptr;
}

} // namespace

extern "C" {

tinysong_output* tinysong_play(tinysong_song* song, tinysong_error* error)
{
    if (song == nullptr)
        return refuse(error, TINYSONG_INVALID_ARGUMENT, "the song is null");
    auto* output = new (std::nothrow) tinysong_output;
    if (output == nullptr)
        return refuse(error, TINYSONG_OUT_OF_MEMORY, "not enough memory for the output");
    output->song = song;
    initWaveRing(output->ring);
    if (!output->device.open(outputFormat)) {
        delete output;
        return refuse(error, TINYSONG_OUTPUT_UNAVAILABLE, "no wave-out device could be opened");
    }
    InitializeCriticalSection(&output->lock);
    output->startFrame = tinysong_frame(song);
    tinysong_get_channel_levels(song); // measuring starts with the first question

    output->thread = CreateThread(nullptr, 0, playbackThread, output, 0, nullptr);
    if (output->thread == nullptr) {
        output->device.close(output->ring.headers, waveRingBlockCount);
        DeleteCriticalSection(&output->lock);
        delete output;
        return refuse(error, TINYSONG_OUT_OF_MEMORY, "the playback thread could not be started");
    }
    if (error != nullptr)
        *error = tinysong_error{TINYSONG_OK, ""};
    return output;
}

void tinysong_stop(tinysong_output* output)
{
    if (output == nullptr)
        return;
    InterlockedExchange(&output->stopRequested, 1);
    WaitForSingleObject(output->thread, INFINITE);
    CloseHandle(output->thread);
    output->device.close(output->ring.headers, waveRingBlockCount);
    DeleteCriticalSection(&output->lock);
    delete output;
}

int64_t tinysong_output_latency(tinysong_output* output)
{
    if (output == nullptr)
        return 0;
    Locked hold(output->lock);
    return output->latency();
}

tinysong_position tinysong_output_position(tinysong_output* output)
{
    if (output == nullptr)
        return tinysong_position{};
    Locked hold(output->lock);
    return tinysong_get_position(output->song, output->latency());
}

double tinysong_output_seconds(tinysong_output* output)
{
    return double(tinysong_output_position(output).frame) / TINYSONG_SAMPLE_RATE;
}

int tinysong_output_next_row(tinysong_output* output, tinysong_row_event* event)
{
    if (output == nullptr)
        return 0;
    Locked hold(output->lock);
    return tinysong_next_row(output->song, event, output->latency());
}

tinysong_levels tinysong_output_levels(tinysong_output* output)
{
    if (output == nullptr)
        return tinysong_levels{};
    Locked hold(output->lock);
    return output->heardLevels();
}

int tinysong_output_ended(tinysong_output* output)
{
    return output == nullptr || output->played != 0 || output->device.failed() ? 1 : 0;
}

} // extern "C"
