// The wave-out calls that only the library makes (its latency and its stop), in a file of their
// own: the programs do not compile it, so winmm's waveOutGetPosition, waveOutReset and
// waveOutClose stay out of their import tables (GNU ld keeps an import that a source file
// names even when link-time optimisation drops the function that calls it).

#include "WaveOutDevice.h"

#include <mmsystem.h>

namespace tinysong {

int64_t WaveOutDevice::playedFrames() const
{
    MMTIME time{};
    time.wType = TIME_SAMPLES;
    if (waveOutGetPosition(handle_, &time, sizeof time) != MMSYSERR_NOERROR || time.wType != TIME_SAMPLES)
        return 0;
    return int64_t(time.u.sample);
}

void WaveOutDevice::close(WaveHeader* headers, int count)
{
    waveOutReset(handle_); // marks every queued block done
    for (int k = 0; k < count; ++k)
        waveOutUnprepareHeader(handle_, reinterpret_cast<WAVEHDR*>(&headers[k]), sizeof(WAVEHDR));
    waveOutClose(handle_);
    handle_ = nullptr;
}

} // namespace tinysong
