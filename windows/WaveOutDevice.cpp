#include "WaveOutDevice.h"

#include <cstddef>
#include <mmsystem.h>

namespace tinysong {

namespace {

// The loop's header record is handed to winmm in place, so it must be a WAVEHDR byte for byte.
static_assert(sizeof(WaveHeader) == sizeof(WAVEHDR));
static_assert(offsetof(WaveHeader, data) == offsetof(WAVEHDR, lpData));
static_assert(offsetof(WaveHeader, bufferLength) == offsetof(WAVEHDR, dwBufferLength));
static_assert(offsetof(WaveHeader, bytesRecorded) == offsetof(WAVEHDR, dwBytesRecorded));
static_assert(offsetof(WaveHeader, user) == offsetof(WAVEHDR, dwUser));
static_assert(offsetof(WaveHeader, flags) == offsetof(WAVEHDR, dwFlags));
static_assert(offsetof(WaveHeader, loops) == offsetof(WAVEHDR, dwLoops));
static_assert(offsetof(WaveHeader, next) == offsetof(WAVEHDR, lpNext));
static_assert(offsetof(WaveHeader, reserved) == offsetof(WAVEHDR, reserved));
static_assert(waveHeaderDone == WHDR_DONE && waveHeaderPrepared == WHDR_PREPARED);
static_assert(sizeof(void*) != 4 || sizeof(WAVEHDR) == 32, "the 32-bit header size that every wave-out call is given");

WAVEHDR* systemHeader(WaveHeader& header)
{
    return reinterpret_cast<WAVEHDR*>(&header);
}

} // namespace

bool WaveOutDevice::open(const WaveFormat& format)
{
    // Filled field by field: WAVEFORMATEX is a packed 18-byte record, our WaveFormat is not.
    WAVEFORMATEX record{};
    record.wFormatTag = format.formatTag;
    record.nChannels = format.channels;
    record.nSamplesPerSec = format.samplesPerSecond;
    record.nAvgBytesPerSec = format.averageBytesPerSecond;
    record.nBlockAlign = format.blockAlign;
    record.wBitsPerSample = format.bitsPerSample;
    record.cbSize = format.extraSize;
    // A failed open leaves no device behind: the caller must not enter the loop, which would
    // wait forever for a block to be reported done.
    return waveOutOpen(&handle_, WAVE_MAPPER, &record, 0, 0, CALLBACK_NULL) == MMSYSERR_NOERROR;
}

WaveRelease WaveOutDevice::unprepare(WaveHeader& header)
{
    // Any result but "still playing" counts as released; a header that was never prepared is
    // released at once.
    const MMRESULT result = waveOutUnprepareHeader(handle_, systemHeader(header), sizeof(WAVEHDR));
    return result == WAVERR_STILLPLAYING ? WaveRelease::stillPlaying : WaveRelease::released;
}

// A block the device refuses never gets its done bit, and the loop would wait for it forever;
// so a refusal ends playback the way the end of the song does.
void WaveOutDevice::prepare(WaveHeader& header)
{
    if (waveOutPrepareHeader(handle_, systemHeader(header), sizeof(WAVEHDR)) != MMSYSERR_NOERROR)
        failed_ = true;
}

void WaveOutDevice::write(WaveHeader& header)
{
    if (failed_)
        return;
    if (waveOutWrite(handle_, systemHeader(header), sizeof(WAVEHDR)) != MMSYSERR_NOERROR)
        failed_ = true;
}

void WaveOutDevice::sleep()
{
    Sleep(1);
}

} // namespace tinysong
