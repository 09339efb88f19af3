#pragma once

#include <cstdint>

namespace tinysong {

// Values that live for one pattern channel within one tick of the channel pass and are never
// stored: the command stage fills the first two, the note and retrigger stages the rest, and
// the voice update consumes them.
struct ChannelTickValues {
    int32_t sampleOffset = 0; // frames; where a restarted note begins
    int32_t retriggerArgument = 0; // 0: no retrigger stage this tick
    double volumeFactor = 1.0; // 0.0 while the voice fades or is cut
    bool noteStarted = false; // the channel's device hears noteOn after the retrigger stage
};

} // namespace tinysong
