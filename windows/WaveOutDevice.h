#pragma once

#include "host/WaveOutput.h"

#include <windows.h>

#include <cstdint>

namespace tinysong {

// The feeding loop's output on the Windows wave-out device. Each call is one winmm call: the
// loop's WaveHeaders are laid out like WAVEHDRs and go to the device as they stand, so the
// device's done bit lands in the very word the loop polls.
class WaveOutDevice final : public WaveOutput {
public:
    // Opens the default device (WAVE_MAPPER) without a completion callback. False when the
    // system has no device that takes the format: nothing was opened and no block would ever
    // be reported done.
    bool open(const WaveFormat& format) override;
    WaveRelease unprepare(WaveHeader& header) override;
    void prepare(WaveHeader& header) override;
    void write(WaveHeader& header) override;
    void sleep() override;
    // True once the device refused a block: that block would never be reported done.
    bool failed() const override { return failed_; }

    // Frames the device has played since it was opened (the library's latency: what was
    // written less this). The device's sample counter is 32 bits: 27 hours of sound.
    int64_t playedFrames() const;
    // Stops at once: every queued block is returned, released, and the device closed.
    void close(WaveHeader* headers, int count);

private:
    HWAVEOUT handle_ = nullptr;
    bool failed_ = false;
};

} // namespace tinysong
